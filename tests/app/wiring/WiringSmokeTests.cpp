#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <fstream>

#include <QAbstractButton>
#include <QMessageBox>
#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include "app/Meetings/Library/LibraryInterfaces.hpp"
#include "app/Meetings/Capture/WavWriter.hpp"
#include "app/DesignSystem/DadezAppearance.hpp"
#include "app/MeetingWorkspace/After/view/AfterHeaderView.hpp"
#include "app/MeetingWorkspace/After/view/MeetingMoreMenu.hpp"
#include "app/MeetingWorkspace/Review/view/ProjectStepView.hpp"
#include "app/MeetingWorkspace/Review/view/ReviewPageView.hpp"
#include "app/core/ServiceRequests.hpp"
#include "app/core/SettingsStore.hpp"
#include "app/core/VellumoxClient.hpp"
#include "app/shell/AppModel.hpp"
#include "app/shell/Registry.hpp"
#include "app/Meetings/Session/SessionInterfaces.hpp"
#include "app/MeetingWorkspace/Live/view/LivePageTop.hpp"
#include "app/MeetingWorkspace/Transcript/view/TranscriptTabView.hpp"
#include "tests/app/Meetings/Capture/CaptureTestSupport.hpp"
#include "tests/app/wiring/GiantMeeting.hpp"
#include "tests/app/wiring/WiringTestSupport.hpp"
#include "tests/support/DrawnContrast.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "tests/support/HttpTestServer.hpp"
#include "tests/support/PulseTestServer.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/TempHome.hpp"
#include "platform/paths/Files.hpp"
#include "platform/paths/Paths.hpp"

