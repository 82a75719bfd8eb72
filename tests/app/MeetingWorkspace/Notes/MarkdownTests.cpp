/*
 * Pins down the notes Markdown format from both ends: text is read into an AttributedText,
 * inspected by offset or by run, and written back. The table-driven cases go through attributed()
 * and then markdown(), so a reading error and a writing error show up in the same comparison.
 * Smaller cases call parseBlock, inlineParsed and fontSizeToken directly, which tells a maintainer
 * which stage broke. Offsets count characters of the displayed text, including list prefixes and
 * line breaks, not of the Markdown source.
 */
#include <gtest/gtest.h>

#include "app/MeetingWorkspace/Notes/NotesMarkdown.hpp"
#include "tests/app/MeetingWorkspace/Notes/NotesTestSupport.hpp"

namespace vd::app::notes {
namespace {

using namespace Qt::StringLiterals;
using test::lines;

// One string serves as both input and expected output, so a case may hold only Markdown already in
// the form the writer produces. The name is printed when the case fails.
struct RoundTrip {
    const char* name;
    QString markdown;
};

// Documents that read and write back unchanged: every block, mark, class,
// size, link, fence and table form.
TEST(NotesMarkdown, DocumentsReadAndWriteBackUnchanged) {
    const std::vector<RoundTrip> cases = {
        {"empty", u""_s},
        {"heading with final break", u"# T\n"_s},
        {"no final break", u"# T"_s},
        {"every heading", lines({u"# a"_s, u"## b"_s, u"### c"_s, u"#### d"_s, u"##### e"_s})},
        {"lists", lines({u"- a"_s, u"1. b"_s, u"2. c"_s, u"> q"_s})},
        {"task and decision", lines({u"- [ ] **TASK** Send the agenda"_s, u"- [ ] **DECISION** Go"_s})},
        {"checked box is a bullet", u"- [x] done"_s},
        {"alignment", lines({u"<div align=\"center\">x</div>"_s, u"<div align=\"right\">y</div>"_s,
                             u"<div align=\"justify\">z</div>"_s})},
        {"doc styles", lines({u"^^ Week 3"_s, u":: The lead"_s})},
        {"fenced code", lines({u"```"_s, u"let a = **b**"_s, u""_s, u"b"_s, u"```"_s})},
        {"marks", u"a **b** *c* e ~~s~~ <u>u</u> `c` ***x*** ~~**bs**~~"_s},
        {"classes", u"=={bg-red-200 dark:bg-red-900/80}x== %%{text-red-500 dark:text-red-400}y%%"_s},
        {"nested all", u"@@{16}[%%{cls}**x**%%](target)@@"_s},
        {"sizes", u"@@{16}a@@ @@{12.5}b@@"_s},
        {"link", u"see [site](https://example.com/a?b=c)"_s},
        {"italic digits", u"2*3*4"_s},
        {"unclosed marks", u"**a* %%{x ==y"_s},
        {"no blank after number sign", u"#word"_s},
        {"empty lines between", lines({u"a"_s, u""_s, u""_s, u"b"_s, u""_s})},
        {"table then text",
         lines({u"| Topic | Owner |"_s, u"|!---|---|"_s, u"| a | !!{bg-blue-100 dark:bg-blue-900/80}b |"_s,
                u"between"_s, u"|===|"_s, u"| one \\| two<br>second |"_s, u""_s})},
        {"non-BMP and combining", u"**e\u0301 \U0001F600** x"_s},
    };
    for (const RoundTrip& c : cases) {
        EXPECT_EQ(markdown(attributed(c.markdown)), c.markdown) << c.name;
    }
}

// Each pair is input, then the form it settles on. Ordered items are renumbered from 1 within an
// unbroken run, so 3, 7, bullet, 9 becomes 1, 2, bullet, 1. Sizes are held to 6 through 96 with
// one decimal: 200 gives 96, 5 gives 6, 12.34 gives 12.3, and nan falls to 6. A mark or highlight
// without a class gets the default one written out, bold inside a heading is dropped, and a link
// whose target is no URL keeps just its underline.
TEST(NotesMarkdown, WritingNormalisesWhatTheFormAllowsTwoWays) {
    const std::vector<std::pair<QString, QString>> cases = {
        {lines({u"3. a"_s, u"7. b"_s, u"- c"_s, u"9. d"_s}), lines({u"1. a"_s, u"2. b"_s, u"- c"_s, u"1. d"_s})},
        {u"**a****b**"_s, u"**ab**"_s},
        {u"==x=="_s, u"=={bg-yellow-200 dark:bg-yellow-900/80}x=="_s},
        {u"%%x%%"_s, u"%%{text-purple-500 dark:text-purple-400}x%%"_s},
        {u"@@{200}x@@"_s, u"@@{96}x@@"_s},
        {u"@@{5}x@@"_s, u"@@{6}x@@"_s},
        {u"@@{12.34}x@@"_s, u"@@{12.3}x@@"_s},
        {u"@@{+1e1}x@@"_s, u"@@{10}x@@"_s},
        {u"@@{nan}x@@"_s, u"@@{6}x@@"_s},
        {u"`a*b*c`"_s, u"`abc`"_s},
        {u"[**a**](target)"_s, u"[**a**](target)"_s},
        {u"# **a**"_s, u"# a"_s},
        {u"[a](not a url)"_s, u"<u>a</u>"_s},
        {u"|a|b|\n|1|2|"_s, lines({u"|===|===|"_s, u"| a | b |"_s, u"| 1 | 2 |"_s, u""_s})},
        {u"|---|"_s, u""_s},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(markdown(attributed(in)), out) << in.toStdString();
}

TEST(NotesMarkdown, ListLinesShowTheirPrefixesAsText) {
    const AttributedText t = attributed(lines({u"3. a"_s, u"7. b"_s, u"- c"_s, u"9. d"_s, u"- [ ] **TASK** x"_s}));
    // The numbers stay as typed here, 3, 7 and 9; renumbering happens on writing. A prefix and its
    // tab take up real offsets: the two ordered lines fill 0-4 and 5-9, so offset 11 below is the
    // tab after the bullet sign.
    EXPECT_EQ(t.text(), u"3.\ta\n7.\tb\n\u2022\tc\n9.\td\n\u2610\tTASK\tx"_s);
    EXPECT_EQ(blockAt(0, t), Block::ordered);
    EXPECT_EQ(blockAt(11, t), Block::bullet);
    // The label is ordinary text in the line, so its chip and bold are attributes on those
    // characters. They are looked up by position because the prefixes before them shift every
    // offset.
    const int label = static_cast<int>(t.text().indexOf(u"TASK"_s));
    EXPECT_EQ(t.attributesAt(label).chip, Chip::task);
    EXPECT_EQ(t.attributesAt(label).style.marks, mark::bold);
}

TEST(NotesMarkdown, FencesHoldRawLinesAndAnUnclosedFenceRunsToTheEnd) {
    // The two fence lines leave no text behind; the block kind alone records them. The code line
    // has 13 characters and its break is at 13, so offset 15 falls inside the line after the
    // fence.
    const AttributedText t = attributed(lines({u"```"_s, u"let a = **b**"_s, u"```"_s, u"```text"_s}));
    EXPECT_EQ(t.text(), u"let a = **b**\n```text"_s);
    EXPECT_EQ(blockAt(0, t), Block::codeBlock);
    EXPECT_EQ(blockAt(15, t), Block::body);  // three backticks and text is no fence

    // With no closing fence, the rest of the document is code, and the number sign stays literal
    // instead of making a heading.
    const AttributedText open = attributed(lines({u"```"_s, u"# not a heading"_s}));
    EXPECT_EQ(open.text(), u"# not a heading"_s);
    EXPECT_EQ(blockAt(0, open), Block::codeBlock);
}

TEST(NotesMarkdown, ACodeLineOfThreeBackticksIsNotLostOnSave) {
    // Written plainly, this line would read back as the closing fence and the code would be lost.
    // The writer adds a space so that it no longer matches a fence. The space survives reading, so
    // the text comes back one character longer but still as code.
    AttributedText code(u"```"_s, attributes(Block::codeBlock, {}));
    const QString written = markdown(code);
    EXPECT_EQ(written, lines({u"```"_s, u"``` "_s, u"```"_s}));
    const AttributedText back = attributed(written);
    EXPECT_EQ(back.text(), u"``` "_s);
    EXPECT_EQ(blockAt(0, back), Block::codeBlock);
}

// A run as the cases spell it: its text, its style, and a link target that is left out when the
// run has no link.
struct Expected {
    QString text;
    InlineStyle style;
    std::optional<QString> link = std::nullopt;
};

// Parses the content as a body line with an empty starting style and compares the resulting runs
// in order. Adjacent text with equal attributes must come back as one run, or the count differs.
void expectRuns(const QString& content, const std::vector<Expected>& expected) {
    const AttributedText t = inlineParsed(content, Block::body, {});
    std::vector<Expected> got;
    for (const auto& run : t.runs()) {
        got.push_back(
            {t.text().mid(run.start, run.length), inlineStyle(run.attributes, Block::body), run.attributes.link});
    }
    // A fatal check returns from this helper at once, which keeps the indexing below within both
    // vectors. The calling test carries on with its next content.
    ASSERT_EQ(got.size(), expected.size()) << content.toStdString();
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].text, expected[i].text) << content.toStdString() << " run " << i;
        EXPECT_EQ(got[i].style, expected[i].style) << content.toStdString() << " run " << i;
        EXPECT_EQ(got[i].link, expected[i].link) << content.toStdString() << " run " << i;
    }
}

