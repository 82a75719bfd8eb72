// The term-centric pass: each vocabulary term looks for spans of the
// transcript spelled like it (windows of several words, single words and
// two- or three-word compounds), screened by similarity, stopword and
// span-protection rules, then compared on the audio; the pass ends with the
// spotter-anchored rescue, which reaches terms the spelling search passes
// over.

#include <algorithm>
#include <cmath>

#include "platform/text/Text.hpp"
#include "platform/text/UnicodeText.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/PassState.hpp"

namespace vd::speech {

using Range = VocabularyRescorer::Range;

namespace {

// The lowest bar for spans of several words: a configured threshold of 0.50 becomes 0.55, while
// 0.70 stays 0.70. Single words are not held to it.
constexpr float kWindowSimilarityFloor = 0.55f;

// Each index must be valid for parts, since nothing is range-checked; an empty index list gives an
// empty string.
std::string joined(const std::vector<std::string>& parts, const std::vector<int>& indices, std::string_view with) {
    std::string out;
    for (std::size_t i = 0; i < indices.size(); ++i) {
        if (i > 0) out += with;
        out += parts[static_cast<std::size_t>(indices[i])];
    }
    return out;
}

// The ids a term is compared by; none when it has no usable list.
const std::vector<int>* termTokens(const CustomVocabularyTerm& term) {
    // The CTC ids win whenever they are present, even if that list is empty, so an empty CTC list
    // makes the term unusable rather than falling back to tokenIds.
    const auto& ids = term.ctcTokenIds() ? term.ctcTokenIds() : term.tokenIds();
    if (!ids || ids->empty()) return nullptr;
    return &*ids;
}

bool endsWith(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

// Whether LEXICAL is the possessive of KEY ("acme's", "cars'").
bool isPossessiveOf(std::string_view lexical, std::string_view key) {
    // Dropping two characters from "acme's" leaves "acme", which must equal the key exactly. A key
    // that itself ends in 's is left out of this form.
    if (endsWith(lexical, "'s") && !endsWith(key, "'s") && lexical.substr(0, lexical.size() - 2) == key) return true;
    // Here only the apostrophe is dropped, so "cars'" matches the key "cars" but not "car".
    return endsWith(lexical, "s'") && endsWith(key, "s") && lexical.substr(0, lexical.size() - 1) == key;
}

}  // namespace

// Holds what one pass needs for every term, so each word is normalized once rather than once per
// term. A non-null found pointer turns the pass into a probe that only asks whether a candidate
// exists, and submit acts on it. The vectors filled per word run parallel to words and are indexed
// by word position throughout.
VocabularyRescorer::PassState::PassState(const std::vector<WordTiming>& words, const CtcLogProbs& frames,
                                         double duration, float weight, double margin,
                                         CandidateEvidenceCollector* evidence, bool* found,
                                         const std::vector<CustomVocabularyTerm>& terms)
    : wordTimings(words),
      logProbs(frames),
      frameDuration(duration),
      cbw(weight),
      marginSeconds(margin),
      collector(evidence),
      candidateFound(found) {
    for (const auto& word : words) {
        modifiedWords.push_back(ModifiedWord{word.word, word.startTime, word.endTime});
        normalizedWords.push_back(normalizeForSimilarity(word.word));
        lexicalWords.push_back(canonicalKey(word.word));
        // A count of 0 or 1 is stored as 1, so each word weighs at least one piece when a window's
        // pieces are summed. One word with more pieces clears noHyphenatedWords, which lets the
        // window search try windows shorter than the term's forms.
        const int pieces = piecesBetween(normalizedWords.back(), "-");
        wordPieceCounts.push_back(pieces < 2 ? 1 : pieces);
        if (wordPieceCounts.back() != 1) noHyphenatedWords = false;
    }
    recognizedSpans = recognizedVocabularySpans(words, terms);
}

// Builds the text on first request and caches it under start and count, because different terms
// ask for the same windows. The caller must keep start + count within the word list; there is no
// check here.
const std::string& VocabularyRescorer::PassState::windowText(int start, int count) {
    auto [it, added] = windowTexts.try_emplace({start, count});
    if (added) {
        std::vector<std::string> words;
        for (int i = start; i < start + count; ++i) words.push_back(wordTimings[static_cast<std::size_t>(i)].word);
        // The words were copied into a local list that starts at zero, so the indices run from 0
        // and not from start.
        it->second = joined(words, indices(0, count), " ");
    }
    return it->second;
}

// A second cache under the same key, so a window is normalized once however many terms are
// compared with it.
const std::string& VocabularyRescorer::PassState::normalizedWindow(int start, int count) {
    auto [it, added] = normalizedWindows.try_emplace({start, count});
    if (added) it->second = normalizeForSimilarity(windowText(start, count));
    return it->second;
}

// Packs a span and its term into the form that submit evaluates. It needs length of at least 1 and
// a span inside the word list, because the first and last words are read directly for the times.
VocabularyRescorer::CTCMatchCandidate VocabularyRescorer::PassState::candidate(
    CandidateOrigin origin, int start, int length, const CustomVocabularyTerm& term, const std::vector<int>& tokens,
    float similarity, const std::optional<std::string>& alias) {
    CTCMatchCandidate out;
    out.origin = origin;
    out.originalPhrase = length == 1 ? wordTimings[static_cast<std::size_t>(start)].word : windowText(start, length);
    out.vocabTerm = term.text();
    out.matchedAlias = alias;
    out.vocabTokens = tokens;
    out.similarity = similarity;
    out.spanLength = length;
    out.spanIndices = indices(start, length);
    // May end up without a value, when a word has no token range or neighbouring ranges do not
    // meet; the candidate is built all the same.
    out.tokenRange = tokenRange(out.spanIndices, wordTimings);
    out.spanStartTime = wordTimings[static_cast<std::size_t>(start)].startTime;
    out.spanEndTime = wordTimings[static_cast<std::size_t>(start + length - 1)].endTime;
    return out;
}

// Counts upward from start, so start 3 and count 2 give 3, 4. A negative count is clamped to zero
// and gives an empty list instead of a huge allocation.
std::vector<int> VocabularyRescorer::PassState::indices(int start, int count) const {
    std::vector<int> out(static_cast<std::size_t>(std::max(0, count)));
    for (int i = 0; i < count; ++i) out[static_cast<std::size_t>(i)] = start + i;
    return out;
}

// Lookups use normalized words, so entries have to be written in lowercase. The set screens single
// words in the term-centric pass and spans made up wholly of stopwords in the spotter rescue.
const std::set<std::string>& VocabularyRescorer::stopwords() {
    // Never destroyed: work still running on the executor reads it as the program quits.
    static const auto& words = *new const std::set<std::string>{
        "a",     "an",      "the",   "some",  "any",  "no",    "every", "each",  "all",   "and",    "or",      "but",
        "so",    "if",      "then",  "than",  "as",   "in",    "on",    "at",    "to",    "for",    "of",      "with",
        "by",    "from",    "up",    "down",  "out",  "about", "into",  "over",  "after", "before", "between", "under",
        "is",    "are",     "was",   "were",  "be",   "been",  "being", "am",    "have",  "has",    "had",     "do",
        "does",  "did",     "will",  "would", "can",  "could", "go",    "goes",  "went",  "come",   "comes",   "came",
        "get",   "got",     "take",  "took",  "make", "made",  "say",   "said",  "see",   "saw",    "know",    "knew",
        "think", "thought", "i",     "you",   "he",   "she",   "it",    "we",    "they",  "me",     "him",     "her",
        "us",    "them",    "my",    "your",  "his",  "its",   "our",   "their", "this",  "that",   "these",   "those",
        "who",   "what",    "which", "where", "when", "how",   "why",   "just",  "also",  "only",   "even",    "still",
        "now",   "here",    "there", "very",  "well", "back",  "way",   "own",   "new",   "old",    "good",    "great",
        "first", "last"};
    return words;
}

const std::set<std::string>& VocabularyRescorer::multiWordStopwords() {
    // Starts from the full set and removes common verbs, adverbs and adjectives, leaving mainly
    // articles, prepositions, pronouns and auxiliaries. A compound containing "new" or "make"
    // therefore keeps the ordinary window threshold, while one containing "the" must meet the
    // stricter one. A word added to stopwords lands here too unless it is also erased below.
    static const auto& words = *new const std::set<std::string>([] {
        std::set<std::string> out = stopwords();
        for (const char* verb : {"go",   "goes", "went", "come", "comes", "came", "get",  "got",  "take",  "took",
                                 "make", "made", "say",  "said", "see",   "saw",  "know", "knew", "think", "thought"}) {
            out.erase(verb);
        }
        for (const char* word : {"just", "also", "only", "even", "still", "now", "here", "there", "very", "well",
                                 "back", "way", "own", "new", "old", "good", "great", "first", "last"}) {
            out.erase(word);
        }
        return out;
    }());
    return words;
}

// Maps a time interval to the words it overlaps, falling back to one nearby word when it overlaps
// none. Words must be in time order, because the scan stops at the first one that starts after the
// end. A word that only touches a boundary counts as overlapping.
std::vector<int> VocabularyRescorer::wordIndices(const std::vector<WordTiming>& words, double start, double end,
                                                 double fallbackRadius) {
    // Written as a negated comparison so that a NaN bound is rejected along with an empty or
    // reversed interval.
    if (words.empty() || !(start < end)) return {};
    std::vector<int> collected;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i].endTime < start) continue;
        if (words[i].startTime > end) break;
        collected.push_back(static_cast<int>(i));
    }
    if (!collected.empty()) {
        // Keeps only the first unbroken run, since callers treat the result as a start and a
        // length. Indices 2, 3, 5 become 2, 3; a gap can arise when a word in between ends before
        // the interval starts.
        std::size_t run = 1;
        while (run < collected.size() && collected[run] == collected[run - 1] + 1) ++run;
        collected.resize(run);
        return collected;
    }
    // Compares midpoints: for an interval of 2.0 to 2.5 the centre is 2.25, and a word from 2.6 to
    // 2.8 has its centre at 2.7. The distance of 0.45 is accepted with a radius of 0.5.
    const auto nearest = nearestWord(words, (start + end) / 2.0);
    if (nearest && nearest->delta <= fallbackRadius) return {nearest->index};
    return {};
}

