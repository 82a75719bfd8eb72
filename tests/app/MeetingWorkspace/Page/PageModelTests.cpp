#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>

#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>

#include <fstream>
#include <future>
#include <map>
#include <set>

#include "app/MeetingWorkspace/Page/MeetingWorkspaceModel.hpp"
#include "app/Meetings/Session/SetupInterfaces.hpp"
#include "platform/paths/Files.hpp"
#include "tests/app/MeetingWorkspace/Page/PageFakes.hpp"
#include "tests/app/MeetingWorkspace/Page/PageFilesFakes.hpp"
#include "tests/app/MeetingWorkspace/Playback/PlaybackFakes.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/SmallDisk.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::app::workspace {
namespace {

using namespace Qt::StringLiterals;
using Model = MeetingWorkspaceModel;

using LiveSession = testing::PageSession;

panel::TranscriptBlock block(std::string key, double atMs, std::vector<panel::TranscriptBlock::Span> spans = {}) {
    panel::TranscriptBlock b;
    b.speakerKey = key;
    b.speaker = "Name " + key;
    b.text = "words";
    b.atMs = atMs;
    b.spans = std::move(spans);
    return b;
}

TEST(MeetingWorkspaceModelTest, LiveVoicesCoverTheMeetingUpToTheLatestSpeech) {
    // s1 speaks 0–2 s and 6–8 s; s2 (no spans) from 3 s until s1's next block.
    const std::vector<panel::TranscriptBlock> blocks{block("s1", 0, {{0, 2000, 0, 5}}), block("s2", 3000),
                                                     block("s1", 6000, {{6000, 8000, 0, 5}})};
    const auto voices = Model::liveVoices(blocks, [](const std::string& key) { return key == "s2" ? "Ana" : "Name " + key; });
    ASSERT_EQ(voices.size(), 2u);
    EXPECT_EQ(voices[0], (timeline::Dadez{"s1", "Name s1", 4, {{0, 0.25}, {0.75, 1}}}));
    EXPECT_EQ(voices[1], (timeline::Dadez{"s2", "Ana", 3, {{0.375, 0.75}}}));

    // The last block without spans runs 3 s; the span still ends at its start.
    const auto last = Model::liveVoices({block("mic", 1000)}, [](const std::string& key) { return key; });
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].seconds, 3);
    EXPECT_EQ(last[0].segments, (std::vector<TimelineSpan>{{1, 1}}));
}

TEST(MeetingWorkspaceModelTest, StoredVoicesAreFractionsOfTheKeptRange) {
    StoredMeeting meeting;
    meeting.trim = RecordingTrim{60, 180};
    const auto voices =
        Model::storedVoices({block("s1", 90000, {{90000, 120000, 0, 5}, {170000, 200000, 0, 5}})}, meeting, 300,
                            [](const std::string& key) { return key; });
    ASSERT_EQ(voices.size(), 1u);
    EXPECT_EQ(voices[0].seconds, 60);
    EXPECT_EQ(voices[0].segments, (std::vector<TimelineSpan>{{0.25, 0.5}, {11.0 / 12, 1}}));
}

TEST(MeetingWorkspaceModelTest, TheLastSpeakerTalksForFourSeconds) {
    LiveSession session;
    Model::Clock::time_point now{};
    Model::Services services;
    services.session = &session;
    services.now = [&] { return now; };
    Model model(std::move(services));
    model.showLive();
    ASSERT_TRUE(session.segmentsHandler);
    session.segmentsHandler({{1, 0, 1500, "hello", "s1", true}, {2, 1500, 2500, "hi", "s2", true}});
    EXPECT_EQ(model.voices().size(), 2u);
    EXPECT_EQ(model.speakingKey(), "s2");
    now += std::chrono::milliseconds(3999);
    EXPECT_EQ(model.speakingKey(), "s2");
    now += std::chrono::milliseconds(1);
    EXPECT_EQ(model.speakingKey(), std::nullopt);
    // The same transcript again (no new segment) brings no one back.
    session.segmentsHandler({{1, 0, 1500, "hello", "s1", true}, {2, 1500, 2500, "hi", "s2", true}});
    EXPECT_EQ(model.speakingKey(), std::nullopt);
    EXPECT_NE(model.colorHex("s1"), model.colorHex("s2"));
}

// The live header hears of a new voice before the page does: asked for
// its colour then, the page gives the colour the voice keeps, not a
// stand-in that changes at the next redraw. Past ten voices too.
TEST(MeetingWorkspaceModelTest, AVoiceAskedForBeforeThePageHearsItKeepsItsColour) {
    LiveSession session;
    Model::Services services;
    services.session = &session;
    Model model(std::move(services));
    model.showLive();
    ASSERT_TRUE(session.segmentsHandler);
    std::vector<LiveSegment> segments;
    for (int n = 1; n <= 13; ++n) {
        const std::string key = "s" + std::to_string(n);
        const QString early = model.colorHex(key);
        segments.push_back({n, n * 1000, n * 1000 + 900, "words", key, false});
        session.segmentsHandler(segments);
        EXPECT_EQ(model.colorHex(key), early) << key;
    }
}

// A stored meeting's lanes come once its transcript is read and its audio's
// length is known; the page's speakers get distinct colours.
TEST(MeetingWorkspaceModelTest, AStoredMeetingsLanes) {
    testing::FakePlayback playback;
    playback.duration = 200;
    Model::Services services;
    services.playback = playback.controller.get();
    services.transcript = [](const std::string& id) {
        EXPECT_EQ(id, "m");
        return std::vector<LiveSegment>{{1, 50000, 100000, "hello", "s1", true},
                                        {2, 100000, 150000, "hi", "mic", true}};
    };
    Model model(std::move(services));
    StoredMeeting meeting;
    meeting.id = "m";
    meeting.micFile = "mic.wav";
    meeting.speakerNames = StoredMeeting::Names{{"s1", "Ana"}};
    model.showStored(meeting);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.voices().size() == 2; }, 5000));
    EXPECT_EQ(model.voices()[0], (timeline::Dadez{"s1", "Ana", 50, {{0.25, 0.5}}}));
    EXPECT_EQ(model.voices()[1].key, "mic");
    EXPECT_NE(model.colorHex("s1"), model.colorHex("mic"));
    model.showNothing();
    EXPECT_TRUE(model.voices().empty());
}

// Signed in, the transcript's speakers have colours of their own as soon as
// the transcript is read, also before the audio's length (and so the
// lanes) is known, and the same ones once the lanes come: seeded by the
// account's name for the microphone and by the key otherwise, as the
// library's faces are.
TEST(MeetingWorkspaceModelTest, TheTranscriptsSpeakersAreColouredBeforeTheLanesCome) {
    const auto expected = speaker_palette::assign({{"mic", "Ada Lovelace"}, {"s1", "s1"}});
    ASSERT_NE(expected.at("mic"), expected.at("s1"));
    for (const bool audioKnown : {false, true}) {
        SCOPED_TRACE(audioKnown ? "the audio's length known" : "no audio length yet");
        testing::FakePlayback playback;
        playback.duration = 200;
        Model::Services services;
        if (audioKnown) services.playback = playback.controller.get();
        services.accountName = [] { return std::optional<std::string>("Ada Lovelace"); };
        services.transcript = [](const std::string&) {
            return std::vector<LiveSegment>{{1, 0, 50000, "hello", "mic", true},
                                            {2, 50000, 100000, "hi", "s1", true}};
        };
        Model model(std::move(services));
        StoredMeeting meeting;
        meeting.id = "m";
        meeting.micFile = "mic.wav";
        model.showStored(meeting);
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.blocks().size() == 2; }, 5000));
        if (audioKnown) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return model.voices().size() == 2; }, 5000));
        }
        EXPECT_EQ(model.colorHex("mic").toStdString(), expected.at("mic"));
        EXPECT_EQ(model.colorHex("s1").toStdString(), expected.at("s1"));
    }
}

// A speaker named on the page takes the colour its name seeds at once,
// in the transcript's rows as in its lane, and the page says it changed
// once that colour is there (the rows are coloured again when it does).
TEST(MeetingWorkspaceModelTest, ASpeakerNamedOnThePageTakesItsNamesColourAtOnce) {
    const auto before = speaker_palette::assign({{"mic", "You"}, {"s1", "s1"}});
    const auto after = speaker_palette::assign({{"mic", "You"}, {"s1", "Priya"}});
    ASSERT_NE(before.at("s1"), after.at("s1")) << "pick a name that seeds another colour";
    testing::FakePlayback playback;
    playback.duration = 200;
    Model::Services services;
    services.playback = playback.controller.get();
    services.transcript = [](const std::string&) {
        return std::vector<LiveSegment>{{1, 0, 50000, "hello", "mic", true}, {2, 50000, 100000, "hi", "s1", true}};
    };
    Model model(std::move(services));
    StoredMeeting meeting;
    meeting.id = "m";
    meeting.micFile = "mic.wav";
    meeting.speakerKeys = {"mic", "s1"};
    model.showStored(meeting);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.voices().size() == 2; }, 5000));
    ASSERT_EQ(model.colorHex("s1").toStdString(), before.at("s1"));

    std::vector<std::string> seenAtChange;
    QObject::connect(&model, &ViewModel::changed, [&] { seenAtChange.push_back(model.colorHex("s1").toStdString()); });
    meeting.speakerNames = StoredMeeting::Names{{"s1", "Priya"}};
    model.meetingUpdated(meeting);
    EXPECT_EQ(model.colorHex("s1").toStdString(), after.at("s1"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const auto& voice : model.voices())
                if (voice.key == "s1") return voice.name == "Priya";
            return false;
        },
        5000));
    EXPECT_EQ(model.colorHex("s1").toStdString(), after.at("s1"));
    ASSERT_FALSE(seenAtChange.empty());
    EXPECT_EQ(seenAtChange.back(), after.at("s1"));
}

// The microphone's lane reads as the transcript's rows do: "You" while no
// account is known, the account's name once it is, also when the account
// comes after the page read the transcript (signing in with it open).
TEST(MeetingWorkspaceModelTest, TheMicrophonesLaneTakesTheAccountsNameAsTheTranscriptDoes) {
    testing::FakePlayback playback;
    playback.duration = 200;
    std::optional<std::string> account;
    Model::Services services;
    services.playback = playback.controller.get();
    services.accountName = [&] { return account; };
    services.transcript = [](const std::string&) {
        return std::vector<LiveSegment>{{1, 0, 50000, "hello", "mic", true}, {2, 50000, 100000, "hi", "s1", true}};
    };
    Model model(std::move(services));
    StoredMeeting meeting;
    meeting.id = "m";
    meeting.micFile = "mic.wav";
    meeting.speakerKeys = {"mic", "s1"};
    model.showStored(meeting);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.voices().size() == 2; }, 5000));
    const auto lane = [&](const std::string& key) {
        for (const auto& voice : model.voices())
            if (voice.key == key) return voice.name;
        return std::string("no lane");
    };
    EXPECT_EQ(lane("mic"), "You");
    EXPECT_EQ(lane("s1"), "Speaker 1");

    account = "Ada Lovelace";
    const auto before = model.voicesRevision();
    model.accountChanged();
    // The lanes are named again off the UI thread.
    ASSERT_TRUE(QTest::qWaitFor([&] { return lane("mic") == "Ada Lovelace"; }, 5000)) << lane("mic");
    EXPECT_EQ(lane("mic"), SpeakerIdentity::displayName("mic", std::nullopt, {}, account));
    EXPECT_EQ(lane("s1"), "Speaker 1");
    EXPECT_NE(model.voicesRevision(), before) << "the lanes were not coloured anew";
    EXPECT_EQ(model.colorHex("mic").toStdString(),
              speaker_palette::assign({{"mic", "Ada Lovelace"}, {"s1", "s1"}}).at("mic"));

    // The same stored meeting opened again while signed in.
    model.showStored(meeting);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.voices().size() == 2 && lane("mic") == "Ada Lovelace"; }, 5000))
        << lane("mic");
}

