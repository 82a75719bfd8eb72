// The Sortformer speaker-cache update against the numpy reference: chunks
// of seeded meeting-like probabilities and random embeddings per preset
// (enough for the cache to be compressed several times), FIFO, cache, cache
// probabilities, silence mean and the returned probabilities compared after
// every chunk.

#include <filesystem>
#include <random>

#include <gtest/gtest.h>

#include "speech/Diarizer/Sortformer/SortformerStateUpdater.hpp"
#include "tests/speech/Diarizer/SpeakerCacheReference.hpp"

namespace vd::speech {
namespace {

using test::RecordReader;
using test::RecordWriter;

// Runs the updater over all chunks first, keeping a copy of the result and state after each one,
// then replays the same inputs through the Python reference and compares the two chunk by chunk.
// The C++ run has to come first because the number of prediction rows in a chunk depends on its
// current cache and FIFO lengths. Inputs and answers travel as plain sequences of records, so the
// order of the writes and reads here must match the order the reference script uses.
struct Snapshot {
    StreamingUpdateResult result;
    SortformerStreamingState state;
};

std::string configJson(const SortformerConfig& c) {
    // std::to_string prints floating-point values with six decimals, so a finer setting would
    // reach the reference rounded. Context and chunk lengths are left out because each chunk
    // record carries its own counts.
    return "{\"fifoLen\": " + std::to_string(c.fifoLen) + ", \"spkcacheLen\": " + std::to_string(c.spkcacheLen) +
           ", \"spkcacheUpdatePeriod\": " + std::to_string(c.spkcacheUpdatePeriod) +
           ", \"spkcacheSilFramesPerSpk\": " + std::to_string(c.spkcacheSilFramesPerSpk) +
           ", \"silenceThreshold\": " + std::to_string(c.silenceThreshold) +
           ", \"predScoreThreshold\": " + std::to_string(c.predScoreThreshold) +
           ", \"scoresBoostLatest\": " + std::to_string(c.scoresBoostLatest) +
           ", \"strongBoostRate\": " + std::to_string(c.strongBoostRate) +
           ", \"weakBoostRate\": " + std::to_string(c.weakBoostRate) +
           ", \"minPosScoresRate\": " + std::to_string(c.minPosScoresRate) + "}";
}

// A is the C++ value, B the reference's.
::testing::AssertionResult near(const std::optional<std::vector<float>>& a, const std::optional<std::vector<float>>& b,
                                const char* what) {
    // Absence is part of the result: the cache predictions are missing until the first
    // compression, and both sides must agree on when they appear.
    if (a.has_value() != b.has_value()) {
        return ::testing::AssertionFailure() << what << ": present " << a.has_value() << " vs " << b.has_value();
    }
    if (!a) return ::testing::AssertionSuccess();
    if (a->size() != b->size()) {
        return ::testing::AssertionFailure() << what << ": " << a->size() << " values vs " << b->size();
    }
    // Plain pointers: test code is built unoptimised and this runs over
    // millions of values.
    const float* x = a->data();
    const float* y = b->data();
    for (std::size_t i = 0, n = a->size(); i < n; ++i) {
        const float d = x[i] - y[i];
        // Written as a negated range test so that a NaN difference fails. Testing for d outside
        // the range would let NaN through, as both comparisons would be false.
        if (!(d <= 1e-6f && d >= -1e-6f)) {
            return ::testing::AssertionFailure() << what << "[" << i << "]: " << x[i] << " vs " << y[i];
        }
    }
    return ::testing::AssertionSuccess();
}

void runAgainstReference(const SortformerConfig& config, int chunks, unsigned seed) {
    if (!vd::test::pythonHas({"numpy"})) GTEST_SKIP() << "the reference needs /usr/bin/python3 with numpy";
    const std::int64_t speakers = config.numSpeakers();
    const std::int64_t dims = config.preEncoderDims();
    const SortformerStateUpdater updater(config);
    SortformerStreamingState state(config);
    std::mt19937 random(seed);
    RecordWriter input;
    std::vector<Snapshot> ours;
    std::int64_t position = 0;
    for (int k = 0; k < chunks; ++k) {
        // The stream starts and ends as a real one would: no left context at first, then at the
        // end a shorter core with no right context. With a core of 6 and a right context of 7, the
        // last chunk has 6 / 2 + 1 = 4 core frames and the one before it looks ahead 7 / 2 = 3, no
        // further than those 4.
        const std::int64_t lc = k == 0 ? 0 : config.chunkLeftContext;
        const std::int64_t core = k == chunks - 1 ? config.chunkLen / 2 + 1 : config.chunkLen;
        const std::int64_t rc = k == chunks - 1   ? 0
                                : k == chunks - 2 ? config.chunkRightContext / 2
                                                  : config.chunkRightContext;
        const std::int64_t frames = lc + core + rc;
        // Read before the update, which changes both lengths.
        const std::int64_t predFrames = state.spkcacheLength + state.fifoLength + frames;
        const auto chunk = test::randomValues(random, static_cast<std::size_t>(frames * dims));
        const auto preds = test::meetingProbabilities(random, predFrames, speakers, position);
        input.integer(frames);
        input.integer(lc);
        input.integer(rc);
        input.integer(predFrames);
        input.floats(chunk);
        input.floats(preds);
        auto result = updater.streamingUpdate(state, chunk, preds, lc, rc);
        // The state is copied, not referenced, because the next chunk changes it in place.
        ours.push_back({std::move(result), state});
        // Only the core moves the position on; context frames belong to the neighbouring chunks.
        position += core;
    }
    ASSERT_TRUE(state.spkcachePreds) << "the run never compressed the cache";

    // The seed names the file, so each preset needs its own seed to keep parallel runs from
    // overwriting one another's input.
    const auto path = std::filesystem::temp_directory_path() / ("sortformer-" + std::to_string(seed) + ".bin");
    input.save(path);
    RecordReader reference(test::runSpeakerCacheReference("sortformer", configJson(config), path));
    for (int k = 0; k < chunks; ++k) {
        SCOPED_TRACE("chunk " + std::to_string(k));
        const auto& [result, s] = ours[static_cast<std::size_t>(k)];
        // Each call takes the next record from the reader, so these lines cannot be reordered.
        // Stopping at the first mismatch also points at its origin, since a wrong state carries
        // over into later chunks.
        ASSERT_TRUE(near(result.confirmed, reference.array(), "confirmed"));
        ASSERT_TRUE(near(result.tentative, reference.array(), "tentative"));
        ASSERT_TRUE(near(s.fifo, reference.array(), "fifo"));
        ASSERT_TRUE(near(s.fifoPreds, reference.array(), "fifoPreds"));
        ASSERT_TRUE(near(s.spkcache, reference.array(), "spkcache"));
        ASSERT_TRUE(near(s.spkcachePreds, reference.array(), "spkcachePreds"));
        ASSERT_TRUE(near(s.meanSilenceEmbedding, reference.array(), "meanSilenceEmbedding"));
        ASSERT_EQ(s.silenceFrameCount, reference.integer());
        // Lengths count frames and the arrays count values, so the two must stay in step after
        // every update.
        ASSERT_EQ(s.fifo.size(), static_cast<std::size_t>(s.fifoLength * dims));
        ASSERT_EQ(s.spkcache.size(), static_cast<std::size_t>(s.spkcacheLength * dims));
    }
    // Leftover records would mean that the reference wrote more than was compared.
    EXPECT_TRUE(reference.done());
}

// With this preset the cache first exceeds its 188 frames at the 38th chunk, so a run much shorter
// than 64 would fail the compression check.
TEST(SpeakerCacheReferenceTest, FastPreset) { runAgainstReference(SortformerConfig::fastV2_1(), 64, 1); }
TEST(SpeakerCacheReferenceTest, BalancedPreset) { runAgainstReference(SortformerConfig::balancedV2_1(), 96, 2); }
TEST(SpeakerCacheReferenceTest, HighContextPreset) { runAgainstReference(SortformerConfig::highContextV2_1(), 40, 3); }

}  // namespace
}  // namespace vd::speech
