/*
 * Brings the NeuTTS repository folder into the cache and opens what the synthesizer needs from it.
 * load first has the files ensured, then opens the three models and the tokenizer from the
 * resulting folder; an exception at any step leaves no partial set with the caller.
 */
#include "speech/TTS/NeuTts/NeuTtsModels.hpp"

#include "speech/Shared/AppLogger.hpp"
#include "speech/TTS/NeuTts/NeuTtsModelFiles.hpp"
#include "speech/TTS/Shared/TtsCacheDirectory.hpp"
#include "speech/TTS/Shared/TtsRepositoryAssets.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
namespace Names = ModelNames::NeuTts;

const TtsRepositoryAssets::Repository& repository() {
    // Declared before the repository value, which is built from it.
    static const AppLogger logger("NeuTtsModels");
    static const auto value = TtsRepositoryAssets::named(neuTtsModelFamily(), "neutts", "NeuTTS-2E", logger);
    return value;
}

}  // namespace

void NeuTtsModels::ensureSpeakerReferences(const fs::path& repoDir, const vd::exec::CancelToken& cancel) {
    // An existing folder is no error here, so the call can be repeated on a complete cache.
    fs::create_directories(repoDir / "samples");
    TtsRepositoryAssets::fetchMissing(repository(), repoDir, Names::speakerReferenceFiles(), cancel);
}

NeuTtsModels NeuTtsModels::load(const std::optional<fs::path>& directory,
                                const DownloadProgressHandler& progressHandler, const vd::exec::CancelToken& cancel,
                                const Loader& loader) {
    // The tokenizer comes with the repository; only the references are
    // fetched one by one.
    std::vector<std::string> present;
    // The tokenizer is listed by hand because requiredModels names only the model folders.
    for (const auto& name : {Names::prefillFile, Names::decodeFile, Names::codecFile, Names::tokenizerFile})
        present.emplace_back(name);
    const fs::path repoDir =
        TtsRepositoryAssets::ensure(repository(), TtsCacheDirectory::modelsRoot(directory), present,
                                    Names::speakerReferenceFiles(), std::nullopt, progressHandler, cancel);

    NeuTtsModels models;
    models.repoDir = repoDir;
    // Gives the three models the same folder, loader and cancel token; only the file and the
    // compute units differ.
    const auto open = [&](std::string_view file, vd::ml::ComputeUnits units) {
        return openEngineModel(repoDir, file, units, loader, cancel);
    };
    models.prefill = open(Names::prefillFile, vd::ml::ComputeUnits::all);
    models.decode = open(Names::decodeFile, vd::ml::ComputeUnits::cpuAndGPU);
    models.codec = open(Names::codecFile, vd::ml::ComputeUnits::cpuAndNeuralEngine);
    models.tokenizer = std::make_shared<const NeuTtsBpeTokenizer>(repoDir / Names::tokenizerFile);
    return models;
}

}  // namespace vd::speech