// Naming a speaker of a stored meeting renames its lane, without reopening
// the meeting.
TEST(MeetingWorkspaceModelTest, AStoredMeetingsLaneTakesASpeakersNewNameAtOnce) {
    testing::FakePlayback playback;
    playback.duration = 200;
    Model::Services services;
    services.playback = playback.controller.get();
    services.transcript = [](const std::string&) {
        return std::vector<LiveSegment>{{1, 50000, 100000, "hello", "s1", true}};
    };
    Model model(std::move(services));
    StoredMeeting meeting;
    meeting.id = "m";
    meeting.micFile = "mic.wav";
    model.showStored(meeting);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.voices().size() == 1; }, 5000));
    EXPECT_EQ(model.voices()[0].name, "Speaker 1");
    meeting.speakerNames = StoredMeeting::Names{{"s1", "Bruno Costa"}};
    model.meetingUpdated(meeting);
    // The lanes are named again off the UI thread.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.voices().empty() && model.voices()[0].name == "Bruno Costa"; }, 5000));
    ASSERT_EQ(model.voices().size(), 1u);
    EXPECT_EQ(model.voices()[0], (timeline::Dadez{"s1", "Bruno Costa", 50, {{0.25, 0.5}}}));
}

// A trimmed meeting shows everyone who speaks in the kept range, also a
// line that began before it (a recording's opening line often runs from
// 0 ms) or runs past its end, cut to the range; lines wholly outside it go.
// So after Keep selection, and when the page is made again.
TEST(MeetingWorkspaceModelTest, ATrimmedMeetingKeepsTheVoicesOfLinesThatOverlapTheKeptRange) {
    testing::FakePlayback playback;
    playback.duration = 30;
    Model::Services services;
    services.playback = playback.controller.get();
    services.transcript = [](const std::string&) {
        return std::vector<LiveSegment>{{1, 0, 18000, "opening", "s1", true},
                                        {2, 1000, 4000, "before", "s3", true},
                                        {3, 8000, 12000, "reply", "s2", true},
                                        {4, 21000, 24000, "closing", "s1", true},
                                        {5, 23000, 25000, "after", "s4", true}};
    };
    Model model(std::move(services));
    StoredMeeting meeting;
    meeting.id = "m";
    meeting.micFile = "mic.wav";
    const RecordingTrim trim{5, 22.1};
    const auto at = [&](double ms) { return RecordingTrim::keptFraction(ms / 1000, &trim, 30); };
    const auto shown = [&](const char* when) {
        SCOPED_TRACE(when);
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.voices().size() == 2; }, 5000))
            << model.voices().size() << " voices";
        // The header's faces and the transcript's rows are the page's blocks.
        ASSERT_EQ(model.blocks().size(), 3u);
        const std::pair<std::string, double> rows[] = {{"s1", 5000}, {"s2", 8000}, {"s1", 21000}};
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(model.blocks()[i].speakerKey, rows[i].first) << i;
            EXPECT_EQ(model.blocks()[i].atMs, rows[i].second) << i;
        }
        const auto& voices = model.voices();
        EXPECT_EQ(voices[0].key, "s1");
        EXPECT_NEAR(voices[0].seconds, 13 + 1.1, 1e-9);
        ASSERT_EQ(voices[0].segments.size(), 2u);
        EXPECT_DOUBLE_EQ(voices[0].segments[0].lower, 0);
        EXPECT_DOUBLE_EQ(voices[0].segments[0].upper, at(18000));
        EXPECT_DOUBLE_EQ(voices[0].segments[1].lower, at(21000));
        EXPECT_DOUBLE_EQ(voices[0].segments[1].upper, 1);
        EXPECT_EQ(voices[1], (timeline::Dadez{"s2", "Speaker 2", 4, {{at(8000), at(12000)}}}));
        EXPECT_NE(model.colorHex("s1"), model.colorHex("s2"));
    };

    model.showStored(meeting);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.voices().size() == 4; }, 5000));
    model.trimSaved(trim);
    shown("kept on the page");

    meeting.trim = trim;
    model.showNothing();
    model.showStored(meeting);
    shown("the page made again");
}

TEST(MeetingWorkspaceModelTest, ShowsThePlayersMessage) {
    struct Case {
        std::optional<std::string> buildError;
        bool clipsUnavailable;
        std::optional<QString> message;
    };
    const Case cases[] = {
        {"The meeting audio couldn't be read.", false,
         u"Couldn't open this recording: The meeting audio couldn't be read."_s},
        {std::nullopt, true, u"Some screen clips are unavailable. Meeting audio is still playable."_s},
        {std::nullopt, false, std::nullopt},
    };
    for (const Case& c : cases) {
        testing::FakePlayback playback;
        playback.buildError = c.buildError;
        playback.clipsUnavailable = c.clipsUnavailable;
        Model::Services services;
        services.playback = playback.controller.get();
        Model model(std::move(services));
        StoredMeeting meeting;
        meeting.id = "m";
        meeting.micFile = "mic.wav";
        model.showStored(meeting);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !playback.controller->loading(); }, 5000));
        EXPECT_EQ(model.stage(), Model::Stage::after);
        EXPECT_EQ(model.error(), c.message);
        model.showNothing();
        EXPECT_EQ(model.error(), std::nullopt);
    }
}

// ---- The page over a temporary recordings folder --------------------------

using Kind = RecordingState::Kind;
using Stage = Model::Stage;
using namespace std::chrono_literals;

using testing::PageTimers;

struct PageTest : ::testing::Test {
    vd::test::TempDir folder;
    LiveSession session;
    PageTimers timers;
    std::chrono::system_clock::time_point wall = std::chrono::system_clock::now();
    int recordWrites = 0;
    bool failRecordWrites = false;
    std::exception_ptr recordWriteError;
    bool signedIn = false;
    std::string webBase = "https://app.example";
    std::vector<std::optional<Model::LiveNotesTarget>> liveNotes;
    std::vector<std::string> pushes;
    int leaves = 0;
    std::vector<Permissions::Kind> privacy;
    bool editorReady = true;
    std::string editorHtml;
    std::unique_ptr<Model> model;

    Model::Services services(bool withSession = true) {
        Model::Services s;
        s.session = withSession ? &session : nullptr;
        s.directory = folder.path();
        s.files = diskMeetingPageFiles(folder.path());
        s.filesQueue = testing::inlinePageFileQueue();
        s.wallNow = [this] { return wall; };
        s.after = [this](std::chrono::milliseconds delay, std::function<void()> work) {
            return timers.after(delay, std::move(work));
        };
        s.updateRecord = [this](const std::string& id, std::function<void(StoredMeeting&)> change,
                                std::function<void(Outcome<bool>)> done) {
            ++recordWrites;
            if (recordWriteError) {
                done({std::nullopt, recordWriteError});
                return;
            }
            if (failRecordWrites) {
                done({std::nullopt, std::make_exception_ptr(std::runtime_error("disk full"))});
                return;
            }
            auto record = MeetingStore::tryLoad(folder.path(), id);
            if (!record) return done({false, nullptr});
            change(*record);
            MeetingStore::update(folder.path(), *record);
            done({true, nullptr});
        };
        s.leave = [this] { ++leaves; };
        s.openPrivacySettings = [this](Permissions::Kind kind) { privacy.push_back(kind); };
        s.connected = [this] { return signedIn; };
        s.webBaseURL = [this] { return webBase; };
        s.runLiveNotes = [this](const std::optional<Model::LiveNotesTarget>& t) { liveNotes.push_back(t); };
        s.sendApprovedTasks = [this](const StoredMeeting& m) { pushes.push_back("tasks:" + m.id); };
        s.pushNotes = [this](const StoredMeeting& m) { pushes.push_back("notes:" + m.id); };
        s.pushSpeakerNames = [this](const StoredMeeting& m) { pushes.push_back("names:" + m.id); };
        return s;
    }
    Model& make(bool withSession = true) {
        model = std::make_unique<Model>(services(withSession));
        model->setNotesEditor(
            {[this] { return editorReady; }, [this] { return editorHtml; }, [this] { return editorHtml; }});
        return *model;
    }
    StoredMeeting record(const std::string& id, const std::string& title = "Standup") {
        StoredMeeting m;
        m.id = id;
        m.title = title;
        m.micFile = id + ".mic.wav";
        m.startedAt = wall - 1h;
        MeetingStore::writeWholeRecord(folder.path(), m);
        return m;
    }
    std::optional<std::string> notesOnDisk(const std::string& id) {
        return vd::paths::readFileIfReadable(folder / (id + ".notes.html"));
    }
    // A page whose recordings folder is DISK's, showing the stored meeting F.
    Model& pageOn(const vd::test::SmallDisk& disk) {
        Model::Services s = services();
        s.directory = disk.path();
        s.files = diskMeetingPageFiles(disk.path());
        model = std::make_unique<Model>(std::move(s));
        model->setNotesEditor({[] { return true; }, [this] { return editorHtml; }, [this] { return editorHtml; }});
        StoredMeeting m;
        m.id = "F";
        model->showStored(m);
        return *model;
    }
    // A live page whose recording ID ran and has been stored.
    void recordAndStop(const std::string& id) {
        session.startRecording(id, wall - 10s);
        session.set(Kind::finalizing);
        session.set(Kind::reviewing);
    }
};

TEST_F(PageTest, StageFollowsTheRouteTheSetupAndTheStoredRecord) {
    struct Case {
        const char* name;
        bool setupPending;
        Kind state;
        bool stored;
        Stage stage;
    };
    const Case cases[] = {
        {"setup open", true, Kind::idle, false, Stage::prepared},
        {"setup open after an error", true, Kind::error, false, Stage::prepared},
        {"recording", false, Kind::recording, false, Stage::live},
        {"finalizing", false, Kind::finalizing, false, Stage::live},
        {"live route with nothing yet", false, Kind::idle, false, Stage::live},
        {"stored and reviewing", false, Kind::reviewing, true, Stage::after},
        {"stored and idle", false, Kind::idle, true, Stage::after},
        {"stored but the session failed", false, Kind::error, true, Stage::live},
        {"stored but a new recording runs", false, Kind::recording, true, Stage::live},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session = LiveSession{};
        Model& page = make();
        page.showLive();
        if (c.stored) {
            record("M1");
            recordAndStop("M1");
            ASSERT_TRUE(page.stored());
        }
        if (c.setupPending) session.openSetup("");
        session.set(c.state);
        EXPECT_EQ(page.stage(), c.stage);
        EXPECT_EQ(page.showsReviewBar(), c.stage == Stage::after);
    }
    Model& stored = make();
    stored.showStored(record("S"));
    EXPECT_EQ(stored.stage(), Stage::after);
    stored.showNothing();
    EXPECT_EQ(stored.stage(), Stage::empty);
}

