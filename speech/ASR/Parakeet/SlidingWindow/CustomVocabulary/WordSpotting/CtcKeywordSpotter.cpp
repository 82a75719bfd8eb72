/*
 * Turns per-frame log-probabilities into timed detections of vocabulary terms. Audio goes through
 * computeLogProbs first, while ready-made frames enter at spotKeywordsFromLogProbs, so both routes
 * share one search. That search splits the vocabulary into groups, copies each group's emission
 * columns out of the frames, and lets spotTerm align one term at a time against them. keywordIds
 * decides both which ids enter a group and which terms are aligned, so the two steps agree on what
 * is skipped.
 */
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"

#include <algorithm>
#include <set>

#include "platform/text/UnicodeText.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcDPAlgorithm.hpp"

namespace vd::speech {
namespace {

// Floats of term columns read out of the frames at once (64 MB).
constexpr std::size_t kColumnBudget = std::size_t{16} << 20;

}  // namespace

CtcKeywordSpotter::CtcKeywordSpotter(CtcModels models, int blankId, bool debugMode)
    : logger_("CtcKeywordSpotter"), models_(std::move(models)), blankId_(blankId), debugMode_(debugMode) {}

CtcKeywordSpotter::SpotKeywordsResult CtcKeywordSpotter::spotKeywordsWithLogProbs(
    const std::vector<float>& samples, const CustomVocabularyContext& vocabulary, std::optional<float> minScore,
    const vd::exec::CancelToken& cancel) const {
    // The token reaches only the model runs; once they are done, the search over the terms runs to
    // its end.
    CtcLogProbResult computed = computeLogProbs(samples, cancel);
    return spotKeywordsFromLogProbs(std::move(computed.logProbs), computed.frameDuration, vocabulary, minScore);
}

CtcKeywordSpotter::SpotKeywordsResult CtcKeywordSpotter::spotKeywordsFromLogProbs(
    CtcLogProbs logProbs, double frameDuration, const CustomVocabularyContext& vocabulary,
    std::optional<float> minScore) const {
    SpotKeywordsResult result;
    // With no frames the result keeps its zero defaults, so the caller's frame duration is not
    // passed back.
    if (logProbs.empty()) return result;
    const int totalFrames = static_cast<int>(logProbs.size());

    // The terms' ids are read out of the frames in groups, each group's
    // columns once, within a bounded buffer: an hour of frames is not
    // walked once per term.
    const std::size_t idsPerGroup =
        std::max<std::size_t>(16, kColumnBudget / std::max<std::size_t>(1, logProbs.size()));
    // Groups are consecutive ranges [next, end) of terms, so detections come out in vocabulary
    // order. With 45,000 frames a group may hold 16,777,216 / 45,000 = 372 ids.
    std::size_t next = 0;
    while (next < vocabulary.terms.size()) {
        std::vector<int> groupIds;
        std::set<int> distinct;
        std::size_t end = next;
        for (; end < vocabulary.terms.size(); ++end) {
            const auto* ids = keywordIds(vocabulary.terms[end], vocabulary.minTermLength);
            // A skipped term adds no ids but stays in the range; spotTerm later returns nothing
            // for it and can log why.
            if (!ids) continue;
            std::size_t added = 0;
            // An id repeated within one term counts each time here, so the estimate can only be
            // too high and close a group early.
            for (const int id : *ids) added += distinct.contains(id) ? 0 : 1;
            // The first term of a range is taken whatever its size. Without the end > next test, a
            // term with more ids than the limit would leave end at next and the loop would never
            // advance.
            if (end > next && distinct.size() + added > idsPerGroup) break;
            for (const int id : *ids) {
                if (distinct.insert(id).second) groupIds.push_back(id);
            }
        }
        const CtcDPAlgorithm::EmissionColumns columns(logProbs, groupIds, blankId_);
        for (std::size_t i = next; i < end; ++i) {
            auto found =
                spotTerm(vocabulary.terms[i], vocabulary.minTermLength, columns, frameDuration, totalFrames, minScore);
            result.detections.insert(result.detections.end(), std::make_move_iterator(found.begin()),
                                     std::make_move_iterator(found.end()));
        }
        next = end;
    }
    // Moved only after the last group, because each group's columns are read from these frames.
    result.logProbs = std::move(logProbs);
    result.frameDuration = frameDuration;
    result.totalFrames = totalFrames;
    return result;
}

const std::vector<int>* CtcKeywordSpotter::keywordIds(const CustomVocabularyTerm& term, int minTermLength) {
    if (static_cast<long long>(vd::unicode::characterCount(term.text())) < minTermLength) return nullptr;
    // An empty list of CTC ids does not fall back on the other ids.
    const auto& ids = term.ctcTokenIds() ? term.ctcTokenIds() : term.tokenIds();
    if (!ids || ids->empty()) return nullptr;
    // Points at the ids rather than copying them, so the term must outlive the use of the result.
    return &*ids;
}

std::vector<CtcKeywordSpotter::KeywordDetection> CtcKeywordSpotter::spotTerm(
    const CustomVocabularyTerm& term, int minTermLength, const CtcDPAlgorithm::EmissionColumns& columns,
    double frameDuration, int totalFrames, std::optional<float> minScore) const {
    const auto* ids = keywordIds(term, minTermLength);
    if (!ids) {
        if (debugMode_ && static_cast<long long>(vd::unicode::characterCount(term.text())) < minTermLength) {
            logger_.debug("  Skipping '" + term.text() + "': too short (" +
                          std::to_string(vd::unicode::characterCount(term.text())) + " < " +
                          std::to_string(minTermLength) + " chars)");
        }
        return {};
    }

    // The default applies as it is. A caller's minimum is lowered for long terms: two ids above
    // the baseline count lower it by twice the relaxation, and shorter terms leave it unchanged.
    // Wildcards count towards the length here.
    float threshold = ContextBiasingConstants::defaultMinSpotterScore;
    if (minScore) {
        const int extra =
            std::max(0, static_cast<int>(ids->size()) - ContextBiasingConstants::baselineTokenCountForThreshold);
        threshold = *minScore - static_cast<float>(extra) * ContextBiasingConstants::thresholdRelaxationPerToken;
    }

    std::vector<KeywordDetection> out;
    for (const auto& found : CtcDPAlgorithm::ctcWordSpotMultiple(columns, *ids, threshold, true)) {
        // The end frame is exclusive, so the end time is where the following frame begins: frames
        // [10, 15) of 0.08 s give 0.8 s to 1.2 s.
        out.push_back(KeywordDetection{term, found.score, totalFrames, found.startFrame, found.endFrame,
                                       frameDuration * found.startFrame, frameDuration * found.endFrame});
    }
    return out;
}

CtcLogProbs CtcKeywordSpotter::applyLogSoftmax(const CtcLogProbs& rawLogits, int blankId, float temperature,
                                               float blankBias) {
    CtcLogProbs out;
    out.reserve(rawLogits.size());
    for (const auto& row : rawLogits) {
        std::vector<float> frame = row;
        logSoftmaxInPlace(frame.data(), frame.size(), temperature);
        // The bias comes after normalisation, so the other entries keep their values and a biased
        // row no longer sums to probability one. A blank at -0.5 with a bias of 0.25 becomes
        // -0.75. A blank id outside the row changes nothing.
        if (blankBias != 0.0f && blankId >= 0 && static_cast<std::size_t>(blankId) < frame.size()) {
            frame[static_cast<std::size_t>(blankId)] -= blankBias;
        }
        out.push_back(std::move(frame));
    }
    return out;
}

}  // namespace vd::speech