namespace vd::app {
namespace {

// The page of a stored meeting is built with every part the program places
// on it, follows the route away and back, and goes without a fault.
TEST(WiringSmoke, TheMeetingPageOpensAStoredMeetingWithAllItsParts) {
    vd::test::TempHome home;
    StoredMeeting meeting;
    meeting.id = "6F1B3C2A-0000-4000-8000-000000000001";
    meeting.title = "Weekly sync";
    meeting.startedAt = std::chrono::system_clock::now() - std::chrono::hours(1);
    meeting.durationSeconds = 120;
    meeting.speakerKeys = {"mic", "s1"};
    meeting.micFile = meeting.id + ".mic.wav";
    MeetingStore::save(MeetingStore::directory(), meeting,
                         {{1, 1000, 4000, "Hello there", "mic", true}, {2, 5000, 9000, "Budget first", "s1", true}});

    Registry registry = builtRegistry({});
    ASSERT_TRUE(registry.windowContent);
    AppModel app;
    std::unique_ptr<QWidget> root(vd::test::windowContent(registry, app));
    ASSERT_NE(root, nullptr);
    root->resize(1280, 800);
    root->show();
    const auto route = WorkspaceRoute{WorkspaceRoute::Kind::stored, std::make_shared<const StoredMeeting>(meeting)};
    app.setWorkspaceRoute(route);
    // The parts come on the page: the notes pane, the transcript and agenda
    // tabs, the after header, the review.
    const char* const parts[] = {"vd::app::workspace::notes_pane::NotesStack",
                                 "vd::app::workspace::transcript::TranscriptTabView",
                                 "vd::app::workspace::info::AgendaTabView",
                                 "vd::app::workspace::after::AfterHeaderView"};
    QStringList classes;
    const bool allParts = QTest::qWaitFor(
        [&] {
            classes.clear();
            for (QWidget* w : root->findChildren<QWidget*>())
                classes << QString::fromLatin1(w->metaObject()->className());
            for (const char* part : parts)
                if (!classes.contains(QString::fromLatin1(part))) return false;
            return true;
        },
        10000);
    if (!allParts) {
        for (const char* part : parts) EXPECT_TRUE(classes.contains(QString::fromLatin1(part))) << part;
    }
    app.setWorkspaceRoute(std::nullopt);
    QTest::qWait(100);
    app.setWorkspaceRoute(route);
    QTest::qWait(300);
    root.reset();
    SUCCEED();
}

// The library and a meeting's page open while the recordings folder cannot
// be made (its parent is a file): the page says its notes could not be read
// rather than the folder's error taking the program down.
TEST(WiringSmoke, APageWhoseRecordingsFolderCannotBeMadeSaysSoAndTheProgramStays) {
    vd::test::TempHome home;
    const auto parent = vd::paths::applicationSupportDirectory() / "VellumoxDadez";
    std::filesystem::create_directories(parent.parent_path());
    { std::ofstream(parent) << "not a folder"; }
    StoredMeeting meeting;
    meeting.id = "6F1B3C2A-0000-4000-8000-000000000002";
    meeting.title = "Weekly sync";
    meeting.startedAt = std::chrono::system_clock::now() - std::chrono::hours(1);
    meeting.durationSeconds = 120;

    Registry registry = builtRegistry({});
    AppModel app;
    std::unique_ptr<QWidget> root(vd::test::windowContent(registry, app));
    ASSERT_NE(root, nullptr);
    root->resize(1280, 800);
    root->show();
    app.setWorkspaceRoute(WorkspaceRoute{WorkspaceRoute::Kind::stored, std::make_shared<const StoredMeeting>(meeting)});
    const bool said = QTest::qWaitFor(
        [&] {
            for (auto* label : root->findChildren<QLabel*>()) {
                if (label->isVisible() && label->text().startsWith(QStringLiteral("Couldn’t read the saved notes"))) {
                    return true;
                }
            }
            return false;
        },
        10000);
    if (!said) {
        QStringList texts;
        for (auto* label : root->findChildren<QLabel*>())
            if (label->isVisible() && !label->text().isEmpty()) texts << label->text();
        ADD_FAILURE() << "the page did not say its notes could not be read; shown: " << texts.join(QStringLiteral(" | ")).toStdString();
    }
    app.setWorkspaceRoute(std::nullopt);
    QTest::qWait(100);
    root.reset();
}

bool hasShown(QWidget* root, const char* className) {
    for (QWidget* w : root->findChildren<QWidget*>())
        if (w->isVisible() && QLatin1String(w->metaObject()->className()) == QLatin1String(className)) return true;
    return false;
}

// Whether the page's timeline shows the lanes of many voices (their "Show
// all N people" button): the audio's length is known and every speaker
// tallied.
bool lanesShown(QWidget* root) {
    for (auto* b : root->findChildren<QAbstractButton*>())
        if (b->isVisible() && b->text().startsWith(QStringLiteral("Show all "))) return true;
    return false;
}

// Run by the next test in a child process: the program's window opens the
// giant meeting VD_GIANT_MEETING (written by the parent into the library
// below VD_GIANT_DATA_HOME) on its transcript tab and opens the list of its
// people, and while the UI thread is free it beats every 100 ms, writing
// "<beats> <stage> <peak kB> <longest stall ms> <ms the people list took to
// open>" to VD_GIANT_BEATS (stage 1: the page shows its
// transcript rows and header; 2: the people list is open too; 3: the
// timeline shows the speakers' lanes, once the audio's length is known).
TEST(WiringSmoke, ChildOpensAGiantMeeting) {
    const char* kind = std::getenv("VD_GIANT_MEETING");
    const char* beatsFile = std::getenv("VD_GIANT_BEATS");
    if (!kind || !beatsFile) GTEST_SKIP() << "run by AGiantMeetingLeavesThePageAnswering";
    // The library the parent wrote the meeting into, read as the library
    // lists it.
    if (const char* data = std::getenv("VD_GIANT_DATA_HOME")) setenv("XDG_DATA_HOME", data, 1);
    const StoredMeeting meeting = MeetingStore::load(MeetingStore::directory(), vd::test::giantMeetingId(kind));
    Registry registry = builtRegistry({});
    AppModel app;
    // The program's player, as the shell gives the page one: it learns the
    // audio's length, and the page then lays out every speaker's lane.
    const auto playback = registry.playbackController();
    std::unique_ptr<QWidget> root(vd::test::windowContent(registry, app, nullptr, playback.get()));
    root->resize(1600, 900);
    root->show();
    app.setPendingSeekMs(0);  // the page opens on the transcript
    app.setWorkspaceRoute(WorkspaceRoute{WorkspaceRoute::Kind::stored, std::make_shared<const StoredMeeting>(meeting)});
    int beats = 0, stage = 0;
    // The longest the UI thread kept a 10 ms timer waiting, in ms of its
    // own work: how long the page held it at once. Its processor time, not
    // the clock's, so a loaded machine that leaves the thread waiting for a
    // core does not count as the page holding it.
    long longestStallMs = 0;
    // How long opening the people list held it.
    long openMs = -1;
    const auto threadMs = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
    };
    long last = threadMs();
    QTimer pulse;
    QObject::connect(&pulse, &QTimer::timeout, [&] {
        const long now = threadMs();
        longestStallMs = std::max(longestStallMs, now - last);
        last = now;
    });
    pulse.start(10);
    QTimer beat;
    QObject::connect(&beat, &QTimer::timeout, [&] {
        ++beats;
        if (stage == 0 && hasShown(root.get(), "vd::app::workspace::transcript::TranscriptRowView") &&
            hasShown(root.get(), "vd::app::workspace::after::AfterHeaderView")) {
            stage = 1;
            if (auto* faces = root->findChild<QAbstractButton*>(QStringLiteral("faces"))) {
                const auto pressed = std::chrono::steady_clock::now();
                faces->click();
                openMs = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - pressed)
                                               .count());
            }
        } else if (stage == 1 && hasShown(root.get(), "vd::app::workspace::after::MeetingPeoplePopover")) {
            stage = 2;
        } else if (stage == 2 && (std::string(kind) == "segment" || lanesShown(root.get()))) {
            stage = 3;
        }
        long peak = 0;
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmHWM:", 0) == 0) peak = std::atol(line.c_str() + 6);
        std::ofstream(beatsFile) << beats << ' ' << stage << ' ' << peak << ' ' << longestStallMs << ' ' << openMs << '\n';
    });
    beat.start(100);
    QTest::qWait(600000);
}

