#pragma once

// Speech recognition as the application uses it: a recogniser for one of
// the offered models (speech/Models.hpp) that brings the model onto the
// machine, loads it and turns 16 kHz mono samples into text.
//
// Calls are serialised per recogniser and block their caller; several
// recognisers may work at once.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "speech/Models.hpp"

namespace vd::speech {

class Recognizer {
public:
    struct Options {
        RecognitionModel model = RecognitionModel::parakeetUnifiedEnglish;
        // Where models are kept; none: modelsDirectory().
        std::optional<std::filesystem::path> modelsRoot;
        // The most bytes one file of the model may bring when the hub lists
        // it without a size (the caller knows roughly what the model
        // weighs); none: 4 GB. A file that runs past it is refused, naming
        // it, and nothing of it is kept.
        std::optional<std::int64_t> unlistedSizeLimit;

        static Options defaults() { return Options(); }
    };
    // Receives the fraction done, 0 to 1, from any thread.
    using Progress = std::function<void(double fraction)>;

    explicit Recognizer(Options options = Options::defaults());
    ~Recognizer();
    Recognizer(const Recognizer&) = delete;
    Recognizer& operator=(const Recognizer&) = delete;

    // Makes sure every file the model needs is on disk (fetching what is
    // missing), then loads it. A load that fails on the cached files deletes
    // them, fetches them once more and loads again. Throws on failure: a
    // transfer that failed names its file (failedDownload() reads it, with
    // the transport's error); vd::net::NetError when the hub could not be
    // listed; another std::exception otherwise.
    void prepare(const Progress& progress = {});
    bool isPrepared() const;

    // The text of SAMPLES (16 kHz mono), trimmed of blanks. Throws when the
    // recogniser is not prepared or the recognition fails.
    std::string transcribe(const std::vector<float>& samples);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vd::speech
