// The Nemotron-3 speaker-cache update: a chunk cut short by the end of the
// audio counts only the frames it has, short model outputs are refused, and
// 40 chunks per preset agree with the numpy reference after every chunk.

#include <filesystem>
#include <random>

#include <gtest/gtest.h>

#include "speech/Diarizer/Nemotron3/Nemotron3StateUpdater.hpp"
#include "tests/speech/Diarizer/SpeakerCacheReference.hpp"

namespace vd::speech {
namespace {

// The embedding width: each encoder frame takes 512 consecutive floats, so frame n starts at n *
// 512 in an embeddings, FIFO or cache buffer.
constexpr std::int64_t dims = 512;
constexpr std::int64_t speakers = 8;
// High-resolution rows per encoder frame. Frame counts in a chunk result are in these finer rows,
// while chunk lengths, contexts and positions passed to the updater are in encoder frames: 340
// core frames come out as 2720.
constexpr std::int64_t upsample = 8;

// One model call as flat row-major buffers: embeddings cover the chunk alone, whereas preds and
// hires cover the whole packed sequence of cache, FIFO and chunk.
struct ModelOutput {
    std::vector<float> embeddings;
    std::vector<float> preds;
    std::vector<float> hires;
};

// Sizes the buffers for a full chunk, so a shorter chunk simply leaves the tail unread. The
// position is scaled by 8 for hires so that both resolutions describe the same stretch of the
// meeting. The braced return evaluates its items left to right, which fixes the order of draws
// from the generator and keeps a seed reproducible.
ModelOutput randomOutput(std::mt19937& random, const Nemotron3Config& config, std::int64_t position) {
    const std::int64_t packed = config.packedFrames();
    return {test::randomValues(random, static_cast<std::size_t>(config.chunkEncFrames() * dims)),
            test::meetingProbabilities(random, packed, speakers, position),
            test::meetingProbabilities(random, packed * upsample, speakers, position * upsample)};
}

TEST(Nemotron3StateUpdaterTest, AChunkCutShortCountsOnlyItsOwnFrames) {
    // 30 s with the offline preset: the first chunk holds core 2720 mel
    // frames and 281 of right context, 376 encoder frames of which 36 are
    // right context: 340 core frames, 2720 output frames.
    const auto config = Nemotron3Config::offline();
    const Nemotron3StateUpdater updater(config, std::vector<float>(dims, -1.0f));
    Nemotron3StreamingState state(config);
    std::mt19937 random(1);
    const auto out = randomOutput(random, config, 0);
    const auto result = updater.update(state, out.embeddings, 376, out.preds, out.hires, 0, 36);
    EXPECT_EQ(result.frameCount, 2720);
    EXPECT_EQ(result.probabilities.size(), 2720u * speakers);
    EXPECT_EQ(result.numSpeakers, speakers);
    // The cache and FIFO are still empty and the left context is 0, so the chunk's rows start at
    // row 0 of the model output and the result is a plain prefix of hires. Later chunks lie behind
    // the cache and FIFO rows.
    EXPECT_TRUE(std::equal(result.probabilities.begin(), result.probabilities.end(), out.hires.begin()));
    // 340 frames into a FIFO of 40: 300 move (the period), over the cache's
    // 264, so it is compressed; the FIFO keeps the last 40 core frames.
    EXPECT_EQ(state.fifoLength, 40);
    EXPECT_EQ(state.spkcacheLength, 264);
    EXPECT_TRUE(state.spkcacheCompressed);
    EXPECT_TRUE(std::equal(state.fifo.begin(), state.fifo.end(), out.embeddings.begin() + 300 * dims));

    // The second, last chunk: 281 mel frames, no right context.
    const auto last = randomOutput(random, config, 340);
    const auto tail = updater.update(state, last.embeddings, 36, last.preds, last.hires, 0, 0);
    // 281 mel frames at 8 per encoder frame make 35.125, rounded up to 36 encoder frames; all of
    // them are core here, giving 36 * 8 = 288 output frames.
    EXPECT_EQ(tail.frameCount, 288);
}

// With 3 frames and a right context of 4, the core length would be -1. It must count as 0, giving
// an empty result, while the FIFO still drains into the cache.
TEST(Nemotron3StateUpdaterTest, AChunkWithoutFramesMovesTheWholeFifo) {
    const auto config = Nemotron3Config::fast();
    const Nemotron3StateUpdater updater(config, std::vector<float>(dims, 0.0f));
    Nemotron3StreamingState state(config);
    std::mt19937 random(2);
    const auto out = randomOutput(random, config, 0);
    updater.update(state, out.embeddings, 13, out.preds, out.hires, 0, 4);
    // 13 frames less 4 of right context leave 9 core frames, which fit the FIFO of 40, so nothing
    // has moved to the cache yet.
    ASSERT_EQ(state.fifoLength, 9);
    const auto none = updater.update(state, out.embeddings, 3, out.preds, out.hires, 0, 4);
    EXPECT_EQ(none.frameCount, 0);
    EXPECT_TRUE(none.probabilities.empty());
    EXPECT_EQ(state.fifoLength, 0);
    EXPECT_EQ(state.spkcacheLength, 9);
    // The buffer keeps its full size of 40 rows and the vacated rows are zeroed, so stale
    // embeddings cannot linger behind a length of 0.
    EXPECT_EQ(state.fifo, std::vector<float>(40 * dims, 0.0f));
    // The 9 rows arrive in their original order and uncompressed, since they are far below the
    // cache's 264; the rows after them stay zero.
    EXPECT_TRUE(std::equal(state.spkcache.begin(), state.spkcache.begin() + 9 * dims, out.embeddings.begin()));
    EXPECT_EQ(std::vector<float>(state.spkcache.begin() + 9 * dims, state.spkcache.end()),
              std::vector<float>((264 - 9) * dims, 0.0f));
}

// Each case spoils one argument and leaves the others valid, so the message identifies the check
// that fired. The state must be the same after every refusal, which also lets the cases share one
// state.
TEST(Nemotron3StateUpdaterTest, ShortOutputsAreRefusedBeforeAnyChange) {
    const auto config = Nemotron3Config::fast();
    const Nemotron3StateUpdater updater(config, std::vector<float>(dims, 0.0f));
    Nemotron3StreamingState state(config);
    std::mt19937 random(3);
    const auto out = randomOutput(random, config, 0);
    // Puts 9 frames in the FIFO, which sets the sizes expected below. The next chunk's 9 core rows
    // end at row 0 + 9 + 9 = 18, so the update reads 18 * 8 = 144 preds, 144 * 8 = 1152 hires
    // values and 9 * 512 = 4608 embedding values. Right-context rows are not needed.
    updater.update(state, out.embeddings, 13, out.preds, out.hires, 0, 4);
    const auto before = state;
    struct Case {
        std::size_t embeddings, preds, hires;
        std::int64_t lc;
        std::string message;
    };
    const std::vector<Case> cases = {
        {out.embeddings.size(), 10 * speakers, out.hires.size(), 0,
         "Nemotron 3 diarization inference failed: speaker_preds holds 80 values; the update reads 144"},
        {out.embeddings.size(), out.preds.size(), 100, 0,
         "Nemotron 3 diarization inference failed: speaker_preds_10ms holds 100 values; the update reads 1152"},
        {8 * dims, out.preds.size(), out.hires.size(), 0,
         "Nemotron 3 diarization inference failed: chunk_pre_encode_embs holds 4096 values; the update reads 4608"},
        {out.embeddings.size(), out.preds.size(), out.hires.size(), -1,
         "Invalid Nemotron 3 diarization state: negative chunk context: left -1, right 4"},
    };
    for (const auto& c : cases) {
        try {
            updater.update(state, std::span(out.embeddings).first(c.embeddings), 13,
                           std::span(out.preds).first(c.preds), std::span(out.hires).first(c.hires), c.lc, 4);
            ADD_FAILURE() << c.message << ": accepted";
        } catch (const Nemotron3Error& e) {
            EXPECT_EQ(e.what(), c.message);
        }
        EXPECT_EQ(state.fifo, before.fifo);
        EXPECT_EQ(state.fifoPreds, before.fifoPreds);
        EXPECT_EQ(state.fifoLength, before.fifoLength);
    }
}

// Carries the preset to the Python reference, so both sides run with the same settings.
// std::to_string prints floating-point values with six decimals, so a setting with finer digits
// would reach the reference rounded.
std::string configJson(const Nemotron3Config& c) {
    return "{\"chunkLen\": " + std::to_string(c.chunkLen) +
           ", \"chunkLeftContext\": " + std::to_string(c.chunkLeftContext) +
           ", \"chunkRightContext\": " + std::to_string(c.chunkRightContext) +
           ", \"fifoLen\": " + std::to_string(c.fifoLen) + ", \"spkcacheLen\": " + std::to_string(c.spkcacheLen) +
           ", \"spkcacheUpdatePeriod\": " + std::to_string(c.spkcacheUpdatePeriod) +
           ", \"spkcacheSilFramesPerSpk\": " + std::to_string(c.spkcacheSilFramesPerSpk) +
           ", \"predScoreThreshold\": " + std::to_string(c.predScoreThreshold) +
           ", \"scoresBoostLatest\": " + std::to_string(c.scoresBoostLatest) +
           ", \"strongBoostRate\": " + std::to_string(c.strongBoostRate) +
           ", \"weakBoostRate\": " + std::to_string(c.weakBoostRate) +
           ", \"minPosScoresRate\": " + std::to_string(c.minPosScoresRate) + "}";
}

::testing::AssertionResult same(std::span<const float> a, const std::optional<std::vector<float>>& b,
                                const char* what) {
    // A missing array is reported as size -1, which tells it apart from an empty one.
    if (!b || a.size() != b->size()) {
        return ::testing::AssertionFailure()
               << what << ": " << a.size() << " values vs " << (b ? static_cast<std::int64_t>(b->size()) : -1);
    }
    const float* y = b->data();
    for (std::size_t i = 0; i < a.size(); ++i) {
        const float d = a[i] - y[i];
        // Written as a negated range test so that a NaN difference fails too; a plain check for a
        // difference above the limit would let NaN pass.
        if (!(d <= 1e-6f && d >= -1e-6f)) {
            return ::testing::AssertionFailure() << what << "[" << i << "]: " << a[i] << " vs " << y[i];
        }
    }
    return ::testing::AssertionSuccess();
}

// Runs all chunks through the updater first, recording inputs and a snapshot after each, then runs
// the reference once over the saved file and compares chunk by chunk. The order of records written
// and read here is the protocol with the script: changing one side alone shifts every later value.
void runAgainstReference(const Nemotron3Config& config, unsigned seed) {
    if (!vd::test::pythonHas({"numpy"})) GTEST_SKIP() << "the reference needs /usr/bin/python3 with numpy";
    const auto capacity = config.chunkEncFrames();
    std::mt19937 random(seed);
    const auto silence = test::randomValues(random, dims);
    const Nemotron3StateUpdater updater(config, silence);
    Nemotron3StreamingState state(config);
    test::RecordWriter input;
    input.floats(silence);
    struct Ours {
        Nemotron3ChunkResult result;
        Nemotron3StreamingState state;
    };
    std::vector<Ours> ours;
    std::int64_t position = 0;
    constexpr int chunks = 40;
    for (int k = 0; k < chunks; ++k) {
        // Full chunks, then the end of a recording: short of its right
        // context, short of its core, empty, and a full one after it.
        std::int64_t rc = config.chunkRightContext;
        std::int64_t length = capacity;
        if (k == 35) length = capacity - 3;
        // Half the right context remains, but length still covers a full core of chunkLen frames.
        if (k == 36) {
            rc = config.chunkRightContext / 2;
            length = config.chunkLen + rc;
        }
        if (k == 37) {
            rc = 0;
            length = config.chunkLen / 2;
        }
        if (k == 38) {
            rc = 0;
            length = 0;
        }
        const auto out = randomOutput(random, config, position);
        input.integer(length);
        input.integer(0);
        input.integer(rc);
        input.floats(out.embeddings);
        input.floats(out.preds);
        input.floats(out.hires);
        auto result = updater.update(state, out.embeddings, length, out.preds, out.hires, 0, rc);
        // Advances in encoder frames by what was really emitted, so an empty chunk leaves the
        // position alone. It has to run before the result is moved away below.
        position += result.frameCount / upsample;
        // The state is copied because the next update changes it in place, and the comparison
        // needs its value after each chunk.
        ours.push_back({std::move(result), state});
    }
    // Makes sure the run filled the cache far enough to compress it; otherwise agreement would say
    // nothing about compression.
    ASSERT_TRUE(state.spkcacheCompressed);

    // The seed is the only thing that separates the file names, so tests that may run at the same
    // time need different seeds.
    const auto path = std::filesystem::temp_directory_path() / ("nemotron-" + std::to_string(seed) + ".bin");
    input.save(path);
    test::RecordReader reference(test::runSpeakerCacheReference("nemotron", configJson(config), path));
    for (int k = 0; k < chunks; ++k) {
        SCOPED_TRACE("chunk " + std::to_string(k));
        const auto& [result, s] = ours[static_cast<std::size_t>(k)];
        // Each call takes the next record, so these checks must stay in the script's output order.
        // They are fatal because once one fails, later differences are mostly consequences of it.
        ASSERT_TRUE(same(result.probabilities, reference.array(), "probabilities"));
        ASSERT_TRUE(same(s.fifo, reference.array(), "fifo"));
        ASSERT_TRUE(same(s.fifoPreds, reference.array(), "fifoPreds"));
        ASSERT_TRUE(same(s.spkcache, reference.array(), "spkcache"));
        ASSERT_TRUE(same(s.spkcachePreds, reference.array(), "spkcachePreds"));
        ASSERT_EQ(result.frameCount, reference.integer());
        ASSERT_EQ(s.fifoLength, reference.integer());
        ASSERT_EQ(s.spkcacheLength, reference.integer());
        ASSERT_EQ(s.spkcacheCompressed ? 1 : 0, reference.integer());
    }
    // Leftover records would mean that the two sides disagree on the number of chunks or fields.
    EXPECT_TRUE(reference.done());
}

TEST(Nemotron3SpeakerCacheReferenceTest, FastPreset) { runAgainstReference(Nemotron3Config::fast(), 11); }
TEST(Nemotron3SpeakerCacheReferenceTest, OfflinePreset) { runAgainstReference(Nemotron3Config::offline(), 12); }

}  // namespace
}  // namespace vd::speech
