/*
 * Turns free-form service names into enum values, and enum values into titles, sizes and colours.
 * The three name parsers share one method: the name is broken into a set of lower-case words, and
 * word lists are tried in a fixed order until one has a word in common. The remaining functions
 * are plain lookups without shared state, apart from the two at the end, which hash a name to a
 * palette entry and read a hex colour.
 */
#include "app/DesignSystem/VXVocabulary.hpp"

#include <QChar>
#include <QSet>
#include <QStringList>

#include <initializer_list>

#include "app/DesignSystem/VXColors.hpp"

namespace vd::app {
namespace {

// The word set of a service name: lower-cased, split at every character that
// is neither a letter nor a number, empty pieces dropped.
QSet<QString> vxTokens(const QString& name) {
    QSet<QString> words;
    // Works on whole code points, so a letter stored as two UTF-16 units is tested once instead of
    // as two halves that are not letters.
    const QList<uint> codes = name.toLower().toUcs4();
    QString word;
    for (uint code : codes) {
        if (QChar::isLetterOrNumber(char32_t(code))) {
            word.append(QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1));
        } else if (!word.isEmpty()) {
            words.insert(word);
            word.clear();
        }
    }
    // The loop stores a word only when a separator follows it, so the last word has to be added
    // here.
    if (!word.isEmpty()) words.insert(word);
    return words;
}

// Compares whole words, so "incomplete" does not match "complete". Entries must be lower-case and
// free of spaces and punctuation, since a token never contains those and the entry could not
// match.
bool sharesWord(const QSet<QString>& words, std::initializer_list<const char*> row) {
    for (const char* w : row)
        if (words.contains(QLatin1String(w))) return true;
    return false;
}

}  // namespace

VXTaskStatus vxTaskStatus(const QString& name) {
    const auto words = vxTokens(name);
    // Negations must be tested first: "Not started" holds the word "started" and would otherwise
    // count as in progress.
    if (sharesWord(words, {"not", "undone"})) return VXTaskStatus::todo;
    if (sharesWord(words, {"blocked", "blocker", "stuck"})) return VXTaskStatus::blocked;
    // Tested before the completed words, so a name with both, such as "Review done", is in
    // progress.
    if (sharesWord(words, {"progress", "doing", "wip", "started", "review", "active"})) return VXTaskStatus::inProgress;
    if (sharesWord(words, {"done", "complete", "completed", "closed", "resolved", "shipped", "finished"}))
        return VXTaskStatus::completed;
    return VXTaskStatus::todo;
}

VXPriority vxPriority(const QString& name) {
    const auto words = vxTokens(name);
    // The first matching list wins, so "High, blocker" is urgent. A name such as "P3" is in no
    // list and ends up normal.
    if (sharesWord(words, {"urgent", "critical", "highest", "blocker", "p0", "p1", "asap"})) return VXPriority::urgent;
    if (sharesWord(words, {"high", "important", "p2"})) return VXPriority::high;
    if (sharesWord(words, {"low", "lowest", "minor", "p4", "trivial"})) return VXPriority::low;
    return VXPriority::normal;
}

VXTicketStatus vxTicketStatus(const QString& name) {
    const auto words = vxTokens(name);
    // Closed outranks resolved, so "Resolved and closed" gives closed; "On hold" reaches pending
    // through the word "hold".
    if (sharesWord(words, {"closed", "cancelled", "canceled", "archived"})) return VXTicketStatus::closed;
    if (sharesWord(words, {"resolved", "solved", "done", "fixed"})) return VXTicketStatus::resolved;
    if (sharesWord(words, {"pending", "waiting", "hold", "snoozed"})) return VXTicketStatus::pending;
    return VXTicketStatus::open;
}

QString title(VXTaskStatus status) {
    // There is no default label, so a compiler can warn when a new enumerator lacks a case. The
    // return after the switch serves values outside the enumerators; the lookups below follow the
    // same pattern.
    switch (status) {
        case VXTaskStatus::todo: return QStringLiteral("To Do");
        case VXTaskStatus::inProgress: return QStringLiteral("In Progress");
        case VXTaskStatus::completed: return QStringLiteral("Completed");
        case VXTaskStatus::blocked: return QStringLiteral("Blocked");
    }
    return {};
}

QString title(VXPriority priority) {
    switch (priority) {
        case VXPriority::low: return QStringLiteral("Low");
        case VXPriority::normal: return QStringLiteral("Normal");
        case VXPriority::high: return QStringLiteral("High");
        case VXPriority::urgent: return QStringLiteral("Urgent");
    }
    return {};
}

QString title(VXTicketStatus status) {
    switch (status) {
        case VXTicketStatus::open: return QStringLiteral("Open");
        case VXTicketStatus::pending: return QStringLiteral("Pending");
        case VXTicketStatus::resolved: return QStringLiteral("Resolved");
        case VXTicketStatus::closed: return QStringLiteral("Closed");
    }
    return {};
}

// Exact comparison works because the diameters are small whole numbers, which a double holds
// exactly: 26 gives sm, while 25 or 26.5 gives nullopt.
std::optional<VXAvatarSize> vxAvatarSize(double points) {
    for (VXAvatarSize s :
         {VXAvatarSize::chrome, VXAvatarSize::xs, VXAvatarSize::sm, VXAvatarSize::md, VXAvatarSize::lg})
        if (rawValue(s) == points) return s;
    return std::nullopt;
}

double initialsFontSize(VXAvatarSize size) {
    switch (size) {
        case VXAvatarSize::chrome: return 9;
        case VXAvatarSize::xs: return 10;
        case VXAvatarSize::sm: return 10;
        case VXAvatarSize::md: return 11;
        case VXAvatarSize::lg: return 13;
    }
    return 10;
}

