/*
 * Merges one chunk of model output into a fixed-size streaming state and returns the chunk's
 * fine-grained probabilities. update checks the buffer sizes first, refreshes the FIFO's
 * probabilities, joins FIFO and core frames into one run, moves frames from the front of that run
 * into the speaker cache and writes the rest back as the new FIFO. Model rows are addressed by the
 * cache and FIFO lengths found on entry, so a prediction must be applied to the state it was made
 * from, once and in order. A cache that would outgrow its slots goes through compressSpkcache.
 */
#include "speech/Diarizer/Nemotron3/Nemotron3StateUpdater.hpp"

#include <algorithm>

namespace vd::speech {

namespace {

std::size_t at(std::int64_t i) { return static_cast<std::size_t>(i); }

// A longer array passes, since only the leading NEEDED values matter. NEEDED must not be negative,
// because the cast would turn it into a huge size.
void requireValues(const char* name, std::span<const float> values, std::int64_t needed) {
    if (values.size() < at(needed)) {
        throw Nemotron3Error::inferenceFailed(std::string(name) + " holds " + std::to_string(values.size()) +
                                              " values; the update reads " + std::to_string(needed));
    }
}

}  // namespace

Nemotron3StateUpdater::Nemotron3StateUpdater(Nemotron3Config config, std::vector<float> silenceEmbedding)
    : config_(std::move(config)), silenceEmbedding_(std::move(silenceEmbedding)) {
    // The checks read the members because both parameters have been moved from. validate runs
    // first, so the expected length comes from an accepted configuration.
    config_.validate();
    if (silenceEmbedding_.size() != at(config_.preEncoderDims())) {
        throw Nemotron3Error::invalidState("the silence embedding has " + std::to_string(silenceEmbedding_.size()) +
                                           " values, expected " + std::to_string(config_.preEncoderDims()));
    }
}

Nemotron3ChunkResult Nemotron3StateUpdater::update(Nemotron3StreamingState& state,
                                                   std::span<const float> chunkEmbeddings, std::int64_t chunkEncLength,
                                                   std::span<const float> predictions,
                                                   std::span<const float> highResPredictions, std::int64_t lc,
                                                   std::int64_t rc) const {
    const std::int64_t speakers = config_.numSpeakers();
    const std::int64_t dims = config_.preEncoderDims();
    const std::int64_t upsample = config_.upsampleFactor();
    // Entry lengths are kept apart because the model laid out its rows by them, while the state's
    // own lengths change further down.
    const std::int64_t cache = state.spkcacheLength;
    const std::int64_t fifo = state.fifoLength;

    if (lc < 0 || rc < 0) {
        throw Nemotron3Error::invalidState("negative chunk context: left " + std::to_string(lc) + ", right " +
                                           std::to_string(rc));
    }
    if (state.spkcache.size() != at(config_.spkcacheLen * dims) ||
        state.spkcachePreds.size() != at(config_.spkcacheLen * speakers) ||
        state.fifo.size() != at(config_.fifoLen * dims) || state.fifoPreds.size() != at(config_.fifoLen * speakers) ||
        cache < 0 || cache > config_.spkcacheLen || fifo < 0 || fifo > config_.fifoLen) {
        throw Nemotron3Error::invalidState("the streaming state does not match the configuration (cache " +
                                           std::to_string(cache) + ", FIFO " + std::to_string(fifo) + " frames)");
    }

    // Only frames the chunk really has: a chunk cut short by the end of the
    // audio lacks its right context too, and those missing frames are no
    // core.
    const std::int64_t capacity = config_.chunkEncFrames();
    // With 10 valid frames, lc 1 and rc 2 the core is 7; with only 2 valid frames the difference
    // is -1 and the core becomes 0.
    const std::int64_t core = std::max<std::int64_t>(0, std::min(chunkEncLength, capacity) - lc - rc);
    const std::int64_t a = cache + fifo + lc;
    const std::int64_t b = a + core;
    // Without a core, only the cache and FIFO rows of the predictions matter, so the chunk's rows
    // may be absent.
    requireValues("speaker_preds", predictions, (core > 0 ? b : cache + fifo) * speakers);
    if (core > 0) {
        requireValues("speaker_preds_10ms", highResPredictions, b * upsample * speakers);
        requireValues("chunk_pre_encode_embs", chunkEmbeddings, (lc + core) * dims);
    }

    // 1. The FIFO's probabilities are always the latest the model produced.
    std::copy(predictions.begin() + cache * speakers, predictions.begin() + (cache + fifo) * speakers,
              state.fifoPreds.begin());

    Nemotron3ChunkResult result;
    result.numSpeakers = speakers;
    result.frameCount = core * upsample;
    // With cache 3, FIFO 2, lc 1 and core 4, a is 6 and b is 10; at an upsample factor of 8 this
    // takes rows 48 to 79, which are the 32 rows of frameCount.
    result.probabilities.assign(highResPredictions.begin() + a * upsample * speakers,
                                highResPredictions.begin() + b * upsample * speakers);

    // 2. FIFO then core, as one run of frames.
    const std::int64_t frames = fifo + core;
    // The FIFO frames are copied out because step 4 overwrites state.fifo from its start.
    std::vector<float> runEmbeddings(state.fifo.begin(), state.fifo.begin() + fifo * dims);
    runEmbeddings.insert(runEmbeddings.end(), chunkEmbeddings.begin() + lc * dims,
                         chunkEmbeddings.begin() + (lc + core) * dims);
    // These are the probabilities step 1 has just refreshed, so the run holds one model pass
    // throughout. Row i of runPreds belongs to row i of runEmbeddings.
    std::vector<float> runPreds(state.fifoPreds.begin(), state.fifoPreds.begin() + fifo * speakers);
    runPreds.insert(runPreds.end(), predictions.begin() + a * speakers, predictions.begin() + b * speakers);

    // 3. What moves into the cache: the overflow (at least the update
    // period), or the whole FIFO when the chunk brought no frame.
    std::int64_t pop = 0;
    if (core == 0) {
        pop = frames;
    } else if (frames > config_.fifoLen) {
        // With fifoLen 40, an update period of 30 and 45 frames, the overflow is 5 but 30 frames
        // move and 15 stay. The outer min keeps a long period from taking more frames than the run
        // has, and what stays never exceeds fifoLen.
        pop = std::min(frames, std::max(config_.spkcacheUpdatePeriod, frames - config_.fifoLen));
    }
    if (pop > 0) {
        const std::int64_t grown = cache + pop;
        if (grown > config_.spkcacheLen) {
            // Before the first compression the model's own view of the cache
            // frames scores them; after it, the stored one.
            const float* cachePreds = state.spkcacheCompressed ? state.spkcachePreds.data() : predictions.data();
            // Both inputs are built as copies, cached frames first and popped frames after them,
            // so the results can be written over the state's buffers.
            std::vector<float> embeddings(state.spkcache.begin(), state.spkcache.begin() + cache * dims);
            embeddings.insert(embeddings.end(), runEmbeddings.begin(), runEmbeddings.begin() + pop * dims);
            std::vector<float> preds(cachePreds, cachePreds + cache * speakers);
            preds.insert(preds.end(), runPreds.begin(), runPreds.begin() + pop * speakers);
            auto compressed = compressSpkcache(embeddings, preds, grown);
            std::copy(compressed.embeddings.begin(), compressed.embeddings.end(), state.spkcache.begin());
            std::copy(compressed.predictions.begin(), compressed.predictions.end(), state.spkcachePreds.begin());
            // The cache now counts as full, so any later pop through update exceeds spkcacheLen
            // and compresses again.
            state.spkcacheLength = config_.spkcacheLen;
            state.spkcacheCompressed = true;
        } else {
            // The popped frames fit behind the cached ones, so they are appended in time order
            // with no scoring.
            std::copy(runEmbeddings.begin(), runEmbeddings.begin() + pop * dims, state.spkcache.begin() + cache * dims);
            std::copy(runPreds.begin(), runPreds.begin() + pop * speakers,
                      state.spkcachePreds.begin() + cache * speakers);
            state.spkcacheLength = grown;
        }
    }

    // 4. The rest is the new FIFO; zero past it.
    const std::int64_t kept = frames - pop;
    // copy returns the end of what it wrote, and fill clears from there, so no frame of the
    // previous FIFO stays behind the new length.
    std::fill(std::copy(runEmbeddings.begin() + pop * dims, runEmbeddings.end(), state.fifo.begin()), state.fifo.end(),
              0.0f);
    std::fill(std::copy(runPreds.begin() + pop * speakers, runPreds.end(), state.fifoPreds.begin()),
              state.fifoPreds.end(), 0.0f);
    state.fifoLength = kept;
    return result;
}

speakercache::CompressedCache Nemotron3StateUpdater::compressSpkcache(std::span<const float> embeddings,
                                                                      std::span<const float> preds,
                                                                      std::int64_t frameCount) const {
    // Embeddings and probabilities must both cover frameCount frames in the same order; update
    // passes the cached and popped frames joined.
    const auto scoring = speakercache::scoringOf(config_, true);
    return speakercache::compress(embeddings, preds, frameCount, config_.preEncoderDims(), silenceEmbedding_, scoring);
}

}  // namespace vd::speech
