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
// A language may be chosen, which steers the encoder (and, with the forced
// prefix, starts the decoder from the language's tag); custom vocabulary
// terms raise the tokens that begin or continue them while decoding. Where
// loud audio decodes to no word, the stretch is decoded again from a fresh
// state and its words put in at their time; partials hold back what such a
// second pass could still put in front of (set
// CORVELAUDIO_DISABLE_BLANK_RESCUE=1 to turn it off).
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
#include "speech/CustomVocabulary.hpp"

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

    // The language to prompt the encoder for ("en", "de-AT", "pt_BR"; none,
    // or one the set does not know: automatic). Kept across reset(); a set
    // loaded later needs it set again.
    void setLanguage(const std::optional<std::string>& code);
    // Start the decoder from the chosen language's tag, now and at every
    // reset(), when the set has a separate decoder model.
    void setForcedPrefix(bool on);
    // The prompt id itself; std::out_of_range outside 32 bits.
    void setPromptId(std::int64_t id);
    std::int64_t promptId() const;
    // The language the stream named first since the last reset.
    std::optional<std::string> detectedLanguage() const;
    // Terms (and their aliases) to favour while decoding; weights up to 6
    // are their boost, others take 4.5. Terms too short (under three
    // characters, two for Chinese, Japanese or Korean) are left out. An
    // empty list turns the bias off.
    void setCustomVocabulary(const std::vector<CustomVocabulary::Term>& terms);
    void setCustomVocabulary(const CustomVocabulary& vocabulary);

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
