/*
 * Checks the handling of 儿 as an ending that colours the syllable before it. isSuffix decides from
 * a word and the text before it whether the final 儿 is such an ending or a syllable of its own.
 * The merge functions then fold each marked er into its predecessor, editing the list in place and
 * keeping a parallel list of boundary flags in step.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinErhua.hpp"
#include "tests/speech/TTS/KokoroAne/G2P/Mandarin/MandarinTestHelpers.hpp"

using namespace vd::speech;
using Syllable = MandarinPinyinNormalizer::Syllable;
using vd::speech::test::syllable;

TEST(MandarinErhua, DecidesWhichErIsASuffix) {
    // The verdict must not depend on how the text was split: 小婴儿 as one word and 儿 after 一个小婴 both
    // keep the full syllable. The traditional form 兒 follows the same rules, and a 儿 with nothing
    // before it is no suffix.
    const struct {
        const char* word;
        const char* preceding;
        bool suffix;
    } cases[] = {
        {"儿", "哪", true},        {"女儿", "", false},   {"儿", "女", false},  {"儿", "", false},
        {"婴幼儿", "", false},     {"小婴儿", "", false}, {"小院儿", "", true}, {"媳妇兒", "", true},
        {"儿", "一个小婴", false}, {"儿", "老汉", true},  {"花儿", "", false},  {"玩儿", "", true},
        {"", "", false},           {"儿子", "", false},   {"兒", "女", false},  {"儿", "我们这", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.word) + " after " + c.preceding);
        EXPECT_EQ(MandarinErhua::isSuffix(test::hanCharacters(c.word), test::hanCharacters(c.preceding)), c.suffix);
    }
}

TEST(MandarinErhua, FoldsMarkedErIntoTheSyllableBefore) {
    std::vector<Syllable> hua = {syllable("hua", 1), syllable("er", 2, true)};
    // The result lists the removed positions as indices into the list before merging.
    EXPECT_EQ(MandarinErhua::mergeReportingRemovals(hua), (std::vector<std::size_t>{1}));
    ASSERT_EQ(hua.size(), 1u);
    EXPECT_TRUE(hua[0].erhua);
    // The syllable keeps its own tone; the 2 of the er is lost with it.
    EXPECT_EQ(hua[0].tone, 1);
    // The encoder writes the colouring as R, between the sound and the tone digit.
    EXPECT_EQ(MandarinBopomofoMap::encode(hua[0].base, hua[0].tone, hua[0].erhua), "ㄏ穵R1");

    // Only the first of two marked 儿 folds: the second follows an er.
    std::vector<Syllable> twice = {syllable("na", 3), syllable("er", 2, true), syllable("er", 2, true)};
    MandarinErhua::merge(twice);
    EXPECT_EQ(twice, (std::vector<Syllable>{[] {
                                                auto s = syllable("na", 3);
                                                s.erhua = true;
                                                return s;
                                            }(),
                                            syllable("er", 2, true)}));

    // A leading marked 儿, an unmarked one and a single syllable stay.
    for (auto list : {std::vector<Syllable>{syllable("er", 2, true), syllable("hao", 3)},
                      std::vector<Syllable>{syllable("nv", 3), syllable("er", 2)},
                      std::vector<Syllable>{syllable("er", 2, true)}}) {
        const auto before = list;
        EXPECT_TRUE(MandarinErhua::mergeReportingRemovals(list).empty());
        EXPECT_EQ(list, before);
    }
}

TEST(MandarinErhua, BoundariesBeforeARemovedErMoveOn) {
    std::vector<Syllable> list = {syllable("x", 1), syllable("er", 2, true), syllable("y", 1)};
    // A flag marks a boundary before the syllable at the same index. Removing er at index 1 passes
    // its true on to y, which moves to index 1, giving {false, true}.
    std::vector<bool> slashes = {false, true, false};
    MandarinErhua::merge(list, slashes);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_TRUE(list[0].erhua);
    EXPECT_EQ(slashes, (std::vector<bool>{false, true}));

    // Many folds in one list, each boundary kept on the syllable after.
    std::vector<Syllable> many;
    std::vector<bool> flags;
    for (int i = 0; i < 1000; ++i) {
        many.push_back(syllable("hua", 1));
        many.push_back(syllable("er", 2, true));
        flags.push_back(false);
        // The flag sits on the er of each even pair.
        flags.push_back(i % 2 == 0);
    }
    MandarinErhua::merge(many, flags);
    ASSERT_EQ(many.size(), 1000u);
    ASSERT_EQ(flags.size(), 1000u);
    for (std::size_t i = 0; i < many.size(); ++i) {
        EXPECT_TRUE(many[i].erhua);
        // The flag of pair i-1 lands on syllable i: pair 0 was marked, so flags[1] is true, while
        // flags[0] stays false. The last er, of pair 999, carries false, so no boundary is left
        // over at the end.
        EXPECT_EQ(flags[i], i > 0 && (i - 1) % 2 == 0) << i;
    }
    // One flag for 1000 syllables: lists of unequal length are refused.
    std::vector<bool> wrong = {false};
    EXPECT_THROW(MandarinErhua::merge(many, wrong), std::invalid_argument);
}
