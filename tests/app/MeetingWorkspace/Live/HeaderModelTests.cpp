#include <gtest/gtest.h>

#include <QTest>

#include <cmath>
#include <fstream>
#include <map>

#include "app/MeetingWorkspace/Live/LiveInterfaces.hpp"
#include "app/core/ByteCount.hpp"
#include "tests/app/MeetingWorkspace/Live/LiveFakes.hpp"
#include "tests/support/QtWait.hpp"
#include "tests/support/TempHome.hpp"

namespace {

using namespace vd::app;
using vd::app::workspace::live::LiveHeaderModel;
using vd::test::LiveSession;
using Kind = RecordingState::Kind;
using Transport = LiveHeaderModel::Transport;
using namespace std::chrono_literals;

// The fake session's recording starts at 1,000 s past the epoch.
const LiveHeaderModel::Clock::time_point kStart{std::chrono::seconds(1000)};

struct HeaderFixture {
    HeaderFixture() {
        session.dropSetup();
        LiveHeaderModel::Services services;
        services.session = &session;
        services.now = [this] { return now; };
        services.fileSize = [this](const std::filesystem::path& file) -> std::int64_t {
            const auto it = sizes.find(file.string());
            return it == sizes.end() ? 0 : it->second;
        };
        services.accountName = [this] { return account; };
        services.showFloatingPanel = [this] { ++floating; };
        services.openSettings = [this](Permissions::Kind kind) { opened.push_back(kind); };
        services.storageTick = 20ms;
        model = std::make_unique<LiveHeaderModel>(std::move(services));
    }
    void speak(const std::string& key) { session.add(0, 1000, "words", key); }

    LiveSession session;
    LiveHeaderModel::Clock::time_point now = kStart;
    std::map<std::string, std::int64_t> sizes;
    std::optional<std::string> account;
    int floating = 0;
    std::vector<Permissions::Kind> opened;
    std::unique_ptr<LiveHeaderModel> model;
};

TEST(LiveHeaderModelTest, TheStorageLineNamesWhereTheRecordingGoes) {
    HeaderFixture f;
    EXPECT_EQ(f.model->storageLine(), std::nullopt) << "no recording";
    f.sizes["/lib/mic_A.wav"] = 1'500'000;  // the system track does not exist
    f.session.set(Kind::warming);
    f.session.snap.active->isLocal = true;
    f.session.set(Kind::recording);
    const QString line =
        QStringLiteral("Saved on this computer · ") + QString::fromStdString(formatByteCount(1'500'000));
    EXPECT_EQ(f.model->storageLine(), line);

    // The files grow; the line follows on its next refresh.
    f.sizes["/lib/system_A.wav"] = 500'000;
    const QString grown =
        QStringLiteral("Saved on this computer · ") + QString::fromStdString(formatByteCount(2'000'000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.model->storageLine() == grown; }, 5000));

    f.session.snap.active->isLocal = false;
    f.session.publish();
    EXPECT_EQ(f.model->storageLine(), QStringLiteral("Streaming to Vellumox"));
    f.session.set(Kind::finalizing);
    EXPECT_EQ(f.model->storageLine(), std::nullopt);
}

