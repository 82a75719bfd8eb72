#pragma once

// Live speech recognition in overlapping windows, for one caller of the
// speech package (no application feature uses it). A SlidingWindowRecognizer
// brings the Parakeet v3 model set onto the machine and loads it once; any
// number of streams (say, one for the microphone and one for the system
// audio) then run on that one loaded set, each with its own state.
//
// A stream takes buffers of any format, cuts the audio into windows of
// 2 s left context, an 11 s chunk and 2 s look-ahead, and decodes them one
// after another on the shared executor, carrying the decoder state across.
// It keeps confirmed text, which no longer changes, and volatile text, which
// later windows may still revise; after every window it publishes an update
// (the window's text and tokens with stream times, and both texts) and, for
// one subscriber that joined before the first buffer, a token revision: how
// to turn the subscriber's copy of the token list into the stream's. With a
// vocabulary every window is corrected towards it.
//
// Calls of one stream are serialised and block their caller; push() only
// queues (the input queue is unbounded). Readers of the updates may read
// from any thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/exec/CancelToken.hpp"
#include "platform/media/AudioFormat.hpp"
#include "speech/CustomVocabulary.hpp"

namespace vd::speech {

class SlidingWindowStream;

class SlidingWindowRecognizer {
public:
    struct Options {
        // Where models are kept; none: modelsDirectory() (speech/Models.hpp).
        std::optional<std::filesystem::path> modelsRoot;

        static Options defaults() { return Options(); }
    };
    // Receives the fraction done, 0 to 1, from any thread.
    using Progress = std::function<void(double fraction)>;

    explicit SlidingWindowRecognizer(Options options = Options::defaults());
    ~SlidingWindowRecognizer();
    // Copies share the loaded set.
    SlidingWindowRecognizer(const SlidingWindowRecognizer&);
    SlidingWindowRecognizer& operator=(const SlidingWindowRecognizer&);

    // Makes sure the model set is on disk (fetching what is missing) and
    // loads it; once prepared, does nothing. Throws on failure:
    // vd::net::NetError when the network failed, another std::exception
    // otherwise.
    void prepare(const Progress& progress = {});
    bool isPrepared() const;

private:
    friend class SlidingWindowStream;
    struct Shared;
    Options options_;
    std::shared_ptr<Shared> shared_;
};

class SlidingWindowStream {
public:
    enum class Source { microphone, system };

    struct Options {
        // The lowest window confidence that confirms text (none: 0.85, or
        // 0.80 with the streaming preset); text is never confirmed before
        // 10 s of audio.
        std::optional<double> confirmationThreshold;
        bool streamingPreset = false;
        // The chunk each window adds, in seconds (none: 11); the window is
        // the chunk and 2 s on either side, at most 15 s.
        std::optional<double> chunkSeconds;
        // A two-letter language code handed to the decoder ("de", "fr", …).
        std::optional<std::string> language;
        // A prepared vocabulary booster: every window is rescored with it.
        std::optional<VocabularyBooster> vocabulary;

        static Options defaults() { return Options(); }
    };

    // One recognised token: its piece (a leading space starts a word), its
    // id, times in seconds from the start of the stream, and confidence.
    struct Token {
        std::string text;
        int id = 0;
        double startTime = 0;
        double endTime = 0;
        float confidence = 0;

        friend bool operator==(const Token&, const Token&) = default;
    };

    struct Update {
        // The window's text (as corrected towards the vocabulary).
        std::string text;
        // Whether the window confirmed the text that was volatile before it;
        // the window's own text is the new volatile text.
        bool isConfirmed = false;
        float confidence = 0;
        std::chrono::system_clock::time_point time;
        // The window's new tokens, unknown ones included.
        std::vector<int> tokenIds;
        std::vector<Token> tokens;
        // With a vocabulary: the terms heard and the replacements made.
        bool boosted = false;
        std::vector<std::string> termsHeard;
        std::vector<VocabularyBooster::Replacement> replacements;
        // Both texts after this window.
        std::string confirmedText;
        std::string volatileText;
    };

    // Keep the first retainedTokenCount tokens of the list you had (which
    // has previousTokenCount tokens), append `tokens`; the first
    // stableTokenCount tokens of the result are final. Sample positions
    // count 16 kHz samples from the start of the stream.
    struct Revision {
        std::string jobId;
        std::int64_t ordinal = 0;  // 1, 2, 3 … within the job
        std::int64_t previousTokenCount = 0;
        std::int64_t retainedTokenCount = 0;
        std::int64_t stableTokenCount = 0;
        std::int64_t windowStart = 0;
        std::int64_t windowEnd = 0;
        std::int64_t centerStart = 0;
        std::int64_t centerEnd = 0;
        // The last revision: the whole list is final.
        bool isTerminal = false;
        bool isConfirmed = false;
        std::vector<Token> tokens;
    };

    // A reader of one stream of values.
    template <typename T>
    class Reader {
    public:
        Reader(Reader&&) noexcept;
        Reader& operator=(Reader&&) noexcept;
        ~Reader();
        // Waits for the next value; nothing once the stream has ended.
        // Rethrows why it ended early: vd::exec::CancelledError (cancel(),
        // reset() or CANCEL), a window's error, or for revisions a
        // std::exception whose what() names the case: "multipleSubscribers",
        // "unavailableJob", "invalidNativeUpdate", "invalidLineage".
        std::optional<T> next(const vd::exec::CancelToken& cancel = {});
        // The next value if one is there now.
        std::optional<T> tryNext();

    private:
        friend class SlidingWindowStream;
        struct Impl;
        explicit Reader(std::unique_ptr<Impl> impl);
        std::unique_ptr<Impl> impl_;
    };

    // Throws std::logic_error when RECOGNIZER is not prepared,
    // std::invalid_argument for an unknown language or an unprepared
    // booster.
    explicit SlidingWindowStream(const SlidingWindowRecognizer& recognizer, Options options = Options::defaults());
    // Ends both readers.
    ~SlidingWindowStream();
    SlidingWindowStream(const SlidingWindowStream&) = delete;
    SlidingWindowStream& operator=(const SlidingWindowStream&) = delete;

    // A new reader of the updates; the one it replaces ends.
    Reader<Update> updates();
    // The one reader of the revisions, only before the first push();
    // otherwise it ends at once ("multipleSubscribers", "unavailableJob").
    Reader<Revision> revisions();

    // Starts decoding; throws for a chunk that makes the window longer than
    // 15 s, and when started before.
    void start(Source source = Source::microphone);
    // Queues a buffer of any format. Never blocks or throws.
    void push(vd::media::PcmBuffer buffer);
    // Decodes what is left and returns the whole transcript. Throws the
    // last window's error when every window failed.
    std::string finish();
    // Clears both texts; audio still arriving starts afresh.
    void reset();
    // Stops; both readers end.
    void cancel();

    std::string confirmedText() const;
    std::string volatileText() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vd::speech
