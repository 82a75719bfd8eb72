/*
 * Converts notes between their Markdown text and attributed text, in both directions. Reading goes
 * through attributed, which sorts out code fences and table runs itself, then has parseBlock take
 * the prefix off a line and renderLine put the shown prefix back before the inline marks become
 * styled runs. Writing goes through markdown, which takes a line's block from its first character,
 * cuts the shown prefix and wraps neighbouring runs of like style in tokens. The functions keep no
 * state between calls. The two directions are tied by their prefixes and tokens, so a change to
 * one on the reading side needs its match on the writing side.
 */
#include "app/MeetingWorkspace/Notes/NotesMarkdown.hpp"

#include <QStringList>
#include <QUrl>

#include <array>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "app/MeetingWorkspace/Notes/NotesTables.hpp"
#include "platform/text/Characters.hpp"
#include "platform/text/UnicodeText.hpp"

namespace vd::app::notes {
namespace {

using namespace Qt::StringLiterals;

// The user-perceived characters of a line's content: marks and their
// searches work on whole characters, so a "*" carrying a combining mark is
// not an asterisk.
class Graphemes {
public:
    // Holds a view and not a copy, so the text must outlive this object.
    explicit Graphemes(QStringView text) : text_(text) {
        const auto* units = reinterpret_cast<const char16_t*>(text.utf16());
        const std::u16string_view view(units, static_cast<std::size_t>(text.size()));
        // Below U+0300 every unit but a carriage return stands alone, which
        // spares the break iterator on ordinary text.
        simple_ = std::all_of(view.begin(), view.end(), [](char16_t c) { return c < 0x300 && c != u'\r'; });
        if (!simple_) {
            // One entry more than there are characters: an "e" with a combining accent followed by
            // "*" gives 0, 2, 3, so count() is 2 and start(2) is the end of the text. Callers rely
            // on that last entry to measure the final character.
            starts_.push_back(0);
            for (std::size_t end : vd::unicode::characterEnds(view)) starts_.push_back(static_cast<int>(end));
        }
    }

    int count() const { return simple_ ? static_cast<int>(text_.size()) : static_cast<int>(starts_.size()) - 1; }
    int start(int g) const { return simple_ ? g : starts_[g]; }

    // Whether the characters from G on are exactly TOKEN, one unit each.
    bool holds(int g, std::u16string_view token) const {
        // Indexes outside the text answer false, so parseRange can ask about the character after a
        // bracket without checking that there is one.
        if (g < 0 || g + static_cast<int>(token.size()) > count()) return false;
        for (std::size_t j = 0; j < token.size(); ++j) {
            const int k = g + static_cast<int>(j);
            // The width test comes first: a character of two units is refused even when its first
            // unit equals the token's.
            if (start(k + 1) - start(k) != 1 || text_[start(k)].unicode() != token[j]) return false;
        }
        return true;
    }

    // The first character index in [FROM, TO) where TOKEN stands whole
    // before TO; -1 when none.
    int find(std::u16string_view token, int from, int to) const {
        // The token must end by TO, which keeps a nested range from taking a closer that lies
        // beyond its parent's.
        for (int g = from; g + static_cast<int>(token.size()) <= to; ++g) {
            if (text_[start(g)].unicode() == token.front() && holds(g, token)) return g;
        }
        return -1;
    }

    // Whether the character at G may open a mark or link at all.
    bool mayOpen(int g) const {
        // Has to list the first unit of each opener that parseRange tries. An opener starting with
        // anything else would be stepped over as ordinary text.
        switch (text_[start(g)].unicode()) {
            case u'[':
            case u'@':
            case u'=':
            case u'%':
            case u'*':
            case u'~':
            case u'<':
            case u'`': return true;
            default: return false;
        }
    }

