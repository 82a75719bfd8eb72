/*
 * Checks the work done on the host between model calls: judging when speech may end, reading model
 * outputs, seeding the decode state, sampling a token and filling noise. The helpers peak() and
 * stepped() drive the alignment analyzer one step at a time, and sampled() runs one draw and
 * returns the probabilities left behind. An analyzer gathers rows and tokens from step to step, so
 * within a test the order of the calls is part of the case. Failures are compared by their whole
 * message.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/ml/MultiArrayOps.hpp"
#include "speech/TTS/Chatterbox/Pipeline/ChatterboxAlignmentAnalyzer.hpp"
#include "speech/TTS/Chatterbox/Pipeline/ChatterboxMLSupport.hpp"
#include "speech/TTS/Chatterbox/Pipeline/ChatterboxStages.hpp"
#include "speech/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.hpp"
#include "tests/speech/TTS/Chatterbox/ChatterboxFixtures.hpp"
#include "tests/support/FailureText.hpp"

namespace vd::speech {
namespace {

using vd::ml::DataType;
using vd::ml::MultiArray;
using vd::test::failureOf;
namespace fixture = vd::test::chatterbox;

// The text spans cache columns 2 to 11, so text position 6 is column 8. kEos has to stay below the
// eight logits stepped() uses.
constexpr std::int64_t kStart = 2, kEnd = 12, kEos = 5;  // S = 10

// A row over the cache whose text part peaks at text position AT.
std::vector<std::vector<float>> peak(std::int64_t at, float value = 1.0f, std::int64_t also = -1,
                                     float alsoValue = 0.0f) {
    // Two columns follow the text and the background is 0.01, so sums over columns not chosen stay
    // far below the thresholds. A negative ALSO means no second value.
    std::vector<float> row(kEnd + 2, 0.01f);
    row[static_cast<std::size_t>(kStart + at)] = value;
    if (also >= 0) row[static_cast<std::size_t>(kStart + also)] = alsoValue;
    return {row};
}

// What a step did to the end token's logit: left it alone, set it to -32768, or set it to 32768
// with all others at -32768.
enum class Eos { free, forbidden, forced };

Eos stepped(ChatterboxAlignmentAnalyzer& analyzer, const std::vector<std::vector<float>>& rows,
            std::optional<std::int64_t> token = std::nullopt) {
    // The logits start equal at 1, so any change to the end token comes from the analyzer.
    std::vector<float> logits(8, 1.0f);
    analyzer.step(logits, rows, token);
    if (logits[kEos] == 32768.0f) {
        for (std::size_t i = 0; i < logits.size(); ++i) {
            if (i != kEos) {
                EXPECT_EQ(logits[i], -32768.0f);
            }
        }
        return Eos::forced;
    }
    return logits[kEos] == -32768.0f ? Eos::forbidden : Eos::free;
}

TEST(ChatterboxAlignmentTest, FollowsTheAttentionAndForbidsOrForcesTheEnd) {
    ChatterboxAlignmentAnalyzer analyzer(kStart, kEnd, kEos);
    // The first step's two rows keep only their first text value.
    std::vector<std::vector<float>> first = {peak(6)[0], peak(8)[0]};
    EXPECT_EQ(stepped(analyzer, first, 30), Eos::forbidden);
    EXPECT_EQ(analyzer.textPosition(), 0);
    EXPECT_EQ(analyzer.rowCount(), 2);
    // Eight more single rows move the frame position to 9, so the peaks at 6 and 7 below can
    // count; the first step reads nothing beyond text position 0. The tokens differ each time to
    // keep the token repetition rule quiet.
    for (int i = 0; i < 8; ++i) stepped(analyzer, peak(0), 100 + i);
    ASSERT_EQ(analyzer.currFramePos(), 9);

    // Jumps of +6 and -3 move the position; +7 and -4 do not.
    // The end is forbidden by this step's peak, not by the position kept.
    struct Jump {
        std::int64_t at, position;
        Eos eos;
    };
    // The peak alone decides about the end: below S - 3 = 7 it is forbidden. Peak 7 from position
    // 0 is a jump of +7, so the position stays 0, yet the end is free. Peak 6 moves it to 6, peak
    // 2 is -4 and leaves it there, peak 3 is -3 and moves it to 3.
    for (const auto& [at, position, eos] :
         std::vector<Jump>{{7, 0, Eos::free}, {6, 6, Eos::forbidden}, {2, 6, Eos::forbidden}, {3, 3, Eos::forbidden}}) {
        EXPECT_EQ(stepped(analyzer, peak(at), at * 10), eos) << at;
        EXPECT_EQ(analyzer.textPosition(), position) << at;
    }
    EXPECT_FALSE(analyzer.complete());

    // Reaching the last three tokens completes; the completing step's own
    // rows are not judged, the next ones are (a long tail of 10 ≥ 5).
    EXPECT_EQ(stepped(analyzer, peak(7, 10.0f), 1), Eos::free);
    EXPECT_TRUE(analyzer.complete());
    EXPECT_EQ(analyzer.completedAt(), analyzer.rowCount());
    EXPECT_EQ(stepped(analyzer, peak(7, 10.0f), 2), Eos::forced);
}

TEST(ChatterboxAlignmentTest, RepetitionOfTextOrTokensForcesTheEnd) {
    // Alignment repetition: after completion, the largest of the first S - 5
    // values of each row summed above 5.
    ChatterboxAlignmentAnalyzer back(kStart, kEnd, kEos);
    // The peak advances one position per step and reaches 7 on the eighth step, which completes
    // the text. The ninth row is judged, but its tail value of 1 stays below 5.
    for (int i = 0; i < 9; ++i) stepped(back, peak(std::min(i, 7)), 100 + i);
    ASSERT_TRUE(back.complete());
    // Position 6 lies outside the first S - 5 = 5 values, so the 3.0 at position 0 is what counts.
    // The sum is about 3 after this step and about 6 after the next, which crosses 5. Peak 6 is
    // also below 7, hence forbidden first.
    EXPECT_EQ(stepped(back, peak(6, 3.5f, 0, 3.0f), 1), Eos::forbidden);
    EXPECT_EQ(stepped(back, peak(6, 3.5f, 0, 3.0f), 2), Eos::forced);

    // Token repetition needs three tokens: [6561, 17, 17] forces, [17, 17] does not.
    ChatterboxAlignmentAnalyzer tokens(kStart, kEnd, kEos);
    EXPECT_EQ(stepped(tokens, peak(0), 17), Eos::forbidden);
    EXPECT_EQ(stepped(tokens, peak(0), 17), Eos::forbidden);
    ChatterboxAlignmentAnalyzer started(kStart, kEnd, kEos);
    stepped(started, peak(0), 6561);
    stepped(started, peak(0), 17);
    // Forbidden and forced at once: forced.
    EXPECT_EQ(stepped(started, peak(0), 17), Eos::forced);
    // A step without a token adds none to the history.
    EXPECT_EQ(stepped(started, peak(0)), Eos::forced);

    // A text of five tokens or fewer: the end is never forbidden, the
    // alignment repetition never fires; the long tail still does.
    ChatterboxAlignmentAnalyzer shortText(kStart, kStart + 3, kEos);
    // With S = 3 the completion limit S - 3 is 0, so the first step already completes at position
    // 0. In the second, the 6.0 at position 1 belongs to the last three tokens and exceeds the
    // tail limit of 5.
    EXPECT_EQ(stepped(shortText, peak(0), 1), Eos::free);
    EXPECT_TRUE(shortText.complete());
    EXPECT_EQ(stepped(shortText, peak(0, 1.0f, 1, 6.0f), 2), Eos::forced);
}

TEST(ChatterboxMLSupportTest, ReadsOutputsWhateverTheirOuterStrides) {
    // A row stride of 4 for three columns leaves one padding element per row. The span is 7
    // elements, filled 0 to 6, and the padding value 3 must not appear in the result.
    MultiArray padded({2, 3}, DataType::float32, {4, 1});
    for (std::int64_t i = 0; i < padded.spanElements(); ++i) padded.dataAs<float>()[i] = static_cast<float>(i);
    EXPECT_EQ(ChatterboxMLSupport::floatBuffer(padded), (std::vector<float>{0, 1, 2, 4, 5, 6}));
    MultiArray half({2, 2}, DataType::float16);
    for (std::int64_t i = 0; i < 4; ++i) half.set(i, 0.5 * static_cast<double>(i));
    EXPECT_EQ(ChatterboxMLSupport::floatBuffer(half), (std::vector<float>{0, 0.5f, 1, 1.5f}));
    EXPECT_TRUE(ChatterboxMLSupport::floatBuffer(MultiArray({3, 0}, DataType::float16)).empty());

    const std::string failed = "Chatterbox synthesis failed: ";
    EXPECT_EQ(failureOf([] {
                  ChatterboxMLSupport::floatBuffer(MultiArray({2, 3}, DataType::float32, {1, 2}));
              }),
              failed + "innermost stride [1, 2] unsupported");
    EXPECT_EQ(failureOf([] { ChatterboxMLSupport::floatBuffer(MultiArray({2}, DataType::float64)); }),
              failed + "unexpected MLMultiArray dataType 65600");
    // The type is checked even when there is nothing to read: an empty int32 array fails, while
    // the empty float16 array above gives an empty result.
    EXPECT_EQ(failureOf([] { ChatterboxMLSupport::floatBuffer(MultiArray({0}, DataType::int32)); }),
              failed + "unexpected MLMultiArray dataType 131104");
}

TEST(ChatterboxMLSupportTest, SeedsEachLayerOfTheStateOrNothing) {
    auto g = fixture::smallGeometry();
    const std::int64_t layer = g.layerElements();
    // Three surplus values at the end: the cache may be longer than needed, and the surplus is
    // ignored.
    std::vector<float> keys(static_cast<std::size_t>(layer * g.layerCount + 3));
    // Multiples of 0.125 up to 124.875 are exact in float16, so the comparison after the
    // conversion can be exact.
    for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = static_cast<float>(i % 1000) * 0.125f;
    // The two caches differ in type and shape on purpose of coverage: one flat, one float16 with a
    // row per layer. Only the order of the elements matters, layer after layer.
    const MultiArray kvK = fixture::floats({static_cast<std::int64_t>(keys.size())}, keys);
    MultiArray kvV({g.layerCount, layer}, DataType::float16);
    vd::ml::fill(kvV, -2.0);

    auto state = fixture::cacheState(g)();
    ChatterboxMLSupport::seedState(*state, kvK, kvV, g.layerCount, layer);
    for (int i = 0; i < g.layerCount; ++i) {
        const auto k = vd::ml::toFloats(state->buffers.at("kv_k_" + std::to_string(i)));
        const auto v = vd::ml::toFloats(state->buffers.at("kv_v_" + std::to_string(i)));
        // Samples every 97th element, starting at 0, so a layer seeded from a wrong offset shows
        // at once.
        for (std::int64_t j = 0; j < layer; j += 97) {
            ASSERT_EQ(k[static_cast<std::size_t>(j)], keys[static_cast<std::size_t>(i * layer + j)]);
            ASSERT_EQ(v[static_cast<std::size_t>(j)], -2.0f);
        }
    }

    // Every fault is found before a buffer is written.
    const std::string failed = "Chatterbox synthesis failed: ";
    const MultiArray shortCache({layer * g.layerCount - 1}, DataType::float32);
    struct Case {
        std::function<void(fixture::FunctionModel::State&)> damage;
        const MultiArray* keys;
        std::string message;
    };
    // The damaged buffers belong to layer 1. Checking each layer just before writing it would
    // already have filled layer 0, which the zero check below would catch.
    const std::vector<Case> cases = {
        {[](auto&) {}, &shortCache,
         failed + "prefill cache kv_k holds " + std::to_string(layer * g.layerCount - 1) +
             " values, expected at least " + std::to_string(layer * g.layerCount)},
        {[](auto& s) { s.buffers.erase("kv_v_1"); }, &kvK,
         failed + "decode state buffer kv_v_1 unavailable: no buffer kv_v_1"},
        {[layer](auto& s) { s.buffers.at("kv_k_1") = MultiArray({layer}, DataType::float32); }, &kvK,
         failed + "decode state buffer kv_k_1 is float32 [" + std::to_string(layer) + "], expected " +
             std::to_string(layer) + " dense float16 values"},
        {[layer](auto& s) { s.buffers.at("kv_k_1") = MultiArray({layer - 1}, DataType::float16); }, &kvK,
         failed + "decode state buffer kv_k_1 is float16 [" + std::to_string(layer - 1) + "], expected " +
             std::to_string(layer) + " dense float16 values"},
    };
    for (const auto& c : cases) {
        auto fresh = fixture::cacheState(g)();
        c.damage(*fresh);
        EXPECT_EQ(failureOf([&] { ChatterboxMLSupport::seedState(*fresh, *c.keys, kvV, g.layerCount, layer); }),
                  c.message);
        for (const auto& [name, buffer] : fresh->buffers) {
            const auto values = vd::ml::toFloats(buffer);
            EXPECT_TRUE(std::all_of(values.begin(), values.end(), [](float x) { return x == 0.0f; })) << name;
        }
    }
}

std::vector<float> sampled(std::vector<float> logits, std::vector<std::int64_t> generated, float temperature,
                           float penalty, float minP, float topP, std::int64_t* token = nullptr,
                           std::uint64_t seed = 1) {
    // chatterboxSample turns the logits into probabilities in place; the by-value copy is what
    // this returns. SplitMix64 adds a fixed constant to its state per step, so the state shows
    // that exactly one number was drawn, whatever the filters removed.
    SplitMix64 rng(seed);
    const auto t = chatterboxSample(logits, generated, temperature, penalty, minP, topP, rng);
    EXPECT_EQ(rng.state(), seed + 0x9E3779B97F4A7C15ull);  // one draw
    if (token) *token = t;
    return logits;
}

void expectNear(const std::vector<float>& a, const std::vector<float>& b) {
    // ASSERT_EQ leaves only this helper, which keeps the loop from reading past the shorter
    // vector.
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-6) << i;
}

// Plain exponentials without subtracting the maximum, fit for the small logits used here; float
// overflows from about 89.
std::vector<float> softmax(std::vector<float> x) {
    float sum = 0;
    for (float& v : x) sum += (v = std::exp(v));
    for (float& v : x) v /= sum;
    return x;
}

TEST(ChatterboxSamplerTest, PenaltyTemperatureAndFiltersShapeTheDraw) {
    // The penalty divides non-negative logits and multiplies negative ones,
    // once per distinct token (the start token included).
    expectNear(sampled({3, -1, 0, 2}, {0, 1, 2, 0, 6561}, 1, 2, 0, 1), softmax({1.5f, -2, 0, 2}));
    expectNear(sampled({3, -1, 0, 2}, {0, 1}, 2, 1, 0, 1), softmax({1.5f, -0.5f, 0, 1}));
    // Top-p 0.5 over 0.3, 0.3, 0.4: indices 2 and 0 stay, divided by 0.7.
    const auto l = [](float p) { return std::log(p); };
    // By probability the order is index 2, then 0 before 1 because ties keep the lower index
    // first. 0.4 alone is short of 0.5, so index 0 is kept too and index 1 falls away.
    expectNear(sampled({l(0.3f), l(0.3f), l(0.4f)}, {}, 1, 1, 0, 0.5f), {0.3f / 0.7f, 0, 0.4f / 0.7f});
    // Min-p 0.2 of the largest 0.5: 0.05 goes.
    expectNear(sampled({l(0.5f), l(0.45f), l(0.05f)}, {}, 1, 1, 0.2f, 1), {0.5f / 0.95f, 0.45f / 0.95f, 0});

    // The walk: the first index where the uniform runs out.
    const float u = fixture::uniformAfter(1);
    std::int64_t token = -1;
    // Index 0 gets slightly less than the uniform drawn, so the walk goes on to index 1; in the
    // next call it gets slightly more and stops there. The margin of 0.1% absorbs the rounding of
    // log and exp, and the cap at 1 keeps the second logarithm's argument from going negative.
    sampled({l(u * 0.999f), l(1 - u * 0.999f)}, {}, 1, 1, 0, 1, &token);
    EXPECT_EQ(token, 1);
    sampled({l(std::min(u * 1.001f, 1.0f)), l(1 - std::min(u * 1.001f, 1.0f))}, {}, 1, 1, 0, 1, &token);
    EXPECT_EQ(token, 0);
    // A temperature of 0 or below is all but greedy.
    for (const float t : {0.0f, -3.0f}) {
        for (std::uint64_t seed = 0; seed < 20; ++seed) {
            sampled({0.1f, 0.3f, 0.2f}, {}, t, 1, 0, 1, &token, seed);
            EXPECT_EQ(token, 1);
        }
    }
}

TEST(ChatterboxSamplerTest, LogitsWithoutANumberEndTheCall) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // One NaN spoils the sum of the softmax and with it each probability. An infinite logit does
    // the same, since infinity against infinity has no number.
    for (const auto& logits : std::vector<std::vector<float>>{{nan, nan}, {1, nan}, {inf, 0}}) {
        std::vector<float> copy = logits;
        SplitMix64 rng(3);
        EXPECT_EQ(failureOf([&] { chatterboxSample(copy, {}, 0.8f, 2, 0.05f, 0.9f, rng); }),
                  "Chatterbox synthesis failed: no token keeps a probability above 0 (the logits are not numbers)");
    }
}

// A long run of noise made in pieces is the run one draw after another
// gives, and leaves the generator where those draws would.
TEST(ChatterboxStagesTest, NoiseMadeInPiecesIsTheSequentialRun) {
    // The second count is 1048576 + 123 = 1048699, an odd number, so pieces of an even length
    // leave a shorter one at the end.
    for (const std::size_t count : {std::size_t{1000}, std::size_t{(1u << 20) + 123}}) {
        SplitMix64 sequential(77);
        std::vector<float> expected(count);
        for (auto& v : expected) v = sequential.nextGaussian(1e-12);
        SplitMix64 pieces(77);
        std::vector<float> made(count);
        ChatterboxStages::fillGaussians(pieces, made);
        // Compared exactly, not within a tolerance: a piece started from a wrong generator state,
        // or computed differently, fails.
        ASSERT_EQ(made, expected) << count;
        // The state must match too, because later draws from the same generator depend on it.
        EXPECT_EQ(pieces.state(), sequential.state()) << count;
        EXPECT_EQ(pieces.next(), sequential.next());
    }
}

}  // namespace
}  // namespace vd::speech
