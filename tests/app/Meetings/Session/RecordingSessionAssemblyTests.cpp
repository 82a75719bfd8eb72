/*
 * Checks how assembleRecordingSession() connects the callbacks of the capture, live and screen
 * engines to a session. Audio frames pass to the live engine within the call, while levels,
 * segments and errors raised on another thread wait until the main thread runs its event loop. The
 * session is not kept alive by this wiring, and once it is gone both frames and waiting events are
 * dropped. The fakes record what reaches them, and the tests fire the engine callbacks by hand.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <thread>

#include "app/Meetings/Session/RecordingSessionAssembly.hpp"
#include "tests/app/shell/QtTestApp.hpp"

using namespace vd::app;

namespace {

// Keeps the latest value of each event, but every segment text in order of arrival. The thread id
// shows where the segment handler really ran.
struct Handlers : RecordingSessionHandlers {
    // A cleared source is stored as "none", which keeps it apart from the empty string left when
    // this was never called.
    void handleScreenSource(const std::optional<ScreenCaptureSource>& s) override { source = s ? s->id : "none"; }
    void setScreenBusy(bool b) override { busy = b; }
    void handleScreenError(const std::string& m) override { error = m; }
    void setLevels(float m, float s) override { levels = {m, s}; }
    void handleLiveSegment(const LiveSegment& s) override {
        segments.push_back(s.text);
        segmentThread = std::this_thread::get_id();
    }
    void handleDegraded(const std::string& m) override { degraded = m; }
    void handleCaptureError(const std::string& m, bool stopped) override {
        // Folds the flag into the text, so one comparison checks both arguments.
        captureError = m + (stopped ? " (stopped)" : "");
    }
    std::string source, error, degraded, captureError;
    bool busy = false;
    std::pair<float, float> levels{0, 0};
    std::vector<std::string> segments;
    std::thread::id segmentThread;
};

struct Live : LiveTranscription {
    void prepare(const std::string&) override {}
    // Adds up samples, not calls: one frame of 160 samples makes the count 160.
    void pushMicFrame(const std::vector<float>& f) override { mic += f.size(); }
    void pushSystemFrame(const std::vector<float>& f) override { system += f.size(); }
    void flush() override {}
    void whenDrained(std::function<void()> done) override { done(); }
    std::map<std::string, std::vector<float>> speakerEmbeddings() override { return {}; }
    std::size_t mic = 0, system = 0;
};

// The assembly only touches the callbacks; the operations are never called.
struct Capture : AudioCapture {
    void setOptions(const MeetingAudioOptions&) override {}
    MeetingAudioOptions options() const override { return {}; }
    CaptureFiles start() override { return {}; }
    void stop() override {}
    void setPaused(bool) override {}
    bool paused() const override { return false; }
    void setMicMuted(bool) override {}
    bool micMuted() const override { return false; }
    bool systemAudioActive() const override { return false; }
    double elapsedSeconds() const override { return 0; }
};
// Its operations do nothing either; the test calls the callbacks inherited from the base to play
// the part of a screen recorder.
struct Screen : MeetingScreenCapture {
    bool hasChosenSource() const override { return false; }
    void chooseSource(ScreenSourceKind) override {}
    void clearSelection() override {}
    void start(ScreenRecordingQuality, std::function<std::optional<double>()>) override {}
    std::optional<ScreenCaptureClip> finish(std::optional<double>) override { return std::nullopt; }
    std::optional<std::filesystem::path> recordingFile() const override { return std::nullopt; }
};

}  // namespace

TEST(RecordingSessionAssembly, FramesGoStraightToTheLiveEngineAndEventsToTheMainThread) {
    auto session = std::make_shared<Handlers>();
    Capture capture;
    Live live;
    Screen screen;
    // Needed before processEvents() can deliver anything, as Qt handles queued events through an
    // application object.
    vd::test::qtApp();
    assembleRecordingSession(session, capture, live, &screen);

    capture.onMicFrame(std::vector<float>(160));
    capture.onSystemFrame(std::vector<float>(320));
    EXPECT_EQ(live.mic, 160u);  // at once, on the capture thread
    EXPECT_EQ(live.system, 320u);

    // The engines report on their own threads.
    std::thread([&] {
        capture.onLevels(0.5f, 0.25f);
        live.onSegment(LiveSegment{1, 0, 100, "hello", "S1", true});
        live.onDegraded("slow");
        capture.onWriteError("disk full", true);
    }).join();
    // The other thread has been joined, so its reports were all made by now. A direct call from
    // that thread would already have filled the list, so an empty one shows that the segment is
    // still queued.
    EXPECT_TRUE(session->segments.empty());  // not before the main thread runs
    QCoreApplication::processEvents();
    // The handler ran on the thread that pumps events, not on the one that raised the segment.
    EXPECT_EQ(session->segmentThread, std::this_thread::get_id());
    EXPECT_EQ(session->levels, (std::pair<float, float>{0.5f, 0.25f}));
    EXPECT_EQ(session->segments, std::vector<std::string>{"hello"});
    EXPECT_EQ(session->degraded, "slow");
    EXPECT_EQ(session->captureError, "disk full (stopped)");

    // These are raised on the main thread and checked with no processEvents() in between, so they
    // must reach the session before each callback returns.
    screen.onSelection(ScreenCaptureSource{"display-1", "Display"});
    screen.onSelectionBusy(true);
    screen.onError("denied");
    EXPECT_EQ(session->source, "display-1");
    EXPECT_TRUE(session->busy);
    EXPECT_EQ(session->error, "denied");
}

TEST(RecordingSessionAssembly, EventsAfterTheSessionIsGoneAreDropped) {
    auto session = std::make_shared<Handlers>();
    // Watches the session without owning it, so expired() tells whether anything else still holds
    // a strong reference.
    std::weak_ptr<Handlers> watch = session;
    Capture capture;
    Live live;
    vd::test::qtApp();
    assembleRecordingSession(session, capture, live, nullptr);
    capture.onLevels(1, 1);
    // Drops the only reference held here after the level report was made but before the event loop
    // runs. The check that follows therefore also fails if the pending report owns the session.
    session.reset();
    EXPECT_TRUE(watch.expired());       // the engines do not keep it alive
    QCoreApplication::processEvents();  // the level report changes nothing
    capture.onMicFrame(std::vector<float>(10));
    // The live engine still exists, yet the frame does not reach it: forwarding depends on the
    // session being alive, although the session takes no part in handling frames.
    EXPECT_EQ(live.mic, 0u);
}

TEST(RecordingSessionAssembly, WithoutAScreenRecorderOnlyAudioIsWiredAndEachSessionGetsItsOwnId) {
    auto session = std::make_shared<Handlers>();
    Capture capture;
    Live live;
    assembleRecordingSession(session, capture, live, nullptr);
    // An empty std::function tests false, so this shows that each callback was assigned without
    // calling it.
    EXPECT_TRUE(capture.onLevels && capture.onMicFrame && capture.onSystemFrame);
    EXPECT_TRUE(live.onSegment && live.onDegraded);
    // Still empty rather than "none", so no screen source was reported, not even a cleared one.
    EXPECT_TRUE(session->source.empty());

    const auto a = RecordingSessionInitialState::make();
    const auto b = RecordingSessionInitialState::make();
    // Each make() call yields a new id, so two sessions do not share a workspace.
    EXPECT_NE(a.workspaceId, b.workspaceId);
    EXPECT_EQ(a.workspaceId.size(), 36u);
    EXPECT_EQ(a.preparedQuality, ScreenRecordingQuality::half);
    EXPECT_TRUE(a.preparedAudio.includeSystemAudio);
    EXPECT_EQ(a.pushedThrough, -1);
}
