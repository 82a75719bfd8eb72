#pragma once

// A loaded Parakeet model set, the model versions with everything that
// differs between them, the set's errors, the vocabulary file and the
// local completeness test and local loading.

#include "platform/ml/Model.hpp"
#include "platform/exec/CancelToken.hpp"
#include "speech/ASR/Parakeet/AsrModelsError.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV3.hpp"
#include "speech/Shared/Download/DownloadTypes.hpp"
#include "speech/ASR/Parakeet/ParakeetModelFiles.hpp"
#include "speech/Shared/Download/ModelFamily.hpp"
#include "speech/Shared/Download/Repo.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace vd::speech {

using MLModelPtr = std::shared_ptr<vd::ml::Model>;

enum class AsrModelVersion { v2, v3, varnel, ostrel, sembrik2, sembrik25, zarn3, zarn3Clean, tdtCtc110m, tdtJa };

// The case name, e.g. "tdtCtc110m".
std::string caseName(AsrModelVersion version);
Repo repoOf(AsrModelVersion version);
std::string repositoryFolderName(AsrModelVersion version);
int decoderLayers(AsrModelVersion version);
int blankId(AsrModelVersion version);
int encoderHiddenSize(AsrModelVersion version);
bool hasFusedEncoder(AsrModelVersion version);
bool isV3Family(AsrModelVersion version);
// False without a version.
inline bool isV3Family(std::optional<AsrModelVersion> version) { return version && isV3Family(*version); }
// Versions whose compressed encoders need the newer model runtime.
bool needsNewerPlatform(AsrModelVersion version);
// The encoder file; none for the fused version.
std::optional<std::string> encoderFileName(AsrModelVersion version, ParakeetEncoderPrecision precision);
std::string decoderFileName(AsrModelVersion version);
std::string jointFileName(AsrModelVersion version);
std::string vocabularyFileName(AsrModelVersion version);
// parakeetModelFamily() of the version's repository.
const ModelFamily& modelFamily(AsrModelVersion version);

struct EncoderLadderFunction {
    double seconds = 0;
    int melFrames = 0;
    MLModelPtr model;
};

struct AsrModels {
    MLModelPtr encoder;  // null for the fused version
    MLModelPtr preprocessor;
    MLModelPtr decoder;
    MLModelPtr joint;
    MLModelPtr ctcHead;  // may be null
    std::vector<EncoderLadderFunction> encoderLadder;
    vd::ml::ModelConfiguration configuration;
    Vocabulary vocabulary;
    AsrModelVersion version = AsrModelVersion::v3;

    bool usesSplitFrontend() const { return version != AsrModelVersion::tdtCtc110m; }

    static std::set<std::string> getRequiredModels(AsrModelVersion version, ParakeetEncoderPrecision precision);
    static std::set<std::string> requiredModelNames();

    // Throws loadingFailed for the compressed-encoder versions when the
    // platform lacks the newer runtime. This platform always has it.
    static void checkPlatformSupport(AsrModelVersion version);
    static void checkPlatformSupport(AsrModelVersion version, bool platformHasNewerRuntime);

    static vd::ml::ComputeUnits resolvedEncoderComputeUnits(AsrModelVersion version,
                                                            vd::ml::ComputeUnits configurationUnits,
                                                            std::optional<vd::ml::ComputeUnits> requested);

    static vd::ml::ModelConfiguration defaultConfiguration();
    // cpuOnly when the environment holds "CI" (any value).
    static vd::ml::ModelConfiguration optimizedConfiguration(bool enableFP16);
    static vd::ml::PredictionOptions optimizedPredictionOptions();

    static std::filesystem::path defaultCacheDirectory(AsrModelVersion version);
    static bool modelsExist(const std::filesystem::path& folder, AsrModelVersion version,
                            ParakeetEncoderPrecision precision);
    static bool modelsExist(const std::filesystem::path& folder);
    static std::optional<AsrModelVersion> inferredVersion(const std::filesystem::path& folder);

    static Vocabulary parseVocabulary(const std::filesystem::path& file);
    // Parses vocabulary bytes as the file would be; throws loadingFailed
    // when they are neither form, vd::json::JsonError when they are no JSON,
    // VocabularyIdError naming FILE when a key names an id outside 32 bits
    // (parseVocabulary refuses that file with loadingFailed in its words).
    static Vocabulary parseVocabularyText(const std::string& text, const std::filesystem::path& file);
    static Vocabulary loadVocabulary(const std::filesystem::path& folder, AsrModelVersion version);