    // Takes character indexes, not unit offsets; TO may equal count().
    QString slice(int from, int to) const { return text_.mid(start(from), start(to) - start(from)).toString(); }

private:
    QStringView text_;
    bool simple_ = true;
    std::vector<int> starts_;
};

struct PairedToken {
    std::u16string_view opener;
    std::u16string_view closer;
    Inline marks;
};

// Longest first, because parseRange takes the first opener that matches. With "*" ahead of "**",
// the text "**a**" would become an italic a between two literal asterisks.
constexpr std::array<PairedToken, 6> kInlineTokens = {{
    {u"***", u"***", mark::bold | mark::italic},
    {u"**", u"**", mark::bold},
    {u"*", u"*", mark::italic},
    {u"~~", u"~~", mark::strike},
    {u"<u>", u"</u>", mark::underline},
    {u"`", u"`", mark::code},
}};

// A number in the usual floating-point text syntax: sign, digits,
// fraction, exponent, or the words for infinity and not-a-number.
std::optional<double> parseNumber(QStringView text) {
    std::string s;
    for (QChar c : text) {
        // Non-ASCII digits are refused here, before the narrowing to char could turn them into
        // something else.
        if (c.unicode() > 0x7f) return std::nullopt;
        s.push_back(static_cast<char>(c.unicode()));
    }
    std::string_view v = s;
    bool negative = false;
    if (!v.empty() && (v.front() == '+' || v.front() == '-')) {
        negative = v.front() == '-';
        v.remove_prefix(1);
    }
    // from_chars takes a minus but no plus, so the sign is removed by hand above. A second sign is
    // refused, or "+-5" would pass as a number.
    if (v.empty() || v.front() == '+' || v.front() == '-') return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(v.data(), v.data() + v.size(), value, std::chars_format::general);
    // The number must use up the whole text: "12px" is refused, and so is a value too large for a
    // double, such as "1e999".
    if (error != std::errc() || end != v.data() + v.size()) return std::nullopt;
    return negative ? -value : value;
}

double clampedSize(double number) {
    // NaN compares false with both bounds, so the clamp could not bring it into range.
    if (std::isnan(number)) return 6;
    // Keeps one decimal, then the range 6 to 96: 12.34 becomes 12.3, 2 becomes 6 and infinity
    // becomes 96.
    return std::clamp(std::round(number * 10) / 10, 6.0, 96.0);
}

// Appends the characters [FROM, TO) to OUT, calling itself for the inside of a mark with that mark
// added to INHERITED. PENDING is where the literal text not yet appended begins. For "a **b** c",
// the opener at 2 flushes "a ", the inner call adds a bold "b", PENDING moves to 7 and the last
// flush adds " c". An opener without a usable closer needs no undoing, since its characters are
// still pending.
void parseRange(const Graphemes& g, int from, int to, Block block, const InlineStyle& inherited, AttributedText& out) {
    int pending = from;
    const auto flush = [&](int upto) {
        if (upto > pending) out.append(g.slice(pending, upto), attributes(block, inherited));
    };
    int i = from;
    while (i < to) {
        if (!g.mayOpen(i)) {
            ++i;
            continue;
        }
        if (g.holds(i, u"[")) {
            const int close = g.find(u"]", i + 1, to);
            // The parenthesis must follow the bracket directly and lie inside this range;
            // otherwise the bracket stays literal text.
            if (close >= 0 && g.holds(close + 1, u"(") && close + 1 < to) {
                const int paren = g.find(u")", close + 2, to);
                if (paren >= 0) {
                    flush(i);
                    RunAttributes label = attributes(block, inherited, g.slice(close + 2, paren));
                    label.linkLabel = true;
                    // A link's underline is its own; a target that is no
                    // address keeps the underline as a mark of the text.
                    if (!label.link) label.style.marks |= mark::underline;
                    out.append(g.slice(i + 1, close), label);
                    i = pending = paren + 1;
                    continue;
                }
            }
        }
        if (g.holds(i, u"@@{")) {
            const int close = g.find(u"}", i + 3, to);
            if (close >= 0) {
                const std::optional<double> number = parseNumber(g.slice(i + 3, close));
                // Without a valid number no closer is sought, so "@@{big}x@@" stays as typed.
                const int closer = number ? g.find(u"@@", close + 1, to) : -1;
                // Needs at least one character between the brace and the closer; an empty span
                // stays literal.
                if (closer > close + 1) {
                    flush(i);
                    InlineStyle style = inherited;
                    // Replaces an inherited size, so the innermost size wins, while marks add up
                    // through nesting.
                    style.fontSize = clampedSize(*number);
                    parseRange(g, close + 1, closer, block, style, out);
                    i = pending = closer + 2;
                    continue;
                }
            }
        }
        const bool highlight = g.holds(i, u"==");
        if (highlight || g.holds(i, u"%%")) {
            const std::u16string_view pair = highlight ? u"==" : u"%%";
            int innerStart = i + 2;
            std::optional<QString> cls;
            if (g.holds(innerStart, u"{")) {
                const int close = g.find(u"}", innerStart + 1, to);
                // The class is optional. When the brace is not closed within the range, it counts
                // as the first character of the marked text.
                if (close >= 0) {
                    cls = g.slice(innerStart + 1, close);
                    innerStart = close + 1;
                }
            }
            // Opener and closer are the same pair, so the next one found ends the span; a
            // highlight cannot hold another highlight.
            const int closer = g.find(pair, innerStart, to);
            if (closer > innerStart) {
                flush(i);
                InlineStyle style = inherited;
                if (highlight) {
                    style.highlight = cls.value_or(QString::fromUtf16(kDefaultHighlight));
                } else {
                    style.textColor = cls.value_or(QString::fromUtf16(kDefaultTextColor));
                }
                parseRange(g, innerStart, closer, block, style, out);
                i = pending = closer + 2;
                continue;
            }
        }
        // Only the first matching opener is tried at this position. In "***a**" the triple finds
        // no closer, the loop moves on by one character, and "**" then matches, giving a literal
        // asterisk and a bold "a".
        const PairedToken* token = nullptr;
        for (const PairedToken& t : kInlineTokens) {
            if (g.holds(i, t.opener)) {
                token = &t;
                break;
            }
        }
        if (token) {
            const int innerStart = i + static_cast<int>(token->opener.size());
            const int closer = g.find(token->closer, innerStart, to);
            if (closer > innerStart) {
                flush(i);
                InlineStyle style = inherited;
                style.marks |= token->marks;
                parseRange(g, innerStart, closer, block, style, out);
                i = pending = closer + static_cast<int>(token->closer.size());
                continue;
            }
        }
        ++i;
    }
    flush(to);
}

struct AlignTag {
    Block block;
    QStringView open;
};

const std::array<AlignTag, 3> kAlignTags = {{
    {Block::center, u"<div align=\"center\">"},
    {Block::right, u"<div align=\"right\">"},
    {Block::justify, u"<div align=\"justify\">"},
}};

// Wraps from the inside out, so the size token ends up outermost. Bold text with highlight class x
// becomes "=={x}**a**==". The class is written even when it is the default one, so "==a==" comes
// back with its class spelled out.
QString wrapMarks(QString s, const InlineStyle& style, const std::optional<QString>& link) {
    const Inline m = style.marks;
    // Code excludes the other marks: bold, italic, strike and underline are not written for such a
    // run, while colour, highlight, link and size still are.
    if (m & mark::code) {
        s = u'`' + s + u'`';
    } else {
        if ((m & mark::bold) && (m & mark::italic)) {
            s = u"***"_s + s + u"***"_s;
        } else if (m & mark::bold) {
            s = u"**"_s + s + u"**"_s;
        } else if (m & mark::italic) {
            s = u'*' + s + u'*';
        }
        if (m & mark::strike) s = u"~~"_s + s + u"~~"_s;
        if (m & mark::underline) s = u"<u>"_s + s + u"</u>"_s;
    }
    if (style.textColor) s = u"%%{"_s + *style.textColor + u'}' + s + u"%%"_s;
    if (style.highlight) s = u"=={"_s + *style.highlight + u'}' + s + u"=="_s;
    if (link) s = u'[' + s + u"]("_s + *link + u')';
    if (style.fontSize) s = u"@@{"_s + fontSizeToken(*style.fontSize) + u'}' + s + u"@@"_s;
    return s;
}

// The counterpart of parseBlock: the prefixes here must match its table character for character,
// blanks included, or a line would read back as another block. ORDINAL matters to ordered lines
// alone.
QString blockMarkdown(Block block, const QString& content, int ordinal) {
    switch (block) {
        case Block::h1: return u"# "_s + content;
        case Block::h2: return u"## "_s + content;
        case Block::h3: return u"### "_s + content;
        case Block::h4: return u"#### "_s + content;
        case Block::h5: return u"##### "_s + content;
        case Block::bullet: return u"- "_s + content;
        case Block::ordered: return QString::number(ordinal) + u". "_s + content;
        case Block::quote: return u"> "_s + content;
        case Block::task: return u"- [ ] **TASK** "_s + content;
        case Block::decision: return u"- [ ] **DECISION** "_s + content;
        case Block::center:
        case Block::right:
        case Block::justify:
            for (const AlignTag& tag : kAlignTags) {
                if (tag.block == block) return tag.open.toString() + content + u"</div>"_s;
            }
            return content;
        case Block::eyebrow: return u"^^ "_s + content;
        case Block::lead: return u":: "_s + content;
        // Nothing on the line itself marks these blocks; markdown() writes the fences around code
        // lines and takes table rows from tableLines.
        case Block::body:
        case Block::codeBlock:
        case Block::tableCell: return content;
    }
    return content;
}

// The ranges leave out the line breaks, and there is at least one, even for empty text. "a\n"
// gives {0, 1} and {2, 0}.
std::vector<TextRange> splitLines(const QString& text) {
    std::vector<TextRange> lines;
    int start = 0;
    for (;;) {
        const int nl = static_cast<int>(text.indexOf(u'\n', start));
        if (nl < 0) break;
        lines.push_back({start, nl - start});
        start = nl + 1;
    }
    lines.push_back({start, static_cast<int>(text.size()) - start});
    return lines;
}

}  // namespace

// An exact match: three backticks followed by a language name make an ordinary line.
bool isFenceLine(QStringView line) { return line == u"```"; }

// The length test stops a lone bar from counting as both the first and the last one.
bool isTableLine(QStringView line) { return line.size() >= 2 && line.front() == u'|' && line.back() == u'|'; }

std::pair<Block, QString> parseBlock(QStringView line) {
    struct Prefix {
        QStringView text;
        Block block;
    };
    // Task and decision stand before the plain bullet, whose "- " they also start with; the other
    // way round they would read as bullets. The heading prefixes end in a blank, so none of them
    // is the start of another.
    static const std::array<Prefix, 11> prefixes = {{
        {u"- [ ] **TASK** ", Block::task},
        {u"- [ ] **DECISION** ", Block::decision},
        {u"##### ", Block::h5},
        {u"#### ", Block::h4},
        {u"### ", Block::h3},
        {u"## ", Block::h2},
        {u"# ", Block::h1},
        {u"- ", Block::bullet},
        {u"> ", Block::quote},
        {u"^^ ", Block::eyebrow},
        {u":: ", Block::lead},
    }};
    for (const Prefix& p : prefixes) {
        if (line.startsWith(p.text)) return {p.block, line.mid(p.text.size()).toString()};
    }
    for (const AlignTag& tag : kAlignTags) {
        // 6 is the length of the closing tag, which must end the line; with text after it the line
        // is body text.
        if (line.startsWith(tag.open) && line.size() >= tag.open.size() + 6 && line.endsWith(u"</div>")) {
            return {tag.block, line.mid(tag.open.size(), line.size() - tag.open.size() - 6).toString()};
        }
    }
    // Steps over the leading number by code point, since some numeric characters take two units.
    qsizetype units = 0;
    while (units < line.size()) {
        char32_t c = line[units].unicode();
        qsizetype width = 1;
        if (QChar::isHighSurrogate(c) && units + 1 < line.size() && line[units + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(line[units], line[units + 1]);
            width = 2;
        }
        if (!vd::unicode::isNumeric(c)) break;
        units += width;
    }
    // "12. x" gives ordered and "x". The number is not returned, so renderLine reads it from the
    // line again. Without a leading number, ". x" is body text.
    if (units > 0 && line.mid(units).startsWith(u". ")) return {Block::ordered, line.mid(units + 2).toString()};
    return {Block::body, line.toString()};
}

AttributedText inlineParsed(QStringView content, Block block, const InlineStyle& inherited) {
    AttributedText out;
    const Graphemes g(content);
    parseRange(g, 0, g.count(), block, inherited, out);
    return out;
}

namespace {

AttributedText renderLine(QStringView line, Block block, const QString& content) {
    AttributedText out;
    const RunAttributes plain = attributes(block, {});
    // The box, tab and label must add up to the prefix that shownPrefixLength looks for; otherwise
    // the chip's text would be written out as content.
    const auto chip = [&](const char16_t* label, Chip kind) {
        out.append(u"\u2610\t"_s, plain);
        RunAttributes a = attributes(block, {mark::bold, {}, {}, {}});
        a.chip = kind;
        out.append(QString::fromUtf16(label), a);
    };
    switch (block) {
        case Block::bullet: out.append(QString::fromUtf16(kBulletPrefix), plain); break;
        // "3. x" shows as "3.", a tab and "x", keeping the number as typed. The first full stop is
        // the one after the number, as parseBlock has checked.
        case Block::ordered: out.append(line.left(line.indexOf(u'.')).toString() + u".\t"_s, plain); break;
        case Block::task: chip(u"TASK\t", Chip::task); break;
        case Block::decision: chip(u"DECISION\t", Chip::decision); break;
        default: break;
    }
    out.append(inlineParsed(content, block, {}));
    return out;
}

}  // namespace

// Sees one line by itself, so a fence or a table row is treated here as ordinary text;
// attributed() handles those.
AttributedText attributedLine(QStringView line) {
    const auto [block, content] = parseBlock(line);
    return renderLine(line, block, content);
}

AttributedText attributed(const QString& markdown) {
    AttributedText out;
    bool pendingBreak = false;
    Block breakBlock = Block::body;
    const auto add = [&](const AttributedText& item, Block block, bool selfTerminated) {
        // The line break is added when the next item arrives, so the last line gets none, and it
        // carries the block of the line it ends. blockOfLine relies on this for blank lines, whose
        // break is their first character.
        if (pendingBreak) out.append(u"\n"_s, attributes(breakBlock, {}));
        out.append(item);
        pendingBreak = !selfTerminated;
        breakBlock = block;
    };
    const QList<QStringView> lines = QStringView(markdown).split(u'\n');
    bool code = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QStringView line = lines[i];
        if (isFenceLine(line)) {
            // Fence lines are dropped and only switch the state. A fence left open makes the rest
            // of the notes code.
            code = !code;
            continue;
        }
        // Tested before tables and prefixes, so a code line such as "# x" or one framed by bars
        // keeps its text unchanged.
        if (code) {
            add(AttributedText(line.toString(), attributes(Block::codeBlock, {})), Block::codeBlock, false);
            continue;
        }
        if (isTableLine(line)) {
            QStringList run;
            while (i < lines.size() && isTableLine(lines[i])) run.push_back(lines[i++].toString());
            // The run loop stops one line past the table, and the for loop is about to advance
            // again; without this step the line after a table would be lost.
            --i;
            for (const NotesTable& table : tablesFromRun(run)) add(renderTable(table).text, Block::tableCell, true);
            continue;
        }
        const auto [block, content] = parseBlock(line);
        add(renderLine(line, block, content), block, false);
    }
    return out;
}

QString markdownLine(const AttributedText& line, Block block, int ordinal) {
    const QString& text = line.text();
    if (block == Block::codeBlock) {
        // The format has no escape: a code line of exactly three backticks
        // would read back as a fence and be lost, so it keeps a trailing
        // blank, which no fence has.
        return isFenceLine(text) ? text + u' ' : text;
    }
    const int drop = shownPrefixLength(text, block);
    const QString content = inlineMarkdown(line.mid({drop, line.length() - drop}), block);
    return blockMarkdown(block, content, ordinal);
}

int shownPrefixLength(QStringView line, Block block) {
    const auto ifStarts = [&](const char16_t* prefix) {
        return line.startsWith(QStringView(prefix)) ? static_cast<int>(QStringView(prefix).size()) : 0;
    };
    switch (block) {
        case Block::bullet: return ifStarts(kBulletPrefix);
        case Block::task: return ifStarts(kTaskPrefix);
        case Block::decision: return ifStarts(kDecisionPrefix);
        // Takes in the tab: "12." and a tab give 4. Without a tab, indexOf returns -1 and nothing
        // is cut.
        case Block::ordered: return static_cast<int>(line.indexOf(u'\t')) + 1;
        default: return 0;
    }
}

// Joins neighbouring runs whose written style and link are equal before wrapping them. Runs
// differing in something that is not written, such as bold in a heading, thus share one wrapping,
// and no closer lands directly against a new opener of the same mark.
QString inlineMarkdown(const AttributedText& line, Block block) {
    QString out;
    QString pending;
    InlineStyle pendingStyle;
    std::optional<QString> pendingLink;
    // Tells the first run from a later one; an unstyled first run would otherwise equal the still
    // empty pending style.
    bool any = false;
    for (const AttributedText::Run& run : line.runs()) {
        const InlineStyle style = inlineStyle(run.attributes, block);
        const std::optional<QString> link = linkOf(run.attributes);
        if (any && style == pendingStyle && link == pendingLink) {
            pending += line.text().mid(run.start, run.length);
            continue;
        }
        if (any) out += wrapMarks(pending, pendingStyle, pendingLink);
        pending = line.text().mid(run.start, run.length);
        pendingStyle = style;
        pendingLink = link;
        any = true;
    }
    if (any) out += wrapMarks(pending, pendingStyle, pendingLink);
    return out;
}

QString markdown(const AttributedText& text) {
    QStringList out;
    const std::vector<TextRange> lines = splitLines(text.text());
    bool code = false;
    int ordinal = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Block block = blockOfLine(text, lines[i]);
        // Closes the fence before anything else is written for this line, so that a table or
        // paragraph after code does not land inside it.
        if (code && block != Block::codeBlock) {
            out.push_back(u"```"_s);
            code = false;
        }
        if (block == Block::tableCell) {
            std::vector<TextRange> cells;
            while (i < lines.size() && blockOfLine(text, lines[i]) == Block::tableCell) cells.push_back(lines[i++]);
            // Steps back for the loop's own increment, as the run above ended one line too far.
            --i;
            for (const NotesTable& table : tablesIn(text, cells)) out += tableLines(table);
            ordinal = 0;
            continue;
        }
        if (block == Block::codeBlock && !code) {
            out.push_back(u"```"_s);
            code = true;
        }
        // Numbers are counted afresh, whatever the text shows. Two ordered lines, a body line and
        // an ordered line get 1, 2, 0, 1.
        ordinal = block == Block::ordered ? ordinal + 1 : 0;
        out.push_back(markdownLine(text.mid(lines[i]), block, ordinal));
    }
    // Notes that end in code have no later line to close the fence.
    if (code) out.push_back(u"```"_s);
    return out.join(u'\n');
}

