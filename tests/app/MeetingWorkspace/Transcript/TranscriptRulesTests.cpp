// The transcript tab's texts, the read-along arithmetic, the transcript as
// text and the rename card's candidates.

#include <gtest/gtest.h>

#include "app/MeetingPanel/MeetingPanelInterfaces.hpp"
#include "app/MeetingWorkspace/Transcript/TranscriptInterfaces.hpp"
#include "tests/app/MeetingWorkspace/Transcript/TranscriptFakes.hpp"

namespace vd::app::workspace::transcript {
namespace {

using vd::test::transcript::segmentAt;

// Merges into an empty list, so a call never builds on the blocks of an earlier one.
std::vector<panel::TranscriptBlock> blocksOf(const std::vector<LiveSegment>& segments) {
    return panel::TranscriptBlocks::merge({}, segments, 1000, 20'000, "Ana Lee");
}

TEST(TranscriptTextTest, LinesCarryTheShownNameAndWholeMinutes) {
    // 75'400 ms is 75.4 s, cut to 1:15. 3'725'000 ms is 62 minutes and 5 seconds, shown as 62:05
    // because minutes run on past the hour.
    const auto blocks = blocksOf({segmentAt(75'400, "mic", "Hello"), segmentAt(3'725'000, "s2", "Bye")});
    const auto ordinals = SpeakerIdentity::ordinals({"mic", "s2"});
    EXPECT_EQ(transcriptText(blocks, std::nullopt, ordinals, "Ana Lee"),
              "[1:15] Ana Lee: Hello\n[62:05] Speaker 2: Bye");
    // The colon and the slash each become a hyphen, while the space after the colon stays: "Plan:
    // Q3/Q4" gives "Plan- Q3-Q4".
    EXPECT_EQ(transcriptExportFilename(u"Plan: Q3/Q4"), QStringLiteral("Plan- Q3-Q4 — transcript.txt"));
    // A negative start reads 0:00; an assigned name wins over the number.
    const auto early = blocksOf({segmentAt(-300, "s2", "Early")});
    // The assigned name is stored with spaces around it and shown without them.
    EXPECT_EQ(transcriptText(early, SpeakerIdentity::Names{{"s2", " Dana "}}, ordinals, std::nullopt),
              "[0:00] Dana: Early");
}

TEST(TranscriptRulesTest, CountsEmptyStatesAndButtons) {
    EXPECT_EQ(dadezCountLabel(0), QStringLiteral("0 voices"));
    EXPECT_EQ(dadezCountLabel(1), QStringLiteral("1 voice"));
    EXPECT_EQ(dadezCountLabel(3), QStringLiteral("3 voices"));

    struct Case {
        EmptyStateInputs in;
        QString text;
    };
    // The cases also fix which text wins. A search goes before the speaker filter and before the
    // note on a trimmed meeting, and the query is quoted as typed, spaces included.
    const Case cases[] = {
        {{true, QStringLiteral("Dana"), QString(), false, false}, QStringLiteral("Dana hasn’t said anything yet.")},
        {{true, QStringLiteral("Dana"), QStringLiteral(" x "), false, false}, QStringLiteral("No matches for “ x ”.")},
        {{true, std::nullopt, QStringLiteral("zz"), false, false}, QStringLiteral("No matches for “zz”.")},
        {{false, std::nullopt, QString(), true, false},
         QStringLiteral("Listening — the transcript builds here as people speak.")},
        // With no recogniser loaded nothing listens, and the pane says so.
        {{false, std::nullopt, QString(), true, false, true},
         QStringLiteral("Live transcription unavailable — recording audio only.")},
        {{false, std::nullopt, QString(), false, true},
         QStringLiteral("The transcript builds here once you start recording.")},
        {{false, std::nullopt, QString(), false, false}, QStringLiteral("No transcript for this meeting.")},
        // Every line of a trimmed meeting crosses the cut: the tab says why it lists none.
        {{false, std::nullopt, QString(), false, false, false, true},
         QStringLiteral("Every line of this transcript runs past the trimmed recording’s start or end, so none is "
                        "listed here.")},
        {{true, std::nullopt, QStringLiteral("zz"), false, false, false, true}, QStringLiteral("No matches for “zz”.")},
    };
    for (const auto& c : cases) EXPECT_EQ(emptyStateText(c.in), c.text);

    // The button is for a voice that still shows its number. An assigned name hides it even when
    // that name is itself "Speaker 2".
    EXPECT_TRUE(showsNameButton(std::nullopt, QStringLiteral("Speaker 2")));
    EXPECT_FALSE(showsNameButton(std::nullopt, QStringLiteral("Ana Lee")));
    EXPECT_FALSE(showsNameButton(std::string("Speaker 2"), QStringLiteral("Speaker 2")));
    EXPECT_EQ(mediaButtonTitle(false, false), QStringLiteral("Save audio…"));
    EXPECT_EQ(mediaButtonTitle(false, true), QStringLiteral("Save video…"));
    // While a save runs, its title replaces both the audio and the video one.
    EXPECT_EQ(mediaButtonTitle(true, true), QStringLiteral("Saving…"));
    // Exactly 120 characters pass unchanged; 130 are cut to 120 and the ellipsis is added on top.
    EXPECT_EQ(clippedDescription(std::string(120, 'x')), QString(120, u'x'));
    EXPECT_EQ(clippedDescription(std::string(130, 'x')), QString(120, u'x') + QStringLiteral("…"));
    // Characters, not bytes or UTF-16 units: 121 flags keep 120 whole ones.
    std::string flags;
    for (int i = 0; i < 121; ++i) flags += "🇫🇷";
    const QString clipped = clippedDescription(flags);
    EXPECT_TRUE(clipped.endsWith(QStringLiteral("🇫🇷…")));
    // A flag is two code points of two UTF-16 units each, so 120 flags take 480 units and the
    // ellipsis one more: 481.
    EXPECT_EQ(clipped.size(), 120 * 4 + 1);
}

TEST(TranscriptRulesTest, ReadAlongScalesALongerTranscriptClock) {
    // The transcript lasts 660 s against 600 s of audio, a factor of 1.1. The read-along leads by
    // 0.12 s, so 300.12 s of audio becomes 330.132 s of transcript.
    EXPECT_NEAR(readAlongClockMs(300, 600, 660'000), 330'132, 1e-6);
    // An excess of 20 s over 600 s is not scaled: just the lead of 120 ms is added.
    EXPECT_NEAR(readAlongClockMs(300, 600, 620'000), 300'120, 1e-6);
    // With no playback position the clock starts from zero, which leaves the lead alone.
    EXPECT_NEAR(readAlongClockMs(std::nullopt, 0, 0), 120, 1e-9);
    // The way back divides by the same factor and leaves out the lead, so a seek lands on the
    // moment itself: 330 s over 1.1 is 300 s.
    EXPECT_NEAR(audioSeconds(330'000, 600, 660'000), 300, 1e-9);
    EXPECT_NEAR(audioSeconds(300'000, 600, 620'000), 300, 1e-9);
    EXPECT_FALSE(readAlongPace(nullptr, 600, 660'000));
}

// Ana Lee is both a member here and a contact below, so a search for her has to find one entry in
// each list.
std::vector<meetings::MemberInfo> someMembers() { return {{"u1", "Ana Lee", std::nullopt}, {"u2", "Bo Chen", {}}}; }
std::vector<meetings::ContactInfo> someContacts() {
    return {{"c1", "Ana Lee", std::nullopt, std::nullopt},
            {"c2", "Dana Ruiz", std::string("d@x.io"), std::string("Acme")},
            {"c3", "Eli Park", std::nullopt, std::nullopt}};
}

TEST(SpeakerPeopleTest, CandidatesKeepTheServiceOrderAndBothLinks) {
    // Without a project id the people are dropped, even though both lists were passed in.
    const SpeakerPeople none(std::string(), someMembers(), someContacts());
    EXPECT_FALSE(none.hasProject);
    EXPECT_TRUE(none.empty());

    const SpeakerPeople people(std::string("P"), someMembers(), someContacts());
    ASSERT_EQ(people.members.size(), 2u);
    ASSERT_EQ(people.contacts.size(), 3u);
    // The prefixes u: and c: keep a member and a contact apart even if the service gave them the
    // same id.
    EXPECT_EQ(people.members[0].id, "u:u1");
    EXPECT_EQ(people.members[0].detail, std::nullopt);
    EXPECT_EQ(people.contacts[0].id, "c:c1");
    // A contact without a company is labelled "Contact". The one that has both an address and a
    // company shows the company.
    EXPECT_EQ(people.contacts[0].detail, "Contact");
    EXPECT_EQ(people.contacts[1].detail, "Acme");
    EXPECT_EQ(people.name(SpeakerPerson{std::nullopt, std::string("c2")}), "Dana Ruiz");
    EXPECT_EQ(people.name(std::nullopt), std::nullopt);

    // Filtering ignores case and surrounding space; the linked name shows all.
    const auto filtered = people.sections("  ANA ", std::nullopt);
    ASSERT_EQ(filtered.size(), 2u);
    EXPECT_EQ(filtered[0].title, "Project members");
    EXPECT_EQ(filtered[0].people.size(), 1u);
    EXPECT_EQ(filtered[1].title, "Contacts");
    // Matching is by substring, so "ana" finds Dana Ruiz as well as Ana Lee.
    EXPECT_EQ(filtered[1].people.size(), 2u);
    EXPECT_EQ(people.sections("ana lee", std::string("Ana Lee")).size(), 2u);
    // The draft equals the linked name apart from case, so it does not filter: all three contacts
    // are listed, not just the match.
    EXPECT_EQ(people.sections("ana lee", std::string("Ana Lee"))[1].people.size(), 3u);
    EXPECT_TRUE(people.sections("zz", std::nullopt).empty());
    // Eli Park is a contact only. A section with no match is left out and not shown empty.
    EXPECT_EQ(people.sections("eli", std::nullopt).size(), 1u);

    EXPECT_DOUBLE_EQ(peopleListMaxHeight(people.sections("", std::nullopt)), 203);
    const SpeakerPeople many(std::string("P"), std::vector<meetings::MemberInfo>(10, {"u", "N", {}}), {});
    // Ten people under one title come to 236, far less than twice the 203 of five people under two
    // titles.
    EXPECT_DOUBLE_EQ(peopleListMaxHeight(many.sections("", std::nullopt)), 236);

    // Typing another spelling unlinks; the picked name keeps the link.
    const SpeakerPerson dana{std::nullopt, std::string("c2")};
    EXPECT_EQ(personAfterTyping(people, dana, " Dana Ruiz "), dana);
    // Unlike the search, this comparison respects case: the spaces above were ignored, but a small
    // d makes it another name and drops the link.
    EXPECT_EQ(personAfterTyping(people, dana, "dana ruiz"), std::nullopt);
}

}  // namespace
}  // namespace vd::app::workspace::transcript