TEST_F(PageTest, ThePageIgnoresInputWhileItsSetupStarts) {
    session.openSetup("Standup");
    Model& page = make();
    page.showLive();
    int changes = 0;
    QObject::connect(&page, &ViewModel::changed, [&] { ++changes; });
    EXPECT_FALSE(page.startingSetup());
    session.setup()->setStarting(true);
    EXPECT_TRUE(page.startingSetup());
    EXPECT_GT(changes, 0);  // the page hears of it at once
    session.setup()->setStarting(false);
    EXPECT_FALSE(page.startingSetup());
}

TEST_F(PageTest, ANewPageStartsFreshWithTheSetupsTitleOrTheGeneratedOne) {
    session.openSetup("");
    Model& page = make();
    page.showLive();
    EXPECT_EQ(page.title(), "");  // an empty setup title stays empty
    EXPECT_EQ(page.railTab(), Model::RailTab::agenda);
    EXPECT_TRUE(page.railOpen());
    EXPECT_EQ(page.leftPane(), Model::LeftPane::notes);

    session = LiveSession{};
    Model& plain = make();
    plain.showLive();
    EXPECT_EQ(plain.title(), defaultMeetingTitle(wall));
    EXPECT_EQ(plain.railTab(), Model::RailTab::assistant);
    EXPECT_EQ(plain.meetingId(), std::nullopt);
}

// A meeting left running while the user looks at the library keeps its
// title when they come back: the new page names it as the session does, not
// by its start time.
TEST_F(PageTest, ARunningMeetingsPageOpenedAgainKeepsItsTitle) {
    session.openSetup("");
    Model& first = make();
    first.showLive();
    // The session starts it under the card's title, and says so while the
    // setup is still open.
    session.current.title = "Dark one";
    session.set(Kind::warming);
    session.startRecording("L1", wall - 5min);
    EXPECT_EQ(first.title(), "Dark one");
    first.leave();

    Model& again = make();
    again.showLive();
    EXPECT_EQ(again.title(), "Dark one");
    EXPECT_FALSE(again.titleEdited());

    // Renamed elsewhere, the page follows; its own edit, trimmed by the
    // session, stays as typed.
    session.current.title = "Dark one, continued";
    session.publish();
    EXPECT_EQ(again.title(), "Dark one, continued");
    again.editTitle("Wrap-up ");
    session.current.title = "Wrap-up";
    session.publish();
    EXPECT_EQ(again.title(), "Wrap-up ");
}

TEST_F(PageTest, TheTitleCommitsWhereItBelongsTrimmedAndNeverBlank) {
    // The open setup takes it, not the session.
    session.openSetup("");
    Model& page = make();
    page.showLive();
    page.editTitle("  Design review ");
    EXPECT_EQ(session.pending->title(), "Design review");
    EXPECT_TRUE(session.titles.empty());

    // A running recording takes every keystroke, trimmed.
    session.startRecording("L1", wall);
    page.editTitle("Plan ");
    page.editTitle("Plan B");
    page.editTitle("   ");
    EXPECT_EQ(session.titles, (std::vector<std::string>{"Plan", "Plan B"}));
    EXPECT_TRUE(page.titleEdited());

    // A stored meeting's record, once per different title.
    Model& stored = make();
    stored.showStored(record("S", "Standup"));
    stored.editTitle(" Retro  ");
    EXPECT_EQ(MeetingStore::load(folder.path(), "S").title, "Retro");
    EXPECT_EQ(stored.title(), " Retro  ");  // the field keeps what was typed
    EXPECT_EQ(recordWrites, 1);
    stored.editTitle("Retro ");  // the same after trimming
    stored.editTitle("");
    EXPECT_EQ(recordWrites, 1);
    EXPECT_EQ(MeetingStore::load(folder.path(), "S").title, "Retro");

    // A failed write shows on the notice line.
    failRecordWrites = true;
    stored.editTitle("Weekly");
    EXPECT_EQ(stored.pushError(), u"Couldn’t save the title: disk full"_s);
    // On a full disk, in words: not the file system's text with the
    // temporary file's name.
    recordWriteError = std::make_exception_ptr(std::filesystem::filesystem_error(
        "cannot write file", folder / ".S.meeting.json.tmp-1-2", std::make_error_code(std::errc::no_space_on_device)));
    stored.editTitle("Monthly");
    ASSERT_TRUE(stored.pushError());
    EXPECT_TRUE(stored.pushError()->startsWith(u"Couldn’t save the title: The disk that holds the recordings folder ("_s))
        << stored.pushError()->toStdString();
    EXPECT_FALSE(stored.pushError()->contains(u".tmp-"_s)) << stored.pushError()->toStdString();
}

// "Show file" under a screen clip that no file manager can show says why on
// the page's notice line; the file asked for is the clip's, in the folder.
TEST_F(PageTest, AClipNoFileManagerCanShowIsSaidWithTheReason) {
    std::vector<std::filesystem::path> asked;
    Model::Services s = services();
    s.reveal = [&](const std::filesystem::path& file, RevealFailed failed) {
        asked.push_back(file);
        failed("the desktop has no program that opens folders");
    };
    model = std::make_unique<Model>(std::move(s));
    StoredMeeting m = record("V");
    m.screenClips = std::vector<ScreenCaptureClip>{{"c", "screen_c.mov", "", 2, 10, {}}};
    model->showStored(m);
    EXPECT_EQ(model->pushError(), std::nullopt);
    model->revealClip(m.screenClips->front());
    ASSERT_EQ(asked, std::vector<std::filesystem::path>{folder.path() / "screen_c.mov"});
    EXPECT_EQ(model->pushError(),
              u"No file manager could show the recording: the desktop has no program that opens folders."_s);
}

// The page's rooms share the record the page shows and tell a change by
// its pointer: the page shows the record it was given, not a copy, and a
// change it makes is a new record, leaving the one the rooms hold as it was
// (a change made in place would reach no room).
TEST_F(PageTest, AChangeToTheSharedRecordIsANewRecord) {
    Model& page = make();
    const auto given = std::make_shared<const StoredMeeting>(record("S", "Standup"));
    page.showStored(given);
    EXPECT_EQ(page.stored(), given);
    page.editTitle("Retro");
    ASSERT_TRUE(page.stored());
    EXPECT_NE(page.stored(), given);
    EXPECT_EQ(page.stored()->title, "Retro");
    EXPECT_EQ(given->title, "Standup");
    const auto retitled = page.stored();
    page.trimSaved(RecordingTrim{1, 2});
    EXPECT_NE(page.stored(), retitled);
    EXPECT_EQ(page.stored()->trim, (RecordingTrim{1, 2}));
    EXPECT_FALSE(retitled->trim);
}

TEST_F(PageTest, NotesAreWrittenTwoSecondsAfterTheLastChange) {
    Model& page = make();
    page.showStored(record("S"));
    page.notesChanged("<p>one</p>");
    timers.advance(1s);
    page.notesChanged("<p>two</p>");
    timers.advance(1s);
    page.notesChanged("<p>three</p>");
    timers.advance(1999ms);
    EXPECT_EQ(notesOnDisk("S"), std::nullopt);
    timers.advance(1ms);
    EXPECT_EQ(notesOnDisk("S"), "<p>three</p>");
    // The first save names the notes file in the record, later ones do not
    // write the record again.
    EXPECT_EQ(MeetingStore::load(folder.path(), "S").notesFile, "S.notes.html");
    EXPECT_EQ(recordWrites, 1);
    page.notesChanged("<p>four</p>");
    timers.advance(2s);
    EXPECT_EQ(notesOnDisk("S"), "<p>four</p>");
    EXPECT_EQ(recordWrites, 1);

    // A flush writes at once, and the pending autosave never runs after it.
    page.notesChanged("<p>stale</p>");
    editorHtml = "<p>fresh</p>";
    page.flushNotes();
    EXPECT_EQ(notesOnDisk("S"), "<p>fresh</p>");
    timers.advance(5s);
    EXPECT_EQ(notesOnDisk("S"), "<p>fresh</p>");
}

// The native editor's own Markdown goes beside the HTML made from it, from
// the autosave and from a flush alike, so the next opening reads it back
// exactly; an editor without one writes the HTML alone.
TEST_F(PageTest, TheEditorsOwnMarkdownIsWrittenBesideItsHtml) {
    Model& page = make();
    std::string markdown = "- a\n|===|\n| b |\n";
    page.setNotesEditor({[] { return true; }, [this] { return editorHtml; }, [this] { return editorHtml; }, nullptr,
                         [&markdown] { return markdown; }});
    page.showStored(record("S"));
    const auto markdownOnDisk = [this] { return vd::paths::readFileIfReadable(folder / "S.notes.md"); };
    page.notesChanged("<p>one</p>", "one");
    timers.advance(2s);
    EXPECT_EQ(notesOnDisk("S"), "<p>one</p>");
    EXPECT_EQ(markdownOnDisk(), "one");
    editorHtml = "<ul><li>a</li></ul>";
    page.flushNotes();
    EXPECT_EQ(markdownOnDisk(), markdown);

    page.showStored(record("T"));
    page.notesChanged("<p>html only</p>");
    timers.advance(2s);
    EXPECT_EQ(notesOnDisk("T"), "<p>html only</p>");
    EXPECT_FALSE(std::filesystem::exists(folder / "T.notes.md"));
}

TEST_F(PageTest, SteadyTypingReachesTheDiskWithinTenSeconds) {
    Model::Services s = services();
    s.now = [this] { return Model::Clock::time_point(timers.now); };
    model = std::make_unique<Model>(std::move(s));
    model->setNotesEditor({[] { return true; }, [this] { return editorHtml; }, [this] { return editorHtml; }});
    Model& page = *model;
    page.showStored(record("S"));
    // A word every half second for half a minute, never a 2-second pause:
    // what is on disk is never more than ten seconds behind the typing.
    std::string typed;
    std::map<std::string, std::chrono::milliseconds> typedAt;
    std::set<std::string> written;
    for (int word = 1; word <= 60; ++word) {
        typed += " w" + std::to_string(word);
        typedAt[typed] = timers.now;
        page.notesChanged(typed);
        timers.advance(500ms);
        const auto onDisk = notesOnDisk("S");
        const auto behind = onDisk ? timers.now - typedAt.at(*onDisk) : timers.now;
        EXPECT_LE(behind, Model::kAutosaveMaxDelay) << "after word " << word;
        if (onDisk) written.insert(*onDisk);
    }
    // One write each ten seconds or so, not one a word.
    EXPECT_GE(written.size(), 3u);
    EXPECT_LE(written.size(), 4u);
    // Then a pause: the last words follow two seconds after the last change.
    timers.advance(2s);
    EXPECT_EQ(notesOnDisk("S"), typed);
}

