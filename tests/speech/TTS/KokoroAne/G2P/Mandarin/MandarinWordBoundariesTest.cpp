/*
 * Checks which neighbouring words join into one spoken unit. Short specs become words with
 * characters and tones, and separators() returns one flag per word. True means a break before that
 * word, so the first flag is false, and false on a later word means that it joined the one before
 * it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinWordBoundaries.hpp"
#include "tests/speech/TTS/KokoroAne/G2P/Mandarin/MandarinTestHelpers.hpp"

using namespace vd::speech;
using Word = MandarinWordBoundaries::Word;

namespace {

// "你好:33" is the word 你好 with tones 3 and 3 (every character here is a
// three-byte Han character).
Word word(const std::string& spec) {
    // The bytes before the colon are cut in threes, and each digit after it is one tone, so "我:"
    // gives a word without tones.
    const auto colon = spec.find(':');
    Word w;
    w.text = test::hanCharacters(spec.substr(0, colon));
    for (const char tone : spec.substr(colon + 1)) w.tones.push_back(tone - '0');
    return w;
}

}  // namespace

TEST(MandarinWordBoundaries, MergesWordsSpokenAsOneUnit) {
    const struct {
        std::vector<std::string> words;
        std::vector<bool> flags;
    } cases[] = {
        {{}, {}},
        {{"是:4"}, {false}},
        {{"不:4", "是:4"}, {false, false}},
        {{"他:1", "不:4", "是:4"}, {false, true, false}},
        {{"不:4", "不:4", "是:4"}, {false, false, true}},
        {{"是:4", "不:4"}, {false, true}},
        {{"看:4", "一:1", "看:4"}, {false, false, false}},
        {{"一:2", "个:4"}, {false, false}},
        {{"我:3", "看:4", "一:1", "看:4"}, {false, true, false, false}},
        {{"看:4", "看:4"}, {false, false}},
        {{"谢谢:45", "谢谢:45"}, {false, false}},
        {{"好:3", "好:3"}, {false, false}},
        {{"我:3", "很:3", "好:3"}, {false, false, false}},
        {{"我:3", "很:3", "好:3", "你:3"}, {false, false, true, false}},
        {{"你好:33", "我:3"}, {false, false}},
        {{"你好:33", "你好:33"}, {false, false}},
        {{"好好:33", "走:3"}, {false, true}},
        {{"你好:33", "你好:33", "走:3"}, {false, false, true}},
        {{"花:1", "儿:5"}, {false, false}},
        {{"花:1", "兒:5"}, {false, false}},
        {{"儿:2"}, {false}},
        {{"儿:2", "子:5"}, {false, true}},
        {{"天气:41", "很:3", "好:3"}, {false, true, false}},
        {{"你:3", "看:4"}, {false, true}},
        {{"我:", "很:"}, {false, true}},
    };
    for (const auto& c : cases) {
        std::vector<Word> words;
        std::string trace;
        for (const auto& spec : c.words) {
            words.push_back(word(spec));
            trace += spec + " ";
        }
        SCOPED_TRACE(trace);
        // 他 不 是 gives false, true, false: 不 starts a new unit and 是 joins it. Three single
        // third-tone words, 我 很 好, form one unit, but with 你 as a fourth they split into two
        // pairs.
        EXPECT_EQ(MandarinWordBoundaries::separators(words), c.flags);
    }
}
