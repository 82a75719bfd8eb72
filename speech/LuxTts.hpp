#pragma once

// LuxTTS, the voice-cloning text-to-speech family: a short prompt recording
// and its transcript give the voice, and English text, phoneme strings or
// token ids are spoken in it at 48,000 Hz by prompt-conditioned flow
// matching. A text too long for the models' fixed shapes is spoken as a
// chain of spans, each conditioned on the audio of the span before it; a
// pass whose audio holds more pauses than its text allows is drawn again.
//
//   vd::speech::LuxTtsManager tts;          // variant: CORVELAUDIO_LUXTTS_VARIANT or "gpu"
//   tts.initialize();                       // downloads the model set once, then loads it
//   auto result = tts.synthesize("Hello there.", "prompt.wav", "What the prompt says.");
//   // result.samples at result.sampleRate (48,000)
//
// The manager's calls run one at a time (a second caller waits); the spans
// and re-draws of one call run in order on the caller's thread, and the
// caller's token is checked before each pass and each re-draw (the call then
// ends with vd::exec::CancelledError). Failures of the engine itself are
// LuxTtsError with one of the messages below; the platform's errors (a
// download's network failure, a file system error) pass through unchanged.
//
// The English front end (normaliser and phonemiser) reads its pronunciation
// files from the program's data folder (share/vellumox-dadez/luxtts beside
// the installed program, the folder "luxtts" beside a built one, or
// VD_LUXTTS_G2P_DIR when set).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/exec/CancelToken.hpp"
#include "platform/ml/Model.hpp"

namespace vd::speech {

struct DownloadProgress;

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

class LuxTtsModelStore;

class LuxTtsManager {
public:
    struct Options {
        // The cache root; none: ~/.cache/corvelaudio/Models (the folder
        // "luxtts" below it holds the model set).
        std::optional<std::filesystem::path> directory;
        // "gpu" or "ane"; none: CORVELAUDIO_LUXTTS_VARIANT when it names
        // one, else "gpu". Recorded; every model runs on the CPU here.
        std::optional<std::string> variant;
        // Forces the compute units of every model.
        std::optional<vd::ml::ComputeUnits> computeUnitsOverride;
        // How model folders become models; unset: vd::ml::loadModel.
        std::function<std::shared_ptr<vd::ml::Model>(const std::filesystem::path& folder,
                                                     const vd::ml::ModelConfiguration& configuration)>
            modelLoader;

        static Options defaults() { return Options(); }
    };

    // What callers use without a preference.
    static constexpr float defaultSpeed = 1.0f;
    static constexpr std::uint64_t defaultSeed = 42;
    static constexpr int defaultMaxRedraws = 3;

    explicit LuxTtsManager(Options options = Options::defaults());
    ~LuxTtsManager();
    LuxTtsManager(const LuxTtsManager&) = delete;
    LuxTtsManager& operator=(const LuxTtsManager&) = delete;

    // A manager with CACHE_DIRECTORY as its root, initialised.
    static std::unique_ptr<LuxTtsManager> downloadAndCreate(Options options = Options::defaults());

    const std::string& variant() const;

    // Downloads the variant's files when any is missing, then loads the text
    // encoder, the decoder and the token table. Returns at once when loaded;
    // a failure leaves the manager uninitialised.
    void initialize(const std::function<void(const DownloadProgress&)>& progressHandler = {},
                    const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    bool isAvailable() const;
    // Forgets the loaded models; the English front end stays.
    void cleanup();

    // Normalises and phonemises TEXT and PROMPT_TEXT, then speaks TEXT in the
    // voice of the recording PROMPT_AUDIO, whose words PROMPT_TEXT must be.
    LuxTtsSynthesisResult synthesize(const std::string& text, const std::filesystem::path& promptAudio,
                                     const std::string& promptText, float speed = defaultSpeed,
                                     std::uint64_t seed = defaultSeed, int maxRedraws = defaultMaxRedraws,
                                     const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    // The same from phoneme strings (each Unicode character one token).
    LuxTtsSynthesisResult synthesizePhonemes(const std::string& phonemes, const std::filesystem::path& promptAudio,
                                             const std::string& promptPhonemes, float speed = defaultSpeed,
                                             std::uint64_t seed = defaultSeed, int maxRedraws = defaultMaxRedraws,
                                             int extraPauseAllowance = 0,
                                             const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    // The same from token ids of the model's table.
    LuxTtsSynthesisResult synthesizeTokenIds(const std::vector<int>& tokenIds, const std::filesystem::path& promptAudio,
                                             const std::vector<int>& promptTokenIds, float speed = defaultSpeed,
                                             std::uint64_t seed = defaultSeed, int maxRedraws = defaultMaxRedraws,
                                             int extraPauseAllowance = 0,
                                             const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

    // The phonemes the English front end makes of TEXT (normalised first).
    // Loads the pronunciation files on first use; their errors are thrown.
    std::string phonemize(const std::string& text);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The English normaliser of the front end: punctuation to ASCII, a fixed
// list of abbreviations expanded, numbers, money, fractions, decimals,
// percentages and ordinals spelled out. Pure; any thread.
namespace LuxTtsEnglishNormalizer {
std::string normalize(const std::string& text);
}  // namespace LuxTtsEnglishNormalizer

}  // namespace vd::speech