TEST_F(PageTest, ANotesSaveOnAFullDiskSaysSoInWordsUntilASaveWorks) {
    vd::test::SmallDisk disk(256 * 1024);
    if (!disk.available()) GTEST_SKIP() << disk.whyUnavailable();
    Model& page = pageOn(disk);
    page.saveNotes("<p>first</p>");
    ASSERT_EQ(page.notesSaveError(), std::nullopt);

    disk.fill();
    page.saveNotes("<p>" + std::string(64 * 1024, 'x') + "</p>");
    ASSERT_TRUE(page.notesSaveError());
    const QString message = *page.notesSaveError();
    EXPECT_TRUE(
        message.startsWith(u"Couldn’t save the notes on this computer. The disk that holds the recordings folder ("_s))
        << message.toStdString();
    EXPECT_TRUE(message.endsWith(u") is full."_s)) << message.toStdString();
    EXPECT_FALSE(message.contains(u"filesystem error"_s)) << message.toStdString();
    EXPECT_FALSE(message.contains(u".tmp-"_s)) << message.toStdString();
    EXPECT_EQ(page.pushError(), message);
    // The old notes stay whole, and no half-written file is left.
    EXPECT_EQ(vd::paths::readFileIfReadable(disk / "F.notes.html"), "<p>first</p>");
    for (const auto& entry : std::filesystem::directory_iterator(disk.path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();

    disk.release();
    page.saveNotes("<p>second</p>");
    EXPECT_EQ(page.notesSaveError(), std::nullopt);
    EXPECT_EQ(page.pushError(), std::nullopt);
    EXPECT_EQ(vd::paths::readFileIfReadable(disk / "F.notes.html"), "<p>second</p>");
}

// Notes typed while the disk is full are written once space returns, with
// no further key: the page tries again on its own, and the message goes.
TEST_F(PageTest, NotesTypedOnAFullDiskAreWrittenOnceSpaceReturnsWithoutAnotherKey) {
    vd::test::SmallDisk disk(256 * 1024);
    if (!disk.available()) GTEST_SKIP() << disk.whyUnavailable();
    Model& page = pageOn(disk);
    page.saveNotes("<p>first</p>");
    ASSERT_EQ(page.notesSaveError(), std::nullopt);

    disk.fill();
    editorHtml = "<p>" + std::string(64 * 1024, 'x') + " typed on a full disk</p>";
    page.notesChanged(editorHtml);
    const std::string state(64 * 1024, 'y');
    page.saveNotesState(state);
    timers.advance(Model::kAutosaveDelay);
    ASSERT_TRUE(page.notesSaveError());
    // Still full: each try fails, the old notes stay whole.
    for (int second = 0; second < 5; ++second) timers.advance(1s);
    EXPECT_TRUE(page.notesSaveError());
    EXPECT_EQ(vd::paths::readFileIfReadable(disk / "F.notes.html"), "<p>first</p>");

    disk.release();
    int changes = 0;
    QObject::connect(&page, &ViewModel::changed, [&] { ++changes; });
    for (int second = 0; second < 3; ++second) timers.advance(1s);
    EXPECT_TRUE(vd::paths::readFileIfReadable(disk / "F.notes.html") == editorHtml) << "the notes were not written";
    EXPECT_TRUE(MeetingStore::notesState(disk.path(), "F") == state) << "the editor's state was not written";
    EXPECT_EQ(page.notesSaveError(), std::nullopt);
    EXPECT_EQ(page.pushError(), std::nullopt);
    EXPECT_GE(changes, 1) << "the message went without the page being told";
}

// Another failure told while the notes wait on a full disk (a speaker's
// name that could not be saved either) stays in the page's notice: the
// notes' retries, failing as before, had put their own message back over
// it within seconds, and the name's failure was no longer told anywhere.
// The notes' own line keeps saying what they wait for.
TEST_F(PageTest, TheNotesRetryOnAFullDiskLeavesAnotherFailuresNoticeInView) {
    vd::test::SmallDisk disk(256 * 1024);
    if (!disk.available()) GTEST_SKIP() << disk.whyUnavailable();
    Model& page = pageOn(disk);
    page.saveNotes("<p>first</p>");
    disk.fill();
    editorHtml = "<p>" + std::string(64 * 1024, 'x') + "</p>";
    page.notesChanged(editorHtml);
    timers.advance(Model::kAutosaveDelay);
    ASSERT_TRUE(page.notesSaveError());
    const QString notesMessage = *page.notesSaveError();
    ASSERT_EQ(page.pushError(), notesMessage);

    const QString nameMessage = u"Couldn't save the speaker name: the disk is full"_s;
    page.setPushError(nameMessage);
    for (int second = 0; second < 30; ++second) timers.advance(1s);
    EXPECT_EQ(page.pushError(), nameMessage);
    EXPECT_EQ(page.notesSaveError(), notesMessage);
    EXPECT_EQ(vd::paths::readFileIfReadable(disk / "F.notes.html"), "<p>first</p>");

    // A different failure of the notes is news again.
    disk.release();
    std::filesystem::remove(disk / "F.notes.html");
    std::filesystem::create_directory(disk / "F.notes.html");
    page.flushNotes();
    ASSERT_TRUE(page.notesSaveError());
    EXPECT_NE(*page.notesSaveError(), notesMessage);
    EXPECT_EQ(page.pushError(), page.notesSaveError());
}

// The web editor's saved state is written apart from the notes: its
// failure on a full disk reads in the same words, and goes with the next
// save that works.
TEST_F(PageTest, AFullDiskThatRefusesTheEditorsStateSaysSoInWordsUntilASaveWorks) {
    vd::test::SmallDisk disk(256 * 1024);
    if (!disk.available()) GTEST_SKIP() << disk.whyUnavailable();
    Model& page = pageOn(disk);
    const std::string bigState(64 * 1024, 'y');
    for (const bool notesSaveClears : {true, false}) {
        disk.fill();
        page.saveNotesState(bigState);
        ASSERT_TRUE(page.notesSaveError());
        const QString message = *page.notesSaveError();
        EXPECT_TRUE(message.startsWith(
            u"Couldn’t save the notes on this computer. The disk that holds the recordings folder ("_s))
            << message.toStdString();
        EXPECT_TRUE(message.endsWith(u") is full."_s)) << message.toStdString();
        EXPECT_FALSE(message.contains(u"filesystem error"_s)) << message.toStdString();
        EXPECT_FALSE(message.contains(u".tmp-"_s)) << message.toStdString();
        EXPECT_FALSE(message.contains(u"ystate"_s)) << message.toStdString();
        EXPECT_EQ(page.pushError(), message);

        disk.release();
        if (notesSaveClears) {
            page.saveNotes("<p>saved</p>");
        } else {
            page.saveNotesState("state");
        }
        EXPECT_EQ(page.notesSaveError(), std::nullopt) << notesSaveClears;
        EXPECT_EQ(page.pushError(), std::nullopt) << notesSaveClears;
    }
    // Both failed: the state written again leaves the notes' failure shown.
    disk.fill();
    page.saveNotes("<p>" + std::string(64 * 1024, 'x') + "</p>");
    page.saveNotesState(bigState);
    disk.release();
    page.saveNotesState("state");
    EXPECT_TRUE(page.notesSaveError());
    page.saveNotes("<p>saved again</p>");
    EXPECT_EQ(page.notesSaveError(), std::nullopt);
}

TEST_F(PageTest, ARecordingTheDiskStoppedSaysWhyOnItsReview) {
    Model& page = make();
    page.showLive();
    session.startRecording("L1", wall - 10s);
    record("L1");
    const std::string notice = "The disk is full: the recording stopped at 0:10. What was recorded is kept.";
    session.current.statusLine = notice;
    session.current.stopNotice = notice;
    session.set(Kind::finalizing);
    session.set(Kind::reviewing);
    EXPECT_EQ(page.stage(), Stage::after);
    ASSERT_TRUE(page.stored());
    EXPECT_EQ(page.pushError(), QString::fromStdString(notice));

    // A meeting the library could not take: the session's line is shown.
    session.current = {};
    Model& other = make();
    other.showLive();
    session.current.statusLine = "Couldn't index this recording locally: no room";
    session.startRecording("L2", wall);
    session.set(Kind::finalizing);
    session.set(Kind::reviewing);
    EXPECT_EQ(other.pushError(), u"Couldn't index this recording locally: no room"_s);
}

TEST_F(PageTest, TheRecordingTakesTheNotesPlaceOnlyAfterTheNotesAreSaved) {
    Model& page = make();
    page.showStored(record("S"));
    page.notesChanged("<p>typed</p>");
    editorHtml = "<p>typed</p>";
    page.toggleVideo();
    EXPECT_EQ(page.leftPane(), Model::LeftPane::video);
    EXPECT_TRUE(page.videoExpanded());
    EXPECT_EQ(notesOnDisk("S"), "<p>typed</p>");  // saved before they were hidden
    page.toggleVideo();
    EXPECT_EQ(page.leftPane(), Model::LeftPane::notes);
    page.showStored(record("T"));
    EXPECT_EQ(page.leftPane(), Model::LeftPane::notes);
}

TEST_F(PageTest, AMarkerRemovedElsewhereIsNotWrittenBack) {
    Model& page = make();
    page.showStored(record("S"));
    page.addMarker(MeetingMarker::Kind::task, "Ship it");
    ASSERT_EQ(MeetingStore::markers(folder.path(), "S").size(), 1u);
    // The review removes it and writes the file; the page takes that list.
    MeetingStore::saveMarkers(folder.path(), "S", {});
    page.markersSaved({});
    page.addMarker(MeetingMarker::Kind::decision, "Go");
    const auto onDisk = MeetingStore::markers(folder.path(), "S");
    ASSERT_EQ(onDisk.size(), 1u);
    EXPECT_EQ(onDisk[0].text, "Go");
}

TEST_F(PageTest, NotesWaitForAnIdAndAReadyEditorAndReportAFailedWrite) {
    Model& page = make();
    page.showLive();
    page.notesChanged("<p>early</p>");
    timers.advance(3s);
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
    // The first recording names the page's files and flushes what was typed.
    editorHtml = "<p>early</p>";
    session.startRecording("L1", wall);
    EXPECT_EQ(notesOnDisk("L1"), "<p>early</p>");
    // A second recording does not rename the page.
    session.startRecording("L2", wall);
    EXPECT_EQ(page.meetingId(), "L1");

    editorReady = false;
    page.saveNotes("<p>not ready</p>");
    EXPECT_EQ(notesOnDisk("L1"), "<p>early</p>");
    EXPECT_EQ(page.notesSaveError(), std::nullopt);

    editorReady = true;
    Model::Services broken = services();
    broken.directory = folder / "missing";
    broken.files = diskMeetingPageFiles(folder / "missing");
    Model failing(std::move(broken));
    failing.setNotesEditor({[] { return true; }, [] { return std::string(); }, [] { return std::string(); }});
    StoredMeeting m;
    m.id = "X";
    failing.showStored(m);
    failing.saveNotes("<p>x</p>");
    ASSERT_TRUE(failing.notesSaveError());
    EXPECT_TRUE(failing.notesSaveError()->startsWith(u"Couldn’t save the notes on this computer. "_s));
    EXPECT_EQ(failing.pushError(), failing.notesSaveError());
}

// A folder standing where the notes file belongs is named as such (not the
// system's bare "Is a directory"), and once it is moved away the retry
// writes the notes.
TEST_F(PageTest, AFolderWhereTheNotesFileBelongsIsNamedAndTheRetryWritesOnceItIsGone) {
    vd::test::TempHome home;
    const std::filesystem::path recordings = home.path() / ".local/share/VellumoxDadez/recordings";
    std::filesystem::create_directories(recordings / "F.notes.html");
    Model::Services s = services();
    s.directory = recordings;
    s.files = diskMeetingPageFiles(recordings);
    Model page(std::move(s));
    page.setNotesEditor({[] { return true; }, [] { return std::string("<p>kept</p>"); },
                         [] { return std::string("kept"); }});
    StoredMeeting m;
    m.id = "F";
    page.showStored(m);
    page.saveNotes("<p>kept</p>");
    ASSERT_TRUE(page.notesSaveError());
    EXPECT_EQ(page.notesSaveError()->toStdString(),
              "Couldn\u2019t save the notes on this computer. \u201cF.notes.html\u201d in the recordings folder "
              "(~/.local/share/VellumoxDadez/recordings) is a folder, not a file.");

    std::filesystem::remove(recordings / "F.notes.html");
    timers.advance(Model::kNotesRetryDelay);
    EXPECT_EQ(vd::paths::readFileIfReadable(recordings / "F.notes.html"), "<p>kept</p>");
    EXPECT_EQ(page.notesSaveError(), std::nullopt);
}

TEST_F(PageTest, ADeletedMeetingsPageWritesNothingUnderItsId) {
    Model& page = make();
    page.showStored(record("D"));
    page.notesChanged("<p>pending</p>");
    page.meetingDeleted();
    // The meeting's files are removed now; the page must not bring any back.
    std::filesystem::remove_all(folder.path());
    std::filesystem::create_directories(folder.path());
    const int writesBefore = recordWrites;
    timers.advance(5s);
    editorHtml = "<p>late</p>";
    page.flushNotes();
    page.saveNotes("<p>late</p>");
    page.saveNotesState("state");
    page.addMarker(MeetingMarker::Kind::task, "After delete");
    page.pageClosing();
    EXPECT_EQ(page.meetingId(), std::nullopt);
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
    EXPECT_EQ(recordWrites, writesBefore);

    // The next meeting shown is written as usual.
    page.showStored(record("E"));
    page.saveNotes("<p>e</p>");
    EXPECT_EQ(notesOnDisk("E"), "<p>e</p>");
}

TEST_F(PageTest, AnEditorStateTheEditorRefusedIsSetAsideAndNeverOverwritten) {
    Model& page = make();
    page.showStored(record("S"));
    const auto state = folder.path() / "S.notes.ystate";
    auto contents = [](const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    for (const std::string bad : {"first bad state", "second bad state"}) {
        std::ofstream(state, std::ios::binary) << bad;
        std::string line;
        page.setAsideNotesState("The saved editor state was not used: it is not Base64.",
                                [&](const std::string& said) { line = said; });
        EXPECT_NE(line.find("The saved editor state was not used"), std::string::npos) << line;
        EXPECT_FALSE(std::filesystem::exists(state));
        page.saveNotesState("new state");
        EXPECT_EQ(contents(state), "new state");
    }
    EXPECT_EQ(contents(folder.path() / "S.notes.ystate.bad"), "first bad state");
    EXPECT_EQ(contents(folder.path() / "S.notes.ystate.bad-2"), "second bad state");
}

TEST_F(PageTest, MarkersTakeTheirMomentWhileRecordingAndKeepWhatOthersStored) {
    Model& page = make();
    page.showLive();
    // Started ten minutes ago, 90.5 s recorded: the rest was paused.
    session.startRecording("L1", wall - 600s);
    session.recorded = 90.5;
    page.addMarker(MeetingMarker::Kind::task, "Send the deck", 5);
    ASSERT_EQ(page.markers().size(), 1u);
    const MeetingMarker& made = page.markers()[0];
    EXPECT_EQ(made.atMs, 90500);
    EXPECT_EQ(page.markerTimes().at(made.id), 90500);
    EXPECT_FALSE(made.approved);
    EXPECT_FALSE(made.sent);
    EXPECT_EQ(made.fields, std::nullopt);

    // Another writer marked it sent; the page's next marker keeps that.
    auto onDisk = MeetingStore::markers(folder.path(), "L1");
    ASSERT_EQ(onDisk.size(), 1u);
    onDisk[0].sent = true;
    MeetingStore::saveMarkers(folder.path(), "L1", onDisk);
    page.addMarker(MeetingMarker::Kind::decision, "Ship Friday");
    onDisk = MeetingStore::markers(folder.path(), "L1");
    ASSERT_EQ(onDisk.size(), 2u);
    EXPECT_TRUE(onDisk[0].sent);
    EXPECT_EQ(onDisk[1].text, "Ship Friday");

    // On a stored meeting the caller's time stands, or none.
    Model& stored = make();
    stored.showStored(record("S"));
    stored.addMarker(MeetingMarker::Kind::quote, "Nice");
    stored.addMarker(MeetingMarker::Kind::task, "From chat", 42000);
    EXPECT_EQ(stored.markers()[0].atMs, std::nullopt);
    EXPECT_EQ(stored.markers()[1].atMs, 42000);
    EXPECT_TRUE(stored.markerTimes().empty());
}

TEST_F(PageTest, AStoppedRecordingBecomesTheStoredMeeting) {
    Model& page = make();
    page.showLive();
    session.startRecording("L1", wall);
    record("L1", "Meeting — today");
    page.editTitle("  Kickoff  ");
    editorHtml = "<p>notes</p>";
    page.setPendingLiveDestination("P1", "F1");
    session.set(Kind::finalizing);
    EXPECT_FALSE(page.stored());
    session.set(Kind::reviewing);
    ASSERT_TRUE(page.stored());
    EXPECT_EQ(page.stage(), Stage::after);
    const StoredMeeting onDisk = MeetingStore::load(folder.path(), "L1");
    EXPECT_EQ(onDisk.title, "Kickoff");
    EXPECT_EQ(onDisk.notesFile, "L1.notes.html");
    EXPECT_EQ(onDisk.targetProjectId, "P1");
    EXPECT_EQ(onDisk.targetFolderId, "F1");
    EXPECT_EQ(page.pendingLiveProjectId(), std::nullopt);
    EXPECT_TRUE(pushes.empty());  // a local meeting pushes nothing

    // A meeting in the service sends tasks, notes and names.
    session = LiveSession{};
    Model& filed = make();
    filed.showLive();
    StoredMeeting inService = record("L2");
    inService.projectId = "P9";
    inService.state = StoredMeeting::State::inVellumox;
    MeetingStore::writeWholeRecord(folder.path(), inService);
    editorHtml.clear();
    filed.editTitle("   ");  // blank: the stored title stays
    recordAndStop("L2");
    EXPECT_EQ(pushes, (std::vector<std::string>{"tasks:L2", "notes:L2", "names:L2"}));
    const StoredMeeting kept = MeetingStore::load(folder.path(), "L2");
    EXPECT_EQ(kept.title, "Standup");
    EXPECT_EQ(kept.notesFile, std::nullopt);
    EXPECT_EQ(filed.title(), "Standup");  // the page shows the title it was filed under
}

// The window left for another section and came back: the page made again
// over a recording in review shows it as filed (trimmed since it stopped),
// and sends nothing to the service a second time.
TEST_F(PageTest, APageMadeAgainOverARecordingInReviewShowsItAsFiled) {
    Model& first = make();
    first.showLive();
    StoredMeeting inService = record("L4", "Pilot planning call");
    inService.projectId = "P9";
    inService.state = StoredMeeting::State::inVellumox;
    MeetingStore::writeWholeRecord(folder.path(), inService);
    recordAndStop("L4");
    ASSERT_EQ(pushes.size(), 3u);
    inService.trim = RecordingTrim{2, 5};
    MeetingStore::writeWholeRecord(folder.path(), inService);
    first.pageClosing();

    Model& again = make();
    again.showLive();
    ASSERT_TRUE(again.stored());
    EXPECT_EQ(again.stage(), Stage::after);
    EXPECT_EQ(again.title(), "Pilot planning call");
    EXPECT_EQ(again.stored()->trim, (RecordingTrim{2, 5}));
    EXPECT_EQ(pushes.size(), 3u) << "the page sent the meeting again";

    // Without a record (the library could not take it) the session's line says why.
    session = LiveSession{};
    session.current.statusLine = "Couldn't index this recording locally: no room";
    session.startRecording("L5", wall);
    session.set(Kind::finalizing);
    session.set(Kind::reviewing);
    Model& unfiled = make();
    unfiled.showLive();
    EXPECT_FALSE(unfiled.stored());
    EXPECT_EQ(unfiled.pushError(), u"Couldn't index this recording locally: no room"_s);
}

// The title typed on the setup card goes with the recording, not through the
// page's field: once stored, the page shows it.
TEST_F(PageTest, TheTitleTypedOnTheSetupCardIsThePagesOnceStored) {
    session.openSetup("");
    Model& page = make();
    page.showLive();
    EXPECT_EQ(page.title(), "");
    session.startRecording("L3", wall);
    record("L3", "Pilot planning call");
    session.set(Kind::finalizing);
    session.set(Kind::reviewing);
    ASSERT_TRUE(page.stored());
    EXPECT_EQ(page.title(), "Pilot planning call");
    EXPECT_EQ(MeetingStore::load(folder.path(), "L3").title, "Pilot planning call");
}

TEST_F(PageTest, LeavingNeverStopsARunningRecording) {
    struct Case {
        const char* name;
        Kind state;
        bool setup;
        bool asks;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"recording", Kind::recording, false, true, {}},
        {"paused", Kind::paused, false, true, {}},
        {"warming", Kind::warming, false, true, {}},
        {"finalizing", Kind::finalizing, false, false, {}},
        {"reviewing", Kind::reviewing, false, false, {"dismissReview"}},
        {"setup open", Kind::idle, true, false, {"cancelSetup"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session = LiveSession{};
        leaves = 0;
        if (c.setup) session.openSetup("T");
        Model& page = make();
        page.showLive();
        session.current.state = {c.state, {}};
        session.current.active = ActiveMeeting{};
        session.publish();
        page.back();
        EXPECT_EQ(page.showLeaveConfirm(), c.asks);
        EXPECT_EQ(leaves, c.asks ? 0 : 1);
        if (c.asks) {
            page.stay();
            EXPECT_FALSE(page.showLeaveConfirm());
            EXPECT_EQ(leaves, 0);
            page.back();
            page.confirmLeave();
            EXPECT_EQ(leaves, 1);
        }
        EXPECT_EQ(session.calls, c.calls);
    }
    // A stored meeting's page leaves at once while another recording runs.
    session = LiveSession{};
    session.current.state = {Kind::recording, {}};
    leaves = 0;
    Model& stored = make();
    stored.showStored(record("S"));
    stored.back();
    EXPECT_FALSE(stored.showLeaveConfirm());
    EXPECT_EQ(leaves, 1);
}

TEST_F(PageTest, TheBannerNamesTheFailureAndOffersMicSettingsForMicProblems) {
    struct Case {
        std::string message;
        bool microphone;
    };
    const Case cases[] = {
        {"No microphone is connected.", true},
        {"MIC busy", true},
        {"The dynamic range failed", true},  // the letters inside another word count too
        {"The screen could not be captured.", false},
    };
    for (const Case& c : cases) EXPECT_EQ(Model::isMicrophoneProblem(c.message), c.microphone) << c.message;

    Model& page = make();
    page.showLive();
    session.set(Kind::error, "No microphone is connected.");
    EXPECT_EQ(page.recordingError(), "No microphone is connected.");
    page.openMicrophoneSettings();
    EXPECT_EQ(privacy, std::vector<Permissions::Kind>{Permissions::Kind::microphone});
    session.current.localDestination.projectId = "P1";
    session.publish();
    page.tryAgain();
    EXPECT_EQ(session.calls, std::vector<std::string>{"requestSetup:P1"});
    // An open setup reports its own problems.
    session.openSetup("");
    session.publish();
    EXPECT_EQ(page.recordingError(), std::nullopt);

    // No banner on a stored meeting's page; its notices, the page's first.
    Model& stored = make();
    stored.showStored(record("S"));
    EXPECT_EQ(stored.recordingError(), std::nullopt);
    stored.setPushError(u"Couldn't save the transcript: denied"_s);
    EXPECT_EQ(stored.notices(), std::vector<QString>{u"Couldn't save the transcript: denied"_s});
}

TEST_F(PageTest, TheRailTogglesItsPanelAndNamesItsTabsByStage) {
    Model& page = make();
    page.showLive();
    EXPECT_EQ(page.railLabel(Model::RailTab::assistant), u"Assistant"_s);
    page.selectRailTab(Model::RailTab::assistant);  // the open tab: closes
    EXPECT_FALSE(page.railOpen());
    page.selectRailTab(Model::RailTab::assistant);
    EXPECT_TRUE(page.railOpen());
    page.selectRailTab(Model::RailTab::transcript);
    EXPECT_EQ(page.railTab(), Model::RailTab::transcript);
    page.closeRail();
    page.selectRailTab(Model::RailTab::agenda);  // a closed rail opens on the tab clicked
    EXPECT_TRUE(page.railOpen());
    EXPECT_EQ(page.railTab(), Model::RailTab::agenda);
    EXPECT_EQ(page.railTitle(Model::RailTab::agenda), u"Agenda"_s);
    EXPECT_EQ(page.railTitle(Model::RailTab::agenda, u"2/5"_s), u"Agenda · 2/5"_s);

    Model& stored = make();
    stored.showStored(record("S"));
    EXPECT_EQ(stored.railLabel(Model::RailTab::assistant), u"Review"_s);
}

TEST_F(PageTest, LiveSegmentsMergeIncrementallyAndANewRecordingStartsOver) {
    Model& page = make();
    page.showLive();
    ASSERT_TRUE(session.segmentsHandler);
    session.segmentsHandler({{1, 0, 1500, "hello", "s1", true}});
    session.segmentsHandler({{1, 0, 1500, "hello", "s1", true}, {2, 30000, 31000, "later", "s2", true}});
    ASSERT_EQ(page.blocks().size(), 2u);
    EXPECT_EQ(page.blocks()[1].speakerKey, "s2");
    session.segmentsHandler({{1, 0, 800, "new", "s3", true}});
    ASSERT_EQ(page.blocks().size(), 1u);
    EXPECT_EQ(page.blocks()[0].speakerKey, "s3");
}

// The final pass files the meeting under its own speaker keys: once stored,
// the page's transcript (and so every name and count on it) is the stored
// one, and a late publish of the live transcript changes nothing.
TEST_F(PageTest, AStoppedRecordingShowsTheStoredFinalTranscript) {
    Model::Services s = services();
    s.transcript = [this](const std::string& id) { return MeetingStore::loadSegments(folder.path(), id); };
    model = std::make_unique<Model>(std::move(s));
    Model& page = *model;
    page.showLive();
    session.startRecording("F1", wall);
    session.segmentsHandler({{1, 0, 1500, "hello", "mic", true}, {2, 2000, 3500, "hi", "s1", true}});
    ASSERT_EQ(page.blocks().size(), 2u);
    StoredMeeting filed = record("F1");
    filed.speakerKeys = {"mic", "final_S1"};
    MeetingStore::save(folder.path(), filed,
                         {{1, 0, 1500, "Hello.", "mic", true}, {2, 2000, 3500, "Hi there.", "final_S1", true}});
    session.set(Kind::finalizing);
    session.set(Kind::reviewing);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return page.blocks().size() == 2 && page.blocks()[1].speakerKey == "final_S1"; }, 5000));
    EXPECT_EQ(page.blocks()[1].text, "Hi there.");
    session.segmentsHandler(
        {{1, 0, 1500, "hello", "mic", true}, {2, 2000, 3500, "hi", "s1", true}, {3, 4000, 5000, "late", "s2", true}});
    EXPECT_EQ(page.blocks().size(), 2u);
    EXPECT_EQ(page.blocks()[1].speakerKey, "final_S1");
}

TEST_F(PageTest, DestinationAndLiveNotesTargetFollowTheRecordingThenTheRecord) {
    Model& page = make();
    page.showLive();
    session.current.localDestination.projectId = "P-live";
    session.current.localDestination.agenda = meetings::AgendaDestination{};
    session.current.localDestination.agenda->projectId = "P-live";
    session.current.localDestination.agenda->agendaId = "A-live";
    session.startRecording("L1", wall);
    EXPECT_EQ(page.destinationProjectId(), "P-live");
    EXPECT_EQ(page.pushedAgenda(), std::nullopt);  // a local recording
    // Signed out: nothing is co-edited.
    EXPECT_EQ(page.liveNotesTarget(), std::nullopt);
    EXPECT_TRUE(liveNotes.empty());
    signedIn = true;
    const Model::LiveNotesTarget target{"L1", "P-live", "A-live"};
    EXPECT_EQ(page.liveNotesTarget(), target);
    session.publish();               // the target changed: bound
    page.notesEditorReadyChanged();  // the editor reloaded: bound again
    session.publish();               // the same target: no rebinding
    EXPECT_EQ(liveNotes, (std::vector<std::optional<Model::LiveNotesTarget>>{target, target}));
    signedIn = false;
    session.publish();
    ASSERT_EQ(liveNotes.size(), 3u);
    EXPECT_EQ(liveNotes[2], std::nullopt);  // signing out ends it
    // The service refusing the sign-in, or taking it again, changes only
    // the account (the name stays): co-editing follows it all the same.
    signedIn = true;
    page.accountChanged();
    ASSERT_EQ(liveNotes.size(), 4u);
    EXPECT_EQ(liveNotes[3], target);
    signedIn = false;
    page.accountChanged();
    ASSERT_EQ(liveNotes.size(), 5u);
    EXPECT_EQ(liveNotes[4], std::nullopt);

    // A stored meeting filed with another service is not co-edited.
    StoredMeeting filed = record("S");
    filed.projectId = "P";
    filed.agendaId = "A";
    filed.targetProjectId = "T";
    filed.state = StoredMeeting::State::inVellumox;
    filed.webOrigin = "https://other.example";
    signedIn = true;
    Model& stored = make();
    stored.showStored(filed);
    EXPECT_EQ(stored.liveNotesTarget(), std::nullopt);
    EXPECT_EQ(stored.destinationProjectId(), "T");
    EXPECT_EQ(stored.pushedAgenda(), (Model::PushedAgenda{"P", "A"}));
    filed.webOrigin = webBase;
    stored.showNothing();
    stored.showStored(filed);
    EXPECT_EQ(stored.liveNotesTarget(), (Model::LiveNotesTarget{"S", "P", "A"}));
    filed.state = StoredMeeting::State::localOnly;
    stored.showNothing();
    stored.showStored(filed);
    EXPECT_EQ(stored.pushedAgenda(), std::nullopt);
}

// The block under the playhead maps transcript time onto the audio when
// the transcript clock runs more than 5 % past it.
TEST_F(PageTest, ThePlayheadFindsItsBlockOnTheAudiosClock) {
    struct Case {
        std::int64_t spanEndMs;
        double position;
        std::optional<std::size_t> playing;
    };
    const Case cases[] = {
        {120000, 50, 1},  // scaled: the block at 60 s starts at 50 s
        {120000, 49.9, 0},
        {104000, 50, 0},              // within 5 %: 60 s stays 60 s
        {104000, 60, 1},              // a time equal to a block's start selects it
        {104000, 0.5, std::nullopt},  // before the first block
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spanEndMs);
        testing::FakePlayback playback;
        playback.duration = 100;
        Model::Services s = services(false);
        s.playback = playback.controller.get();
        s.transcript = [&](const std::string&) {
            return std::vector<LiveSegment>{{1, 1000, 2000, "one", "s1", true},
                                            {2, 60000, c.spanEndMs, "two", "s2", true}};
        };
        Model page(std::move(s));
        StoredMeeting m = record("S");
        m.screenClips = std::vector<ScreenCaptureClip>{{"c1", "a.mov", "", 0, 50, {}}, {"c2", "b.mov", "", 50, 90, {}}};
        page.showStored(m);
        ASSERT_TRUE(QTest::qWaitFor([&] { return page.blocks().size() == 2 && playback.player; }, 5000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return playback.controller->available(); }, 5000));
        playback.player->position = c.position;
        playback.controller->clock().setProgress(c.position / 100);
        EXPECT_EQ(page.playingBlockIndex(), c.playing);
        // A clip ending at the time is not current; one starting there is.
        EXPECT_EQ(page.currentClipFile(), c.position >= 50 ? "b.mov" : "a.mov");
    }
}

