#pragma once

// The LuxTTS engine's error and the result of its synthesis calls.

#include <stdexcept>
#include <string>
#include <vector>

namespace vd::speech {

enum class LuxTtsErrorCode {
    downloadFailed,
    modelFileNotFound,
    corruptedModel,
    tokenizerFailed,
    invalidPromptAudio,
    inputTooLong,
    degenerateDuration,
    inferenceFailed,
    notInitialized,
};

// The engine's one error type; what() is the message callers show.
class LuxTtsError : public std::runtime_error {
public:
    LuxTtsError(LuxTtsErrorCode code, const std::string& message) : std::runtime_error(message), code_(code) {}
    LuxTtsErrorCode code() const noexcept { return code_; }

    // "LuxTTS model download failed: TEXT"
    static LuxTtsError downloadFailed(const std::string& text);
    // "LuxTTS model file not found: TEXT"
    static LuxTtsError modelFileNotFound(const std::string& text);
    // "LuxTTS model NAME failed to load: UNDERLYING"
    static LuxTtsError corruptedModel(const std::string& name, const std::string& underlying);
    // "LuxTTS tokenizer failure: TEXT"
    static LuxTtsError tokenizerFailed(const std::string& text);
    // "LuxTTS prompt audio invalid: TEXT"
    static LuxTtsError invalidPromptAudio(const std::string& text);
    // "LuxTTS input exceeds the fixed CoreML shape bucket: TEXT"
    static LuxTtsError inputTooLong(const std::string& text);
    // "LuxTTS input too long: TEXT" (a call's text, phonemes or tokens past
    // what one call speaks; code inputTooLong)
    static LuxTtsError callTooLong(const std::string& text);
    static LuxTtsError degenerateDuration(int featuresLength, int tokensCount);
    // "LuxTTS inference failed at STAGE: UNDERLYING"
    static LuxTtsError inferenceFailed(const std::string& stage, const std::string& underlying);
    // "LuxTTS is not initialized. Call initialize() first."
    static LuxTtsError notInitialized();

private:
    LuxTtsErrorCode code_;
};

// The result of every synthesis call.
struct LuxTtsSynthesisResult {
    // Mono waveform in -1 ... 1.
    std::vector<float> samples;
    int sampleRate = 48000;
    // Mel frames of the prompt that conditioned the (first) pass.
    int promptFrames = 0;
    // Feature frames generated for the text (summed over spans).
    int generatedFrames = 0;
    // promptFrames + generatedFrames.
    int featuresLength = 0;
    // Re-draw passes run.
    int redraws = 0;
    // Spurious pauses left in the kept passes.
    int residualPauses = 0;
};

}  // namespace vd::speech
