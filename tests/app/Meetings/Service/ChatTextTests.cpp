/*
 * Checks the chat's text functions on plain strings, with no controller or server: citations
 * turned into seek links, the point up to which a growing answer is final, action item titles, the
 * first question's prompt, and inline markdown. Tables pair inputs with expected results, and a
 * mismatch prints the input. The citation and markdown tests share one run type, since
 * linkingCitations() yields markdown runs with seek links between them. Settled points are byte
 * offsets, while the transcript limit counts characters.
 */
#include <gtest/gtest.h>

#include "app/Meetings/Service/InlineMarkdown.hpp"
#include "app/Meetings/Service/MeetingChat.hpp"

namespace vd::app::meetings {
namespace {

StyledRun plainRun(std::string text) { return {std::move(text)}; }
StyledRun seekRun(std::string text, std::int64_t ms) {
    StyledRun run{std::move(text)};
    // Uses seekLink() itself, so the tables check which moment is linked; the literal form of the
    // link is compared in a separate test below.
    run.link = MeetingChat::seekLink(ms);
    return run;
}
StyledRun styledRun(std::string text, bool emphasis, bool strong, bool code = false) {
    // The values go in by position as text, emphasis, strong and code; reordering the flags in
    // StyledRun would swap styles here without a compile error.
    return {std::move(text), emphasis, strong, code};
}

TEST(ChatCitations, CitationsBecomeSeekLinksBetweenMarkdownStretches) {
    // Links carry milliseconds: 1:23 is 83 s, and 1:02:03 is 3600 + 120 + 3 = 3723 s. One-digit
    // seconds or four-digit minutes make no citation and stay as typed, but seconds above 59 are
    // accepted, so 1:75 is 60 + 75 = 135 s.
    const struct {
        std::string answer;
        StyledText runs;
    } cases[] = {
        {"See [1:23] and [1:02:03].",
         {plainRun("See "), seekRun("1:23", 83000), plainRun(" and "), seekRun("1:02:03", 3723000), plainRun(".")}},
        {"[12:3] [1:2] [1234:56] stay", {plainRun("[12:3] [1:2] [1234:56] stay")}},
        {"[100:00]", {seekRun("100:00", 6000000)}},
        {"[01:02:03]", {seekRun("01:02:03", 3723000)}},
        {"[1:75]", {seekRun("1:75", 135000)}},
        // Emphasis never joins across a citation: the marks show as typed.
        {"**bold [0:05] text**", {plainRun("**bold "), seekRun("0:05", 5000), plainRun(" text**")}},
        {"**Agreed** at [0:05]", {styledRun("Agreed", false, true), plainRun(" at "), seekRun("0:05", 5000)}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(MeetingChat::linkingCitations(c.answer), c.runs) << c.answer;
}

// A growing answer is styled again only from where its look is final:
// its last citation, or its last line break or space when nothing before
// it may still close. Whatever follows, the two parts styled apart read as
// the whole.
TEST(ChatCitations, AnAnswerSettlesAtCitationsAndAtLineBreaksAndSpacesWithNothingOpen) {
    // settled is the offset just past the final part. In "No break yet" the last space is at 8,
    // which gives 9. In "*open [0:05] then\nnext" the citation ends the wait for the open star, so
    // the line break counts and gives 18.
    const struct {
        std::string answer;
        std::size_t settled;
    } cases[] = {
        {"Nospaceyet", 0},
        {"No break yet", 9},
        {"First line\nsecond", 11},
        {"See [1:23] and more", 15},
        {"closed **bold** and more", 20},
        {"see `a b` then", 10},
        // Something open before the space keeps it waiting.
        {"a **bold start", 0},
        {"see [the plan", 0},
        {"see `a b", 0},
        {"**Agreed**\n- item [0:05]\nrest", 25},
        // Something open before the break keeps the line waiting.
        {"*emphasis that\ngoes on", 0},
        {"a `code span\nstill open", 0},
        {"[a label\n", 0},
        {"[label](https://x.y/z\n", 0},
        {"<https://a.b\n", 0},
        // ... but not behind a citation.
        {"*open [0:05] then\nnext", 18},
        // Openers that can never close, and closed ones, wait for nothing.
        {"2 * 3 and **done**\nnext", 19},
        {"\\*not\\* em\n", 11},
    };
    for (const auto& c : cases) EXPECT_EQ(MeetingChat::settledEnd(c.answer), c.settled) << c.answer;
    // With 4, the length of "one\n", as second argument, the result still counts from the start of
    // the answer: 8 is just past "two\n".
    EXPECT_EQ(MeetingChat::settledEnd("one\ntwo\nthree", 4), 8u);

    // Whatever text follows, the part before the settled point reads the same.
    const std::string grown =
        "Plan *this\nline* and **that** [0:05]\nthen `code x` and [the plan](https://x.y \"t\") <https://a.b> "
        "\\*no\\* 2 * 3 _a_b **c** * d\nand *more*  `x`";
    // Acts like an answer arriving byte by byte, from empty to whole: settledEnd() sees only the
    // prefix, while the text after the cut is still unknown to it.
    for (std::size_t cut = 0; cut <= grown.size(); ++cut) {
        const std::string_view prefix = std::string_view(grown).substr(0, cut);
        const std::size_t at = MeetingChat::settledEnd(prefix);
        ASSERT_LE(at, cut);
        StyledText apart = MeetingChat::linkingCitations(grown.substr(0, at));
        for (auto& run : MeetingChat::linkingCitations(grown.substr(at))) apart.push_back(run);
        EXPECT_EQ(plainText(apart), plainText(MeetingChat::linkingCitations(grown))) << cut;
        StyledText merged;
        // Splitting inside a plain stretch gives two runs where the whole has one, so neighbours
        // of the same style are joined before the comparison.
        for (auto& run : apart) {
            if (!merged.empty() && merged.back().sameStyle(run)) merged.back().text += run.text;
            else merged.push_back(run);
        }
        EXPECT_EQ(merged, MeetingChat::linkingCitations(grown)) << cut;
    }
}

TEST(ChatCitations, FirstCitationSeekLinksAndTheirTimes) {
    EXPECT_EQ(MeetingChat::firstCitationMs("[0:05] then [0:10]"), 5000);
    EXPECT_EQ(MeetingChat::firstCitationMs("no moment here [1:2]"), std::nullopt);
    EXPECT_EQ(MeetingChat::seekLink(83000), "vellumox-seek:83000");
    // What follows the prefix must be a number to its last character, so "5x" is refused, and
    // "nan" is refused too. The prefix is case-sensitive. Fractions pass, hence the double.
    const struct {
        std::string url;
        std::optional<double> ms;
    } links[] = {
        {"vellumox-seek:83000", 83000.0},    {"vellumox-seek:1.5", 1.5},         {"https://example.com", std::nullopt},
        {"vellumox-seek:abc", std::nullopt}, {"vellumox-seek:", std::nullopt},   {"Vellumox-Seek:5", std::nullopt},
        {"vellumox-seek:nan", std::nullopt}, {"vellumox-seek:5x", std::nullopt},
    };
    for (const auto& l : links) EXPECT_EQ(MeetingChat::seekMs(l.url), l.ms) << l.url;
}

TEST(ChatCitations, ActionItemTitles) {
    const std::string long200(200, 'a');
    // The title is the first sentence or line without marks, bullets or citations. The full stop
    // inside "1.2" doesn't end it. 200 letters are cut to 119 plus an ellipsis, 120 characters in
    // all, while exactly 120 are left alone.
    const struct {
        std::string answer;
        std::string title;
    } cases[] = {
        {"**Send** the deck to the client [3:10]. Then review.", "Send the deck to the client"},
        {"\n\n- \u2022 follow up with legal\nmore", "follow up with legal"},
        {"Ship release 1.2 now", "Ship release 1.2 now"},
        {"Done!", "Done"},
        {"Why?\tBecause", "Why"},
        {"__Plan__   the\u00A0launch  ", "Plan the launch"},
        {"*  \n - \n", ""},
        {"", ""},
        {long200, std::string(119, 'a') + "\u2026"},
        {std::string(120, 'b'), std::string(120, 'b')},
    };
    for (const auto& c : cases) EXPECT_EQ(MeetingChat::actionItemTitle(c.answer), c.title) << c.answer;
}

TEST(ChatPrompt, FirstQuestionCarriesNotesAndTranscript) {
    // Notes holding only white space read as missing, so the prompt says "(none)".
    MeetingChat::Meeting meeting{"Weekly sync", "[0:01] Ana: Hi", " \n\t", std::string("P")};
    const std::string prompt = MeetingChat::firstQuestionPrompt("What did we decide?", meeting);
    EXPECT_EQ(prompt,
              "What did we decide?\n\n(About my meeting \u201CWeekly sync\u201D. Answer from its notes and transcript "
              "below, and say who said it when that helps. Cite the moment for each claim exactly as the transcript "
              "stamps it, like [m:ss]. If the answer isn't in them, say so. Don't create or change anything in "
              "Vellumox.)\n\n--- MEETING NOTES ---\n(none)\n\n--- MEETING TRANSCRIPT (speech-to-text, "
              "speaker-labeled) ---\n[0:01] Ana: Hi");

    meeting.notes = "  Agenda\n";
    EXPECT_NE(MeetingChat::firstQuestionPrompt("Q", meeting).find("--- MEETING NOTES ---\nAgenda\n\n---"),
              std::string::npos);

    const std::string cut = "\n[The transcript was cut here; the meeting continued.]";
    // Characters, not bytes: "é" is two bytes and one character.
    for (const std::size_t length : {MeetingChat::promptTranscriptLimit, MeetingChat::promptTranscriptLimit + 1}) {
        std::string transcript;
        for (std::size_t i = 0; i < length; ++i) transcript += "\u00E9";
        meeting.transcript = transcript;
        const std::string sent = MeetingChat::firstQuestionPrompt("Q", meeting);
        // 13 is the length of "labeled) ---\n", so tail is what follows the transcript heading up
        // to the end of the prompt.
        const std::string tail = sent.substr(sent.find("labeled) ---\n") + 13);
        if (length == MeetingChat::promptTranscriptLimit) {
            EXPECT_EQ(tail, transcript);
        } else {
            // One character over the limit drops one "é", which is two bytes, and adds the cut
            // marker.
            EXPECT_EQ(tail, transcript.substr(0, transcript.size() - 2) + cut);
        }
    }
}

TEST(InlineMarkdownReader, EmphasisCodeAndLinksBecomeRunAttributes) {
    StyledRun link{"site"};
    link.link = "https://example.com/a_(b)";
    StyledRun boldLink{"bold"};
    boldLink.strong = true;
    boldLink.link = "mailto:x@y.z";
    StyledRun autolink{"https://a.b/c"};
    autolink.link = "https://a.b/c";
    // A bare mail address gets "mailto:" in front of its link, while the shown text stays as
    // typed.
    StyledRun mail{"me@x.org"};
    mail.link = "mailto:me@x.org";
    // Marks inside code stay text, and double backticks let code hold a single one, with the
    // padding spaces dropped. Underscores inside a word, stars with spaces around them, escaped
    // marks and unclosed ones style nothing. The last case puts a two-byte character before and
    // inside the emphasis, so a cut in the middle of a character would show.
    const struct {
        std::string text;
        StyledText runs;
    } cases[] = {
        {"plain text", {plainRun("plain text")}},
        {"*a* and _b_", {styledRun("a", true, false), plainRun(" and "), styledRun("b", true, false)}},
        {"**a** __b__", {styledRun("a", false, true), plainRun(" "), styledRun("b", false, true)}},
        {"***both***", {styledRun("both", true, true)}},
        {"*outer **inner** outer*",
         {styledRun("outer ", true, false), styledRun("inner", true, true), styledRun(" outer", true, false)}},
        {"`a *b* c`", {styledRun("a *b* c", false, false, true)}},
        {"`` a`b ``", {styledRun("a`b", false, false, true)}},
        {"`open", {plainRun("`open")}},
        {"see [site](https://example.com/a_(b)).", {plainRun("see "), link, plainRun(".")}},
        {"[**bold**](mailto:x@y.z)", {boldLink}},
        {"<https://a.b/c> <me@x.org>", {autolink, plainRun(" "), mail}},
        {"[not a link] (x)", {plainRun("[not a link] (x)")}},
        // Block syntax and line breaks stay as typed.
        {"# Heading\n- item\n  1. next", {plainRun("# Heading\n- item\n  1. next")}},
        {"snake_case_name and 2 * 3 * 4", {plainRun("snake_case_name and 2 * 3 * 4")}},
        {"\\*not\\* em", {plainRun("*not* em")}},
        {"**unclosed", {plainRun("**unclosed")}},
        {"\u00E9*\u00E9*", {plainRun("\u00E9"), styledRun("\u00E9", true, false)}},
    };
    for (const auto& c : cases) EXPECT_EQ(inlineMarkdown(c.text), c.runs) << c.text;
}

}  // namespace
}  // namespace vd::app::meetings
