// The recording session over scripted engines and the real library in a
// private folder: its states and guards, the stored meeting, the final
// pass, the screen sub-states and the failure paths.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <nlohmann/json.hpp>

#include "app/Meetings/Capture/CaptureEngine.hpp"
#include "app/library/MeetingsLibraryModel.hpp"
#include "app/Meetings/Library/MeetingLibraryActor.hpp"
#include "app/Meetings/Library/LiveSegment.hpp"
#include "app/Meetings/Session/MeetingRecordingSession.hpp"
#include "app/Meetings/Transcription/EchoFilter.hpp"
#include "platform/crypto/Uuid.hpp"
#include "platform/exec/Executor.hpp"
#include "platform/media/WavFile.hpp"
#include "tests/app/shell/QtTestApp.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/SmallDisk.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::app {
namespace {

namespace fs = std::filesystem;
using Kind = RecordingState::Kind;

void wav(const fs::path& file, double seconds) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * 48000), 0.1f);
    media::writeWavFile(file, samples.data(), samples.size(), 1, 48000, media::WavEncoding::pcm16);
}

struct FakeCapture : AudioCapture {
    explicit FakeCapture(fs::path folder) : folder(std::move(folder)) {}
    ~FakeCapture() override { *gone = true; }
    void setOptions(const MeetingAudioOptions& o) override { options_ = o; }
    MeetingAudioOptions options() const override { return options_; }
    CaptureFiles start() override {
        ++entered;
        // Held by a test: nothing of this object is read after the wait
        // unless it is still here.
        if (const auto held = gate; held.valid()) {
            const auto stillHere = gone;
            held.wait();
            if (*stillHere) {
                ADD_FAILURE() << "the capture engine went away under its start";
                return {};
            }
        }
        if (failStart) throw std::runtime_error(failStart);
        const std::string u = vd::crypto::Uuid::random().uuidString();
        CaptureFiles files{folder / ("mic_" + u + ".wav"), folder / ("system_" + u + ".wav")};
        wav(files.mic, micSeconds);
        wav(files.system, systemSeconds);
        ++starts;
        return files;
    }
    void stop() override { ++stops; }
    void setPaused(bool p) override { paused_ = p; }
    bool paused() const override { return paused_; }
    void setMicMuted(bool m) override { muted_ = m; }
    bool micMuted() const override { return muted_; }
    bool systemAudioActive() const override { return systemActive; }
    double elapsedSeconds() const override { return elapsed; }

    fs::path folder;
    const char* failStart = nullptr;
    double micSeconds = 1.0, systemSeconds = 1.5;
    std::atomic<double> elapsed{0};
    bool systemActive = true;
    std::atomic<int> starts{0}, stops{0}, entered{0};
    std::atomic<bool> paused_{false}, muted_{false};
    MeetingAudioOptions options_;
    std::shared_future<void> gate;  // valid: each start waits for it
    std::shared_ptr<std::atomic<bool>> gone = std::make_shared<std::atomic<bool>>(false);
};

struct FakeLive : LiveTranscription {
    void prepare(const std::string& m) override { model = m; }
    void pushMicFrame(const std::vector<float>&) override {}
    void pushSystemFrame(const std::vector<float>&) override {}
    void flush() override { ++flushes; }
    void whenDrained(std::function<void()> done) override {
        {
            std::lock_guard lock(mutex);
            if (inFlight) {
                drained = std::move(done);
                return;
            }
        }
        done();
    }
    std::map<std::string, std::vector<float>> speakerEmbeddings() override { return {{"s1", {1.0f, 0.0f}}}; }
    void say(LiveSegment s) { onSegment(s); }
    bool asked() {
        std::lock_guard lock(mutex);
        return static_cast<bool>(drained);
    }
    // The last utterance lands: its segment is handed on, then whoever
    // asked is told, both on the landing thread.
    void land(LiveSegment last) {
        say(std::move(last));
        std::function<void()> told;
        {
            std::lock_guard lock(mutex);
            inFlight = false;
            told = std::move(drained);
        }
        if (told) told();
    }
    std::string model;
    std::atomic<int> flushes{0};
    std::mutex mutex;
    bool inFlight = false;  // an utterance is still being transcribed
    std::function<void()> drained;
};

struct FakeFinalizer : MeetingFinalizer {
    ~FakeFinalizer() override { *gone = true; }
    FinalPassResult run(const fs::path& mic, const fs::path&, const std::string&,
                        const std::map<std::string, std::vector<float>>& embeddings) override {
        ++runs;
        if (fail) throw std::runtime_error("final pass failed");
        EXPECT_EQ(embeddings.count("s1"), 1u);
        // Held by a test: nothing of this object is read after the wait.
        if (const auto held = gate; held.valid()) {
            const auto stillHere = gone;
            held.wait();
            EXPECT_FALSE(*stillHere) << "the final pass's engine went away under it";
        }
        FinalPassResult r;
        r.segments = {{0, 0, 900, "final words", "mic", true}, {1, 1000, 2000, "far final", "final_1", true}};
        r.speakerRemap = {{"mic", "mic"}, {"s1", "final_1"}, {"s2", "final_1"}};
        std::string name = mic.filename().string();
        name.replace(0, 4, "mix_");
        r.mixURL = mic.parent_path() / name;
        wav(r.mixURL, 1.0);
        r.durationSeconds = 42;
        return r;
    }
    bool fail = false;
    std::atomic<int> runs{0};
    std::shared_future<void> gate;  // valid: each run waits for it
    std::shared_ptr<std::atomic<bool>> gone = std::make_shared<std::atomic<bool>>(false);
};

// Writes its clips into FOLDER: an empty file at the start, which a test
// may grow.
struct FakeScreen : MeetingScreenCapture {
    explicit FakeScreen(fs::path folder) : folder(std::move(folder)) {}
    bool hasChosenSource() const override { return chosen.has_value(); }
    void chooseSource(ScreenSourceKind) override {
        ++choices;
        onSelectionBusy(true);
    }
    // The user picks SOURCE in the chooser.
    void pick(const std::string& name) {
        chosen = ScreenCaptureSource{name, name};
        onSelectionBusy(false);
        onSelection(chosen);
    }
    void clearSelection() override {
        chosen.reset();
        onSelection(std::nullopt);
        onSelectionBusy(false);
    }
    void start(ScreenRecordingQuality, std::function<std::optional<double>()> time) override {
        if (failStart) throw std::runtime_error(failStart);
        clock = std::move(time);
        std::lock_guard lock(mutex);
        current = chosen ? chosen->name : "?";
        file = "screen_" + std::to_string(clips + 1) + ".mov";
        std::ofstream(folder / file);
    }
    std::optional<ScreenCaptureClip> finish(std::optional<double> at) override {
        std::lock_guard lock(mutex);
        if (current.empty()) return std::nullopt;
        ScreenCaptureClip clip{"clip" + std::to_string(++clips),
                               file,
                               current,
                               0,
                               at.value_or(0),
                               std::nullopt};
        current.clear();
        file.clear();
        return clip;
    }
    std::optional<std::filesystem::path> recordingFile() const override {
        std::lock_guard lock(mutex);
        if (current.empty()) return std::nullopt;
        return folder / file;
    }
    fs::path folder;
    std::optional<ScreenCaptureSource> chosen;
    const char* failStart = nullptr;
    std::function<std::optional<double>()> clock;
    mutable std::mutex mutex;
    std::string current;
    std::string file;
    int clips = 0;
    int choices = 0;
};