// A transcript segment of 20 MB or 200,000 voices: the page still shows
// (its transcript rows, its header and its people list), and its UI thread
// goes on answering, polled from outside as a screen reader polls it.
TEST(WiringSmoke, AGiantMeetingLeavesThePageAnswering) {
    for (const std::string kind : {"segment", "voices", "keys"}) {
        vd::test::TempHome home;
        vd::test::writeGiantMeeting(kind);
        vd::test::TempDir dir;
        const auto beatsFile = dir / "beats";
        auto environment = vd::test::environmentWithout({"VD_GIANT_MEETING", "VD_GIANT_BEATS", "VD_GIANT_DATA_HOME"});
        environment.push_back("VD_GIANT_MEETING=" + kind);
        environment.push_back("VD_GIANT_BEATS=" + beatsFile.string());
        environment.push_back(std::string("VD_GIANT_DATA_HOME=") + std::getenv("XDG_DATA_HOME"));
        const pid_t child = vd::test::spawnChild({std::filesystem::read_symlink("/proc/self/exe").string(),
                                                  "--gtest_filter=WiringSmoke.ChildOpensAGiantMeeting"},
                                                 environment, "", (dir / "child.log").string());
        struct Beat {
            int beats = 0, stage = 0;
            long peakKb = 0, longestStallMs = 0;
        };
        const auto read = [&] {
            Beat b;
            std::ifstream(beatsFile) >> b.beats >> b.stage >> b.peakKb >> b.longestStallMs;
            return b;
        };
        // Shown in full with its lanes, then a second and a half of beats
        // more: a UI thread caught in laying the page out never gets that far.
        int shownAt = -1;
        const bool answering = QTest::qWaitFor(
            [&] {
                const Beat b = read();
                if (b.stage == 3 && shownAt < 0) shownAt = b.beats;
                return shownAt >= 0 && b.beats >= shownAt + 15;
            },
            180000);
        const Beat last = read();
        vd::test::stopChild(child);
        EXPECT_TRUE(answering) << kind << ": " << last.beats << " beats, stage " << last.stage << "; its log:\n"
                               << vd::paths::readFileIfReadable(dir / "child.log").value_or("");
        // The page's memory stays bounded, and no one piece of work holds
        // its UI thread for long (the benchmark prints the figure against
        // its 100 ms target; this bound leaves a loaded machine room, and
        // still catches every voice tallied on the UI thread, which held it
        // half a second here).
        std::printf("%s: peak %ld MB, longest UI stall %ld ms\n", kind.c_str(), last.peakKb / 1024, last.longestStallMs);
        EXPECT_LT(last.peakKb, 300L * 1024) << kind << ": peak " << last.peakKb / 1024 << " MB";
        if (kind != "segment") {  // one line of 20 MB is laid out at once
            EXPECT_LT(last.longestStallMs, 300) << kind << ": the UI thread was held " << last.longestStallMs << " ms";
        }
    }
}

