/*
 * Advances the streaming memory by one chunk, reading the model's predictions as one flat array
 * ordered by frame: cache, FIFO, left context, core, right context. streamingUpdate checks the
 * sizes, cuts its result out of that array, then moves frames one way: core into FIFO, oldest FIFO
 * frames into the speaker cache, and an overfull cache through speakercache::compress. The silence
 * mean is updated between the last two moves, so compression already uses it. All progress lives
 * in the caller's state, whose lengths on entry must be those the predictions were computed with.
 */
#include "speech/Diarizer/Sortformer/SortformerStateUpdater.hpp"

#include <algorithm>
#include <cmath>

#include "speech/Diarizer/Sortformer/SortformerError.hpp"
#include "speech/Diarizer/Sortformer/SpeakerCacheSelection.hpp"

namespace vd::speech {

namespace {

// A negative value would wrap to a huge index, so streamingUpdate tests signs before its lengths
// and contexts get here.
std::size_t at(std::int64_t i) { return static_cast<std::size_t>(i); }

// Both numbers count float values, not frames: 242 frames needed of 4 speakers against 235 given
// ends in "968 > 940".
std::string exceeds(const char* what, std::int64_t needed, std::size_t count) {
    return std::string(what) + std::to_string(needed) + " > " + std::to_string(count);
}

// VALUES must not view TO itself, since the insertion may move the storage it points into.
template <typename T>
void append(std::vector<T>& to, std::span<const T> values) {
    to.insert(to.end(), values.begin(), values.end());
}

}  // namespace

SortformerStateUpdater::SortformerStateUpdater(SortformerConfig config)
    : logger_("SortformerStateUpdater"), config_(std::move(config)) {
    // Checks the member, because the parameter has already been moved from.
    config_.validate();
}

StreamingUpdateResult SortformerStateUpdater::streamingUpdate(SortformerStreamingState& state,
                                                              std::span<const float> chunk,
                                                              std::span<const float> preds, std::int64_t leftContext,
                                                              std::int64_t rightContext) const {
    const std::int64_t speakers = config_.numSpeakers();
    const std::int64_t dims = config_.preEncoderDims();
    // Copies of the lengths on entry. Every offset into PREDS uses them, also after the state's
    // own lengths have grown below.
    const std::int64_t cache = state.spkcacheLength;
    const std::int64_t fifo = state.fifoLength;

    // Checked before anything changes: what the steps below index by.
    if (chunk.size() % at(dims) != 0) {
        throw SortformerError::insufficientChunkLength(
            "Chunk embeddings are not whole frames in streaming update: " + std::to_string(chunk.size()) + " values, " +
            std::to_string(dims) + " per frame");
    }
    if (preds.size() % at(speakers) != 0) {
        throw SortformerError::insufficientPredsLength(
            "Predictions are not whole frames in streaming update: " + std::to_string(preds.size()) + " values, " +
            std::to_string(speakers) + " per frame");
    }
    if (leftContext < 0 || rightContext < 0) {
        throw SortformerError::invalidState("Negative context in streaming update: left " +
                                            std::to_string(leftContext) + ", right " + std::to_string(rightContext));
    }
    // The signs come first so that no negative product reaches the cast. A state after cleanup()
    // is refused here too, as its silence mean is empty rather than dims long.
    if (cache < 0 || fifo < 0 || state.spkcache.size() != at(cache * dims) || state.fifo.size() != at(fifo * dims) ||
        (state.spkcachePreds && state.spkcachePreds->size() != at(cache * speakers)) ||
        (state.fifoPreds && state.fifoPreds->size() != at(fifo * speakers)) ||
        state.meanSilenceEmbedding.size() != at(dims)) {
        throw SortformerError::invalidState("The streaming state's arrays do not match its lengths (cache " +
                                            std::to_string(cache) + ", FIFO " + std::to_string(fifo) + " frames)");
    }

    // 1. The FIFO's probabilities are always the latest the model produced.
    if (fifo > 0) {
        if (preds.size() < at((cache + fifo) * speakers)) {
            throw SortformerError::insufficientPredsLength(exceeds(
                "Not enough predictions for FIFO in streaming update: ", (cache + fifo) * speakers, preds.size()));
        }
        // This replaces what earlier calls stored, with the same number of values. A throw further
        // down therefore leaves new probabilities but still a consistent state.
        state.fifoPreds.emplace(preds.begin() + cache * speakers, preds.begin() + (cache + fifo) * speakers);
    }

    // 2. The core between the contexts.
    const std::int64_t chunkFrames = static_cast<std::int64_t>(chunk.size()) / dims;
    // With 14 chunk frames, 1 of left and 7 of right context, the core is 6 frames. Zero is
    // allowed and confirms nothing.
    const std::int64_t core = chunkFrames - leftContext - rightContext;
    if (core < 0) {
        throw SortformerError::insufficientChunkLength(exceeds(
            "Not enough chunk embeddings for streaming update: ", (leftContext + rightContext) * dims, chunk.size()));
    }
    const auto coreEmbeddings = chunk.subspan(at(leftContext * dims), at(core * dims));

    // 3. Confirmed and tentative probabilities.
    const std::int64_t a = cache + fifo + leftContext;
    // Frame bounds in PREDS: the core is [a, b), the right context [b, c). With cache 188, FIFO
    // 40, left 1, core 6 and right 7 they are 229, 235 and 242, so for 4 speakers the confirmed
    // values are 916 to 939 and the tentative ones 940 to 967. Values past c are ignored.
    const std::int64_t b = a + core;
    const std::int64_t c = b + rightContext;
    if (preds.size() < at(c * speakers)) {
        // Both cases refuse the call; this only picks the message that names the part that is
        // short. It has to happen before step 4, which changes the FIFO's embeddings and length.
        if (preds.size() >= at(b * speakers)) {
            throw SortformerError::insufficientPredsLength(exceeds(
                "Not enough predictions for tentative predictions in streaming update: ", c * speakers, preds.size()));
        }
        throw SortformerError::insufficientPredsLength(
            exceeds("Not enough predictions for chunk in streaming update: ", b * speakers, preds.size()));
    }
    StreamingUpdateResult result;
    result.numSpeakers = speakers;
    result.confirmed.assign(preds.begin() + a * speakers, preds.begin() + b * speakers);
    result.tentative.assign(preds.begin() + b * speakers, preds.begin() + c * speakers);

    // 4. Push the core.
    append(state.fifo, coreEmbeddings);
    state.fifoLength += core;
    if (state.fifoPreds) {
        // T is spelled out because it cannot be deduced from a vector where a span is expected.
        append<float>(*state.fifoPreds, result.confirmed);
    } else {
        // Reached only when the FIFO was empty on entry and never had probabilities. A FIFO
        // drained by a pop keeps an empty array and takes the branch above.
        state.fifoPreds = result.confirmed;
    }

    // 5. Overflow into the cache.
    if (state.fifoLength > config_.fifoLen) {
        if (!state.fifoPreds) {
            logger_.error(
                "FIFO predictions are nil immediately after updating them during streaming update. THIS SHOULD NEVER "
                "HAPPEN!");
            return result;
        }
        auto& fifoPreds = *state.fifoPreds;
        // Moves a whole update period at once, more if the excess is larger, but never more than
        // the FIFO holds. With fifoLen 40, a period of 31 and 46 frames, the excess is 6, 31
        // frames move and 15 stay. Larger pops mean fewer compressions.
        const std::int64_t pop =
            std::min(state.fifoLength, std::max(config_.spkcacheUpdatePeriod, state.fifoLength - config_.fifoLen));
        // Both spans look into the FIFO's own arrays, so they must be used up before the erasures
        // below.
        const std::span<const float> poppedEmbeddings(state.fifo.data(), at(pop * dims));
        const std::span<const float> poppedPreds(fifoPreds.data(), at(pop * speakers));
        // Each frame is counted once, as it leaves the FIFO, and before compression fills slots
        // with the mean.
        updateSilenceProfile(state, poppedEmbeddings, poppedPreds, pop);

        append(state.spkcache, poppedEmbeddings);
        state.spkcacheLength += pop;
        // Unlike the FIFO's, these probabilities are not refreshed from PREDS once they exist;
        // they stay as compression copied them. Until the first overflow none are stored, because
        // PREDS brings the cache's with every call.
        if (state.spkcachePreds) {
            append(*state.spkcachePreds, poppedPreds);
        } else if (state.spkcacheLength > config_.spkcacheLen) {
            // First overflow: the model's view of the cache frames it was
            // given, then the frames just moved.
            std::vector<float> cachePreds(preds.begin(), preds.begin() + cache * speakers);
            append(cachePreds, poppedPreds);
            state.spkcachePreds = std::move(cachePreds);
        }
        state.fifo.erase(state.fifo.begin(), state.fifo.begin() + pop * dims);
        fifoPreds.erase(fifoPreds.begin(), fifoPreds.begin() + pop * speakers);
        state.fifoLength -= pop;

        // The same condition filled spkcachePreds above if it was absent, so compression always
        // finds it here.
        if (state.spkcacheLength > config_.spkcacheLen) compressSpkcache(state);
    }
    return result;
}

// Folds the silent frames into the mean one by one, without keeping them: a mean of 2 over 3
// frames and a new value of 6 give (2 × 3 + 6) / 4 = 3.
void SortformerStateUpdater::updateSilenceProfile(SortformerStreamingState& state, std::span<const float> embeddings,
                                                  std::span<const float> preds, std::int64_t frameCount) const {
    const std::int64_t speakers = config_.numSpeakers();
    const std::int64_t dims = config_.preEncoderDims();
    auto& mean = state.meanSilenceEmbedding;
    for (std::int64_t t = 0; t < frameCount; ++t) {
        float sum = 0;
        for (std::int64_t s = 0; s < speakers; ++s) sum += preds[at(t * speakers + s)];
        // A frame is silent when its speakers' probabilities together stay under the threshold: at
        // 0.2, four times 0.01 counts and a single 0.3 does not. The negated test also skips a sum
        // that is not a number, which would otherwise spoil the mean for good.
        if (!(sum < config_.silenceThreshold)) continue;
        const auto n = static_cast<float>(state.silenceFrameCount);
        const auto n1 = static_cast<float>(state.silenceFrameCount + 1);
        const float* x = embeddings.data() + t * dims;
        for (std::int64_t i = 0; i < dims; ++i) mean[at(i)] = (mean[at(i)] * n + x[i]) / n1;
        state.silenceFrameCount += 1;
    }
}

void SortformerStateUpdater::compressSpkcache(SortformerStreamingState& state) const {
    if (!state.spkcachePreds) return;
    const auto scoring = speakercache::scoringOf(config_, false);
    // The result owns its arrays, so the state's can be overwritten although they were the input.
    auto compressed = speakercache::compress(state.spkcache, *state.spkcachePreds, state.spkcacheLength,
                                             config_.preEncoderDims(), state.meanSilenceEmbedding, scoring);
    // Assigned, not swapped: the arrays keep the room reserved for them.
    state.spkcache.assign(compressed.embeddings.begin(), compressed.embeddings.end());
    // Embeddings, probabilities and length change together; the next streamingUpdate refuses a
    // state in which they disagree.
    state.spkcachePreds->assign(compressed.predictions.begin(), compressed.predictions.end());
    state.spkcacheLength = config_.spkcacheLen;
}

// Extreme inputs stay finite: for a very negative x the exponential becomes infinite and the
// result 0, for a very large x the result is 1.
std::vector<float> SortformerStateUpdater::applySigmoid(std::span<const float> logits) {
    std::vector<float> out(logits.size());
    std::transform(logits.begin(), logits.end(), out.begin(), [](float x) { return 1.0f / (1.0f + std::exp(-x)); });
    return out;
}

}  // namespace vd::speech