// The library, counting the live transcripts it is asked to keep.
struct CountingLibrary : MeetingLibraryActor {
    using MeetingLibraryActor::MeetingLibraryActor;
    void keepLiveTranscript(const std::string& id, std::vector<LiveSegment> segments) override {
        ++liveTranscriptWrites;
        MeetingLibraryActor::keepLiveTranscript(id, std::move(segments));
    }
    int liveTranscriptWrites = 0;
};

class SessionTest : public ::testing::Test {
protected:
    SessionTest() {
        vd::test::qtApp();
        fs::create_directories(folder);
    }

    void make(bool withFinalizer = false, bool withScreen = true) {
        MeetingLibraryActor::Services libraryServices;
        libraryServices.directory = [this] { return folder; };
        libraryServices.codecs.compressAudio = [gate = compression](const fs::path& source, bool) {
            // A test that reads the record as filed holds compaction until
            // it has; the wait is bounded so a forgotten release only slows.
            gate->wait_for(std::chrono::seconds(10));
            const fs::path out = source.parent_path() / (source.stem().string() + ".m4a");
            std::ofstream(out) << "aac";
            return out;
        };
        library = std::make_shared<CountingLibrary>(std::move(libraryServices));
        MeetingRecordingSession::Services s;
        auto c = std::make_unique<FakeCapture>(folder);
        capture = c.get();
        s.capture = std::move(c);
        auto l = std::make_unique<FakeLive>();
        live = l.get();
        s.live = std::move(l);
        if (withFinalizer) {
            auto f = std::make_unique<FakeFinalizer>();
            finalizer = f.get();
            s.finalizer = std::move(f);
        }
        if (withScreen) {
            auto r = std::make_unique<FakeScreen>(folder);
            screen = r.get();
            s.screenRecorder = std::move(r);
        }
        s.settings = [] {
            Settings settings;
            settings.model = "tiny-model";
            return settings;
        };
        s.library = library;
        s.liveTranscriptEvery = liveTranscriptEvery;
        s.notify = [this](const std::string& title, const std::string& body) { notes.push_back(title + ": " + body); };
        session = std::make_unique<MeetingRecordingSession>(std::move(s));
        watch = session->observe([this](const RecordingSnapshot& snap) {
            if (snap.statusLine) statusLines.push_back(*snap.statusLine);
        });
    }

    bool waitFor(Kind kind) {
        return QTest::qWaitFor([&] { return session->state().kind == kind; }, 5000);
    }
    void record(const RecordingDestination& destination = {}) {
        session->start(destination);
        ASSERT_TRUE(waitFor(Kind::recording));
    }
    void stopAndWait() {
        bool done = false;
        session->stop([&] { done = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 5000));
    }
    nlohmann::json storedRecord() const {
        std::ifstream in(folder / (session->active()->localId + ".meeting.json"));
        return nlohmann::json::parse(in);
    }

    // Compaction waits for this; ready unless a test holds it.
    std::shared_ptr<std::shared_future<void>> compression = [] {
        std::promise<void> ready;
        ready.set_value();
        return std::make_shared<std::shared_future<void>>(ready.get_future().share());
    }();
    test::TempDir home;
    fs::path folder = home / "recordings";
    std::shared_ptr<CountingLibrary> library;
    std::chrono::milliseconds liveTranscriptEvery = MeetingRecordingSession::kLiveTranscriptEvery;
    std::unique_ptr<MeetingRecordingSession> session;
    FakeCapture* capture = nullptr;
    FakeLive* live = nullptr;
    FakeFinalizer* finalizer = nullptr;
    FakeScreen* screen = nullptr;
    std::vector<std::string> notes;
    std::vector<std::string> statusLines;
    Subscription watch;
};

// While it runs, a recording keeps what it has been given beside its
// tracks, under the id the tracks carry (the id a recording cut off by a
// crash is filed under), until its meeting is filed.
TEST_F(SessionTest, ARunningRecordingKeepsItsMemoUnderItsTracksIdUntilFiled) {
    make();
    record({std::string("p1"), std::nullopt, std::string("Standup"), std::nullopt});
    const auto active = *session->active();
    EXPECT_EQ(active.micURL.filename().string(), "mic_" + active.localId + ".wav");
    const auto memo = [&] { return MeetingStore::recordingMemo(folder, active.localId); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return memo().has_value(); }, 5000));
    EXPECT_EQ(memo()->title, "Standup");
    EXPECT_EQ(memo()->startedAt, std::chrono::floor<std::chrono::seconds>(active.startedAt));
    EXPECT_EQ(memo()->targetProjectId, "p1");

    session->setTitle("  Standup, part two ");
    session->setSpeakerName("Ann", "s1");
    session->setLocalDestination("p2", std::string("f2"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return memo() && memo()->targetFolderId == "f2"; }, 5000));
    EXPECT_EQ(memo()->title, "Standup, part two");
    EXPECT_EQ(memo()->speakerNames, (StoredMeeting::Names{{"s1", "Ann"}}));
    EXPECT_EQ(memo()->targetProjectId, "p2");

    stopAndWait();
    EXPECT_EQ(storedRecord().at("title"), "Standup, part two");
    EXPECT_FALSE(fs::exists(folder / (active.localId + ".recording.json")));
    // Nothing of the review writes it again.
    session->setTitle("After the stop");
    bool listed = false;
    library->update(
        active.localId, [](StoredMeeting&) {}, [&](Outcome<bool>) { listed = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return listed; }, 5000));
    EXPECT_FALSE(fs::exists(folder / (active.localId + ".recording.json")));
}

