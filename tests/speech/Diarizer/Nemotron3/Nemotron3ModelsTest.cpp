/*
 * Covers the layer that loads the models, packs their inputs, runs them and reads the outputs
 * back. Small tone models are written to temporary folders, loaded and run with random mel chunks,
 * and the full graph, the split graph and products computed separately must agree. Wrapped or
 * untyped models show what happens when output buffers are refused or hold 16-bit floats. The last
 * two fixtures deal with files: when a cached folder is thrown away, and which files are fetched
 * from a fake model hub. Order matters throughout: a model must be written, and damaged where the
 * test wants that, before it is loaded.
 */
#include "speech/Diarizer/Nemotron3/Nemotron3Models.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>

#include "platform/ml/DataType.hpp"
#include "speech/Catalogue/ModelNames.hpp"
#include "speech/Shared/Download/Repo.hpp"
#include "tests/speech/Diarizer/Nemotron3/ToneNemotron3Models.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "tests/support/ProgramTwins.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::speech::test {
namespace {

using vd::ml::DataType;
using vd::ml::MultiArray;

// Sizes small enough to count by hand: a chunk has 1 + 4 + 1 = 6 encoder frames, or 48 mel frames,
// and the packed input has 16 + 4 + 6 = 26 rows. A cache of 16 is the least that 8 speakers allow.
Nemotron3Config tinyConfig(bool split) { return Nemotron3Config(4, 1, 1, 4, 16, 4, "Tone.mlmodelc", split); }

std::vector<float> randomValues(std::size_t count, unsigned seed, float low = -20.0f, float high = 5.0f) {
    // Seeded by the caller, so a test sees the same values on each run, and two different seeds
    // keep chunk and table unrelated.
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(low, high);
    std::vector<float> out(count);
    for (auto& v : out) v = value(random);
    return out;
}

// A state whose cache and FIFO hold LENGTH frames of random embeddings.
Nemotron3StreamingState randomState(const Nemotron3Config& config, std::int64_t cache, std::int64_t fifo) {
    Nemotron3StreamingState state(config);
    // One draw covers both arrays at full size, the FIFO's values after the cache's, so the two
    // hold different embeddings.
    const auto values = randomValues(state.spkcache.size() + state.fifo.size(), 7);
    // Only the leading frames are filled; the rest of each array stays zero. The caller must keep
    // both lengths within the config's sizes, as nothing here checks them.
    std::copy_n(values.begin(), cache * 512, state.spkcache.begin());
    std::copy_n(values.begin() + static_cast<std::ptrdiff_t>(state.spkcache.size()), fifo * 512, state.fifo.begin());
    state.spkcacheLength = cache;
    state.fifoLength = fifo;
    return state;
}

// Every case writes a good model folder, damages one thing and compares the full error text, so
// the message must name the right file, size and folder.
TEST(Nemotron3ModelsTest, SideFilesAndBundlesAreCheckedOnLoad) {
    vd::test::TempHome home;
    struct Case {
        const char* name;
        bool split;
        std::function<void(const fs::path&)> damage;
        std::string error;  // empty: loads
    };
    const std::string prefix = "Failed to load Nemotron 3 diarization model: ";
    // Sizes are counted in whole floats of 4 bytes: 2049 bytes still hold 512 and load, 2044 hold
    // 511, and 1 << 20 hold 262144. The projection must have 1024 × 512 × 4 = 2097152 bytes, so
    // 2097151 is one too few. It is required by the split form alone, so the full form loads
    // without it.
    const std::vector<Case> cases{
        {"silence with a stray byte", false,
         [](const fs::path& f) { vd::test::writeFile(f / "learnable_sil_emb.bin", std::string(2049, '\0')); }, ""},
        {"silence one float short", false,
         [](const fs::path& f) { vd::test::writeFile(f / "learnable_sil_emb.bin", std::string(2044, '\0')); },
         prefix + "learnable_sil_emb.bin has 511 floats, expected 512"},
        {"silence far too long", false,
         [](const fs::path& f) { vd::test::writeFile(f / "learnable_sil_emb.bin", std::string(1 << 20, '\0')); },
         prefix + "learnable_sil_emb.bin has 262144 floats, expected 512"},
        {"silence missing", false, [](const fs::path& f) { fs::remove(f / "learnable_sil_emb.bin"); },
         prefix + "Missing learnable_sil_emb.bin in {folder}"},
        {"silence a folder", false,
         [](const fs::path& f) {
             // The file has to go first, as a folder can't be created under a name that a file
             // still holds.
             fs::remove(f / "learnable_sil_emb.bin");
             fs::create_directory(f / "learnable_sil_emb.bin");
         },
         prefix + "Missing learnable_sil_emb.bin in {folder}"},
        {"projection one byte short", true,
         [](const fs::path& f) { vd::test::writeFile(f / "pre_encode_proj_t.bin", std::string(2097151, '\0')); },
         prefix + "Split-graph mode requires pre_encode_proj_t.bin ([1024,512] fp32) in {folder}"},
        {"projection missing", true, [](const fs::path& f) { fs::remove(f / "pre_encode_proj_t.bin"); },
         prefix + "Split-graph mode requires pre_encode_proj_t.bin ([1024,512] fp32) in {folder}"},
        {"projection unused by the full graph", false,
         [](const fs::path& f) { fs::remove(f / "pre_encode_proj_t.bin"); }, ""},
        {"no bundle", false, [](const fs::path& f) { fs::remove_all(f / "Tone.mlmodelc"); },
         prefix + "Neither Tone.mlmodelc nor its .mlpackage found at {folder}"},
    };
    int index = 0;
    for (const auto& c : cases) {
        // A folder of its own for each case, so damage from one can't reach the next.
        const fs::path folder = home.path() / std::to_string(index++);
        writeToneNemotron3(folder, tinyConfig(c.split));
        c.damage(folder);
        std::string expected = c.error;
        // The real path isn't known when the table is built, so the 8 characters of the
        // placeholder are replaced here.
        if (const auto at = expected.find("{folder}"); at != std::string::npos) {
            expected.replace(at, 8, folder.string());
        }
        // A load that succeeds must leave the error text empty. The checks inside run in that case
        // alone, since a throw leaves the lambda before them.
        const std::string error = errorOf([&] {
            const auto models = Nemotron3Models::load(tinyConfig(c.split), folder, vd::ml::ComputeUnits::cpuOnly);
            EXPECT_EQ(models.silenceEmbedding.size(), 512u);
            EXPECT_EQ(models.preEncodeProjection.has_value(), c.split);
        });
        EXPECT_EQ(error, expected) << c.name;
    }
}

// Both forms share their first layer, so they must agree on every position
// the updater reads; the split form's projection is the host's product.
TEST(Nemotron3ModelsTest, SplitAndFullFormsGiveTheSameProbabilities) {
    vd::test::TempHome home;
    writeToneNemotron3(home.path() / "full", tinyConfig(false));
    writeToneNemotron3(home.path() / "split", tinyConfig(true));
    auto full = Nemotron3Models::load(tinyConfig(false), home.path() / "full", vd::ml::ComputeUnits::cpuOnly);
    auto split = Nemotron3Models::load(tinyConfig(true), home.path() / "split", vd::ml::ComputeUnits::cpuOnly);

    const auto config = tinyConfig(false);
    // Three cache frames and two FIFO frames, both fewer than their arrays hold, so the used rows
    // have to be packed without gaps.
    const auto state = randomState(config, 3, 2);
    const std::int64_t melFrames = 45;  // V = 6: the last row partly padding
    auto chunk = randomValues(static_cast<std::size_t>(config.chunkMelFrames() * 128), 3);
    // 45 mel frames fill five rows of 8 and five frames of the sixth. The last three frames of the
    // chunk are padding and must be zero, or the product written out below would count them.
    std::fill(chunk.begin() + melFrames * 128, chunk.end(), 0.0f);

    const auto a = full.run(chunk, melFrames, state, config);
    const auto b = split.runSplit(chunk, melFrames, state, tinyConfig(true));
    EXPECT_EQ(a.chunkLength, 6);
    EXPECT_EQ(b.chunkLength, 6);
    ASSERT_EQ(a.predictions.size(), static_cast<std::size_t>(config.packedFrames() * 8));
    ASSERT_EQ(b.predictions.size(), a.predictions.size());
    ASSERT_EQ(a.highResPredictions.size(), a.predictions.size() * 8);
    // Cache, FIFO and chunk rows in use, times 8 speakers: 11 × 8 = 88 of the 208 values.
    // Positions after these hold nothing the two forms have to agree on.
    const std::size_t valid = (3 + 2 + 6) * 8;
    for (std::size_t i = 0; i < valid; ++i) EXPECT_NEAR(a.predictions[i], b.predictions[i], 1e-5) << i;
    // The fine output has 8 steps for each encoder frame, hence 88 × 8 = 704 values to compare.
    for (std::size_t i = 0; i < valid * 8; ++i) {
        EXPECT_NEAR(a.highResPredictions[i], b.highResPredictions[i], 1e-5) << i;
    }
    // The split form's coarse predictions are zero past the valid rows; this is not asked of the
    // full form.
    for (std::size_t i = valid; i < b.predictions.size(); ++i) EXPECT_EQ(b.predictions[i], 0.0f) << i;

    // The projection, against the product written out.
    const auto table = toneProjection();
    ASSERT_EQ(b.chunkEmbeddings.size(), static_cast<std::size_t>(6 * 512));
    for (int row = 0; row < 6; ++row) {
        for (int column : {0, 1, 2, 3}) {
            double sum = 0;
            // One encoder row is 8 mel frames of 128 bins laid end to end, 1024 values in all,
            // multiplied by one column of the [1024, 512] table. Summing in double keeps the
            // rounding of the reference well below the tolerance.
            for (int r = 0; r < 1024; ++r) sum += double(chunk[row * 1024 + r]) * table[r * 512 + column];
            EXPECT_NEAR(b.chunkEmbeddings[row * 512 + column], sum, 1e-3) << row << "," << column;
            EXPECT_NEAR(a.chunkEmbeddings[row * 512 + column], sum, 1e-3) << row << "," << column;
        }
    }
}

// The host projection with a dense random table, against numpy.
TEST(Nemotron3ModelsTest, SplitProjectionMatchesNumpy) {
    // Skipped rather than failed without numpy, so the suite can run on a machine that lacks it.
    if (!vd::test::pythonHas({"numpy"})) GTEST_SKIP() << "numpy is missing";
    vd::test::TempHome home;
    const auto config = tinyConfig(true);
    writeToneNemotron3(home.path(), config);
    const auto table = randomValues(1024 * 512, 21, -0.1f, 0.1f);
    // Replaces the table that came with the tone model. It must be written before the load, which
    // reads the file into memory.
    vd::test::writeFile(home.path() / "pre_encode_proj_t.bin", floatBytes(table));
    auto models = Nemotron3Models::load(config, home.path(), vd::ml::ComputeUnits::cpuOnly);
    const auto chunk = randomValues(static_cast<std::size_t>(config.chunkMelFrames() * 128), 22);
    // The state is fresh, so cache and FIFO take up no rows and the chunk starts at packed row 0.
    // The loop at the end relies on this when it uses the same index for both arrays.
    const auto out = models.runSplit(chunk, config.chunkMelFrames(), Nemotron3StreamingState(config), config);

    vd::test::TempDir dir;
    vd::test::writeNpy(dir / "chunk.npy", chunk, {config.chunkMelFrames(), 128});
    vd::test::writeNpy(dir / "table.npy", table, {1024, 512});
    // The script gets the two inputs and, as its last argument, the path where it leaves the
    // product.
    vd::test::runPython(vd::test::sourceRoot() / "tests/speech/Diarizer/Nemotron3/reference/split_projection.py",
                        {(dir / "chunk.npy").string(), (dir / "table.npy").string(), (dir / "out.npy").string()});
    const auto reference = vd::test::readNpy(dir / "out.npy").floats();
    EXPECT_LE(vd::test::maxAbsDifference(out.chunkEmbeddings, reference), 1e-3);
    // Every valid row is packed as projected.
    for (std::int64_t i = 0; i < config.chunkEncFrames(); ++i) {
        // One column, number 7, is compared for each of the chunk's 6 rows, and exactly: packing
        // copies the projected floats and does not compute them again.
        EXPECT_EQ(models.packedArray->get({0, i, 7}), double(out.chunkEmbeddings[i * 512 + 7])) << i;
    }
}

// The projection of a 208-row chunk (several tiles of the split product)
// runs on the threads the model is given, with the same values at each.
TEST(Nemotron3ModelsTest, SplitProjectionIsTheSameAtEveryThreadCount) {
    vd::test::TempHome home;
    // 4 + 200 + 4 = 208 encoder rows per chunk.
    const Nemotron3Config config(200, 4, 4, 20, 32, 10, "Tone.mlmodelc", true);
    writeToneNemotron3(home.path(), config);
    const auto table = randomValues(1024 * 512, 31, -0.1f, 0.1f);
    const auto chunk = randomValues(static_cast<std::size_t>(config.chunkMelFrames() * 128), 32);
    std::vector<float> first;
    for (const int threads : {1, 4, 8}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        vd::ml::ModelConfiguration configuration;
        configuration.threadCount = threads;
        // Built by hand instead of through load, because the thread count has to go into the
        // model's configuration. The table is passed directly, so the projection file on disk
        // plays no part.
        Nemotron3Models models(config, vd::ml::loadModel(home.path() / config.modelFileName, configuration),
                               toneSilenceEmbedding(), table, 0);
        const auto out = models.runSplit(chunk, config.chunkMelFrames(), Nemotron3StreamingState(config), config);
        ASSERT_EQ(out.chunkEmbeddings.size(), static_cast<std::size_t>(208 * 512));
        // The first pass, with one thread, becomes the reference and is itself checked against
        // sums written out for rows at the start, middle and end. Otherwise all three counts could
        // agree on a wrong result.
        if (first.empty()) {
            first = out.chunkEmbeddings;
            for (const std::size_t row : {std::size_t{0}, std::size_t{150}, std::size_t{207}}) {
                double sum = 0;
                for (std::size_t r = 0; r < 1024; ++r) sum += double(chunk[row * 1024 + r]) * table[r * 512 + 300];
                EXPECT_NEAR(first[row * 512 + 300], sum, 1e-3) << row;
            }
        } else {
            // Exact equality: how the rows are shared among threads may not change the rounding of
            // any sum.
            EXPECT_EQ(out.chunkEmbeddings, first);
        }
    }
}

TEST(Nemotron3ModelsTest, SplitPackingMasksEverythingPastTheValidFrames) {
    vd::test::TempHome home;
    const auto config = tinyConfig(true);
    writeToneNemotron3(home.path(), config);
    auto models = Nemotron3Models::load(config, home.path(), vd::ml::ComputeUnits::cpuOnly);
    Nemotron3StreamingState state(config);
    std::vector<float> chunk(static_cast<std::size_t>(config.chunkMelFrames() * 128), 0.0f);
    // 17 frames of ones fill two rows of 8 and put one frame in the third, so 3 rows are valid: 17
    // / 8 rounded up.
    std::fill_n(chunk.begin(), 17 * 128, 1.0f);
    const auto out = models.runSplit(chunk, 17, state, config);
    EXPECT_EQ(out.chunkLength, 3);
    for (std::int64_t i = 0; i < config.packedFrames(); ++i) {
        // The bias is 0 where a row may be attended to and strongly negative elsewhere, which
        // leaves those rows practically no weight in the attention. The output mask marks the same
        // 3 of the 26 rows with 1, so both arrays must follow the same valid length.
        EXPECT_EQ(models.attnBiasArray->get(i), i < 3 ? 0.0 : -30000.0) << i;
        EXPECT_EQ(models.outputMaskArray->get(i), i < 3 ? 1.0 : 0.0) << i;
        // The projected rows, then zeros.
        EXPECT_EQ(models.packedArray->get({0, i, 2}), i < 3 ? double(out.chunkEmbeddings[i * 512 + 2]) : 0.0) << i;
    }
    // Row 2 holds one real frame and seven zero ones.
    EXPECT_NEAR(out.chunkEmbeddings[2 * 512 + 0], 10.0f / 80, 1e-6);

    auto full = Nemotron3Models::load(
        tinyConfig(false),
        [&] {
            // Runs while load's arguments are worked out, so the folder is there before load opens
            // it.
            writeToneNemotron3(home.path() / "full", tinyConfig(false));
            return home.path() / "full";
        }(),
        vd::ml::ComputeUnits::cpuOnly);
    // The full form has no projection table, so the call is refused with an error that names the
    // misuse.
    EXPECT_EQ(errorOf([&] { full.runSplit(chunk, 17, state, tinyConfig(false)); }),
              "Invalid Nemotron 3 diarization state: runSplit called on a non-split configuration");
}

// A model that refuses any output backing, as the model layer does for a
// backing it cannot write; it counts its calls.
class RefusesBackings : public vd::ml::Model {
public:
    explicit RefusesBackings(std::shared_ptr<vd::ml::Model> real) : real_(std::move(real)) {}
    const vd::ml::ModelDescription& description() const override { return real_->description(); }
    const vd::ml::ModelConfiguration& configuration() const override { return real_->configuration(); }
    vd::ml::DictionaryFeatureProvider predict(const vd::ml::FeatureProvider& inputs,
                                              const vd::ml::PredictionOptions& options = {}) override {
        // Counted before the refusal, so a refused attempt is a call too and a retried run adds
        // two.
        ++calls;
        // Refuses on the mere presence of buffers and otherwise answers as the real model does, so
        // the retry without them succeeds.
        if (!options.outputBackings.empty()) throw std::runtime_error("backing of another shape");
        return real_->predict(inputs, options);
    }
    int calls = 0;

private:
    std::shared_ptr<vd::ml::Model> real_;
};

// If a run with output buffers fails, the buffers are dropped and the run is tried once more
// without them. They stay dropped, so later runs don't pay for a failed attempt each time.
TEST(Nemotron3ModelsTest, RejectedBackingsAreDroppedForGood) {
    vd::test::TempHome home;
    vd::test::SpeechLogCapture log;
    const auto config = tinyConfig(false);
    writeToneNemotron3(home.path(), config);
    auto loaded = Nemotron3Models::load(config, home.path(), vd::ml::ComputeUnits::cpuOnly);
    auto refusing = std::make_shared<RefusesBackings>(loaded.model);
    Nemotron3Models models(config, refusing, loaded.silenceEmbedding, std::nullopt, 0);
    // One buffer for each output: predictions, fine predictions and chunk embeddings.
    EXPECT_EQ(models.predictionOptions->outputBackings.size(), 3u);

    const Nemotron3StreamingState state(config);
    const auto chunk = randomValues(static_cast<std::size_t>(config.chunkMelFrames() * 128), 5);
    const auto first = models.run(chunk, 48, state, config);
    // One refused call and one that worked.
    EXPECT_EQ(refusing->calls, 2);
    EXPECT_TRUE(models.predictionOptions->outputBackings.empty());
    EXPECT_EQ(log.count("Output backings rejected (backing of another shape); retrying without them"), 1u);
    const auto second = models.run(chunk, 48, state, config);
    // One call more, not two: the second run no longer offers buffers.
    EXPECT_EQ(refusing->calls, 3);
    // Results read from the model's own arrays are the same on both runs.
    EXPECT_EQ(second.predictions, first.predictions);
    EXPECT_EQ(second.chunkEmbeddings.size(), static_cast<std::size_t>(6 * 512));

    // Without backings a failure is the model's own.
    refusing->calls = 0;
    models.predictionOptions->outputBackings.emplace("speaker_preds", models.predsBacking);
    // Emptied once more, so this run starts without buffers and must reach the model exactly once,
    // with no retry.
    models.predictionOptions->outputBackings.clear();
    EXPECT_NO_THROW(models.run(chunk, 48, state, config));
    EXPECT_EQ(refusing->calls, 1);
}

// Buffers the model layer fills in 16-bit floats when the model declares no
// type read back as the same values.
TEST(Nemotron3ModelsTest, UndeclaredOutputsArriveInHalfPrecisionBuffers) {
    vd::test::TempHome home;
    const auto config = tinyConfig(false);
    // The last argument decides whether the written model declares the types of its outputs. The
    // tone model is otherwise the same in both folders.
    writeToneNemotron3(home.path() / "typed", config, true);
    writeToneNemotron3(home.path() / "untyped", config, false);
    auto typed = Nemotron3Models::load(config, home.path() / "typed", vd::ml::ComputeUnits::cpuOnly);
    auto untyped = Nemotron3Models::load(config, home.path() / "untyped", vd::ml::ComputeUnits::cpuOnly);
    // A declared type is used for the buffer. Without one the buffer is created in 16-bit floats,
    // and reading it back has to convert.
    EXPECT_EQ(typed.predsBacking.dataType(), DataType::float32);
    EXPECT_EQ(untyped.predsBacking.dataType(), DataType::float16);
    EXPECT_EQ(untyped.embsBacking->dataType(), DataType::float16);

    const auto state = randomState(config, 2, 1);
    const auto chunk = randomValues(static_cast<std::size_t>(config.chunkMelFrames() * 128), 9);
    const auto a = typed.run(chunk, 40, state, config);
    const auto b = untyped.run(chunk, 40, state, config);
    ASSERT_EQ(a.predictions.size(), b.predictions.size());
    // Probabilities lie between 0 and 1, so a fixed tolerance covers the loss from 16-bit storage.
    for (std::size_t i = 0; i < a.predictions.size(); ++i) EXPECT_NEAR(a.predictions[i], b.predictions[i], 2e-3);
    ASSERT_EQ(a.chunkEmbeddings.size(), b.chunkEmbeddings.size());
    for (std::size_t i = 0; i < a.chunkEmbeddings.size(); ++i) {
        // The rounding of 16-bit floats grows with the value: between 16 and 32 neighbours are
        // 1/64 apart. Hence a part of the tolerance in proportion to the value, on top of the
        // fixed one: at 20 it is 0.02 + 0.02 = 0.04.
        EXPECT_NEAR(a.chunkEmbeddings[i], b.chunkEmbeddings[i], 2e-2 + std::abs(a.chunkEmbeddings[i]) * 1e-3);
    }
}

// floats() must return the values in logical order, last index fastest, whatever the strides and
// the element type. A plain copy of the memory would be right for dense float arrays alone.
TEST(Nemotron3ModelsTest, FloatsReadPaddedRowsAndOddLayouts) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> shape;
        std::vector<std::int64_t> strides;
        DataType type;
    };
    // Strides are in elements. With {12, 4, 1} a row of 2 values starts every 4 elements, so 2
    // must be skipped after each. With {6, 1, 3} element (0, r, c) lies at r + 3c, so the logical
    // order reads positions 0, 3, 1, 4, 2, 5. With {8, 2, 1} the gap comes after each block of 6.
    const std::vector<Case> cases{
        {"half, padded rows", {1, 3, 2}, {12, 4, 1}, DataType::float16},
        {"float, padded rows", {1, 3, 2}, {15, 5, 1}, DataType::float32},
        {"float, dense 3-d", {2, 3, 2}, {6, 2, 1}, DataType::float32},
        {"float, column-major", {1, 3, 2}, {6, 1, 3}, DataType::float32},
        {"half, padded leading dimension", {2, 3, 2}, {8, 2, 1}, DataType::float16},
        {"double", {1, 3, 2}, {6, 2, 1}, DataType::float64},
        {"int32", {1, 3, 2}, {6, 2, 1}, DataType::int32},
    };
    for (const auto& c : cases) {
        MultiArray array(c.shape, c.type, c.strides);
        std::vector<float> expected;
        for (std::int64_t i = 0; i < array.count(); ++i) {
            // Small whole numbers from -2 up are exact in each of the types, 16-bit floats and
            // integers included, so the comparison needs no tolerance. The gaps are left unset.
            array.set(i, double(i) - 2.0);
            expected.push_back(float(i) - 2.0f);
        }
        EXPECT_EQ(Nemotron3Models::floats(array), expected) << c.name;
    }
}

