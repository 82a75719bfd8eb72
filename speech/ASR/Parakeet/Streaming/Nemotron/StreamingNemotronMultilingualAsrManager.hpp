#pragma once

// The multilingual cache-aware Nemotron streaming recogniser: its whole
// state, its lifecycle (load, reset, cleanup), the loading of a model
// folder with its choice of decode arrangement, and the static operations
// that download a variant and load a set once for many recognisers.
//
// A load installs one folder's (or one shared record's) set whole, or
// leaves the recogniser exactly as it was: no model of an earlier set
// survives beside a new configuration. The language choice, callbacks and
// accumulated results belong to the caller and survive loads.
//
// Audio goes in at any pace; every whole chunk is run through the level
// gate, the mel front end (the previous chunk's last frames in front), the
// encoder with its carried caches and the language's prompt id, and a
// greedy transducer search in whichever decode arrangement the set has, or
// the speculative-blank search over K frames at a time; custom vocabulary
// terms raise the scores of the tokens that begin or continue them. While
// one chunk decodes, the next one's encoder run goes ahead on the shared
// executor. A chunk commits whole: when any step of it fails, its tokens,
// timings, caches and carried mel frames are put back as they were, so a
// retry decodes it once.
//
// Blank-span rescue (on unless switched off): the chunks' 80 ms windows are
// tracked by level, and a stretch of speech that decoded to no word is
// decoded again from fresh state inside the chunk call that closes it, its
// words put into the transcript in time order and the live state put back.
// Partials then hold back what such a rescue could still put in front of.
//
// Calls are serialised whole per object and block their caller; the
// partial callback runs inside the call that decoded the chunk. From inside
// the callback, process() only buffers (the running call decodes what it
// adds), finish(), loads and processChunk() are refused with
// ASRError::processingFailed, and reset() and cleanup() are ignored with an
// error logged: the chunk in progress must not lose its stream under it.
// Compute-unit choices are parsed, logged and recorded; every model runs on
// the CPU here.

#include "platform/exec/CancelToken.hpp"
#include "platform/media/AudioFormat.hpp"
#include "platform/ml/Model.hpp"
#include "speech/Shared/ASRError.hpp"
#include "speech/Shared/ASRTypes.hpp"
#include "speech/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"
#include "speech/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualTokenizer.hpp"
#include "speech/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.hpp"
#include "speech/ASR/Parakeet/Streaming/Nemotron/NemotronVocabularyBias.hpp"
#include "speech/ASR/Parakeet/Streaming/Nemotron/SharedNemotronMultilingualModels.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/AudioConverter.hpp"
#include "speech/Shared/Download/DownloadTypes.hpp"
#include "speech/Shared/ModelSet/ManagerLife.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vd::speech {

class StreamingNemotronMultilingualAsrManager {
public:
    using PartialCallback = std::function<void(const std::string&)>;

    // Frames per batched-joint call until a batched joint declares its own.
    static constexpr std::int64_t defaultBatchedK = 8;
    // The width of a projected encoder frame and of a decoder output.
    static constexpr std::int64_t projectionWidth = 640;
    // One encoder frame, the window of the blank-span rescue: 80 ms, 1280
    // samples at 16 kHz.
    static constexpr double frameSeconds = 0.08;
    static constexpr std::int64_t samplesPerFrame = 1280;

    // Without a configuration: CPU and Neural Engine with low-precision GPU
    // accumulation allowed (recorded; models run on the CPU here).
    explicit StreamingNemotronMultilingualAsrManager(
        std::optional<vd::ml::ModelConfiguration> configuration = std::nullopt);
    ~StreamingNemotronMultilingualAsrManager();
    StreamingNemotronMultilingualAsrManager(const StreamingNemotronMultilingualAsrManager&) = delete;
    StreamingNemotronMultilingualAsrManager& operator=(const StreamingNemotronMultilingualAsrManager&) = delete;