TEST_F(PageTest, APendingSeekOpensTheTranscriptOnce) {
    std::optional<std::int64_t> pending = 42000;
    Model::Services s = services();
    s.takePendingSeekMs = [&] { return std::exchange(pending, std::nullopt); };
    Model page(std::move(s));
    page.showStored(record("S"));
    EXPECT_EQ(page.railTab(), Model::RailTab::transcript);
    EXPECT_EQ(page.pendingScrollMs(), 42000);
    EXPECT_EQ(pending, std::nullopt);
    page.showNothing();
    page.showStored(record("S"));
    EXPECT_EQ(page.railTab(), Model::RailTab::assistant);
    EXPECT_EQ(page.pendingScrollMs(), std::nullopt);
}

// A new setup on the live route is a new page: fresh state, no old id.
TEST_F(PageTest, ANewSetupOnTheLiveRouteStartsAFreshPage) {
    session.current.workspaceId = "W1";
    Model& page = make();
    page.showLive();
    session.startRecording("L1", wall);
    page.selectRailTab(Model::RailTab::transcript);
    page.setPushError(u"old"_s);
    const std::string first = page.identity();
    session.set(Kind::idle);
    session.current.active.reset();
    session.current.workspaceId = "W2";
    session.openSetup("Next");
    session.publish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.identity() != first; }, 2000));
    EXPECT_EQ(page.meetingId(), std::nullopt);
    EXPECT_EQ(page.title(), "Next");
    EXPECT_EQ(page.pushError(), std::nullopt);
    EXPECT_EQ(page.stage(), Stage::prepared);
    EXPECT_EQ(page.railTab(), Model::RailTab::agenda);
}