class StaleCacheTest : public ::testing::Test {
protected:
    vd::test::TempHome home;
    vd::test::SpeechLogCapture log;
    // Built from home, so home has to be declared before it: members are initialised in the order
    // of their declaration.
    fs::path folder = home.path() / "nemotron-3-diarization";
    // Writes a cached folder with one file, whose survival shows whether the cache was kept, and a
    // marker if one is given. A null marker leaves no marker file, which is not the same as an
    // empty one.
    void fill(const std::optional<std::string>& marker) {
        vd::test::writeFile(folder / "learnable_sil_emb.bin", "x");
        if (marker) vd::test::writeFile(folder / ".corvelaudio-nemotron3-weights", *marker);
    }
};

// The marker file holds the stamp of the release the cache came from. Unless it equals the current
// one, the folder is removed and the log says what was replaced.
TEST_F(StaleCacheTest, OnlyTheCurrentStampKeepsTheCache) {
    struct Case {
        const char* name;
        std::optional<std::string> marker;
        bool kept;
        std::string logged;
    };
    const std::string replacing = "; replacing with ga-2026-09-23.";
    // White space around the stamp is ignored. An empty marker is quoted as it is, which leaves a
    // gap in the message, while a marker that is absent, holds odd bytes or is far too long is not
    // quoted and counts as an earlier release. The explicit length of 15 keeps the two bytes after
    // the stamp, as the string would otherwise end at the zero byte.
    const std::vector<Case> cases{
        {"current", "ga-2026-09-23\n", true, ""},
        {"current with spaces", "  ga-2026-09-23 \r\n\n", true, ""},
        {"older", "ga-2026-01-10\n", false, "Cached Nemotron 3 models are from ga-2026-01-10" + replacing},
        {"absent", std::nullopt, false, "Cached Nemotron 3 models are from an earlier release" + replacing},
        {"empty", "", false, "Cached Nemotron 3 models are from " + replacing},
        {"binary", std::string("ga-2026-09-23\0\xff", 15), false,
         "Cached Nemotron 3 models are from an earlier release" + replacing},
        {"huge", std::string(1 << 20, 'g'), false, "Cached Nemotron 3 models are from an earlier release" + replacing},
    };
    for (const auto& c : cases) {
        // Cleared first, so a marker kept from an earlier case can't pass for the one the "absent"
        // case goes without.
        fs::remove_all(folder);
        fill(c.marker);
        // The log gathers messages over all cases, so each case looks at what was added since this
        // count.
        const auto before = log.messages().size();
        Nemotron3Models::discardStaleCache(folder);
        EXPECT_EQ(fs::exists(folder / "learnable_sil_emb.bin"), c.kept) << c.name;
        const auto messages = log.messages();
        if (c.logged.empty()) {
            // A cache that is kept is kept silently.
            EXPECT_EQ(messages.size(), before) << c.name;
        } else {
            ASSERT_GT(messages.size(), before) << c.name;
            EXPECT_EQ(messages.back(), c.logged) << c.name;
        }
    }
    // A folder that isn't there has nothing to discard and is not an error.
    fs::remove_all(folder);
    EXPECT_NO_THROW(Nemotron3Models::discardStaleCache(folder));
}

