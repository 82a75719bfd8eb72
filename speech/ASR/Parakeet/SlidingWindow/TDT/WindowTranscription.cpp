// Window-by-window transcription of a stream with a carried decoder state,
// re-anchoring at the previous trailing word and seam reconciliation.

#include "speech/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "platform/text/Text.hpp"
#include "speech/Shared/ASRConstants.hpp"
#include "speech/Shared/StringUtils.hpp"

#include <algorithm>

namespace vd::speech {

namespace {

template <typename T>
void dropFront(std::vector<T>& values, std::size_t count)
{
    values.erase(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(std::min(count, values.size())));
}

}  // namespace

bool AsrManager::isUnspacedJitterCopy(const std::vector<int>& keptTokens, const std::vector<int>& keptTimestamps,
                                      int token, int timestamp, int jitterFrames, int frameTolerance)
{
    if (keptTokens.empty() || keptTimestamps.empty() || keptTokens.size() != keptTimestamps.size()) return false;
    if (keptTokens.back() != token) return false;
    const int last = keptTimestamps.back();
    return std::abs(timestamp - last) <= frameTolerance && timestamp <= last + jitterFrames;
}

int AsrManager::stableTokenCount(const std::vector<std::string>& pieces, const std::vector<int>& timestamps,
                                 std::optional<AsrModelVersion> modelVersion)
{
    if (modelVersion == AsrModelVersion::tdtJa) {
        if (timestamps.size() != pieces.size() || timestamps.empty()) return 0;
        const int threshold = *std::max_element(timestamps.begin(), timestamps.end()) - 12;
        for (std::size_t i = 0; i < timestamps.size(); ++i) {
            if (timestamps[i] >= threshold) return i >= 1 ? static_cast<int>(i) : 0;
        }
        return 0;
    }
    return trailingWordStartIndex(pieces).value_or(0);
}

int AsrManager::stableStreamingTokenCount(const std::vector<int>& tokens, const std::vector<int>& timestamps) const
{
    return stableTokenCount(piecesOf(tokens), timestamps, modelVersion());
}

std::string AsrManager::trailingWordText(const std::vector<int>& tokens) const
{
    const int n = stableStreamingTokenCount(tokens, {});
    return convertTokensToText(std::vector<int>(tokens.begin() + n, tokens.end()));
}

bool AsrManager::opensMidWord(const std::vector<std::string>& pieces, std::optional<AsrModelVersion> modelVersion)
{
    if (modelVersion == AsrModelVersion::tdtJa) return false;
    for (const auto& piece : pieces) {
        if (piece.empty() || piece == "<unk>") continue;
        return !isWordBoundaryPiece(piece);
    }
    return false;
}

AsrManager::ChunkTranscription AsrManager::transcribeChunk(const std::vector<float>& samplesIn,
                                                           TdtDecoderState& decoderState,
                                                           const std::vector<int>& previousTokens,
                                                           const std::optional<std::vector<int>>& ts, int g,
                                                           bool isLastChunk, std::optional<Language> language, int F,
                                                           int W)
{
    auto [samples, length] = frameAlignedAudio(samplesIn, previousTokens.empty());
    if (samples.size() < static_cast<std::size_t>(ASRConstants::maxModelSamples)) samples.resize(ASRConstants::maxModelSamples, 0.0f);

    const auto version = modelVersion();
    const bool isJa = version == AsrModelVersion::tdtJa;
    const int K = static_cast<int>(previousTokens.size());
    const std::vector<std::string> previousPieces = piecesOf(previousTokens);

    bool reanchored = false;
    bool endAnchor = false;
    int anchor = 0;
    int s = 0;
    if (K > 0 && ts) {
        reanchored = true;
        const int maxTs = ts->empty() ? 0 : *std::max_element(ts->begin(), ts->end());
        if (static_cast<int>(ts->size()) != K) {
            anchor = maxTs;
            s = 0;
            endAnchor = true;
        } else if (isJa) {
            const int threshold = std::max(g + 12, maxTs - 12);
            std::optional<int> first;
            for (int i = 0; i < K; ++i)
                if ((*ts)[static_cast<std::size_t>(i)] >= threshold) {
                    first = i;
                    break;
                }
            const int candidate = first ? std::max({*first, F, W}) : 0;
            if (first && *first >= 1 && candidate < K) {
                s = candidate;
                anchor = (*ts)[static_cast<std::size_t>(s)];
            } else {
                anchor = maxTs;
                s = 0;
                endAnchor = true;
            }
        } else {
            const auto idx = trailingWordStartIndex(previousPieces);
            if (idx && std::max(F, *idx) < K) {
                s = std::max(F, *idx);
                anchor = (*ts)[static_cast<std::size_t>(s)];
            } else {
                anchor = maxTs;
                s = 0;
                endAnchor = true;
            }
        }
    }

    std::optional<int> emitAfter;
    std::optional<int> initialTime;
    if (reanchored) {
        const int contextFrames = anchor - g - 5;
        decoderState = TdtDecoderState::make(decoderLayerCount());
        emitAfter = std::max(contextFrames, 0);
        initialTime = 0;
    }

    const InferenceResult inference = executeMLInferenceWithTimings(samples, length, std::nullopt, decoderState, 0,
                                                                    isLastChunk, 0, language, emitAfter, initialTime);
    const TdtHypothesis& h = inference.hypothesis;
    std::vector<int> tokens = h.ySequence;
    std::vector<int> frames = h.timestamps;
    std::vector<float> confidences = h.tokenConfidences;
    std::vector<int> absolute(frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) absolute[i] = frames[i] + g;

    auto dropNew = [&](int count) {
        if (count <= 0) return;
        dropFront(tokens, static_cast<std::size_t>(count));
        dropFront(frames, static_cast<std::size_t>(count));
        dropFront(absolute, static_cast<std::size_t>(count));
        dropFront(confidences, static_cast<std::size_t>(count));
    };

    std::vector<int> keptPrevious = previousTokens;
    std::optional<std::vector<int>> keptTimestamps = ts;
    int droppedPrevious = 0;
    bool unspacedCheck = false;

    if (reanchored && !endAnchor && ts) {
        if (isJa) {
            unspacedCheck = true;
            int p = 0;
            int c = 0;
            if (s < static_cast<int>(ts->size()) && !ts->empty() && !tokens.empty()) {
                const int prevMax = *std::max_element(ts->begin(), ts->end());
                const int firstNew = absolute.front();
                const int newMax = *std::max_element(absolute.begin(), absolute.end());
                if (prevMax >= firstNew && newMax > prevMax + 5) {
                    p = static_cast<int>(ts->size()) - s;
                    droppedPrevious = p;
                    keptPrevious.resize(static_cast<std::size_t>(s));
                    keptTimestamps->resize(static_cast<std::size_t>(s));
                } else {
                    int j = 0;
                    while (j < static_cast<int>(absolute.size()) && absolute[static_cast<std::size_t>(j)] <= prevMax) ++j;
                    c = j;
                    dropNew(j);
                }
            }
            if (p > 0 || c > 0) {
                logger_.debug("Window seam: dropped " + std::to_string(p) + " trailing previous token(s), " +
                              std::to_string(c) + " leading current token(s)");
            }
        } else {
            const auto trailing = trailingWordStartIndex(previousPieces);
            const int t = trailing.value_or(s);
            if (t < s && s <= K && static_cast<int>(ts->size()) == K && frames.size() == tokens.size()) {
                const int n = s - t;
                bool repeats = static_cast<int>(tokens.size()) >= n;
                for (int k = 0; repeats && k < n; ++k) {
                    repeats = tokens[static_cast<std::size_t>(k)] == previousTokens[static_cast<std::size_t>(t + k)] &&
                              std::abs(absolute[static_cast<std::size_t>(k)] - (*ts)[static_cast<std::size_t>(t + k)]) <= 10;
                }
                if (repeats) dropNew(n);
            }
            std::vector<int> suppressedGlobal;
            for (int frame : h.suppressedTimestamps) suppressedGlobal.push_back(frame + g);
            const SeamDecision seam = reconcileFinalWindowSeam(previousTokens, *ts, s, tokens, absolute,
                                                               piecesOf(tokens), previousPieces,
                                                               piecesOf(h.suppressedTokens), suppressedGlobal, F, 5, 10);
            dropNew(seam.droppedCurrent);
            droppedPrevious = seam.droppedPrevious;
            const int keep = std::min(K - seam.droppedPrevious, s);
            keptPrevious.resize(static_cast<std::size_t>(std::max(keep, 0)));
            keptTimestamps->resize(static_cast<std::size_t>(std::max(keep, 0)));
            if (seam.droppedPrevious > 0 || seam.droppedCurrent > 0) {
                logger_.debug("Window seam: dropped " + std::to_string(seam.droppedPrevious) +
                              " trailing previous token(s), " + std::to_string(seam.droppedCurrent) +
                              " leading current token(s)");
            }
        }
    }

    int removed = 0;
    if (!keptPrevious.empty() && !tokens.empty()) {
        const auto punctuation = punctuationTokenIds();
        const std::optional<std::vector<int>> currentFrames =
            ts ? std::optional<std::vector<int>>(absolute) : std::nullopt;
        auto [deduped, count] = removeDuplicateTokenSequence(keptPrevious, tokens, 12, ts ? keptTimestamps : std::nullopt,
                                                             currentFrames, reanchored ? 10 : 25, &punctuation);
        tokens = std::move(deduped);
        removed = count;
    }
    if (unspacedCheck && removed == 0 && !tokens.empty() && keptTimestamps && !absolute.empty() &&
        isUnspacedJitterCopy(keptPrevious, *keptTimestamps, tokens.front(), absolute.front(), 5, 10)) {
        dropFront(tokens, 1);
        removed = 1;
    }
    if (removed >= 1) {
        dropFront(frames, static_cast<std::size_t>(removed));
        dropFront(confidences, static_cast<std::size_t>(removed));
    }
    return ChunkTranscription{std::move(tokens), std::move(frames), std::move(confidences),
                              inference.encoderSequenceLength, droppedPrevious};
}

}  // namespace vd::speech