TEST(NotesMarkdown, InlineMarksFollowTheFirstCloserRule) {
    const Inline b = mark::bold, i = mark::italic;
    expectRuns(u"a **b *c* d** e"_s, {{u"a "_s, {}}, {u"b "_s, {b}}, {u"c"_s, {b | i}}, {u" d"_s, {b}}, {u" e"_s, {}}});
    expectRuns(u"***x***"_s, {{u"x"_s, {b | i}}});
    // No second pair of asterisks closes the bold, so the first asterisk stays as text and the
    // next one opens an italic that the last one closes.
    expectRuns(u"**x*"_s, {{u"*"_s, {}}, {u"x"_s, {i}}});
    expectRuns(u"****"_s, {{u"****"_s, {}}});
    expectRuns(u"2*3*4"_s, {{u"2"_s, {}}, {u"3"_s, {i}}, {u"4"_s, {}}});
    expectRuns(u"%%{x"_s, {{u"%%{x"_s, {}}});
    expectRuns(u"==x=="_s, {{u"x"_s, {0, {}, u"bg-yellow-200 dark:bg-yellow-900/80"_s}}});
    expectRuns(u"@@{16}x@@"_s, {{u"x"_s, {0, {}, {}, 16.0}}});
    expectRuns(u"@@{big}x@@"_s, {{u"@@{big}x@@"_s, {}}});
    expectRuns(u"@@16@@"_s, {{u"@@16@@"_s, {}}});
    // The label of a link is not parsed for marks: its asterisks remain in the run's text and the
    // style stays empty.
    expectRuns(u"[**a**](target)"_s, {{u"**a**"_s, {}, u"target"_s}});
    // An asterisk carrying a combining mark is another character.
    expectRuns(u"*\u0301a*"_s, {{u"*\u0301a*"_s, {}}});
}

