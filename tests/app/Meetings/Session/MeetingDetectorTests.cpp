// The meeting detector's rules over fake probes: which programs and titles
// make a meeting, the Linux names of programs, what counts as an input in
// use, and the polls' count, prompt and quiet period.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/Meetings/Session/DesktopMeetingDetector.hpp"
#include "app/Meetings/Session/DesktopMeetingProbe.hpp"
#include "platform/audio/Audio.hpp"
#include "platform/screen/Screen.hpp"
#include "tests/app/shell/QtTestApp.hpp"
#include "tests/support/QtWait.hpp"

namespace vd::app {
namespace {

using namespace std::chrono_literals;
using Detected = MeetingDetector::Detected;
using Strings = std::vector<std::string>;

// One row for meetingApp: the programs running, the titles shown, and the entry of apps it should
// return, or nullopt for no meeting.
struct MatchCase {
    const char* name;
    Strings apps;
    Strings titles;
    std::optional<std::string> expected;
};

// A meeting program wins wherever it stands in the list: Chrome comes before Teams and a title
// says "| Meet", yet Teams is returned. Without one, the first browser is returned if some title
// looks like a meeting. That title need not be the browser's own: the huddle in the Terminal's
// window still gives Firefox. Matching ignores case, but the name comes back as it was given.
TEST(MeetingDetectorRules, MeetingProgramsWinOverBrowsersAndTitlesNeedABrowser) {
    const std::vector<MatchCase> cases = {
        {"zoom client", {"Files", "zoom.us"}, {}, "zoom.us"},
        {"name kept as given", {"ZOOM Workplace"}, {}, "ZOOM Workplace"},
        {"meeting program before browser", {"Google Chrome", "Microsoft Teams"}, {"x | Meet"}, "Microsoft Teams"},
        {"meet address in a title",
         {"Terminal", "Google Chrome"},
         {"meet.google.com/abc - Google Chrome"},
         "Google Chrome"},
        {"title of another program's window", {"Terminal", "Firefox"}, {"Team HUDDLE notes — Terminal"}, "Firefox"},
        {"zoom web client", {"Microsoft Edge"}, {"app.zoom.us/wc/123/join"}, "Microsoft Edge"},
        {"first browser wins", {"Safari", "Google Chrome"}, {"Standup | Meet"}, "Safari"},
        {"browser without a meeting title", {"Firefox"}, {"Inbox", ""}, std::nullopt},
        {"meeting title without a browser", {"Terminal"}, {"meet.google.com"}, std::nullopt},
        {"prefix only at the start", {"My Slack helper"}, {}, std::nullopt},
        {"nothing runs", {}, {"huddle"}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DesktopMeetingDetector::meetingApp(c.apps, c.titles), c.expected) << c.name;
    }
}

// Different names of one program share a friendly name, as "MSTeams" and "Microsoft Teams" both
// give "Teams". A name without a shorter form comes back whole, as "Microsoft Edge" does.
TEST(MeetingDetectorRules, FriendlyNamesFollowTheFirstMatchingPrefix) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"zoom.us", "Zoom"},    {"Zoom Workplace", "Zoom"},  {"Microsoft Teams", "Teams"},
        {"MSTeams", "Teams"},   {"Google Chrome", "Chrome"}, {"Webex Meetings", "Webex"},
        {"Slack", "Slack"},     {"Discord", "Discord"},      {"Arc", "Arc"},
        {"Firefox", "Firefox"}, {"FaceTime", "FaceTime"},    {"Microsoft Edge", "Microsoft Edge"},
    };
    for (const auto& [app, friendly] : cases) EXPECT_EQ(DesktopMeetingDetector::friendlyName(app), friendly) << app;
}

// The results are the names meetingApp knows, so a class missing here would hide its program from
// the detector. A class that is not known, such as "XTerm", passes through unchanged.
TEST(MeetingDetectorProbeRules, WindowClassesOfLinuxProgramsBecomeTheKnownNames) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"teams-for-linux", "Microsoft Teams"},
        {"Google-chrome", "Google Chrome"},
        {"Microsoft-edge", "Microsoft Edge"},
        {"zoom", "zoom.us"},
        {"Zoom", "zoom.us"},
        {"firefox", "Firefox"},
        {"firefox-esr", "Firefox"},
        {"Slack", "Slack"},
        {"XTerm", "XTerm"},
    };
    for (const auto& [windowClass, name] : cases) {
        EXPECT_EQ(DesktopMeetingProbe::applicationName(windowClass), name) << windowClass;
    }
}

