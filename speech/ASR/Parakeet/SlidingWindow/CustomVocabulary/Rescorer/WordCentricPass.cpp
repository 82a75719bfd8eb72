// The word-centric pass and its candidate lookup: the transcript is walked
// word by word, and each word (or a span starting at it) is looked up among
// the terms, by a scan of the vocabulary or through a BK-tree of it.

#include <algorithm>
#include <cmath>

#include "platform/text/UnicodeText.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/PassState.hpp"

namespace vd::speech {

namespace {

std::size_t characters(std::string_view text) { return vd::unicode::characterCount(text); }

// The similarity of a glued span scaled by how far its length is from the
// term's.
float gluedSimilarity(const std::string& glued, const std::string& term) {
    // Lengths are counted in characters, not bytes, so accented letters do not skew the ratio.
    const double a = static_cast<double>(characters(glued));
    const double b = static_cast<double>(characters(term));
    // A glued span of 4 characters against a term of 9 has ratio 0.44, whose root 0.67 scales the
    // similarity down; equal lengths leave it untouched. Two empty strings give 0 instead of
    // dividing by zero.
    const double ratio = std::max(a, b) > 0 ? std::min(a, b) / std::max(a, b) : 0.0;
    return VocabularyRescorer::stringSimilarity(glued, term) * static_cast<float>(std::sqrt(ratio));
}

// Best similarity first, and on a tie the longer span. The sort is stable, so matches equal in
// both keep the order in which they were found.
void sortMatches(std::vector<VocabularyRescorer::CandidateMatch>& matches) {
    std::stable_sort(matches.begin(), matches.end(), [](const auto& a, const auto& b) {
        if (a.similarity != b.similarity) return a.similarity > b.similarity;
        return a.spanLength > b.spanLength;
    });
}

}  // namespace

// Returns the terms resembling the word or a span starting at it, best first. ADJACENT_NORMALIZED
// holds the words right after it, nearest first. The same term can come back several times with
// different span lengths. SEARCH_FLOOR affects only how far the tree is searched; acceptance
// depends on the term's own minimum, or on MIN_SIMILARITY where it has none.
std::vector<VocabularyRescorer::CandidateMatch> VocabularyRescorer::findCandidateTermsForWord(
    const std::string& normalizedWord, const std::vector<std::string>& adjacentNormalized, float minSimilarity,
    std::optional<float> searchFloor) const {
    std::vector<CandidateMatch> matches;
    if (normalizedWord.empty() || vocabulary_.terms.empty()) return matches;
    const bool hasNext = !adjacentNormalized.empty() && !adjacentNormalized[0].empty();
    const bool hasTwoNext =
        adjacentNormalized.size() >= 2 && !adjacentNormalized[0].empty() && !adjacentNormalized[1].empty();
    // Words joined without a space let a term match that the transcript split in two or three.
    const std::string twoGlued = hasNext ? normalizedWord + adjacentNormalized[0] : std::string();
    const std::string threeGlued = hasTwoNext ? twoGlued + adjacentNormalized[1] : std::string();

    if (useBKTree_ && bkTree_) {
        const float floor = searchFloor.value_or(minSimilarity);
        // The share of characters that may differ. With a general minimum of 0.7 and a floor of
        // 0.5 it is 0.5; searching at 0.7 would miss terms whose own minimum is 0.5.
        const float reach = 1.0f - std::min(minSimilarity, floor);
        // Turns a query length into an edit distance, rounded down and capped. Lengths below 3
        // count as 3, so at reach 0.4 a two-letter word still gets one edit (1.2) instead of none
        // (0.8). Spaced phrases may go one edit past the cap.
        const auto radius = [&](std::size_t length, bool phrase) {
            const int cap = bkTreeMaxDistance_ + (phrase ? 1 : 0);
            return std::min(cap, static_cast<int>(reach * static_cast<float>(std::max<std::size_t>(length, 3))));
        };
        const auto add = [&](const std::vector<BKTree::SearchResult>& results, const std::string& query, int span,
                             bool glued) {
            for (const auto& result : results) {
                const float similarity = glued ? gluedSimilarity(query, result.normalizedText)
                                               : stringSimilarity(query, result.normalizedText);
                // The distance search only preselects; each hit must still reach the minimum of
                // its own term.
                if (similarity >= result.term.minSimilarity().value_or(minSimilarity)) {
                    matches.push_back(CandidateMatch{result.term, similarity, span});
                }
            }
        };
        add(bkTree_->search(normalizedWord, radius(characters(normalizedWord), false)), normalizedWord, 1, false);
        if (!adjacentNormalized.empty()) {
            if (hasNext) add(bkTree_->search(twoGlued, radius(characters(twoGlued), false)), twoGlued, 2, true);
            const std::size_t threeLength = characters(threeGlued);
            // Three words glued into fewer than 6 characters are not looked up; the vocabulary
            // scan below applies the same limit.
            if (hasTwoNext && threeLength >= 6) {
                const int threeRadius =
                    std::min(bkTreeMaxDistance_, static_cast<int>(reach * static_cast<float>(threeLength)));
                add(bkTree_->search(threeGlued, threeRadius), threeGlued, 3, true);
            }
            std::string phrase = normalizedWord;
            // Here i counts words, including the first, so a phrase covers 2 to 4 words and its
            // last one sits at index i - 2.
            const int longest = std::min(static_cast<int>(adjacentNormalized.size()) + 1, 4);
            for (int i = 2; i <= longest; ++i) {
                phrase += " " + adjacentNormalized[static_cast<std::size_t>(i - 2)];
                add(bkTree_->search(phrase, radius(characters(phrase), true)), phrase, i, false);
            }
        }
        sortMatches(matches);
        return matches;
    }

    // Without the tree, every term is compared directly, and normalised again on each call.
    for (const auto& term : vocabulary_.terms) {
        const std::string normalizedTerm = normalizeForSimilarity(term.text());
        if (normalizedTerm.empty()) continue;
        const float threshold = term.minSimilarity().value_or(minSimilarity);
        // A one-word term is compared with the word and the glued spans; a term of several words,
        // further down, only with spaced phrases.
        if (piecesBetween(normalizedTerm, " ") == 1) {
            const float single = stringSimilarity(normalizedWord, normalizedTerm);
            if (single >= threshold) matches.push_back(CandidateMatch{term, single, 1});
            if (hasNext) {
                const float two = gluedSimilarity(twoGlued, normalizedTerm);
                if (two >= threshold) matches.push_back(CandidateMatch{term, two, 2});
            }
            if (hasTwoNext && characters(threeGlued) >= 6) {
                const float three = gluedSimilarity(threeGlued, normalizedTerm);
                if (three >= threshold) matches.push_back(CandidateMatch{term, three, 3});
            }
            continue;
        }
        std::string phrase = normalizedWord;
        // Here i counts the neighbours added, so the span is i + 1 words, again at most 4.
        const std::size_t longest = std::min<std::size_t>(3, adjacentNormalized.size());
        for (std::size_t i = 1; i <= longest; ++i) {
            phrase += " " + adjacentNormalized[i - 1];
            const float similarity = stringSimilarity(phrase, normalizedTerm);
            if (similarity >= threshold) matches.push_back(CandidateMatch{term, similarity, static_cast<int>(i) + 1});
        }
    }
    sortMatches(matches);
    return matches;
}

// Each match of each word passes a series of filters, from cheap checks to raised thresholds,
// before it becomes a candidate for submit. The text is assembled by finalizeReplacements only
// after the walk.
VocabularyRescorer::RescoreOutput VocabularyRescorer::rescoreWithConstrainedCTCWordCentric(
    const std::string& transcript, const std::vector<WordTiming>& wordTimings, const CtcLogProbs& logProbs,
    double frameDuration, float cbw, double marginSeconds, float minSimilarity,
    CandidateEvidenceCollector* candidateEvidence, bool* candidateFound) const {
    const RescoreOutput unchanged{transcript, {}, false, {}};
    // Empty log-probabilities are accepted when CANDIDATE_FOUND is given.
    if (wordTimings.empty() || (!candidateFound && logProbs.empty())) return unchanged;
    PassState state(wordTimings, logProbs, frameDuration, cbw, marginSeconds, candidateEvidence, candidateFound,
                    vocabulary_.terms);
    const int wordCount = static_cast<int>(wordTimings.size());

    // The lowest minimum of any term, so that the tree search reaches far enough for the most
    // lenient one.
    float searchFloor = minSimilarity;
    for (const auto& term : vocabulary_.terms)
        searchFloor = std::min(searchFloor, term.minSimilarity().value_or(minSimilarity));

    for (int j = 0; j < wordCount; ++j) {
        const std::string& word = state.normalizedWords[static_cast<std::size_t>(j)];
        if (word.empty()) continue;
        // Up to three following words, ending at the first that normalises to nothing. No span can
        // therefore cross such a word or run past the transcript.
        std::vector<std::string> adjacent;
        for (int k = j + 1; k <= j + 3 && k < wordCount; ++k) {
            const std::string& next = state.normalizedWords[static_cast<std::size_t>(k)];
            if (next.empty()) break;
            adjacent.push_back(next);
        }
        for (const auto& match : findCandidateTermsForWord(word, adjacent, minSimilarity, searchFloor)) {
            const CustomVocabularyTerm& term = match.term;
            const int span = match.spanLength;
            if (static_cast<long long>(characters(term.text())) < vocabulary_.minTermLength) continue;
            // The CTC token ids come first, the general ones are the fallback; a term with neither
            // is passed over.
            const auto& ids = term.ctcTokenIds() ? term.ctcTokenIds() : term.tokenIds();
            if (!ids || ids->empty()) continue;
            const std::vector<int> indices = state.indices(j, span);
            // Joined with spaces even when the match came from a glued span.
            std::string normalizedPhrase = word;
            for (int k = j + 1; k < j + span; ++k)
                normalizedPhrase += " " + state.normalizedWords[static_cast<std::size_t>(k)];
            if (isCanonicalMatch(lexicalPhrase(state.lexicalWords, indices), canonicalKey(term.text()))) continue;
            std::set<std::string> formSet;
            for (const auto& form : buildNormalizedForms(term)) formSet.insert(form.normalized);
            // A phrase that is itself a vocabulary entry is not replaced by a different term; only
            // a term that has the phrase among its own forms may go on.
            if (vocabularyNormalizedSet_.contains(normalizedPhrase) && !formSet.contains(normalizedPhrase)) continue;

            float threshold = term.minSimilarity().value_or(minSimilarity);
            // Spans of several words need at least 0.55: a minimum of 0.4 is raised to it, one of
            // 0.6 stays.
            if (span > 1 && threshold <= 0.55f) threshold = 0.55f;
            if (span == 1) {
                threshold = checkLengthRatioRules(word, term.text(), match.similarity, threshold);
                // A lone stopword is considered only if it is one of the term's own forms.
                if (stopwords().contains(word) && !formSet.contains(word)) continue;
            } else {
                for (const int k : indices) {
                    if (multiWordStopwords().contains(state.normalizedWords[static_cast<std::size_t>(k)])) {
                        // One stopword anywhere in the span is enough to raise the threshold; a
                        // higher one is kept.
                        threshold = std::max(threshold, ContextBiasingConstants::stopwordSpanSimilarity);
                    }
                }
            }
            // The lookup tested only the plain minimum, so the match is tested again against the
            // adjusted threshold.
            if (match.similarity < threshold) continue;

            const CTCMatchCandidate candidate =
                state.candidate(CandidateOrigin::wordCentric, j, span, term, *ids, match.similarity, std::nullopt);
            // A true result ends the whole pass with the original transcript; whatever was pending
            // is dropped.
            if (submit(candidate, state, true, true)) return unchanged;
        }
    }
    std::vector<RescoringResult> replacements;
    return finalizeReplacements(state.pending, state.modifiedWords, state.replacedIndices, replacements,
                                candidateEvidence);
}

}  // namespace vd::speech
