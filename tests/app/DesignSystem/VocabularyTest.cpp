/*
 * Pins down how free-form names are sorted into small fixed sets of task statuses, priorities and
 * ticket statuses, and how avatar sizes and colours are derived. The three name tests share one
 * shape: a table pairs each name with its expected value, and a loop decodes the name as UTF-8,
 * maps it and compares. Rows are checked with EXPECT, so one wrong row does not stop the rest. The
 * remaining tests check single results directly and keep no state between them.
 */
#include <gtest/gtest.h>

#include "app/DesignSystem/VXVocabulary.hpp"

using namespace vd::app;

namespace {
// The name is both the input and the message printed on failure, so a failing row identifies
// itself.
struct TaskCase {
    const char* name;
    VXTaskStatus expected;
};
struct PriorityCase {
    const char* name;
    VXPriority expected;
};
struct TicketCase {
    const char* name;
    VXTicketStatus expected;
};
}  // namespace

TEST(Vocabulary, TaskStatusFromServiceNames) {
    using S = VXTaskStatus;
    const TaskCase cases[] = {// row 1 wins over everything after it
                              {"Not started", S::todo},
                              {"Not blocked", S::todo},
                              {"undone", S::todo},
                              // row 2
                              {"Blocked", S::blocked},
                              {"blocker", S::blocked},
                              {"Stuck", S::blocked},
                              {"blocked, in progress", S::blocked},
                              // row 3
                              {"In Review", S::inProgress},
                              {"WIP", S::inProgress},
                              {"in-progress", S::inProgress},
                              {"IN_PROGRESS", S::inProgress},
                              {"doing", S::inProgress},
                              {"Started", S::inProgress},
                              {"active", S::inProgress},
                              // row 4
                              {"Done", S::completed},
                              {"complete", S::completed},
                              {"Completed", S::completed},
                              {"Closed", S::completed},
                              {"resolved", S::completed},
                              {"Shipped", S::completed},
                              {"finished", S::completed},
                              // unknown words and whole-word matching fall to the default
                              {"Backlog", S::todo},
                              {"Open", S::todo},
                              {"", S::todo},
                              {"progressing", S::todo},
                              {"doneish", S::todo},
                              {"  --  ", S::todo}};
    for (const auto& c : cases) EXPECT_EQ(vxTaskStatus(QString::fromUtf8(c.name)), c.expected) << c.name;
}

TEST(Vocabulary, PriorityFromServiceNames) {
    using P = VXPriority;
    // Near misses matter here: "Highest" is urgent, but "higher" matches nothing and falls back to
    // normal, the result for an empty name too. "High priority" and "low-priority" show that a
    // known word counts inside a longer name.
    const PriorityCase cases[] = {
        {"P0", P::urgent},       {"P1", P::urgent},      {"Highest", P::urgent},   {"ASAP", P::urgent},
        {"critical", P::urgent}, {"Urgent", P::urgent},  {"Blocker", P::urgent},   {"High priority", P::high},
        {"P2", P::high},         {"important", P::high}, {"low-priority", P::low}, {"P4", P::low},
        {"Lowest", P::low},      {"minor", P::low},      {"trivial", P::low},      {"Medium", P::normal},
        {"P3", P::normal},       {"", P::normal},        {"higher", P::normal}};
    for (const auto& c : cases) EXPECT_EQ(vxPriority(QString::fromUtf8(c.name)), c.expected) << c.name;
}

TEST(Vocabulary, TicketStatusFromServiceNames) {
    using T = VXTicketStatus;
    // "closed-resolved" holds a word from two groups, and closed has to win. "Won't fix" stays
    // open although "Fixed" is resolved, so matching on the stem "fix" would break it.
    const TicketCase cases[] = {{"Closed", T::closed},
                                {"Cancelled", T::closed},
                                {"Canceled", T::closed},
                                {"archived", T::closed},
                                {"Resolved", T::resolved},
                                {"solved", T::resolved},
                                {"Done", T::resolved},
                                {"Fixed", T::resolved},
                                {"On hold", T::pending},
                                {"Pending", T::pending},
                                {"waiting on customer", T::pending},
                                {"snoozed", T::pending},
                                {"Won't fix", T::open},
                                {"New", T::open},
                                {"", T::open},
                                {"closed-resolved", T::closed}};
    for (const auto& c : cases) EXPECT_EQ(vxTicketStatus(QString::fromUtf8(c.name)), c.expected) << c.name;
}

