#pragma once

// PocketTTS, the streaming text-to-speech family, as embedding programs use
// it: a manager for one language pack downloads and loads the pack once and
// speaks text at 24,000 Hz mono, in 80 ms frames of 1,920 samples, in a
// voice of the pack or one cloned from a short recording.
//
//   vd::speech::PocketTtsManager tts;              // English, voice "alba"
//   tts.initialize();                              // downloads once, then loads
//   auto wav = tts.synthesize("Hello there.");     // a WAV file's bytes
//   tts.synthesizeToFile("Hello.", "hello.wav");
//   auto stream = tts.synthesizeStreaming("A long text…");
//   while (auto frame = stream.next()) play(frame->samples);
//   auto voice = tts.cloneDadez("me.mp3");         // 1 to 10 s of speech
//   auto session = tts.makeSession(voice, std::nullopt, 42);
//   session->enqueue("First."); session->enqueue("Second."); session->finish();
//   while (auto frame = session->next()) play(frame->samples);
//
// The manager's calls run one at a time (a second caller waits). Streams
// and sessions generate on the shared executor and outlive the call that
// made them; closing or dropping one stops its generation. Whole-text
// synthesis reads its stream on the caller's thread and ends with
// vd::exec::CancelledError when the caller's token fires. Failures of the
// engine are PocketTTSError ("Model PocketTTS model not initialized not
// found" before initialize()); the platform's errors (network, file
// system, the model runtime) pass through unchanged.
//
// The small packs (six English packs and the Sembrik pack, each one stateful
// model with its codec) have a manager of their own: one per pack, voices of
// the pack conditioned once per load and restored for every chunk.
//
//   vd::speech::PocketTtsSmallManager small(*vd::speech::PocketTtsSmallModel::named("7m"));
//   small.initialize();                            // Models/pocket-tts/v4/…
//   auto samples = small.synthesizeSamples("Hello there.");
//   small.synthesizeToFile("Hello.", "hello.wav");  // always de-essed
//   auto frames = small.synthesizeStreaming("A long text…", "alba", 0.5f, 42);
//
// Its calls run one at a time too; its sessions and streams generate on the
// shared executor, each over its own engine and model state, so several run
// at once over the one loaded pack. Its failures are PocketTTSError ("Model
// PocketTTS small model not initialized not found" before a pack is
// loaded), PocketTtsSmallEngine::EngineError for models whose inputs,
// outputs or state do not fit the pack, and the pack readers' LoadError.
//
// The Sembrik pack's text front end is here too: it reads written English
// aloud (numbers, amounts, phone numbers, web and e-mail addresses, symbols
// and abbreviations become the words a speaker would say) and cuts long
// texts into whole-sentence chunks within a token budget.
//
//   auto spoken = vd::speech::SembrikTextNormalizer::normalize("$5 million.");
//   // "5 million dollars."
//   auto chunks = vd::speech::SembrikTextChunker::chunk(text, myTokenizer, 50);
//
// The text functions are pure: they keep no state, never throw (any UTF-8,
// malformed sequences read as U+FFFD) and may run on any thread at once.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exec/CancelToken.hpp"
#include "platform/ml/Model.hpp"
#include "speech/Shared/Download/DownloadTypes.hpp"
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsSession.hpp"
#include "speech/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "speech/TTS/PocketTTS/PocketTtsError.hpp"
#include "speech/TTS/PocketTTS/PocketTtsTypes.hpp"
#include "speech/TTS/PocketTTS/Small/PocketTtsSmallArch.hpp"
#include "speech/TTS/PocketTTS/Small/PocketTtsSmallSession.hpp"
#include "speech/TTS/PocketTTS/Small/PocketTtsSmallTypes.hpp"

