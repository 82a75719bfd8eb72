// The destination rules: the page's situation, the sentences and labels,
// records after a choice, the searches and the project tiles.
#include <gtest/gtest.h>

#include "app/MeetingWorkspace/Info/InfoRules.hpp"
#include "tests/app/MeetingWorkspace/Info/InfoTestSupport.hpp"

namespace vd::app::workspace::info {
namespace {

using vd::test::info::storedMeeting;
using Kind = RecordingState::Kind;

// Checks the destination rules as plain functions, values in and values out, with no controller,
// session or event loop. The situation tests fill a PageFacts and read from it the mode, the
// destination, the lock and the agenda; the later ones hand modes, names and records straight to
// the functions that make sentences, labels and changed records. A NameOf lookup answers nullopt
// for a name that is not known, which selects the fallback wording. PageFacts holds its stored
// record by pointer, so a test keeps the record in a local and may edit it after pointing to it.
ActiveMeeting activeMeeting(bool local) {
    ActiveMeeting a;
    a.projectId = "P";
    a.agendaId = "A";
    a.isLocal = local;
    return a;
}

TEST(InfoRules, ModeDestinationAndLockFollowThePageSituation) {
    PageFacts setup;
    setup.liveRoute = true;
    setup.setupOpen = true;
    // While setup is open the mode is built from the session's local destination; no meeting is
    // active yet.
    setup.localDestination.projectId = "p1";
    setup.localDestination.folderId = "f1";
    setup.localDestination.agenda = AgendaDestination{"p1", "A1", "n1", "Weekly"};
    EXPECT_EQ(infoMode(setup), InfoMode(LiveLocal{"p1", "f1"}));
    EXPECT_EQ(destinationProjectId(setup), "p1");
    EXPECT_EQ(selectedAgenda(setup)->title, "Weekly");
    // A chosen agenda alone does not lock: nothing has been filed under it.
    EXPECT_FALSE(destinationLocked(setup));

    PageFacts streamed;
    streamed.liveRoute = true;
    streamed.sessionState = Kind::recording;
    streamed.active = activeMeeting(false);
    EXPECT_EQ(infoMode(streamed), InfoMode(LiveStreamed{"P"}));
    // A streamed recording already lives under its agenda, so its destination is fixed.
    EXPECT_TRUE(destinationLocked(streamed));
    EXPECT_EQ(pushedAgenda(streamed), (AgendaTarget{"P", "A"}));

    PageFacts localRecording = streamed;
    localRecording.active = activeMeeting(true);
    // The active meeting's own project "P" is ignored for a local recording. The local destination
    // counts, and it is empty here.
    EXPECT_EQ(infoMode(localRecording), InfoMode(LiveLocal{}));
    EXPECT_FALSE(destinationLocked(localRecording));

    PageFacts ended;  // a live page after the recording, before its record
    ended.liveRoute = true;
    ended.pendingLiveProjectId = "p3";
    EXPECT_EQ(infoMode(ended), InfoMode(LiveLocal{"p3", std::nullopt}));
    // The pending project shapes the mode only; it is not reported as the destination.
    EXPECT_EQ(destinationProjectId(ended), std::nullopt);

    PageFacts local;
    StoredMeeting localRecord = storedMeeting();
    local.stored = &localRecord;
    localRecord.targetProjectId = "p1";
    // For a meeting still on this computer the target wins over the record's own project, so "old"
    // must not show up below.
    localRecord.projectId = "old";
    EXPECT_EQ(infoMode(local), InfoMode(StoredLocal{"p1", std::nullopt}));
    EXPECT_EQ(destinationProjectId(local), "p1");
    EXPECT_FALSE(destinationLocked(local));
    // Work in progress locks even a destination that could otherwise be changed.
    local.infoBusy = true;
    EXPECT_TRUE(destinationLocked(local));

    PageFacts filed;
    StoredMeeting filedRecord = storedMeeting();
    filed.stored = &filedRecord;
    // Once the meeting is filed, the mode reads the record's project and agenda instead of its
    // targets.
    filedRecord.state = StoredMeeting::State::inVellumox;
    filedRecord.projectId = "p2";
    filedRecord.agendaId = "A2";
    EXPECT_EQ(infoMode(filed), InfoMode(StoredPushed{"p2"}));
    EXPECT_TRUE(destinationLocked(filed));
    EXPECT_EQ(pushedAgenda(filed), (AgendaTarget{"p2", "A2"}));
}

TEST(InfoRules, AttendeesFollowTheChosenThenTheFiledAgendaOfThisServer) {
    PageFacts filed;
    StoredMeeting filedRecord = storedMeeting();
    filed.stored = &filedRecord;
    filedRecord.state = StoredMeeting::State::inVellumox;
    filedRecord.projectId = "p2";
    filedRecord.agendaId = "A2";
    // With no web origin on the record, the meeting counts as one of this server.
    EXPECT_EQ(attendeeTarget(filed, "https://app.x"), (AgendaTarget{"p2", "A2"}));
    // An agenda chosen later outranks the one the meeting was filed under.
    filedRecord.targetAgenda = AgendaDestination{"p5", "A5", "n5", "T"};
    EXPECT_EQ(attendeeTarget(filed, "https://app.x"), (AgendaTarget{"p5", "A5"}));
    filedRecord.webOrigin = "https://other.x";
    // The ids mean something on their own server only, so another origin yields no target even
    // though both agendas are set.
    EXPECT_EQ(attendeeTarget(filed, "https://app.x"), std::nullopt);
    EXPECT_EQ(attendeesUnavailableMessage(filed, "https://app.x"),
              "Open this meeting in its original Vellumox server to manage attendees.");
    EXPECT_EQ(attendeesUnavailableMessage(PageFacts{}, "https://app.x"), "Choose an agenda to manage its attendees.");
}

TEST(InfoRules, StateLines) {
    // Knows the name of "d" alone, so a project "x" exercises the wording for an unknown name.
    const NameOf projects = [](const std::optional<std::string>& id) -> std::optional<std::string> {
        if (id == "d") return "Design";
        return std::nullopt;
    };
    // Names any folder "Specs", whatever its id, and leaves a missing folder without a name.
    const NameOf folders = [](const std::optional<std::string>& id) -> std::optional<std::string> {
        if (!id) return std::nullopt;
        return "Specs";
    };
    const AgendaDestination weekly{"d", "A", "n", "Weekly sync"};
    struct Case {
        InfoMode mode;
        std::optional<AgendaDestination> agenda;
        bool inService;
        std::string line;
    };
    // A local meeting without a folder is said to go to "Recordings", a chosen agenda replaces the
    // project and folder in the sentence, and a filed project whose name is unknown becomes just
    // "Vellumox".
    const std::vector<Case> cases = {
        {StoredLocal{}, std::nullopt, false,
         "On this computer only. Choose a destination, review, then Save to Vellumox."},
        {StoredLocal{"d", std::nullopt}, std::nullopt, false,
         "Destination: Design / Recordings. Ready when you choose Save to Vellumox."},
        {StoredLocal{"d", "f"}, std::nullopt, false,
         "Destination: Design / Specs. Ready when you choose Save to Vellumox."},
        {StoredLocal{"d", std::nullopt}, weekly, false,
         "Selected: Weekly sync. Review the recording, then Save to Vellumox."},
        {StoredPushed{"d"}, weekly, true, "Saved to Weekly sync."},
        {StoredPushed{"x"}, std::nullopt, true, "Lives in Vellumox."},
        {LiveStreamed{"d"}, std::nullopt, false, "Lives in Design."},
        {LiveLocal{}, std::nullopt, false,
         "Recording on this computer. Stop to review and trim before saving to Vellumox."},
        {LiveLocal{"d", std::nullopt}, std::nullopt, false,
         "Destination: Design / Recordings. Review after stopping, then save to Vellumox."},
    };
    for (const auto& c : cases) EXPECT_EQ(infoStateLine(c.mode, c.agenda, c.inService, projects, folders), c.line);
}

TEST(InfoRules, FailureDescriptionsAreCutAfter120Characters) {
    const std::string exact(120, 'x');
    // Exactly 120 characters pass uncut; the 121st below is replaced by an ellipsis. The prefix
    // does not count.
    EXPECT_EQ(failureMessage("P ", exact), "P " + exact);
    EXPECT_EQ(failureMessage("P ", exact + "y"), "P " + exact + "\u2026");
    // Plain counting would go wrong here: 119 letters, then e and its combining accent, then z
    // make 122 code points. A cut after 120 of those would tear the accent from its letter.
    const std::string accented = std::string(119, 'e') + "e\u0301z";  // 121 characters, one composed of two
    EXPECT_EQ(failureMessage("", accented), std::string(119, 'e') + "e\u0301\u2026");
}

TEST(InfoRules, ChoicesOnAStoredRecord) {
    StoredMeeting record = storedMeeting();
    record.targetProjectId = "p1";
    record.targetFolderId = "f1";
    const AgendaDestination weekly{"p2", "A", "n", "Weekly"};
    // The result is a changed copy: `record` keeps p1 and f1 and is used again below. The agenda's
    // project p2 replaces p1, and f1 goes because it belongs to the old project.
    const auto chosen = withAgendaChoice(record, weekly);
    EXPECT_EQ(chosen.targetAgenda, weekly);
    EXPECT_EQ(chosen.targetProjectId, "p2");
    EXPECT_EQ(chosen.targetFolderId, std::nullopt);
    const auto cleared = withAgendaChoice(record, std::nullopt);
    // Clearing the agenda has no project to bring, so the destination stays.
    EXPECT_EQ(cleared.targetProjectId, "p1");
    EXPECT_EQ(cleared.targetFolderId, "f1");

    EXPECT_EQ(withDestination(chosen, "p2", std::nullopt).targetAgenda, weekly);  // same project, no folder
    EXPECT_EQ(withDestination(chosen, "p3", std::nullopt).targetAgenda, std::nullopt);
    // Naming a folder drops the agenda even inside the same project.
    EXPECT_EQ(withDestination(chosen, "p2", "f2").targetAgenda, std::nullopt);
    // The default Recordings folder is stored as no folder at all.
    EXPECT_EQ(withDestination(chosen, "p2", "recordings-default").targetFolderId, std::nullopt);
}

TEST(InfoRules, ProjectSearchMatchesNameOrCodeIgnoringCaseAndForm) {
    const std::vector<ProjectSummary> projects = {
        {"1", "Xabcx", std::nullopt, std::nullopt, std::nullopt},
        {"2", "Other", "ABC-1", std::nullopt, std::nullopt},
        {"3", "Caf\u00e9", std::nullopt, std::nullopt, std::nullopt},
        {"4", "Plain", std::nullopt, std::nullopt, std::nullopt},
    };
    const auto ids = [&](const std::string& q) {
        std::vector<std::string> out;
        for (const auto& p : projectMatches(projects, q)) out.push_back(p.id);
        return out;
    };
    // Spaces, a tab and the wide U+3000 space are trimmed, leaving an empty search that matches
    // the whole list in its given order.
    EXPECT_EQ(ids("  \t\u3000"), (std::vector<std::string>{"1", "2", "3", "4"}));
    // Project 1 matches in the middle of its name, project 2 by its code.
    EXPECT_EQ(ids(" abc "), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(ids("CAFE\u0301"), (std::vector<std::string>{"3"}));  // decomposed finds composed
    EXPECT_EQ(ids("cafe"), std::vector<std::string>{});             // accents count
    EXPECT_EQ(ids("abc\n"), std::vector<std::string>{});            // line breaks are not trimmed
}

TEST(InfoRules, AgendaSearchMatchesTitleOrFolderPath) {
    const std::vector<AgendaNoteOption> notes = {
        {"n1", "Plan review", ""}, {"n2", "Notes", "Planning"}, {"n3", "Retro", "Team"}};
    std::vector<std::string> ids;
    // Here the line break is trimmed, unlike in the project search above. "plan" then finds n1 by
    // its title and n2 by its folder "Planning".
    for (const auto& n : agendaMatches(notes, "  PLAN \n")) ids.push_back(n.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"n1", "n2"}));
    EXPECT_EQ(agendaMatches(notes, "").size(), 3u);
    EXPECT_TRUE(agendaMatches(notes, "zzz").empty());
}

TEST(InfoRules, TileLettersAndLogoAddresses) {
    EXPECT_EQ(tileCode({"1", "x", " ab ", std::nullopt, std::nullopt}), "AB");
    // Without a code the first three letters of the name serve, in capitals.
    EXPECT_EQ(tileCode({"1", "design review", std::nullopt, std::nullopt, std::nullopt}), "DES");
    // A code that is present but empty still counts as the code: there is no falling back to the
    // name.
    EXPECT_EQ(tileCode({"1", "design", "", std::nullopt, std::nullopt}), "");
    EXPECT_EQ(tileCode({"1", "x", "abcd", std::nullopt, std::nullopt}), "ABC");

    const std::string base = "https://vx.example/api/v1";
    // A path starting with a slash replaces the whole path of the base, so "/api/v1" disappears.
    EXPECT_EQ(tileLogoAddress("/media/logo.png", base), "https://vx.example/media/logo.png");
    EXPECT_EQ(tileLogoAddress("https://cdn.example/a.png", base), "https://cdn.example/a.png");
    // A project's icon may be an emoji instead of an address; it then yields no logo to load.
    EXPECT_EQ(tileLogoAddress("\U0001F680", base), std::nullopt);
    EXPECT_EQ(tileLogoAddress("", base), std::nullopt);
    EXPECT_EQ(tileLogoAddress("http://exa mple/%%", base), std::nullopt);

    EXPECT_EQ(agendaWebLink("https://app.example", "n1"), "https://app.example/note/agenda/n1");
    EXPECT_EQ(agendaWebLink("not an origin", "n1"), std::nullopt);
}

TEST(InfoRules, ChipLabelsHelpAndStatus) {
    const NameOf folders = [](const std::optional<std::string>& id) -> std::optional<std::string> {
        if (!id) return std::nullopt;
        return *id == "recordings-default" ? "Recordings" : "chosen folder";
    };
    auto texts =
        chipTexts(ChipPlace::setup, std::nullopt, std::nullopt, LiveLocal{}, 1300, std::nullopt, folders, false);
    EXPECT_EQ(texts.label, "Choose a project");
    EXPECT_EQ(texts.folderLabel, std::nullopt);
    EXPECT_EQ(texts.help, "Choose the project and save location for this recording");
    EXPECT_EQ(texts.afterStatus, "On this computer \u00B7 pick a project");
    // The same facts on a page 900 wide give the short invitation.
    EXPECT_EQ(
        chipTexts(ChipPlace::setup, std::nullopt, std::nullopt, LiveLocal{}, 900, std::nullopt, folders, false).label,
        "Project");

    const std::string forty(40, 'n');
    // The ellipsis counts towards the limit: 15 letters and the sign make 16 on the narrow page,
    // 29 and the sign make 30 on the wide one.
    EXPECT_EQ(
        chipTexts(ChipPlace::live, "p", forty, LiveLocal{"p", std::nullopt}, 900, std::nullopt, folders, false).label,
        std::string(15, 'n') + "\u2026");
    EXPECT_EQ(
        chipTexts(ChipPlace::live, "p", forty, LiveLocal{"p", std::nullopt}, 1300, std::nullopt, folders, false).label,
        std::string(29, 'n') + "\u2026");
    // A label exactly at the limit is left alone.
    EXPECT_EQ(cutLabel(std::string(16, 'n'), 16), std::string(16, 'n'));

    texts = chipTexts(ChipPlace::setup, "p", "Design", StoredLocal{"p", "f9"}, 1300, std::nullopt, folders, false);
    EXPECT_EQ(texts.folderLabel, "chosen folder");
    EXPECT_TRUE(texts.showFolderOnChip);
    EXPECT_EQ(texts.afterStatus, "On this computer \u00B7 not saved yet");
    // The folder name passed in is used instead of the lookup's "chosen folder", as the help
    // sentence shows.
    texts = chipTexts(ChipPlace::live, "p", "Design", StoredLocal{"p", "f9"}, 1300, "Specs", folders, false);
    EXPECT_FALSE(texts.showFolderOnChip);
    EXPECT_EQ(texts.help, "Saves to Design \u203A Specs. Click to change.");
    texts = chipTexts(ChipPlace::after, "p", std::nullopt, StoredPushed{"p"}, 1300, std::nullopt, folders, true);
    // A project is chosen but its name is unknown, so the label is the neutral word and not the
    // invitation.
    EXPECT_EQ(texts.label, "Project");
    EXPECT_EQ(texts.folderLabel, "Recordings");
    EXPECT_EQ(texts.afterStatus, "Saved in Vellumox");
}

}  // namespace
}  // namespace vd::app::workspace::info