// A live page shows a session only while it runs something: once a
// review ends with no new setup, the page routes to the meeting it
// reviewed (its notes, player and title go on there); with nothing
// reviewed it goes. A review that ends as a new setup opens stays live.
TEST_F(PageTest, ALivePageWhoseReviewEndsShowsTheStoredMeetingOrGoes) {
    std::vector<std::string> opened;
    const auto page = [&] {
        Model::Services s = services();
        s.openStored = [&](std::shared_ptr<const StoredMeeting> m) { opened.push_back(m ? m->id : "none"); };
        model = std::make_unique<Model>(std::move(s));
        return model.get();
    };
    const auto endReview = [&] {
        session.current.active.reset();
        session.set(Kind::idle);
    };

    // Reviewed, then the review ends: the stored meeting's page.
    session = LiveSession{};
    page()->showLive();
    record("R1", "Kiosk sync");
    recordAndStop("R1");
    ASSERT_TRUE(model->stored());
    endReview();
    EXPECT_TRUE(opened.empty()) << "routed inside the session's own handler";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opened.empty(); }, 2000));
    EXPECT_EQ(opened, std::vector<std::string>{"R1"});
    EXPECT_EQ(leaves, 0);

    // The review ends at once (the next recording asked for and turned
    // down) while the files are still busy with the meeting just filed:
    // once it is read, the stored meeting's page all the same.
    opened.clear();
    session = LiveSession{};
    testing::HeldQueue busy;
    {
        Model::Services s = services();
        s.filesQueue = busy.queue();
        s.openStored = [&](std::shared_ptr<const StoredMeeting> m) { opened.push_back(m ? m->id : "none"); };
        model = std::make_unique<Model>(std::move(s));
    }
    model->showLive();
    record("R2", "Gate review");
    recordAndStop("R2");
    endReview();
    QTest::qWait(50);
    EXPECT_EQ(leaves, 0) << "the page left the meeting it had not read yet";
    busy.run();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opened.empty(); }, 2000));
    EXPECT_EQ(opened, std::vector<std::string>{"R2"});
    EXPECT_EQ(leaves, 0);

    // The review ends as the next recording is asked for: the page stays.
    opened.clear();
    session = LiveSession{};
    page()->showLive();
    recordAndStop("R1");
    session.current.active.reset();
    session.current.state = {Kind::idle, {}};
    session.openSetup("Next");
    session.publish();
    QTest::qWait(50);
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(leaves, 0);

    // A live page made over a session that runs nothing (back from
    // Settings after the review ended) shows no empty session: it goes.
    session = LiveSession{};
    leaves = 0;
    page()->showLive();
    ASSERT_TRUE(QTest::qWaitFor([&] { return leaves == 1; }, 2000)) << "an empty session page stayed";
    EXPECT_TRUE(opened.empty());
}

