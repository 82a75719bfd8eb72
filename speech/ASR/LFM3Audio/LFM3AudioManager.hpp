#pragma once

// The audio language model as a recogniser: clips and files transcribed in
// segments of at most 30 s cut at quiet points, and a live session fed
// audio as it arrives whose transcript grows chunk by chunk. Every piece of
// audio becomes log-mel frames, the encoder's audio rows, a chat prompt with
// one placeholder per row, and text decoded greedily by the backbone.
//
// Calls block and may come from any thread. One gate, first come first
// served, lets one operation at a time drive the backbone and the encoder;
// starting, cancelling and reading a live session take only a short lock.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "speech/ASR/LFM3Audio/LFM3AudioEncoder.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioLanguageModel.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioLogMel.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioModels.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioTokenizer.hpp"

namespace vd::speech {

// The speech output (speech/TTS/LFM3Audio/LFM3AudioSpeech.hpp).
class LFM3AudioSpeechRuntime;
enum class LFM3AudioDadez;
struct LFM3AudioSynthesis;

struct LFM3AudioTranscription {
    std::string text;
    double audioDuration = 0;   // seconds of audio
    double processingTime = 0;  // seconds from taking the gate to the end of decoding
    std::int64_t tokenCount = 0;

    double rtfx() const noexcept { return processingTime > 0 ? audioDuration / processingTime : 0; }
};

// First come, first served: tickets are served in the order they were
// drawn; a ticket is given back however its holder's work ends.
class LFM3AudioGate {
public:
    class Held {
    public:
        ~Held();
        Held(Held&& other) noexcept;
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        Held& operator=(Held&&) = delete;

    private:
        friend class LFM3AudioGate;
        explicit Held(LFM3AudioGate& gate) : gate_(&gate) {}
        LFM3AudioGate* gate_;
    };

    // Waits for this caller's turn.
    Held acquire();
    bool busy() const;

private:
    void release();

    mutable std::mutex mutex_;
    std::condition_variable turn_;
    std::uint64_t nextTicket_ = 0;
    std::uint64_t serving_ = 0;
    bool held_ = false;
};

class LFM3AudioManager {
public:
    // What a manager runs on, already built.
    struct Parts {
        LFM3AudioBackend backend = LFM3AudioBackend::coreML;
        bool includesSpeech = false;
        std::unique_ptr<LFM3AudioTokenizer> tokenizer;
        std::unique_ptr<LFM3AudioLanguageModel> languageModel;
        std::unique_ptr<LFM3AudioCoreMLEncoder> encoder;
        // The speech output, when loaded.
        std::shared_ptr<LFM3AudioSpeechRuntime> speech;
    };

    // The bundle form's context and prefill range.
    static constexpr std::int64_t coreAICacheLength = 4096;
    static constexpr std::int64_t coreAIChunk = 512;
    // Text ids one batch segment may produce.
    static constexpr std::size_t maxSegmentTokens = 1024;

    explicit LFM3AudioManager(Parts parts);
    // Builds the tokenizer, the backbone of the loaded form, the encoder and,
    // with speech, the speech runtime. Throws the tokenizer's, the
    // backbone's and the speech runtime's errors; unsupportedPlatform for
    // the bundle form where there is no bundle runtime. This constructor,
    // downloadAndLoad and synthesize are defined with the speech output
    // (vd_speech_tts_lfm3audio), which whoever calls them links.
    explicit LFM3AudioManager(LFM3AudioModels models, bool coreAIAvailable = LFM3AudioConfig::coreAIRuntimeAvailable());
    ~LFM3AudioManager();
    LFM3AudioManager(const LFM3AudioManager&) = delete;
    LFM3AudioManager& operator=(const LFM3AudioManager&) = delete;

    static std::unique_ptr<LFM3AudioManager> downloadAndLoad(
        LFM3AudioBackend backend, bool includeSpeech,
        const LFM3AudioComputeUnits& units = LFM3AudioComputeUnits::defaults(),
        const DownloadProgressHandler& progress = {},
        const LFM3AudioModels::Environment& environment = LFM3AudioModels::Environment::system(),
        const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

    LFM3AudioBackend backend() const noexcept { return backend_; }
    bool includesSpeech() const noexcept { return includesSpeech_; }

    // 16 kHz mono samples; LANGUAGE, when given, is named in the prompt.
    // Throws liveSessionActive at once while a live session is open,
    // processingFailed for a language name holding "<|" or a line break,
    // and the encoder's and backbone's errors.
    LFM3AudioTranscription transcribe(std::span<const float> samples,
                                      const std::optional<std::string>& language = std::nullopt);
    // A file of any format the converter reads; its errors name the file.
    LFM3AudioTranscription transcribe(const std::filesystem::path& file,
                                      const std::optional<std::string>& language = std::nullopt);

    // Live transcription. Start throws liveSessionActive while one is open.
    void startLiveTranscription();
    // Takes any number of samples; returns the transcript so far. Throws
    // noLiveSession without a session; a failure ends the session.
    std::string appendLiveAudio(std::span<const float> samples);
    // The rest of the audio with the last chunk; the trimmed transcript.
    // The session ends whatever happens.
    std::string finishLiveTranscription();
    // The transcript so far; empty without a session.
    std::string liveTranscript() const;
    void cancelLiveTranscription();

    // Speaks TEXT in DADEZ's voice and LANGUAGE (free text named in the
    // prompt): 24 kHz mono samples, streamed to ON_AUDIO (from another
    // thread, each non-empty piece in order) while generation goes on.
    // SEED fixes every frame's random draw (none: 8 bytes from the system's
    // random source); MAX_FRAMES bounds the frames (the first is generated
    // even below 1). Throws liveSessionActive at once while a live session
    // is open, speechNotLoaded at once without speech, processingFailed for
    // a language name holding "<|" or a line break, CancelledError when the
    // calling thread's token is cancelled (checked between frames), and the
    // backbone's, depth decoder's, codec's and ON_AUDIO's errors; the gate
    // is released and the consumer has ended whenever it returns.
    LFM3AudioSynthesis synthesize(const std::string& text, LFM3AudioDadez dadez, const std::string& language,
                                  std::optional<std::uint64_t> seed, std::int64_t maxFrames,
                                  const std::function<void(const std::vector<float>&)>& onAudio = {});
    const std::shared_ptr<LFM3AudioSpeechRuntime>& speech() const noexcept { return speech_; }

    // The gate, for the operations that share the backbone.
    LFM3AudioGate& gate() noexcept { return gate_; }

private:
    struct LiveState;

    std::vector<std::int32_t> transcribeSegment(std::span<const float> samples,
                                                const std::optional<std::string>& language);
    void transcribeLiveChunk(const LFM3AudioMelBuffer& chunk, bool isFinal, LiveState& state);
    std::string decodeLive(const LiveState& state) const;

    LFM3AudioBackend backend_;
    bool includesSpeech_;
    std::unique_ptr<LFM3AudioTokenizer> tokenizer_;
    std::unique_ptr<LFM3AudioLanguageModel> languageModel_;
    std::unique_ptr<LFM3AudioCoreMLEncoder> encoder_;
    LFM3AudioLogMel mel_;
    std::vector<std::int32_t> livePrompt_;
    std::shared_ptr<LFM3AudioSpeechRuntime> speech_;

    LFM3AudioGate gate_;
    mutable std::mutex liveMutex_;
    std::unique_ptr<LiveState> live_;
    std::uint64_t sessions_ = 0;
};

}  // namespace vd::speech
