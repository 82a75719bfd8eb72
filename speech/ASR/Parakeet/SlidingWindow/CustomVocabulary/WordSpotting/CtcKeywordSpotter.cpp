#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"

#include <algorithm>

#include "platform/text/UnicodeText.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcDPAlgorithm.hpp"

namespace vd::speech {

CtcKeywordSpotter::CtcKeywordSpotter(CtcModels models, int blankId, bool debugMode)
    : logger_("CtcKeywordSpotter"), models_(std::move(models)), blankId_(blankId), debugMode_(debugMode) {}

CtcKeywordSpotter::SpotKeywordsResult CtcKeywordSpotter::spotKeywordsWithLogProbs(
    const std::vector<float>& samples, const CustomVocabularyContext& vocabulary, std::optional<float> minScore,
    const vd::exec::CancelToken& cancel) const {
    CtcLogProbResult computed = computeLogProbs(samples, cancel);
    return spotKeywordsFromLogProbs(std::move(computed.logProbs), computed.frameDuration, vocabulary, minScore);
}

CtcKeywordSpotter::SpotKeywordsResult CtcKeywordSpotter::spotKeywordsFromLogProbs(
    CtcLogProbs logProbs, double frameDuration, const CustomVocabularyContext& vocabulary,
    std::optional<float> minScore) const {
    SpotKeywordsResult result;
    if (logProbs.empty()) return result;
    const int totalFrames = static_cast<int>(logProbs.size());
    for (const auto& term : vocabulary.terms) {
        auto found = spotTerm(term, vocabulary.minTermLength, logProbs, frameDuration, totalFrames, minScore);
        result.detections.insert(result.detections.end(), std::make_move_iterator(found.begin()),
                                 std::make_move_iterator(found.end()));
    }
    result.logProbs = std::move(logProbs);
    result.frameDuration = frameDuration;
    result.totalFrames = totalFrames;
    return result;
}

std::vector<CtcKeywordSpotter::KeywordDetection> CtcKeywordSpotter::spotTerm(const CustomVocabularyTerm& term,
                                                                             int minTermLength,
                                                                             const CtcLogProbs& logProbs,
                                                                             double frameDuration, int totalFrames,
                                                                             std::optional<float> minScore) const {
    const std::size_t length = vd::unicode::characterCount(term.text());
    if (static_cast<long long>(length) < minTermLength) {
        if (debugMode_) {
            logger_.debug("  Skipping '" + term.text() + "': too short (" + std::to_string(length) + " < " +
                          std::to_string(minTermLength) + " chars)");
        }
        return {};
    }
    // An empty list of CTC ids does not fall back on the other ids.
    const auto& ids = term.ctcTokenIds() ? term.ctcTokenIds() : term.tokenIds();
    if (!ids || ids->empty()) return {};

    float threshold = ContextBiasingConstants::defaultMinSpotterScore;
    if (minScore) {
        const int extra =
            std::max(0, static_cast<int>(ids->size()) - ContextBiasingConstants::baselineTokenCountForThreshold);
        threshold = *minScore - static_cast<float>(extra) * ContextBiasingConstants::thresholdRelaxationPerToken;
    }

    std::vector<KeywordDetection> out;
    for (const auto& found : CtcDPAlgorithm::ctcWordSpotMultiple(logProbs, *ids, threshold, true, blankId_)) {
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
        std::vector<float> frame = logSoftmax(row, temperature);
        if (blankBias != 0.0f && blankId >= 0 && static_cast<std::size_t>(blankId) < frame.size()) {
            frame[static_cast<std::size_t>(blankId)] -= blankBias;
        }
        out.push_back(std::move(frame));
    }
    return out;
}

}  // namespace vd::speech
