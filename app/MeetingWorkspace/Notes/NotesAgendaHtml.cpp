/*
 * Turns the notes' Markdown into HTML, working line by line. agendaHtml splits the text and tests
 * each line for a code fence, then a table, then its block kind; neighbouring lines of one list,
 * quote or task kind are gathered into one element, and other lines become an element each.
 * Outside code fences, inline text ends up in lineHtml, which joins runs of equal look, and
 * pieceHtml, which escapes the text and then wraps it in tags. No state is kept between calls: the
 * markers passed in decide which tasks are ticked. A separate check tells whether stored bytes can
 * be read as text at all.
 */
#include "app/MeetingWorkspace/Notes/NotesAgendaHtml.hpp"

#include <QStringList>

#include "app/MeetingWorkspace/Notes/NotesMarkdown.hpp"
#include "app/MeetingWorkspace/Notes/NotesTables.hpp"
#include "platform/text/Text.hpp"

namespace vd::app::notes {
namespace {

using namespace Qt::StringLiterals;

// Works in one pass, so the "&" of an entity just written is not escaped again: "a<b" gives
// "a&lt;b". Double quotes stay as they are, so a value put inside an attribute goes through
// escapeAttribute instead.
QString escapeText(const QString& s) {
    QString out;
    out.reserve(s.size());
    for (QChar c : s) {
        switch (c.unicode()) {
            case u'&': out += u"&amp;"_s; break;
            case u'<': out += u"&lt;"_s; break;
            case u'>': out += u"&gt;"_s; break;
            default: out += c;
        }
    }
    return out;
}

// The quote is replaced after escapeText has run; the other way round, the "&" of "&quot;" would
// itself be escaped. Fits values in double quotes, as the attributes here are written; a single
// quote is left alone.
QString escapeAttribute(const QString& s) { return escapeText(s).replace(u'"', u"&quot;"_s); }

// Only web, mail and relative targets become links: a "javascript:" or
// "data:" target in the notes must not become script in the service's page.
bool safeLinkTarget(const QString& target) {
    // Browsers drop tabs and line breaks inside a URL, so "java", a line break and "script:" would
    // still run as script. The scheme is therefore read from a copy without them; the caller
    // writes the target itself into the link.
    QString t;
    for (QChar c : target) {
        if (c != u'\t' && c != u'\n' && c != u'\r') t += c;
    }
    // Leading spaces and control characters are skipped by browsers too, and would otherwise hide
    // the scheme from the scan below.
    qsizetype b = 0;
    while (b < t.size() && t[b].unicode() <= 0x20) ++b;
    t = t.mid(b);
    qsizetype i = 0;
    while (i < t.size() && (t[i].isLetterOrNumber() || t[i] == u'+' || t[i] == u'-' || t[i] == u'.') &&
           t[i].unicode() < 0x80) {
        ++i;
    }
    // A scheme starts with a letter and ends at the first ":". "notes/a:b" stops at "/", so it
    // counts as relative, while "mailto:x" stops at the colon with i = 6 and goes on to the list
    // below.
    if (i == 0 || i >= t.size() || t[i] != u':' || !t[0].isLetter()) return true;  // no scheme: relative
    const QString scheme = t.left(i).toLower();
    return scheme == u"http"_s || scheme == u"https"_s || scheme == u"mailto"_s;
}

// A stretch of a line with one style and one link: lineHtml grows it run by run, and pieceHtml
// writes its tags once.
struct Piece {
    QString text;
    InlineStyle style;
    std::optional<QString> link;
};

QString pieceHtml(const Piece& p) {
    QString s = escapeText(p.text);
    const Inline m = p.style.marks;
    // Code excludes the other four marks, but colour, size and link below still wrap it. The marks
    // nest from the inside out, so bold italic text reads <strong><em>…</em></strong>.
    if (m & mark::code) {
        s = u"<code>"_s + s + u"</code>"_s;
    } else {
        if (m & mark::italic) s = u"<em>"_s + s + u"</em>"_s;
        if (m & mark::bold) s = u"<strong>"_s + s + u"</strong>"_s;
        if (m & mark::strike) s = u"<s>"_s + s + u"</s>"_s;
        if (m & mark::underline) s = u"<u>"_s + s + u"</u>"_s;
    }
    const InlineStyle& st = p.style;
    if (st.textColor || st.highlight || st.fontSize) {
        QString attrs;
        if (st.textColor) attrs += u" data-text-color=\""_s + escapeAttribute(*st.textColor) + u'"';
        if (st.highlight) attrs += u" data-highlight-color=\""_s + escapeAttribute(*st.highlight) + u'"';
        const QString size = st.fontSize ? fontSizeToken(*st.fontSize) + u"pt"_s : QString();
        if (st.fontSize) attrs += u" data-font-size=\""_s + size + u'"';
        // Colours go out as names, in a data attribute and again as classes: text colour "red"
        // with highlight "yellow" gives class="red yellow". The size alone is also written as an
        // inline style.
        if (st.textColor || st.highlight) {
            QStringList classes;
            if (st.textColor) classes.push_back(*st.textColor);
            if (st.highlight) classes.push_back(*st.highlight);
            attrs += u" class=\""_s + escapeAttribute(classes.join(u' ')) + u'"';
        }
        if (st.fontSize) attrs += u" style=\"font-size: "_s + size + u'"';
        s = u"<span"_s + attrs + u'>' + s + u"</span>"_s;
    }
    // A refused target loses just the link; the text and its styling stay.
    if (p.link && safeLinkTarget(*p.link)) {
        s = u"<a class=\"cursor-pointer\" target=\"_blank\" rel=\"noopener noreferrer\" href=\""_s +
            escapeAttribute(*p.link) + u"\">"_s + s + u"</a>"_s;
    }
    return s;
}

QString lineHtml(const AttributedText& line) {
    QString out;
    std::optional<Piece> piece;
    for (const AttributedText::Run& run : line.runs()) {
        const InlineStyle style = inlineStyle(run.attributes, run.attributes.block);
        const std::optional<QString> link = linkOf(run.attributes);
        const QString text = line.text().mid(run.start, run.length);
        // Neighbouring runs that come to the same style and link share one set of tags instead of
        // closing and reopening them.
        if (piece && piece->style == style && piece->link == link) {
            piece->text += text;
            continue;
        }
        if (piece) out += pieceHtml(*piece);
        piece = Piece{text, style, link};
    }
    // The last piece has no following run to push it out. A line without runs gives an empty
    // string.
    if (piece) out += pieceHtml(*piece);
    return out;
}

// Cuts after the line has been parsed, so the remaining runs keep their attributes.
AttributedText withoutPrefix(const AttributedText& line, Block block) {
    const int drop = shownPrefixLength(line.text(), block);
    return line.mid({drop, line.length() - drop});
}

QString strippedLineHtml(QStringView line, Block block) {
    return lineHtml(withoutPrefix(attributed(line.toString()), block));
}

QString taskItem(QStringView line, const std::vector<MeetingMarker>& markers) {
    const AttributedText content = withoutPrefix(attributed(line.toString()), Block::task);
    const std::string text = content.text().toStdString();
    // The tick comes from the markers, not from the line: an approved task marker must have
    // exactly this text, letter case included. Two task lines with the same text are both ticked
    // by one such marker.
    const bool checked = std::any_of(markers.begin(), markers.end(), [&](const MeetingMarker& m) {
        return m.kind == MeetingMarker::Kind::task && m.approved && m.text == text;
    });
    return u"<li style=\"display: flex; align-items: flex-start; gap: 0.5rem; margin: 0.25rem 0; line-height: 1.6;\" "
           "data-checked=\""_s +
           (checked ? u"true"_s : u"false"_s) + u"\" data-type=\"taskItem\"><label>"_s +
           (checked ? u"<input type=\"checkbox\" checked=\"checked\">"_s : u"<input type=\"checkbox\">"_s) +
           u"<span></span></label><div><p>"_s + lineHtml(content) + u"</p></div></li>"_s;
}

QString groupHtml(const QList<QStringView>& lines, Block block, const std::vector<MeetingMarker>& markers) {
    QString items;
    for (const QStringView line : lines) {
        switch (block) {
            case Block::task: items += taskItem(line, markers); break;
            case Block::quote: items += u"<p>"_s + lineHtml(attributed(line.toString())) + u"</p>"_s; break;
            default: items += u"<li><p>"_s + strippedLineHtml(line, block) + u"</p></li>"_s;
        }
    }
    switch (block) {
        case Block::bullet: return u"<ul>"_s + items + u"</ul>"_s;
        case Block::ordered: return u"<ol>"_s + items + u"</ol>"_s;
        case Block::quote: return u"<blockquote>"_s + items + u"</blockquote>"_s;
        // Tasks land here, since agendaHtml passes no kinds but bullet, ordered, quote and task; a
        // new grouped kind needs its own case in this switch. The ordered list above carries no
        // start number, so each one counts from 1.
        default:
            return u"<ul class=\"not-prose\" style=\"list-style: none; padding: 0; margin: 0.75rem 0;\" "
                   "data-type=\"taskList\">"_s +
                   items + u"</ul>"_s;
    }
}

QString singleLineHtml(QStringView line, Block block) {
    const QString h = strippedLineHtml(line, block);
    switch (block) {
        case Block::h1:
        case Block::h2:
        case Block::h3:
        case Block::h4:
        case Block::h5: {
            // Relies on blockName giving the HTML tag name itself for a heading.
            const QString tag = blockName(block);
            return u'<' + tag + u'>' + h + u"</"_s + tag + u'>';
        }
        case Block::decision:
            return u"<div data-callout-type=\"info\" data-callout=\"true\"><p><strong>Decision</strong> \u2014 "_s + h +
                   u"</p></div>"_s;
        case Block::center: return u"<p style=\"text-align: center;\">"_s + h + u"</p>"_s;
        case Block::right: return u"<p style=\"text-align: right;\">"_s + h + u"</p>"_s;
        case Block::justify: return u"<p style=\"text-align: justify;\">"_s + h + u"</p>"_s;
        case Block::eyebrow:
        case Block::lead: return u"<p data-doc-style=\""_s + blockName(block) + u"\">"_s + h + u"</p>"_s;
        default: return u"<p>"_s + h + u"</p>"_s;
    }
}

QString tableHtml(const NotesTable& table) {
    QString out = u"<table style=\"table-layout: fixed;\">"_s;
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
        out += u"<tr>"_s;
        for (std::size_t c = 0; c < table.rows[r].size(); ++c) {
            const NotesTable::Cell& cell = table.rows[r][c];
            // A cell is a header if either rule holds, so with both set the corner cell is one as
            // well. With the header row alone, row 0 gets "th" and the rest "td".
            const QString tag = (table.headerRow && r == 0) || (table.headerColumn && c == 0) ? u"th"_s : u"td"_s;
            QString attrs = u" colspan=\"1\" rowspan=\"1\""_s;
            if (cell.background) {
                const QString b = escapeAttribute(*cell.background);
                attrs += u" data-background-color=\""_s + b + u"\" class=\"relative min-w-[100px] resize-handle "_s +
                         b + u'"';
            } else {
                attrs += u" class=\"relative min-w-[100px] resize-handle\""_s;
            }
            attrs += u" style=\"position: relative;\""_s;
            QString content;
            // Each line of a cell becomes a paragraph of its own; an empty cell still yields one
            // empty paragraph.
            for (const QStringView piece : QStringView(cell.markdown).split(u'\n')) {
                content += u"<p>"_s + lineHtml(inlineParsed(piece, Block::body, {})) + u"</p>"_s;
            }
            out += u'<' + tag + attrs + u'>' + content + u"</"_s + tag + u'>';
        }
        out += u"</tr>"_s;
    }
    return out + u"</table>"_s;
}

}  // namespace

