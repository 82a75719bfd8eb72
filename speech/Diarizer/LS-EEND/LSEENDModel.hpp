#pragma once

// One loaded LS-EEND model: its metadata, and one prediction step that
// runs a chunk held in an LSEENDInput, writing the next recurrent state
// over the input's state arrays and returning the speaker probabilities of
// the chunk's frames after its warm-up. One model may serve several
// streams; its lock lets one prediction run at a time.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/exec/CancelToken.hpp"
#include "platform/ml/Model.hpp"
#include "speech/Catalogue/ModelNames.hpp"
#include "speech/Diarizer/LS-EEND/LSEENDMetadata.hpp"
#include "speech/Diarizer/LS-EEND/LSEENDState.hpp"
#include "speech/Shared/Download/DownloadTypes.hpp"

namespace vd::speech {

class LSEENDModel {
public:
    // Loads the model folder (either form) with COMPUTE_UNITS and reads its
    // metadata. The model layer's errors pass unchanged; the metadata's are
    // LSEENDMetadata::of's.
    LSEENDModel(const std::filesystem::path& modelURL, vd::ml::ComputeUnits computeUnits);
    // A model already loaded (or any vd::ml::Model).
    explicit LSEENDModel(std::shared_ptr<vd::ml::Model> model);
    LSEENDModel(const LSEENDModel&) = delete;
    LSEENDModel& operator=(const LSEENDModel&) = delete;

    const LSEENDMetadata& metadata() const noexcept { return metadata_; }

    // Runs INPUT's chunk; returns (chunkSize − warmupFrames) × maxSpeakers
    // probabilities, frame-major (none when the warm-up covers the chunk;
    // the state still advances). The model layer's errors pass unchanged;
    // LSEENDError inferenceFailed when "probs" is not dense in its last
    // dimension, holds fewer rows or columns than are read, or a state
    // output is missing or of another shape.
    std::vector<float> predict(LSEENDInput& input);

    // The model of VARIANT at STEP from its hub repository, kept under
    // CACHE_DIRECTORY (default the speech package's models root): fetched
    // (only its own folder) when the cache does not hold it whole.
    static std::shared_ptr<LSEENDModel> loadFromHuggingFace(
        ModelNames::LSEEND::Variant variant = ModelNames::LSEEND::defaultVariant,
        ModelNames::LSEEND::StepSize stepSize = ModelNames::LSEEND::defaultStep,
        const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
        vd::ml::ComputeUnits computeUnits = vd::ml::ComputeUnits::cpuOnly,
        const DownloadProgressHandler& progressHandler = {},
        const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

    // Where loadFromHuggingFace keeps the model: the repository's folder
    // under ROOT, then its sub-path and the step's file name.
    static std::filesystem::path modelPath(const std::filesystem::path& root, ModelNames::LSEEND::Variant variant,
                                           ModelNames::LSEEND::StepSize stepSize);
    // The model's path inside its repository ("optimized/dih3/100ms/…").
    static std::string repositoryPath(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize);

private:
    std::vector<float> readProbabilities(const vd::ml::MultiArray& probs, std::int64_t warmup) const;

    std::shared_ptr<vd::ml::Model> model_;
    LSEENDMetadata metadata_;
    std::mutex lock_;
};

}  // namespace vd::speech
