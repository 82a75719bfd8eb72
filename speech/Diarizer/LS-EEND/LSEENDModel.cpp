/*
 * Runs the LS-EEND model one chunk at a time and finds or downloads its files. Both constructors
 * end with a model whose metadata has been validated, and the sizes in it decide how outputs are
 * read. In predict the recurrent state is brought up to date before the speaker probabilities are
 * read, so the next chunk continues from it. loadFromHuggingFace completes the local folder first
 * and then builds the model from the same relative path it downloaded.
 */
#include "speech/Diarizer/LS-EEND/LSEENDModel.hpp"

#include <cstring>
#include <system_error>

#include "platform/ml/MultiArrayOps.hpp"
#include "speech/Diarizer/LS-EEND/LSEENDError.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/ModelSet/ModelSet.hpp"

namespace vd::speech {

namespace fs = std::filesystem;
using vd::ml::DataType;
using vd::ml::MultiArray;

namespace {

const AppLogger& modelLogger() {
    // Created on first use and never deleted, so the reference stays valid even while other static
    // objects are being destroyed.
    static const AppLogger* logger = new AppLogger("LS-EEND Model");
    return *logger;
}

std::string listOf(const std::vector<std::int64_t>& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + std::to_string(values[i]);
    return out + "]";
}

}  // namespace

LSEENDModel::LSEENDModel(const fs::path& modelURL, vd::ml::ComputeUnits computeUnits) {
    vd::ml::ModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    model_ = vd::ml::loadModel(modelURL, configuration);
    metadata_ = LSEENDMetadata::of(*model_);
}

LSEENDModel::LSEENDModel(std::shared_ptr<vd::ml::Model> model) : model_(std::move(model)) {
    // Tests the member, since the parameter has already been moved from and would be null here in
    // every case.
    if (!model_) throw std::invalid_argument("LSEENDModel needs a model");
    metadata_ = LSEENDMetadata::of(*model_);
}

std::vector<float> LSEENDModel::predict(LSEENDInput& input) {
    // One prediction at a time per model object. The call also advances the state held by input,
    // so predicting the same window twice moves the stream on twice.
    std::lock_guard guard(lock_);
    const auto outputs = model_->predict(input, input.predictionOptions());

    // A runtime that answered in arrays of its own instead of the bound
    // ones: its next state is carried into the live arrays all the same.
    LSEENDState state = input.state();
    const auto arrays = state.arrays();
    for (std::size_t i = 0; i < arrays.size(); ++i) {
        // Arrays and output names are paired by index, so both lists must keep the same order.
        const char* name = LSEENDState::outputNames()[i];
        const auto produced = outputs.multiArray(name);
        if (!produced) throw LSEENDError::inferenceFailed(std::string("The model returned no ") + name + " output");
        // The runtime wrote straight into the live array, which leaves nothing to copy.
        if (produced->isSame(*arrays[i])) continue;
        // Checked before copying, so that an output of another size cannot be written over the
        // state array.
        if (produced->shape() != arrays[i]->shape()) {
            throw LSEENDError::inferenceFailed(std::string(name) + " has shape " + listOf(produced->shape()) +
                                               ", the state has " + listOf(arrays[i]->shape()));
        }
        vd::ml::copyElements(*arrays[i], *produced);
    }

    // A chunk made wholly of warm-up has no rows to give: chunkSize 5 with 5 warm-up frames
    // returns an empty vector. This exit must stay after the state loop, because warm-up chunks
    // advance the state as well.
    const std::int64_t n = metadata_.chunkSize - input.warmupFrames;
    if (n < 1 || metadata_.maxSpeakers < 1) return {};
    const auto probs = outputs.multiArray("probs");
    if (!probs) throw LSEENDError::inferenceFailed("The model returned no probs output");
    return readProbabilities(*probs, input.warmupFrames);
}

std::vector<float> LSEENDModel::readProbabilities(const MultiArray& probs, std::int64_t warmup) const {
    const auto& strides = probs.strides();
    // Each row is copied below as one run of floats, which holds only when neighbouring speakers
    // are neighbours in memory. The emptiness test comes first because back() on an empty vector
    // is undefined.
    if (strides.empty() || strides.back() != 1) {
        throw LSEENDError::inferenceFailed(
            "Probs innermost stride must be 1. CoreML model produced strides: " + listOf(strides) + ".");
    }
    const std::int64_t speakers = metadata_.maxSpeakers;
    const std::int64_t n = metadata_.chunkSize - warmup;
    const auto& shape = probs.shape();
    const std::int64_t rows = shape.size() >= 2 ? shape[shape.size() - 2] : 0;
    const std::int64_t columns = shape.back();
    // More rows or columns than needed are accepted and left unread. The rank test also covers the
    // index strides[1] below.
    if (shape.size() != 3 || rows < warmup + n || columns < speakers) {
        throw LSEENDError::inferenceFailed("probs has shape " + listOf(shape) + "; " + std::to_string(warmup + n) +
                                           " rows of " + std::to_string(speakers) + " speakers are read");
    }
    // Rows may be padded, so the step comes from the array and not from the speaker count. With 10
    // speakers, a row stride of 16 and a warm-up of 4, reading starts at element 64 and moves on
    // by 16, while the result is packed by 10.
    const std::int64_t rowStride = strides[1];
    std::vector<float> out(static_cast<std::size_t>(n * speakers));
    if (probs.dataType() == DataType::float32) {
        const float* base = probs.dataAs<const float>() + warmup * rowStride;
        for (std::int64_t r = 0; r < n; ++r) {
            std::memcpy(out.data() + r * speakers, base + r * rowStride, static_cast<std::size_t>(speakers) * 4);
        }
    } else {
        for (std::int64_t r = 0; r < n; ++r) {
            for (std::int64_t s = 0; s < speakers; ++s) {
                // Other element types are read singly by logical index, batch 0, and converted to
                // float; get needs no stride arithmetic here.
                out[static_cast<std::size_t>(r * speakers + s)] = static_cast<float>(probs.get({0, warmup + r, s}));
            }
        }
    }
    // Row after row, n × speakers values, with the warm-up rows left out: element r × speakers + s
    // is speaker s in kept row r.
    return out;
}

std::string LSEENDModel::repositoryPath(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize) {
    // The optional subfolder is joined with "/" because the result names the model in the
    // repository as well as below the local folder.
    const auto sub = variant.repo().subPath();
    const std::string file = variant.fileName(stepSize);
    return sub ? *sub + "/" + file : file;
}

fs::path LSEENDModel::modelPath(const fs::path& root, ModelNames::LSEEND::Variant variant,
                                ModelNames::LSEEND::StepSize stepSize) {
    return root / variant.repo().folderName() / repositoryPath(variant, stepSize);
}

std::shared_ptr<LSEENDModel> LSEENDModel::loadFromHuggingFace(ModelNames::LSEEND::Variant variant,
                                                              ModelNames::LSEEND::StepSize stepSize,
                                                              const std::optional<fs::path>& cacheDirectory,
                                                              vd::ml::ComputeUnits computeUnits,
                                                              const DownloadProgressHandler& progressHandler,
                                                              const vd::exec::CancelToken& cancel) {
    const fs::path root = cacheDirectory.value_or(ModelLocation::defaultRoot());
    // An existing folder is no error; one that cannot be created throws a filesystem error before
    // any download starts.
    fs::create_directories(root);
    const Repo repo = variant.repo();
    const fs::path repoFolder = root / repo.folderName();
    const std::string relative = repositoryPath(variant, stepSize);
    const fs::path modelURL = repoFolder / relative;

    // Whether the folder is whole is the family's rule: a download cut off
    // part-way leaves a folder that must be completed, not loaded.
    const ModelFamily& family = catalogue::family(repo);
    const ModelSet set(family, root,
                       ModelSet::Naming{.logger = modelLogger(),
                                        .downloading = "Models not found in cache at " + modelURL.string() +
                                                       "; downloading " + relative + "\u2026"});
    // The first callable tells whether the family finds nothing incomplete for this one model; the
    // second fetches that subfolder alone, not the whole repository.
    set.fill([&] { return family.incompleteIn(repoFolder, {relative}, true).empty(); },
             [&] { set.fetchSubfolder(relative, progressHandler, cancel); });
    std::error_code error;
    // With the error code passed in, a failed lookup counts as a missing model and is reported as
    // LSEENDError instead of a filesystem exception.
    if (!fs::exists(modelURL, error)) {
        throw LSEENDError::initializationFailed("HF download completed but mlmodelc missing at " + modelURL.string() +
                                                ". Expected HF path: " + relative);
    }
    return std::make_shared<LSEENDModel>(modelURL, computeUnits);
}

}  // namespace vd::speech