// The live page over the program's own session records 3 s from the
// private sound server, audio only without a speech model; the stop files
// the meeting, and its stored page opens with the page's parts; then the
// window closes.
TEST(WiringSmoke, TheLivePageRecordsAndTheStoredPageOpensWhatWasFiled) {
    if (!vd::test::PulseTestServer::installed()) GTEST_SKIP() << vd::test::PulseTestServer::missing();
    vd::test::TempHome home;
    test::meetingPulse();
    // The live diarizer asks the model hub for its models: a loopback hub
    // that has none, so it goes without.
    vd::test::FakeModelHub hub;
    vd::test::HubEnvironment hubEnvironment(hub);

    Registry registry = builtRegistry({});
    registry.settings()->update([](Settings& s) { s.meetingDetection = false; });
    auto refresher = std::make_shared<VellumoxClient>(
        registry.settings()->current(), VellumoxClient::Services{registry.settings()->file(), registry.terms});
    std::unique_ptr<ServiceRequests> api = registry.meetings.service(refresher);
    std::unique_ptr<RecordingSession> session = registry.meetings.recordingSession(*api);
    ASSERT_NE(session, nullptr);
    const auto playback = registry.playbackController();
    AppModel app;
    std::unique_ptr<QWidget> root(vd::test::windowContent(registry, app, session.get(), playback.get()));
    root->resize(1280, 800);
    root->show();
    app.setWorkspaceRoute(WorkspaceRoute{WorkspaceRoute::Kind::live, nullptr});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto* top = root->findChild<workspace::live::LivePageTop*>();
            return top && top->isVisible();
        },
        5000));

    session->requestSetup({});
    session->confirmSetup();
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->state().kind == RecordingState::Kind::recording; }, 30000))
        << session->state().message;
    // The hub has no speech model, so nothing transcribes: the transcript
    // pane says the recording is audio only instead of Listening.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            auto* pane = root->findChild<workspace::transcript::TranscriptTabView*>();
            return pane && pane->emptyLabel()->text() == "Live transcription unavailable — recording audio only.";
        },
        10000));
    QTest::qWait(3000);
    bool stopped = false;
    session->stop([&] { stopped = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return stopped; }, 60000));
    ASSERT_TRUE(session->active());
    const auto filed = MeetingStore::tryLoad(MeetingStore::directory(), session->active()->localId);
    ASSERT_TRUE(filed);
    EXPECT_GE(filed->durationSeconds, 2.5);

    app.setWorkspaceRoute(WorkspaceRoute{WorkspaceRoute::Kind::stored, std::make_shared<const StoredMeeting>(*filed)});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto* header = root->findChild<workspace::after::AfterHeaderView*>();
            return header && header->isVisible();
        },
        5000));
    EXPECT_NE(root->findChild<workspace::ReviewPageView*>(), nullptr);
    app.setWorkspaceRoute(std::nullopt);
    QTest::qWait(100);
    root.reset();
}

