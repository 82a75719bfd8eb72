// The logits filters' rules and the token sampler.

#include "tests/whisper/support/LogCapture.hpp"
#include "whisper/Core/Text/LogitKernels.hpp"
#include "whisper/Core/Text/LogitsFilters.hpp"
#include "whisper/Core/Text/TokenSampler.hpp"

#include "platform/ml/DataType.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace vd::whisper {
namespace {

using vd::ml::MultiArray;

// A vocabulary of 20: text 0–9, end of text 10, specials 11–14 (11 is
// transcribe, 12 translate, 13 no timestamps), timestamps 15–19.
SpecialTokens tinySpecials() {
    // The end of text and the first special share id 10, so the text ids are exactly those below
    // 10. The whitespace token 3 is an ordinary text id, which the blank filter's expectation
    // relies on.
    SpecialTokens s;
    s.endToken = 10;
    s.specialTokenBegin = 10;
    s.transcribeToken = 11;
    s.translateToken = 12;
    s.noTimestampsToken = 13;
    s.startOfTranscriptToken = 14;
    s.timeTokenBegin = 15;
    s.whitespaceToken = 3;
    return s;
}

// Puts one score per id in the last dimension of a {1, 1, n} array, the layout the filters act on.
// Storage is float16, so a value such as -0.4 is rounded and log-probabilities derived from it
// need a tolerance.
MultiArray logits(std::vector<float> values) {
    MultiArray array({1, 1, static_cast<std::int64_t>(values.size())}, vd::ml::DataType::float16);
    for (std::size_t i = 0; i < values.size(); ++i) array.set(static_cast<std::int64_t>(i), values[i]);
    return array;
}

MultiArray flat(float value = 0.0f) { return logits(std::vector<float>(20, value)); }

// The ids whose score is negative infinity.
std::vector<Token> banned(const MultiArray& array) {
    // The flat index runs upward, so the ids come out ascending and compare directly with the
    // lists from range() and join(). NaN and positive infinity are not counted as bans.
    std::vector<Token> out;
    for (std::int64_t i = 0; i < array.count(); ++i)
        if (std::isinf(array.get(i)) && array.get(i) < 0) out.push_back(i);
    return out;
}

// Half-open: range(15, 17) gives 15 and 16.
std::vector<Token> range(Token begin, Token end) {
    std::vector<Token> out;
    for (Token t = begin; t < end; ++t) out.push_back(t);
    return out;
}

// Sorts because banned() reports ascending ids and vector equality depends on order. Duplicates
// are kept, so the joined lists must not overlap.
std::vector<Token> join(std::vector<Token> a, const std::vector<Token>& b) {
    a.insert(a.end(), b.begin(), b.end());
    std::sort(a.begin(), a.end());
    return a;
}

TEST(TimestampRulesFilterTest, GrammarOfTimestamps) {
    // sampleBegin is the index in tokens at which sampling starts; what stands before it is
    // prompt. In a multilingual row a task token among the first three moves the start behind
    // itself: {14, 0, 11} with sampleBegin 1 starts at 3, so nothing counts as sampled yet.
    struct Case {
        const char* name;
        bool multilingual;
        std::int64_t sampleBegin;
        std::vector<Token> tokens;
        std::optional<std::vector<Token>> banned;  // none: untouched
    };
    // Timestamps score low, so the probability rule stays out of the way.
    const std::vector<Case> cases{
        {"nothing sampled yet", false, 3, {14, 11, 15}, std::vector<Token>{13}},
        {"one timestamp sampled", false, 1, {14, 15}, join({13}, range(15, 20))},
        {"text then a timestamp", false, 1, {14, 15, 2, 17}, join(join({13}, range(0, 10)), range(15, 17))},
        {"two timestamps", false, 1, {14, 15, 2, 16, 16}, join({13}, range(15, 20))},
        {"text after a timestamp", false, 1, {14, 16, 2}, join({13}, range(15, 17))},
        {"too few tokens", false, 4, {14, 11}, std::nullopt},
        {"no task token among the first three", true, 1, {14, 1, 2, 11}, std::nullopt},
        {"task token raises the start", true, 1, {14, 0, 11}, std::vector<Token>{13}},
        {"translate at index 1, sampleBegin larger", true, 3, {14, 12, 2}, std::vector<Token>{13}},
    };
    for (const auto& c : cases) {
        // With no cap on the first timestamp, the bans come from the grammar alone. For {14, 15,
        // 2, 17} the last token is a timestamp after text, so text 0–9 is banned, as are the
        // earlier timestamps 15 and 16; end of text and 17 or later stay open.
        TimestampRulesFilter filter(tinySpecials(), c.sampleBegin, std::nullopt, c.multilingual);
        std::vector<float> scores(20, 0.0f);
        // The five timestamps at -10 sum to about -10 + ln 5 = -8.4, far below the best text score
        // of 5, so the probability rule cannot add bans of its own.
        for (Token t = 0; t < 10; ++t) scores[static_cast<std::size_t>(t)] = 5.0f;
        for (Token t = 15; t < 20; ++t) scores[static_cast<std::size_t>(t)] = -10.0f;
        const auto out = filter.filterLogits(logits(scores), c.tokens);
        // An untouched row must keep even the no-timestamps token 13, which the filter bans in the
        // other rows.
        if (c.banned) { EXPECT_EQ(banned(out), *c.banned) << c.name; }
        else EXPECT_TRUE(banned(out).empty()) << c.name;
    }
}

TEST(TimestampRulesFilterTest, TimestampMassAgainstTheBestOtherToken) {
    TimestampRulesFilter filter(tinySpecials(), 1, std::nullopt, false);
    const float ninf = -INFINITY;
    auto scores = [&](float text, float stamp) {
        // With one finite text score and one finite timestamp score, the timestamp mass is that
        // single score, so the outcome depends on these two numbers alone.
        std::vector<float> s(20, ninf);
        s[4] = text;
        s[16] = stamp;
        return logits(s);
    };
    // Equal mass: nothing more is banned.
    EXPECT_FALSE(filter.sumOfProbabilityOverTimestampsIsAboveAnyOtherToken(scores(-0.4f, -0.4f), 15));
    EXPECT_TRUE(filter.sumOfProbabilityOverTimestampsIsAboveAnyOtherToken(scores(-0.5f, -0.4f), 15));
    // Many small timestamps add up.
    std::vector<float> spread(20, 0.0f);
    // No single timestamp beats the text score of 1, but five at 0 sum to ln 5, about 1.61, which
    // does.
    spread[2] = 1.0f;
    for (Token t = 15; t < 20; ++t) spread[static_cast<std::size_t>(t)] = 0.0f;
    EXPECT_TRUE(filter.sumOfProbabilityOverTimestampsIsAboveAnyOtherToken(logits(spread), 15));
    // Nothing has been sampled after the prompt token 14, so the grammar bans only 13. The mass
    // rule then bans everything below the first timestamp, end of text included.
    const auto out = filter.filterLogits(logits(spread), {14});
    EXPECT_EQ(banned(out), range(0, 15));
}

TEST(OtherFiltersTest, BlankSuppressTokensAndLanguage) {
    // The filter acts only while the token count equals its start index 2. Two tokens ban
    // whitespace 3 and end of text 10; a third token switches it off.
    SuppressBlankFilter blank(tinySpecials(), 2);
    EXPECT_EQ(banned(blank.filterLogits(flat(), {14, 15})), (std::vector<Token>{3, 10}));
    EXPECT_TRUE(banned(blank.filterLogits(flat(), {14, 15, 1})).empty());
    // Id 99 lies outside the 20 scores and must be skipped, not written past the end.
    SuppressTokensFilter suppress({1, 7, 99});
    EXPECT_EQ(banned(suppress.filterLogits(flat(), {})), (std::vector<Token>{1, 7}));
    // Two of the 20 ids are languages, which leaves 18 to ban. The empty token list matches the
    // start index 0, so the filter applies.
    LanguageLogitsFilter language({11, 12}, 20, 0);
    EXPECT_EQ(language.nonLanguageTokenIndexes().size(), 18u);
    EXPECT_EQ(banned(language.filterLogits(flat(), {})).size(), 18u);
    // Scores of another shape are left alone.
    MultiArray other({20}, vd::ml::DataType::float16);
    EXPECT_TRUE(banned(suppress.filterLogits(other, {})).empty());
}

TEST(KernelsTest, LogSumExpAndMaximum) {
    std::vector<float> x(1000);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::sin(static_cast<float>(i)) * 20.0f;
    double reference = 0;
    const float m = *std::max_element(x.begin(), x.end());
    // Subtracting the maximum before exponentiating keeps each term at or below 1; the maximum is
    // added back after the logarithm. Summing in double makes this a reference for the float
    // kernel.
    for (const float v : x) reference += std::exp(static_cast<double>(v - m));
    EXPECT_NEAR(kernels::logSumExp(x.data(), x.size()), m + std::log(reference), 1e-4);
    EXPECT_TRUE(std::isfinite(kernels::logSumExp(x.data(), x.size(), 2.5f)));
    // A row of negative infinities must give an infinity. Shifting by its own maximum would
    // compute infinity minus infinity, a NaN, which isinf rejects.
    std::vector<float> none(10, -INFINITY);
    EXPECT_TRUE(std::isinf(kernels::logSumExp(none.data(), none.size())));
    EXPECT_EQ(kernels::argmaxOf(x.data(), x.size()),
              static_cast<std::size_t>(std::max_element(x.begin(), x.end()) - x.begin()));
}

TEST(KernelsTest, BestTokenAndFillAtEveryPlaceOfAVector) {
    // Lengths and places that fall in the vector body and in the tail.
    for (const std::size_t n : {1u, 7u, 8u, 17u, 51865u}) {
        for (const std::size_t at : {std::size_t{0}, n / 2, n - 1}) {
            SCOPED_TRACE(std::to_string(n) + " at " + std::to_string(at));
            std::vector<float> x(n, -3.0f);
            x[at] = 5.0f;
            // The tie sits at the mirrored place: for n = 8 and at = 4 it is index 3, which must
            // win as the lower one. In the middle of an odd length both places coincide.
            if (n > 1) x[n - 1 - at] = std::max(x[n - 1 - at], 5.0f);  // a tie: the first wins
            const std::size_t first = std::min(at, n - 1 - at);
            double reference = 0;
            for (const float v : x) reference += std::exp(static_cast<double>(v - 5.0f));
            const auto best = kernels::bestWithLogSumExp(x.data(), n, 5.0f);
            EXPECT_EQ(best.index, first);
            EXPECT_EQ(kernels::argmaxOf(x.data(), n), first);
            // For n = 8 the two fives and six values of -3 give 5 + ln(2 + 6e^-8), about 5.694.
            EXPECT_NEAR(best.logSumExp, 5.0 + std::log(reference), 1e-4);

            // The extra element at each end keeps the value 7 and shows that the fill stays inside
            // the row. Filling from at up to n must write exactly n - at entries.
            std::vector<std::uint16_t> row(n + 2, 7);
            kernels::fillHalf(row.data() + 1, 1, at, n, 0x3C00);
            EXPECT_EQ(row.front(), 7);
            EXPECT_EQ(row.back(), 7);
            EXPECT_EQ(std::count(row.begin(), row.end(), 0x3C00), static_cast<std::ptrdiff_t>(n - at));
            EXPECT_EQ(row[1 + at], 0x3C00);
        }
    }
    std::vector<float> impossible(9, -INFINITY);
    EXPECT_TRUE(std::isinf(kernels::bestWithLogSumExp(impossible.data(), impossible.size(), -INFINITY).logSumExp));
    std::vector<float> nan(9, NAN);
    // No comparison with NaN is true, so the index must still come out as 0 and remain valid for
    // the row.
    EXPECT_EQ(kernels::bestWithLogSumExp(nan.data(), nan.size(), NAN).index, 0u);

    // Widening reports the largest value it wrote, in the vector body and the tail.
    for (const std::size_t n : {0u, 5u, 8u, 21u}) {
        std::vector<std::uint16_t> half(n);
        // The values run from -4 to 6 in scrambled order and are small integers, which float16
        // holds exactly. The largest first appears at index 3, and again at 14 for n = 21.
        for (std::size_t i = 0; i < n; ++i) half[i] = vd::ml::floatToHalf(static_cast<float>((i * 7) % 11) - 4.0f);
        std::vector<float> wide(n);
        const float max = kernels::halfRowToFloat(half.data(), 1, wide.data(), n);
        EXPECT_EQ(max, n == 0 ? -INFINITY : *std::max_element(wide.begin(), wide.end())) << n;
        for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(wide[i], vd::ml::halfToFloat(half[i]));
    }
}

TEST(GreedySamplerTest, TemperatureZeroTakesTheBestToken) {
    GreedyTokenSampler sampler(Half::fromFloat(0.0f), 10, DecodingOptions{});
    std::vector<float> scores(20, 0.0f);
    scores[6] = 3.0f;
    const auto result = sampler.update({14}, logits(scores), {0.0f});
    EXPECT_EQ(result.tokens, (std::vector<Token>{14, 6}));
    // One score of 3 among nineteen zeros gives 3 - ln(19 + e^3), about -0.666.
    EXPECT_NEAR(result.logProbs.back(), 3.0f - std::log(19.0f + std::exp(3.0f)), 1e-3);
    EXPECT_FALSE(result.completed);
    // Once end of text has the best score, the update that picks it reports completion.
    scores[10] = 9.0f;
    EXPECT_TRUE(sampler.update({14}, logits(scores), {0.0f}).completed);
}

TEST(GreedySamplerTest, TopKDrawsFollowTheRenormalisedCandidates) {
    std::vector<float> scores(20, -5.0f);
    scores[1] = 2.0f;
    scores[2] = 1.5f;
    scores[3] = 1.0f;
    GreedyTokenSampler sampler(Half::fromFloat(1.0f), 10, DecodingOptions{.topK = 2});
    std::map<Token, int> counts;
    const auto array = logits(scores);
    for (int i = 0; i < 4000; ++i) ++counts[sampler.sample(array).first];
    // Checked before counts[1] is read, since operator[] on a map inserts a missing key.
    EXPECT_EQ(counts.size(), 2u);
    // The two candidates differ by 0.5, so token 1 has 1 / (1 + e^-0.5), about 0.62. Over 4000
    // draws the standard deviation is below 0.01, which makes a chance failure at 0.05 very
    // unlikely.
    const double expected = 1.0 / (1.0 + std::exp(-0.5));  // p(1) among {1, 2}
    EXPECT_NEAR(counts[1] / 4000.0, expected, 0.05);
    // The log-probability is the token's under the whole scaled distribution.
    const auto [token, logProb] = sampler.sample(array);
    double z = 0;
    for (const float s : scores) z += std::exp(static_cast<double>(s));
    EXPECT_NEAR(logProb, scores[static_cast<std::size_t>(token)] - std::log(z), 1e-3);
    // With a single candidate the draw is fixed even at a temperature above zero.
    GreedyTokenSampler one(Half::fromFloat(0.5f), 10, DecodingOptions{.topK = 1});
    EXPECT_EQ(one.sample(array).first, 1);
}

TEST(GreedySamplerTest, Finalize) {
    GreedyTokenSampler sampler(Half::fromFloat(0.0f), 10, DecodingOptions{});
    EXPECT_EQ(sampler.finalize({1, 10}, {-1, -2}).tokens, (std::vector<Token>{1, 10}));
    // A sequence that does not end in the end token gets one appended with log-probability 0,
    // which keeps tokens and logProbs equally long. An empty sequence becomes just the end token.
    const auto added = sampler.finalize({1}, {-1});
    EXPECT_EQ(added.tokens, (std::vector<Token>{1, 10}));
    EXPECT_EQ(added.logProbs, (std::vector<float>{-1, 0}));
    EXPECT_TRUE(added.completed);
    EXPECT_EQ(sampler.finalize({}, {}).tokens, std::vector<Token>{10});
}

TEST(BeamSearchSamplerTest, DeclaredOnly) {
    // Factor 1.0 leaves five candidates for a width of five; 0.1 would leave half a candidate, and
    // the constructor refuses it. Construction works, while update and finalize throw.
    EXPECT_EQ(BeamSearchTokenSampler(5, 10, 1.0f).maxCandidates(), 5);
    EXPECT_THROW(BeamSearchTokenSampler(5, 10, 0.1f), std::invalid_argument);
    BeamSearchTokenSampler beam(2, 10);
    EXPECT_THROW(beam.update({}, flat(), {}), std::logic_error);
    EXPECT_THROW(beam.finalize({}, {}), std::logic_error);
}

}  // namespace
}  // namespace vd::whisper
