/*
 * Pins the tuning values at the edges of each vocabulary size tier, and how the environment
 * switches are parsed. Each switch is set for one scope and read again inside it, so the functions
 * must look at the environment on each call and not keep an earlier answer.
 */
#include <gtest/gtest.h>

#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::speech {
namespace {

using vd::test::ScopedEnv;
using C = ContextBiasingConstants;

// The tiers change between 10 and 11 terms and between 100 and 101; only the first value moves,
// the second stays 4.5.
TEST(ContextBiasingConstants, VocabularySizeTiers) {
    EXPECT_EQ(C::rescorerConfig(0), (VocabSizeConfig{0.50f, 4.5f}));
    EXPECT_EQ(C::rescorerConfig(10), (VocabSizeConfig{0.50f, 4.5f}));
    EXPECT_EQ(C::rescorerConfig(11), (VocabSizeConfig{0.55f, 4.5f}));
    EXPECT_EQ(C::rescorerConfig(100), (VocabSizeConfig{0.55f, 4.5f}));
    EXPECT_EQ(C::rescorerConfig(101), (VocabSizeConfig{0.60f, 4.5f}));
}

TEST(ContextBiasingConstants, SwitchesFallBackOnTheirDefaultsSilently) {
    {
        // The inner block ends these overrides before the tables below set the same variables.
        ScopedEnv a("CORVEL_CBW_TAPER_PIVOT", nullptr), b("CORVEL_CBW_TAPER_EXP", nullptr),
            c("CORVEL_SPOTTER_MIN_SIM", nullptr), d("CORVEL_SPOTTER_MIN_SIM_MULTI", nullptr),
            e("CORVEL_SPOTTER_RESCUE", nullptr);
        EXPECT_EQ(C::defaultShortTermCbwTaperPivot(), 1);
        EXPECT_EQ(C::defaultShortTermCbwTaperExponent(), 2.0f);
        EXPECT_EQ(C::defaultSpotterRescueMinSimilarity(), 0.0f);
        EXPECT_EQ(C::defaultSpotterRescueMultiWordMinSimilarity(), 0.0f);
        EXPECT_TRUE(C::defaultSpotterRescueEnabled());
    }
    struct IntCase {
        const char* value;
        std::int64_t expected;
    };
    // Signs and leading zeros are accepted. A fraction, a leading space, an empty text or a number
    // beyond 64 bits gives the default 1, with no partial parse: "2.5" does not become 2.
    for (const auto& c : {IntCase{"2", 2}, IntCase{"007", 7}, IntCase{"-3", -3}, IntCase{"+4", 4}, IntCase{"2.5", 1},
                          IntCase{" 2", 1}, IntCase{"two", 1}, IntCase{"", 1}, IntCase{"99999999999999999999", 1}}) {
        ScopedEnv env("CORVEL_CBW_TAPER_PIVOT", c.value);
        EXPECT_EQ(C::defaultShortTermCbwTaperPivot(), c.expected) << c.value;
    }
    struct FloatCase {
        const char* value;
        float expected;
    };
    // The whole text must be a number, so "1.5x" gives the default 2.0 and not 1.5. Negative
    // values pass unclamped.
    for (const auto& c : {FloatCase{"1.5", 1.5f}, FloatCase{"-2e1", -20.0f}, FloatCase{"0x1p1", 2.0f},
                          FloatCase{"abc", 2.0f}, FloatCase{" 1.5", 2.0f}, FloatCase{"1.5x", 2.0f}}) {
        ScopedEnv env("CORVEL_CBW_TAPER_EXP", c.value);
        EXPECT_EQ(C::defaultShortTermCbwTaperExponent(), c.expected) << c.value;
    }
    struct BoolCase {
        const char* value;
        bool expected;
    };
    // Case is ignored but spaces are not trimmed, and an unknown word such as "disabled" leaves
    // the default, true.
    for (const auto& c : {BoolCase{"Off", false}, BoolCase{"0", false}, BoolCase{"NO", false}, BoolCase{"TRUE", true},
                          BoolCase{"disabled", true}, BoolCase{" false", true}}) {
        ScopedEnv env("CORVEL_SPOTTER_RESCUE", c.value);
        EXPECT_EQ(C::defaultSpotterRescueEnabled(), c.expected) << c.value;
    }
}

}  // namespace
}  // namespace vd::speech
