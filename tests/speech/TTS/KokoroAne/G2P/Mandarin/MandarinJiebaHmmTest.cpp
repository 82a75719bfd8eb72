/*
 * Checks the binary tables of jieba's hidden Markov model and the segmenter that finds the best
 * path through them. Helpers build table bytes by hand for the loader's refusals, and encoded
 * tables are read back to show what narrowing to float keeps. The segmenter then runs on small
 * made-up tables whose best path can be worked out on paper, and last on jieba's own tables, which
 * a Python script exports together with the expected cuts.
 */
#include <gtest/gtest.h>

#include <bit>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinJiebaHmm.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TempHome.hpp"

using namespace vd::speech;
using Tables = MandarinJiebaHmmTables;

namespace {

// Four bytes per float, lowest first. Shifting the bits instead of copying memory gives the same
// bytes whatever the host's byte order.
std::string floats(std::initializer_list<float> values) {
    std::string out;
    for (const float value : values) {
        const auto bits = std::bit_cast<std::uint32_t>(value);
        for (int i = 0; i < 4; ++i) out += static_cast<char>((bits >> (8 * i)) & 0xFF);
    }
    return out;
}

std::string u32(std::uint32_t value) {
    std::string out;
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

// One log score per state, in the order begin, middle, end, single. A word cannot open in its
// middle or end, so those two hold -1e30, low enough to rule them out.
const std::string kStart = floats({-0.25f, -1e30f, -1e30f, -1.5f});
// Sixteen scores, row by state left and column by state entered: the first row lets begin go to
// middle (-0.9) or end (-0.5) and nowhere else.
const std::string kTrans = floats({-1e30f, -0.9f, -0.5f, -1e30f, -1e30f, -1.2f, -0.3f, -1e30f, -0.6f, -1e30f, -1e30f,
                                   -0.8f, -0.7f, -1e30f, -1e30f, -0.6f});

// Just the constructor's exception matters, so the object is dropped. Accepted input returns "no
// error", which matches none of the expected messages; any other exception type escapes and fails
// the test.
std::string loadError(std::string_view start, std::string_view trans, std::string_view emit) {
    try {
        Tables(start, trans, emit);
    } catch (const Tables::LoadError& error) {
        return error.what();
    }
    return "no error";
}

}  // namespace

TEST(MandarinJiebaHmmTables, MalformedFilesAreRefusedWithTheirMessage) {
    // A valid 20-byte record, a code point and four floats, so that whatever a case appends to it
    // is the sole fault.
    const std::string record = u32(0x4E00) + floats({-1, -2, -3, -4});
    // The code points cover both ends of the rule: 0x110000 is one past the last Unicode value,
    // and 0xD800 is the first surrogate. One follows a good record, so checking does not stop at
    // the first.
    const struct {
        std::string start, trans, emit;
        const char* message;
    } cases[] = {
        {kStart.substr(0, 15), kTrans, "", "Jieba HMM table start has size 15 bytes, expected 16"},
        {kStart + "x", kTrans, "", "Jieba HMM table start has size 17 bytes, expected 16"},
        {kStart, kTrans.substr(0, 60), "", "Jieba HMM table trans has size 60 bytes, expected 64"},
        {kStart, "", "", "Jieba HMM table trans has size 0 bytes, expected 64"},
        {kStart, kTrans, record + "x", "Jieba HMM table emit (size not a multiple of 20) is truncated"},
        {kStart, kTrans, record + u32(0x110000) + floats({0, 0, 0, 0}),
         "Jieba HMM table emit codepoint U+110000 is truncated"},
        {kStart, kTrans, u32(0xD800) + floats({0, 0, 0, 0}), "Jieba HMM table emit codepoint U+d800 is truncated"},
    };
    for (const auto& c : cases) EXPECT_EQ(loadError(c.start, c.trans, c.emit), c.message);
}

TEST(MandarinJiebaHmmTables, EncodedTablesReadBackNarrowedToSinglePrecision) {
    // The thirds and sevenths have no exact float form and show the rounding, -3.14e38 is close to
    // the float limit yet inside it, and 0x20000 needs more than 16 bits.
    const Tables tables(
        {-0.1, -1.0 / 3, -3.14e38, -2}, {{{0, -0.5, -1, -2}, {1, 2, 3, 4}, {-1, -2, -3, -4}, {5, 6, 7, 8}}},
        {{0x4E2D, {-1.0 / 7, -2, -3, -std::numeric_limits<double>::infinity()}}, {0x20000, {1, 2, 3, 4}}});
    const auto bytes = tables.encoded();
    EXPECT_EQ(bytes.start.size(), 16u);
    EXPECT_EQ(bytes.trans.size(), 64u);
    ASSERT_EQ(bytes.emit.size(), 40u);
    EXPECT_EQ(bytes.emit.substr(0, 4), u32(0x4E2D));  // ascending scalar order
    const Tables back(bytes.start, bytes.trans, bytes.emit);
    EXPECT_EQ(back.start()[1], static_cast<double>(static_cast<float>(-1.0 / 3)));
    // Compared without a cast because these halves and whole numbers are exact in float.
    EXPECT_EQ(back.trans(), tables.trans());
    EXPECT_EQ(back.emit().at(0x4E2D)[0], static_cast<double>(static_cast<float>(-1.0 / 7)));
    EXPECT_EQ(back.emit().at(0x4E2D)[3], -std::numeric_limits<double>::infinity());
    EXPECT_EQ(back.emit().at(0x20000), (Tables::Row{1, 2, 3, 4}));
    // Values already narrowed do not change again, so a second encoding gives identical bytes.
    EXPECT_EQ(back.encoded().emit, bytes.emit);
}

TEST(MandarinJiebaHmm, EvenEmissionsLeaveTheDecisionToTheTables) {
    const std::vector<std::string> texts = {"", "一", "天地", "天地人", "a天e\u0301地"};
    // Every known character is equally likely in every state.
    const Tables::Emissions even = {
        {U'天', {0, 0, 0, 0}}, {U'地', {0, 0, 0, 0}}, {U'人', {0, 0, 0, 0}}, {U'a', {0, 0, 0, 0}}};
    // Starting and staying single is likelier than starting a word: all singles.
    const MandarinJiebaHmm singles(
        Tables({-5, -1e30, -1e30, -0.1},
               {{{-1e30, -5, -5, -1e30}, {-1e30, -5, -5, -1e30}, {-0.1, -1e30, -1e30, -0.1}, {-5, -1e30, -1e30, -0.1}}},
               even));
    // Starting a word and ending it is likelier: pairs, never a lone begin.
    const MandarinJiebaHmm pairs(Tables(
        {-0.1, -1e30, -1e30, -4},
        {{{-1e30, -5, -0.1, -1e30}, {-1e30, -5, -0.1, -1e30}, {-0.1, -1e30, -1e30, -5}, {-0.1, -1e30, -1e30, -5}}},
        even));
    // All three single scores -0.1 - 0.1 - 0.1 = -0.3, while any path that opens a word pays at
    // least -5.
    EXPECT_EQ(singles.segment("天地人"), (std::vector<std::string>{"天", "地", "人"}));
    EXPECT_EQ(pairs.segment("天地"), (std::vector<std::string>{"天地"}));
    // Single, begin, end scores -4 - 0.1 - 0.1 = -4.2 and beats begin, end, single at -5.2. Begin,
    // end, begin would reach -0.3, but a path may not stop with a word still open.
    EXPECT_EQ(pairs.segment("天地人"), (std::vector<std::string>{"天", "地人"}));
    EXPECT_EQ(pairs.segment("一"), (std::vector<std::string>{"一"}));
    EXPECT_TRUE(pairs.segment("").empty());
    // Segmenting must neither lose nor alter text, including the empty string, unknown characters
    // and Latin letters.
    for (const auto* hmm : {&singles, &pairs}) {
        for (const auto& text : texts) {
            std::string joined;
            for (const auto& word : hmm->segment(text)) joined += word;
            EXPECT_EQ(joined, text);
        }
    }
    // e + combining acute is one character, not two.
    for (const auto& word : singles.segment("ae\u0301e\u0301a")) EXPECT_FALSE(word.starts_with("\u0301"));
    // Characters without an entry swamp every other score; the words still
    // join back and no word is left begun.
    const MandarinJiebaHmm bare(Tables(singles.tables().start(), singles.tables().trans(), {}));
    // These are the singles tables, which cut 天地人 into three words above, so the pairs here come
    // from how equal scores are settled. A change in that order shows up in this line.
    EXPECT_EQ(bare.segment("甲乙丙丁"), (std::vector<std::string>{"甲乙", "丙丁"}));
}

// jieba's own tables and its own segmenter as the peer.
TEST(MandarinJiebaHmm, SegmentsLikeJiebaWithItsTables) {
    if (!vd::test::pythonHas({"jieba"})) GTEST_SKIP() << "python3-jieba is not installed";
    const std::vector<std::string> sentences = {
        "我们在研究生命的起源",       "他来到了网易杭研大厦",   "小明硕士毕业于中国科学院计算所",
        "今天天气很好我们去公园散步", "这个问题需要进一步讨论", "北京欢迎你",
        "我爱自然语言处理",           "人工智能正在改变世界",   "长江大桥",
        "中华人民共和国成立了",
    };
    vd::test::TempHome home;
    // The first argument is the folder the script writes the tables to; the sentences follow, and
    // the cuts come back in the same order.
    std::vector<std::string> args = {home.path().string()};
    args.insert(args.end(), sentences.begin(), sentences.end());
    const auto output = nlohmann::json::parse(vd::test::runPython(
        vd::test::sourceRoot() / "tests/speech/TTS/KokoroAne/G2P/Mandarin/export_jieba_hmm.py", args));
    const auto tables = Tables::load(home.path());
    // An equal count shows that no character's record was lost between the script and the loader.
    EXPECT_EQ(tables.emit().size(), output.at("characters").get<std::size_t>());
    const MandarinJiebaHmm hmm(tables);
    for (std::size_t i = 0; i < sentences.size(); ++i) {
        SCOPED_TRACE(sentences[i]);
        EXPECT_EQ(hmm.segment(sentences[i]), output.at("cuts").at(i).get<std::vector<std::string>>());
    }
    // A missing file surfaces as a file system error, not as the LoadError kept for malformed
    // content.
    EXPECT_THROW(Tables::load(home.path() / "missing"), std::filesystem::filesystem_error);
}
