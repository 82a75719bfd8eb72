#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "speech/TextFrontEnd.hpp"

namespace {

using namespace vd::speech;

// The front hands each text function's work to the front end's parts; these
// check the wiring and the defaults the front chooses.
TEST(TextFrontEnd, NormalisesReducesAndCuts) {
    EXPECT_EQ(TextFrontEnd::normalizeEnglish("the 1990s"), "the nineteen nineties");
    const auto reduced = TextFrontEnd::processSsml("Say <phoneme ph='t ə'>to</phoneme> <sub alias='A&amp;B'>x</sub>");
    EXPECT_EQ(reduced.text, "Say to A&B");
    ASSERT_EQ(reduced.phoneticOverrides.size(), 1u);
    EXPECT_EQ(reduced.phoneticOverrides[0].tokens, (std::vector<std::string>{"t", "ə"}));
    EXPECT_EQ(reduced.phoneticOverrides[0].wordIndex, 1);

    // 510 Unicode scalars a piece unless told otherwise.
    std::string phonemes;
    for (int i = 0; i < 300; ++i) phonemes += "ə";
    phonemes += " ";
    for (int i = 0; i < 300; ++i) phonemes += "ɪ";
    const auto pieces = TextFrontEnd::chunkPhonemes(phonemes);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].size(), 600u);
    EXPECT_EQ(TextFrontEnd::chunkPhonemes("abcdef", 4), (std::vector<std::string>{"abcd", "ef"}));
    EXPECT_THROW(TextFrontEnd::chunkPhonemes("abc", 0), std::invalid_argument);
}

}  // namespace
