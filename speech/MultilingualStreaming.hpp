#pragma once

// Multilingual live recognition with the cache-aware Nemotron models: a
// model set for one language group ("latin" for English, Spanish, French,
// Italian, Portuguese and German; "multilingual" for the rest) and chunk
// length is downloaded and loaded once, then shared by any number of
// recognisers, each with its own stream. A recogniser may also load a model
// folder of its own.
//
// Audio goes in at any pace, as buffers of any format or as 16 kHz mono
// samples; each whole chunk is decoded as it completes and the running
// transcript goes to the partial callback. finish() decodes the rest and
// gives the utterance's text, token times and the language the model
// announced; the stream (and its clock) goes on until reset().
//
// Loading blocks the caller; a recogniser's calls are serialised, and the
// callback runs inside the call that decoded the chunk.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <span>
#include <vector>

#include "platform/media/AudioFormat.hpp"

namespace vd::speech {

class SharedNemotronMultilingualModels;
class StreamingNemotronMultilingualAsrManager;

// A loaded model set; copies share the same models.
class MultilingualStreamingModels {
public:
    using Progress = std::function<void(double fraction)>;

    struct Options {
        // Where models are kept; none: modelsDirectory() (speech/Models.hpp).
        std::optional<std::filesystem::path> modelsRoot;

        static Options defaults() { return Options(); }
    };

    // "latin" or "multilingual" for a language code (any text).
    static std::string languageGroup(std::string_view languageCode);
    // Brings LANGUAGE's set at CHUNK_MS (for example 1120) onto the machine
    // unless it is there whole; returns its folder.
    static std::filesystem::path download(std::string_view languageCode, std::int64_t chunkMs,
                                          Options options = Options::defaults(), const Progress& progress = {});
    // Loads the set of a folder on disk.
    static MultilingualStreamingModels load(const std::filesystem::path& folder);
    static MultilingualStreamingModels downloadAndLoad(std::string_view languageCode, std::int64_t chunkMs,
                                                       Options options = Options::defaults(),
                                                       const Progress& progress = {});

    std::int64_t chunkMs() const;

private:
    friend class MultilingualStreamingRecognizer;
    explicit MultilingualStreamingModels(std::shared_ptr<const SharedNemotronMultilingualModels> shared);
    std::shared_ptr<const SharedNemotronMultilingualModels> shared_;
};

class MultilingualStreamingRecognizer {
public:
    using TextCallback = std::function<void(const std::string& text)>;

    struct Utterance {
        std::string text;
        // The language of the first language tag since the last reset
        // ("de", "ja", ...), when the model announced one.
        std::optional<std::string> language;
        // Start of each token, in ms from the last reset.
        std::vector<std::int64_t> tokenTimesMs;
    };

    MultilingualStreamingRecognizer();
    ~MultilingualStreamingRecognizer();
    MultilingualStreamingRecognizer(const MultilingualStreamingRecognizer&) = delete;
    MultilingualStreamingRecognizer& operator=(const MultilingualStreamingRecognizer&) = delete;

    // Takes a shared set (no weights copied, no warm-up).
    void use(const MultilingualStreamingModels& models);
    // Loads a model folder of its own and warms it up.
    void loadFrom(const std::filesystem::path& folder);
    bool isReady() const;

    // Converts BUFFER and decodes every whole chunk now available.
    void push(const vd::media::PcmBuffer& buffer);
    // 16 kHz mono samples, decoded likewise.
    void push(std::span<const float> samples);
    // Buffers audio without decoding it (finish() or the next push does).
    void append(const vd::media::PcmBuffer& buffer);
    // Decodes what is left and closes the utterance.
    Utterance finish();
    // The running transcript after every chunk that added tokens.
    void onPartial(TextCallback callback);
    // Capitalise the final text and end it with a full stop ("。" for
    // Chinese and Japanese) unless it ends in one.
    void setTerminalPunctuation(bool on);

    // The text so far of the current utterance.
    std::string partialText();
    // Start of each token of the current utterance, in ms from the last
    // reset.
    std::vector<std::int64_t> tokenTimesMs();
    // Starts a fresh stream on the loaded set.
    void reset();
    // Releases the set; language choice and callbacks stay.
    void cleanup();

private:
    std::unique_ptr<StreamingNemotronMultilingualAsrManager> engine_;
};

}  // namespace vd::speech