// Whoever opens the meeting's page while it records reads its title from
// what the session publishes: the title it started under, a rename as it
// happens, and never the meeting before's title for the next one.
TEST_F(SessionTest, EverySnapshotOfARecordingNamesItByItsTitle) {
    make();
    std::vector<std::pair<Kind, std::optional<std::string>>> seen;
    Subscription titles = session->observe(
        [&](const RecordingSnapshot& snap) { seen.emplace_back(snap.state.kind, snap.title); });
    EXPECT_EQ(session->snapshot().title, std::nullopt) << "no meeting yet";
    record({std::string("p1"), std::nullopt, std::string("Dark one"), std::nullopt});
    session->setTitle("  Dark one, part two ");
    EXPECT_EQ(seen.back().second, "Dark one, part two") << "a rename is published at once";
    const auto publishedBefore = seen.size();
    session->setTitle("   ");
    EXPECT_EQ(session->snapshot().title, "Dark one, part two");
    EXPECT_EQ(seen.size(), publishedBefore) << "a blank title changes nothing";
    stopAndWait();
    EXPECT_EQ(session->snapshot().title, "Dark one, part two") << "while its meeting is reviewed";
    session->dismissReview();

    seen.clear();
    record({std::string("p1"), std::nullopt, std::string("Retro"), std::nullopt});
    for (const auto& [kind, title] : seen) {
        if (kind != Kind::warming && kind != Kind::recording) continue;
        SCOPED_TRACE(static_cast<int>(kind));
        EXPECT_EQ(title, "Retro");
    }
    stopAndWait();
    session->dismissReview();

    // Started with no title (the tray's record): named from its first
    // moment by the name it is filed under.
    seen.clear();
    record({});
    stopAndWait();
    const std::string filed = storedRecord().at("title");
    EXPECT_TRUE(filed.starts_with("Meeting — ")) << filed;
    ASSERT_FALSE(seen.empty());
    for (const auto& [kind, title] : seen) {
        if (kind != Kind::warming && kind != Kind::recording) continue;
        SCOPED_TRACE(static_cast<int>(kind));
        EXPECT_EQ(title, filed);
    }
}

// A recording whose recogniser could not load says so in its snapshot, so
// the live page can say that nothing is transcribed; the next recording
// starts without the mark.
TEST_F(SessionTest, ARecordingWithoutARecogniserIsMarkedAudioOnly) {
    make();
    record({std::string("p1"), std::nullopt, std::string("Standup"), std::nullopt});
    EXPECT_FALSE(session->snapshot().liveTranscriptOff);
    live->onDegraded("Live transcription unavailable — recording audio only.");
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->snapshot().liveTranscriptOff; }, 5000));
    stopAndWait();
    EXPECT_TRUE(session->snapshot().liveTranscriptOff);  // said while its meeting is reviewed
    session->dismissReview();
    record({std::string("p1"), std::nullopt, std::string("Second"), std::nullopt});
    EXPECT_FALSE(session->snapshot().liveTranscriptOff);
    stopAndWait();
}

// The live engine cuts a long stretch of speech into pieces; the full stop
// the recogniser closes a cut piece with goes when the same voice goes on
// from where it ended, in lower case, and the transcript filed says so too.
TEST_F(SessionTest, APieceCutForLengthLosesTheFullStopItsSentenceNeverHad) {
    make();
    record();
    const std::vector<LiveSegment> said = {
        {0, 0, 8000, "It was the light.", "mic", true},
        {1, 2000, 8000, "Over here.", "s1", true},  // the call, meanwhile
        {2, 8000, 12000, "and the museum was dark.", "mic", true},
        {3, 12000, 20000, "Was it open?", "mic", true},
        {4, 20000, 23000, "and who knew...", "mic", true},
        {5, 23000, 31000, "who knew...", "mic", true},
        {6, 31000, 35000, "and then.", "mic", true},
        {7, 35100, 38000, "gone", "mic", true},              // after a gap: another utterance
        {8, 38000, 46000, "Then we left.", "mic", true},
        {9, 46000, 49000, "The end.", "mic", true},          // opens in upper case
        {10, 8000, 16000, "so the call went on.", "s1", true},
        {11, 16000, 20000, "and on", "s2", true},            // another voice
    };
    for (const auto& s : said) live->say(s);
    std::vector<LiveSegment> shown;
    const auto watch = session->observeSegments([&](const std::vector<LiveSegment>& list) { shown = list; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.size() == said.size(); }, 1000));
    const std::vector<std::string> expected = {
        "It was the light", "Over here", "and the museum was dark.", "Was it open?", "and who knew...",
        "who knew...", "and then.", "gone", "Then we left.", "The end.", "so the call went on.", "and on"};
    std::vector<std::string> texts;
    for (const auto& s : shown) texts.push_back(s.text);
    EXPECT_EQ(texts, expected);

    stopAndWait();
    std::vector<std::string> filed;
    for (const auto& s : MeetingStore::loadSegments(folder, session->active()->localId)) filed.push_back(s.text);
    EXPECT_EQ(filed, expected);
}

// The record says how the meeting was recorded, whoever spoke: a call that
// stayed silent was still recorded, and two voices in one room are no call.
TEST_F(SessionTest, TheRecordSaysWhetherTheCallsAudioWasRecorded) {
    make();
    record();
    live->say({0, 0, 900, "only the room spoke", "mic", true});
    QTest::qWait(50);
    stopAndWait();
    EXPECT_EQ(storedRecord().at("speakerKeys"), nlohmann::json({"mic"}));
    EXPECT_EQ(storedRecord().at("systemAudio"), true);

    session->dismissReview();
    capture->systemActive = false;
    record();
    live->say({0, 0, 900, "one voice", "mic", true});
    live->say({1, 1000, 1900, "another voice", "s1", true});
    QTest::qWait(50);
    stopAndWait();
    EXPECT_EQ(storedRecord().at("systemAudio"), false);
}

