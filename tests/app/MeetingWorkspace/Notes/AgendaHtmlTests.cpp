/*
 * Compares the HTML written for notes markdown with expected strings, character by character, so a
 * changed attribute order, space or escape makes a test fail. The notes go in as markdown together
 * with a list of meeting markers, and the markers decide whether a task line comes out checked.
 * The shared constants and taskItem hold the long fixed markup that the tests build on. The final
 * test goes the other way and checks which bytes are accepted as notes HTML.
 */
#include <gtest/gtest.h>

#include "app/MeetingWorkspace/Notes/NotesAgendaHtml.hpp"
#include "tests/app/MeetingWorkspace/Notes/NotesTestSupport.hpp"

namespace vd::app::notes {
namespace {

using namespace Qt::StringLiterals;
using test::lines;

const QString kTaskList =
    u"<ul class=\"not-prose\" style=\"list-style: none; padding: 0; margin: 0.75rem 0;\" data-type=\"taskList\">"_s;
// Starts with a space because it is joined straight onto the tag name; a cell with a background
// has other attributes and spells them out in its test.
const QString kCellAttrs =
    u" colspan=\"1\" rowspan=\"1\" class=\"relative min-w-[100px] resize-handle\" style=\"position: relative;\""_s;

// The checked state shows up twice, in data-checked and in the checkbox itself, and both must
// agree. The content goes in unescaped, so a text with < or & has to be passed in its HTML form.
QString taskItem(bool checked, const QString& content) {
    return u"<li style=\"display: flex; align-items: flex-start; gap: 0.5rem; margin: 0.25rem 0; line-height: 1.6;\" "
           u"data-checked=\""_s +
           (checked ? u"true"_s : u"false"_s) + u"\" data-type=\"taskItem\"><label>"_s +
           (checked ? u"<input type=\"checkbox\" checked=\"checked\">"_s : u"<input type=\"checkbox\">"_s) +
           u"<span></span></label><div><p>"_s + content + u"</p></div></li>"_s;
}

TEST(AgendaHtml, NotesBecomeTheServicesMarkup) {
    // Blank notes give no markup, but an empty line between two paragraphs gives an empty
    // paragraph. A change from bullets to numbers closes one list and opens the next, and the
    // written numbers are dropped: 3 and 9 give a plain ol. Nested colour, highlight and size
    // marks end up in one span with class "t h", and code inside bold stands outside the strong
    // element.
    const std::vector<std::pair<QString, QString>> cases = {
        {u""_s, u""_s},
        {u"\n\n\n"_s, u""_s},
        {u"# Plan\n"_s, u"<h1>Plan</h1>"_s},
        {lines({u"- a"_s, u"- b"_s, u"1. c"_s}),
         u"<ul><li><p>a</p></li><li><p>b</p></li></ul><ol><li><p>c</p></li></ol>"_s},
        {lines({u"> x"_s, u"> y"_s}), u"<blockquote><p>x</p><p>y</p></blockquote>"_s},
        {u"- [ ] **DECISION** Go"_s,
         u"<div data-callout-type=\"info\" data-callout=\"true\"><p><strong>Decision</strong> \u2014 Go</p></div>"_s},
        {u"**a** & <b>"_s, u"<p><strong>a</strong> &amp; &lt;b&gt;</p>"_s},
        {u"@@{16}big@@"_s, u"<p><span data-font-size=\"16pt\" style=\"font-size: 16pt\">big</span></p>"_s},
        {u"%%x%%"_s,
         u"<p><span data-text-color=\"text-purple-500 dark:text-purple-400\" class=\"text-purple-500 dark:text-purple-400\">x</span></p>"_s},
        {u"==x=="_s,
         u"<p><span data-highlight-color=\"bg-yellow-200 dark:bg-yellow-900/80\" class=\"bg-yellow-200 dark:bg-yellow-900/80\">x</span></p>"_s},
        {u"%%{t}=={h}@@{12.5}x@@==%%"_s,
         u"<p><span data-text-color=\"t\" data-highlight-color=\"h\" data-font-size=\"12.5pt\" class=\"t h\" style=\"font-size: 12.5pt\">x</span></p>"_s},
        {u"[site](notes/agenda)"_s,
         u"<p><a class=\"cursor-pointer\" target=\"_blank\" rel=\"noopener noreferrer\" href=\"notes/agenda\">site</a></p>"_s},
        {u"^^ Week 3"_s, u"<p data-doc-style=\"eyebrow\">Week 3</p>"_s},
        {u":: Lead"_s, u"<p data-doc-style=\"lead\">Lead</p>"_s},
        {u"<div align=\"center\">c</div>"_s, u"<p style=\"text-align: center;\">c</p>"_s},
        {lines({u"```"_s, u"a < b"_s, u"```"_s}), u"<pre><code>a &lt; b</code></pre>"_s},
        {lines({u"```"_s, u"```"_s}), u"<pre><code></code></pre>"_s},
        {lines({u"a"_s, u""_s, u"b"_s}), u"<p>a</p><p></p><p>b</p>"_s},
        {u"**`c` b** ***x***"_s, u"<p><code>c</code><strong> b</strong> <strong><em>x</em></strong></p>"_s},
        {u"~~s~~<u>u</u>"_s, u"<p><s>s</s><u>u</u></p>"_s},
        {lines({u"3. a"_s, u"9. b"_s}), u"<ol><li><p>a</p></li><li><p>b</p></li></ol>"_s},
    };
    for (const auto& [markdown, html] : cases) EXPECT_EQ(agendaHtml(markdown, {}), html) << markdown.toStdString();
}

TEST(AgendaHtml, OnlyAnApprovedTaskMarkerWithTheSameTextChecksATask) {
    const QString notes = u"- [ ] **TASK** Ship it"_s;
    const auto marker = [](MeetingMarker::Kind kind, bool approved, std::string text) {
        MeetingMarker m;
        m.kind = kind;
        m.approved = approved;
        m.text = std::move(text);
        return m;
    };
    using K = MeetingMarker::Kind;
    EXPECT_EQ(agendaHtml(notes, {marker(K::task, true, "Ship it")}),
              kTaskList + taskItem(true, u"Ship it"_s) + u"</ul>"_s);
    // Each marker misses by one condition: the first is not approved, the second is a decision,
    // and the third has a text that is just the start of the task's.
    for (const MeetingMarker& m :
         {marker(K::task, false, "Ship it"), marker(K::decision, true, "Ship it"), marker(K::task, true, "Ship")}) {
        EXPECT_EQ(agendaHtml(notes, {m}), kTaskList + taskItem(false, u"Ship it"_s) + u"</ul>"_s);
    }
}

TEST(AgendaHtml, TablesMarkTheirHeaderCells) {
    const auto cell = [](const QString& tag, const QString& text) {
        return u'<' + tag + kCellAttrs + u"><p>"_s + text + u"</p></"_s + tag + u'>';
    };
    const QString rows = u"|a|b|\n|c|d|"_s;
    const auto html = [&](const QString& separator) { return agendaHtml(u"|a|b|\n"_s + separator + u"\n|c|d|"_s, {}); };
    const QString open = u"<table style=\"table-layout: fixed;\">"_s;
    EXPECT_EQ(agendaHtml(rows, {}), open + u"<tr>"_s + cell(u"td"_s, u"a"_s) + cell(u"td"_s, u"b"_s) + u"</tr><tr>"_s +
                                        cell(u"td"_s, u"c"_s) + cell(u"td"_s, u"d"_s) + u"</tr></table>"_s);
    EXPECT_EQ(html(u"|---|---|"_s), open + u"<tr>"_s + cell(u"th"_s, u"a"_s) + cell(u"th"_s, u"b"_s) + u"</tr><tr>"_s +
                                        cell(u"td"_s, u"c"_s) + cell(u"td"_s, u"d"_s) + u"</tr></table>"_s);
    // The ! marks the first column as header: c in the second row becomes th while d stays td.
    EXPECT_EQ(html(u"|!---|---|"_s), open + u"<tr>"_s + cell(u"th"_s, u"a"_s) + cell(u"th"_s, u"b"_s) + u"</tr><tr>"_s +
                                         cell(u"th"_s, u"c"_s) + cell(u"td"_s, u"d"_s) + u"</tr></table>"_s);
    // A separator of = signs makes no header row, so with ! on the first column a is th and b
    // stays td.
    EXPECT_EQ(agendaHtml(u"|!===|===|\n|a|b|"_s, {}),
              open + u"<tr>"_s + cell(u"th"_s, u"a"_s) + cell(u"td"_s, u"b"_s) + u"</tr></table>"_s);
    // The !!{bg} prefix ends up as data-background-color and as an extra class, the br splits the
    // cell into two paragraphs, and the empty second cell is still written.
    EXPECT_EQ(agendaHtml(u"|!!{bg}x<br>**y**||"_s, {}),
              open +
                  u"<tr><td colspan=\"1\" rowspan=\"1\" data-background-color=\"bg\" class=\"relative min-w-[100px] "
                  u"resize-handle bg\" style=\"position: relative;\"><p>x</p><p><strong>y</strong></p></td>"_s +
                  cell(u"td"_s, u""_s) + u"</tr></table>"_s);
}

// Notes come from users and from the service; what they hold must not
// become script or markup in the service's page.
TEST(AgendaHtml, LinksAndAttributesCannotInjectMarkup) {
    const QString a = u"<a class=\"cursor-pointer\" target=\"_blank\" rel=\"noopener noreferrer\" href=\""_s;
    // Script and data addresses leave the label as plain text, whatever the case of the scheme,
    // and the label's own marks then stay literal. In the first case the address ends at the first
    // closing parenthesis, so the second one is left over as text. Quotes in a colour value must
    // be escaped in both attributes they reach, or the value would end the attribute early.
    const std::vector<std::pair<QString, QString>> cases = {
        {u"[x](javascript:alert(1))"_s, u"<p>x)</p>"_s},
        {u"[x](JavaScript:void%200)"_s, u"<p>x</p>"_s},
        {u"[x](data:text/html,hi)"_s, u"<p>x</p>"_s},
        {u"[**x**](vbscript:y)"_s, u"<p>**x**</p>"_s},
        {u"[x](https://a.example/?q=1&r=2)"_s, u"<p>"_s + a + u"https://a.example/?q=1&amp;r=2\">x</a></p>"_s},
        {u"[x](HTTP://a.example)"_s, u"<p>"_s + a + u"HTTP://a.example\">x</a></p>"_s},
        {u"[x](mailto:me@a.example)"_s, u"<p>"_s + a + u"mailto:me@a.example\">x</a></p>"_s},
        {u"[x](#top)"_s, u"<p>"_s + a + u"#top\">x</a></p>"_s},
        {u"%%{x\" onmouseover=\"alert(1)}t%%"_s,
         u"<p><span data-text-color=\"x&quot; onmouseover=&quot;alert(1)\" class=\"x&quot; onmouseover=&quot;alert(1)\">t</span></p>"_s},
        {u"=={<b>\"}t=="_s,
         u"<p><span data-highlight-color=\"&lt;b&gt;&quot;\" class=\"&lt;b&gt;&quot;\">t</span></p>"_s},
    };
    for (const auto& [markdown, html] : cases) EXPECT_EQ(agendaHtml(markdown, {}), html) << markdown.toStdString();
}

// What the program writes reads back as notes, whatever the script; bytes
// it never writes do not.
TEST(NotesHtmlFile, OnlyUtf8TextWithoutNulReadsAsNotes) {
    using namespace std::string_view_literals;
    // The sv suffix takes the length from the literal, so the two NUL bytes in the middle are part
    // of the input instead of ending it. The first literal is split before the e because a hex
    // escape would otherwise take that letter as one more digit.
    const struct {
        std::string_view bytes;
        bool notes;
    } cases[] = {
        {"<h1>Budget</h1><p>Gr\xc3\xbc\xc3\x9f" "e, \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x8e\x89</p>"sv, true},
        {""sv, true},
        {"<h1>Bud\xff\xfeget</h1>"sv, false},
        {"<p>a</p>\0\0<p>b</p>"sv, false},
        // A file cut short inside a character.
        {"<p>\xe6\x9d"sv, false},
        // An overlong form of "<".
        {"\xc0\xbcscript>"sv, false},
    };
    // Prints the length because the bytes themselves may not be printable; the lengths differ
    // between the cases.
    for (const auto& c : cases) EXPECT_EQ(readsAsNotesHtml(c.bytes), c.notes) << c.bytes.size();
}

}  // namespace
}  // namespace vd::app::notes
