// From the winning comparisons to the final transcript: evidence records,
// arbitration between replacements that want the same words (a term well
// placed on the audio pushes out an earlier, badly placed copy of itself),
// and the rebuilt text with its replacement list.

#include <algorithm>
#include <cmath>

#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"

namespace vd::speech {

using Range = VocabularyRescorer::Range;

namespace {

// Turns an absent, infinite or not-a-number score into "no score". recordCandidateEvidence counts
// on this when it tests whether its three scores are present, since presence there also means
// finite.
std::optional<float> finiteScore(const std::optional<float>& value) {
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return value;
}

// The same rule for span times, so a kept time can be compared and subtracted without a further
// check.
std::optional<double> finiteTime(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

// The similarity's bucket of 0.05, halves away from zero.
float bucketOf(float similarity) { return std::round(similarity / 0.05f); }

// True when the frames the term was aligned to lie wholly inside the frames its words came from.
// Source 38..<62 with acoustic 40..<60 is nested, and 36..<60 is not. A replacement lacking either
// range counts as not nested, which puts it at a disadvantage in the arbitration.
bool isNested(const VocabularyRescorer::PendingReplacement& p) {
    const auto& acoustic = p.result.acousticFrameRange;
    const auto& source = p.result.sourceFrameRange;
    return acoustic && source && acoustic->lowerBound >= source->lowerBound &&
           acoustic->upperBound <= source->upperBound;
}

bool sharesIndex(const std::vector<int>& a, const std::vector<int>& b) {
    return std::any_of(a.begin(), a.end(), [&](int i) { return std::find(b.begin(), b.end(), i) != b.end(); });
}

}  // namespace

// Appends one evidence record and returns its id, which is the record's position in the collector.
// Without a collector nothing is recorded and there is no id. The id travels with the pending
// replacement, so that finalizeReplacements can later tell which records really reached the text.
std::optional<int> VocabularyRescorer::recordCandidateEvidence(const CTCMatchCandidate& candidate,
                                                               const CTCMatchResult& result,
                                                               CandidateEvidenceCollector* candidateEvidence) {
    if (!candidateEvidence) return std::nullopt;
    CandidateEvidenceCollector& collector = *candidateEvidence;
    const int id = static_cast<int>(collector.candidates.size());

    Range wordRange;
    std::optional<Range> utf8Range;
    const auto& span = candidate.spanIndices;
    // Only a gapless run of words can be given as a range: indices 4, 5, 6 become 4 ..< 7, while
    // 4, 6 leave the word range at its default and the byte range absent.
    bool consecutive = !span.empty();
    for (std::size_t i = 1; consecutive && i < span.size(); ++i) consecutive = span[i] == span[i - 1] + 1;
    if (consecutive) {
        wordRange = Range{span.front(), span.back() + 1};
        const auto& ranges = collector.baseWordUTF8Ranges;
        // The bounds are tested before the iterators are formed, since an index outside the list
        // would make them invalid. One word without a known position is enough to give up on the
        // byte range.
        const bool located = span.front() >= 0 && static_cast<std::size_t>(span.back()) < ranges.size() &&
                             std::all_of(ranges.begin() + span.front(), ranges.begin() + span.back() + 1,
                                         [](const std::optional<Range>& r) { return r.has_value(); });
        if (located) {
            const Range bytes{ranges[static_cast<std::size_t>(span.front())]->lowerBound,
                              ranges[static_cast<std::size_t>(span.back())]->upperBound};
            const auto text = substring(collector.baseText, bytes);
            // The byte range is kept only if the base text found there normalises to the phrase
            // the candidate was built from. Offsets that do not match the words therefore yield no
            // range instead of a wrong one.
            if (text && normalizeForSimilarity(*text) == normalizeForSimilarity(candidate.originalPhrase)) {
                utf8Range = bytes;
            }
        }
    }

    CandidateEvidence evidence;
    evidence.candidateID = id;
    evidence.origin = candidate.origin;
    evidence.basePhrase = candidate.originalPhrase;
    evidence.canonicalTerm = candidate.vocabTerm;
    evidence.matchedAlias = candidate.matchedAlias;
    evidence.similarity = candidate.similarity;
    evidence.rawVocabularyCTCScore = finiteScore(result.rawVocabularyCTCScore);
    evidence.rawOriginalCTCScore = finiteScore(result.rawOriginalCTCScore);
    evidence.effectiveBoost = finiteScore(result.effectiveBoost);
    evidence.wordRange = wordRange;
    evidence.tokenRange = candidate.tokenRange;
    evidence.baseTextUTF8Range = utf8Range;
    evidence.startTime = finiteTime(candidate.spanStartTime);
    evidence.endTime = finiteTime(candidate.spanEndTime);
    // This flag, and not the outcome set below, is what reconcileLegacyOutcomes goes by later. The
    // outcome "applied" is provisional here, because arbitration may still turn the replacement
    // down.
    evidence.comparisonPassed = result.comparisonWasPerformed && result.shouldReplace;
    if (!result.comparisonWasPerformed) {
        evidence.legacyOutcome = LegacyApplicationOutcome::unavailableEvidence;
    } else {
        evidence.legacyOutcome =
            result.shouldReplace ? LegacyApplicationOutcome::applied : LegacyApplicationOutcome::rejectedByComparison;
    }
    // If one score is missing or was not finite, the comparison's own reason text is exchanged for
    // one without numbers, chosen by whether a comparison ran and passed.
    const bool scoresComplete =
        evidence.rawVocabularyCTCScore && evidence.rawOriginalCTCScore && evidence.effectiveBoost;
    evidence.reason = scoresComplete ? result.reason
                                     : nonNumericComparisonReason(result.reason, result.comparisonWasPerformed,
                                                                  evidence.comparisonPassed);
    collector.candidates.push_back(std::move(evidence));
    return id;
}

// Greedy choice: the replacements are visited from best to worst, and each is accepted if its
// words are still free. The one exception to first come, first served is a nested replacement,
// which may remove an accepted copy of the same term that is not nested. OCCUPIEDINDICES are words
// already taken before this call, and they stay blocked throughout.
VocabularyRescorer::ReplacementArbitration VocabularyRescorer::arbitratePendingReplacements(
    const std::vector<PendingReplacement>& pending, const std::set<int>& occupiedIndices) {
    std::vector<PendingReplacement> ordered = pending;
    // Similarities are compared by bucket first, so that tiny differences do not beat a shorter
    // span: 0.91 and 0.89 both round to bucket 18 and the shorter span goes first, while 0.86
    // falls into bucket 17 and comes later whatever its length. Fixed buckets keep the order
    // transitive, which a plain "nearly equal" test would not. Full ties keep the order of
    // PENDING.
    std::stable_sort(ordered.begin(), ordered.end(), [](const PendingReplacement& a, const PendingReplacement& b) {
        const float bucketA = bucketOf(a.similarity);
        const float bucketB = bucketOf(b.similarity);
        if (bucketA != bucketB) return bucketA > bucketB;
        if (a.candidate.spanLength != b.candidate.spanLength) return a.candidate.spanLength < b.candidate.spanLength;
        return a.similarity > b.similarity;
    });

    const auto termKey = [](const PendingReplacement& p) { return canonicalKey(p.candidate.vocabTerm); };
    // Two replacements are duplicates when they put the same term on overlapping audio, even if
    // they would change different words. Missing or empty acoustic ranges never make a duplicate.
    const auto duplicates = [&](const PendingReplacement& x, const PendingReplacement& y) {
        const auto& a = x.result.acousticFrameRange;
        const auto& b = y.result.acousticFrameRange;
        return a && b && !a->empty() && !b->empty() && termKey(x) == termKey(y) && a->overlaps(*b);
    };

    ReplacementArbitration out;
    std::set<int> occupied = occupiedIndices;
    for (const auto& p : ordered) {
        std::vector<std::size_t> displaced;
        // A badly placed replacement gives way to any accepted duplicate. A nested one instead
        // collects the accepted duplicates that are not nested and share no word with it. For
        // example, a term accepted at word 3 but aligned to frames 40..<60 outside its source is
        // displaced by the same term at word 7 with source 38..<62 and the same alignment. Two
        // nested duplicates on different words can both stay.
        if (!isNested(p)) {
            const bool duplicate = std::any_of(out.accepted.begin(), out.accepted.end(),
                                               [&](const PendingReplacement& a) { return duplicates(a, p); });
            if (duplicate) continue;
        } else {
            for (std::size_t i = 0; i < out.accepted.size(); ++i) {
                const auto& a = out.accepted[i];
                if (!isNested(a) && duplicates(a, p) &&
                    !sharesIndex(a.candidate.spanIndices, p.candidate.spanIndices)) {
                    displaced.push_back(i);
                }
            }
        }
        std::set<int> exempt;
        for (const std::size_t i : displaced) {
            exempt.insert(out.accepted[i].candidate.spanIndices.begin(), out.accepted[i].candidate.spanIndices.end());
        }
        // This test comes before anything is removed, so a replacement that cannot be placed
        // leaves the accepted ones untouched.
        const bool blocked = std::any_of(p.candidate.spanIndices.begin(), p.candidate.spanIndices.end(),
                                         [&](int i) { return occupied.contains(i) && !exempt.contains(i); });
        if (blocked) continue;
        // Removing from the highest position down keeps the remaining positions in the list valid.
        // The freed words are open to replacements visited later, but those already passed over
        // are not tried again.
        for (auto it = displaced.rbegin(); it != displaced.rend(); ++it) {
            for (const int i : out.accepted[*it].candidate.spanIndices) occupied.erase(i);
            out.accepted.erase(out.accepted.begin() + static_cast<std::ptrdiff_t>(*it));
        }
        out.accepted.push_back(p);
        occupied.insert(p.candidate.spanIndices.begin(), p.candidate.spanIndices.end());
    }
    return out;
}

// Applies the accepted replacements to MODIFIEDWORDS and joins the result. The word list, the
// replaced indices and the replacement list belong to the caller and are extended in place, so
// earlier entries in them count too. Span indices must lie within MODIFIEDWORDS, as they are not
// checked.
VocabularyRescorer::RescoreOutput VocabularyRescorer::finalizeReplacements(
    const std::vector<PendingReplacement>& pendingReplacements, std::vector<ModifiedWord>& modifiedWords,
    std::set<int>& replacedIndices, std::vector<RescoringResult>& replacements,
    CandidateEvidenceCollector* candidateEvidence) const {
    const auto arbitration = arbitratePendingReplacements(pendingReplacements, replacedIndices);
    std::set<int> applied;
    for (const auto& entry : arbitration.accepted) {
        const auto& span = entry.candidate.spanIndices;
        if (!span.empty()) {
            std::vector<std::string> spanWords;
            // The words are copied before the first of them is overwritten, because their outer
            // punctuation has to be carried over to the replacement.
            for (const int i : span) spanWords.push_back(modifiedWords[static_cast<std::size_t>(i)].word);
            modifiedWords[static_cast<std::size_t>(span.front())].word =
                preservingBoundaryPunctuation(entry.result.replacement, spanWords);
            // The whole replacement sits in the span's first word and the others are emptied, not
            // erased, so the indices of later spans remain right. The joining loop below skips
            // empty words and so leaves no double spaces.
            for (std::size_t i = 1; i < span.size(); ++i) modifiedWords[static_cast<std::size_t>(span[i])].word.clear();
            replacedIndices.insert(span.begin(), span.end());
            RescoringResult result;
            result.originalWord = entry.candidate.originalPhrase;
            result.originalScore = entry.result.originalScore;
            result.replacementWord = entry.result.replacement;
            result.replacementScore = entry.result.boostedVocabScore;
            result.shouldReplace = true;
            result.reason = entry.result.reason;
            replacements.push_back(std::move(result));
        }
        if (entry.candidateID) applied.insert(*entry.candidateID);
    }
    // Must follow the loop, once the ids that survived arbitration are complete.
    if (candidateEvidence) reconcileLegacyOutcomes(candidateEvidence->candidates, applied);

    RescoreOutput out;
    for (const auto& word : modifiedWords) {
        if (word.word.empty()) continue;
        if (!out.text.empty()) out.text += ' ';
        out.text += word.word;
    }
    // The list may already have held entries when the call began, and they are reported as well,
    // so the result can count as modified even if nothing was accepted here.
    out.replacements = replacements;
    out.wasModified = !replacements.empty();
    return out;
}

// Settles the provisional outcomes: a record whose comparison passed becomes applied if its id
// survived, and superseded otherwise. Records that failed or had no comparison keep the outcome
// they were given.
void VocabularyRescorer::reconcileLegacyOutcomes(std::vector<CandidateEvidence>& candidates,
                                                 const std::set<int>& appliedCandidateIDs) {
    for (auto& candidate : candidates) {
        if (!candidate.comparisonPassed) continue;
        candidate.legacyOutcome = appliedCandidateIDs.contains(candidate.candidateID)
                                      ? LegacyApplicationOutcome::applied
                                      : LegacyApplicationOutcome::supersededByOverlap;
    }
}

}  // namespace vd::speech