TEST_F(SessionTest, ARecordingWithABlankTitleIsFiledLocallyAndCompressed) {
    make();
    EXPECT_EQ(session->state().kind, Kind::idle);
    int sheets = 0;
    session->setSetupRequestHandler([&] { ++sheets; });
    session->requestSetup({});
    ASSERT_NE(session->setup(), nullptr);
    const std::string workspace = session->snapshot().workspaceId;
    session->requestSetup({std::string("p"), std::nullopt, std::string("ignored"), std::nullopt});
    EXPECT_EQ(sheets, 2);  // the same setup shown again
    EXPECT_EQ(session->snapshot().workspaceId, workspace);
    EXPECT_EQ(session->setup()->title(), "");
    session->setup()->setTitle("   ");
    session->confirmSetup();
    EXPECT_TRUE(session->setup()->starting());
    ASSERT_TRUE(waitFor(Kind::recording));
    EXPECT_EQ(session->setup(), nullptr);
    EXPECT_EQ(live->model, "tiny-model");

    const auto active = *session->active();
    EXPECT_TRUE(active.isLocal);
    EXPECT_TRUE(active.projectId.empty() && active.agendaId.empty() && active.recordingId.empty() && !active.noteId);
    EXPECT_TRUE(session->localTitle()->starts_with("Meeting — "));
    session->requestSetup({});  // not while recording
    EXPECT_EQ(session->setup(), nullptr);
    EXPECT_EQ(sheets, 2);

    live->say({0, 0, 500, "short", "mic", true});
    live->say({1, 600, 1500, "the longest one", "s1", true});
    live->say({2, 1600, 2500, "the longest two", "mic", true});
    std::size_t heard = 0;
    const auto segmentsWatch =
        session->observeSegments([&](const std::vector<LiveSegment>& list) { heard = list.size(); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard == 3; }, 1000));
    session->setSpeakerName("  Ann  ", "s1");
    session->pause();
    EXPECT_TRUE(capture->paused_);
    EXPECT_EQ(session->state().kind, Kind::paused);
    session->setMicMuted(true);
    EXPECT_TRUE(capture->muted_);
    session->resume();
    EXPECT_EQ(session->state().kind, Kind::recording);

    test::LogCapture log;
    // The record is read as filed, before compaction renames its tracks.
    std::promise<void> compress;
    *compression = compress.get_future().share();
    bool first = false;
    session->stop([&] { first = true; });
    session->stop({});  // a second stop while finishing does nothing
    EXPECT_EQ(session->state().kind, Kind::finalizing);
    ASSERT_TRUE(QTest::qWaitFor([&] { return first; }, 5000));
    EXPECT_EQ(session->state().kind, Kind::reviewing);
    EXPECT_EQ(capture->stops, 1);
    EXPECT_DOUBLE_EQ(*session->capturedDurationSeconds(), 1.5);

    const auto record = storedRecord();
    EXPECT_EQ(record.at("state"), "localOnly");
    EXPECT_TRUE(record.at("title").get<std::string>().starts_with("Meeting — "));
    EXPECT_EQ(record.at("micFile"), active.micURL.filename().string());
    EXPECT_EQ(record.at("systemFile"), active.systemURL.filename().string());
    EXPECT_EQ(record.at("quote"), "the longest one");
    EXPECT_EQ(record.at("speakerKeys"), nlohmann::json({"mic", "s1"}));
    EXPECT_EQ(record.at("speakerNames"), nlohmann::json({{"s1", "Ann"}}));
    EXPECT_DOUBLE_EQ(record.at("durationSeconds").get<double>(), 1.5);
    for (const char* absent : {"projectId", "agendaId", "recordingId", "noteId", "webOrigin", "mixFile"}) {
        EXPECT_FALSE(record.contains(absent)) << absent;
    }
    EXPECT_EQ(record.at("startedAt").get<std::string>().size(), 20u);
    EXPECT_EQ(MeetingStore::loadSegments(folder, active.localId).size(), 3u);

    // The tracks are compressed in the background.
    compress.set_value();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return storedRecord().at("micFile").get<std::string>().ends_with(".m4a"); }, 5000));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return log.contains("library: compressed " + active.localId + ", freed "); }, 5000));

    // A new setup ends the review.
    session->requestSetup({});
    EXPECT_EQ(session->state().kind, Kind::idle);
    EXPECT_FALSE(session->active());
    EXPECT_NE(session->snapshot().workspaceId, workspace);
}

TEST_F(SessionTest, StopWaitsForTheLastUtteranceWithoutHoldingAThread) {
    make(/*withFinalizer=*/true);
    record();
    live->say({0, 0, 500, "early words", "mic", false});
    {
        std::lock_guard lock(live->mutex);
        live->inFlight = true;
    }
    bool done = false;
    session->stop([&] { done = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return live->asked(); }, 5000));
    EXPECT_EQ(capture->stops, 1);
    // A slow recogniser: the stop stays finishing while the UI thread runs
    // on, and the final pass waits for the live speakers to be complete.
    QTest::qWait(100);
    EXPECT_EQ(session->state().kind, Kind::finalizing);
    EXPECT_FALSE(done);
    EXPECT_EQ(finalizer->runs, 0);

    // The last segment lands on the recogniser's thread, after the stop.
    std::thread([this] { live->land({1, 600, 1400, "late words", "mic", false}); }).join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 5000));
    EXPECT_EQ(session->state().kind, Kind::reviewing);
    EXPECT_EQ(finalizer->runs, 1);
    // Without a final pass the live transcript is kept, the late words in it.
    session->dismissReview();
    finalizer->fail = true;
    record();
    live->say({0, 0, 500, "early words", "mic", false});
    {
        std::lock_guard lock(live->mutex);
        live->inFlight = true;
    }
    done = false;
    session->stop([&] { done = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return live->asked(); }, 5000));
    std::thread([this] { live->land({1, 600, 1400, "the late words, the longest", "mic", false}); }).join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 5000));
    EXPECT_EQ(storedRecord().at("quote"), "the late words, the longest");
    EXPECT_EQ(MeetingStore::loadSegments(folder, session->active()->localId).size(), 2u);
}

// The program quits while a meeting's final pass runs: the session goes,
// and the pass keeps what it runs on until it returns (it crashed there,
// its engine freed under it).
TEST_F(SessionTest, AFinalPassKeepsItsEnginesWhileTheSessionGoesAway) {
    make(/*withFinalizer=*/true);
    std::promise<void> release;
    finalizer->gate = release.get_future().share();
    const auto finalizerGone = finalizer->gone;
    FakeFinalizer* const running = finalizer;
    record();
    session->stop([] {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return running->runs == 1; }, 5000));
    finalizer = nullptr;
    live = nullptr;
    session.reset();
    EXPECT_FALSE(*finalizerGone);
    release.set_value();
    EXPECT_TRUE(vd::exec::Executor::shared().waitUntilIdle(std::chrono::seconds(5)));
    // Let go with the pass's end.
    EXPECT_TRUE(QTest::qWaitFor([&] { return finalizerGone->load(); }, 5000));
}

// The program quits in the moment a recording starts: the session goes,
// and the start keeps the engine it starts until it returns; the engine
// goes with it.
TEST_F(SessionTest, AStartKeepsItsEngineWhileTheSessionGoesAway) {
    make();
    std::promise<void> release;
    capture->gate = release.get_future().share();
    const auto captureGone = capture->gone;
    FakeCapture* const starting = capture;
    session->start({});
    ASSERT_TRUE(QTest::qWaitFor([&] { return starting->entered == 1; }, 5000));
    capture = nullptr;
    live = nullptr;
    screen = nullptr;
    session.reset();
    EXPECT_FALSE(*captureGone);
    release.set_value();
    EXPECT_TRUE(vd::exec::Executor::shared().waitUntilIdle(std::chrono::seconds(5)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return captureGone->load(); }, 5000));
}

