#pragma once

// A custom vocabulary: terms (names, product words, jargon) that keyword
// spotting looks for in audio and that rescoring may write into a
// transcript, with the thresholds that steer rescoring. It is read from a
// file in either of two formats, told apart by the first byte that is not
// blank:
//
//   {"terms": [{"text": "Kubernetes", "aliases": ["k8s"], "weight": 10}],
//    "minTermLength": 3}
//
// or one term per line, "Kubernetes: k8s, kube" giving aliases after the
// colon and "#" starting a comment line (such terms weigh 10). A value:
// copies share the one loaded vocabulary; safe to share between threads.
//
// A VocabularyBooster corrects recognised transcripts towards a vocabulary:
// a span of the transcript spelled like a term is replaced by the term only
// where a Parakeet CTC head, aligning both on the audio, finds the term
// (with a boost) more likely than the words that were heard.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vd::speech {

struct CustomVocabularyContext;
class VocabularyBoostingSession;

// The Parakeet CTC heads that score audio for keyword spotting and
// rescoring: "Parakeet CTC 110M (hybrid)", the smaller and default one, and
// "Parakeet CTC 0.6B (pure)".
enum class CtcHeadVariant { ctc110m, ctc06b };

class CustomVocabulary {
public:
    struct Term {
        std::string text;
        std::optional<float> weight;
        std::vector<std::string> aliases;

        friend bool operator==(const Term&, const Term&) = default;
    };

    // Reads FILE. Term texts lose tabs and line breaks; terms left empty
    // are dropped. Throws std::runtime_error naming the file when it cannot
    // be read, is not UTF-8 text or is not a vocabulary document.
    static CustomVocabulary readFile(const std::filesystem::path& file);

    // TERMS with the default thresholds.
    explicit CustomVocabulary(const std::vector<Term>& terms);

    std::vector<Term> terms() const;
    // Terms of fewer user-perceived characters are never spotted.
    int minTermLength() const;

private:
    friend class KeywordSpotter;
    friend class MultilingualStreamingRecognizer;
    friend class VocabularyBooster;
    explicit CustomVocabulary(std::shared_ptr<const CustomVocabularyContext> context);
    std::shared_ptr<const CustomVocabularyContext> context_;
};

class VocabularyBooster {
public:
    // One recognised token: its piece ("▁" or a space starts a word), times
    // in seconds from the start of the audio, and the recogniser's
    // confidence.
    struct TokenTiming {
        std::string token;
        int tokenId = 0;
        double startTime = 0;
        double endTime = 0;
        float confidence = 0;
    };

    struct Options {
        CtcHeadVariant variant = CtcHeadVariant::ctc110m;
        // Where models are kept; none: modelsDirectory() (speech/Models.hpp).
        std::optional<std::filesystem::path> modelsRoot;

        // Thresholds. The boost a term's alignment score gets (none: 4.5);
        // the spelling similarity a span needs (none: 0.50 up to 10 terms,
        // 0.55 up to 100, 0.60 beyond; never below the vocabulary's own
        // minimum); how far around a span its words are looked for, in
        // seconds; the lowest score of a term reported as heard.
        std::optional<float> weight;
        std::optional<float> minSimilarity;
        double marginSeconds = 0.5;
        float detectionMinScore = -6.5f;

        // How the boost grows with the term's length, and the spotter's
        // rescue of terms the spelling search misses.
        struct Rescoring {
            bool adaptiveWeight = true;
            int referenceTokenCount = 3;
            std::int64_t shortTermTaperPivot = 1;
            float shortTermTaperExponent = 2.0f;
            float rescueMinSimilarity = 0.0f;
            float rescueMultiWordMinSimilarity = 0.0f;
            bool spotterRescue = true;
            // A word heard with 0.99 confidence or more, not a close
            // spelling of the term, gets no boost.
            bool confidentWordGate = true;
        } rescoring;

        // The defaults, with the tuning switches of the environment
        // (CORVEL_CBW_TAPER_PIVOT, CORVEL_CBW_TAPER_EXP, CORVEL_SPOTTER_MIN_SIM,
        // CORVEL_SPOTTER_MIN_SIM_MULTI, CORVEL_SPOTTER_RESCUE).
        static Options defaults();
    };

    struct Replacement {
        std::string original;
        std::string replacement;
        // The comparison that chose it.
        std::string reason;
    };

    struct Result {
        std::string text;
        std::vector<Replacement> replacements;
        // The vocabulary's terms spotted in the audio, in time order.
        std::vector<std::string> termsHeard;
        bool modified = false;
    };

    // Receives the fraction done, 0 to 1, from any thread.
    using Progress = std::function<void(double fraction)>;

    explicit VocabularyBooster(CustomVocabulary vocabulary, Options options = Options::defaults());
    ~VocabularyBooster();
    VocabularyBooster(const VocabularyBooster&);
    VocabularyBooster& operator=(const VocabularyBooster&);

    // Makes sure the CTC head is on disk (fetching what is missing) and
    // loads it with its tokenizer, then prepares the vocabulary; copies
    // share what it prepared. Once prepared, does nothing. Throws on
    // failure: vd::net::NetError when the network failed, another
    // std::exception otherwise.
    void prepare(const Progress& progress = {});
    bool isPrepared() const;

    // TEXT (recognised from SAMPLES, 16 kHz mono, with TOKEN_TIMINGS)
    // corrected towards the vocabulary; TEXT itself when nothing changes.
    // Throws only when not prepared.
    Result rescore(const std::string& text, const std::vector<TokenTiming>& tokenTimings,
                   const std::vector<float>& samples) const;

private:
    friend class SlidingWindowStream;
    // What prepare() built; null before.
    std::shared_ptr<const VocabularyBoostingSession> preparedSession() const;

    struct Shared;
    CustomVocabulary vocabulary_;
    Options options_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace vd::speech