AdaptiveColor statusTextColor(VXTaskStatus status) {
    switch (status) {
        case VXTaskStatus::todo: return VXColors::mutedForeground;
        case VXTaskStatus::inProgress: return VXColors::infoText;
        case VXTaskStatus::completed: return VXColors::successText;
        case VXTaskStatus::blocked: return VXColors::dangerText;
    }
    return VXColors::mutedForeground;
}

AdaptiveColor ticketStatusTextColor(VXTicketStatus status) {
    switch (status) {
        case VXTicketStatus::open: return VXColors::infoText;
        case VXTicketStatus::pending: return VXColors::goldText;
        case VXTicketStatus::resolved: return VXColors::successText;
        case VXTicketStatus::closed: return VXColors::mutedForeground;
    }
    return VXColors::mutedForeground;
}

// Background partner of ticketStatusTextColor; the status pill paints both together, so a change
// to one affects how readable the other is.
AdaptiveColor ticketStatusFill(VXTicketStatus status) {
    switch (status) {
        case VXTicketStatus::open: return VXColors::info.times(0.15);
        case VXTicketStatus::pending: return VXColors::gold.times(0.15);
        case VXTicketStatus::resolved: return VXColors::success.times(0.15);
        case VXTicketStatus::closed: return VXColors::surface3;
    }
    return VXColors::surface3;
}

AdaptiveColor slaDotColor(VXSlaTone tone) {
    switch (tone) {
        case VXSlaTone::breaching: return VXColors::danger;
        case VXSlaTone::due: return VXColors::warning;
        case VXSlaTone::met: return VXColors::success;
        case VXSlaTone::paused: return VXColors::borderStrong;
    }
    return VXColors::borderStrong;
}

// Only a breaching tone colours the text; the other tones differ by their dot alone.
AdaptiveColor slaTextColor(VXSlaTone tone) {
    return tone == VXSlaTone::breaching ? VXColors::dangerText : VXColors::mutedForeground;
}

AdaptiveColor barToneColor(VXTicketBarTone tone) {
    switch (tone) {
        case VXTicketBarTone::danger: return VXColors::danger;
        case VXTicketBarTone::warning: return VXColors::warning;
        case VXTicketBarTone::success: return VXColors::success;
        case VXTicketBarTone::info: return VXColors::info;
        case VXTicketBarTone::primary: return VXColors::primary;
        case VXTicketBarTone::neutral: return VXColors::borderStrong;
    }
    return VXColors::borderStrong;
}

AdaptiveColor priorityGlyphColor(VXPriority priority) {
    switch (priority) {
        case VXPriority::low: return VXColors::infoText;
        case VXPriority::normal: return VXColors::mutedForeground;
        case VXPriority::high: return VXColors::warningText;
        case VXPriority::urgent: return VXColors::dangerText;
    }
    return VXColors::mutedForeground;
}

AdaptiveColor priorityPillColor(VXPriority priority) {
    switch (priority) {
        case VXPriority::low: return VXColors::info.times(0.18);
        case VXPriority::normal: return VXColors::surface3;
        case VXPriority::high: return VXColors::warning.times(0.18);
        case VXPriority::urgent: return VXColors::danger.times(0.18);
    }
    return VXColors::surface3;
}

// The result depends on the exact UTF-16 units, including case, and on the palette's order and
// length, so changing any of these recolours existing names. An empty seed gives the first entry.
QString avatarColorHex(const QString& seed) {
    static const char* const palette[7] = {"#7EB4F9", "#C4A0F5", "#80C276", "#EAA15F", "#ED93C5", "#D3AC53", "#F1998F"};
    std::uint32_t h = 0;  // signed 32-bit arithmetic that wraps, done unsigned
    // For "AB" this gives 65 * 31 + 66 = 2081, and 2081 % 7 = 2 picks "#80C276". Unsigned
    // arithmetic is needed because signed overflow is undefined in C++.
    for (QChar unit : seed) h = h * 31u + unit.unicode();
    // The remainder is taken on the signed value, which matters once the top bit is set: a hash of
    // 0xFFFFFFFF is -1 here and ends at index 6, where an unsigned remainder would give 3.
    int index = static_cast<std::int32_t>(h) % 7;
    if (index < 0) index += 7;
    return QLatin1String(palette[index]);
}

AdaptiveColor colorFromHex(const QString& hex) {
    // The first character goes without a check that it is "#". An empty string stays empty and
    // ends as black.
    const QString rest = hex.mid(1);
    qsizetype i = 0;
    while (i < rest.size() && rest[i].isSpace()) ++i;
    // Without this skip the "x" would end the digit loop at once, and "#0xFF" would give black
    // instead of 0x0000FF.
    if (i + 1 < rest.size() && rest[i] == QLatin1Char('0') &&
        (rest[i + 1] == QLatin1Char('x') || rest[i + 1] == QLatin1Char('X')))
        i += 2;
    std::uint64_t value = 0;
    for (; i < rest.size(); ++i) {
        const char16_t c = rest[i].unicode();
        int digit = -1;
        if (c >= u'0' && c <= u'9') digit = c - u'0';
        else if (c >= u'a' && c <= u'f') digit = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F') digit = c - u'A' + 10;
        // Digits read so far still count, so "#12G456" gives 0x000012.
        if (digit < 0) break;
        // The mask keeps the last twelve digits, so input of any length stays bounded.
        value = ((value << 4) | static_cast<std::uint64_t>(digit)) & 0xFFFFFFFFFFFFull;
    }
    // Only the last six digits form the colour: "#11223344" gives 0x223344. Short forms are not
    // expanded, so "#FFF" is 0x000FFF.
    return fixedColor(static_cast<std::uint32_t>(value & 0xFFFFFFu));
}

}  // namespace vd::app