TEST_F(SessionTest, TheFinalPassReplacesTheTranscriptAndRekeysNames) {
    make(/*withFinalizer=*/true);
    record({std::nullopt, std::nullopt, std::string(" Weekly "), std::nullopt});
    live->say({0, 0, 500, "live words", "s1", true});
    session->setSpeakerName("Ann", "s1");
    session->setSpeakerName("Bob", "s2");
    session->setSpeakerName("Me", "mic");
    session->setSpeakerName("Room", "room_1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session->snapshot().speakerNames.empty(); }, 1000));
    stopAndWait();
    EXPECT_EQ(finalizer->runs, 1);
    EXPECT_NE(std::find(statusLines.begin(), statusLines.end(), "Polishing the transcript…"), statusLines.end());
    EXPECT_FALSE(session->snapshot().statusLine);
    const auto stored = storedRecord();
    EXPECT_EQ(stored.at("title"), " Weekly ");
    EXPECT_TRUE(stored.at("mixFile").get<std::string>().starts_with("mix_"));
    EXPECT_EQ(stored.at("durationSeconds"), 42.0);
    EXPECT_EQ(stored.at("quote"), "final words");
    EXPECT_EQ(stored.at("speakerKeys"), nlohmann::json({"mic", "final_1"}));
    const auto names = stored.at("speakerNames");
    EXPECT_EQ(names.size(), 3u);  // s1 and s2 both went to final_1
    EXPECT_EQ(names.at("mic"), "Me");
    EXPECT_EQ(names.at("room_1"), "Room");
    EXPECT_TRUE(names.at("final_1") == "Ann" || names.at("final_1") == "Bob");
    // The live transcript stays on screen.
    EXPECT_EQ(session->snapshot().state.kind, Kind::reviewing);

    session->dismissReview();
    finalizer->fail = true;
    record();
    live->say({0, 0, 500, "kept live", "mic", true});
    QTest::qWait(20);
    statusLines.clear();
    test::LogCapture log;
    stopAndWait();
    EXPECT_EQ(storedRecord().at("quote"), "kept live");
    EXPECT_FALSE(storedRecord().contains("mixFile"));
    EXPECT_FALSE(session->snapshot().statusLine);
    // Nothing on screen, but the log says why, once.
    const auto lines = log.messages();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "meeting: the final pass did not run through (final pass failed); the live transcript is kept"),
              1);
}

// Kept in place of a final transcript, the live one is filed as the panel
// showed it: a microphone line that only repeats what the far end said at
// the same time is left out, and the user's own words are kept.
TEST_F(SessionTest, ALiveTranscriptFiledWithoutAFinalPassLeavesTheFarEndsEchoOut) {
    make(/*withFinalizer=*/true);
    finalizer->fail = true;
    record();
    live->say({0, 1000, 4000, "Please send the copies to the office in Edinburgh.", "s1", false});
    live->say({1, 1040, 4040, "please send the copies to the office in Edinburgh", "mic", false});
    live->say({2, 4200, 6000, "I will send them to the office tomorrow morning.", "mic", false});
    QTest::qWait(50);
    stopAndWait();
    std::vector<std::string> texts;
    for (const auto& segment : MeetingStore::loadSegments(folder, session->active()->localId))
        texts.push_back(segment.speakerKey + ": " + segment.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"s1: Please send the copies to the office in Edinburgh.",
                                               "mic: I will send them to the office tomorrow morning."}));
}

// A recording cut off before its stop (the program killed) must not lose
// what its live transcript showed: the transcript file beside its tracks
// holds it as it grows, the far end's echo left out, until the stop files
// the final one over it.
TEST_F(SessionTest, TheLiveTranscriptIsOnDiskWhileTheRecordingRuns) {
    make(/*withFinalizer=*/true);
    record();
    const std::string id = session->active()->localId;
    const auto onDisk = [&] {
        std::vector<std::string> texts;
        try {
            for (const auto& segment : MeetingStore::loadSegments(folder, id))
                texts.push_back(segment.speakerKey + ": " + segment.text);
        } catch (const std::exception&) {
        }
        return texts;
    };
    live->say({0, 1000, 4000, "Please send the copies to the office in Edinburgh.", "s1", false});
    live->say({1, 1040, 4040, "please send the copies to the office in Edinburgh", "mic", false});
    live->say({2, 4200, 6000, "I will send them to the office tomorrow morning.", "mic", false});
    const std::vector<std::string> shown{"s1: Please send the copies to the office in Edinburgh.",
                                        "mic: I will send them to the office tomorrow morning."};
    EXPECT_TRUE(QTest::qWaitFor([&] { return onDisk() == shown; }, 5000)) << ::testing::PrintToString(onDisk());
    EXPECT_FALSE(fs::exists(folder / (id + ".meeting.json")));

    stopAndWait();
    EXPECT_EQ(onDisk(), (std::vector<std::string>{"mic: final words", "final_1: far final"}));
    // Nothing kept late writes the live one back over the filed one.
    QTest::qWait(100);
    EXPECT_EQ(onDisk(), (std::vector<std::string>{"mic: final words", "final_1: far final"}));
}

// A long meeting's transcript is not written out whole for each of its
// lines: a burst of lines goes in one write, and while lines keep coming
// the file is rewritten at most once an interval. What it holds is what
// the whole transcript's filter keeps, also where the far end's line is
// transcribed after the microphone's echo of it.
TEST_F(SessionTest, TheLiveTranscriptOnDiskIsRewrittenAtMostOnceAnIntervalWithTheEchoesOut) {
    using namespace std::chrono;
    liveTranscriptEvery = milliseconds(300);
    make();
    record();
    const std::string id = session->active()->localId;
    std::vector<LiveSegment> told;
    const Subscription seen = session->observeSegments([&](const std::vector<LiveSegment>& s) { told = s; });
    const auto began = steady_clock::now();
    std::int64_t seq = 0;
    constexpr int bursts = 20, perBurst = 10;
    for (int burst = 0; burst < bursts; ++burst) {
        for (int i = 0; i < perBurst; ++i) {
            const std::int64_t at = (burst * perBurst + i) * 3000;
            const std::string n = std::to_string(burst * perBurst + i);
            const LiveSegment far{0, at, at + 2000, "Alpha" + n + " bravo" + n + " charlie" + n + " delta" + n + ".", "s1", false};
            const LiveSegment echo{0, at + 40, at + 2040, "alpha" + n + " bravo" + n + " charlie" + n + " delta" + n, "mic", false};
            const LiveSegment own{0, at + 2200, at + 2900, "my own point number " + n, "mic", false};
            // Every other burst, the far end's line is transcribed last.
            for (LiveSegment line : burst % 2 ? std::vector{echo, own, far} : std::vector{far, echo, own}) {
                line.seq = seq++;
                live->say(line);
            }
        }
        QTest::qWait(20);
    }
    const int writes = library->liveTranscriptWrites;
    const auto intervals = static_cast<int>(duration_cast<milliseconds>(steady_clock::now() - began) / liveTranscriptEvery);
    EXPECT_GE(writes, 1);
    EXPECT_LE(writes, intervals + 1) << "in " << intervals << " intervals";

    const auto onDisk = [&] {
        try {
            return MeetingStore::loadSegments(folder, id);
        } catch (const std::exception&) {
            return std::vector<LiveSegment>{};
        }
    };
    ASSERT_EQ(told.size(), static_cast<std::size_t>(3 * bursts * perBurst));
    const std::vector<LiveSegment> kept = EchoFilter::withoutEchoes(told);
    ASSERT_EQ(kept.size(), static_cast<std::size_t>(2 * bursts * perBurst));
    EXPECT_TRUE(QTest::qWaitFor([&] { return onDisk() == kept; }, 5000)) << onDisk().size() << " lines on disk";
}