    // ---- what callers read ---------------------------------------------------
    NemotronMultilingualStreamingConfig config() const;
    vd::ml::ModelConfiguration mlConfiguration() const;
    bool appendTerminalPunctuation() const;
    void setAppendTerminalPunctuation(bool on);

    struct Statistics {
        std::uint64_t prepNanos = 0;
        std::uint64_t encNanos = 0;
        std::uint64_t decNanos = 0;
        std::int64_t chunkCount = 0;
        std::int64_t vadSkipCount = 0;
        std::int64_t specWindowsTotal = 0;
        std::int64_t specWindowsAllBlank = 0;
        std::int64_t specWindowsHitNonBlank = 0;
        std::int64_t detectedBlankSpanCount = 0;
        std::int64_t blankRescueCount = 0;
        bool operator==(const Statistics&) const = default;
    };
    Statistics statistics() const;

    struct DecodeStats {
        std::int64_t tokenCount = 0;
        std::optional<std::string> detectedLanguage;
        std::int64_t processedChunks = 0;
        bool operator==(const DecodeStats&) const = default;
    };
    // The values saved by the last finish (0, none, 0 before any).
    DecodeStats lastDecodeStats() const;
    // The text of the tokens accumulated so far ("" without a tokenizer);
    // notes the language it announces when none was seen yet.
    std::string getPartialTranscript();
    std::vector<TokenTiming> getTokenTimings() const;
    // Every token id of the current utterance, language tags included.
    std::vector<std::int64_t> tokenIds() const;
    // The prompt id the encoder is given.
    std::int64_t promptId() const;
    // Encoder, mel extractor and a complete decode arrangement are loaded.
    bool isReady() const;

    void setPartialCallback(PartialCallback callback);

    // ---- language ------------------------------------------------------------
    // The prompt id of CODE (the default one for none, the empty code or an
    // unknown one); the code is kept for the forced prefix. Never throws:
    // a failed seeding is logged.
    void setLanguage(const std::optional<std::string>& code) noexcept;
    // Whether the decoder is seeded with the language's tag token (now, when
    // turned on, and at every reset()); turning it off undoes nothing.
    void setForcedPrefix(bool on) noexcept;
    bool forcedPrefixEnabled() const;
    // Sets the prompt id alone; std::out_of_range naming ID outside 32 bits,
    // the prompt then unchanged.
    void setPromptId(std::int64_t id);
    // The first language of the stream since the last reset: the code given
    // when the forced prefix seeded first, else the first tag decoded.
    std::optional<std::string> detectedLanguage() const;
    std::optional<std::string> languageCode() const;
    // Runs the separate decoder once on the language's tag token and keeps
    // its state, when the prefix is on and a code, tokenizer, decoder and
    // state are there; model errors are thrown.
    void applyForcedPrefixIfNeeded();

    // ---- custom vocabulary --------------------------------------------------
    // Stores TERMS and rebuilds the bias (none without terms or before a
    // set is loaded, which builds it then). Never throws.
    void setCustomVocabulary(std::vector<CustomVocabularyTerm> terms) noexcept;
    bool hasVocabularyBias() const;
    // The bias's candidates for the next step (none without a bias).
    std::vector<NemotronVocabularyBias::Candidate> vocabularyCandidates();
    // CORVELAUDIO_BIAS_LOG present, not empty, not "0" and not "false" in
    // any case: every choice the bias changes is written to standard error.
    static bool biasLogEnabled();

