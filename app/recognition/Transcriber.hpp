#pragma once

// The application's one gateway to on-device speech recognition. It
// prepares a model chosen by its catalogue id and turns 16 kHz mono samples
// into text: "parakeet-unified-en-0.6b" runs on the speech package's unified
// recogniser, every other id on a Whisper model (RecognitionEngine).
//
// Each user (dictation, live meeting transcription, the final pass, the
// command-line modes) has its own transcriber with its own state (the
// chosen model, the vocabulary prompt); the loaded model itself comes from
// the LoadedModels the transcriber was given, so users that share one hold
// one loaded copy of each model between them. Calls block their caller and
// may come from several threads: the state is guarded, while downloads,
// loads and transcriptions run outside the guard, so a transcription during
// a preparation uses the engine stored at that moment. The last prepare()
// call made is the one whose model ends up stored; an older call that ends
// later is reported as superseded and changes nothing.

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/recognition/RecognitionEngine.hpp"
#include "app/recognition/WhisperPackage.hpp"
#include "platform/exec/Guarded.hpp"

namespace vd::app {

// A transcription that did not run through: no model prepared, or the
// model failed on the samples (what() says which).
class TranscriptionFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Transcriber {
public:
    struct PrepareResult {
        // superseded: a later prepare() call took over, or the call's
        // cancellation token stopped it; nothing was stored and the caller
        // should leave the model state to the newer call.
        enum class Kind { failed, ready, superseded };
        Kind kind = Kind::ready;
        std::string message;  // failed

        static PrepareResult ready() { return {Kind::ready, {}}; }
        static PrepareResult failed(std::string m) { return {Kind::failed, std::move(m)}; }
        static PrepareResult superseded() { return {Kind::superseded, {}}; }
        bool operator==(const PrepareResult&) const = default;
    };

    static constexpr std::size_t minimumParakeetSamples = 4800;  // 0.3 s
    static constexpr std::size_t maxPromptTokens = 48;

    // Whether someone waits on the text as they speak. An interactive
    // transcriber's work (a dictation's) goes ahead of background work
    // that makes way for it, such as a meeting's final pass on the same
    // models (see platform/exec/Interactive.hpp).
    enum class Precedence { background, interactive };

    // A transcriber with a model cache of its own (nothing shared).
    Transcriber();
    // A transcriber whose models come from MODELS, shared with its other users.
    explicit Transcriber(std::shared_ptr<LoadedModels> models, Precedence precedence = Precedence::background);
    ~Transcriber();
    Transcriber(const Transcriber&) = delete;
    Transcriber& operator=(const Transcriber&) = delete;

    // Never throws. ON_PROGRESS gets 0…1, possibly from other threads.
    PrepareResult prepare(const std::string& model, const std::function<void(double)>& onProgress);
    // Never throws; empty text on any failure or with nothing prepared.
    // ON_SEGMENT hears partial text as the model finds it.
    std::string transcribe(const std::vector<float>& samples,
                           const std::function<void(const std::string&)>& onSegment = {});
    // The same, for a caller to whom a failure is not silence (a meeting's
    // final pass, whose empty turns would replace the live transcript's
    // words; a dictation, whose user is told): throws TranscriptionFailed
    // when nothing is prepared or the model fails, and passes a
    // cancellation on. Empty text still means nothing was heard.
    std::string transcribeOrThrow(const std::vector<float>& samples,
                                  const std::function<void(const std::string&)>& onSegment = {});

    // Runs the prepared model once on a silent clip, as a first dictation
    // would run it, so that what a model's first prediction costs is paid
    // before the user speaks. Returns the seconds the prediction took; none
    // with nothing prepared or when it failed. Never throws.
    std::optional<double> warmUp();
    // The clip warmUp runs: 3 s of silence. A Whisper pipeline decodes no
    // window of a clip that ends within its one-second window clip time, so
    // a shorter clip (one second, say) would run no prediction at all.
    static constexpr std::size_t warmUpSamples = 3 * 16000;

    std::string vocabularyPrompt() const;
    void setVocabularyPrompt(std::string prompt);
    std::optional<std::string> loadedModel() const;
    bool hasParakeet() const;
    bool hasWhisper() const;

    // The decoding options of one Whisper transcription with the current prompt.
    whisper::DecodingOptions decodeOptions(const whisper::Oremund& pipeline) const;
    // The same with PROMPT.
    static whisper::DecodingOptions whisperDecodeOptions(const whisper::Oremund& pipeline, const std::string& prompt);
    // The user-facing message for a preparation failure.
    static std::string friendlyError(const std::exception_ptr& error);
    // Joins Whisper results, drops bracketed annotations, squeezes spaces, trims.
    static std::string cleanWhisperText(const std::vector<whisper::TranscriptionResult>& results);

    static constexpr const char* whisperUnavailableMessage =
        "Whisper models aren't available in this version. Choose Parakeet (English).";
    // The model hub has no such model (any more): retrying cannot help.
    static constexpr const char* missingUpstreamMessage =
        "This model is no longer on the model hub. Choose another model.";
    // A downloaded model whose folders hold Core ML's older neural-network
    // form, which no runtime of this build runs.
    static constexpr const char* modelFormatMessage =
        "These model files are in Core ML's older neural-network form, which this build cannot run (see the README).";

private:
    PrepareResult failure(const std::string& model, bool parakeetKind, std::uint64_t generation,
                          const std::string& description, const std::string& message);

    std::shared_ptr<LoadedModels> models_;
    Precedence precedence_ = Precedence::background;
    mutable std::mutex lock_;  // the engine, its family and its model, together
    std::shared_ptr<RecognitionEngine> engine_;
    bool engineIsParakeet_ = false;
    std::optional<std::string> loadedModel_;
    vd::exec::Guarded<std::string> vocabularyPrompt_;
    std::atomic<std::uint64_t> generation_{0};
};

}  // namespace vd::app
