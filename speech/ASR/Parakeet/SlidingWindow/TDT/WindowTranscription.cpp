// Window-by-window transcription of a stream with a carried decoder state,
// re-anchoring at the previous trailing word and seam reconciliation.

#include "speech/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"

#include "speech/Shared/ASRConstants.hpp"

#include <algorithm>

namespace vd::speech {

namespace {

// The count is capped at the vector's size, so asking for more than it holds empties it instead of
// erasing past the end: 5 from 3 values erases 3.
template <typename T>
void dropFront(std::vector<T>& values, std::size_t count) {
    values.erase(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(std::min(count, values.size())));
}

}  // namespace

// Decodes one window and returns the tokens left once the overlap with previousTokens is removed.
// Given earlier tokens with timestamps it overwrites decoderState with a fresh state and decodes
// again from an anchor frame; otherwise decoding continues from the state passed in. The overlap
// is settled in two steps, first by frame times and words, then by a search for repeated tokens.
AsrManager::ChunkTranscription AsrManager::transcribeChunk(const std::vector<float>& samplesIn,
                                                           TdtDecoderState& decoderState, const ChunkRequest& request) {
    const std::vector<int>& previousTokens = request.previousTokens;
    const std::optional<std::vector<int>>& ts = request.previousTokenTimestamps;
    const int g = request.globalFrameOffset;
    const int F = request.stableTokenFloor;
    const int W = request.previousWindowTokenStart;
    const TokenPostProcessor tokenText = tokens();
    using S = SeamReconciliation;

    auto [samples, length] = TdtWindowDecoder::frameAlignedAudio(samplesIn, previousTokens.empty());
    // Short windows are filled with zeros up to maxModelSamples, while length keeps the value
    // frameAlignedAudio returned and reaches the decoder as originalLength.
    if (samples.size() < static_cast<std::size_t>(ASRConstants::maxModelSamples))
        samples.resize(ASRConstants::maxModelSamples, 0.0f);

    const auto version = modelVersion();
    const bool isJa = version == AsrModelVersion::tdtJa;
    const int K = static_cast<int>(previousTokens.size());
    const std::vector<std::string> previousPieces = tokenText.piecesOf(previousTokens);

    bool reanchored = false;
    bool endAnchor = false;
    int anchor = 0;
    int s = 0;
    if (K > 0 && ts) {
        reanchored = true;
        const int maxTs = ts->empty() ? 0 : *std::max_element(ts->begin(), ts->end());
        // Without one timestamp per token an index cannot be turned into a frame, so the anchor is
        // the latest time and endAnchor switches the seam step off.
        if (static_cast<int>(ts->size()) != K) {
            anchor = maxTs;
            s = 0;
            endAnchor = true;
        } else if (isJa) {
            // The search takes in the last 12 frames of the previous tokens, but starts no earlier
            // than 12 frames into this window: g 100 and maxTs 130 give max(112, 118) = 118.
            const int threshold = std::max(g + 12, maxTs - 12);
            std::optional<int> first;
            for (int i = 0; i < K; ++i)
                if ((*ts)[static_cast<std::size_t>(i)] >= threshold) {
                    first = i;
                    break;
                }
            const int candidate = first ? std::max({*first, F, W}) : 0;
            // A hit at index 0 is refused even if a floor raises the candidate, and a candidate of
            // K or more has no timestamp to read; both fall back to the end anchor.
            if (first && *first >= 1 && candidate < K) {
                s = candidate;
                anchor = (*ts)[static_cast<std::size_t>(s)];
            } else {
                anchor = maxTs;
                s = 0;
                endAnchor = true;
            }
        } else {
            const auto idx = S::trailingWordStartIndex(previousPieces);
            // The floor can push the anchor into the trailing word: idx 7 and F 9 with 12 tokens
            // give s = 9, leaving tokens 7 and 8 fixed.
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
        // The anchor is a global frame, so g is subtracted, and 5 more frames are allowed as
        // margin: 130 - 100 - 5 = 25. An anchor of 103 gives -2, which is raised to 0 below.
        const int contextFrames = anchor - g - 5;
        // The carried state already reflects the tokens about to be decoded again, so it is
        // replaced and decoding starts at window frame 0.
        decoderState = TdtDecoderState::make(decoderLayerCount());
        emitAfter = std::max(contextFrames, 0);
        initialTime = 0;
    }

    const TdtWindowDecoder::InferenceResult inference =
        decoder_->decode(samples,
                         {.originalLength = length,
                          .position = {.isLastChunk = request.isLastChunk,
                                       .language = request.language,
                                       .emitTokensAfterGlobalFrame = emitAfter,
                                       .initialTimeIndexOverride = initialTime}},
                         decoderState);
    const TdtHypothesis& h = inference.hypothesis;
    // These are copies because the lists are trimmed below. From here on the name tokens means
    // this vector and hides the member function called above.
    std::vector<int> tokens = h.ySequence;
    std::vector<int> frames = h.timestamps;
    std::vector<float> confidences = h.tokenConfidences;
    // Adding g puts the new frames on the same clock as the previous timestamps: window frame 20
    // at g 100 becomes 120.
    std::vector<int> absolute(frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) absolute[i] = frames[i] + g;

    // The four lists are matched by index, so leading entries leave all of them together. The
    // early return also keeps a negative count from turning into a huge unsigned one.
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
                // The new window wins if it overlaps the old tail and reaches more than 5 frames
                // past it. With prevMax 130, new frames 127, 131, 140 replace the previous tokens
                // from s on; with 127, 131, 134 the old tail stays and 127 is dropped.
                if (prevMax >= firstNew && newMax > prevMax + 5) {
                    p = static_cast<int>(ts->size()) - s;
                    droppedPrevious = p;
                    keptPrevious.resize(static_cast<std::size_t>(s));
                    keptTimestamps->resize(static_cast<std::size_t>(s));
                } else {
                    int j = 0;
                    while (j < static_cast<int>(absolute.size()) && absolute[static_cast<std::size_t>(j)] <= prevMax)
                        ++j;
                    c = j;
                    dropNew(j);
                }
            }
            if (p > 0 || c > 0) {
                logger_.debug("Window seam: dropped " + std::to_string(p) + " trailing previous token(s), " +
                              std::to_string(c) + " leading current token(s)");
            }
        } else {
            const auto trailing = S::trailingWordStartIndex(previousPieces);
            const int t = trailing.value_or(s);
            // This applies when the floor moved the anchor past the start of the trailing word.
            // The fixed tokens from t to s may have been decoded again, and they are dropped only
            // if all n match in id and lie within 10 frames of their old times.
            if (t < s && s <= K && static_cast<int>(ts->size()) == K && frames.size() == tokens.size()) {
                const int n = s - t;
                bool repeats = static_cast<int>(tokens.size()) >= n;
                for (int k = 0; repeats && k < n; ++k) {
                    repeats =
                        tokens[static_cast<std::size_t>(k)] == previousTokens[static_cast<std::size_t>(t + k)] &&
                        std::abs(absolute[static_cast<std::size_t>(k)] - (*ts)[static_cast<std::size_t>(t + k)]) <= 10;
                }
                if (repeats) dropNew(n);
            }
            std::vector<int> suppressedGlobal;
            for (int frame : h.suppressedTimestamps) suppressedGlobal.push_back(frame + g);
            const S::SeamDecision seam =
                S::reconcileFinalWindowSeam({.previousTokens = previousTokens,
                                             .previousTimestamps = *ts,
                                             .previousPieces = previousPieces,
                                             .trailingWordStart = s,
                                             .currentTokens = tokens,
                                             .currentTimestamps = absolute,
                                             .currentPieces = tokenText.piecesOf(tokens),
                                             .suppressedPieces = tokenText.piecesOf(h.suppressedTokens),
                                             .suppressedTimestamps = suppressedGlobal,
                                             .stableTokenFloor = F});
            dropNew(seam.droppedCurrent);
            droppedPrevious = seam.droppedPrevious;
            // The duplicate search below sees no previous token from s on, even one the seam kept:
            // K 10, one dropped and s 7 leave 7. The returned count is still the seam's own.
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
        // Timestamps are passed for both sides or for neither. This call shortens only the token
        // list, so the frames and confidences are brought into line further down.
        auto [deduped, count] =
            tokenText.removeDuplicateTokenSequence(keptPrevious, tokens, 12, ts ? keptTimestamps : std::nullopt,
                                                   currentFrames, reanchored ? 10 : 25, &punctuation);
        tokens = std::move(deduped);
        removed = count;
    }
    // A second test for the first token alone, made when the search above removed nothing. In that
    // case absolute still lines up with tokens, so both front entries describe the same token.
    if (unspacedCheck && removed == 0 && !tokens.empty() && keptTimestamps && !absolute.empty() &&
        S::isUnspacedJitterCopy(keptPrevious, *keptTimestamps, tokens.front(), absolute.front(), 5, 10)) {
        dropFront(tokens, 1);
        removed = 1;
    }
    if (removed >= 1) {
        dropFront(frames, static_cast<std::size_t>(removed));
        dropFront(confidences, static_cast<std::size_t>(removed));
    }
    // The frames returned count from the window start, without g. The trimmed previous list stays
    // local; the caller learns only how many of its trailing tokens were given up.
    return ChunkTranscription{std::move(tokens), std::move(frames), std::move(confidences),
                              inference.encoderSequenceLength, droppedPrevious};
}

}  // namespace vd::speech