TEST_F(SessionTest, AFailedStartEndsInErrorAndTellsTheUser) {
    make();
    capture->failStart = "The microphone is not connected.";
    session->requestSetup({});
    session->confirmSetup();
    ASSERT_TRUE(waitFor(Kind::error));
    EXPECT_EQ(session->state().message, "The microphone is not connected.");
    EXPECT_FALSE(session->active());
    EXPECT_EQ(session->snapshot().statusLine, "The microphone is not connected.");
    ASSERT_NE(session->setup(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session->setup()->starting(); }, 1000));
    EXPECT_EQ(session->setup()->error(), "The microphone is not connected.");
    EXPECT_EQ(notes, std::vector<std::string>{"Couldn't start recording: The microphone is not connected."});
    EXPECT_GE(capture->stops, 1);

    // The screen wanted without a source: nothing starts.
    session->setup()->setIncludeScreen(true);
    session->confirmSetup();
    EXPECT_EQ(session->setup()->error(), "Choose a screen or window, or select audio only.");
    EXPECT_EQ(session->state().kind, Kind::error);

    // The screen fails to start: both tracks of the attempt are removed.
    capture->failStart = nullptr;
    session->chooseScreenSource(ScreenSourceKind::any);
    screen->pick("Desk");
    EXPECT_TRUE(session->setup()->includeScreen());
    screen->failStart = "no frames";
    session->confirmSetup();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return session->state().kind == Kind::error && !session->setup()->starting(); }, 5000));
    EXPECT_EQ(session->state().message, "no frames");
    EXPECT_FALSE(session->snapshot().screenRecording);
    for (const auto& entry : fs::directory_iterator(folder)) ADD_FAILURE() << entry.path();
}

TEST_F(SessionTest, ScreenClipsStartStopAndSwitchWithTheMeetingClock) {
    make();
    record();
    capture->elapsed = 3;
    session->toggleScreenCapture();
    EXPECT_EQ(screen->choices, 1);
    EXPECT_TRUE(session->snapshot().screenBusy);
    screen->pick("Desk");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return session->snapshot().screenRecording && !session->snapshot().screenBusy; }, 5000));
    EXPECT_EQ(screen->clock(), 3.0);
    session->pause();
    EXPECT_FALSE(screen->clock());  // no frames while paused

    // Switching while paused finishes the clip and starts the next on resume.
    screen->pick("Browser");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !session->snapshot().screenRecording && !session->snapshot().screenBusy; }, 5000));
    session->resume();
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->snapshot().screenRecording; }, 5000));
    capture->elapsed = 7;
    session->toggleScreenCapture();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !session->snapshot().screenRecording && !session->snapshot().screenBusy; }, 5000));
    EXPECT_FALSE(session->snapshot().screenSource);
    ASSERT_EQ(session->finishedScreenClips().size(), 2u);
    EXPECT_EQ(session->finishedScreenClips()[0].sourceName, "Desk");
    EXPECT_EQ(session->finishedScreenClips()[1].sourceName, "Browser");
    EXPECT_EQ(session->finishedScreenClips()[1].endSeconds, 7);

    // A clip under way at the stop is finished and stored with the meeting.
    session->toggleScreenCapture();
    screen->pick("Desk");
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->snapshot().screenRecording; }, 5000));
    capture->elapsed = 9;
    stopAndWait();
    const auto clips = storedRecord().at("screenClips");
    ASSERT_EQ(clips.size(), 3u);
    EXPECT_EQ(clips[2].at("endSeconds"), 9.0);
}

// A recording cut off (the program killed or crashed) is filed at the next
// launch from its memo: with the screen clips it finished, and the one under
// way, which ran to the recording's end; a clip whose file is gone is left
// out.
TEST_F(SessionTest, ARecordingCutOffKeepsItsScreenClips) {
    make();
    record();
    const std::string id = session->active()->localId;
    const auto memo = [&] { return MeetingStore::recordingMemo(folder, id); };
    capture->elapsed = 3;
    session->toggleScreenCapture();
    screen->pick("Desk");
    ASSERT_TRUE(QTest::qWaitFor([&] { return memo() && memo()->runningScreenClip; }, 5000));
    EXPECT_EQ(memo()->runningScreenClip->file, "screen_1.mov");
    EXPECT_EQ(memo()->runningScreenClip->sourceName, "Desk");
    EXPECT_EQ(memo()->runningScreenClip->startSeconds, 3.0);
    capture->elapsed = 5;
    session->toggleScreenCapture();
    ASSERT_TRUE(QTest::qWaitFor([&] { return memo() && memo()->screenClips && !memo()->runningScreenClip; }, 5000));
    EXPECT_EQ(memo()->screenClips->at(0).endSeconds, 5.0);
    capture->elapsed = 6;
    session->toggleScreenCapture();
    screen->pick("Browser");
    ASSERT_TRUE(QTest::qWaitFor([&] { return memo() && memo()->runningScreenClip; }, 5000));
    // A third clip's file went before the launch.
    RecordingMemo kept = *memo();
    kept.screenClips->push_back({"gone", "screen_gone.mov", "Desk", 1, 2, std::nullopt});
    MeetingStore::saveRecordingMemo(folder, id, kept);

    // Cut off here: the next launch files what is on disk.
    const auto later = std::chrono::system_clock::now() + std::chrono::hours(1);
    EXPECT_EQ(MeetingStore::reclaimOrphanedAudio(folder, later, {}, later).adopted, std::vector<std::string>{id});
    const StoredMeeting filed = MeetingStore::load(folder, id);
    ASSERT_TRUE(filed.screenClips);
    ASSERT_EQ(filed.screenClips->size(), 2u);
    EXPECT_EQ(filed.screenClips->at(0).file, "screen_1.mov");
    EXPECT_EQ(filed.screenClips->at(0).endSeconds, 5.0);
    EXPECT_EQ(filed.screenClips->at(1).file, "screen_2.mov");
    EXPECT_EQ(filed.screenClips->at(1).sourceName, "Browser");
    EXPECT_EQ(filed.screenClips->at(1).startSeconds, 6.0);
    EXPECT_EQ(filed.screenClips->at(1).endSeconds, std::max(6.0, filed.durationSeconds));
}

