#pragma once

// The Lorvane sizes and the engine's error.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vd::speech {

enum class LorvaneVariant { micro, nano };

// "micro" or "nano": the folder below "lorvane-v2-coreml" and the word logs use.
std::string_view lorvaneVariantName(LorvaneVariant variant);
// Exactly "micro" or "nano"; none for anything else.
std::optional<LorvaneVariant> lorvaneVariantNamed(std::string_view raw);

enum class LorvaneErrorCode {
    downloadFailed,
    modelFileNotFound,
    corruptedModel,
    phonemizationFailed,
    inputProcessingFailed,
    durationOverflow,
    predictionFailed,
    notInitialized,
};

class LorvaneError : public std::runtime_error {
public:
    LorvaneError(LorvaneErrorCode code, const std::string& message) : std::runtime_error(message), code_(code) {}
    LorvaneErrorCode code() const noexcept { return code_; }

    // "Lorvane model download failed: DETAIL"
    static LorvaneError downloadFailed(const std::string& detail);
    // "Lorvane model file not found: FILE"
    static LorvaneError modelFileNotFound(const std::string& fileName);
    // "Lorvane model FILE failed to load: UNDERLYING"
    static LorvaneError corruptedModel(const std::string& fileName, const std::string& underlying);
    // "Lorvane phonemization failed: DETAIL"
    static LorvaneError phonemizationFailed(const std::string& detail);
    // "Lorvane input processing failed: DETAIL"
    static LorvaneError inputProcessingFailed(const std::string& detail);
    // "Predicted duration FRAMES frames exceeds the largest bucket (MAX); shorten the input chunk."
    static LorvaneError durationOverflow(long frames, int maxFrames);
    // "Lorvane CoreML prediction failed: DETAIL"
    static LorvaneError predictionFailed(const std::string& detail);
    // "Lorvane backend is not initialized; call initialize() first."
    static LorvaneError notInitialized();

private:
    LorvaneErrorCode code_;
};

}  // namespace vd::speech
