/*
 * Rewrites a transcript so that vocabulary terms heard in the audio appear in it. boost first
 * gives each term CTC ids, runs the spotter, and keeps one best detection per lower-cased term. It
 * then works through those candidates, longest first, on a shared list of transcript words: each
 * is skipped if already present, written over the most similar run of words, or inserted by its
 * start time. Since every edit changes that list, later candidates see the results of earlier
 * ones.
 */
#include "speech/ASR/Canary/CanaryKeywordBooster.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "platform/text/Characters.hpp"
#include "platform/text/Text.hpp"
#include "platform/text/UnicodeText.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"

namespace vd::speech {

namespace {

constexpr int kCtcBlankId = 1024;

// Only the space character separates words; tabs and line breaks stay inside them. Runs of spaces
// yield no empty words: "a  b" gives "a" and "b". After the last word, AT becomes size + 1, which
// ends the loop.
std::vector<std::string> splitOnSpaces(std::string_view text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        if (end > at) words.emplace_back(text.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

// Takes the half-open range from FROM up to, but not including, TO; an empty range gives an empty
// string.
std::string joined(const std::vector<std::string>& words, std::size_t from, std::size_t to) {
    std::string text;
    for (std::size_t i = from; i < to; ++i) {
        if (i > from) text += ' ';
        text += words[i];
    }
    return text;
}

// The best detection of one term. wordCount is at least 1, even for a text without words, and
// decides the order in which terms are applied.
struct Candidate {
    CustomVocabularyTerm term;
    float score = 0;
    double startTime = 0;
    std::size_t wordCount = 0;
};

}  // namespace

CanaryKeywordBooster CanaryKeywordBooster::load(float minScore, float minSimilarity, bool insertOnMiss,
                                                float insertScoreFloor) {
    CtcModels models =
        CtcModels::load(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m), CtcModelVariant::ctc110m);
    auto tokenizer = CtcTokenizer::load();
    // The values are matched to the struct's fields by position, so they must follow its
    // declaration order; 0.97 lands in maxSimilarity.
    return CanaryKeywordBooster{CtcKeywordSpotter(std::move(models), kCtcBlankId),
                                std::move(tokenizer),
                                minScore,
                                minSimilarity,
                                0.97f,
                                insertOnMiss,
                                insertScoreFloor};
}

CustomVocabularyContext CanaryKeywordBooster::tokenized(const CustomVocabularyContext& vocabulary) const {
    CustomVocabularyContext result = vocabulary;
    for (auto& term : result.terms) {
        // Ids the term brought along are kept; a missing or empty list is replaced. Without a
        // tokenizer such a term ends up with no ids at all.
        if (term.ctcTokenIds() && !term.ctcTokenIds()->empty()) continue;
        term = CustomVocabularyTerm(term.text(), term.weight(), term.aliases(), term.tokenIds(),
                                    tokenizer ? std::optional(tokenizer->encode(term.text())) : std::nullopt);
    }
    return result;
}

// Punctuation is dropped rather than turned into a space, so "E-mail," becomes "email" and stays
// one word. Spaces are kept, which lets multi-word runs be compared with multi-word terms.
std::string CanaryKeywordBooster::normalize(std::string_view text) {
    std::u32string kept;
    for (const char32_t c : vd::text::codePoints(vd::unicode::lowercased(text))) {
        if (!vd::unicode::isPunctuation(c)) kept.push_back(c);
    }
    return vd::text::encodeUtf8(kept);
}

CanaryKeywordBooster::Result CanaryKeywordBooster::boost(const std::string& transcript,
                                                         const std::vector<float>& audioSamples,
                                                         const CustomVocabularyContext& vocabulary) const {
    const auto spotted = spotter.spotKeywordsWithLogProbs(audioSamples, tokenized(vocabulary), minScore);

    // The best detection per lower-cased text; a later one replaces it only
    // when strictly better, and NaN never counts (it fails every >=).
    std::map<std::string, Candidate> best;
    // Keys in order of first detection. The map iterates alphabetically, so this list is what lets
    // the stable sort below settle full ties by detection order.
    std::vector<std::string> order;
    for (const auto& detection : spotted.detections) {
        if (!(detection.score >= minScore)) continue;
        const std::string& key = detection.term.textLowercased();
        const auto found = best.find(key);
        if (found == best.end()) {
            best.emplace(key, Candidate{detection.term, detection.score, detection.startTime,
                                        std::max<std::size_t>(1, splitOnSpaces(detection.term.text()).size())});
            order.push_back(key);
        } else if (detection.score > found->second.score) {
            found->second = Candidate{detection.term, detection.score, detection.startTime,
                                      std::max<std::size_t>(1, splitOnSpaces(detection.term.text()).size())};
        }
    }

    Result result;
    // The map runs in lower-cased key order while the texts keep their own case, so they still
    // need sorting.
    for (const auto& [key, candidate] : best) result.detected.push_back(candidate.term.text());
    // Code-point order is byte order in UTF-8.
    std::sort(result.detected.begin(), result.detected.end());
    if (best.empty()) {
        result.text = transcript;
        return result;
    }

    // The floor of 1 ms keeps the later division by the duration defined when there are no
    // samples.
    const double duration = std::max(static_cast<double>(audioSamples.size()) / 16000.0, 0.001);
    std::vector<Candidate> candidates;
    for (const auto& key : order) candidates.push_back(best.at(key));
    // Longer terms go first: once a phrase has been written, a shorter term contained in it is
    // found by the presence check and skipped. NaN scores were filtered out above, so the
    // comparison is a valid ordering.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.wordCount != b.wordCount) return a.wordCount > b.wordCount;
        return a.score > b.score;
    });