namespace vd::speech {

class PocketTtsManager {
public:
    struct Options {
        // The voice used when a request names none.
        std::string defaultDadez = std::string(PocketTtsConstants::defaultDadez);
        PocketTtsLanguage language = PocketTtsLanguage::english;
        // The root of the model repositories; none: the speech engines' cache.
        std::optional<std::filesystem::path> directory;
        PocketTtsPrecision precision = PocketTtsPrecision::fp16;
        PocketTtsModelPlacement placement = PocketTtsModelPlacement::gpu;
        // Recorded for each stage; every model runs on the CPU here.
        PocketTtsComputeUnits computeUnits;

        static Options defaults() { return Options(); }
    };

    // Records the choices; nothing is loaded until initialize().
    explicit PocketTtsManager(Options options = Options::defaults());
    ~PocketTtsManager();
    PocketTtsManager(const PocketTtsManager&) = delete;
    PocketTtsManager& operator=(const PocketTtsManager&) = delete;

    PocketTtsLanguage language() const noexcept;
    // True after a successful initialize(), until cleanup().
    bool isAvailable() const;
    // Downloads the pack when missing and loads its models and constants;
    // once loaded, returns at once. A failure leaves the manager as it was.
    void initialize(const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

    // TEXT in the voice DADEZ (none: the default voice) as a WAV file's
    // bytes: 16-bit PCM, mono, 24,000 Hz, peak-normalised. TEMPERATURE
    // none: the pack's default (0.3 for english, 0.7 otherwise); DE_ESS
    // runs the rumble filter and a 6 kHz de-esser over the result. Each
    // call draws its own noise.
    std::vector<std::uint8_t> synthesize(std::string_view text, std::optional<std::string> dadez = std::nullopt,
                                         std::optional<float> temperature = std::nullopt, bool deEss = false,
                                         std::int64_t maxTokensPerChunk = PocketTtsConstants::preferredTokensPerChunk,
                                         const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    std::vector<std::uint8_t> synthesize(std::string_view text, const PocketTtsDadezData& dadez,
                                         std::optional<float> temperature = std::nullopt, bool deEss = false,
                                         std::int64_t maxTokensPerChunk = PocketTtsConstants::preferredTokensPerChunk,
                                         const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    // The same with the samples and the frame count.
    PocketTtsSynthesizer::SynthesisResult synthesizeDetailed(
        std::string_view text, std::optional<std::string> dadez = std::nullopt,
        std::optional<float> temperature = std::nullopt, bool deEss = false,
        std::int64_t maxTokensPerChunk = PocketTtsConstants::preferredTokensPerChunk,
        const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    // TEXT's frames as they are made: chunkIndex from 0 of chunkCount,
    // frameIndex from 0 in each chunk.
    PocketTtsFrameStream synthesizeStreaming(
        std::string_view text, std::optional<std::string> dadez = std::nullopt,
        std::optional<float> temperature = std::nullopt,
        std::int64_t maxTokensPerChunk = PocketTtsConstants::preferredTokensPerChunk);
    PocketTtsFrameStream synthesizeStreaming(
        std::string_view text, const PocketTtsDadezData& dadez, std::optional<float> temperature = std::nullopt,
        std::int64_t maxTokensPerChunk = PocketTtsConstants::preferredTokensPerChunk);
    // A started session: texts go in one by one, frames come out in order.
    // With a SEED the same texts give the same samples bit for bit.
    std::unique_ptr<PocketTtsSession> makeSession(std::optional<std::string> dadez = std::nullopt,
                                                  std::optional<float> temperature = std::nullopt,
                                                  std::optional<std::uint64_t> seed = std::nullopt);
    std::unique_ptr<PocketTtsSession> makeSession(const PocketTtsDadezData& dadez,
                                                  std::optional<float> temperature = std::nullopt,
                                                  std::optional<std::uint64_t> seed = std::nullopt);
    // synthesize() written to OUTPUT through a temporary file renamed over
    // it: on any failure a file already there stays as it was.
    void synthesizeToFile(std::string_view text, const std::filesystem::path& output,
                          std::optional<std::string> dadez = std::nullopt,
                          std::optional<float> temperature = std::nullopt, bool deEss = false,
                          std::int64_t maxTokensPerChunk = PocketTtsConstants::preferredTokensPerChunk,
                          const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

    // Not checked here: an unknown voice fails at the next request.
    void setDefaultDadez(std::string dadez);
    // Not ready again until initialize(), which then reloads nothing.
    void cleanup();

    // Whether an encoder for cloning is on disk (false before initialize()).
    bool isDadezCloningAvailable() const;
    // A voice from the first ten seconds of any audio file (at least one
    // second), or from mono 24,000 Hz samples; the encoder is fetched and
    // loaded on first use.
    PocketTtsDadezData cloneDadez(const std::filesystem::path& audioFile,
                                  const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    PocketTtsDadezData cloneDadez(std::span<const float> samples,
                                  const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    // The voice file: little-endian 32-bit floats, 1,024 per frame, 1 to
    // 125 frames, no header.
    void saveClonedDadez(const PocketTtsDadezData& dadez, const std::filesystem::path& file) const;
    PocketTtsDadezData cloneDadezToFile(const std::filesystem::path& audioFile, const std::filesystem::path& dadezFile,
                                        const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    PocketTtsDadezData loadClonedDadez(const std::filesystem::path& file) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class PocketTtsSmallManager {
public:
    struct Options {
        // The voice used when a request names none; none: the pack's own
        // ("alba", or "default" for the Sembrik pack).
        std::optional<std::string> defaultDadez;
        // Recorded and given to the model layer; every model runs on the CPU
        // here (the codec decoder is always asked for the CPU alone).
        vd::ml::ComputeUnits computeUnits = vd::ml::ComputeUnits::all;
        // The fused float16 codec (one model call per frame) or the separate
        // float32 one (two).
        PocketTtsSmallMimiPrecision mimiPrecision = PocketTtsSmallMimiPrecision::fp16Fused;

        static Options defaults() { return Options(); }
    };

    // Records the choices; nothing is loaded until initialize() or load().
    explicit PocketTtsSmallManager(PocketTtsSmallModel model, Options options = Options::defaults());
    ~PocketTtsSmallManager();
    PocketTtsSmallManager(const PocketTtsSmallManager&) = delete;
    PocketTtsSmallManager& operator=(const PocketTtsSmallManager&) = delete;

    PocketTtsSmallModel model() const noexcept;
    vd::ml::ComputeUnits computeUnits() const noexcept;
    PocketTtsSmallMimiPrecision mimiPrecision() const noexcept;
    std::string defaultDadez() const;
    // Not checked here: an unknown voice fails at the next request.
    void setDefaultDadez(std::string dadez);
    // A pack is loaded.
    bool isInitialized() const;
    // The loaded pack's arch.json; none before loading.
    std::optional<PocketTtsSmallArch> arch() const;

    // Downloads the pack below DIRECTORY (none: the speech engines' cache),
    // into Models/pocket-tts/<its repository folder>, when a file is
    // missing, then load()s it. PROGRESS is called from any thread.
    void initialize(const std::optional<std::filesystem::path>& directory = std::nullopt,
                    const DownloadProgressHandler& progress = {},
                    const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    // Loads a pack folder already on disk: its descriptions, constants and
    // models. Loading again replaces the pack and forgets every voice's
    // snapshot (sessions already made keep theirs); a failure leaves the
    // pack loaded before as it was.
    void load(const std::filesystem::path& packDirectory);

    // The pack's voices (both kinds), sorted.
    std::vector<std::string> availableVoices() const;

    // A started session in the voice DADEZ (none: the default voice).
    // TEMPERATURE none: the pack's; a negative or NaN one is refused
    // (processingFailed) before any noise is drawn. SEED none: a random
    // one; the same seed gives the same noise. A voice is conditioned on
    // its first use after a load and restored from then on.
    std::unique_ptr<PocketTtsSmallSession> makeSession(std::optional<std::string> dadez = std::nullopt,
                                                       std::optional<float> temperature = std::nullopt,
                                                       std::optional<std::uint64_t> seed = std::nullopt);
    // TEXT's frames as they are made: utteranceIndex 0, chunkIndex from 0
    // of chunkCount, frameIndex from 0 in each chunk.
    PocketTtsFrameStream synthesizeStreaming(std::string_view text, std::optional<std::string> dadez = std::nullopt,
                                             std::optional<float> temperature = std::nullopt,
                                             std::optional<std::uint64_t> seed = std::nullopt);
    // TEXT's samples, mono 24,000 Hz, not normalised; DE_ESS runs the rumble
    // filter and the 6 kHz de-esser over them. Logs the real-time factor.
    // Ends with vd::exec::CancelledError when CANCEL fires first.
    std::vector<float> synthesizeSamples(std::string_view text, std::optional<std::string> dadez = std::nullopt,
                                         std::optional<float> temperature = std::nullopt,
                                         std::optional<std::uint64_t> seed = std::nullopt, bool deEss = false,
                                         const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    // The same as a WAV file's bytes: 16-bit PCM, mono, 24,000 Hz, peak
    // normalised.
    std::vector<std::uint8_t> synthesize(std::string_view text, std::optional<std::string> dadez = std::nullopt,
                                         std::optional<float> temperature = std::nullopt,
                                         std::optional<std::uint64_t> seed = std::nullopt, bool deEss = false,
                                         const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    // synthesize() de-essed, written to OUTPUT through a temporary file
    // renamed over it: on any failure a file already there stays as it was.
    void synthesizeToFile(std::string_view text, const std::filesystem::path& output,
                          std::optional<std::string> dadez = std::nullopt,
                          std::optional<float> temperature = std::nullopt,
                          std::optional<std::uint64_t> seed = std::nullopt,
                          const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

namespace SembrikTextNormalizer {

// A normalised text made ready for the model, with the number of frames the
// synthesiser runs on after it detects the end of speech (short prompts need
// a longer tail to finish their last word).
struct TextPrompt {
    std::string text;
    int framesAfterEos = 3;

    bool operator==(const TextPrompt&) const = default;
};

// The spoken form of TEXT: typographic quotes and dashes become ASCII,
// symbols become words, the accents of the folding table go, white space
// collapses, and numbers, amounts, digit groups, addresses and
// abbreviations are read out.
std::string normalize(std::string_view text);

// The prompt form of an already normalised text: white space collapsed,
// the first character upper-cased, a full stop added after a final letter or
// digit. An empty text gives "" and 3 frames; fewer than five words 3
// frames, otherwise 1.
TextPrompt prepareTextPrompt(std::string_view text);

}  // namespace SembrikTextNormalizer

// What the chunker needs of a tokenizer: both directions. Either may throw;
// the chunker passes the error on unchanged.
class SembrikChunkTokenizer {
public:
    virtual ~SembrikChunkTokenizer() = default;
    // The token ids of TEXT.
    virtual std::vector<int> encode(const std::string& text) const = 0;
    // The text of a run of token ids.
    virtual std::string decode(std::span<const int> ids) const = 0;
};

namespace SembrikTextChunker {

// The budget callers usually pass; the functions below use only the one
// they are given.
inline constexpr int maxTokensPerChunk = 50;

// TEXT normalised, then cut as splitIntoBestSentences does.
std::vector<std::string> chunk(std::string_view text, const SembrikChunkTokenizer& tokenizer, int maxTokens);

// Cuts an already normalised TEXT into chunks of whole sentences, packed in
// order while their token counts stay within MAX_TOKENS. Sentence ends are
// found in token space (the tokens the tokenizer gives for ".", "!", "?" and
// "..."), so any vocabulary works. A sentence longer than the budget stays
// whole; a budget of 0 or less gives one chunk per sentence.
std::vector<std::string> splitIntoBestSentences(std::string_view text, const SembrikChunkTokenizer& tokenizer,
                                                int maxTokens);

}  // namespace SembrikTextChunker

}  // namespace vd::speech
