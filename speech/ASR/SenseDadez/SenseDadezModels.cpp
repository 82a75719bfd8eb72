#include "speech/ASR/SenseDadez/SenseDadezModels.hpp"

#include <system_error>

#include "speech/ASR/Parakeet/ASRTypes.hpp"
#include "speech/ASR/Shared/PieceVocabulary.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/CompiledOrPackage.hpp"
#include "speech/Shared/Download/ModelCache.hpp"
#include "speech/Shared/Download/ModelHub.hpp"

namespace vd::speech {

namespace fs = std::filesystem;
namespace names = ModelNames::SenseDadez;

namespace {

const AppLogger& modelsLogger() {
    static const AppLogger* logger = new AppLogger("SenseDadezModels");
    return *logger;
}

std::shared_ptr<vd::ml::Model> loadNamed(std::string_view name, const fs::path& folder,
                                         const vd::ml::ModelConfiguration& configuration) {
    auto model = loadCompiledOrPackage(folder, name, configuration);
    if (!model) throw ASRError::processingFailed("SenseDadez model not found: " + std::string(name));
    return model;
}

SenseDadezEncoderPrecision precisionOf(ModelFamily::VariantText variant) {
    if (variant && *variant == "int8") return SenseDadezEncoderPrecision::int8;
    if (variant && *variant == "fp32") return SenseDadezEncoderPrecision::fp32;
    return SenseDadezEncoderPrecision::fp16;
}

std::string_view encoderName(SenseDadezEncoderPrecision precision) {
    switch (precision) {
        case SenseDadezEncoderPrecision::int8: return names::encoderInt8;
        case SenseDadezEncoderPrecision::fp32: return names::encoderFp32;
        case SenseDadezEncoderPrecision::fp16: break;
    }
    return names::encoder;
}

}  // namespace

int SenseDadezConfig::pickBucket(std::int64_t frames) {
    for (int bucket : buckets) {
        if (bucket >= frames) return bucket;
    }
    return maxFrames;
}

std::string_view rawValue(SenseDadezEncoderPrecision precision) {
    switch (precision) {
        case SenseDadezEncoderPrecision::int8: return "int8";
        case SenseDadezEncoderPrecision::fp32: return "fp32";
        case SenseDadezEncoderPrecision::fp16: break;
    }
    return "fp16";
}

ModelFamily::NameSet SenseDadezModels::requiredFiles(SenseDadezEncoderPrecision precision) {
    return {std::string(names::preprocessorFile), std::string(encoderName(precision)) + ".mlmodelc",
            std::string(names::vocabularyFile)};
}

const ModelFamily& SenseDadezModels::family() {
    static const ModelFamily& family = ModelFamilies::add({
        .name = "SenseDadez",
        .repo = Repo::senseDadezSmall,
        .requiredFiles = [](ModelFamily::VariantText variant) { return requiredFiles(precisionOf(variant)); },
    });
    return family;
}

SenseDadezModels SenseDadezModels::downloadAndLoad(SenseDadezEncoderPrecision precision,
                                                   const DownloadProgressHandler& progressHandler,
                                                   const std::optional<fs::path>& modelsRoot,
                                                   const vd::exec::CancelToken& cancel) {
    const ModelLocation at{family(), modelsRoot.value_or(ModelLocation::defaultRoot())};
    const fs::path folder = at.folder();
    return ModelHub::loadWithRecovery(
        at, requiredFiles(precision), rawValue(precision), DownloadConfig::defaults(), progressHandler,
        [&] { return load(folder, precision); }, cancel);
}

fs::path SenseDadezModels::download(SenseDadezEncoderPrecision precision, bool force,
                                    const DownloadProgressHandler& progressHandler,
                                    const std::optional<fs::path>& modelsRoot, const vd::exec::CancelToken& cancel) {
    const ModelLocation at{family(), modelsRoot.value_or(ModelLocation::defaultRoot())};
    const fs::path folder = at.folder();
    if (force) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    } else if (modelsExist(folder, precision)) {
        modelsLogger().info("SenseDadez models already present at: " + folder.string());
        return folder;
    }
    modelsLogger().info("Downloading SenseDadez models from HuggingFace...");
    ModelHub::download(at, rawValue(precision), {}, DownloadConfig::defaults(), progressHandler, std::nullopt, cancel);
    modelsLogger().info("Successfully downloaded SenseDadez models");
    return folder;
}

SenseDadezModels SenseDadezModels::load(const fs::path& folder, SenseDadezEncoderPrecision precision) {
    vd::ml::ModelConfiguration cpu;
    cpu.computeUnits = vd::ml::ComputeUnits::cpuOnly;
    vd::ml::ModelConfiguration encoderConfiguration;
    encoderConfiguration.computeUnits = precision == SenseDadezEncoderPrecision::fp32
                                            ? vd::ml::ComputeUnits::all
                                            : vd::ml::ComputeUnits::cpuAndNeuralEngine;
    SenseDadezModels models;
    models.preprocessor = loadNamed(names::preprocessor, folder, cpu);
    models.encoder = loadNamed(encoderName(precision), folder, encoderConfiguration);
    models.vocabulary = loadPieceVocabulary(folder / names::vocabularyFile);
    modelsLogger().info("Loaded SenseDadez (encoder: " + std::string(rawValue(precision)) +
                        ", vocab: " + std::to_string(models.vocabulary.size()) + ")");
    return models;
}

bool SenseDadezModels::modelsExist(const fs::path& folder, SenseDadezEncoderPrecision precision) {
    return ModelCache::incompleteFiles(folder, requiredFiles(precision), true).empty();
}

}  // namespace vd::speech