    static AsrModels loadLocal(const std::filesystem::path& folder, AsrModelVersion version,
                               std::optional<vd::ml::ModelConfiguration> configuration = std::nullopt,
                               ParakeetEncoderPrecision precision = ParakeetEncoderPrecision::int8,
                               std::optional<vd::ml::ComputeUnits> encoderComputeUnits = std::nullopt);

    // ---- download and loading through the model hub -------------------------
    //
    // Every model file comes through ModelHub, which works in the models root
    // (the given folder's parent) under the version's repository folder name.
    // The calls block; CANCEL stops a transfer that is under way.

    // Brings the version's files into the cache and returns the folder. A
    // complete set at the current revision is left alone unless FORCE is
    // set; FORCE deletes the repository folder (never a differently named
    // folder the caller gave) and fetches everything again.
    static std::filesystem::path download(const std::optional<std::filesystem::path>& to = std::nullopt,
                                          bool force = false, AsrModelVersion version = AsrModelVersion::v3,
                                          ParakeetEncoderPrecision precision = ParakeetEncoderPrecision::int8,
                                          std::optional<vd::ml::ComputeUnits> encoderComputeUnits = std::nullopt,
                                          const DownloadProgressHandler& progressHandler = {},
                                          const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

    // Opens the set (downloading what is missing), with the encoder ladder
    // and, for the fused version, the optional CTC head.
    static AsrModels load(const std::filesystem::path& from,
                          std::optional<vd::ml::ModelConfiguration> configuration = std::nullopt,
                          AsrModelVersion version = AsrModelVersion::v3,
                          ParakeetEncoderPrecision precision = ParakeetEncoderPrecision::int8,
                          std::optional<vd::ml::ComputeUnits> encoderComputeUnits = std::nullopt,
                          const DownloadProgressHandler& progressHandler = {},
                          const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

    static AsrModels downloadAndLoad(const std::optional<std::filesystem::path>& to = std::nullopt,
                                     std::optional<vd::ml::ModelConfiguration> configuration = std::nullopt,
                                     AsrModelVersion version = AsrModelVersion::v3,
                                     ParakeetEncoderPrecision precision = ParakeetEncoderPrecision::int8,
                                     std::optional<vd::ml::ComputeUnits> encoderComputeUnits = std::nullopt,
                                     const DownloadProgressHandler& progressHandler = {},
                                     const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

    // load() on the version's default folder, int8 encoder.
    static AsrModels loadFromCache(std::optional<vd::ml::ModelConfiguration> configuration = std::nullopt,
                                   AsrModelVersion version = AsrModelVersion::v3,
                                   std::optional<vd::ml::ComputeUnits> encoderComputeUnits = std::nullopt,
                                   const DownloadProgressHandler& progressHandler = {},
                                   const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

    // load() of v3 (int8) from FROM or the default v3 folder.
    static AsrModels loadWithAutoRecovery(const std::optional<std::filesystem::path>& from = std::nullopt,
                                          std::optional<vd::ml::ModelConfiguration> configuration = std::nullopt,
                                          std::optional<vd::ml::ComputeUnits> encoderComputeUnits = std::nullopt,
                                          const DownloadProgressHandler& progressHandler = {},
                                          const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

    // Whether the default folder holds a complete set whose models open on
    // the CPU. Never throws.
    static bool isModelValid(AsrModelVersion version,
                             ParakeetEncoderPrecision precision = ParakeetEncoderPrecision::int8);

    // Fetches the vocabulary file straight from the registry when the
    // repository folder lacks it. The body must parse as a vocabulary with
    // at least one token before anything is written.
    static void ensureVocabularyDownloaded(AsrModelVersion version, ParakeetEncoderPrecision precision,
                                           const std::filesystem::path& targetDir,
                                           const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

    // The fixed-length functions "enc_<ms>ms" of the encoder folder, ascending
    // by length; a function as wide as the default encoder reuses it. Never
    // throws: an unreadable folder or function is left out.
    static std::vector<EncoderLadderFunction> loadEncoderLadder(const std::filesystem::path& encoderFile,
                                                                vd::ml::ComputeUnits computeUnits,
                                                                const MLModelPtr& defaultEncoder);
};

}  // namespace vd::speech