screen::WindowInfo window(std::string windowClass, std::int64_t pid, std::string title = {}, bool onScreen = true) {
    screen::WindowInfo w;
    w.applicationName = std::move(windowClass);
    w.pid = pid;
    w.title = std::move(title);
    w.onScreen = onScreen;
    return w;
}

// Of the six windows two programs are left. "Zoom" and "zoom" become one "zoom.us", the Slack
// window goes by its pid 42, the sibling goes by its class although its pid is 7, and the window
// without a class has no name to give. Chrome stays even with pid 0, so an unknown pid is not
// taken for ours.
TEST(MeetingDetectorProbeRules, RunningProgramsSkipOurFamilyAndNamelessWindowsAndComeOnce) {
    const std::int64_t own = 42;
    const std::vector<screen::WindowInfo> windows = {
        window("Zoom", 5, "Zoom Meeting"),
        window("zoom", 5, "Chat", false),
        window("Slack", own, "our own window, whatever its class"),
        window("vellumox-dadez", 7, "a sibling of ours"),
        window("", 9, "no class"),
        window("Google-chrome", 0, ""),
    };
    EXPECT_EQ(DesktopMeetingProbe::runningApplications(windows, own), (Strings{"zoom.us", "Google Chrome"}));
    // Titles are filtered by visibility alone: "Chat" is off screen and drops out, while our own
    // window's title and an empty one stay. shownTitles is not even given our pid.
    EXPECT_EQ(DesktopMeetingProbe::shownTitles(windows),
              (Strings{"Zoom Meeting", "our own window, whatever its class", "a sibling of ours", "no class", ""}));
}

TEST(MeetingDetectorProbeRules, AnInputInUseIsAnotherProgramRecordingANonMonitorSource) {
    audio::Source mic;
    mic.index = 1;
    audio::Source monitor;
    monitor.index = 2;
    monitor.isMonitor = true;
    const std::vector<audio::Source> sources = {mic, monitor};
    const std::int64_t own = 42;
    // Each stream gets a client, since a stream without one stands for a module of the sound
    // server. Source 1 is the microphone and 2 the monitor.
    auto output = [](std::uint32_t source, std::int64_t pid, bool corked = false) {
        audio::SourceOutput o;
        o.source = source;
        o.client = 3;
        o.processId = pid;
        o.corked = corked;
        return o;
    };
    audio::SourceOutput moduleStream = output(1, 0);
    // Differs from output(1, 0) in the missing client alone. That one counts as an unnamed program
    // and this one does not, so the client decides and not the pid of 0.
    moduleStream.client.reset();
    struct Case {
        const char* name;
        std::vector<audio::SourceOutput> outputs;
        bool expected;
    };
    // Source 9 is not in the list, as when it vanished between two queries, and an unknown source
    // must not count. In the last row the first two streams are refused, ours by its pid and the
    // other by its monitor, and the third still makes the answer true: the search has to go past a
    // refusal.
    const std::vector<Case> cases = {
        {"nothing records", {}, false},
        {"another program on the microphone", {output(1, 7)}, true},
        {"another program on a monitor", {output(2, 7)}, false},
        {"our own capture", {output(1, own)}, false},
        {"a program that does not say who it is", {output(1, 0)}, true},
        {"a paused stream", {output(1, 7, true)}, false},
        {"a source gone meanwhile", {output(9, 7)}, false},
        {"a module reading its master", {moduleStream}, false},
        {"ours and another's", {output(1, own), output(2, 7), output(1, 8)}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DesktopMeetingProbe::recordedElsewhere(c.outputs, sources, own), c.expected) << c.name;
    }
}

// Counts its looks, so a test can tell a detector that looked and found nothing from one that
// never asked.
class FakeProbe : public MeetingDetectorProbe {
public:
    bool inputInUseElsewhere() override {
        ++inputLooks;
        return inUse;
    }
    Desktop desktop() override {
        ++desktopLooks;
        return seen;
    }
    // Set by the test while probes run on the executor.
    std::atomic<bool> inUse{false};
    Desktop seen;
    std::atomic<int> inputLooks{0};
    std::atomic<int> desktopLooks{0};
};

// Builds and starts a detector before each test. With inline probes, poll() looks and decides
// before it returns, so a test can check the result on the next line; otherwise the probe runs on
// the executor and the test has to wait.
struct DetectorTest : ::testing::Test {
    explicit DetectorTest(bool inlineProbe = true) {
        test::qtApp();
        DesktopMeetingDetector::Services services;
        services.probe = probe;
        // Reads the member at each call, so a test moves the detector's time by changing now.
        services.now = [this] { return now; };
        services.probeInline = inlineProbe;
        services.pollInterval = 10ms;
        detector = std::make_unique<DesktopMeetingDetector>(std::move(services));
        detector->start([this](const Detected& d) { detections.push_back(d); });
    }
    // Polls once for each mark of MARKS: 'H' with the microphone held by
    // another program, 'C' with it free.
    void polls(const std::string& marks) {
        for (char mark : marks) {
            probe->inUse = mark == 'H';
            detector->poll();
            // The clock moves after the poll: "HH" polls at 0 and 5 seconds and leaves now at 10.
            now += 5s;
        }
    }