// Scans every word and replaces the best only on a strictly smaller distance, so the earlier word
// wins a tie. An empty list gives no value.
std::optional<VocabularyRescorer::NearestWord> VocabularyRescorer::nearestWord(const std::vector<WordTiming>& words,
                                                                               double center) {
    std::optional<NearestWord> best;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const double delta = std::fabs((words[i].startTime + words[i].endTime) / 2.0 - center);
        if (!best || delta < best->delta) best = NearestWord{static_cast<int>(i), delta};
    }
    return best;
}

// Merges the words' token ranges into one, or gives nothing at all; there is no partial result.
// Upper bounds are exclusive: 4 to 6 followed by 6 to 9 gives 4 to 9, while 4 to 6 followed by 7
// to 9 fails because token 6 belongs to neither word.
std::optional<Range> VocabularyRescorer::tokenRange(const std::vector<int>& indices,
                                                    const std::vector<WordTiming>& words) {
    if (indices.empty()) return std::nullopt;
    const auto inside = [&](int index) { return index >= 0 && static_cast<std::size_t>(index) < words.size(); };
    if (!std::all_of(indices.begin(), indices.end(), inside)) return std::nullopt;
    const auto& first = words[static_cast<std::size_t>(indices.front())].tokenRange;
    if (!first) return std::nullopt;
    Range range = *first;
    for (std::size_t i = 1; i < indices.size(); ++i) {
        // The indices must rise by exactly one, so a repeated or skipped word also gives no range.
        if (indices[i] != indices[i - 1] + 1) return std::nullopt;
        const auto& next = words[static_cast<std::size_t>(indices[i])].tokenRange;
        if (!next || next->lowerBound != range.upperBound) return std::nullopt;
        range.upperBound = next->upperBound;
    }
    return range;
}