TEST_F(PageTest, InfoModeAndLockFollowTheRecordingThenTheRecord) {
    using K = Model::InfoMode::Kind;
    Model& page = make();
    page.showLive();
    page.setPendingLiveDestination("P", "F");
    EXPECT_EQ(page.infoMode(), (Model::InfoMode{K::liveLocal, "P", "F"}));
    ActiveMeeting streamed;
    streamed.localId = "L";
    streamed.projectId = "PS";
    streamed.agendaId = "AS";
    session.current.active = streamed;
    session.set(Kind::recording);
    EXPECT_EQ(page.infoMode(), (Model::InfoMode{K::liveStreamed, "PS", std::nullopt}));
    EXPECT_TRUE(page.destinationLocked(false));
    EXPECT_EQ(page.pushedAgenda(), (Model::PushedAgenda{"PS", "AS"}));

    Model& stored = make();
    StoredMeeting m = record("S");
    m.targetProjectId = "T";
    stored.showStored(m);
    EXPECT_EQ(stored.infoMode(), (Model::InfoMode{K::storedLocal, "T", std::nullopt}));
    EXPECT_FALSE(stored.destinationLocked(false));
    EXPECT_TRUE(stored.destinationLocked(true));
}

// A saved trim rebuilds the transcript (all of it for none) and reloads the
// player; the page's other state stays. The page's own blocks, its lanes'
// and faces', keep a line across the cut, cut to it; the transcript tab
// lists only the lines wholly inside, as the review and the service take
// them. The whole transcript is held once: without a trim it is both, and
// the same object across a trim.
TEST_F(PageTest, ASavedTrimRebuildsTheTranscriptAndKeepsThePage) {
    testing::FakePlayback playback;
    Model::Services s = services(false);
    s.playback = playback.controller.get();
    s.transcript = [](const std::string&) {
        return std::vector<LiveSegment>{{1, 1000, 2000, "early", "s1", true},
                                        {2, 29500, 30500, "on the cut", "s3", true},
                                        {3, 60000, 61000, "late", "s2", true}};
    };
    Model page(std::move(s));
    page.setNotesEditor({[] { return true; }, [] { return std::string("<p>n</p>"); }, [] { return std::string(); }});
    page.showStored(record("S"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.blocks().size() == 3; }, 5000));
    EXPECT_TRUE(page.storedTranscriptRead());
    EXPECT_EQ(page.sharedBlocks(), page.wholeBlocks());
    EXPECT_EQ(page.listedBlocks(), page.wholeBlocks());
    const panel::SharedBlocks whole = page.wholeBlocks();
    page.selectRailTab(Model::RailTab::agenda);
    page.notesChanged("<p>pending</p>");
    const int builds = playback.builds;
    page.trimSaved(RecordingTrim{30, 90});
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.blocks().size() == 2; }, 5000));
    EXPECT_EQ(page.blocks()[0].speakerKey, "s3");
    EXPECT_EQ(page.blocks()[0].atMs, 30000);
    ASSERT_EQ(page.listedBlocks()->size(), 1u);
    EXPECT_EQ(page.listedBlocks()->at(0).text, "late");
    EXPECT_EQ(page.clockSpanMs(), 61000);  // from every segment, not only the kept ones
    EXPECT_EQ(page.wholeBlocks(), whole);
    EXPECT_EQ(page.stored()->trim, (RecordingTrim{30, 90}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return playback.builds > builds; }, 5000));
    EXPECT_EQ(page.railTab(), Model::RailTab::agenda);
    timers.advance(2s);
    EXPECT_EQ(notesOnDisk("S"), "<p>pending</p>");  // the autosave still runs
    page.trimSaved(std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.blocks().size() == 3; }, 5000));
    EXPECT_EQ(page.sharedBlocks(), whole);
    EXPECT_EQ(page.listedBlocks(), whole);
}

}  // namespace
}  // namespace vd::app::workspace

namespace vd::app::workspace {
namespace {

using namespace std::chrono_literals;

std::int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The typist of KilledWhileTyping: a stored meeting's page with its real
// timers, a word every half second, each word logged with the moment it
// was typed before the page hears of it. Runs until it is killed.
TEST(NotesKillTest, ChildTypesUntilKilled) {
    const char* into = std::getenv("VD_NOTES_INTO");
    if (!into) GTEST_SKIP() << "run by SteadyTypingSurvivesAKill";
    const std::filesystem::path folder(into);
    StoredMeeting m;
    m.id = "K";
    m.title = "Typing";
    m.micFile = "K.mic.wav";
    MeetingStore::writeWholeRecord(folder, m);
    MeetingWorkspaceModel::Services services;
    services.directory = folder;
    services.files = diskMeetingPageFiles(folder);
    services.filesQueue = offUiPageFileQueue();
    MeetingWorkspaceModel page(std::move(services));
    std::string typed;
    page.setNotesEditor({[] { return true; }, [&] { return typed; }, [&] { return typed; }});
    page.showStored(m);
    std::ofstream log(folder / "typed.log");
    QTimer typist;
    int word = 0;
    QObject::connect(&typist, &QTimer::timeout, [&] {
        typed += " w" + std::to_string(++word);
        log << steadyMs() << ' ' << word << std::endl;
        page.notesChanged(typed);
    });
    typist.start(500);
    QTest::qWait(120000);
}

TEST(NotesKillTest, SteadyTypingSurvivesAKill) {
    vd::test::TempDir dir;
    auto environment = vd::test::environmentWithout({"VD_NOTES_INTO"});
    environment.push_back("VD_NOTES_INTO=" + dir.path().string());
    const pid_t child = vd::test::spawnChild({std::filesystem::read_symlink("/proc/self/exe").string(),
                                              "--gtest_filter=NotesKillTest.ChildTypesUntilKilled"},
                                             environment, "", (dir / "child.log").string());
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(dir / "typed.log"); }, 20000));
    // Twenty-two seconds of typing without a pause, then kill -9.
    QTest::qWait(22000);
    ::kill(child, SIGKILL);
    const std::int64_t killedAt = steadyMs();
    ::waitpid(child, nullptr, 0);

    std::ifstream log(dir / "typed.log");
    std::int64_t at = 0;
    int word = 0, due = 0;
    while (log >> at >> word) {
        // A second of slack for a busy machine's timers.
        if (at <= killedAt - 11000) due = word;
    }
    ASSERT_GT(due, 10) << "the typist hardly typed";
    const auto notes = vd::paths::readFileIfReadable(dir / "K.notes.html");
    ASSERT_TRUE(notes) << "nothing typed reached the disk";
    // The notes are the words in order: holding word DUE, they hold all before it.
    const std::string mark = " w" + std::to_string(due);
    EXPECT_TRUE(notes->find(mark + " ") != std::string::npos || notes->ends_with(mark))
        << "the notes on disk end at: " << notes->substr(notes->size() > 40 ? notes->size() - 40 : 0);
}

}  // namespace
}  // namespace vd::app::workspace