    std::shared_ptr<FakeProbe> probe = std::make_shared<FakeProbe>();
    DesktopMeetingDetector::Clock::time_point now{std::chrono::hours(1000)};
    std::unique_ptr<DesktopMeetingDetector> detector;
    std::vector<Detected> detections;
};

// Each held poll adds five seconds to the count and a free one clears it. The desktop is looked at
// from the second held poll in a row on, so a microphone held briefly costs no look at the
// windows.
TEST_F(DetectorTest, TwoHeldPollsInARowWithAMeetingRunningMakeOneOffer) {
    struct Case {
        const char* name;
        std::string marks;
        Strings apps;
        Strings titles;
        std::vector<Detected> expected;
        int hotSeconds;
        int desktopLooks;
    };
    // In "no meeting", polls two, three and four each look at the desktop, which makes 3 looks,
    // and the count runs on to 20. In "one offer" the second poll makes the offer, and the two
    // after it neither look nor count, so it stays at 10 with 1 look.
    const std::vector<Case> cases = {
        {"one held poll", "H", {"zoom.us"}, {}, {}, 5, 0},
        {"two held polls", "HH", {"Files", "zoom.us"}, {}, {{"zoom.us", "Zoom"}}, 10, 1},
        {"a free poll between", "HCH", {"zoom.us"}, {}, {}, 5, 0},
        {"no meeting: looked at every poll", "HHHH", {"Files"}, {"Inbox"}, {}, 20, 3},
        {"one offer, the count kept", "HHHH", {"Microsoft Teams"}, {}, {{"Microsoft Teams", "Teams"}}, 10, 1},
        {"a browser with a huddle elsewhere",
         "CHH",
         {"Terminal", "Firefox"},
         {"Design huddle"},
         {{"Firefox", "Firefox"}},
         10,
         1},
    };
    for (const auto& c : cases) {
        // Every row needs a new probe and a new detector, because the count, the looks and the
        // state after an offer would carry over from the row before.
        probe = std::make_shared<FakeProbe>();
        DesktopMeetingDetector::Services services;
        services.probe = probe;
        services.now = [this] { return now; };
        services.probeInline = true;
        detector = std::make_unique<DesktopMeetingDetector>(std::move(services));
        detections.clear();
        detector->start([this](const Detected& d) { detections.push_back(d); });
        probe->seen = {c.apps, c.titles};
        polls(c.marks);
        EXPECT_EQ(detections, c.expected) << c.name;
        EXPECT_EQ(detector->hotSeconds(), c.hotSeconds) << c.name;
        EXPECT_EQ(probe->desktopLooks.load(), c.desktopLooks) << c.name;
    }
}

TEST_F(DetectorTest, DictationAndTheSwitchKeepTheMicrophoneFromCounting) {
    probe->seen = {{"zoom.us"}, {}};
    detector->setDictating(true);
    polls("HHH");
    EXPECT_EQ(detector->hotSeconds(), 0);
    // While dictating, the probe is not even asked, so three held polls leave no count behind.
    EXPECT_EQ(probe->inputLooks.load(), 0);  // our own dictation holds it
    detector->setDictating(false);
    polls("H");
    // Five and not twenty: counting starts with the first poll after the dictation.
    EXPECT_EQ(detector->hotSeconds(), 5);

    // Switched off, the count is frozen and not cleared: the free poll does not reset it and the
    // three held ones do not add to it.
    detector->setEnabled(false);  // nothing changes at all
    polls("CHHH");
    EXPECT_EQ(detector->hotSeconds(), 5);
    EXPECT_TRUE(detections.empty());
    detector->setEnabled(true);
    // This one held poll joins the five seconds kept from before the switch and reaches ten, so it
    // makes the offer by itself.
    polls("H");
    EXPECT_EQ(detections.size(), 1u);
}

