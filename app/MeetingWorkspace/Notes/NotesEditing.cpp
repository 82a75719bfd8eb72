/*
 * Decides what keys and typed prefixes mean for a line, from plain values alone: no document is
 * read or changed, and the caller carries out the answer. Return and Backspace go by the group the
 * block belongs to, tested in a fixed order. Ordered lines are recognised by scanning numbers and
 * periods up to a tab, the other list prefixes by comparison with constants. A typed block has to
 * match the whole text before the caret.
 */
#include "app/MeetingWorkspace/Notes/NotesEditing.hpp"

#include <algorithm>

#include "app/MeetingWorkspace/Notes/NotesMarkdown.hpp"
#include "platform/text/Characters.hpp"

namespace vd::app::notes {
namespace {

// The tab-ended number of an ordered line ("12.\t"): its length with the
// tab, or 0.
int numberPrefixLength(QStringView line) {
    // In "12.\t" the tab is at 3, so the result is 4. A tab at 0, or none, gives 0.
    const qsizetype tab = line.indexOf(u'\t');
    if (tab <= 0) return 0;
    // Read as code points, so a numeric character that takes two UTF-16 units is tested whole.
    // Numbers and periods may come in any arrangement.
    for (char32_t c : line.left(tab).toUcs4()) {
        if (c != U'.' && !vd::unicode::isNumeric(c)) return 0;
    }
    return static_cast<int>(tab) + 1;
}

// 0 means no match, which lets callers use the length as a condition.
int startsWithLength(QStringView line, const char16_t* prefix) {
    const QStringView p(prefix);
    return line.startsWith(p) ? static_cast<int>(p.size()) : 0;
}

}  // namespace

// For lists the caret's place does not matter, just whether the line is empty. Headings and quotes
// give way to body from the line's end alone; elsewhere in them the answer is keepBlock.
EnterAction enterAction(Block block, bool lineIsEmpty, bool caretAtLineEnd) {
    if (isList(block)) return lineIsEmpty ? EnterAction::leaveList : EnterAction::continueList;
    if (isDocStyle(block)) return EnterAction::splitToBody;
    if (caretAtLineEnd && (isHeading(block) || block == Block::quote)) return EnterAction::newlineThenBody;
    return EnterAction::keepBlock;
}

// A selection comes before the block: Backspace then deletes it, even with the caret at the
// content's start.
BackspaceAction backspaceAction(Block block, bool caretAtContentStart, bool hasSelection) {
    if (!caretAtContentStart || hasSelection) return BackspaceAction::plainDelete;
    if (isList(block)) return BackspaceAction::leaveList;
    if (isHeading(block) || block == Block::quote || isDocStyle(block)) return BackspaceAction::leaveStyle;
    return BackspaceAction::plainDelete;
}

int prefixLength(QStringView line, Block block) {
    switch (block) {
        case Block::bullet: return startsWithLength(line, kBulletPrefix);
        case Block::task: return startsWithLength(line, kTaskPrefix);
        case Block::decision: return startsWithLength(line, kDecisionPrefix);
        case Block::ordered: return numberPrefixLength(line);
        default: return 0;
    }
}

// Shift and Alt choose separate tables, so a letter can mean two things: e alone is code, with
// Shift it centres the line. Both held together match nothing.
std::optional<Shortcut> shortcut(QStringView key, bool shift, bool alt) {
    using K = Shortcut::Kind;
    if (key.size() != 1 || (shift && alt)) return std::nullopt;
    const char16_t k = key.front().unicode();
    if (!shift && !alt) {
        switch (k) {
            case u'b': return Shortcut{K::inlineMarks, mark::bold};
            case u'i': return Shortcut{K::inlineMarks, mark::italic};
            case u'u': return Shortcut{K::inlineMarks, mark::underline};
            case u'e': return Shortcut{K::inlineMarks, mark::code};
            default: return std::nullopt;
        }
    }
    if (alt) {
        // The sum relies on h1 to h5 being consecutive in Block: for 3 it is h1 + 2, which is h3.
        if (k >= u'1' && k <= u'5')
            return Shortcut{K::block, 0, static_cast<Block>(static_cast<int>(Block::h1) + (k - u'1'))};
        if (k == u'c') return Shortcut{K::block, 0, Block::codeBlock};
        return std::nullopt;
    }
    switch (k) {
        case u's': return Shortcut{K::inlineMarks, mark::strike};
        case u'7': return Shortcut{K::block, 0, Block::ordered};
        case u'8': return Shortcut{K::block, 0, Block::bullet};
        case u'b': return Shortcut{K::block, 0, Block::quote};
        case u'9': return Shortcut{K::taskChip};
        // Left alignment has no block of its own, so it is body.
        case u'l': return Shortcut{K::align, 0, Block::body};
        case u'e': return Shortcut{K::align, 0, Block::center};
        case u'r': return Shortcut{K::align, 0, Block::right};
        case u'j': return Shortcut{K::align, 0, Block::justify};
        default: return std::nullopt;
    }
}

std::optional<Block> typedHeading(QStringView beforeCaret) {
    static constexpr Block kHeadings[] = {Block::h1, Block::h2, Block::h3, Block::h4, Block::h5};
    const auto n = beforeCaret.size();
    if (n < 1 || n > 5) return std::nullopt;
    for (const QChar c : beforeCaret)
        if (c != u'#') return std::nullopt;
    // Three signs give index 2, h3. The length check above keeps the index inside the table.
    return kHeadings[n - 1];
}

std::optional<Block> typedBlock(QStringView beforeCaret) {
    if (const auto heading = typedHeading(beforeCaret)) return heading;
    if (beforeCaret == u"-") return Block::bullet;
    if (beforeCaret == u">") return Block::quote;
    if (beforeCaret == u"^^") return Block::eyebrow;
    if (beforeCaret == u"::") return Block::lead;
    // Numbers (any numeric character, as the Markdown reads them) and ".".
    if (beforeCaret.size() >= 2 && beforeCaret.back() == u'.') {
        // The size check above matters here: for a lone "." the number would be empty, and all_of
        // holds for an empty range.
        const QStringView number = beforeCaret.first(beforeCaret.size() - 1);
        if (std::all_of(number.begin(), number.end(), [](QChar c) { return c.isNumber(); })) return Block::ordered;
    }
    return std::nullopt;
}

// Removes at most one prefix, the first that matches, and returns a line without one unchanged:
// "12.\tCall" becomes "Call".
QString strippingListPrefix(const QString& line) {
    for (const char16_t* p : {kTaskPrefix, kDecisionPrefix, kBulletPrefix}) {
        if (const int n = startsWithLength(line, p)) return line.mid(n);
    }
    if (const int n = numberPrefixLength(line)) return line.mid(n);
    return line;
}

}  // namespace vd::app::notes
