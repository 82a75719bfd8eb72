/*
 * Tests how mel frames are cut into fixed-size encoder calls and how those calls run on a model
 * that carries state. The planner holds back frames that do not yet fill a call and emits mel
 * input, two frame masks and an attention mask. The encoder runs the calls in order on the
 * function of the requested size, feeds state outputs into the next call and appends the rows to
 * the caller's vector. A scripted model writes its call count and input into its rows, so tests
 * can read off order and state. A new recording needs a fresh planner and a state reset.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ml/DataType.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioEncoder.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioError.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/TinyModels.hpp"

namespace vd::speech {
namespace {

using vd::ml::DataType;
using vd::ml::MultiArray;

// Attention mask columns that stand for past positions. They come before the call's own n columns,
// so current position j is column 31 + j. The k and v states have the same length in their second
// dimension.
constexpr std::int64_t kFifo = 31;

// Mel frames whose value tells where they came from: frame t of bin m is
// t + m / 1000.
LFM3AudioMelBuffer numberedFrames(std::int64_t frames, std::int64_t offset = 0) {
    LFM3AudioMelBuffer buffer;
    buffer.frames = frames;
    buffer.data.resize(static_cast<std::size_t>(128 * frames));
    for (std::int64_t m = 0; m < 128; ++m) {
        for (std::int64_t t = 0; t < frames; ++t) {
            // Data is stored bin by bin, so bin m of frame t sits at m * frames + t. The offset
            // lets successive pushes read as one continuous recording: with offset 96, bin 3 of
            // the first frame is 96.003.
            buffer.data[static_cast<std::size_t>(m * frames + t)] = static_cast<float>(offset + t) + m / 1000.0f;
        }
    }
    return buffer;
}

// Collects the indices of entries that are exactly 1, so a mask can be compared with a range of
// valid columns.
std::vector<std::int64_t> onesAt(const std::vector<float>& mask) {
    std::vector<std::int64_t> at;
    for (std::size_t i = 0; i < mask.size(); ++i) {
        if (mask[i] == 1.0f) at.push_back(static_cast<std::int64_t>(i));
    }
    return at;
}

// The key columns query J may attend to.
std::vector<std::int64_t> attended(const LFM3AudioEncoderCall& call, std::int64_t n, std::int64_t j) {
    std::vector<std::int64_t> columns;
    // Each query's row is n + 31 values wide. A column is either open, with 0, or blocked, with
    // -30000, which half precision still holds as a finite number. Another value is reported as a
    // failure here and the column is left out of the result.
    for (std::int64_t c = 0; c < n + kFifo; ++c) {
        const float value = call.mask[static_cast<std::size_t>(j * (n + kFifo) + c)];
        if (value == 0.0f) columns.push_back(c);
        else EXPECT_EQ(value, -30000.0f);
    }
    return columns;
}

// The end is not included: range(4, 52) holds the 48 values 4 to 51. It must not lie below first,
// because the difference is cast to an unsigned size.
std::vector<std::int64_t> range(std::int64_t first, std::int64_t end) {
    std::vector<std::int64_t> values(static_cast<std::size_t>(end - first));
    std::iota(values.begin(), values.end(), first);
    return values;
}

// One row covers 8 frames, rounded up, and a call holds 8 * n frames. 769 frames on n = 375 give
// 97 rows; 6007 frames give two full calls of 3000 and a last one of 7 frames, which is one row.
// An exact multiple such as 3000 must not add an empty call, while no audio at all still yields
// one call with 0 rows.
TEST(LFM3AudioEncoderPlanner, OfflineBuffersBecomeWholeCallsAndOneFinalCall) {
    struct Case {
        std::int64_t frames;
        std::int64_t n;
        std::vector<std::int64_t> outputRows;
    };
    for (const auto& c : std::vector<Case>{{0, 96, {0}},
                                           {1, 96, {1}},
                                           {768, 96, {96}},
                                           {769, 375, {97}},
                                           {3000, 375, {375}},
                                           {3001, 375, {375, 1}},
                                           {6007, 375, {375, 375, 1}}}) {
        LFM3AudioEncoderPlanner planner(c.n);
        const auto calls = planner.push(numberedFrames(c.frames), true);
        std::vector<std::int64_t> rows;
        for (const auto& call : calls) {
            rows.push_back(call.outputRows);
            // The sizes depend on n alone, also for a partly filled call, because a model function
            // declares fixed input shapes. For n = 96 there are 776 frame columns, and m1 and m2
            // have a half and a quarter of that: 388 and 194.
            EXPECT_EQ(call.mel.size(), static_cast<std::size_t>(128 * (8 * c.n + 8)));
            EXPECT_EQ(call.m1.size(), static_cast<std::size_t>(4 * c.n + 4));
            EXPECT_EQ(call.m2.size(), static_cast<std::size_t>(2 * c.n + 2));
            EXPECT_EQ(call.mask.size(), static_cast<std::size_t>(c.n * (c.n + kFifo)));
        }
        EXPECT_EQ(rows, c.outputRows) << c.frames << " frames";
        EXPECT_TRUE(planner.finished());
        // Once a final push has gone through, further frames are ignored, whether or not they are
        // marked final.
        EXPECT_TRUE(planner.push(numberedFrames(100), true).empty());
        EXPECT_TRUE(planner.push(numberedFrames(100), false).empty());
    }
}

TEST(LFM3AudioEncoderPlanner, LiveCallsCarryEightFramesOfContextAndTheirMasks) {
    LFM3AudioEncoderPlanner planner(12);
    // A call needs 8 * 12 = 96 new frames, so 95 wait in pending and the single frame pushed next
    // completes the call.
    EXPECT_TRUE(planner.push(numberedFrames(95), false).empty());
    EXPECT_EQ(planner.pending().frames, 95);
    const auto first = planner.push(numberedFrames(1, 95), false);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].outputRows, 12);
    EXPECT_EQ(planner.pending().frames, 0);
    // Each bin has 8 context columns followed by 96 new ones, so the first new frame is in column
    // 8 and the last in column 103.
    const std::int64_t width = 8 * 12 + 8;
    // Bin 3: no context yet, then frames 0 … 95.
    EXPECT_EQ(first[0].mel[3 * width + 7], 0.0f);
    EXPECT_FLOAT_EQ(first[0].mel[3 * width + 8], 0.003f);
    EXPECT_FLOAT_EQ(first[0].mel[3 * width + 103], 95.003f);
    // Nothing precedes the first call, so its context columns are masked out: 8 frames are 4
    // entries of m1 and 2 of m2. The 96 new frames then fill entries 4 to 51 and 2 to 25.
    EXPECT_EQ(onesAt(first[0].m1), range(4, 52));
    EXPECT_EQ(onesAt(first[0].m2), range(2, 26));
    // With no past yet, the 31 past columns are blocked. Inside the call a query sees itself and
    // what came before it, but no later position.
    for (std::int64_t j = 0; j < 12; ++j) EXPECT_EQ(attended(first[0], 12, j), range(kFifo, kFifo + j + 1));

    // This call has 12 past positions. They are packed against the current ones, in columns 19 to
    // 30, and columns 0 to 18 stay blocked.
    const auto second = planner.push(numberedFrames(96, 96), false);
    ASSERT_EQ(second.size(), 1u);
    // The context is the last 8 frames of the call before.
    EXPECT_FLOAT_EQ(second[0].mel[3 * width], 88.003f);
    EXPECT_FLOAT_EQ(second[0].mel[3 * width + 7], 95.003f);
    EXPECT_FLOAT_EQ(second[0].mel[3 * width + 8], 96.003f);
    EXPECT_EQ(onesAt(second[0].m1), range(0, 52));
    EXPECT_EQ(onesAt(second[0].m2), range(0, 26));
    // Query 0 sees the 12 past positions and itself.
    EXPECT_EQ(attended(second[0], 12, 0), range(kFifo - 12, kFifo + 1));

    planner.push(numberedFrames(96, 192), false);
    const auto steady = planner.push(numberedFrames(96, 288), false);
    // 48 tokens after four calls means that 36 positions lay behind the fourth, more than the 31
    // past columns can hold, so its window is full.
    ASSERT_EQ(planner.tokens(), 48);
    // Query j now sees columns j to 31 + j: for each new position it gains, it loses the oldest
    // one. Query 11 sees columns 11 to 42.
    for (std::int64_t j = 0; j < 12; ++j) {
        EXPECT_EQ(attended(steady[0], 12, j).size(), 32u) << j;
        EXPECT_EQ(attended(steady[0], 12, j).back(), kFifo + j) << j;
    }

    // A final call of 20 frames: 3 rows, its masks cover the 28 frames.
    const auto last = planner.push(numberedFrames(20, 384), true);
    ASSERT_EQ(last.size(), 1u);
    // 20 frames are 2.5 rows, rounded up to 3.
    EXPECT_EQ(last[0].outputRows, 3);
    EXPECT_EQ(onesAt(last[0].m1), range(0, 14));
    EXPECT_EQ(onesAt(last[0].m2), range(0, 7));
    // Columns 0 to 27 hold the context and the 20 new frames; from column 28 on the input is
    // filled with zeros.
    EXPECT_EQ(last[0].mel[3 * width + 8 + 20], 0.0f);
}

TEST(LFM3AudioEncoderPlanner, ACallWithFewerThanEightRowsOfFramesKeepsItsContext) {
    LFM3AudioEncoderPlanner planner(12);
    planner.push(numberedFrames(96), false);
    const auto context = planner.context();
    ASSERT_TRUE(context);
    // 7 final frames make one row; its context columns beyond the frames are 0.
    const auto last = planner.push(numberedFrames(7, 96), true);
    ASSERT_EQ(last[0].outputRows, 1);
    ASSERT_TRUE(planner.context());
    // The context is the last 8 columns of the rows produced, not the last 8 real frames. One row
    // spans frames 96 to 102 and one zero column, so the context starts at 96; counting back over
    // real frames would start it at 95.
    EXPECT_FLOAT_EQ((*planner.context())[0], 96.0f);
    EXPECT_EQ((*planner.context())[7], 0.0f);
    EXPECT_THROW(LFM3AudioEncoderPlanner(0), std::invalid_argument);
    // Declares two frames but holds no values, so its size does not match 128 * frames.
    LFM3AudioMelBuffer broken;
    broken.frames = 2;
    EXPECT_THROW(LFM3AudioEncoderPlanner(12).push(broken, false), std::invalid_argument);
}

// An encoder function that shows what it was given: its state outputs
// count the calls since the last zero state, and each emb row holds that
// count, its row index and the call's first new frame of bin 0.
class CountingEncoder : public vd::ml::Model {
public:
    // kShape sets both the k input and the k_out output. A model built with another shape
    // therefore still agrees with itself, and only a comparison between models can notice the
    // difference.
    explicit CountingEncoder(std::int64_t n, std::vector<std::int64_t> kShape = {2, kFifo, 8}) : n_(n) {
        const auto f = [](std::string name, std::vector<std::int64_t> shape) {
            vd::ml::FeatureDescription d;
            d.name = std::move(name);
            d.dataType = DataType::float16;
            d.shape = std::move(shape);
            return d;
        };
        description_.inputs = {f("mel", {1, 128, 8 * n + 8}), f("m1", {1, 4 * n + 4}), f("m2", {1, 2 * n + 2}),
                               f("mask", {n, n + kFifo}),     f("conv", {1, 4, 3}),    f("k", kShape),
                               f("v", {2, kFifo, 8})};
        description_.outputs = {f("emb", {1, n, 2048}), f("conv_out", {1, 4, 3}), f("k_out", kShape),
                                f("v_out", {2, kFifo, 8})};
    }

    const vd::ml::ModelDescription& description() const override { return description_; }
    const vd::ml::ModelConfiguration& configuration() const override { return configuration_; }

    // Writes straight into the arrays passed as output backings and returns those same arrays,
    // which lets a test follow the state from call to call by identity. Only conv_out and the
    // first three values of each emb row are written.
    vd::ml::DictionaryFeatureProvider predict(const vd::ml::FeatureProvider& inputs,
                                              const vd::ml::PredictionOptions& options) override {
        const auto conv = *inputs.featureValue("conv")->multiArrayValue();
        const auto mel = *inputs.featureValue("mel")->multiArrayValue();
        // Recorded before the scripted failure below, so a failing call leaves its entries in both
        // lists too.
        convInputs.push_back(conv);
        const auto& out = options.outputBackings;
        backings.push_back(out.at("conv_out"));
        // Fails once, before an output is written. The flag is cleared first because the throw
        // leaves the function.
        if (failNext) {
            failNext = false;
            throw vd::ml::ModelError(vd::ml::ModelErrorCode::predictionFailed, "scripted failure");
        }
        // The count lives in the state and not in a member, so it rises only if the encoder passes
        // conv_out back in as conv. A zero state gives 1.
        const double calls = conv.get(0) + 1;
        auto convOut = out.at("conv_out");
        for (std::int64_t i = 0; i < convOut.count(); ++i) convOut.set(i, calls);
        auto emb = out.at("emb");
        for (std::int64_t r = 0; r < n_; ++r) {
            emb.set(r * 2048, calls);
            emb.set(r * 2048 + 1, static_cast<double>(r));
            // Flat index 8 of the mel input is bin 0, column 8, the first column after the
            // context.
            emb.set(r * 2048 + 2, mel.get(8));
        }
        vd::ml::DictionaryFeatureProvider result;
        for (const auto& [name, array] : out) result.set(name, array);
        return result;
    }

    // Changes the description only, not what predict does, so it serves the checks made when an
    // encoder is constructed.
    void dropInput(const std::string& name) {
        std::erase_if(description_.inputs, [&](const auto& input) { return input.name == name; });
    }
    void resizeOutput(const std::string& name, std::vector<std::int64_t> shape) {
        for (auto& output : description_.outputs) {
            if (output.name == name) output.shape = std::move(shape);
        }
    }

    std::vector<MultiArray> convInputs;
    std::vector<MultiArray> backings;
    bool failNext = false;

private:
    std::int64_t n_;
    vd::ml::ModelDescription description_;
    vd::ml::ModelConfiguration configuration_;
};

// Keeps typed pointers to the same models it hands to the encoder, so a test can read what each
// function recorded or make it fail.
struct Encoder {
    std::map<int, std::shared_ptr<CountingEncoder>> functions;
    std::unique_ptr<LFM3AudioCoreMLEncoder> encoder;

    Encoder() {
        std::map<int, std::shared_ptr<vd::ml::Model>> models;
        for (const int n : {12, 96, 375}) {
            functions[n] = std::make_shared<CountingEncoder>(n);
            models[n] = functions[n];
        }
        encoder = std::make_unique<LFM3AudioCoreMLEncoder>(models);
    }
};

// Per row: (calls since reset, row index in its call).
std::vector<std::pair<int, int>> rowMarks(const std::vector<LFM3AudioHalf>& rows) {
    std::vector<std::pair<int, int>> marks;
    // Half precision holds whole numbers exactly up to 2048, so neither the small call counts nor
    // row indices up to 374 are rounded.
    for (std::size_t r = 0; r * 2048 < rows.size(); ++r) {
        marks.emplace_back(static_cast<int>(vd::ml::halfToFloat(rows[r * 2048])),
                           static_cast<int>(vd::ml::halfToFloat(rows[r * 2048 + 1])));
    }
    return marks;
}

// A function holds 8 * n frames, so 768 frames still fit n = 96 and 769 need n = 375. Audio beyond
// 3000 frames runs on n = 375 again: 3001 frames give 375 + 1 rows.
TEST(LFM3AudioCoreMLEncoder, EncodesOnTheSmallestOfflineFunctionThatHoldsTheAudio) {
    struct Case {
        std::int64_t frames;
        int function;
        std::size_t calls;
        std::size_t rows;
    };
    for (const auto& c : std::vector<Case>{
             {1, 96, 1, 1}, {768, 96, 1, 96}, {769, 375, 1, 97}, {3000, 375, 1, 375}, {3001, 375, 2, 376}}) {
        Encoder e;
        const auto rows = e.encoder->encode(numberedFrames(c.frames));
        EXPECT_EQ(rows.size(), c.rows * 2048) << c.frames;
        EXPECT_EQ(e.functions[c.function]->convInputs.size(), c.calls) << c.frames;
        const auto marks = rowMarks(rows);
        // A count of 1 shows that encode began from a zero state; a count of 2 in the last row
        // shows that the second call went on from the state of the first.
        EXPECT_EQ(marks.front(), (std::pair<int, int>{1, 0})) << c.frames;
        if (c.calls == 2) { EXPECT_EQ(marks.back(), (std::pair<int, int>{2, 0})) << c.frames; }
    }
}

TEST(LFM3AudioCoreMLEncoder, StateGoesFromOneCallToTheNextWithoutCopies) {
    Encoder e;
    LFM3AudioEncoderPlanner planner(12);
    std::vector<LFM3AudioHalf> rows;
    for (int chunk = 0; chunk < 3; ++chunk) {
        // The planner lives outside the loop because it holds the context between chunks. run
        // appends to rows, so the second call starts at row 12 and three calls give 36 rows.
        e.encoder->run(planner.push(numberedFrames(96, 96 * chunk), false), 12, rows);
    }
    const auto& live = *e.functions[12];
    ASSERT_EQ(live.convInputs.size(), 3u);
    // Each call reads the very array the call before wrote, and the two
    // output sets take turns.
    EXPECT_TRUE(live.convInputs[1].isSame(live.backings[0]));
    EXPECT_TRUE(live.convInputs[2].isSame(live.backings[1]));
    // Two sets keep a call from overwriting the state it is reading. Call 1 writes set A, call 2
    // reads A and writes B, call 3 reads B and writes A again.
    EXPECT_FALSE(live.backings[0].isSame(live.backings[1]));
    EXPECT_TRUE(live.backings[2].isSame(live.backings[0]));
    const auto marks = rowMarks(rows);
    ASSERT_EQ(marks.size(), 36u);
    EXPECT_EQ(marks[12], (std::pair<int, int>{2, 0}));
    EXPECT_EQ(marks[35], (std::pair<int, int>{3, 11}));
    // The first new frame of bin 0 went through half precision.
    EXPECT_EQ(vd::ml::halfToFloat(rows[12 * 2048 + 2]), 96.0f);

    // A failed call leaves the state of the last good one.
    e.functions[12]->failNext = true;
    // The state stands at 3 after three good calls. The fourth throws, so the next one still reads
    // 3 and marks its rows 4. The planner has already used up the failed call's frames; they are
    // not run again.
    EXPECT_THROW(e.encoder->run(planner.push(numberedFrames(96, 288), false), 12, rows), vd::ml::ModelError);
    e.encoder->run(planner.push(numberedFrames(96, 384), false), 12, rows);
    EXPECT_EQ(rowMarks(rows).back(), (std::pair<int, int>{4, 11}));

    // The reset covers the encoder's state only, so a fresh planner goes with it to drop the old
    // context. rows is cleared because run appends.
    e.encoder->resetState();
    rows.clear();
    e.encoder->run(LFM3AudioEncoderPlanner(12).push(numberedFrames(96), false), 12, rows);
    EXPECT_EQ(rowMarks(rows).front(), (std::pair<int, int>{1, 0}));
}

// Returns the message of an LFM3AudioError so that tests can compare its text. Another type of
// exception passes through and fails the test.
template <typename Body>
std::string failure(Body body) {
    try {
        body();
    } catch (const LFM3AudioError& error) {
        return error.what();
    }
    return "no failure";
}

TEST(LFM3AudioCoreMLEncoder, RefusesModelsAndCallsThatDoNotFit) {
    Encoder e;
    std::vector<LFM3AudioHalf> rows;
    // The function is looked up even when the list of calls is empty.
    EXPECT_EQ(failure([&] { e.encoder->run({}, 48, rows); }), "LFM3-Audio model not found: AudioEncoder function n48");
    // Ten frames still make a full input for n = 96, 128 * 776 = 99328 values, while n = 12 takes
    // 128 * 104 = 13312.
    const auto calls96 = LFM3AudioEncoderPlanner(96).push(numberedFrames(10), true);
    EXPECT_EQ(failure([&] { e.encoder->run(calls96, 12, rows); }),
              "LFM3-Audio processing failed: encoder input size 99328 != 13312");

    EXPECT_EQ(failure([] { LFM3AudioCoreMLEncoder({}); }), "LFM3-Audio model not found: AudioEncoder functions");
    EXPECT_EQ(
        failure([] {
            LFM3AudioCoreMLEncoder({{12, std::make_shared<CountingEncoder>(12)},
                                    {96, std::make_shared<CountingEncoder>(96, std::vector<std::int64_t>{2, 8, 8})}});
        }),
        "Invalid LFM3-Audio model: AudioEncoder functions declare different shapes for k");
    auto noV = std::make_shared<CountingEncoder>(12);
    noV->dropInput("v");
    EXPECT_EQ(failure([&] { LFM3AudioCoreMLEncoder({{12, noV}}); }), "Invalid LFM3-Audio model: missing tensor v");
    auto shortEmb = std::make_shared<CountingEncoder>(12);
    // A full call yields n rows, so an emb output with 11 rows cannot serve n = 12.
    shortEmb->resizeOutput("emb", {1, 11, 2048});
    EXPECT_EQ(failure([&] {
                  LFM3AudioCoreMLEncoder({{12, shortEmb}});
              }),
              "Invalid LFM3-Audio model: AudioEncoder function n12 output emb holds fewer than 12 rows of 2048");
    auto wrongState = std::make_shared<CountingEncoder>(12);
    // conv_out becomes the conv input of the next call, so the two shapes have to be equal.
    wrongState->resizeOutput("conv_out", {1, 4, 4});
    EXPECT_EQ(failure([&] {
                  LFM3AudioCoreMLEncoder({{12, wrongState}});
              }),
              "Invalid LFM3-Audio model: AudioEncoder function n12 output conv_out does not have the shape of its "
              "input conv");
}

// The encoder's model folder as published holds one function per size;
// this one computes in float32 inside and speaks half precision at its
// edges, and shows its state and input through its rows.
void writeEncoderFolder(const std::filesystem::path& folder) {
    nlohmann::json functions = nlohmann::json::object();
    for (const int n : {12, 96, 375}) {
        const std::string size = std::to_string(n);
        // The source is joined from pieces because the row count stands in it as a literal.
        // Columns 0 to 2 carry the same marks as the scripted model; column 3 adds up both frame
        // masks and so shows how many input columns were valid.
        vd::ml::test::saveModule(
            folder / ("n" + size + ".pt"),
            "def forward(self, mel: Tensor, m1: Tensor, m2: Tensor, mask: Tensor, conv: Tensor, k: Tensor, "
            "v: Tensor) -> Dict[str, Tensor]:\n"
            "    c = conv.float() + 1.0\n"
            "    emb = torch.zeros(1, " +
                size +
                ", 2048)\n"
                "    emb[:, :, 0] = c[0, 0, 0]\n"
                "    emb[0, :, 1] = torch.arange(" +
                size +
                ").float()\n"
                "    emb[:, :, 2] = mel.float()[0, 0, 8]\n"
                "    emb[:, :, 3] = m1.float().sum() + m2.float().sum()\n"
                "    return {'emb': emb.half(), 'conv_out': c.half(), 'k_out': (k.float() + 2.0).half(), "
                "'v_out': v}\n");
        const auto feature = [](const char* name, std::vector<std::int64_t> shape) {
            return nlohmann::json{{"name", name}, {"dataType", "float16"}, {"shape", shape}};
        };
        const std::int64_t rows = n;
        // The key, such as n12, is the function name a caller later selects through its
        // configuration.
        functions["n" + size] = {
            {"file", "n" + size + ".pt"},
            {"inputs",
             {feature("mel", {1, 128, 8 * rows + 8}), feature("m1", {1, 4 * rows + 4}),
              feature("m2", {1, 2 * rows + 2}), feature("mask", {rows, rows + kFifo}), feature("conv", {1, 4, 3}),
              feature("k", {2, kFifo, 8}), feature("v", {2, kFifo, 8})}},
            {"outputs",
             {feature("emb", {1, rows, 2048}), feature("conv_out", {1, 4, 3}), feature("k_out", {2, kFifo, 8}),
              feature("v_out", {2, kFifo, 8})}}};
    }
    vd::ml::test::writeMetadata(folder, nlohmann::json{{"functions", functions}, {"defaultFunction", "n12"}}.dump());
}

TEST(LFM3AudioCoreMLEncoder, RunsTheFunctionsOfARealModelFolder) {
    vd::test::TempDir dir;
    const auto folder = dir / "AudioEncoder-fp16.mlmodelc";
    writeEncoderFolder(folder);
    std::map<int, std::shared_ptr<vd::ml::Model>> models;
    for (const int n : {12, 96, 375}) {
        vd::ml::ModelConfiguration configuration;
        configuration.functionName = "n" + std::to_string(n);
        models[n] = vd::ml::loadModel(folder, configuration);
    }
    LFM3AudioCoreMLEncoder encoder(models);
    // The values 3000 and 2250 checked below are even, and half precision steps by 2 between 2048
    // and 4096, so they come through exactly.
    const auto rows = encoder.encode(numberedFrames(3001));
    const auto marks = rowMarks(rows);
    ASSERT_EQ(marks.size(), 376u);
    EXPECT_EQ(marks[374], (std::pair<int, int>{1, 374}));
    EXPECT_EQ(marks[375], (std::pair<int, int>{2, 0}));
    // The second call's first new frame is frame 3000, through half precision.
    EXPECT_EQ(vd::ml::halfToFloat(rows[375 * 2048 + 2]), 3000.0f);
    // First call: all 3000 frames valid (1500 + 750); last: one frame with
    // its context (5 + 3).
    EXPECT_EQ(vd::ml::halfToFloat(rows[3]), 2250.0f);
    // One new frame after 8 context frames makes 9; halving with rounding up gives 5 entries in m1
    // and then 3 in m2.
    EXPECT_EQ(vd::ml::halfToFloat(rows[375 * 2048 + 3]), 8.0f);

    std::vector<LFM3AudioHalf> live;
    // Without the reset the live count could go on from what encode left behind. The 192 frames
    // then make two calls in one run, and row 12 is the first row of the second.
    encoder.resetState();
    LFM3AudioEncoderPlanner planner(12);
    encoder.run(planner.push(numberedFrames(192), false), 12, live);
    EXPECT_EQ(rowMarks(live)[12], (std::pair<int, int>{2, 0}));
}

}  // namespace
}  // namespace vd::speech
