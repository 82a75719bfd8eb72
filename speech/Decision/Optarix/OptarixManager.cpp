/*
 * Scores a set of option texts against a context with a fixed-shape model and picks the likeliest
 * option. A manager is built from a downloaded model, a local compiled model or a package compiled
 * on the spot, and each route ends in the constructor that checks the model's declared inputs and
 * outputs. Scoring then encodes the texts into padded id arrays, runs one prediction, and checks
 * and decodes the result before copying it out. Input and output checks throw before a result
 * exists, so a caller never gets a partly filled one.
 */
#include "speech/Decision/Optarix/OptarixManager.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <system_error>

#include "platform/net/Url.hpp"
#include "speech/Decision/Optarix/OptarixError.hpp"
#include "speech/Decision/Optarix/OptarixPackage.hpp"
#include "speech/Shared/ModelSet/ModelSet.hpp"

namespace vd::speech {

namespace fs = std::filesystem;

namespace {

// Signed copy of the slot count, because shapes and array indices here are 64-bit signed.
constexpr std::int64_t kSlots = static_cast<std::int64_t>(OptarixInput::optionSlots);

const std::vector<std::int64_t>& contextShape() {
    static const std::vector<std::int64_t> shape = {1, static_cast<std::int64_t>(OptarixInput::contextLength)};
    return shape;
}
const std::vector<std::int64_t>& optionShape() {
    static const std::vector<std::int64_t> shape = {1, kSlots, static_cast<std::int64_t>(OptarixInput::optionLength)};
    return shape;
}
const std::vector<std::int64_t>& slotShape() {
    static const std::vector<std::int64_t> shape = {1, kSlots};
    return shape;
}

// Token ids of the first LIMIT bytes of TEXT into OUT; whether TEXT has
// more bytes than that.
bool encodeBytes(std::string_view text, std::size_t limit, std::int32_t* out) {
    // A text of 230 bytes with a limit of 224 writes 224 ids and returns true; a text of exactly
    // 224 returns false. Ids past a shorter text are not written, so OUT must already hold zeros
    // as padding.
    const std::size_t taken = std::min(text.size(), limit);
    // Going through unsigned char keeps bytes above 127 positive: 0xC3 becomes 196, where a signed
    // char would give a negative id. Ids therefore run from 1 to 256 and never collide with
    // padding.
    for (std::size_t i = 0; i < taken; ++i) out[i] = static_cast<std::int32_t>(static_cast<unsigned char>(text[i])) + 1;
    return text.size() > limit;
}

// A feature that is absent or declares no shape counts as a mismatch, so a missing output is
// reported as a wrong shape or type.
bool declares(const vd::ml::FeatureDescription* feature, vd::ml::DataType type,
              const std::vector<std::int64_t>& shape) {
    return feature && feature->dataType == type && feature->shape && *feature->shape == shape;
}

void validateModel(const vd::ml::ModelDescription& description) {
    // Sorted so that declaration order does not matter, while a missing or additional input still
    // fails the comparison. Outputs are looked up by name instead, so a model may declare more
    // than the two needed.
    std::vector<std::string> names = description.inputNames();
    std::sort(names.begin(), names.end());
    if (names != std::vector<std::string>{"context_ids", "option_ids", "option_mask"}) {
        throw OptarixError::invalidModel("Unexpected input names");
    }
    const std::pair<const char*, const std::vector<std::int64_t>*> inputs[] = {
        {"context_ids", &contextShape()}, {"option_ids", &optionShape()}, {"option_mask", &slotShape()}};
    for (const auto& [name, shape] : inputs) {
        if (!declares(description.input(name), vd::ml::DataType::int32, *shape)) {
            throw OptarixError::invalidModel(std::string("Unexpected shape or type for ") + name);
        }
    }
    for (const char* name : {"logits", "probabilities"}) {
        if (!declares(description.output(name), vd::ml::DataType::float32, slotShape())) {
            throw OptarixError::invalidModel(std::string("Unexpected shape or type for ") + name);
        }
    }
}

// VALUES must hold exactly as many elements as SHAPE describes, such as 1 x 32 x 96 = 3072 for the
// options, since the copy length comes from VALUES alone.
vd::ml::MultiArray makeArray(std::span<const std::int32_t> values, const std::vector<std::int64_t>& shape) {
    vd::ml::MultiArray array(shape, vd::ml::DataType::int32);
    std::memcpy(array.data(), values.data(), values.size_bytes());
    return array;
}

std::vector<float> readOutput(const std::string& name, const vd::ml::DictionaryFeatureProvider& prediction) {
    const auto output = prediction.multiArray(name);
    // The declared description was checked at construction; this checks the array the prediction
    // really returned before it is indexed.
    if (!output || output->dataType() != vd::ml::DataType::float32 || output->shape() != slotShape()) {
        throw OptarixError::invalidOutput(name + " must be float32 [1, 32]");
    }
    std::vector<float> values(static_cast<std::size_t>(kSlots));
    for (std::int64_t i = 0; i < kSlots; ++i) values[static_cast<std::size_t>(i)] = static_cast<float>(output->get(i));
    return values;
}

// The local path a location names: a plain path, or a "file:" URL
// (percent-encoded, with no host or "localhost"). Anything else is refused.
fs::path localPath(std::string_view location) {
    const auto colon = location.find(':');
    const auto slash = location.find('/');
    const bool hasScheme =
        colon != std::string_view::npos && colon >= 2 && (slash == std::string_view::npos || colon < slash) &&
        std::isalpha(static_cast<unsigned char>(location[0])) &&
        std::all_of(location.begin(), location.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
        });
    // A plain path is used literally: "%20" in it stays three characters and is not decoded.
    if (!hasScheme) return fs::path(std::string(location));
    std::string scheme(location.substr(0, colon));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string_view rest = location.substr(colon + 1);
    if (scheme != "file") throw OptarixError::invalidModel("A local file URL is required");
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const auto end = rest.find('/');
        const std::string_view host = rest.substr(0, end);
        if (!host.empty() && host != "localhost") throw OptarixError::invalidModel("A local file URL is required");
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    const auto decoded = vd::net::percentDecode(rest);
    // A decoded NUL is refused because system calls would end the path there and open a different
    // one.
    if (!decoded || decoded->empty() || decoded->find('\0') != std::string::npos) {
        throw OptarixError::invalidModel("A local file URL is required");
    }
    return fs::path(*decoded);
}

// Removes a temporary folder when it goes out of scope.
struct RemoveFolder {
    // Empty when there is nothing to remove, as for a package that needed no temporary folder.
    std::optional<fs::path> path;
    ~RemoveFolder() {
        if (!path) return;
        // Taking an error code keeps a failed removal from throwing out of the destructor, which
        // would end the program if another exception were already under way.
        std::error_code ignored;
        fs::remove_all(*path, ignored);
    }
};

}  // namespace