// The common exit for candidates of both searches. It returns true only when a probe has found
// something, which tells the caller to stop; a candidate that wins on the audio still returns
// false and is left in state.pending.
bool VocabularyRescorer::submit(const CTCMatchCandidate& candidate, PassState& state, bool checkSpans,
                                bool probe) const {
    // Runs before the probe answer, so a candidate that would damage a recognized vocabulary span
    // is not reported as found.
    if (checkSpans && !preservesRecognizedSpans(candidate, state.recognizedSpans, state.wordTimings)) return false;
    // The probe returns before the audio comparison, which is why it can run without log
    // probabilities.
    if (probe && state.candidateFound) {
        *state.candidateFound = true;
        return true;
    }
    const CTCMatchResult result = evaluateCTCMatch(candidate, state.wordTimings, state.recognizedSpans, state.logProbs,
                                                   state.frameDuration, state.cbw, state.marginSeconds);
    // Evidence is recorded for losing candidates as well, and the returned id ties a pending
    // replacement to its record.
    const auto id = recordCandidateEvidence(candidate, result, state.collector);
    if (result.shouldReplace) state.pending.push_back(PendingReplacement{id, candidate, result, candidate.similarity});
    return false;
}

// Collects candidates for every term first and settles them together in finalizeReplacements, so
// no term sees a transcript already altered by another. In probe mode the first acceptable
// candidate ends the pass with the transcript unchanged. The flag is only ever set to true here,
// so the caller must start it at false.
VocabularyRescorer::RescoreOutput VocabularyRescorer::rescoreWithConstrainedCTCTermCentric(
    const std::string& transcript, const std::vector<WordTiming>& wordTimings, const CtcLogProbs& logProbs,
    double frameDuration, float cbw, double marginSeconds, float minSimilarity,
    CandidateEvidenceCollector* candidateEvidence, bool* candidateFound) const {
    const RescoreOutput unchanged{transcript, {}, false, {}};
    // Empty log probabilities end a normal pass but not a probe.
    if (wordTimings.empty() || (!candidateFound && logProbs.empty())) return unchanged;
    PassState state(wordTimings, logProbs, frameDuration, cbw, marginSeconds, candidateEvidence, candidateFound,
                    vocabulary_.terms);
    const int wordCount = static_cast<int>(wordTimings.size());

    for (const auto& term : vocabulary_.terms) {
        // Length is counted in characters, not bytes, so accented or non-Latin terms are not
        // overrated. The cast keeps the comparison signed.
        if (static_cast<long long>(vd::unicode::characterCount(term.text())) < vocabulary_.minTermLength) continue;
        const std::vector<int>* tokens = termTokens(term);
        if (!tokens) continue;
        const std::string key = canonicalKey(term.text());
        // A minimum set on the term replaces the general one here, whether it is higher or lower.
        const float threshold = term.minSimilarity().value_or(minSimilarity);
        const float windowThreshold = threshold <= kWindowSimilarityFloor ? kWindowSimilarityFloor : threshold;
        const auto forms = buildNormalizedForms(term);
        // Holds all spellings of this term, aliases included. A span found here is not mistaken
        // for another term, even though the same spelling is in the vocabulary-wide set.
        std::set<std::string> formSet;
        std::vector<const NormalizedForm*> multiWord;
        std::vector<const NormalizedForm*> oneWord;
        for (const auto& form : forms) {
            formSet.insert(form.normalized);
            (form.wordCount > 1 ? multiWord : oneWord).push_back(&form);
        }
        // Guards correct text: a span that already spells a different vocabulary term must not be
        // rewritten into this one merely because the two look alike.
        const auto spellsAnotherTerm = [&](const std::string& normalized) {
            return vocabularyNormalizedSet_.contains(normalized) && !formSet.contains(normalized);
        };
        const auto candidateOver = [&](CandidateOrigin origin, int start, int length, float similarity,
                                       const std::optional<std::string>& alias) {
            return state.candidate(origin, start, length, term, *tokens, similarity, alias);
        };

        // Windows of several words, for the term's multi-word forms.
        if (!multiWord.empty()) {
            int maxWords = 0;
            int minWords = INT32_MAX;
            std::set<int> pieceCounts;
            for (const auto* form : multiWord) {
                maxWords = std::max(maxWords, form->wordCount);
                minWords = std::min(minWords, form->wordCount);
                pieceCounts.insert(piecesBetween(form->normalized, " -"));
            }
            // A hyphenated word can stand for several words of a form, so once the transcript has
            // one, windows shorter than the shortest form are tried too.
            const int lower = state.noHyphenatedWords ? minWords : 1;
            // One word more than the longest form allows for a word the recognizer split in two.
            int upper = maxWords + 1;
            // Windows stop at four words. Forms of two words give sizes 2 to 3, and forms of three
            // words give 3 to 4. If even the shortest form has five words, upper falls below lower
            // and the loop does not run.
            if (maxWords + 1 >= 4) upper = minWords > 4 ? lower - 1 : 4;
            for (int k = lower; k <= std::min(upper, wordCount); ++k) {
                for (int s = 0; s + k <= wordCount; ++s) {
                    // A short window qualifies only if its hyphen pieces add up to the piece count
                    // of some form. For a three-word form, two words with 1 and 2 pieces pass,
                    // while two plain words give 2 and are skipped.
                    if (k < minWords) {
                        int pieces = 0;
                        for (int i = s; i < s + k; ++i) pieces += state.wordPieceCounts[static_cast<std::size_t>(i)];
                        if (!pieceCounts.contains(pieces)) continue;
                    }
                    const std::string& normalized = state.normalizedWindow(s, k);
                    if (normalized.empty()) continue;
                    float best = 0.0f;
                    std::optional<std::string> alias;
                    for (const auto* form : multiWord) {
                        const float similarity = stringSimilarity(normalized, form->normalized);
                        // Only a strictly higher similarity replaces the best, so the first of
                        // several equal forms supplies the alias.
                        if (similarity > best) {
                            best = similarity;
                            alias = form->matchedAlias;
                        }
                    }
                    // The term already stands here as it should, judged on the lexical words
                    // rather than the normalized text. A window that spells an alias is not
                    // stopped by the next check, because formSet contains it, and can still be
                    // replaced by the term.
                    if (isCanonicalMatch(lexicalPhrase(state.lexicalWords, state.indices(s, k)), key)) continue;
                    if (spellsAnotherTerm(normalized)) continue;
                    if (best < windowThreshold) continue;
                    if (submit(candidateOver(CandidateOrigin::termCentricMultiWord, s, k, best, alias), state, true,
                               true)) {
                        return unchanged;
                    }
                }
            }
        }

        // Single words and two- or three-word compounds, for the one-word
        // forms.
        if (oneWord.empty()) continue;
        // Taken from the term's own text, not from the alias being compared, and it decides
        // whether compounds are tried at all.
        const std::size_t termLength = vd::unicode::characterCount(term.text());
        // Detects a neighbour that is nearly the term by itself. Gluing it to the word before
        // would swallow that extra word into the replacement, so such a neighbour is left to be
        // matched on its own turn.
        const auto closeToSomeForm = [&](const std::string& word) {
            return std::any_of(oneWord.begin(), oneWord.end(), [&](const NormalizedForm* form) {
                return stringSimilarity(word, form->normalized) >= 0.9f;
            });
        };
        for (int i = 0; i < wordCount; ++i) {
            const std::string& word = state.normalizedWords[static_cast<std::size_t>(i)];
            const std::string& lexical = state.lexicalWords[static_cast<std::size_t>(i)];
            // Skips words that are already right. For the key "acme", both "acme" and "acme's"
            // stay as they are, so a possessive ending is not lost to a near match.
            if (word.empty() || lexical == key || isPossessiveOf(lexical, key) || spellsAnotherTerm(word)) continue;
            float best = 0.0f;
            int span = 1;
            std::optional<std::string> alias;
            for (const auto* form : oneWord) {
                const float similarity = stringSimilarity(word, form->normalized);
                if (similarity > best) {
                    best = similarity;
                    alias = form->matchedAlias;
                }
            }
            // Shares best, span and alias with the single-word comparison above, so a compound
            // takes over only when it is strictly more similar; on a tie the shorter span stays.
            const auto compare = [&](const std::string& glued, int length) {
                for (const auto* form : oneWord) {
                    const float similarity = stringSimilarity(glued, form->normalized);
                    if (similarity > best) {
                        best = similarity;
                        span = length;
                        alias = form->matchedAlias;
                    }
                }
            };
            const std::string* second =
                i + 1 < wordCount ? &state.normalizedWords[static_cast<std::size_t>(i + 1)] : nullptr;
            const std::string* third =
                i + 2 < wordCount ? &state.normalizedWords[static_cast<std::size_t>(i + 2)] : nullptr;
            // Words are glued without a space: "para" and "keet" become "parakeet", which equals a
            // form of that spelling although neither half does. Pairs need a term of at least 4
            // characters and triples at least 8, which keeps short terms from matching runs of
            // small words.
            if (second && !second->empty() && termLength >= 4 && !closeToSomeForm(*second)) compare(word + *second, 2);
            if (second && third && !second->empty() && !third->empty() && termLength >= 8 &&
                !closeToSomeForm(*second) && !closeToSomeForm(*third)) {
                compare(word + *second + *third, 3);
            }

            float required = threshold;
            // The bar depends on which span won. A compound uses the window threshold, raised to
            // the stopword level as soon as one of its words is in the reduced stopword set.
            if (span > 1) {
                required = windowThreshold;
                for (int j = i; j < i + span; ++j) {
                    if (multiWordStopwords().contains(state.normalizedWords[static_cast<std::size_t>(j)])) {
                        required = std::max(required, ContextBiasingConstants::stopwordSpanSimilarity);
                    }
                }
            } else {
                // A single word gets its bar from the length rules, which take the word, the term
                // and the similarity reached.
                required = checkLengthRatioRules(word, term.text(), best, threshold);
                // An everyday word such as "well" is not turned into a similar term, unless that
                // word is itself one of the term's spellings.
                if (stopwords().contains(word) && !formSet.contains(word)) continue;
            }
            if (best < required) continue;
            if (submit(candidateOver(CandidateOrigin::termCentricSingleWord, i, span, best, alias), state, true,
                       true)) {
                return unchanged;
            }
        }
    }

    // The rescue runs with up to 10 terms in the vocabulary and is skipped from 11 on. It adds to
    // the same pending list, so its finds are settled along with those of the spelling search.
    if (config_.spotterRescueEnabled && vocabulary_.terms.size() <= 10) {
        collectSpotterAnchoredCandidates(wordTimings, logProbs, frameDuration, cbw, marginSeconds,
                                         vocabularyNormalizedSet_, state.recognizedSpans, state.pending,
                                         candidateEvidence);
    }
    std::vector<RescoringResult> replacements;
    return finalizeReplacements(state.pending, state.modifiedWords, state.replacedIndices, replacements,
                                candidateEvidence);
}