TEST_F(StaleCacheTest, RemovalNeverFollowsLinksOutOfTheFolder) {
    const fs::path outside = home.path() / "outside";
    vd::test::writeFile(outside / "keep.bin", "precious");
    fill("old\n");
    // The stale folder holds a link to a folder elsewhere. Removal has to delete the link itself
    // and not walk through it, or the file outside would go too.
    fs::create_directory_symlink(outside, folder / "link");
    Nemotron3Models::discardStaleCache(folder);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(vd::test::readFile(outside / "keep.bin"), "precious");

    // The repository folder itself a link: the link goes, its target stays.
    fs::create_directory_symlink(outside, folder);
    Nemotron3Models::discardStaleCache(folder);
    // symlink_status looks at the link itself. A plain exists would follow it to the target, which
    // is still there, and so could not show that the link is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
    EXPECT_EQ(vd::test::readFile(outside / "keep.bin"), "precious");
}

class Nemotron3HubTest : public ::testing::Test {
protected:
    // Declared before env, which is built on it, and env before the paths that come from its home.
    vd::test::FakeModelHub hub;
    vd::test::HubEnvironment env{hub};
    fs::path cache = env.home() / "cache";
    fs::path repoFolder = cache / "nemotron-3-diarization";

    // The repository as published: the bundle under its form's folder, the
    // side files at the top, and a file no one asks for. AS_PROGRAM writes
    // the bundle as a compiled program with its weight file.
    void publish(const Nemotron3Config& config, bool asProgram = false) {
        const fs::path built = env.home() / "built";
        writeToneNemotron3(built, config);
        fs::path bundle = built / config.modelFileName;
        if (asProgram) {
            bundle = env.home() / "built-program" / config.modelFileName;
            vd::ml::test::writeProgramTwin(built / config.modelFileName, bundle);
        }
        // Keys are paths within the repository, values the contents of the files. The bundle sits
        // under its form's subdirectory, so both forms can be published side by side.
        std::map<std::string, std::string> files =
            vd::test::repositoryFiles(bundle, config.hubSubdirectory() + "/" + config.modelFileName);
        files["learnable_sil_emb.bin"] = vd::test::readFile(built / "learnable_sil_emb.bin");
        // Published for the split form alone, as the full form doesn't need it.
        if (config.splitGraph) files["pre_encode_proj_t.bin"] = vd::test::readFile(built / "pre_encode_proj_t.bin");
        files["README.md"] = "notes";
        hub.putAll(Repo(Repo::nemotron3Diarization).remotePath(), files);
    }
    std::vector<std::string> fetched() const {
        auto out = hub.fetchedFiles();
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(Nemotron3HubTest, FreshCacheGetsBundleSideFilesAndMarker) {
    for (const bool split : {false, true}) {
        const auto config = tinyConfig(split);
        publish(config);
        // The second pass must start from an empty cache as well, or the marker and silence file
        // of the first would still be there and fewer files would be fetched.
        fs::remove_all(cache);
        // The hub remembers every fetch, so each pass counts from here.
        const auto before = hub.fetchedFiles().size();
        const auto models = Nemotron3Models::loadFromHuggingFace(config, cache, vd::ml::ComputeUnits::cpuOnly);
        EXPECT_EQ(models.preEncodeProjection.has_value(), split);
        // The marker is written after a download, so a later load recognises the cache as current
        // and keeps it.
        EXPECT_EQ(vd::test::readFile(repoFolder / ".corvelaudio-nemotron3-weights"), "ga-2026-09-23\n");
        EXPECT_TRUE(fs::exists(repoFolder / config.hubSubdirectory() / "Tone.mlmodelc" / "coremldata.bin"));
        // Only files that are needed are asked for, so the published notes stay on the hub.
        EXPECT_FALSE(fs::exists(repoFolder / "README.md"));
        // model.pt, metadata.json, coremldata.bin and the side files.
        EXPECT_EQ(hub.fetchedFiles().size() - before, split ? 5u : 4u);
        EXPECT_TRUE(env.log().hasMessage("Downloading " + config.hubSubdirectory() +
                                         "/Tone.mlmodelc from CorvelInference/nemotron-3-diarization-coreml..."));
    }
}

TEST_F(Nemotron3HubTest, AMissingSideFileAloneIsFetched) {
    const auto config = tinyConfig(true);
    publish(config);
    Nemotron3Models::loadFromHuggingFace(config, cache, vd::ml::ComputeUnits::cpuOnly);
    // The bundle, the projection and the marker stay in place, so exactly one fetch may follow,
    // for this file.
    fs::remove(repoFolder / "learnable_sil_emb.bin");
    const auto before = hub.fetchedFiles();
    Nemotron3Models::loadFromHuggingFace(config, cache, vd::ml::ComputeUnits::cpuOnly);
    const auto after = hub.fetchedFiles();
    ASSERT_EQ(after.size(), before.size() + 1);
    EXPECT_EQ(after.back(), "learnable_sil_emb.bin");
}

// A compiled bundle that lost its program or its weight file is fetched
// again rather than counted downloaded, and loads.
TEST_F(Nemotron3HubTest, ABundleWithoutItsProgramOrWeightsIsFetchedAgain) {
    const auto config = tinyConfig(false);
    publish(config, true);
    const fs::path bundle = repoFolder / config.hubSubdirectory() / config.modelFileName;
    Nemotron3Models::loadFromHuggingFace(config, cache, vd::ml::ComputeUnits::cpuOnly);
    // Makes sure the bundle is the compiled form. With model.pt in it, the files removed below
    // would not be the ones it runs from.
    ASSERT_FALSE(fs::exists(bundle / "model.pt"));
    ASSERT_TRUE(fs::exists(bundle / "coremldata.bin"));
    for (const std::string part : {"model.mil", "weights/weight.bin"}) {
        SCOPED_TRACE(part);
        // remove returns true only if the file was there, so this also proves that the download
        // had brought it.
        ASSERT_TRUE(fs::remove(bundle / part));
        const auto before = hub.fetchedFiles().size();
        EXPECT_NO_THROW(Nemotron3Models::loadFromHuggingFace(config, cache, vd::ml::ComputeUnits::cpuOnly));
        const auto after = hub.fetchedFiles();
        // Just the lost file is fetched and the rest of the bundle is kept. The second pass
        // therefore starts from a bundle that is whole again.
        ASSERT_EQ(after.size(), before + 1);
        EXPECT_EQ(after.back(), config.hubSubdirectory() + "/" + config.modelFileName + "/" + part);
        EXPECT_TRUE(fs::exists(bundle / part));
    }
}

TEST_F(Nemotron3HubTest, AStaleCacheIsReplaced) {
    const auto config = tinyConfig(false);
    publish(config);
    Nemotron3Models::loadFromHuggingFace(config, cache, vd::ml::ComputeUnits::cpuOnly);
    // An older release's silence file, which the current stamp would keep.
    vd::test::writeFile(repoFolder / "learnable_sil_emb.bin", std::string(2044, '\0'));
    // With an old stamp the whole folder counts as stale, including the short silence file. That
    // file holds 511 floats and could not be loaded, so a load that works shows it was replaced.
    vd::test::writeFile(repoFolder / ".corvelaudio-nemotron3-weights", "ga-2025-12-01\n");
    const auto models = Nemotron3Models::loadFromHuggingFace(config, cache, vd::ml::ComputeUnits::cpuOnly);
    EXPECT_EQ(models.silenceEmbedding, toneSilenceEmbedding());
    // The marker is renewed too; otherwise the next load would throw the fresh files away again.
    EXPECT_EQ(vd::test::readFile(repoFolder / ".corvelaudio-nemotron3-weights"), "ga-2026-09-23\n");
    EXPECT_TRUE(env.log().hasMessage("Cached Nemotron 3 models are from ga-2025-12-01; replacing with ga-2026-09-23."));
}

}  // namespace
}  // namespace vd::speech::test