    // ---- blank-span rescue --------------------------------------------------
    // CORVELAUDIO_RESCUE_RMS_THRESHOLD when the whole value is a number,
    // else 0.0025; rescue is off at 0 or below (or not a number).
    static float rescueRmsThreshold();
    // Unless CORVELAUDIO_DISABLE_BLANK_RESCUE is set to anything but "0",
    // "false" or "no" (in any case).
    static bool blankRescueEnabled();
    static bool blankRescueActive();
    // Whether TIMINGS hold a token with letters, marks or numbers starting
    // from one frame before START to five after LASTSPEECH (80 ms frames).
    static bool spanEmittedLexicalToken(const std::vector<TokenTiming>& timings, std::int64_t startFrame,
                                        std::int64_t lastSpeechFrame);
    static bool containsLexicalContent(std::string_view text);
    struct OpenSpan {
        std::int64_t startFrame = 0;
        std::int64_t lastSpeechFrame = 0;
        std::int64_t preRollFrames = 0;
        bool overflowed = false;
    };
    // The ids a partial shows while rescue is on: those before the first
    // timed token that starts after the first frame a pending rescue would
    // decode (the open span's pre-roll, else NEXTSPANSTARTFRAME).
    static std::vector<std::int64_t> partialPublicationTokenIds(const std::vector<std::int64_t>& liveIds,
                                                                const std::vector<TokenTiming>& liveTimings,
                                                                const std::set<std::int64_t>& langTagTokenIds,
                                                                const std::optional<OpenSpan>& openSpan,
                                                                std::int64_t nextSpanStartFrame);
    struct RescueTracker {
        std::int64_t frameCursor = 0;
        bool spanOpen = false;
        std::int64_t spanStartFrame = 0;
        std::int64_t spanLastSpeechFrame = 0;
        std::int64_t spanSpeechWindows = 0;
        std::int64_t spanPreRollFrames = 0;
        std::int64_t silentWindowRun = 0;
        std::size_t spanAudioSamples = 0;
        bool spanOverflowed = false;
        std::size_t preRollTailSamples = 0;
        bool operator==(const RescueTracker&) const = default;
    };
    RescueTracker rescueTracker() const;

    // ---- audio ---------------------------------------------------------------
    // Converts BUFFER to 16 kHz mono and buffers it without decoding; a
    // conversion error is thrown and nothing buffered.
    void appendAudio(const vd::media::PcmBuffer& buffer);
    // Converts, then as process(samples).
    std::string process(const vd::media::PcmBuffer& buffer);
    // Buffers 16 kHz mono SAMPLES and decodes every whole chunk now
    // buffered (each handed the next for its encoder run ahead); returns "".
    // ASRError::notInitialized, buffering nothing, without a runnable set.
    // The calling thread's cancel token is checked before every chunk.
    std::string process(std::span<const float> samples);
    // Decodes every whole chunk still buffered, then the rest padded with
    // zeros to a chunk, and returns the utterance's text (tidied when
    // terminal punctuation is on). The stream goes on: caches, decoder
    // state, the clock and the first detected language stay until reset().
    std::string finish();
    struct FinishResult {
        std::string text;
        std::vector<TokenTiming> timings;
    };
    FinishResult finishWithTokenTimings();
    // TEXT trimmed, its first character upper-cased and, unless it already
    // ends in . ! ? 。 ！ ？ or …, a full stop added: "。" when LANGUAGE
    // begins with "zh" or "ja" (as written), "." otherwise. Text of white
    // space only comes back unchanged.
    static std::string tidyTerminalPunctuation(std::string_view text, const std::optional<std::string>& language);

    // ---- settings read once per process ----------------------------------
    // CORVELAUDIO_VAD_RMS_THRESHOLD when it is a number strictly between 0
    // and 1, else 0 (no level gate).
    static float vadRmsThreshold();
    // CORVELAUDIO_VAD_HANGOVER_CHUNKS when it is a whole number of at least
    // 1 (one leading sign allowed), else 2: quiet chunks in a row still
    // decoded before the gate skips them is one less than this.
    static std::int64_t vadHangoverChunks();

