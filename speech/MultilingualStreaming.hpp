#pragma once

// Multilingual live recognition with the cache-aware Nemotron models: a
// model set for one language group ("latin" for English, Spanish, French,
// Italian, Portuguese and German; "multilingual" for the rest) and chunk
// length is downloaded and loaded once, then shared by any number of
// recognisers, each with its own stream. A recogniser may also load a model
// folder of its own.
//
// Loading blocks the caller; a recogniser's calls are serialised.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
    MultilingualStreamingRecognizer();
    ~MultilingualStreamingRecognizer();
    MultilingualStreamingRecognizer(const MultilingualStreamingRecognizer&) = delete;
    MultilingualStreamingRecognizer& operator=(const MultilingualStreamingRecognizer&) = delete;

    // Takes a shared set (no weights copied, no warm-up).
    void use(const MultilingualStreamingModels& models);
    // Loads a model folder of its own and warms it up.
    void loadFrom(const std::filesystem::path& folder);
    bool isReady() const;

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