QString agendaHtml(const QString& markdown, const std::vector<MeetingMarker>& markers) {
    // The views point into markdown, which outlives them here. Empty lines at the end are dropped,
    // so empty notes give an empty result; those in between are kept.
    QList<QStringView> lines = QStringView(markdown).split(u'\n');
    while (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
    QString out;
    qsizetype i = 0;
    while (i < lines.size()) {
        const QStringView line = lines[i];
        // Tested first, so that lines inside a fence are taken as they stand, escaped but not
        // parsed. Without a closing fence the code runs to the end of the notes, and the step past
        // it leaves i beyond the size, which ends the loop.
        if (isFenceLine(line)) {
            QStringList code;
            ++i;
            while (i < lines.size() && !isFenceLine(lines[i])) code.push_back(escapeText(lines[i++].toString()));
            ++i;  // the closing fence
            out += u"<pre><code>"_s + code.join(u'\n') + u"</code></pre>"_s;
            continue;
        }
        if (isTableLine(line)) {
            QStringList run;
            while (i < lines.size() && isTableLine(lines[i])) run.push_back(lines[i++].toString());
            // One run of table lines may hold several tables, each written on its own.
            for (const NotesTable& table : tablesFromRun(run)) out += tableHtml(table);
            continue;
        }
        const Block block = parseBlock(line).first;
        if (block == Block::bullet || block == Block::ordered || block == Block::quote || block == Block::task) {
            QList<QStringView> group;
            // Repeats the tests above, so a fence or table ends the group. The first line has
            // already passed them all, so at least one is taken and the outer loop moves on. Two
            // bullet lines followed by an ordered one give a <ul> of two items, then an <ol> of
            // one.
            while (i < lines.size() && !isFenceLine(lines[i]) && !isTableLine(lines[i]) &&
                   parseBlock(lines[i]).first == block) {
                group.push_back(lines[i++]);
            }
            out += groupHtml(group, block, markers);
            continue;
        }
        out += singleLineHtml(line, block);
        ++i;
    }
    return out;
}

// Looks at the encoding alone, not at whether the bytes hold any markup. NUL needs its own test
// because it is valid UTF-8.
bool readsAsNotesHtml(std::string_view bytes) {
    return bytes.find('\0') == std::string_view::npos && vd::text::isValidUtf8(bytes);
}

}  // namespace vd::app::notes