RunAttributes attributes(Block block, const InlineStyle& style, const std::optional<QString>& link) {
    RunAttributes a;
    a.block = block;
    a.style = style;
    // An empty or malformed target leaves the link unset without an error; parseRange checks for
    // that to decide on the underline.
    if (link && !link->isEmpty() && QUrl(*link, QUrl::StrictMode).isValid()) a.link = link;
    return a;
}

// The style as it should be written, without marks that the block or link already implies or rules
// out.
InlineStyle inlineStyle(const RunAttributes& attributes, Block block) {
    InlineStyle s = attributes.style;
    // Runs before the code mark is cleared below, since that mark is what tells bold and italic to
    // go.
    if ((s.marks & mark::code) || attributes.block == Block::codeBlock) s.marks &= ~(mark::bold | mark::italic);
    if (block == Block::codeBlock) s.marks &= ~mark::code;
    if (isHeading(block) || block == Block::eyebrow) s.marks &= ~mark::bold;
    // Matches parseRange, which adds an underline to a link's label just when the target was
    // refused.
    if (attributes.link) s.marks &= ~mark::underline;
    return s;
}

QString fontSizeToken(double size) {
    // The finite test and the limit keep the cast to an integer in range. 14.0 gives "14", while
    // 12.5 goes on to to_chars, which gives the shortest text that reads back as the same value.
    if (std::isfinite(size) && std::floor(size) == size && std::fabs(size) < 1e15) {
        return QString::number(static_cast<long long>(size));
    }
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), size);
    return QString::fromLatin1(buffer.data(), result.ptr - buffer.data());
}

Block blockOfLine(const AttributedText& text, TextRange line) {
    // An empty last line has no character to ask, not even a line break.
    if (line.start >= text.length()) return Block::body;
    return text.attributesAt(line.start).block;
}

Block blockAt(int index, const AttributedText& text) {
    if (text.isEmpty()) return Block::body;
    const TextRange line = text.lineAt(std::clamp(index, 0, text.length()));
    // An empty line counts as body here, whereas blockOfLine would read the block from its line
    // break.
    return line.length == 0 ? Block::body : text.attributesAt(line.start).block;
}

std::optional<QString> linkOf(const RunAttributes& attributes) { return attributes.link; }

}  // namespace vd::app::notes