// The line says what is on disk: with the real file sizes, a screen clip
// that grows while it is recorded grows the line, and a finished clip
// still counts.
TEST(LiveHeaderModelTest, TheStorageLineCountsTheScreenClipAsItGrows) {
    vd::test::TempDir dir;
    const auto grow = [](const std::filesystem::path& file, std::size_t bytes) {
        std::ofstream(file, std::ios::binary | std::ios::app) << std::string(bytes, 'x');
    };
    LiveSession session;
    session.dropSetup();
    LiveHeaderModel::Services services;
    services.session = &session;
    services.storageTick = 20ms;  // the shipped file size
    LiveHeaderModel model(std::move(services));
    session.set(Kind::warming);
    session.snap.active->isLocal = true;
    session.snap.active->micURL = dir / "mic_A.wav";
    session.snap.active->systemURL = dir / "system_A.wav";
    grow(dir / "mic_A.wav", 1'000'000);
    grow(dir / "system_A.wav", 200'000);
    const auto line = [](std::int64_t bytes) {
        return QStringLiteral("Saved on this computer · ") + QString::fromStdString(formatByteCount(bytes));
    };
    session.set(Kind::recording);
    EXPECT_EQ(model.storageLine(), line(1'200'000));

    // A clip starts: an empty file, then frames written into it.
    session.snap.screenRecording = true;
    session.snap.screenFiles = {dir / "screen_1.mov"};
    grow(dir / "screen_1.mov", 0);
    session.publish();
    EXPECT_EQ(model.storageLine(), line(1'200'000));
    grow(dir / "screen_1.mov", 3'000'000);
    VD_WAIT_EQ(model.storageLine(), line(4'200'000), 5000);
    grow(dir / "screen_1.mov", 2'000'000);
    VD_WAIT_EQ(model.storageLine(), line(6'200'000), 5000);

    // Finished, then a second clip being recorded: both count.
    session.snap.screenFiles.push_back(dir / "screen_2.mov");
    grow(dir / "screen_2.mov", 500'000);
    session.publish();
    EXPECT_EQ(model.storageLine(), line(6'700'000));
    EXPECT_EQ(model.compactStorageLine(), QString::fromStdString(formatByteCount(6'700'000)));
}

// The clock shows how long the recording is, not how long ago it started:
// a pause, or an input that stalls, adds nothing to it.
TEST(LiveHeaderModelTest, TheClockShowsTheLengthRecorded) {
    struct Case {
        double recorded;  // seconds the capture has written
        std::chrono::milliseconds wall;  // since the start
        const char* label;
    };
    const std::vector<Case> cases{{0, 0ms, "0:00"},
                                  {59.9, 60'000ms, "0:59"},
                                  {3600, 3'700'000ms, "1:00:00"},
                                  {3725, 3'725'000ms, "1:02:05"},
                                  {42, 600'000ms, "0:42"},  // paused or stalled for minutes
                                  {-1, 1'000ms, "0:00"},
                                  {std::nan(""), 1'000ms, "0:00"}};
    HeaderFixture f;
    f.session.recorded = 30;
    EXPECT_EQ(f.model->clockText(), QStringLiteral("0:00")) << "no recording";
    f.session.set(Kind::warming);
    f.session.set(Kind::recording);
    for (const auto& c : cases) {
        f.session.recorded = c.recorded;
        f.now = kStart + c.wall;
        EXPECT_EQ(f.model->clockText(), QString::fromLatin1(c.label)) << c.recorded;
    }
    f.session.set(Kind::paused);
    EXPECT_EQ(f.model->clockText(), QStringLiteral("PAUSED"));
}

TEST(LiveHeaderModelTest, TheTransportFollowsTheSessionState) {
    struct Case {
        Kind kind;
        Transport transport;
        bool recordingPart;
        const char* progress;
    };
    const std::vector<Case> cases{
        {Kind::warming, Transport::starting, true, "Starting the recording…"},
        {Kind::recording, Transport::controls, true, ""},
        {Kind::paused, Transport::controls, true, ""},
        {Kind::finalizing, Transport::finishing, false, "Finishing up…"},
        {Kind::reviewing, Transport::none, false, ""},
        {Kind::idle, Transport::none, false, ""},
        {Kind::error, Transport::none, false, ""},
    };
    for (const auto& c : cases) {
        HeaderFixture f;
        f.session.set(Kind::warming);  // an active recording
        f.session.set(c.kind);
        EXPECT_EQ(f.model->transport(), c.transport) << static_cast<int>(c.kind);
        EXPECT_EQ(f.model->sessionRecording(), c.recordingPart) << static_cast<int>(c.kind);
        if (*c.progress) {
            EXPECT_EQ(f.model->progressText(), QString::fromUtf8(c.progress));
        }
    }
    HeaderFixture f;
    f.session.snap.statusLine = "Transcribing the last minute…";
    f.session.set(Kind::finalizing);
    EXPECT_EQ(f.model->progressText(), QStringLiteral("Transcribing the last minute…"));
}

TEST(LiveHeaderModelTest, VoicesAreOrderedMicFirstThenByNumber) {
    HeaderFixture f;
    for (const char* key : {"s2", "mic", "s10", "s2", "s1"}) f.speak(key);
    EXPECT_EQ(f.model->voices(), (std::vector<std::string>{"mic", "s1", "s2", "s10"}));
    EXPECT_EQ(f.model->shownVoices(), (std::vector<std::string>{"mic", "s1", "s2"}));
}

TEST(LiveHeaderModelTest, TheCaptionCountsEveryVoiceAndNamesWhoIsTalking) {
    HeaderFixture f;
    EXPECT_EQ(f.model->voicesCaption(), QStringLiteral("Listening…"));
    EXPECT_EQ(f.model->voicesAccessibleName(), QStringLiteral("0 voices"));

    f.speak("s1");
    f.now += 8s;  // no longer talking
    EXPECT_EQ(f.model->talkingKey(), std::nullopt);
    EXPECT_EQ(f.model->voicesCaption(), QStringLiteral("1 voice"));
    EXPECT_EQ(f.model->voicesAccessibleName(), QStringLiteral("1 voice"));

    for (const char* key : {"s2", "s3", "s4", "s5"}) f.speak(key);
    f.now += 7900ms;
    EXPECT_EQ(f.model->shownVoices().size(), 3u);
    EXPECT_EQ(f.model->talkingKey(), "s5");
    EXPECT_EQ(f.model->voicesCaption(), QStringLiteral("Speaker 5 is talking"));
    EXPECT_EQ(f.model->voicesAccessibleName(), QStringLiteral("Speaker 5 is talking"));
    f.now += 100ms;
    EXPECT_EQ(f.model->voicesCaption(), QStringLiteral("5 voices"));
    EXPECT_EQ(f.model->voicesAccessibleName(), QStringLiteral("5 voices"));
    // Signed out, the user at the microphone is "You".
    f.speak("mic");
    EXPECT_EQ(f.model->voicesCaption(), QStringLiteral("You are talking"));
    EXPECT_EQ(f.model->voicesAccessibleName(), QStringLiteral("You are talking"));
}

// With no recogniser the recording keeps its audio (and the screen, when it
// is recorded) and nothing is transcribed: the caption says so rather than
// listening for voices.
TEST(LiveHeaderModelTest, AnAudioOnlyRecordingIsNotSaidToListen) {
    HeaderFixture f;
    f.session.set(Kind::warming);
    f.session.set(Kind::recording);
    EXPECT_EQ(f.model->voicesCaption(), QStringLiteral("Listening…"));
    f.session.snap.liveTranscriptOff = true;
    f.session.publish();
    EXPECT_EQ(f.model->voicesCaption(), QStringLiteral("Recording audio only"));
    EXPECT_EQ(f.model->voicesAccessibleName(), QStringLiteral("0 voices"));
    // With the screen recorded too it is not audio only, and still not
    // said to listen.
    f.session.snap.screenRecording = true;
    f.session.publish();
    EXPECT_EQ(f.model->voicesCaption(), QStringLiteral("Recording screen and audio"));
    f.session.snap.screenRecording = false;
    f.session.publish();
    EXPECT_EQ(f.model->voicesCaption(), QStringLiteral("Recording audio only"));
}

// The talker is on the track whose level is up, whatever segment came last.
TEST(LiveHeaderModelTest, TheTalkerIsOnTheTrackWhoseLevelIsUp) {
    struct Case {
        const char* name;
        float mic, call;
        std::optional<std::string> talking;
    };
    const std::vector<Case> cases{
        {"call up names the call voice", 0.02f, 0.6f, "s1"},
        {"mic up names the microphone", 0.5f, 0.05f, "mic"},
        {"both up: the last segment", 0.5f, 0.6f, "mic"},
        {"silence: the last segment", 0.0f, 0.0f, "mic"},
    };
    for (const Case& c : cases) {
        HeaderFixture f;
        f.speak("s1");
        f.speak("mic");  // the microphone's utterance ended last
        f.session.levels(c.mic, c.call);
        EXPECT_EQ(f.model->talkingKey(), c.talking) << c.name;
    }
    HeaderFixture f;
    f.speak("mic");
    f.session.levels(0.0f, 0.7f);  // a call voice not yet transcribed: no one is named
    EXPECT_EQ(f.model->talkingKey(), std::nullopt);
    EXPECT_EQ(f.model->voicesCaption(), QStringLiteral("1 voice"));
}

// Between the call voice's words its level dips: it keeps the word, and the
// microphone's speaker heard before is not named meanwhile.
TEST(LiveHeaderModelTest, TheCallVoiceKeepsTheWordThroughTheDipsOfItsSpeech) {
    HeaderFixture f;
    f.speak("s1");
    f.speak("mic");
    f.session.levels(0.0f, 0.6f);
    EXPECT_EQ(f.model->talkingKey(), "s1");
    f.now += 300ms;
    f.session.levels(0.0f, 0.03f);  // between two words
    EXPECT_EQ(f.model->talkingKey(), "s1");
    f.now += 1400ms;
    f.session.levels(0.0f, 0.0f);  // the call has been quiet for a while
    EXPECT_EQ(f.model->talkingKey(), "mic");
    f.session.levels(0.4f, 0.0f);
    f.now += 200ms;
    f.session.levels(0.02f, 0.0f);
    EXPECT_EQ(f.model->talkingKey(), "mic");
    f.session.levels(0.0f, 0.5f);  // the other side answers
    EXPECT_EQ(f.model->talkingKey(), "s1");
}

// A busy machine transcribes late and delivers levels late: the
// microphone's utterance lands, then the call is heard, then its level
// stalls or dips for longer than the hold. The microphone's speaker spoke
// before the call took the word and is not named; a new segment is.
TEST(LiveHeaderModelTest, ASegmentOlderThanTheOtherTracksSpeechNamesNoOne) {
    HeaderFixture f;
    f.speak("s1");
    f.speak("mic");
    f.now += 500ms;
    f.session.levels(0.0f, 0.6f);
    EXPECT_EQ(f.model->talkingKey(), "s1");
    f.now += 2s;  // no level update meanwhile
    EXPECT_EQ(f.model->talkingKey(), std::nullopt);
    EXPECT_EQ(f.model->voicesCaption(), QStringLiteral("2 voices"));
    f.speak("s1");  // the call's utterance lands
    EXPECT_EQ(f.model->talkingKey(), "s1");
    // The same the other way round: the microphone heard after the call's
    // segment landed.
    f.now += 500ms;
    f.session.levels(0.5f, 0.0f);
    f.now += 2s;
    EXPECT_EQ(f.model->talkingKey(), std::nullopt);
}

// A segment lands once its utterance has ended. The talker named then
// stops being named once both tracks have been quiet for the hold, and the
// call's level never names a call voice whose last words are 8 s old: that
// is someone not transcribed yet.
TEST(LiveHeaderModelTest, WhoSpokeLastIsNotTalkingOnceTheyStop) {
    HeaderFixture f;
    f.session.levels(0.0f, 0.6f);
    f.speak("s1");
    EXPECT_EQ(f.model->voicesCaption(), QStringLiteral("Speaker 1 is talking"));
    f.now += 500ms;
    f.session.levels(0.0f, 0.01f);  // the call falls quiet
    f.now += 1000ms;
    EXPECT_EQ(f.model->talkingKey(), "s1") << "a pause between words";
    f.now += 600ms;
    EXPECT_EQ(f.model->talkingKey(), std::nullopt);
    EXPECT_EQ(f.model->voicesCaption(), QStringLiteral("1 voice"));
    f.session.levels(0.01f, 0.0f);  // still quiet: the quiet goes on
    EXPECT_EQ(f.model->talkingKey(), std::nullopt);

    f.session.levels(0.0f, 0.5f);  // the call is heard again
    EXPECT_EQ(f.model->talkingKey(), "s1");
    for (int i = 0; i < 7; ++i) {  // and goes on talking, untranscribed
        f.now += 1s;
        f.session.levels(0.0f, i % 2 ? 0.5f : 0.6f);
    }
    EXPECT_EQ(f.model->talkingKey(), std::nullopt);
    EXPECT_EQ(f.model->voicesCaption(), QStringLiteral("1 voice"));
    f.speak("s2");  // the voice that was talking lands
    EXPECT_EQ(f.model->voicesCaption(), QStringLiteral("Speaker 2 is talking"));
}

TEST(LiveHeaderModelTest, SpeakersAreNamedAndBadged) {
    struct Case {
        std::string key;
        std::optional<std::string> account;
        std::map<std::string, std::string> names;
        std::string name, initials;
    };
    const std::vector<Case> cases{
        {"mic", "Ada Lovelace", {}, "Ada Lovelace", "AL"},
        {"mic", std::nullopt, {}, "You", "You"},
        {"s3", std::nullopt, {}, "Speaker 3", "S3"},
        {"s3", std::nullopt, {{"s3", "  Bob \n"}}, "Bob", "B"},
        // A key of neither kind takes the first free ordinal.
        {"room_x", std::nullopt, {}, "Speaker 1", "S1"},
    };
    for (const auto& c : cases) {
        HeaderFixture f;
        f.account = c.account;
        f.session.snap.speakerNames = c.names;
        f.session.publish();
        f.speak(c.key);
        EXPECT_EQ(f.model->speakerName(c.key), c.name) << c.key;
        EXPECT_EQ(f.model->speakerInitials(c.key), c.initials) << c.key;
    }
    // A key the transcript has not met has no ordinal: it is itself.
    HeaderFixture f;
    EXPECT_EQ(f.model->speakerName("room_x"), "room_x");
    EXPECT_EQ(f.model->speakerInitials("room_x"), "RO");
}

TEST(LiveHeaderModelTest, PauseActsOnlyInItsStateAndTheButtonsReachTheSession) {
    HeaderFixture f;
    f.session.set(Kind::warming);
    f.model->pauseOrResume();
    EXPECT_EQ(f.session.pauses, 0) << "a late click in another state does nothing";
    f.session.set(Kind::recording);
    f.model->pauseOrResume();
    EXPECT_EQ(f.session.pauses, 1);
    f.session.set(Kind::paused);
    f.model->pauseOrResume();
    EXPECT_EQ(f.session.resumes, 1);

    f.model->toggleMute();
    EXPECT_TRUE(f.model->snapshot().micMuted);
    f.model->toggleMute();
    EXPECT_FALSE(f.model->snapshot().micMuted);
    f.model->toggleScreenCapture();
    f.model->chooseSource();
    f.model->showFloatingPanel();
    f.model->stopAndSave();
    f.model->openScreenPermission();
    f.model->rename("Planning");
    EXPECT_EQ(f.session.screenToggles, 1);
    EXPECT_EQ(f.session.chooses, 1);
    EXPECT_EQ(f.floating, 1);
    EXPECT_EQ(f.session.stops, 1);
    EXPECT_EQ(f.opened, std::vector<Permissions::Kind>{Permissions::Kind::systemAudio});
    EXPECT_EQ(f.session.titles, std::vector<std::string>{"Planning"});
}

}  // namespace