TEST(Vocabulary, UnicodeLettersAndDigitsFormWords) {
    EXPECT_EQ(vxTaskStatus(QStringLiteral("ÉTAT: done")), VXTaskStatus::completed);
    // If only ASCII letters formed words, the accent would end the word, leaving "done" and a
    // result of completed.
    EXPECT_EQ(vxTaskStatus(QStringLiteral("done\u00e9")), VXTaskStatus::todo);  // one word "doneé"
    EXPECT_EQ(vxPriority(QStringLiteral("prio\u2014P1")), VXPriority::urgent);  // em dash splits
}

TEST(Vocabulary, TitlesInTableOrder) {
    QStringList tasks, priorities, tickets;
    for (auto s : allVXTaskStatuses) tasks << title(s);
    for (auto p : allVXPriorities) priorities << title(p);
    for (auto t : allVXTicketStatuses) tickets << title(t);
    // Whole lists are compared, so an added, missing or reordered value fails as well as a changed
    // title.
    EXPECT_EQ(tasks, (QStringList{"To Do", "In Progress", "Completed", "Blocked"}));
    EXPECT_EQ(priorities, (QStringList{"Low", "Normal", "High", "Urgent"}));
    EXPECT_EQ(tickets, (QStringList{"Open", "Pending", "Resolved", "Closed"}));
}

TEST(Vocabulary, AvatarSizesOnlyFromExactDiameters) {
    EXPECT_EQ(vxAvatarSize(26), VXAvatarSize::sm);
    EXPECT_EQ(vxAvatarSize(40), VXAvatarSize::lg);
    // No rounding to the nearest size: 25 and 26.5 both lie next to the valid 26 and still give
    // nothing.
    EXPECT_EQ(vxAvatarSize(25), std::nullopt);
    EXPECT_EQ(vxAvatarSize(26.5), std::nullopt);
    EXPECT_EQ(rawValue(VXAvatarSize::chrome), 20);
}

TEST(Vocabulary, AvatarColourIsStablePerName) {
    EXPECT_EQ(avatarColorHex(QString()), QStringLiteral("#7EB4F9"));            // empty seed: index 0
    EXPECT_EQ(avatarColorHex(QStringLiteral("A")), QStringLiteral("#80C276"));  // 65 % 7 = 2
    // Long names overflow the signed 32-bit accumulator; a negative remainder
    // wraps into the palette (-878886773 % 7 = -2 -> 5).
    EXPECT_EQ(avatarColorHex(QStringLiteral("Ada Lovelace")), QStringLiteral("#D3AC53"));
    EXPECT_EQ(avatarColorHex(QStringLiteral("Maximiliana Oberstdorfer-Kowalczyk")), QStringLiteral("#C4A0F5"));
    // Shares index 0 with the empty seed: different names may get the same colour.
    EXPECT_EQ(avatarColorHex(QStringLiteral("Grace Hopper")), QStringLiteral("#7EB4F9"));
    EXPECT_EQ(colorFromHex(QStringLiteral("#7EB4F9")).resolve(Appearance::light), QColor(0x7E, 0xB4, 0xF9));
    // Text without a leading hex digit yields black instead of an error.
    EXPECT_EQ(colorFromHex(QStringLiteral("#zz")).resolve(Appearance::dark), QColor(0, 0, 0));
    // Parsing skips the space and the 0x prefix, then stops at the q, leaving 10131A.
    EXPECT_EQ(colorFromHex(QStringLiteral("# 0x10131Aq")).resolve(Appearance::dark), QColor(0x10, 0x13, 0x1A));
}