// The clocks show what the session says the recording's length is: what
// the capture has written while it runs (a pause or a stall adds nothing),
// what the tracks hold once it has stopped, and nothing without a
// recording, whatever the idle capture still remembers of the last one.
TEST_F(SessionTest, TheRecordedLengthIsWhatTheCaptureWrote) {
    make();
    capture->elapsed = 99;  // the length an earlier recording stopped at
    EXPECT_EQ(session->recordedSeconds(), 0);
    record();
    capture->elapsed = 12.5;
    EXPECT_EQ(session->recordedSeconds(), 12.5);
    session->pause();
    ASSERT_EQ(session->state().kind, Kind::paused);
    EXPECT_EQ(session->recordedSeconds(), 12.5);
    session->resume();
    capture->elapsed = 20;
    EXPECT_EQ(session->recordedSeconds(), 20);
    stopAndWait();
    ASSERT_EQ(session->state().kind, Kind::reviewing);
    EXPECT_EQ(session->recordedSeconds(), 1.5);  // the longer track, as filed
    EXPECT_EQ(storedRecord().at("durationSeconds"), 1.5);
    session->dismissReview();
    EXPECT_EQ(session->recordedSeconds(), 0);
}

// The page's storage line reads these files: the clip being recorded is
// one of them from its start, and finished clips stay.
TEST_F(SessionTest, TheSnapshotNamesTheScreenClipFilesOnDisk) {
    make();
    record();
    EXPECT_TRUE(session->snapshot().screenFiles.empty());
    session->toggleScreenCapture();
    screen->pick("Desk");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return session->snapshot().screenRecording && !session->snapshot().screenBusy; }, 5000));
    using Files = std::vector<fs::path>;
    EXPECT_EQ(session->snapshot().screenFiles, Files{folder / "screen_1.mov"});
    session->toggleScreenCapture();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !session->snapshot().screenRecording && !session->snapshot().screenBusy; }, 5000));
    EXPECT_EQ(session->snapshot().screenFiles, Files{folder / "screen_1.mov"});
    session->toggleScreenCapture();
    screen->pick("Browser");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return session->snapshot().screenRecording && !session->snapshot().screenBusy; }, 5000));
    EXPECT_EQ(session->snapshot().screenFiles, (Files{folder / "screen_1.mov", folder / "screen_2.mov"}));
    for (const auto& file : session->snapshot().screenFiles) EXPECT_TRUE(fs::exists(file)) << file;
    stopAndWait();
}

TEST_F(SessionTest, AChosenSourceIsDroppedOnlyWhileNoCaptureRuns) {
    make();
    session->requestSetup({});
    session->chooseScreenSource(ScreenSourceKind::any);
    screen->pick("Desk");
    ASSERT_TRUE(session->snapshot().screenSource);
    session->clearScreenSource();
    EXPECT_FALSE(session->snapshot().screenSource);
    EXPECT_FALSE(screen->hasChosenSource());

    // While the screen is being recorded its source stays.
    session->cancelSetup();
    record();
    session->toggleScreenCapture();
    screen->pick("Browser");
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->snapshot().screenRecording; }, 5000));
    session->clearScreenSource();
    EXPECT_TRUE(screen->hasChosenSource());
    EXPECT_EQ(session->snapshot().screenSource->name, "Browser");
    stopAndWait();
}

TEST_F(SessionTest, DestinationsAndMovingAMeeting) {
    make();
    session->requestSetup({});
    const meetings::AgendaDestination agenda{"P1", "A1", "N1", "Weekly"};
    session->setLocalAgenda(agenda);
    EXPECT_EQ(session->setup()->projectId(), "P1");
    session->setLocalDestination("P1", std::nullopt);
    EXPECT_EQ(session->snapshot().localDestination.agenda, agenda);  // same project, no folder: kept
    session->setLocalDestination("P1", std::string("F1"));
    EXPECT_FALSE(session->snapshot().localDestination.agenda);
    session->confirmSetup();
    ASSERT_TRUE(waitFor(Kind::recording));

    // While recording there is no record yet: only the destination moves.
    std::optional<bool> moved;
    session->moveTo("P2", [&](bool ok) { moved = ok; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return moved.has_value(); }, 5000));
    EXPECT_TRUE(*moved);
    EXPECT_EQ(session->snapshot().localDestination.projectId, "P2");
    EXPECT_FALSE(session->snapshot().localDestination.folderId);
    stopAndWait();
    EXPECT_EQ(storedRecord().at("targetProjectId"), "P2");

    moved.reset();
    session->moveTo("P3", [&](bool ok) { moved = ok; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return moved.has_value(); }, 5000));
    EXPECT_TRUE(*moved);
    EXPECT_EQ(storedRecord().at("targetProjectId"), "P3");
    EXPECT_FALSE(storedRecord().contains("targetFolderId"));

    session->dismissReview();
    moved.reset();
    session->moveTo("P4", [&](bool ok) { moved = ok; });
    EXPECT_EQ(moved, false);
}

