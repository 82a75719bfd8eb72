#pragma once

// Keyword spotting: where the terms of a custom vocabulary
// (speech/CustomVocabulary.hpp) are spoken in 16 kHz mono audio, with a
// score and times for each occurrence. A Parakeet CTC head scores every
// 80 ms of audio over its subword vocabulary, and each term's subwords are
// aligned against those scores; audio of any length is taken, in
// overlapping 15-second pieces.
//
// prepare() brings the model set onto the machine (fetching what is
// missing) and loads it once; copies of a spotter share the loaded set, and
// spot() may run on several threads at once. Calls block their caller.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "speech/CustomVocabulary.hpp"

namespace vd::speech {

class KeywordSpotter {
public:
    using Variant = CtcHeadVariant;

    struct Options {
        Variant variant = Variant::ctc110m;
        // Where models are kept; none: modelsDirectory() (speech/Models.hpp).
        std::optional<std::filesystem::path> modelsRoot;
        // The lowest score (a log-probability per subword) an occurrence may
        // have, lowered by 1 for each subword beyond the third; none: -15
        // for every term.
        std::optional<float> minScore;

        static Options defaults() { return Options(); }
    };

    struct Detection {
        std::string term;
        // Log-probability per subword of the term's best alignment: at most
        // 0, higher is surer.
        float score = 0;
        // Seconds from the start of the audio.
        double startTime = 0;
        double endTime = 0;

        friend bool operator==(const Detection&, const Detection&) = default;
    };

    // Receives the fraction done, 0 to 1, from any thread.
    using Progress = std::function<void(double fraction)>;

    explicit KeywordSpotter(Options options = Options::defaults());
    ~KeywordSpotter();
    KeywordSpotter(const KeywordSpotter&);
    KeywordSpotter& operator=(const KeywordSpotter&);

    // Makes sure the model set is on disk (fetching what is missing) and
    // loads it with its tokenizer; a load that fails on cached files fetches
    // them once more. Once prepared, does nothing. Throws on failure:
    // vd::net::NetError when the network failed, another std::exception
    // otherwise.
    void prepare(const Progress& progress = {});
    bool isPrepared() const;

    // Every occurrence of VOCABULARY's terms in SAMPLES (16 kHz mono), term
    // by term in vocabulary order, each term's in time order. Terms the
    // tokenizer cannot spell are left out (with a warning in the log).
    // Throws when not prepared or when the models fail.
    std::vector<Detection> spot(const std::vector<float>& samples, const CustomVocabulary& vocabulary) const;

private:
    struct Loaded;
    struct Shared;
    Options options_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace vd::speech