const ModelNames::NameSet& ModelNames::Optarix::requiredModels() {
    static const NameSet names = nameSet({modelFile});
    return names;
}

OptarixInput::OptarixInput(std::string_view context, std::span<const std::string> options) {
    if (context.empty()) throw OptarixError::emptyContext();
    if (options.size() < 2 || options.size() > optionSlots) {
        throw OptarixError::invalidOptionCount(static_cast<long long>(options.size()));
    }
    contextWasTruncated = encodeBytes(context, contextLength, contextIds.data());
    // Each option starts at a fixed offset, option 2 at id 192, so short options leave zeros up to
    // the next slot. Slots past the last option keep mask 0.
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (options[i].empty()) throw OptarixError::emptyOption(static_cast<long long>(i));
        if (encodeBytes(options[i], optionLength, optionIds.data() + i * optionLength)) {
            truncatedOptionIndices.push_back(i);
        }
        optionMask[i] = 1;
    }
}

OptarixOutput::OptarixOutput(std::span<const float> modelLogits, std::span<const float> raw, std::size_t optionCount) {
    // Sizes come first because the later checks and copies step optionCount elements into both
    // spans.
    if (optionCount < 2 || optionCount > OptarixInput::optionSlots || modelLogits.size() != OptarixInput::optionSlots ||
        raw.size() != OptarixInput::optionSlots) {
        throw OptarixError::invalidOutput("Unexpected output size");
    }
    const auto finite = [](float v) { return std::isfinite(v); };
    if (!std::all_of(modelLogits.begin(), modelLogits.end(), finite) || !std::all_of(raw.begin(), raw.end(), finite)) {
        throw OptarixError::invalidOutput("Model outputs contain a nonfinite value");
    }
    if (!std::all_of(raw.begin(), raw.end(), [](float v) { return v >= 0.0f && v <= 1.0f; })) {
        throw OptarixError::invalidOutput("Probabilities must be between zero and one");
    }
    // Compared with exact zero, not a tolerance: any probability on an unused slot means the mask
    // was not honoured. With all 32 slots in use the range is empty and the check passes.
    if (!std::all_of(raw.begin() + static_cast<std::ptrdiff_t>(optionCount), raw.end(),
                     [](float v) { return v == 0.0f; })) {
        throw OptarixError::invalidOutput("Padded options received probability mass");
    }
    logits.assign(modelLogits.begin(), modelLogits.begin() + static_cast<std::ptrdiff_t>(optionCount));
    rawProbabilities.assign(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(optionCount));
    // Subtracting the maximum leaves the softmax unchanged but keeps exp from overflowing. Logits
    // 1000 and 998 become exp(0) = 1 and exp(-2) = 0.135, giving about 0.88 and 0.12. The largest
    // term is exactly 1, so the sum is never zero.
    const float maximum = *std::max_element(logits.begin(), logits.end());
    std::vector<double> exponentials(optionCount);
    double sum = 0;
    for (std::size_t i = 0; i < optionCount; ++i) {
        exponentials[i] = std::exp(static_cast<double>(logits[i]) - static_cast<double>(maximum));
        sum += exponentials[i];
    }
    probabilities.resize(optionCount);
    for (std::size_t i = 0; i < optionCount; ++i) probabilities[i] = static_cast<float>(exponentials[i] / sum);
    // Searches the rounded float probabilities, so logits that differ too little to survive
    // rounding count as a tie.
    selectedIndex =
        static_cast<std::size_t>(std::max_element(probabilities.begin(), probabilities.end()) - probabilities.begin());
}

