#pragma once

// StyleTTS2, the text-to-speech family that speaks English text, an IPA
// string or symbol ids in the voice of a reference clip at 24 kHz.
//
//   vd::speech::StyleTTS2Manager tts;     // cache: ~/.cache/corvelaudio/Models
//   tts.initialize();                     // models, G2P files and the US lexicon, once
//   auto samples = tts.synthesize("Hello there.", "voice.wav");
//
// Text is phonemised (the lexicon first, the neural G2P for other words),
// cut into chunks of at most 255 characters at punctuation or spaces, and
// the chunks' audio joined end to end. One mel of a clip, made with
// referenceMel(), can serve many calls. The reference clip may be any file
// FFmpeg reads, of any length.
//
// The manager's calls run one at a time (a second caller waits); a call's
// predictions run in order on the caller's thread, and the caller's token
// reaches every download (a bucket model is fetched inside the first call
// that needs it) and is checked between stages and chunks (the call then
// ends with vd::exec::CancelledError). Failures of the engine are
// StyleTTS2Error with one of the messages below; file system errors of the
// cache pass through unchanged.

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

enum class StyleTTS2ErrorCode {
    modelFileNotFound,
    corruptedModel,
    downloadFailed,
    unsupportedReferenceAudio,
    textTooLong,
    noBucketAvailable,
    phonemizationFailed,
    inferenceFailed,
    invalidTensorShape,
    notInitialized,
};

class StyleTTS2Error : public std::runtime_error {
public:
    StyleTTS2Error(StyleTTS2ErrorCode code, const std::string& message) : std::runtime_error(message), code_(code) {}
    StyleTTS2ErrorCode code() const noexcept { return code_; }

    // "StyleTTS2 model file not found: DETAIL"
    static StyleTTS2Error modelFileNotFound(const std::string& detail);
    // "StyleTTS2 model appears corrupted: NAME (UNDERLYING)"
    static StyleTTS2Error corruptedModel(const std::string& name, const std::string& underlying);
    // "StyleTTS2 download failed: DETAIL"
    static StyleTTS2Error downloadFailed(const std::string& detail);
    // "StyleTTS2 reference audio could not be loaded: DETAIL"
    static StyleTTS2Error unsupportedReferenceAudio(const std::string& detail);
    // "Text produced N tokens; StyleTTS2 max bucket holds MAX."
    static StyleTTS2Error textTooLong(int tokenCount, int maxLength);
    // "StyleTTS2 input too long: DETAIL" (a call's text or phonemes past
    // what one call speaks)
    static StyleTTS2Error textTooLong(const std::string& detail);
    // "No StyleTTS2 token-axis bucket fits N tokens (max bucket = 256)."
    static StyleTTS2Error noBucketAvailable(int tokenCount);
    // "StyleTTS2 phonemization failed: DETAIL"
    static StyleTTS2Error phonemizationFailed(const std::string& detail);
    // "StyleTTS2 STAGE inference failed: UNDERLYING"
    static StyleTTS2Error inferenceFailed(const std::string& stage, const std::string& underlying);
    // "StyleTTS2 STAGE tensor shape mismatch: expected EXPECTED, got GOT"
    static StyleTTS2Error invalidTensorShape(const std::string& stage, const std::string& expected,
                                             const std::string& got);
    // "StyleTTS2 manager has not been initialized. Call initialize() first."
    static StyleTTS2Error notInitialized();

private:
    StyleTTS2ErrorCode code_;
};

// A reference clip's normalised log-mel: 80 bands of FRAMES values each,
// band-major.
struct StyleTTS2ReferenceMel {
    std::vector<float> values;
    int frames = 0;
};

class StyleTTS2Manager {
public:
    struct Options {
        // The cache root; none: ~/.cache/corvelaudio/Models. Its folder
        // "styletts2" holds the stages, "kokoro" the G2P files and lexicon.
        std::optional<std::filesystem::path> directory;
        // Recorded per stage (cpuOnly puts every stage on the CPU); every
        // model runs on the CPU here.
        vd::ml::ComputeUnits computeUnits = vd::ml::ComputeUnits::all;
        // How the stages' folders become models; unset: vd::ml::loadModel.
        std::function<std::shared_ptr<vd::ml::Model>(const std::filesystem::path& folder,
                                                     const vd::ml::ModelConfiguration& configuration)>
            modelLoader;

        static Options defaults() { return Options(); }
    };

    // What callers use without a preference: the weight of the sampled style
    // in the acoustic (alpha) and prosodic (beta) halves, and the seed.
    static constexpr float defaultAlpha = 0.3f;
    static constexpr float defaultBeta = 0.7f;
    static constexpr std::uint64_t defaultNoiseSeed = 42;

    explicit StyleTTS2Manager(Options options = Options::defaults());
    ~StyleTTS2Manager();
    StyleTTS2Manager(const StyleTTS2Manager&) = delete;
    StyleTTS2Manager& operator=(const StyleTTS2Manager&) = delete;

    // A manager over OPTIONS, initialised.
    static std::unique_ptr<StyleTTS2Manager> downloadAndCreate(Options options = Options::defaults());

    // Downloads what is missing (stages, G2P files, the US lexicon) and loads
    // the stages and the G2P model. Returns at once when ready. A lexicon
    // that does not load is a warning: every word then goes to the G2P.
    void initialize(const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    bool isAvailable() const;
    // Forgets the models; a later initialize() loads them again.
    void cleanup();

    // English TEXT in the voice of REFERENCE_AUDIO.
    std::vector<float> synthesize(const std::string& text, const std::filesystem::path& referenceAudio,
                                  float alpha = defaultAlpha, float beta = defaultBeta,
                                  std::uint64_t noiseSeed = defaultNoiseSeed,
                                  const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    // An IPA string, never chunked (at most 255 symbols).
    std::vector<float> synthesizeIpa(const std::string& ipa, const std::filesystem::path& referenceAudio,
                                     float alpha = defaultAlpha, float beta = defaultBeta,
                                     std::uint64_t noiseSeed = defaultNoiseSeed,
                                     const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    // Symbol ids exactly as passed (1 to 256 of them; no pad is added).
    std::vector<float> synthesizeTokenIds(const std::vector<std::int32_t>& tokenIds,
                                          const std::filesystem::path& referenceAudio, float alpha = defaultAlpha,
                                          float beta = defaultBeta, std::uint64_t noiseSeed = defaultNoiseSeed,
                                          const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    std::vector<float> synthesizeTokenIds(const std::vector<std::int32_t>& tokenIds,
                                          const StyleTTS2ReferenceMel& referenceMel, float alpha = defaultAlpha,
                                          float beta = defaultBeta, std::uint64_t noiseSeed = defaultNoiseSeed,
                                          const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

    // The mel of REFERENCE_AUDIO (at least one frame), for the call above.
    StyleTTS2ReferenceMel referenceMel(const std::filesystem::path& referenceAudio);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vd::speech