// After "Remove video…" is confirmed, the header's menu follows the record
// as stored: audio only, nothing more to remove, however often the page
// refreshes the header afterwards.
TEST(WiringSmoke, AfterRemovingTheVideoTheMenuOffersAudioOnly) {
    vd::test::TempHome home;
    StoredMeeting meeting;
    meeting.id = "6F1B3C2A-0000-4000-8000-000000000003";
    meeting.title = "Design review";
    meeting.startedAt = std::chrono::system_clock::now() - std::chrono::hours(1);
    meeting.durationSeconds = 60;
    meeting.speakerKeys = {"mic"};
    meeting.micFile = meeting.id + ".mic.wav";
    meeting.screenClips = std::vector<ScreenCaptureClip>{{"c1", meeting.id + ".clip0.mp4", "Screen", 0, 60, true}};
    const auto folder = MeetingStore::directory();
    MeetingStore::save(folder, meeting, {{1, 1000, 4000, "Hello there", "mic", true}});
    std::ofstream(folder / (meeting.id + ".clip0.mp4")) << std::string(4096, 'v');
    {
        WavWriter mic(folder / meeting.micFile, WavWriter::Options::defaults());
        mic.appendSilence(48000 * 2);
        mic.finalizeFile();
    }

    Registry registry = builtRegistry({});
    AppModel app;
    // The program's one player: it loads the record again once the video goes.
    const auto playback = registry.playbackController();
    std::unique_ptr<QWidget> root(vd::test::windowContent(registry, app, nullptr, playback.get()));
    root->resize(1280, 800);
    root->show();
    app.setWorkspaceRoute(WorkspaceRoute{WorkspaceRoute::Kind::stored, std::make_shared<const StoredMeeting>(meeting)});
    workspace::after::AfterHeaderView* header = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            header = root->findChild<workspace::after::AfterHeaderView*>();
            return header && header->isVisible();
        },
        5000));
    const auto menu = [&] {
        if (!header->moreMenu()) header->openMore();
        return header->moreMenu();
    };
    ASSERT_NE(menu(), nullptr);
    ASSERT_NE(menu()->row("remove-video"), nullptr);
    EXPECT_EQ(menu()->row("save-media")->text(), QStringLiteral("Video\u2026"));
    menu()->row("remove-video")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return header->confirmation() != nullptr; }, 3000));
    header->confirmation()->findChild<QAbstractButton*>(QStringLiteral("confirm"))->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto stored = MeetingStore::tryLoad(folder, meeting.id);
            return stored && !stored->screenClips;
        },
        5000));
    // The page refreshes the header on any change of its own (the player
    // loading the record again, a resize); each refresh keeps the record.
    QTest::qWait(300);
    root->resize(1300, 820);
    QTest::qWait(300);
    if (header->moreMenu()) header->openMore();
    ASSERT_NE(menu(), nullptr);
    EXPECT_EQ(menu()->row("remove-video"), nullptr);
    ASSERT_NE(menu()->row("save-media"), nullptr);
    EXPECT_EQ(menu()->row("save-media")->text(), QStringLiteral("Audio\u2026"));
    EXPECT_FALSE(std::filesystem::exists(folder / (meeting.id + ".clip0.mp4")));
}

// A stored meeting with a transcript, a decision and a task, shown on its
// page in the program's own window, with the service on loopback.
struct StoredPageRig {
    vd::test::TempHome home;
    vd::test::HttpTestServer service;
    StoredMeeting meeting;

    StoredPageRig() {
        meeting.id = "6F1B3C2A-0000-4000-8000-000000000002";
        meeting.title = "Pilot planning call";
        meeting.startedAt = std::chrono::system_clock::now() - std::chrono::hours(1);
        meeting.durationSeconds = 180;
        meeting.speakerKeys = {"mic", "s1"};
        meeting.micFile = meeting.id + ".mic.wav";
        const auto folder = MeetingStore::directory();
        MeetingStore::save(
            folder, meeting,
            {{1, 1000, 4000, "Hello there", "mic", true}, {2, 5000, 9000, "Budget first", "s1", true}});
        MeetingStore::saveMarkers(
            folder, meeting.id,
            {{"d1", MeetingMarker::Kind::decision, "We ship the pilot on Friday with the new onboarding flow", false,
              false, 65000, std::nullopt},
             {"t1", MeetingMarker::Kind::task, "Bruno sends the budget sheet to finance before the review", false,
              false, 125000, std::nullopt}});
    }

    // The program's window on the meeting's page; SIGNED_IN gives the
    // settings a token. LOOK, when given, is the window's own look.
    struct Window {
        Registry registry;
        std::shared_ptr<ServiceRequests> api;
        std::unique_ptr<AppModel> app = std::make_unique<AppModel>();
        std::unique_ptr<QWidget> root;
    };
    std::unique_ptr<Window> open(bool signedIn, QSize size, std::optional<Appearance> look = std::nullopt) {
        auto w = std::make_unique<Window>();
        w->registry = builtRegistry({});
        auto settings = w->registry.settings();
        settings->update([&](Settings& s) {
            s.vellumoxBaseURL = service.baseUrl();
            s.vellumoxAccessToken = signedIn ? "token" : "";
        });
        // The page reaches the service through the client the shell makes.
        auto refresher = std::make_shared<VellumoxClient>(
            settings->current(), VellumoxClient::Services{settings->file(), w->registry.terms});
        w->api.reset(w->registry.meetings.service(refresher).release());
        w->root.reset(vd::test::windowContent(w->registry, *w->app));
        if (look) DadezAppearance::setAppearance(w->root.get(), look);
        w->root->resize(size);
        w->root->show();
        w->app->setWorkspaceRoute(
            WorkspaceRoute{WorkspaceRoute::Kind::stored, std::make_shared<const StoredMeeting>(meeting)});
        return w;
    }
};