    // ---- loading -------------------------------------------------------------
    // Loads a model folder (see the .cpp for the files and their order),
    // resets the stream and warms the models up. Refuses metadata the
    // recogniser cannot run with (ASRError::processingFailed naming the
    // key). A failure leaves the recogniser as it was.
    void loadModels(const std::filesystem::path& folder);
    // Adopts a shared set: its models, configuration and tokenizer, with
    // this recogniser's own caches, state, options and buffers; no warm-up.
    void loadFromShared(const SharedNemotronMultilingualModels& shared);

    // ---- lifecycle -----------------------------------------------------------
    // A new utterance on the loaded models; never throws (a failure to
    // rebuild the states is logged).
    void reset() noexcept;
    // reset(), then releases every model, the tokenizer, the extractors, the
    // caches and the decoder state; choices and callbacks stay.
    void cleanup() noexcept;
    // Fresh encoder caches (and model state), decoder state and last token;
    // throws when an array cannot be made, changing nothing then.
    void resetStates();

    // ---- static operations -----------------------------------------------
    // NAME's compute units ("CPU", "CPU_ONLY", "CPU_AND_GPU", "ALL",
    // "CPU_AND_NE", in any case, nothing trimmed) as a new configuration
    // carrying only that choice; BASE when NAME is unset or unrecognised
    // (with a warning).
    static vd::ml::ModelConfiguration computeUnitOverride(const std::string& name,
                                                          const vd::ml::ModelConfiguration& base,
                                                          const AppLogger& logger);
    // Output arrays for every declared, fixed-shape output of MODEL that is
    // not fed back into the next call; none when there are none.
    static std::optional<vd::ml::PredictionOptions> makePredictionOptions(const std::shared_ptr<vd::ml::Model>& model);
    // "latin" for codes beginning (in any case) with en, es, fr, it, pt or
    // de; "multilingual" for everything else. Never fails.
    static std::string languageDirectory(std::string_view languageCode);
    // Loads a set from FOLDER once (packages in place), for any number of
    // recognisers. Without a configuration: CPU and Neural Engine, with
    // low-precision accumulation allowed.
    static SharedNemotronMultilingualModels preloadShared(
        const std::filesystem::path& folder, std::optional<vd::ml::ModelConfiguration> configuration = std::nullopt);
    // Fetches LANGUAGE's group at CHUNK_MS into
    // <TO or the models root>/nemotron-multilingual/<group>/<chunkMs>ms
    // (packages skipped), unless a complete copy is there, and repairs a
    // cached tokenizer.json with a stray "<blank>" entry. Returns the
    // variant folder. A CHUNK_MS of 0 or less is refused before any request.
    static std::filesystem::path downloadVariant(std::string_view languageCode, std::int64_t chunkMs,
                                                 const std::optional<std::filesystem::path>& to = std::nullopt,
                                                 const DownloadProgressHandler& progressHandler = {},
                                                 const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    // Whether TOKENIZER maps "<blank>" to an id other than METADATA's blank
    // id. Anything unreadable answers false.
    static bool tokenizerHasCorruptBlankEntry(const std::filesystem::path& tokenizerPath,
                                              const std::filesystem::path& metadataPath) noexcept;
    static SharedNemotronMultilingualModels downloadAndPreloadShared(
        std::string_view languageCode, std::int64_t chunkMs,
        const std::optional<std::filesystem::path>& to = std::nullopt,
        std::optional<vd::ml::ModelConfiguration> configuration = std::nullopt,
        const DownloadProgressHandler& progressHandler = {},
        const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

    // ---- views for tests and the pipeline ---------------------------------
    NemotronMultilingualModelSlots models() const;
    std::int64_t jointNoEncProjBatchedK() const;
    std::shared_ptr<vd::ml::ModelState> encoderState() const;
    std::optional<std::filesystem::path> modelDirectory() const;
    struct PredictionOptionSet {
        std::optional<vd::ml::PredictionOptions> encoder;
        std::optional<vd::ml::PredictionOptions> decoder;
        std::optional<vd::ml::PredictionOptions> joint;
        std::optional<vd::ml::PredictionOptions> decoderJoint;
        std::optional<vd::ml::PredictionOptions> decoderJointArgmax;
        std::optional<vd::ml::PredictionOptions> decoderJointNoEncProj;
        std::optional<vd::ml::PredictionOptions> jointNoEncProjBatched;
    };
    PredictionOptionSet predictionOptions() const;
    struct StepBuffers {
        std::optional<vd::ml::MultiArray> encoderStepBuf;      // [1, encoderDim, 1] float32
        std::optional<vd::ml::MultiArray> encoderProjStepBuf;  // [1, 1, 640] float32
        std::optional<vd::ml::MultiArray> tokenInputBuf;       // [1, 1] int32
        std::optional<vd::ml::MultiArray> tokenLenBuf;         // [1] int32 holding 1
    };
    StepBuffers stepBuffers() const;
    struct StreamState {
        std::optional<vd::ml::MultiArray> cacheChannel;
        std::optional<vd::ml::MultiArray> cacheTime;
        std::optional<vd::ml::MultiArray> cacheLen;
        std::optional<vd::ml::MultiArray> hState;
        std::optional<vd::ml::MultiArray> cState;
        std::int32_t lastToken = 0;
    };
    StreamState streamState() const;
    bool hasMelExtractors() const;
    bool hasTokenizer() const;
    std::int64_t processedChunks() const;
    std::int64_t absoluteFrameBase() const;
    std::optional<std::string> firstDetectedLanguage() const;
    // Samples buffered beyond the decoded ones, and all buffered.
    std::int64_t pendingSamples() const;
    std::int64_t bufferedSamples() const;
    bool hasPrefetchedOutput() const;
    std::optional<vd::ml::MultiArray> melCache() const;

    // ---- the chunk pipeline, public for its tests --------------------------
    // One chunk through the gate, mel, encoder (or the output the previous
    // call encoded ahead), decoding and publication; NEXT, when given, is
    // encoded ahead for the following call, which uses it whatever samples
    // it is given.
    void processChunk(std::span<const float> chunk, std::optional<std::span<const float>> next = std::nullopt);

    // The blank-span tracker over CHUNK's whole 80 ms windows, the first at
    // CHUNKSTARTFRAME: closes spans and rescues them as it goes.
    void updateRescueSpans(std::span<const float> chunk, std::int64_t chunkStartFrame);

    enum class Arrangement { projectedFused, argmaxFused, fused, bare, none };
    // The arrangement of one decoder step: the fused model fed projected
    // frames when the frame has one, the arg-max model unless a vocabulary
    // bias wants the scores, the fused model, the bare pair, the arg-max
    // model after all, or none.
    static Arrangement chooseArrangement(const NemotronMultilingualModelSlots& models, bool frameHasProjection,
                                         bool vocabularyBiasSet);

private:
    // Everything a load installs at once.
    struct Installed {
        NemotronMultilingualStreamingConfig config;
        NemotronMultilingualModelSlots models;
        std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer;
        std::optional<NemotronMelExtractor> melExtractor;
        std::optional<NemotronMelExtractor> prefetchMelExtractor;
        std::int64_t jointNoEncProjBatchedK = defaultBatchedK;
        PredictionOptionSet options;
        StepBuffers stepBuffers;
    };
    // The stream state resetStates() makes, built before it is installed.
    struct FreshState {
        StreamState stream;
        std::shared_ptr<vd::ml::ModelState> encoderState;
    };
    static FreshState makeFreshState(const NemotronMultilingualStreamingConfig& config,
                                     const std::shared_ptr<vd::ml::Model>& encoder);
    static PredictionOptionSet makeAllPredictionOptions(const NemotronMultilingualModelSlots& models);
    static StepBuffers makeStepBuffers(const NemotronMultilingualStreamingConfig& config, const StepBuffers& previous);
    void install(Installed next, FreshState fresh);
    void installFreshState(FreshState fresh);
    void resetLocked() noexcept;
    void warmupModels() noexcept;
    std::shared_ptr<vd::ml::Model> locateAndLoad(const std::filesystem::path& folder, std::string_view name,
                                                 const std::function<vd::ml::ModelConfiguration()>& configuration);

    // The set installed, in a manager life under a recursive lock (the
    // partial callback runs inside a call and may call back); every field
    // below is the stream's and the caller's, touched only under the lock.
    mutable ManagerLife<Installed, std::recursive_mutex> life_;
    // The set held, or an empty one (no models) before a load and after
    // cleanup; the held one, or null, where a call changes it.
    const Installed& installed() const;
    Installed* heldSet() const;
    AppLogger logger_{"NemotronMultilingualStreaming"};
    AudioConverter audioConverter_;
    vd::ml::ModelConfiguration mlConfiguration_;
    // The configuration of the last set installed; it outlives cleanup.
    NemotronMultilingualStreamingConfig config_;
    std::optional<std::filesystem::path> modelDirectory_;
    bool appendTerminalPunctuation_ = false;

    std::vector<float> audioBuffer_;
    std::int64_t audioBufferOffset_ = 0;
    std::vector<std::int64_t> accumulatedTokenIds_;
    std::vector<TokenTiming> accumulatedTokenTimings_;
    std::int64_t absoluteFrameBase_ = 0;
    std::vector<TokenTiming> lastFinishTokenTimings_;
    std::optional<std::string> firstDetectedLanguage_;

    StreamState stream_;
    std::shared_ptr<vd::ml::ModelState> encoderState_;
    std::optional<vd::ml::MultiArray> melCache_;
    std::optional<vd::ml::MultiArray> prefetchedMel_;
    std::optional<vd::ml::MultiArray> prefetchedEncoded_;
    std::optional<vd::ml::MultiArray> prefetchedEncoderProj_;
    std::optional<vd::ml::MultiArray> encProjBatchReusable_;

    Statistics statistics_;
    std::int64_t vadConsecutiveLowChunks_ = 0;

    // Blank-span rescue tracking.
    std::int64_t rescueFrameCursor_ = 0;
    bool rescueSpanOpen_ = false;
    std::int64_t rescueSpanStartFrame_ = 0;
    std::int64_t rescueSpanLastSpeechFrame_ = 0;
    std::int64_t rescueSpanSpeechWindows_ = 0;
    std::int64_t rescueSpanPreRollFrames_ = 0;
    std::int64_t rescueSilentWindowRun_ = 0;
    std::vector<float> rescueSpanAudio_;
    bool rescueSpanOverflowed_ = false;
    std::vector<float> rescuePreRollTail_;
    bool inBlankRescue_ = false;

    std::int32_t currentPromptId_ = 0;
    std::optional<std::string> currentLanguageCode_;
    bool useForcedPrefix_ = false;
    PartialCallback partialCallback_;
    std::int64_t partialPublicationSuppressionDepth_ = 0;
    std::optional<std::string> lastDeliveredPartialText_;
    std::int64_t processedChunks_ = 0;
    DecodeStats lastFinish_;

    void resetRescueState() noexcept;
    void resetStatesForRescue();
    void closeSpanAndMaybeRescue();
    void rescueDecode(const std::vector<float>& span, std::int64_t spanStartFrame, std::int64_t spanEndFrame);
    // The transcript before the first rescue of the tracked chunk running,
    // for that chunk to undo itself when a later step fails.
    std::optional<std::pair<std::vector<std::int64_t>, std::vector<TokenTiming>>> tokensBeforeRescue_;
    // A chunk that may be part of a rescue: processChunk without the
    // callback guard.
    void runChunk(std::span<const float> chunk, std::optional<std::span<const float>> next);

    std::vector<CustomVocabularyTerm> vocabularyTerms_;
    std::optional<NemotronVocabularyBias> vocabularyBias_;
    void rebuildVocabularyBias() noexcept;
    void loadLogitsStepDecoderForVocabulary() noexcept;
    void traceBiasFlip(std::int64_t plain, std::int64_t picked, float plainLogit, float pickedLogit) const;
    // The bias's re-pick of the plain choice PLAIN among COUNT scores read
    // by VALUE(i).
    template <typename Value>
    std::int64_t biasedChoice(std::int64_t plain, std::int64_t count, const Value& value);
    // Chunks being decoded on the calling thread's stack (the callback's
    // re-entry guard).
    int chunkDepth_ = 0;
    void refuseInsideChunk(const char* operation) const;

    // ---- chunk pipeline ------------------------------------------------------
    // What a chunk may change, taken at its start and put back when it
    // fails, so the chunk commits whole or not at all.
    struct ChunkStart {
        std::size_t tokenCount = 0;
        std::size_t timingCount = 0;
        std::optional<std::string> firstDetectedLanguage;
        StreamState stream;
        std::optional<vd::ml::MultiArray> melCache;
        std::optional<vd::ml::MultiArray> prefetchedMel;
        std::optional<vd::ml::MultiArray> prefetchedEncoded;
        std::optional<vd::ml::MultiArray> prefetchedEncoderProj;
        std::int64_t vadConsecutiveLowChunks = 0;
        std::int64_t absoluteFrameBase = 0;
        std::int64_t processedChunks = 0;
    };
    ChunkStart chunkStart() const;
    void restoreChunkStart(ChunkStart start);
    // Counts the chunks on the calling thread's stack.
    struct ChunkDepth {
        int& depth;
        explicit ChunkDepth(int& d) : depth(d) { ++depth; }
        ~ChunkDepth() { --depth; }
        ChunkDepth(const ChunkDepth&) = delete;
        ChunkDepth& operator=(const ChunkDepth&) = delete;
    };
    struct StepResult;
    bool readyLocked() const;
    void drainWholeChunks();
    void processChunkTracked(std::span<const float> chunk, std::optional<std::span<const float>> next);
    void processChunkCommitted(std::span<const float> chunk, std::optional<std::span<const float>> next);
    void decodeGreedy(const vd::ml::MultiArray& encoded, const std::optional<vd::ml::MultiArray>& encoderProj,
                      std::int64_t frames, vd::ml::MultiArray& h, vd::ml::MultiArray& c, std::int32_t& token,
                      std::vector<std::int64_t>& newTokens);
    void runSpeculativeBlankDecode(const vd::ml::MultiArray& encoded, const vd::ml::MultiArray& encoderProj,
                                   std::int64_t frames, vd::ml::MultiArray& h, vd::ml::MultiArray& c,
                                   std::int32_t& token, std::vector<std::int64_t>& newTokens);
    StepResult runStep(Arrangement arrangement, const vd::ml::MultiArray& tokenInput,
                       const vd::ml::MultiArray& tokenLength, const vd::ml::MultiArray& h, const vd::ml::MultiArray& c,
                       const vd::ml::MultiArray& encoderStep, const std::optional<vd::ml::MultiArray>& projStep,
                       bool drain);
    std::int64_t selectToken(const vd::ml::MultiArray& logits);
    void recordToken(std::int64_t token, std::int64_t frameInChunk, std::vector<std::int64_t>& newTokens);
    void appendTokenTiming(std::int64_t token, std::int64_t frameInChunk);
    std::optional<std::string> tokenizerPiece(std::int64_t id) const;
    void publishPartialTranscript(const PartialCallback& callback, bool isFinal) noexcept;
    vd::ml::MultiArray encoderStepOf(const vd::ml::MultiArray& encoded, std::int64_t t);
    vd::ml::MultiArray projectionStepOf(const vd::ml::MultiArray& encoderProj, std::int64_t t);
};

}  // namespace vd::speech
