// The Hunspell layer with the installed US English dictionary.
#include <gtest/gtest.h>

#include "platform/spell/SpellChecker.hpp"
#include "tests/support/TempHome.hpp"

namespace {

using vd::spell::SpellChecker;

class SpellCheckerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping here keeps the test bodies from running, as their results depend on the
        // installed word list.
        if (!checker.hasDictionary("en_US")) GTEST_SKIP() << "no en_US Hunspell dictionary";
    }
    SpellChecker checker;
};

TEST_F(SpellCheckerTest, FindsTheFirstMisspeltWord) {
    EXPECT_FALSE(checker.firstMisspelling("deploy the cluster today", "en_US"));
    // "deploy to " is 10 characters long, so the first wrong word starts at 10. Searching from 20
    // passes over it and finds "figmaa" at 24, still counted from the start of the text.
    EXPECT_EQ(checker.firstMisspelling("deploy to kubernets and figmaa", "en_US"), 10u);
    EXPECT_EQ(checker.firstMisspelling("deploy to kubernets and figmaa", "en_US", 20), 24u);
    // Inner apostrophes and hyphens keep a word whole.
    EXPECT_FALSE(checker.firstMisspelling("don't re-enter", "en_US"));
    EXPECT_FALSE(checker.firstMisspelling("", "en_US"));
}

TEST_F(SpellCheckerTest, AMissingDictionaryJudgesNothingWrong) {
    EXPECT_FALSE(checker.hasDictionary("xx_YY"));
    // An empty result also means that nothing could be checked; hasDictionary tells the two apart.
    EXPECT_FALSE(checker.firstMisspelling("zzqqxx", "xx_YY"));
}

TEST_F(SpellCheckerTest, TheCurrentLanguageFallsBackToUsEnglish) {
    {
        // The inner block ends this override before the next one is set.
        vd::test::ScopedEnv all("LC_ALL", "xx_YY.UTF-8");
        EXPECT_EQ(checker.currentLanguage(), "en_US");
    }
    vd::test::ScopedEnv all("LC_ALL", "en_US.UTF-8@euro");
    EXPECT_EQ(checker.currentLanguage(), "en_US");
    EXPECT_TRUE(checker.isKnown("hello world"));
    EXPECT_FALSE(checker.isKnown("Zorblat"));
}

}  // namespace