TEST_F(DetectorTest, AfterAnOfferOnlyADismissalOrTheSessionsIdleArmsAgain) {
    probe->seen = {{"zoom.us"}, {}};
    polls("HH");
    ASSERT_EQ(detections.size(), 1u);
    polls("HHHHHH");
    EXPECT_EQ(detections.size(), 1u);
    EXPECT_TRUE(detector->prompted());

    // The argument is in minutes. The count is cleared at once, and held polls add nothing until
    // the quiet period is over.
    detector->dismiss(10);
    EXPECT_EQ(detector->hotSeconds(), 0);
    now += 10min - 5s;  // five seconds before the quiet period ends
    // Polls 9 min 55 s after the dismissal, which is still quiet, and leaves the clock at exactly
    // 10 minutes.
    polls("H");
    EXPECT_EQ(detector->hotSeconds(), 0);  // still quiet
    // The first of these polls falls on the end of the quiet period and already counts; the
    // second, five seconds later, makes the offer.
    polls("HH");
    EXPECT_EQ(detections.size(), 2u);

    // The program's own recording: prompted from warming until idle.
    detector->setPrompted(true);
    polls("HHHH");
    EXPECT_EQ(detections.size(), 2u);
    detector->setPrompted(false);
    // Going back to idle clears the count but starts no quiet period, so the next two held polls
    // are enough for an offer: the first leaves 2 detections, the second makes 3.
    EXPECT_EQ(detector->hotSeconds(), 0);
    polls("H");
    EXPECT_EQ(detections.size(), 2u);
    polls("H");
    EXPECT_EQ(detections.size(), 3u);

    // A quiet period of zero minutes ends at the moment it starts, so the very next poll counts.
    detector->dismiss(0);  // armed again at once
    polls("HH");
    EXPECT_EQ(detections.size(), 4u);
}

struct ThreadedDetectorTest : DetectorTest {
    ThreadedDetectorTest() : DetectorTest(false) {}
};

// The timer's polls probe off the UI thread and decide on it.
TEST_F(ThreadedDetectorTest, TheTimerDetectsOnceAndAPromptDuringAProbeWins) {
    probe->inUse = true;
    probe->seen = {{"Slack"}, {}};
    // The fake clock stands still here and the offer still comes: the count goes by held polls,
    // not by the time between them. The wait processes events, which the decision on the UI thread
    // needs.
    VD_WAIT_EQ(detections.size(), std::size_t{1}, 5000);
    EXPECT_EQ(detections[0], (Detected{"Slack", "Slack"}));
    const int decided = detector->pollsDecided();
    // Ten poll intervals of 10 ms, time for further polls to show in the count if any were made.
    QTest::qWait(100);
    EXPECT_EQ(detector->pollsDecided(), decided);  // prompted: no more probes
    EXPECT_EQ(detections.size(), 1u);

    // A dismissal lands while a probe is out: its result no longer counts.
    detector.reset();
    // The poll interval is left at its default, so the poll asked for by hand below is the one
    // being judged. A new detector also counts its decided polls from zero.
    DesktopMeetingDetector::Services services;
    services.probe = probe;
    services.now = [this] { return now; };
    detector = std::make_unique<DesktopMeetingDetector>(std::move(services));
    detector->start([this](const Detected& d) { detections.push_back(d); });
    detector->poll();
    // No event is processed between the poll and this call, so the probe's result cannot be
    // decided on before the prompt is set.
    detector->setPrompted(true);
    VD_WAIT_EQ(detector->pollsDecided(), 1, 5000);
    // The poll is counted as decided but its result is dropped: the microphone is still held, and
    // would otherwise have added five seconds.
    EXPECT_EQ(detector->hotSeconds(), 0);
}

// While no other program holds a microphone, the five-second beat and its
// probe run off the UI thread: they go on while it is busy and processes
// nothing, so an idle program is not woken for them. A microphone taken
// comes back to it for the decision.
TEST(DetectorBeatTest, QuietPollsRunWithoutTheUiThread) {
    test::qtApp();
    auto probe = std::make_shared<FakeProbe>();
    probe->seen = {{"zoom.us"}, {}};
    DesktopMeetingDetector::Services services;
    services.probe = probe;
    services.pollInterval = 5ms;
    DesktopMeetingDetector detector(std::move(services));
    std::vector<Detected> detections;
    detector.start([&](const Detected& d) { detections.push_back(d); });
    // No event is processed here: polls driven by the UI thread's timers would not run.
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (detector.pollsDecided() < 20 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    // At 5 ms apart twenty polls take about a tenth of a second, and the five-second bound leaves
    // room for a slow machine. The loop above sleeps on the UI thread without running its events.
    ASSERT_GE(detector.pollsDecided(), 20) << "the quiet polls waited for the UI thread";
    probe->inUse = true;
    // From here events are processed again, which the offer needs to reach the callback on the UI
    // thread.
    ASSERT_TRUE(QTest::qWaitFor([&] { return detections.size() == 1; }, 5000));
    EXPECT_EQ(detections[0], (Detected{"zoom.us", "Zoom"}));
}

}  // namespace
}  // namespace vd::app
