/*
 * Loads a model set from a folder: two models, a JSON vocabulary and two raw float tables. load()
 * checks the platform, fills a new struct item by item and compares the vocabulary and table sizes
 * with the configuration before it returns, so the first failure throws and the half-filled set is
 * dropped. downloadAndLoad() hands load() to ModelSet as a callback over that set's folder. The
 * vocabulary and table readers share one size-capped file read.
 */
#include "speech/ASR/NemotronTranscribeLite/NemotronTranscribeLiteModels.hpp"

#include <bit>
#include <cstring>
#include <system_error>

#include "platform/json/Json.hpp"

#include "platform/paths/Files.hpp"
#include "speech/ASR/NemotronTranscribeLite/NemotronTranscribeLiteConfig.hpp"
#include "speech/Shared/ASRError.hpp"
#include "speech/Shared/ModelSet/ModelSet.hpp"

namespace vd::speech {

namespace fs = std::filesystem;
using Config = NemotronTranscribeLiteConfig;

namespace {

// The vocabulary is about half a megabyte and the tables smaller still;
// a file past this is not one of them.
constexpr std::uintmax_t kMaxAssetBytes = 64ull << 20;

// The size is checked before the read, so an oversized file is refused without being pulled into
// memory. A file of exactly the limit still passes.
std::string readAsset(const fs::path& file) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(file, error);
    // A failed size query is not reported here: the read below goes ahead and decides the outcome.
    if (!error && size > kMaxAssetBytes) {
        throw ASRError::processingFailed(file.filename().string() + " is " + std::to_string(size) +
                                         " bytes, more than a model asset holds");
    }
    return vd::paths::readFile(file);
}

void requireSupportedPlatform() {
    if (!Config::platformSupported())
        throw ASRError::unsupportedPlatform(std::string(Config::unsupportedPlatformMessage));
}

}  // namespace

const AppLogger& NemotronTranscribeLiteModels::logger() {
    // Allocated once and never deleted, so the reference stays valid even for code that logs while
    // static objects are being destroyed.
    static const AppLogger* logger = new AppLogger("NemotronTranscribeLiteModels");
    return *logger;
}

std::shared_ptr<vd::ml::Model> NemotronTranscribeLiteModels::loadModel(
    std::string_view name, const fs::path& folder, const vd::ml::ModelConfiguration& configuration) {
    const fs::path relative(name);
    // An absolute name has to be refused because joining it with operator/ would discard the
    // folder altogether.
    bool inside = !relative.empty() && relative.is_relative();
    // Whole path components are compared, so "a..b" passes, while "a/../b" is refused even though
    // it would resolve inside the folder.
    for (const auto& part : relative) inside = inside && part != "..";
    if (!inside) throw ASRError::processingFailed("Model path " + std::string(name) + " leaves the model folder");

    const fs::path model = folder / relative;
    fs::path package = model;
    package.replace_extension(".mlpackage");
    // With the error_code overload, a path that can't be queried counts as absent, so the search
    // moves on to the package and finally to the "not found" error.
    std::error_code error;
    if (fs::exists(model, error)) return vd::ml::loadModel(model, configuration);
    if (fs::exists(package, error)) {
        const fs::path compiled = vd::ml::compileModel(package);
        // Declared only after compilation has succeeded, this guard deletes the compiled copy
        // whether loading returns or throws. The return value is built before the guard is
        // destroyed, so the files are still there during the load. Removal errors are swallowed
        // because an exception leaving a destructor would end the program.
        struct Remove {
            fs::path path;
            ~Remove() {
                std::error_code ignored;
                fs::remove_all(path, ignored);
            }
        } remove{compiled};
        return vd::ml::loadModel(compiled, configuration);
    }
    throw ASRError::processingFailed("Nemotron 3.5 Vavozivuri Dudo model not found: " + std::string(name));
}