// A meeting whose record cannot be written is never called saved: the
// status line and the library say why in words, and what the review holds
// (the polished transcript, the title, the names under the final keys) is
// left beside the tracks, where the next launch files it from.
TEST_F(SessionTest, AMeetingTheLibraryCannotWriteIsNotCalledSavedAndIsFiledAtTheNextLaunch) {
    make(/*withFinalizer=*/true);
    library::MeetingsLibraryModel::Services shown;
    shown.store = library;
    shown.transcripts = std::make_shared<library::TranscriptShelf>(folder);
    shown.session = session.get();
    library::MeetingsLibraryModel libraryPage(std::move(shown));

    record({std::nullopt, std::nullopt, std::string("Budget review"), std::nullopt});
    session->setSpeakerName("Ann", "s1");
    const std::string id = session->active()->localId;
    session->toggleScreenCapture();
    screen->pick("Desk");
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->snapshot().screenRecording; }, 5000));
    // The record's name is taken by a folder.
    const fs::path taken = folder / (id + ".meeting.json");
    fs::create_directories(taken / "x");
    stopAndWait();
    EXPECT_EQ(session->state().kind, Kind::reviewing);
    const auto status = session->snapshot().statusLine;
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->starts_with("Couldn't index this recording locally: ")) << *status;
    EXPECT_NE(status->find("\u201c" + id + ".meeting.json\u201d in the recordings folder"), std::string::npos)
        << *status;
    EXPECT_EQ(status->find("filesystem error"), std::string::npos) << *status;
    EXPECT_FALSE(libraryPage.showsSavedNotice());
    EXPECT_EQ(libraryPage.saveFailureNotice(), status);

    const auto memo = [&] { return MeetingStore::recordingMemo(folder, id); };
    // The memo the recording kept names the speakers by their live keys.
    ASSERT_TRUE(QTest::qWaitFor([&] { return memo() && memo()->speakerNames && memo()->speakerNames->count("final_1"); },
                                5000));
    EXPECT_EQ(memo()->title, "Budget review");
    EXPECT_EQ(*memo()->speakerNames, (StoredMeeting::Names{{"final_1", "Ann"}}));
    session->dismissReview();
    EXPECT_EQ(libraryPage.saveFailureNotice(), std::nullopt);

    // The folder in the way is gone by the next launch.
    fs::remove_all(taken);
    const auto later = std::chrono::system_clock::now() + std::chrono::hours(1);
    const auto reclaimed = MeetingStore::reclaimOrphanedAudio(folder, later, {}, later);
    EXPECT_EQ(reclaimed.adopted, std::vector<std::string>{id});
    const StoredMeeting filed = MeetingStore::load(folder, id);
    EXPECT_EQ(filed.title, "Budget review");
    EXPECT_EQ(filed.speakerNames, (StoredMeeting::Names{{"final_1", "Ann"}}));
    EXPECT_TRUE(filed.mixFile && filed.mixFile->starts_with("mix_")) << filed.mixFile.value_or("no mix");
    ASSERT_TRUE(filed.screenClips) << "the meeting was filed without its screen clip";
    ASSERT_EQ(filed.screenClips->size(), 1u);
    EXPECT_EQ(filed.screenClips->at(0).file, "screen_1.mov");
    EXPECT_EQ(filed.screenClips->at(0).sourceName, "Desk");
    const auto transcript = MeetingStore::loadSegments(folder, id);
    ASSERT_EQ(transcript.size(), 2u);
    EXPECT_EQ(transcript[0].text, "final words");
    EXPECT_EQ(transcript[1].speakerKey, "final_1");

    // With room for its record, the next meeting is saved and said to be.
    record();
    stopAndWait();
    EXPECT_EQ(session->snapshot().statusLine, std::nullopt);
    EXPECT_TRUE(libraryPage.showsSavedNotice());
    EXPECT_EQ(libraryPage.saveFailureNotice(), std::nullopt);
}

TEST_F(SessionTest, AFullDiskStopsTheRecordingAndTheMeetingIsFiledAtOnceWithItsReason) {
    vd::test::SmallDisk disk(16u << 20);
    if (!disk.available()) GTEST_SKIP() << disk.whyUnavailable();
    folder = disk / "recordings";
    fs::create_directories(folder);
    make(/*withFinalizer=*/true);
    record();
    // A running recording keeps room aside for its meeting's files.
    const auto reserves = [&] {
        int n = 0;
        for (const auto& entry : fs::directory_iterator(folder))
            n += entry.path().filename().string().starts_with(".recording-reserve.tmp-");
        return n;
    };
    EXPECT_EQ(reserves(), 1);
    live->say({0, 0, 900, "what was said before the disk filled", "mic", true});
    std::size_t heard = 0;
    const auto segmentsWatch =
        session->observeSegments([&](const std::vector<LiveSegment>& list) { heard = list.size(); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard == 1; }, 1000));

    // The tracks fill the disk; the capture gives up, as it does on ENOSPC.
    disk.fill();
    const std::string notice = CaptureEngine::diskFullMessage(754);
    capture->onWriteError(notice, true);
    ASSERT_TRUE(waitFor(Kind::reviewing));
    const auto snapshot = session->snapshot();
    EXPECT_EQ(snapshot.stopNotice, notice);
    EXPECT_EQ(snapshot.statusLine, notice);
    // No room for a mix: the live transcript is filed at once.
    EXPECT_EQ(finalizer->runs, 0);
    const auto record = storedRecord();
    EXPECT_EQ(record.at("state"), "localOnly");
    EXPECT_FALSE(record.contains("mixFile"));
    EXPECT_EQ(MeetingStore::loadSegments(folder, session->active()->localId).at(0).text,
              "what was said before the disk filled");
    EXPECT_EQ(reserves(), 0);

    // The next setup starts afresh.
    session->requestSetup({});
    EXPECT_EQ(session->snapshot().stopNotice, std::nullopt);
}

// Whoever asks for the stop (a window, the menu, a shortcut, the reminder),
// and when the capture gives up on its own, what waits to go into the
// meeting is told first, while the recording is still recording or paused:
// once for each stop, and never by a stop that does nothing.
TEST_F(SessionTest, EachStopTellsWhatWaitsForTheMeetingWhileTheRecordingStillRuns) {
    make();
    std::vector<std::string> told;
    const auto kindName = [&] {
        switch (session->state().kind) {
            case Kind::recording: return "recording";
            case Kind::paused: return "paused";
            default: return "other";
        }
    };
    Subscription waiting = session->beforeStop([&] { told.push_back(kindName()); });
    session->stop({});  // nothing records yet
    EXPECT_TRUE(told.empty());

    struct Case {
        const char* name;
        std::function<void()> stop;
        const char* seen;
    };
    const std::vector<Case> cases = {
        {"asked to stop", [&] { session->stop({}); }, "recording"},
        {"asked while paused",
         [&] {
             session->pause();
             session->stop({});
         },
         "paused"},
        {"the capture gives up", [&] { capture->onWriteError("The disk is full", true); }, "recording"},
    };
    int stops = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        told.clear();
        if (session->state().kind == Kind::reviewing) session->dismissReview();
        record();
        c.stop();
        // The capture's word comes by way of the UI thread.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !told.empty(); }, 5000));
        session->stop({});  // a second stop while this one finishes
        ASSERT_TRUE(waitFor(Kind::reviewing));
        EXPECT_EQ(told, std::vector<std::string>{c.seen});
        EXPECT_EQ(capture->stops, ++stops);
        session->stop({});  // reviewing: nothing to stop
        EXPECT_EQ(told.size(), 1u);
    }

    // Told, one asks to stop again (the panel's note on its way to a page
    // that stops the recording): still one finish-up, and no second telling.
    waiting = session->beforeStop([&] {
        told.push_back(kindName());
        session->stop({});
    });
    told.clear();
    session->dismissReview();
    record();
    stopAndWait();
    EXPECT_EQ(told, std::vector<std::string>{"recording"});
    EXPECT_EQ(capture->stops, ++stops);

    // Once its subscription ends, nothing is told.
    waiting.reset();
    told.clear();
    session->dismissReview();
    record();
    stopAndWait();
    EXPECT_TRUE(told.empty());
}

TEST(SessionTextTest, ShortenedDescriptions) {
    const std::string exact(140, 'x');
    EXPECT_EQ(MeetingRecordingSession::shortened(exact), exact);
    EXPECT_EQ(MeetingRecordingSession::shortened(exact + "é"), exact + "…");
    EXPECT_EQ(MeetingRecordingSession::shortened(std::string(139, 'x') + "éé"), std::string(139, 'x') + "é…");
}

}  // namespace
}  // namespace vd::app
