#include "speech/ASR/Paraformer/ParaformerModels.hpp"

#include <system_error>

#include "speech/ASR/Parakeet/ASRTypes.hpp"
#include "speech/ASR/Shared/PieceVocabulary.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/CompiledOrPackage.hpp"
#include "speech/Shared/Download/ModelCache.hpp"
#include "speech/Shared/Download/ModelHub.hpp"

namespace vd::speech {

namespace fs = std::filesystem;
namespace names = ModelNames::ParaformerZh;

namespace {

const AppLogger& modelsLogger() {
    static const AppLogger* logger = new AppLogger("ParaformerModels");
    return *logger;
}

std::shared_ptr<vd::ml::Model> loadNamed(std::string_view name, const fs::path& folder,
                                         const vd::ml::ModelConfiguration& configuration) {
    auto model = loadCompiledOrPackage(folder, name, configuration);
    if (!model) throw ASRError::processingFailed("Paraformer model not found: " + std::string(name));
    return model;
}

ParaformerPrecision precisionOf(ModelFamily::VariantText variant) {
    return variant && *variant == "int8" ? ParaformerPrecision::int8 : ParaformerPrecision::fp16;
}

}  // namespace

std::string_view rawValue(ParaformerPrecision precision) {
    return precision == ParaformerPrecision::int8 ? "int8" : "fp16";
}

ModelFamily::NameSet ParaformerModels::requiredFiles(ParaformerPrecision precision) {
    const bool int8 = precision == ParaformerPrecision::int8;
    return ModelNames::nameSet({names::preprocessorFile, int8 ? names::encoderInt8File : names::encoderFile,
                                names::cifAlphasFile, int8 ? names::decoderInt8File : names::decoderFile,
                                names::vocabularyFile});
}

const ModelFamily& ParaformerModels::family() {
    static const ModelFamily& family = ModelFamilies::add({
        .name = "Paraformer",
        .repo = Repo::paraformerLargeZh,
        .requiredFiles = [](ModelFamily::VariantText variant) { return requiredFiles(precisionOf(variant)); },
    });
    return family;
}

ParaformerModels ParaformerModels::downloadAndLoad(ParaformerPrecision precision,
                                                   const DownloadProgressHandler& progressHandler,
                                                   const std::optional<fs::path>& modelsRoot,
                                                   const vd::exec::CancelToken& cancel) {
    const ModelLocation at{family(), modelsRoot.value_or(ModelLocation::defaultRoot())};
    const fs::path folder = at.folder();
    return ModelHub::loadWithRecovery(
        at, requiredFiles(precision), rawValue(precision), DownloadConfig::defaults(), progressHandler,
        [&] { return load(folder, precision); }, cancel);
}

fs::path ParaformerModels::download(ParaformerPrecision precision, bool force,
                                    const DownloadProgressHandler& progressHandler,
                                    const std::optional<fs::path>& modelsRoot, const vd::exec::CancelToken& cancel) {
    const ModelLocation at{family(), modelsRoot.value_or(ModelLocation::defaultRoot())};
    const fs::path folder = at.folder();
    if (force) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    } else if (modelsExist(folder, precision)) {
        modelsLogger().info("Paraformer models already present at: " + folder.string());
        return folder;
    }
    modelsLogger().info("Downloading Paraformer models from HuggingFace...");
    // The hub fetches a family's files per variant, so the precision is
    // named: a download without one would bring the fp16 files only.
    ModelHub::download(at, rawValue(precision), {}, DownloadConfig::defaults(), progressHandler, std::nullopt, cancel);
    modelsLogger().info("Successfully downloaded Paraformer models");
    return folder;
}

ParaformerModels ParaformerModels::load(const fs::path& folder, ParaformerPrecision precision) {
    vd::ml::ModelConfiguration cpu;
    cpu.computeUnits = vd::ml::ComputeUnits::cpuOnly;
    vd::ml::ModelConfiguration neural;
    neural.computeUnits = vd::ml::ComputeUnits::cpuAndNeuralEngine;
    const bool int8 = precision == ParaformerPrecision::int8;
    ParaformerModels models;
    models.preprocessor = loadNamed(names::preprocessor, folder, cpu);
    models.encoder = loadNamed(int8 ? names::encoderInt8 : names::encoder, folder, neural);
    models.cifAlphas = loadNamed(names::cifAlphas, folder, neural);
    models.decoder = loadNamed(int8 ? names::decoderInt8 : names::decoder, folder, neural);
    models.vocabulary = loadPieceVocabulary(folder / names::vocabularyFile);
    modelsLogger().info("Loaded Paraformer (encoder/decoder: " + std::string(rawValue(precision)) +
                        ", vocab: " + std::to_string(models.vocabulary.size()) + ")");
    return models;
}

bool ParaformerModels::modelsExist(const fs::path& folder, ParaformerPrecision precision) {
    return ModelCache::incompleteFiles(folder, requiredFiles(precision), true).empty();
}

}  // namespace vd::speech