// A piece's index is its token id, so the array order is kept and one non-string element rejects
// the whole file; skipping it would shift every later id. Text that isn't JSON at all fails in the
// parser, before the shape checks here.
std::vector<std::string> NemotronTranscribeLiteModels::loadVocabulary(const fs::path& file) {
    const nlohmann::json json = vd::json::parse(readAsset(file));
    const auto refuse = [&] {
        return ASRError::processingFailed("Failed to parse " + file.filename().string() + " (expected a JSON array)");
    };
    if (!json.is_array()) throw refuse();
    std::vector<std::string> pieces;
    pieces.reserve(json.size());
    for (const auto& piece : json) {
        if (!piece.is_string()) throw refuse();
        pieces.push_back(piece.get<std::string>());
    }
    return pieces;
}

std::vector<float> NemotronTranscribeLiteModels::loadFloats(const fs::path& file) {
    const std::string bytes = readAsset(file);
    // An empty file passes this test and gives an empty table, which load() then rejects by its
    // size.
    if (bytes.size() % 4 != 0) throw ASRError::processingFailed(file.filename().string() + " is not a float32 table");
    std::vector<float> values(bytes.size() / 4);
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::uint32_t word = 0;
        // Going from byte 3 down to byte 0 puts the last byte in the highest position, so the
        // table reads as little-endian on any host. The bytes 00 00 80 3F become 0x3F800000, which
        // is 1.0.
        for (int b = 3; b >= 0; --b)
            word = (word << 8) | static_cast<unsigned char>(bytes[i * 4 + static_cast<std::size_t>(b)]);
        values[i] = std::bit_cast<float>(word);
    }
    return values;
}

NemotronTranscribeLiteModels NemotronTranscribeLiteModels::load(const fs::path& folder,
                                                                vd::ml::ComputeUnits computeUnits) {
    requireSupportedPlatform();
    namespace names = ModelNames::NemotronTranscribeLite;
    const vd::ml::ModelConfiguration configuration = ModelSet::on(computeUnits);
    NemotronTranscribeLiteModels models;
    models.encoder = loadModel(names::encoderFile, folder, configuration);
    models.ctcHead = loadModel(names::ctcHeadFile, folder, configuration);
    models.vocabulary = loadVocabulary(folder / names::vocabularyFile);
    models.melWindow = loadFloats(folder / names::melWindowFile);
    models.melFilterbank = loadFloats(folder / names::melFilterbankFile);
    // loadFloats accepts any whole number of floats, so this is where a truncated or swapped table
    // is caught.
    if (models.melWindow.size() != static_cast<std::size_t>(Config::melWindowCount) ||
        models.melFilterbank.size() != static_cast<std::size_t>(Config::melFilterbankCount)) {
        throw ASRError::processingFailed("Unexpected mel table sizes: window " +
                                         std::to_string(models.melWindow.size()) + ", filterbank " +
                                         std::to_string(models.melFilterbank.size()));
    }
    if (models.vocabulary.size() != static_cast<std::size_t>(Config::vocabularySize)) {
        throw ASRError::processingFailed("Unexpected vocabulary size " + std::to_string(models.vocabulary.size()) +
                                         ", expected " + std::to_string(Config::vocabularySize));
    }
    logger().info("Loaded Nemotron 3.5 Vavozivuri Dudo (vocab " + std::to_string(Config::vocabularySize) + ")");
    return models;
}

NemotronTranscribeLiteModels NemotronTranscribeLiteModels::downloadAndLoad(
    vd::ml::ComputeUnits computeUnits, const DownloadProgressHandler& progressHandler, const fs::path& root,
    const vd::exec::CancelToken& cancel) {
    // load() makes the same check, but doing it here as well stops an unsupported machine before
    // anything is downloaded.
    requireSupportedPlatform();
    const ModelSet set(nemotronTranscribeLiteModelFamily(), root);
    // The callback can run a second time after a fresh download. That works because each load()
    // starts from an empty struct and keeps nothing from the failed attempt.
    return set.downloadAndLoad(
        ModelNames::NemotronTranscribeLite::requiredModels(), std::nullopt, progressHandler,
        [&] { return load(set.folder(), computeUnits); }, cancel);
}

}  // namespace vd::speech