OptarixManager::OptarixManager(std::shared_ptr<vd::ml::Model> model) : model_(std::move(model)) {
    // Tests the member, since the parameter has been moved from by now.
    if (!model_) throw OptarixError::invalidModel("No model");
    validateModel(model_->description());
}

const ModelFamily& OptarixManager::family() {
    // The static reference makes registration run once, even when several threads ask first at the
    // same time.
    static const ModelFamily& family = ModelFamilies::add({
        .name = "Optarix",
        .repo = Repo::optarix,
        .requiredFiles = [](ModelFamily::VariantText) { return ModelNames::Optarix::requiredModels(); },
    });
    return family;
}

OptarixManager OptarixManager::load(const std::optional<fs::path>& modelsRoot, vd::ml::ComputeUnits computeUnits,
                                    const DownloadProgressHandler& progressHandler,
                                    const vd::exec::CancelToken& cancel) {
    // The callback turns the name of a missing file into this classifier's own error type. The
    // loaded model then passes through the checking constructor like any other.
    return OptarixManager(ModelSet(family(), modelsRoot)
                              .loadModel(std::string(ModelNames::Optarix::modelFile), computeUnits, std::nullopt,
                                         progressHandler, cancel, [](const std::string& missing) {
                                             return OptarixError::invalidModel("Downloaded model is missing " +
                                                                               missing);
                                         }));
}

OptarixManager OptarixManager::loadFrom(std::string_view location, vd::ml::ComputeUnits computeUnits) {
    const fs::path path = localPath(location);
    const vd::ml::ModelConfiguration configuration = ModelSet::on(computeUnits);
    // The comparison is case-sensitive and needs the extension on the last path component, so
    // "x.MLPACKAGE" and "x.mlmodelc/" with a trailing slash are both refused.
    const std::string extension = path.extension().string();
    if (extension == ".mlmodelc") return OptarixManager(vd::ml::loadModel(path, configuration));
    if (extension != ".mlpackage") throw OptarixError::invalidModel("Expected a .mlpackage or .mlmodelc URL");
    fs::path compiled;
    {
        // The inner scope removes the prepared folder as soon as compilation returns or throws,
        // but not earlier, as the compiler reads the package from package.url.
        const OptarixPackage package = OptarixPackage::prepare(path);
        const RemoveFolder prepared{package.temporaryDirectory};
        compiled = vd::ml::compileModel(package.url);
    }
    // Declared before loading, so the compiled folder is removed after the manager is built and
    // also when loading or the contract check throws.
    const RemoveFolder removeCompiled{compiled};
    return OptarixManager(vd::ml::loadModel(compiled, configuration));
}

OptarixResult OptarixManager::score(std::string_view context, std::span<const std::string> options,
                                    const vd::exec::CancelToken& cancel) const {
    // CANCEL is consulted only here, before any encoding; a cancellation that arrives during the
    // prediction does not stop it.
    cancel.throwIfCancelled();
    vd::exec::checkCurrent();
    const OptarixInput input(context, options);
    const vd::ml::DictionaryFeatureProvider features{{"context_ids", makeArray(input.contextIds, contextShape())},
                                                     {"option_ids", makeArray(input.optionIds, optionShape())},
                                                     {"option_mask", makeArray(input.optionMask, slotShape())}};
    const vd::ml::DictionaryFeatureProvider prediction = model_->predict(features);
    const std::vector<float> logits = readOutput("logits", prediction);
    const std::vector<float> raw = readOutput("probabilities", prediction);
    // The option count is already known to be 2 to 32, because encoding would have thrown
    // otherwise. It cuts the 32 model values down to the given options.
    OptarixOutput output(logits, raw, options.size());
    OptarixResult result;
    result.selectedIndex = output.selectedIndex;
    // Copied from the caller's list, not rebuilt from the ids, so a truncated option still comes
    // back whole and does not depend on the caller's storage.
    result.selectedOption = options[output.selectedIndex];
    result.probabilities = std::move(output.probabilities);
    result.rawProbabilities = std::move(output.rawProbabilities);
    result.logits = std::move(output.logits);
    result.contextWasTruncated = input.contextWasTruncated;
    result.truncatedOptionIndices = input.truncatedOptionIndices;
    return result;
}

}  // namespace vd::speech