// The review page once it shows.
workspace::ReviewPageView* shownReview(QWidget* root) {
    workspace::ReviewPageView* review = nullptr;
    if (!QTest::qWaitFor(
            [&] {
                review = root->findChild<workspace::ReviewPageView*>();
                return review && review->isVisible();
            },
            5000))
        return nullptr;
    QApplication::processEvents();
    return review && review->isVisible() ? review : nullptr;
}

// The review of a stored meeting (project step, recap, action items with
// their time chips and the search in the service) fits the side panel of a
// 1,400-pixel window: nothing needs a sideways scroll.
TEST(WiringSmoke, TheReviewFitsA1400PixelWindowWithoutScrollingSideways) {
    StoredPageRig rig;
    for (const bool signedIn : {true, false}) {
        SCOPED_TRACE(signedIn ? "signed in" : "signed out");
        auto window = rig.open(signedIn, {1400, 900});
        auto* review = shownReview(window->root.get());
        ASSERT_NE(review, nullptr);
        auto* scroll = review->findChild<QScrollArea*>();
        ASSERT_NE(scroll, nullptr);
        EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0);
        EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width());
        // Every part of the review ends inside the panel.
        for (QWidget* part : scroll->widget()->findChildren<QWidget*>()) {
            if (!part->isVisibleTo(scroll) || part->isWindow()) continue;
            const int right = part->mapTo(scroll->viewport(), QPoint(part->width(), 0)).x();
            EXPECT_LE(right, scroll->viewport()->width()) << part->metaObject()->className();
        }
    }
}

// The review of a meeting filed nowhere yet asks where it belongs with the
// user's projects listed, as soon as the page opens: nobody has to open
// the header's project chip first for the list to fill.
TEST(WiringSmoke, TheReviewListsTheProjectsAMeetingMayBelongTo) {
    StoredPageRig rig;
    rig.service.on("GET", "/api/v1/projects",
                   vd::test::ScriptedResponse::text(200, R"({"projects":[{"id":"P","name":"Pilot"}]})",
                                                    {{"Content-Type", "application/json"}}));
    auto window = rig.open(true, {1400, 900});
    ASSERT_NE(shownReview(window->root.get()), nullptr);
    const auto pilotListed = [&] {
        for (auto* step : window->root->findChildren<workspace::ProjectStepView*>())
            for (auto* row : step->rows())
                if (row->isVisible() && row->accessibleName().startsWith(QStringLiteral("Pilot"))) return true;
        return false;
    };
    EXPECT_TRUE(QTest::qWaitFor(pilotListed, 10000));
}

// Every text of the meeting page (header, notes, timeline and each tab of
// the side panel) reads at 4.5:1 or more as drawn, in the look the window
// opened in and after the look changes while it is open.
TEST(WiringSmoke, EveryTextOfTheMeetingPageReadsInBothLooks) {
    StoredPageRig rig;
    for (const Appearance first : {Appearance::dark, Appearance::light}) {
        auto window = rig.open(true, {1400, 1500}, first);
        QWidget* root = window->root.get();
        ASSERT_NE(shownReview(root), nullptr);
        const Appearance other = first == Appearance::dark ? Appearance::light : Appearance::dark;
        for (const Appearance look : {first, other}) {
            DadezAppearance::setAppearance(root, look);
            for (const QString tab : {"Review", "Transcript", "Agenda"}) {
                SCOPED_TRACE((look == Appearance::dark ? "dark, " : "light, ") + tab.toStdString() +
                             (look == first ? "" : " after the change"));
                for (auto* button : root->findChildren<QAbstractButton*>())
                    if (button->isVisible() && button->accessibleName() == tab && !button->isChecked()) button->click();
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                QApplication::processEvents();
                for (QWidget* w : root->findChildren<QWidget*>()) {
                    QString text;
                    if (auto* label = qobject_cast<QLabel*>(w)) text = label->text();
                    else if (auto* button = qobject_cast<QAbstractButton*>(w)) text = button->text();
                    // What is drawn: shown, enabled, not scrolled out of sight.
                    if (text.trimmed().isEmpty() || !w->isVisible() || !w->isEnabled()) continue;
                    if (w->visibleRegion().boundingRect() != w->rect()) continue;
                    EXPECT_GE(vd::test::drawnTextContrast(w), 4.5) << text.toStdString();
                }
            }
        }
    }
}

}  // namespace
}  // namespace vd::app