    std::vector<std::string> words = splitOnSpaces(transcript);
    for (const auto& candidate : candidates) {
        const CustomVocabularyTerm& term = candidate.term;
        // The text is joined again for each candidate because earlier ones may have changed the
        // words.
        if (vd::unicode::lowercased(joined(words, 0, words.size())).find(term.textLowercased()) != std::string::npos) {
            continue;
        }
        const std::vector<std::string> termWords = splitOnSpaces(term.text());
        const std::size_t n = std::max<std::size_t>(1, termWords.size());

        std::optional<std::size_t> bestRun;
        float bestSimilarity = 0;
        if (words.size() >= n) {
            for (std::size_t i = 0; i + n <= words.size(); ++i) {
                const float similarity =
                    VocabularyRescorer::stringSimilarity(normalize(joined(words, i, i + n)), term.textLowercased());
                // Strictly greater, so the earliest of equally similar runs wins, and a run with
                // similarity 0 is never chosen.
                if (similarity > bestSimilarity) {
                    bestSimilarity = similarity;
                    bestRun = i;
                }
            }
        }
        if (bestRun && bestSimilarity >= minSimilarity && bestSimilarity < maxSimilarity) {
            // The run goes out whole, including punctuation attached to its words, and the term
            // comes in with its own spelling and case.
            words.erase(words.begin() + static_cast<std::ptrdiff_t>(*bestRun),
                        words.begin() + static_cast<std::ptrdiff_t>(*bestRun + n));
            words.insert(words.begin() + static_cast<std::ptrdiff_t>(*bestRun), termWords.begin(), termWords.end());
            result.applied.push_back(term.text());
        } else if (insertOnMiss && candidate.score >= insertScoreFloor && !words.empty()) {
            double ratio = candidate.startTime / duration;
            if (!(ratio > 0)) ratio = 0;  // negative or not a number
            ratio = std::min(ratio, 1.0);
            const auto count = static_cast<double>(words.size());
            // A term starting at 3 s of 10 s among 8 words gives 0.3 * 8 = 2.4, rounded to 2, so
            // it goes in before the third word. A ratio of 1 gives the word count, which appends
            // it. The count includes words that earlier candidates added.
            const auto position = static_cast<std::size_t>(std::min(std::round(ratio * count), count));
            words.insert(words.begin() + static_cast<std::ptrdiff_t>(position), termWords.begin(), termWords.end());
            result.applied.push_back(term.text());
        }
    }
    result.text = joined(words, 0, words.size());
    return result;
}

}  // namespace vd::speech