namespace vd::app::workspace {
namespace {

TEST(JottedNoteTest, TasksAndDecisionsAreReadFromTheirPrefix) {
    using K = MeetingMarker::Kind;
    struct Case {
        std::string text;
        std::optional<std::string> kept;
        std::optional<std::pair<K, std::string>> marker;
    };
    const std::vector<Case> cases{
        {"  \n ", std::nullopt, std::nullopt},
        {"  Budget first \n", "Budget first", std::nullopt},
        {"Task: send the deck", "Task: send the deck", std::make_pair(K::task, std::string("send the deck"))},
        {"DECISION:  ship Friday", "DECISION:  ship Friday", std::make_pair(K::decision, std::string("ship Friday"))},
        {"Task:", "Task:", std::nullopt},
        {"Tasks: none", "Tasks: none", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto note = readJottedNote(c.text);
        ASSERT_EQ(note.has_value(), c.kept.has_value()) << c.text;
        if (!note) continue;
        EXPECT_EQ(note->text, *c.kept);
        EXPECT_EQ(note->marker, c.marker) << c.text;
    }
}

}  // namespace
}  // namespace vd::app::workspace

namespace vd::app::workspace {
namespace {

// A note jotted in the panel is kept: in the live page's editor while it is
// open on that meeting, else in the meeting's notes file; a task is also a
// marker.
TEST_F(PageTest, AJottedNoteGoesIntoTheOpenPageOrTheNotesFile) {
    JotRelay relay(diskMeetingPageFiles(folder.path()), testing::inlinePageFileQueue());
    // No page: the notes file gets a paragraph, the markers file the task.
    MeetingStore::saveNotesHTML(folder.path(), "J1", "<p>typed</p>");
    EXPECT_TRUE(relay.jot("J1", "Task: send <the> deck"));
    EXPECT_EQ(notesOnDisk("J1"), "<p>typed</p><p>Task: send &lt;the&gt; deck</p>");
    ASSERT_EQ(MeetingStore::markers(folder.path(), "J1").size(), 1u);
    EXPECT_EQ(MeetingStore::markers(folder.path(), "J1")[0].text, "send <the> deck");
    EXPECT_FALSE(relay.jot("J1", "   "));

    // The live page of that meeting takes it into its editor.
    std::vector<std::string> inserted;
    model = std::make_unique<Model>(services());
    model->setNotesEditor({[] { return true; }, [] { return std::string("<p>typed</p>"); },
                           [] { return std::string("typed"); },
                           [&inserted](const std::string& text) { inserted.push_back(text); }});
    model->showLive();
    session.startRecording("J2", wall);
    relay.attach(model.get());
    EXPECT_TRUE(relay.jot("J2", "Decision: ship it"));
    EXPECT_EQ(inserted, std::vector<std::string>{"Decision: ship it"});
    ASSERT_EQ(model->markers().size(), 1u);
    EXPECT_EQ(model->markers()[0].kind, MeetingMarker::Kind::decision);
    // The page's autosave writes it with the rest; the relay wrote nothing.
    EXPECT_EQ(notesOnDisk("J2"), "<p>typed</p>");
    // Another meeting's note does not go into this page.
    EXPECT_TRUE(relay.jot("J1", "later"));
    EXPECT_EQ(inserted.size(), 1u);
    relay.detach(model.get());
    model.reset();
    EXPECT_TRUE(relay.jot("J2", "after"));
    EXPECT_EQ(notesOnDisk("J2"), "<p>typed</p><p>after</p>");
}

}  // namespace
}  // namespace vd::app::workspace

namespace vd::app::workspace {
namespace {

// The record's action count follows the review's approvals, so the
// library's "Has actions" finds the meeting.
TEST_F(PageTest, TheRecordCountsApprovedAndSentActionItems) {
    Model& page = make();
    page.showStored(record("A1"));
    EXPECT_EQ(MeetingStore::load(folder.path(), "A1").actionsCount,
              std::nullopt);  // nothing to count, nothing written
    page.addMarker(MeetingMarker::Kind::task, "send the deck");
    page.addMarker(MeetingMarker::Kind::decision, "ship Friday");
    std::vector<MeetingMarker> reviewed = page.markers();
    reviewed[0].approved = true;
    page.markersSaved(reviewed);
    EXPECT_EQ(page.stored()->actionsCount, 1);
    EXPECT_EQ(MeetingStore::load(folder.path(), "A1").actionsCount, 1);
    reviewed[0].approved = false;
    reviewed[0].sent = true;
    page.markersSaved(reviewed);
    EXPECT_EQ(MeetingStore::load(folder.path(), "A1").actionsCount, 1);
    reviewed[0].sent = false;
    page.markersSaved(reviewed);
    EXPECT_EQ(MeetingStore::load(folder.path(), "A1").actionsCount, 0);
}

}  // namespace
}  // namespace vd::app::workspace

namespace vd::app::workspace {
namespace {

using namespace std::chrono_literals;

// Waits until everything queued on QUEUE before this call has run and
// handed its outcome back to the UI thread.
bool drained(const PageFileQueue& queue) {
    auto done = std::make_shared<bool>(false);
    queue([] {}, [done] { *done = true; });
    return QTest::qWaitFor([done] { return *done; }, 10000);
}

// The page reads and writes its files only through the queue, off the UI
// thread: a stored page, a live one that records, stops and is filed, with
// notes, editor state, markers and a refused state set aside.
TEST_F(PageTest, NoFileOfThePageIsTouchedOnTheUiThread) {
    auto files = std::make_shared<testing::MemoryPageFiles>();
    const PageFileQueue queue = offUiPageFileQueue();
    Model::Services s = services();
    s.files = files;
    s.filesQueue = queue;
    model = std::make_unique<Model>(std::move(s));
    editorHtml = "<p>agenda</p>";
    model->setNotesEditor({[] { return true; }, [this] { return editorHtml; }, [this] { return editorHtml; }});

    StoredMeeting stored = record("S");
    files->records["S"] = stored;
    MeetingMarker kept;
    kept.id = "m1";
    kept.kind = MeetingMarker::Kind::quote;
    kept.text = "kept";
    files->markerFiles["S"] = {kept};
    model->showStored(stored);
    model->saveNotes("<p>stored</p>", std::string("stored"));
    model->saveNotesState("state-1");
    model->addMarker(MeetingMarker::Kind::task, "send the deck");
    std::string said;
    model->setAsideNotesState("refused.", [&](const std::string& line) { said = line; });
    ASSERT_TRUE(drained(queue));
    EXPECT_EQ(model->markers().size(), 2u) << "the file's marker and the new one";

    model->showLive();
    session.startRecording("L", wall - 10s);
    model->notesChanged("<p>live</p>");
    model->flushNotes();
    StoredMeeting filed = record("L", "Retro");
    files->records["L"] = filed;
    session.set(Kind::finalizing);
    session.set(Kind::reviewing);
    ASSERT_TRUE(drained(queue));

    EXPECT_EQ(files->html["S"], "<p>stored</p>");
    EXPECT_EQ(files->markdown["S"], "stored");
    EXPECT_EQ(files->setAside, std::vector<std::string>{"S"});
    EXPECT_NE(said.find("It is kept as S.notes.ystate.bad"), std::string::npos) << said;
    ASSERT_EQ(files->markerFiles["S"].size(), 2u);
    EXPECT_EQ(files->html["L"], "<p>agenda</p>");
    ASSERT_TRUE(model->stored()) << "the stopped recording was not filed on the page";
    EXPECT_EQ(model->stored()->id, "L");
    EXPECT_EQ(model->stage(), Stage::after);

    std::lock_guard hold(files->lock);
    ASSERT_FALSE(files->threads.empty());
    const auto ui = std::this_thread::get_id();
    for (const auto& thread : files->threads) EXPECT_NE(thread, ui) << "a file call ran on the UI thread";
}

// What the page queued before it closed lands on the disk, in order: the
// later notes over the earlier, the markers merged with the file's, the
// editor's state; read back as bytes.
TEST_F(PageTest, WritesQueuedBeforeThePageClosesLandOnTheDiskInOrder) {
    const PageFileQueue queue = offUiPageFileQueue();
    Model::Services s = services();
    s.filesQueue = queue;
    model = std::make_unique<Model>(std::move(s));
    model->setNotesEditor({[] { return true; }, [this] { return editorHtml; }, [this] { return editorHtml; }});
    model->showStored(record("W"));
    ASSERT_TRUE(drained(queue));
    // Another writer's marker, stored while the page was open.
    MeetingMarker theirs;
    theirs.id = "theirs";
    theirs.kind = MeetingMarker::Kind::decision;
    theirs.text = "ship Friday";
    MeetingStore::saveMarkers(folder.path(), "W", {theirs});

    model->saveNotes("<p>first</p>", std::string("first"));
    model->saveNotes("<p>second</p>", std::string("second"));
    model->saveNotesState("AAEC");
    model->addMarker(MeetingMarker::Kind::task, "send the deck");
    editorHtml = "<p>last words</p>";
    model->pageClosing();
    model.reset();
    ASSERT_TRUE(drained(queue));

    EXPECT_EQ(notesOnDisk("W"), "<p>last words</p>");
    EXPECT_EQ(vd::paths::readFileIfReadable(folder / "W.notes.md"), "second");
    EXPECT_EQ(vd::paths::readFileIfReadable(folder / "W.notes.ystate"), "AAEC");
    const auto markers = MeetingStore::markers(folder.path(), "W");
    ASSERT_EQ(markers.size(), 2u);
    EXPECT_EQ(markers[0].id, "theirs");
    EXPECT_EQ(markers[1].text, "send the deck");
}

}  // namespace
}  // namespace vd::app::workspace

namespace vd::app::workspace {
namespace {

// A jotted note no page takes is appended off the UI thread; one that
// cannot be written says why, back on the UI thread.
TEST(JotRelayTest, ANoteNoPageTakesIsAppendedOffTheUiThreadAndAFailureIsTold) {
    auto files = std::make_shared<testing::MemoryPageFiles>();
    files->html["J"] = "<p>typed</p>";
    const PageFileQueue queue = offUiPageFileQueue();
    JotRelay relay(files, queue);
    std::vector<std::string> failures;
    const auto failed = [&](const std::string& why) { failures.push_back(why); };
    EXPECT_TRUE(relay.jot("J", "Task: book the room", failed));
    ASSERT_TRUE(drained(queue));
    EXPECT_TRUE(failures.empty());
    {
        std::lock_guard hold(files->lock);
        EXPECT_EQ(files->html["J"], "<p>typed</p><p>Task: book the room</p>");
        ASSERT_EQ(files->markerFiles["J"].size(), 1u);
        EXPECT_EQ(files->markerFiles["J"][0].text, "book the room");
        for (const auto& thread : files->threads) EXPECT_NE(thread, std::this_thread::get_id());
        files->failWrites = true;
    }
    EXPECT_TRUE(relay.jot("J", "later", failed));
    ASSERT_TRUE(drained(queue));
    EXPECT_EQ(failures, std::vector<std::string>{"The disk is full."});
}

}  // namespace
}  // namespace vd::app::workspace

namespace vd::app::workspace {
namespace {

// A meeting deleted from its page while the page's writes wait in the
// queue: none of them lands, so its notes and markers never come back
// beside the removed files.
TEST_F(PageTest, WritesStillQueuedWhenTheMeetingIsDeletedNeverLand) {
    const PageFileQueue queue = offUiPageFileQueue();
    Model::Services s = services();
    s.filesQueue = queue;
    model = std::make_unique<Model>(std::move(s));
    model->setNotesEditor({[] { return true; }, [this] { return editorHtml; }, [this] { return editorHtml; }});
    model->showStored(record("D"));
    ASSERT_TRUE(drained(queue));
    // The queue is held busy while the page queues its writes.
    std::promise<void> release;
    std::shared_future<void> held = release.get_future().share();
    queue([held] { held.wait(); }, [] {});
    model->saveNotes("<p>typed</p>");
    model->saveNotesState("AAEC");
    model->addMarker(MeetingMarker::Kind::task, "send the deck");
    model->meetingDeleted();
    release.set_value();
    ASSERT_TRUE(drained(queue));
    EXPECT_FALSE(std::filesystem::exists(folder / "D.notes.html"));
    EXPECT_FALSE(std::filesystem::exists(folder / "D.notes.ystate"));
    EXPECT_FALSE(std::filesystem::exists(folder / "D.markers.json"));
}

}  // namespace
}  // namespace vd::app::workspace