// Works from the audio towards the text: the spotter says when a term was heard, the words at that
// time become the span, and looser spelling limits of its own decide whether the pair is compared.
// Results are appended to pendingReplacements, leaving earlier entries in place.
void VocabularyRescorer::collectSpotterAnchoredCandidates(const std::vector<WordTiming>& wordTimings,
                                                          const CtcLogProbs& logProbs, double frameDuration, float cbw,
                                                          double marginSeconds,
                                                          const std::set<std::string>& vocabularyNormalizedSet,
                                                          const RecognizedVocabularySpans& recognizedSpans,
                                                          std::vector<PendingReplacement>& pendingReplacements,
                                                          CandidateEvidenceCollector* candidateEvidence) const {
    auto detections = spotter_.spotKeywordsFromLogProbs(logProbs, frameDuration, vocabulary_, -10.0f).detections;
    if (detections.empty()) return;
    // Best detections come first, so the duplicate check below keeps the highest-scoring one.
    // Equal scores keep the spotter's order.
    std::stable_sort(detections.begin(), detections.end(),
                     [](const auto& a, const auto& b) { return a.score > b.score; });

    // A separate state with no probe flag and no terms, used for its caches and its own pending
    // list. With no terms it cannot find the protected spans itself, so the caller's are assigned
    // on the next line; without that, submit would have no spans to protect.
    PassState state(wordTimings, logProbs, frameDuration, cbw, marginSeconds, candidateEvidence, nullptr, {});
    state.recognizedSpans = recognizedSpans;
    std::set<std::string> seen;
    for (const auto& detection : detections) {
        const CustomVocabularyTerm& term = detection.term;
        if (static_cast<long long>(vd::unicode::characterCount(term.text())) < vocabulary_.minTermLength) continue;
        const auto span = wordIndices(wordTimings, detection.startTime, detection.endTime, 0.5);
        if (span.empty() || span.size() > 4) continue;
        // Identifies the term with its first word and word count, for example "acme:7:2".
        // Detections with slightly different times that land on the same words are compared once.
        const std::string key =
            term.textLowercased() + ":" + std::to_string(span.front()) + ":" + std::to_string(span.size());
        if (!seen.insert(key).second) continue;

        const std::string phrase = state.windowText(span.front(), static_cast<int>(span.size()));
        const std::string normalized = normalizeForSimilarity(phrase);
        const auto forms = buildNormalizedForms(term);
        std::set<std::string> formSet;
        for (const auto& form : forms) formSet.insert(form.normalized);
        if (vocabularyNormalizedSet.contains(normalized) && !formSet.contains(normalized)) continue;
        if (isCanonicalMatch(canonicalKey(phrase), canonicalKey(term.text()))) continue;
        // Stricter than the spelling search: a span that equals any form of the term is dropped
        // here, aliases included.
        if (formSet.contains(normalized)) continue;
        const std::vector<int>* tokens = termTokens(term);
        if (!tokens) continue;
        // One other word is enough to keep the span: "in the" is dropped, while "in boston" goes
        // on.
        const bool allStopwords = std::all_of(span.begin(), span.end(), [&](int index) {
            return stopwords().contains(state.normalizedWords[static_cast<std::size_t>(index)]);
        });
        if (allStopwords) continue;

        float best = 0.0f;
        std::optional<std::string> alias;
        for (const auto& form : forms) {
            const float similarity = stringSimilarity(normalized, form.normalized);
            if (similarity > best) {
                best = similarity;
                alias = form.matchedAlias;
            }
        }
        // The limit depends on whether the span is one word or several. Unlike in the spelling
        // search, the term's own minimum can only raise it: with 0.50 configured, a term minimum
        // of 0.30 leaves 0.50 and one of 0.70 gives 0.70.
        const float configured =
            span.size() == 1 ? config_.spotterRescueMinSimilarity : config_.spotterRescueMultiWordMinSimilarity;
        if (best < std::max(configured, term.minSimilarity().value_or(0.0f))) continue;

        // Built from the first index and the size alone, which is valid because wordIndices
        // returns an unbroken run. The submit call still applies span protection and the audio
        // comparison, and its result can be ignored because no probe is running.
        const CTCMatchCandidate candidate = state.candidate(CandidateOrigin::spotterRescue, span.front(),
                                                            static_cast<int>(span.size()), term, *tokens, best, alias);
        (void)submit(candidate, state, true, false);
    }
    pendingReplacements.insert(pendingReplacements.end(), state.pending.begin(), state.pending.end());
}

}  // namespace vd::speech
