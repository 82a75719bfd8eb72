/*
 * Drives a ScreenRecorder from choosing a source to the finished clip, recording real windows on a
 * virtual X server and replacing the chooser, the UI thread's queue and, in some tests, the
 * meeting clock. Choices are answered by the test and reported back within the same call, while
 * work the recorder posts to the UI thread waits until the test runs the queue. Frames arrive in
 * the background, so tests poll the counters before judging a clip. Tests that record are skipped
 * when the X server is not installed; the one about choosing needs none.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/Meetings/Capture/CaptureError.hpp"
#include "app/Meetings/Capture/ScreenRecorder.hpp"
#include "platform/media/Video.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/MediaProbe.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/XvfbServer.hpp"

namespace vd::app {
namespace fs = std::filesystem;

namespace {

// A chooser the test answers for the user.
struct FakeChoosers {
    struct Open : SourceChooser {
        FakeChoosers* owner;
        // Emptied by whichever of an answer or a cancel comes first, so one chooser reports at
        // most once.
        std::function<void(std::optional<ChosenScreenSource>)> completion;
        int presented = 0;
        void present() override { ++presented; }
        void cancel() override {
            // The callback is moved to a local before it runs, so it stays alive even if running
            // it destroys this chooser.
            if (auto c = std::exchange(completion, nullptr)) c(std::nullopt);
        }
        ~Open() override {
            // A newer chooser may already be the current one; only the chooser still pointed at
            // clears the pointer, which otherwise would dangle.
            if (owner->current == this) owner->current = nullptr;
        }
    };
    // Not owned: the factory hands the chooser to its caller and keeps just this pointer, which
    // the chooser's destructor clears.
    Open* current = nullptr;
    int made = 0;
    std::vector<bool> switching;

    SourceChooserFactory factory() {
        return [this](ScreenSourceKind, bool switchingNow,
                      std::function<void(std::optional<ChosenScreenSource>)> completion) {
            auto open = std::make_unique<Open>();
            open->owner = this;
            open->completion = std::move(completion);
            current = open.get();
            ++made;
            switching.push_back(switchingNow);
            return open;
        };
    }
    void answer(std::optional<ChosenScreenSource> choice) {
        // A failed assertion here returns from answer() alone; the calling test goes on.
        ASSERT_TRUE(current);
        if (auto c = std::exchange(current->completion, nullptr)) c(std::move(choice));
    }
};

// The UI thread's queue, run by the test.
struct MainQueue {
    // Guards the tasks, since posting may happen on a capture thread while the test drains the
    // queue on its own.
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
    std::function<void(std::function<void()>)> poster() {
        return [this](std::function<void()> task) {
            std::lock_guard l(mutex);
            tasks.push_back(std::move(task));
        };
    }
    // Runs tasks in the order they were posted until none is left, including those posted by a
    // task that is running.
    void run() {
        for (;;) {
            std::function<void()> task;
            {
                // The lock ends with this block, before the task runs: a task that posts another
                // would otherwise lock the same mutex twice and hang.
                std::lock_guard l(mutex);
                if (tasks.empty()) return;
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            task();
        }
    }
};

// Logs the recorder's callbacks in order. The lists have no lock, so they rely on the callbacks
// running on the thread that reads them.
struct Events {
    std::vector<std::string> selections;
    std::vector<bool> busy;
    std::vector<std::string> errors;
    void attach(ScreenRecorder& r) {
        r.onSelection = [this](const std::optional<ScreenCaptureSource>& s) {
            selections.push_back(s ? s->name : "none");
        };
        r.onSelectionBusy = [this](bool b) { busy.push_back(b); };
        r.onError = [this](const std::string& m) { errors.push_back(m); };
    }
};

// A meeting clock the test sets; none while it is "paused".
struct Clock {
    std::mutex mutex;
    std::optional<double> now;
    std::function<std::optional<double>()> reader() {
        // Captures this clock by pointer, so the clock must outlive the recording that reads it.
        return [this] {
            std::lock_guard l(mutex);
            return now;
        };
    }
    void set(std::optional<double> t) {
        std::lock_guard l(mutex);
        now = t;
    }
};

// Polls about every 10 ms and gives up with false after the limit. The condition is called many
// times and may do work itself, such as running the UI queue.
template <typename F>
bool waitUntil(F ready, int ms = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class ScreenRecorderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Shared by the whole suite, so the X server starts once. The pointer stays null when it
        // isn't installed, which is what the recording tests check before they skip.
        if (vd::test::XvfbServer::installed()) server_ = std::make_unique<vd::test::XvfbServer>(1024, 768);
    }
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override {
        ScreenRecorder::Dependencies deps;
        deps.chooser = choosers.factory();
        // Without a call to main.run(), nothing posted here reaches the test.
        deps.toMain = main.poster();
        deps.directory = dir.path();
        recorder = std::make_unique<ScreenRecorder>(deps);
        events.attach(*recorder);
    }

    // The 400x300 size is what the recorded video's dimensions are checked against. An unmapped
    // window exists but shows nothing, which is how a start without video is brought about.
    std::unique_ptr<vd::test::TestWindow> window(bool mapped = true) {
        auto o = vd::test::TestWindow::Options::defaults();
        o.width = 400;
        o.height = 300;
        o.mapped = mapped;
        return std::make_unique<vd::test::TestWindow>(o);
    }

    void chooseWindow(const vd::test::TestWindow& w, const std::string& name = "Notes") {
        // The chooser must be open before it can be answered; the factory sets it within this
        // call.
        recorder->chooseSource(ScreenSourceKind::any);
        choosers.answer(
            ChosenScreenSource{"window-" + std::to_string(w.id()), name, {vd::screen::Target::Kind::window, w.id()}});
    }

    std::size_t clipFiles() const {
        // Counts every entry directly in the clip directory, so a leftover partial file would show
        // up too.
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()));
    }

    static std::unique_ptr<vd::test::XvfbServer> server_;
    vd::test::TempDir dir;
    FakeChoosers choosers;
    MainQueue main;
    Events events;
    // Declared last so that it is destroyed first: the chooser it may still hold, its callbacks
    // and its posted tasks all refer to the members above.
    std::unique_ptr<ScreenRecorder> recorder;
};
std::unique_ptr<vd::test::XvfbServer> ScreenRecorderTest::server_;

}  // namespace

TEST_F(ScreenRecorderTest, ChoosingAndClearingASource) {
    try {
        // Refused for want of a source, before any window or X server matters.
        recorder->start(ScreenRecordingQuality::automatic, [] { return 0.0; });
        FAIL() << "started without a source";
    } catch (const CaptureError& e) {
        EXPECT_EQ(std::string(e.what()), "Choose a screen or window before starting.");
    }
    EXPECT_FALSE(recorder->hasChosenSource());
    EXPECT_EQ(recorder->sourceName(), "Screen or window");

    recorder->chooseSource(ScreenSourceKind::any);
    recorder->chooseSource(ScreenSourceKind::any);  // brings the same chooser forward
    EXPECT_EQ(choosers.made, 1);
    EXPECT_EQ(choosers.current->presented, 2);
    // The second request reports no new busy state, since the chooser was already open.
    EXPECT_EQ(events.busy, (std::vector<bool>{true}));
    choosers.answer(ChosenScreenSource{"display-1", "Screen 1", {vd::screen::Target::Kind::display, 1}});
    EXPECT_TRUE(recorder->hasChosenSource());
    EXPECT_EQ(events.selections, (std::vector<std::string>{"Screen 1"}));
    EXPECT_EQ(events.busy, (std::vector<bool>{true, false}));

    // A cancelled chooser keeps the earlier source.
    recorder->chooseSource(ScreenSourceKind::any);
    choosers.answer(std::nullopt);
    EXPECT_TRUE(recorder->hasChosenSource());
    EXPECT_EQ(events.selections.size(), 1u);
    EXPECT_EQ(events.busy.back(), false);

    // Clearing closes an open chooser; what it answers afterwards is ignored.
    recorder->chooseSource(ScreenSourceKind::display);
    auto* open = choosers.current;
    // A copy is taken because clearing may empty the chooser's own callback or destroy the
    // chooser. Calling the copy later plays the part of an answer already on its way.
    auto late = open->completion;
    recorder->clearSelection();
    EXPECT_FALSE(recorder->hasChosenSource());
    EXPECT_EQ(events.selections.back(), "none");
    EXPECT_EQ(events.busy.back(), false);
    if (late) late(ChosenScreenSource{"display-2", "Screen 2", {vd::screen::Target::Kind::display, 2}});
    EXPECT_FALSE(recorder->hasChosenSource());
    EXPECT_EQ(recorder->sourceName(), "Screen 1");  // the name stays
}

TEST_F(ScreenRecorderTest, RecordsAClipOnTheMeetingClock) {
    if (!server_) GTEST_SKIP() << "Xvfb is not installed";
    auto w = window();
    // Painted before recording begins, so that the first frame is already red.
    w->paint(0xCC2020);
    chooseWindow(*w, "Quarterly plan");
    vd::test::LogCapture log;
    const auto begun = std::chrono::steady_clock::now();
    // Starts at 2.5 s instead of zero, so a clip timed from its own start rather than from the
    // meeting clock would fail the checks below.
    auto clock = [begun]() -> std::optional<double> {
        return 2.5 + std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    };
    EXPECT_FALSE(recorder->recordingFile());
    recorder->start(ScreenRecordingQuality::automatic, clock);
    // Read once start() has returned, by when the first frame is written; that frame's time must
    // therefore lie between 2.5 and this value.
    const double started = *clock();
    EXPECT_GE(recorder->counters().framesWritten, 1);
    // The clip's file is on disk from the start and grows as it records.
    const auto growing = recorder->recordingFile();
    ASSERT_TRUE(growing);
    EXPECT_EQ(growing->parent_path(), dir.path());
    const auto sizeAtStart = fs::file_size(*growing);
    // A second start while a clip records changes nothing.
    EXPECT_THROW(recorder->start(ScreenRecordingQuality::automatic, clock), CaptureError);
    // Record until enough frames are in (a loaded machine grabs fewer per
    // second; the clip's times must hold whatever the rate).
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // Waits up to 10 s more. Running out is not a failure here; the frame counts checked at the
    // end would show it.
    for (int i = 0; i < 200 && recorder->counters().framesWritten < 15; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The window turns blue: the frames after show it so.
    const auto redFrames = recorder->counters().framesWritten;
    w->paint(0x2040CC);
    // Ten more frames are awaited but just five blue ones are required later, which leaves room
    // for frames grabbed before the new colour showed.
    for (int i = 0; i < 200 && recorder->counters().framesWritten < redFrames + 10; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // A fragment is written at each key frame, at most 2 s apart.
    for (int i = 0; i < 120 && fs::file_size(*growing) == sizeAtStart; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_GT(fs::file_size(*growing), sizeAtStart);
    // Taken before finish(), so a frame written in between may push the clip's end slightly past
    // it.
    const double end = *clock();
    const auto clip = recorder->finish(end);
    ASSERT_TRUE(clip);
    EXPECT_FALSE(recorder->recordingFile());
    EXPECT_EQ(growing->filename(), clip->file);
    EXPECT_EQ(clip->sourceName, "Quarterly plan");
    EXPECT_GE(clip->startSeconds, 2.5);  // its first frame's time on the meeting clock
    EXPECT_LE(clip->startSeconds, started);
    // At the time asked, or just after a frame that came in meanwhile.
    EXPECT_GE(clip->endSeconds, end);
    EXPECT_LT(clip->endSeconds, end + 1.0);
    EXPECT_FALSE(clip->compacted);
    EXPECT_EQ(clip->file.rfind("screen_", 0), 0u);
    // The name in the file is not the clip's own id, so the path must be taken from the clip's
    // file field and not built from the id.
    EXPECT_NE(clip->file, "screen_" + clip->id + ".mov");
    const auto counters = recorder->counters();
    EXPECT_TRUE(log.contains("screen: " + std::to_string(counters.framesWritten) + " frames written, "));
    EXPECT_NE(log.lines().back().find("s of Quarterly plan"), std::string::npos);

    if (vd::test::ffprobeInstalled()) {
        const auto probe = vd::test::probeMedia(dir / clip->file, true);
        ASSERT_TRUE(probe);
        const auto* v = probe->first("video");
        ASSERT_TRUE(v);
        EXPECT_EQ(v->codecName, "hevc");
        EXPECT_EQ(v->width, 400);
        EXPECT_EQ(v->height, 300);
        // No frame may be lost between the recorder's count and the file.
        EXPECT_EQ(v->frames, counters.framesWritten);
        EXPECT_GE(v->frames, 15);
        EXPECT_NEAR(probe->duration, clip->endSeconds - clip->startSeconds, 0.05);
    }

    // Every frame shows the window as it was when grabbed, in its colours:
    // red, then blue, nothing else and never back.
    auto reader = vd::media::VideoReader::open(dir / clip->file);
    std::vector<std::uint8_t> pixel(4);
    int reds = 0, blues = 0, frames = 0;
    while (auto frame = reader->next()) {
        // Draws the whole frame into a single pixel, four bytes in the order blue, green, red,
        // alpha.
        frame->drawBgra(pixel.data(), 1, 1, 4);
        // The limits leave room for lossy coding: the red 0xCC2020 is 204, 32, 32 and the blue
        // 0x2040CC is 32, 64, 204, each well clear of 150 and 90.
        const bool red = pixel[2] > 150 && pixel[0] < 90 && pixel[1] < 90;
        const bool blue = pixel[0] > 150 && pixel[2] < 90;
        EXPECT_TRUE(red || blue) << "frame " << frames << ": " << int(pixel[2]) << "," << int(pixel[1]) << ","
                                 << int(pixel[0]);
        if (red) {
            EXPECT_EQ(blues, 0) << "frame " << frames << " is red again";
            ++reds;
        }
        blues += blue;
        ++frames;
    }
    EXPECT_EQ(frames, counters.framesWritten);
    EXPECT_GE(reds, 1);
    EXPECT_GE(blues, 5);
}

TEST_F(ScreenRecorderTest, PausedTimeLeavesNoFramesAndTheEndFollowsTheLastFrame) {
    if (!server_) GTEST_SKIP() << "Xvfb is not installed";
    auto w = window();
    chooseWindow(*w);
    Clock clock;
    clock.set(11.0);
    recorder->start(ScreenRecordingQuality::half, clock.reader());
    // The clock stands still at 11.0, so whatever is grabbed after the first frame has the same
    // time and adds nothing.
    EXPECT_EQ(recorder->counters().framesWritten, 1);  // equal clock readings: one frame
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(recorder->counters().framesWritten, 1);
    clock.set(std::nullopt);  // paused
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(recorder->counters().framesWritten, 1);
    // Frames that come during a pause are not counted as dropped either.
    EXPECT_EQ(recorder->counters().framesDropped, 0);
    clock.set(11.99);
    // The exact comparison holds because the clock's value is kept as it was read, with no
    // arithmetic on it.
    ASSERT_TRUE(waitUntil([&] { return recorder->counters().lastTime == 11.99; }));
    // The last frame lasts until 11.99 + 1/30, about 12.023, which is later than the 12.0 asked
    // for, so the frame decides the end.
    const auto clip = recorder->finish(12.0);
    ASSERT_TRUE(clip);
    EXPECT_DOUBLE_EQ(clip->startSeconds, 11.0);
    EXPECT_NEAR(clip->endSeconds, 11.99 + 1.0 / 30, 1e-9);  // the last frame shows for a frame's time

    // A later finish with a later time ends there; with none, at the clock.
    chooseWindow(*w);
    clock.set(20.0);
    recorder->start(ScreenRecordingQuality::half, clock.reader());
    // Here the one frame ends at about 20.033, well before 30, so the time asked for decides.
    EXPECT_DOUBLE_EQ(recorder->finish(30.0)->endSeconds, 30.0);
    clock.set(40.0);
    // No new choice is made: the source stays chosen after a finish.
    recorder->start(ScreenRecordingQuality::half, clock.reader());
    clock.set(45.0);
    ASSERT_TRUE(waitUntil([&] { return recorder->counters().lastTime == 45.0; }));
    // With no time given, the clock still reads 45.0, and the last frame's end lies 1/30 s beyond
    // it.
    EXPECT_DOUBLE_EQ(recorder->finish(std::nullopt)->endSeconds, 45.0 + 1.0 / 30);
}

TEST_F(ScreenRecorderTest, FinishesTogetherShareOneClip) {
    if (!server_) GTEST_SKIP() << "Xvfb is not installed";
    auto w = window();
    chooseWindow(*w);
    Clock clock;
    clock.set(1.0);
    recorder->start(ScreenRecordingQuality::automatic, clock.reader());
    // A clip needs a frame; on a busy machine the first may come late.
    ASSERT_TRUE(waitUntil([&] { return recorder->counters().framesWritten > 0; }));
    std::optional<ScreenCaptureClip> a, b;
    // Either thread may get there first. Both must receive the same clip, and neither may come
    // back empty because the other one finished the recording.
    std::thread other([&] { a = recorder->finish(2.0); });
    b = recorder->finish(2.0);
    other.join();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(clipFiles(), 1u);
}

TEST_F(ScreenRecorderTest, AWindowThatShowsNothingFailsTheStartAndLeavesNoFile) {
    if (!server_) GTEST_SKIP() << "Xvfb is not installed";
    auto w = window(false);
    chooseWindow(*w);
    vd::test::LogCapture log;
    try {
        // The clock gives a time, so the start fails for lack of a picture and not because the
        // meeting is paused.
        recorder->start(ScreenRecordingQuality::automatic, [] { return 1.0; });
        FAIL() << "started";
    } catch (const CaptureError& e) {
        EXPECT_EQ(std::string(e.what()), "No video arrived. Make the selected screen or window visible and try again.");
    }
    EXPECT_EQ(clipFiles(), 0u);
    EXPECT_TRUE(log.hasMessage("screen: 0 frames written, 0 dropped, 0.0s of Notes"));
    // The failed start leaves no recording open, so there is no clip to return.
    EXPECT_FALSE(recorder->finish(std::nullopt));
}

TEST_F(ScreenRecorderTest, AWindowClosedWhileRecordingEndsIntakeButKeepsTheClip) {
    if (!server_) GTEST_SKIP() << "Xvfb is not installed";
    auto w = window();
    chooseWindow(*w);
    const auto begun = std::chrono::steady_clock::now();
    recorder->start(ScreenRecordingQuality::automatic, [begun]() -> std::optional<double> {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    w->destroy();
    ASSERT_TRUE(waitUntil([&] {
        // The error reaches the test through the UI queue, so the queue has to be run on each
        // round or the wait would time out.
        main.run();
        return !events.errors.empty();
    }));
    EXPECT_EQ(events.errors, (std::vector<std::string>{"Screen capture stopped: The window was closed."}));
    // Read after the error has arrived; a count that still grew from here would mean frames are
    // taken in after the capture has stopped.
    const auto written = recorder->counters().framesWritten;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(recorder->counters().framesWritten, written);
    // Losing the window does not finish the clip: the frames written so far become a clip only
    // through this call.
    const auto clip = recorder->finish(std::nullopt);
    ASSERT_TRUE(clip);
    EXPECT_TRUE(fs::exists(dir / clip->file));
}

}  // namespace vd::app