TEST(NotesMarkdown, BlockPrefixesTakeTheFirstMatch) {
    // Order and completeness decide the block. A ticked box is not a task, so the line falls
    // through to bullet and keeps "[x] **TASK** x" as its content. A div without its closing tag,
    // a number whose point has no space after it, and a lone pipe all stay body text with nothing
    // stripped.
    const std::vector<std::tuple<QString, Block, QString>> cases = {
        {u"- [ ] **TASK** x"_s, Block::task, u"x"_s},
        {u"- [x] **TASK** x"_s, Block::bullet, u"[x] **TASK** x"_s},
        {u"##### h"_s, Block::h5, u"h"_s},
        {u"#h"_s, Block::body, u"#h"_s},
        {u"<div align=\"center\">x"_s, Block::body, u"<div align=\"center\">x"_s},
        {u"<div align=\"right\">x</div>"_s, Block::right, u"x"_s},
        {u"\u0663\u0664. Arabic digits"_s, Block::ordered, u"Arabic digits"_s},
        {u"12.x"_s, Block::body, u"12.x"_s},
        {u"|"_s, Block::body, u"|"_s},
    };
    for (const auto& [line, block, content] : cases) {
        const auto [b, c] = parseBlock(line);
        EXPECT_EQ(b, block) << line.toStdString();
        EXPECT_EQ(c, content) << line.toStdString();
    }
}

TEST(NotesMarkdown, SizeTokensUseTheShortestForm) {
    EXPECT_EQ(fontSizeToken(16), u"16"_s);
    EXPECT_EQ(fontSizeToken(12.5), u"12.5"_s);
    EXPECT_EQ(fontSizeToken(12.3), u"12.3"_s);
}

TEST(NotesMarkdown, LineBreaksCarryTheirLinesBlockAndAnEmptyLastLineIsBody) {
    const AttributedText t = attributed(u"# T\n"_s);
    EXPECT_EQ(t.text(), u"T\n"_s);
    // Offset 1 is the line break, which belongs to the heading it ends but carries no inline
    // style. Offset 2 is the end of the text, where the empty last line starts, and it does not
    // inherit the heading.
    EXPECT_EQ(t.attributesAt(1).block, Block::h1);
    EXPECT_EQ(t.attributesAt(1).style, InlineStyle{});
    EXPECT_EQ(blockAt(2, t), Block::body);
    EXPECT_EQ(blockAt(0, AttributedText{}), Block::body);
}

}  // namespace
}  // namespace vd::app::notes
