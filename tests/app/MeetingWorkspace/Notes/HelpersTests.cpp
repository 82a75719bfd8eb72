/*
 * Checks the helper functions of the meeting workspace: time labels, speaker numbers, slash
 * commands, follow-up counts, transcript search and the position of the word being spoken. The
 * plain functions are called with fixed inputs and expected results. SpeakerRosters and
 * BlockSearch are objects used over several calls, and their tests keep one object while the
 * transcript changes, so that a stale answer would show.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/MeetingWorkspace/MeetingWorkspaceHelpers.hpp"
#include "platform/text/UnicodeText.hpp"
#include "tests/app/MeetingWorkspace/Notes/NotesTestSupport.hpp"

namespace vd::app::workspace {
namespace {

using namespace Qt::StringLiterals;
using K = MeetingMarker::Kind;

// Parts of a second are cut off, not rounded: 59,999 ms is still 0:59. There is no hour field, so
// 3,725,000 ms gives 62 minutes and 5 seconds, and a negative time counts as zero.
TEST(MeetingWorkspaceHelpers, StampsCountWholeSecondsWithUnboundedMinutes) {
    EXPECT_EQ(blockStamp(59'999), u"0:59"_s);
    EXPECT_EQ(blockStamp(3'725'000), u"62:05"_s);
    EXPECT_EQ(blockStamp(3'723'400), u"62:03"_s);
    EXPECT_EQ(blockStamp(-5'000), u"0:00"_s);
}

TEST(MeetingWorkspaceHelpers, SpeakersAreNumberedInOrderOfFirstSpeaking) {
    std::vector<TranscriptBlock> blocks(4);
    const char* keys[] = {"s2", "mic", "s2", "s1"};
    for (int i = 0; i < 4; ++i) blocks[i].speakerKey = keys[i];
    EXPECT_EQ(orderedBlockKeys(blocks), (std::vector<std::string>{"s2", "mic", "s1"}));
    // A stored key heard already keeps its place; an unheard one follows.
    const SpeakerIdentity::Ordinals ordinals = pageOrdinals(blocks, {"room_a", "s2"});
    // s2 is second in the stored keys and gets 2, although it is the first to speak in the blocks.
    EXPECT_EQ(ordinals.at("s2"), 2);
    EXPECT_TRUE(ordinals.count("room_a"));
}

// The page numbers its speakers once and its rooms share the roster: the
// same transcript and record keys give the roster made before, but a merge
// that changes the record's keys, or a transcript read anew, is numbered
// afresh, never shown with the numbers of the meeting as it was.
TEST(MeetingWorkspaceHelpers, ASharedRosterFollowsTheRecordAndTheTranscriptItWasMadeFor) {
    const auto blocksOf = [](std::vector<std::string> keys) {
        std::vector<TranscriptBlock> blocks(keys.size());
        for (std::size_t i = 0; i < keys.size(); ++i) blocks[i].speakerKey = keys[i];
        return panel::TranscriptBlocks::shared(std::move(blocks));
    };
    SpeakerRosters rosters;
    const auto heard = blocksOf({"final_A", "mic", "final_A"});
    // "s1" holds number 1, so the one voice heard is "Speaker 2".
    const std::vector<std::string> before{"mic", "s1", "final_A"};
    const SharedRoster first = rosters.of(heard, before);
    EXPECT_EQ(first->ordinals.at("final_A"), 2);
    // The keys leave out s1, which no block has, and put mic first although final_A speaks first.
    EXPECT_EQ(first->keys, (std::vector<std::string>{"mic", "final_A"}));
    EXPECT_EQ(rosters.of(heard, before), first);

    struct Case {
        const char* what;
        panel::SharedBlocks blocks;
        std::vector<std::string> recordKeys;
        std::int64_t ordinal;
        std::vector<std::string> keys;
    };
    // The cases run in this order on one rosters object, so each comes after calls with other
    // inputs. After the merge s1 no longer holds 1 and final_A moves up to it; in the new
    // transcript mic is not heard and drops out of the keys. The last case repeats the first call
    // and must get its values again.
    const Case cases[] = {
        // s1 merged into final_A: the record lists only final_A now.
        {"after a merge", heard, {"mic", "final_A"}, 1, {"mic", "final_A"}},
        {"the transcript read anew", blocksOf({"final_A", "final_B"}), before, 2, {"final_A", "final_B"}},
        {"as it was", heard, before, 2, {"mic", "final_A"}},
    };
    for (const Case& c : cases) {
        const SharedRoster roster = rosters.of(c.blocks, c.recordKeys);
        EXPECT_EQ(roster->ordinals.at("final_A"), c.ordinal) << c.what;
        EXPECT_EQ(roster->keys, c.keys) << c.what;
    }
}

// A block is shown whole up to its bound, cut there with "…" past it,
// counting characters, never bytes; a giant one is cut without being
// walked to its end.
TEST(MeetingWorkspaceHelpers, AGiantBlockIsShownCutAtItsBound) {
    const std::size_t bound = kShownBlockCharacters;
    const std::string accent = "\u00E9";                                      // two bytes
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // one character of 18 bytes
    struct Case {
        std::string text;
        std::size_t characters;  // shown, "…" included
        bool cut;
    };
    // This text has exactly the bound in characters but twice that in bytes, so a cut that counted
    // bytes would shorten it.
    std::string accents;
    for (std::size_t i = 0; i < bound; ++i) accents += accent;
    // A cut text counts one more than the bound because "…" is added after it. In the mixed case
    // "a" and the family take two places, so two of the b's are left out. The last text is 20 MiB
    // long.
    const std::vector<Case> cases{
        {"short words", 11, false},
        {std::string(bound, 'a'), bound, false},
        {std::string(bound + 1, 'a'), bound + 1, true},
        {accents, bound, false},
        {accents + "x", bound + 1, true},
        {"a" + family + std::string(bound, 'b'), bound + 1, true},
        {std::string(20u << 20, 'w'), bound + 1, true},
    };
    for (const auto& c : cases) {
        const std::string shown = shownBlockText(c.text);
        EXPECT_EQ(vd::unicode::characterCount(shown), c.characters) << c.text.size() << " bytes";
        EXPECT_EQ(shown.ends_with("\u2026"), c.cut) << c.text.size() << " bytes";
        // The shown characters are the block's first ones.
        const std::size_t kept = c.cut ? shown.size() - 3 : shown.size();
        // The "…" is three bytes in UTF-8, so taking three off the end leaves the block's own
        // bytes to compare.
        EXPECT_EQ(c.text.compare(0, kept, shown, 0, kept), 0);
        EXPECT_EQ(kept == c.text.size(), !c.cut);
    }
}

TEST(MeetingWorkspaceHelpers, ClockLabelsGainHoursFromAnHourOn) {
    EXPECT_EQ(clockLabel(0), u"0:00"_s);
    EXPECT_EQ(clockLabel(725.9), u"12:05"_s);
    EXPECT_EQ(clockLabel(3599), u"59:59"_s);
    EXPECT_EQ(clockLabel(3725), u"1:02:05"_s);
    EXPECT_EQ(clockLabel(-3), u"0:00"_s);
    EXPECT_EQ(clockLabel(std::nan("")), u"0:00"_s);
}

TEST(MeetingWorkspaceHelpers, SlashCommands) {
    // Blanks around the command and its text are dropped and case is ignored. The name must follow
    // the slash directly and be a whole word, so "/ task" and "/tasks" are refused, as is a
    // command with text before it.
    EXPECT_EQ(slashCommand(u"  /Task  Call Ana  "), (SlashCommand{K::task, u"Call Ana"_s}));
    EXPECT_EQ(slashCommand(u"/quote"), (SlashCommand{K::quote, u""_s}));
    EXPECT_EQ(slashCommand(u"/TASK"), (SlashCommand{K::task, u""_s}));
    EXPECT_EQ(slashCommand(u"/decision\tShip"), (SlashCommand{K::decision, u"Ship"_s}));
    EXPECT_FALSE(slashCommand(u"/ task x"));
    EXPECT_FALSE(slashCommand(u"/tasks x"));
    EXPECT_FALSE(slashCommand(u"x /task"));
}

TEST(MeetingWorkspaceHelpers, ASlashTriggersOnlyAtALineStart) {
    // The number is the caret position, and the slash must be the character just before it.
    // Position 0 has nothing before it and 2 lies past a text of one character, so both give
    // false. A carriage return does not start a line here.
    EXPECT_TRUE(isSlashTrigger(u"/", 1));
    EXPECT_TRUE(isSlashTrigger(u"a\n/", 3));
    EXPECT_FALSE(isSlashTrigger(u"a/", 2));
    EXPECT_FALSE(isSlashTrigger(u"a\r/", 3));
    EXPECT_FALSE(isSlashTrigger(u"/", 0));
    EXPECT_FALSE(isSlashTrigger(u"/", 2));
}

TEST(MeetingWorkspaceHelpers, ClockAndTimerLabels) {
    const double inf = std::numeric_limits<double>::infinity();
    // The clock shows hours when there are some, while the timer has at least two digits for
    // hours, minutes and seconds. 3599.99 stays at 59:59 because nothing is rounded up, and 100
    // hours take three digits in both.
    struct Case {
        double seconds;
        const char* clock;
        const char* timer;
    } cases[] = {{65.9, "1:05", "00:01:05"},         {3599.99, "59:59", "00:59:59"},     {3600, "1:00:00", "01:00:00"},
                 {3725, "1:02:05", "01:02:05"},      {-5, "0:00", "00:00:00"},           {-0.5, "0:00", "00:00:00"},
                 {std::nan(""), "0:00", "00:00:00"}, {360000, "100:00:00", "100:00:00"}, {0, "0:00", "00:00:00"}};
    for (const auto& c : cases) {
        EXPECT_EQ(clockLabel(c.seconds), QString::fromUtf8(c.clock)) << c.seconds;
        EXPECT_EQ(timerLabel(c.seconds), QString::fromUtf8(c.timer)) << c.seconds;
    }
    EXPECT_EQ(clockLabel(inf), u"0:00"_s);
    // 1e300 is finite but far larger than a 64-bit integer can hold, so the test asks just for
    // some text.
    EXPECT_FALSE(clockLabel(1e300).isEmpty());
    EXPECT_EQ(blockStamp(60'000), u"1:00"_s);
}

MeetingMarker marker(K kind, bool approved, bool sent) { return {"m", kind, "x", approved, sent, {}, {}}; }

TEST(MeetingWorkspaceHelpers, FollowUpCounts) {
    EXPECT_EQ(followUpsLine({marker(K::quote, true, true)}), std::nullopt);
    EXPECT_EQ(followUpsSummary({}), std::nullopt);
    EXPECT_EQ(followUpsLine({marker(K::task, false, false)}), u"1 follow-up"_s);
    EXPECT_EQ(followUpsLine({marker(K::task, true, false)}), u"1 follow-up · 1 approved"_s);
    // The quote is left out, which makes three follow-ups. One is approved and two are pending,
    // yet approvable gives three, the approved one included.
    const std::vector<MeetingMarker> mixed{marker(K::task, true, false), marker(K::decision, false, false),
                                           marker(K::task, false, false), marker(K::quote, false, false)};
    EXPECT_EQ(followUpsLine(mixed), u"3 follow-ups · 1 approved"_s);
    EXPECT_EQ(pendingCount(mixed), 2);
    EXPECT_EQ(approvable(mixed).size(), 3u);
    // In the summary a marker that was sent counts as filed and not as approved. In the last check
    // two approved and sent ones and one sent without approval make 3 filed, and the approved but
    // unsent one makes 1 approved. The unapproved one counts again as 1 to review: four markers,
    // five counts.
    EXPECT_EQ(followUpsSummary({marker(K::decision, true, true)}), u"1 filed"_s);
    EXPECT_EQ(followUpsSummary({marker(K::task, false, false)}), u"1 to review"_s);
    // Sent without approval counts as filed and as to review.
    EXPECT_EQ(followUpsSummary({marker(K::task, true, true), marker(K::task, true, true), marker(K::task, true, false),
                                marker(K::task, false, true)}),
              u"3 filed · 1 approved · 1 to review"_s);
}

TranscriptBlock block(std::string speaker, std::string text, double atMs,
                      std::vector<TranscriptBlock::Span> spans = {}) {
    return {"s1", std::move(speaker), std::move(text), atMs, std::move(spans)};
}

TEST(MeetingWorkspaceHelpers, TranscriptSearchAndExportName) {
    const std::vector<TranscriptBlock> blocks{block("Ana", "We ship Friday", 0), block("Bo", "Budget is fine", 1000),
                                              block("Ana", "Ok", 2000)};
    // A blank query keeps every block. Otherwise the trimmed query is looked for in the text and
    // the speaker name: "ana" finds blocks 0 and 2 by name.
    EXPECT_EQ(filteredIndices(blocks, u"   "), (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(filteredIndices(blocks, u" ana "), (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(filteredIndices(blocks, u"BUDGET"), (std::vector<std::size_t>{1}));
    EXPECT_EQ(filteredIndices(blocks, u"zz"), (std::vector<std::size_t>{}));
    EXPECT_EQ(transcriptExportFilename(u"Sync: Q3/Q4"), u"Sync- Q3-Q4 — transcript.txt"_s);
    EXPECT_EQ(transcriptExportFilename(u"a/b:c"), u"a-b-c — transcript.txt"_s);
    EXPECT_EQ(transcriptExportFilename(u" \n "), u"Meeting transcript.txt"_s);
    EXPECT_EQ(blockIndex(0, {}), std::nullopt);
    const std::vector<TranscriptBlock> timed{block("A", "x", 1000), block("B", "y", 2000)};
    // The last block that has started wins: 1500 lies after 1000 and before 2000, so it gives
    // block 0. A time before the first block, or NaN, also gives 0, while an empty list gives
    // none.
    EXPECT_EQ(blockIndex(500, timed), 0u);
    EXPECT_EQ(blockIndex(1500, timed), 0u);
    EXPECT_EQ(blockIndex(2000, timed), 1u);
    EXPECT_EQ(blockIndex(std::nan(""), timed), 0u);
}

// A search kept between keystrokes finds what a case-blind search of each
// block finds, for letters whose cases differ outside ASCII and outside the
// basic plane too, and follows a block whose words change.
TEST(MeetingWorkspaceHelpers, AKeptSearchFindsWhatACaseBlindSearchFinds) {
    std::vector<TranscriptBlock> blocks{block("Ana", "Ünïcode ÉTÉ straße", 0),
                                        block("ΣΟΦΊΑ", "ὈΔΥΣΣΕΎΣ σοφία ς", 1000),
                                        block("Bo", "İstanbul ıi DŽ ǅ ǆ", 2000),
                                        block("Dan", "emoji 😀 and 𐐀𐐨 deseret", 3000),
                                        block("\xe2\x80\x8b", "tab\there, nbsp\xc2\xa0x", 4000),
                                        block("Ann", "", 5000)};
    const char16_t* queries[] = {u"üni", u"été", u"STRASSE", u"straße", u"σοφια", u"ΣΟΦΊΑ", u"ὀδυσσεύς", u"ς",
                                 u"σ",   u"i̇",   u"İ",       u"ı",      u"ǆ",     u"Ǆ",     u"😀",        u"𐐨",
                                 u"𐐀𐐨",  u"\t",  u"\u00a0x", u"ann",    u"a",     u"zz",    u"  ana  "};
    // The yardstick is a fresh case-blind Qt search of each block's text and speaker. It trims
    // just spaces and tabs, so the query of one tab becomes empty and matches every block, but a
    // no-break space stays part of its query.
    const auto reference = [&](QStringView query) {
        QStringView q = query;
        while (!q.isEmpty() && (q.front() == u' ' || q.front() == u'\t')) q = q.mid(1);
        while (!q.isEmpty() && (q.back() == u' ' || q.back() == u'\t')) q.chop(1);
        std::vector<std::size_t> out;
        for (std::size_t i = 0; i < blocks.size(); ++i)
            if (q.isEmpty() || QString::fromStdString(blocks[i].text).contains(q, Qt::CaseInsensitive) ||
                QString::fromStdString(blocks[i].speaker).contains(q, Qt::CaseInsensitive))
                out.push_back(i);
        return out;
    };
    BlockSearch search;
    for (int round = 0; round < 2; ++round) {
        for (const char16_t* query : queries) {
            const QStringView q(query);
            EXPECT_EQ(search.filtered(blocks, q), reference(q)) << QString(q.toString()).toStdString() << " " << round;
        }
        // The second round must follow both a block whose text was replaced and one that was added
        // at the end.
        blocks[1].text = "now plain words";
        blocks.push_back(block("Eve", "ÉTÉ again", 6000));
    }
}

TEST(MeetingWorkspaceHelpers, ReadAlongPositions) {
    // "hello big world" in one span of 1 s, "again" in a second one.
    const auto b = block("A", "hello big world again", 0, {{0, 1000, 0, 15}, {1000, 2000, 16, 21}});
    EXPECT_EQ(spokenPosition(b, -1), std::nullopt);
    EXPECT_EQ(spokenPosition(b, 0), (SpokenPosition{0, 5}));    // through the first word
    // 0.4 of the 15 characters is 6, the start of "big", and the answer is the end of that word,
    // 9.
    EXPECT_EQ(spokenPosition(b, 400), (SpokenPosition{0, 9}));  // into "big"
    EXPECT_EQ(spokenPosition(b, 5000), (SpokenPosition{1, 21}));
    // A pace that says half the span is spoken.
    const Pace half = [](double, double, double) { return std::optional<double>(0.5); };
    // Half of 15 is 7.5, also inside "big", so even time 0 gives 9.
    EXPECT_EQ(spokenPosition(b, 0, half), (SpokenPosition{0, 9}));
    EXPECT_EQ(clockMs(2, b), 0);    // inside the first word
    EXPECT_EQ(clockMs(7, b), 400);  // "big" starts at 6 of 15 characters
    // 18 lies in "again", which begins where the second span begins, at 1000 ms.
    EXPECT_EQ(clockMs(18, b), 1000);
    const Pace linear = [](double start, double end, double t) {
        return std::optional<double>((t - start) / (end - start));
    };
    // A linear pace must agree with the result without a pace; half a millisecond of leeway allows
    // for a result that is not exact.
    EXPECT_NEAR(clockMs(7, b, linear), 400, 0.5);
    // With no spans to go by, the block's own start time is the answer.
    EXPECT_EQ(clockMs(3, block("A", "x", 123)), 123);
}

}  // namespace
}  // namespace vd::app::workspace
