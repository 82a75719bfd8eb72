// The three microphone diagnostics against the private sound server.
#include <gtest/gtest.h>

#include <signal.h>

#include <functional>
#include <regex>
#include <algorithm>
#include <sstream>

#include "app/core/MicDevices.hpp"
#include "app/dictation/modes/MicrophoneDiagnostics.hpp"
#include "platform/audio/Audio.hpp"
#include "tests/app/dictation/Support.hpp"
#include "tests/support/PulseTestServer.hpp"
#include "tests/support/SilentSoundServer.hpp"
#include "tests/support/TempHome.hpp"

namespace {

using vd::app::MicDevices;
using vd::app::MicSwitchTest;
using vd::test::FakeMic;
using vd::test::splitLines;
using namespace std::chrono_literals;

MicSwitchTest::Timing quick() {
    MicSwitchTest::Timing t;
    t.probe = 150ms;
    t.spokenProbe = 200ms;
    t.afterCreate = 50ms;
    t.afterSwitch = 50ms;
    t.sweepRecording = 150ms;
    return t;
}

std::string defaultSource() {
    vd::audio::PulseClient client;
    return client.defaultSourceName().value_or("");
}

using vd::test::setDefaultSource;

bool aggregatePresent() { return MicDevices::deviceID(MicSwitchTest::aggregateUID()).has_value(); }

void createAggregate(const std::string& master) {
    vd::audio::PulseClient client;
    client.loadRemapSource(master, MicSwitchTest::aggregateUID(), MicSwitchTest::aggregateName);
}

// A probe line that found the device it asked for, with some audio.
::testing::AssertionResult isGoodProbe(const std::string& line, const std::string& device) {
    const std::regex shape(
        "  OK   asked \"" + device + "\" \u2192 capturing \"" + device +
        "\" @ [0-9]+ Hz \u00d7 [0-9]+ ch  peak [0-9]\\.[0-9]{5} rms [0-9]\\.[0-9]{5} \\(([0-9]+) samples\\)");
    std::smatch m;
    if (!std::regex_match(line, m, shape)) return ::testing::AssertionFailure() << "probe line: " << line;
    if (std::stoi(m[1]) == 0) return ::testing::AssertionFailure() << "no samples: " << line;
    return ::testing::AssertionSuccess();
}

TEST(MicTestMode, NoInputPrintsTheHeadingAndFails) {
    {
        vd::test::ScopedEnv noServer("PULSE_SERVER", vd::test::kNoSoundServer);
        std::ostringstream out;
        EXPECT_EQ(MicSwitchTest::runMicTest(out, false, quick()), 1);
        EXPECT_EQ(out.str(), "inputs:\n");
    }
    vd::test::pulse();  // a server whose only source is a monitor
    std::ostringstream out;
    EXPECT_EQ(MicSwitchTest::runMicTest(out, false, quick()), 1);
    EXPECT_EQ(out.str(), "inputs:\n");
}

// A sound server stopped in its tracks holds every ask for half a minute:
// each mode gives up within the bounded wait and says what is so.
TEST(MicDiagnostics, ASilentSoundServerIsSaidToBeSilent) {
    struct Case {
        const char* mode;
        std::function<int(std::ostream&)> run;
    };
    const std::vector<Case> cases = {
        {"mic-test", [](std::ostream& out) { return MicSwitchTest::runMicTest(out, false, quick()); }},
        {"aggregate", [](std::ostream& out) { return MicSwitchTest::runAggregateSweep(out, quick()); }},
        {"cleanup", [](std::ostream& out) { return MicSwitchTest::runCleanup(out); }},
    };
    vd::test::SilentSoundServer silent;
    vd::test::ScopedEnv stopped("PULSE_SERVER", silent.address().c_str());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        std::ostringstream out;
        const auto began = std::chrono::steady_clock::now();
        EXPECT_EQ(c.run(out), 1);
        EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
        EXPECT_EQ(out.str(), std::string(c.mode) + ": The sound server isn't answering. Try again once it answers.\n");
    }
}

TEST(MicTestMode, OneDeviceIsListedAndProbedOncePerSection) {
    FakeMic mic;
    std::ostringstream out;
    EXPECT_EQ(MicSwitchTest::runMicTest(out, false, quick()), 0);
    const auto lines = splitLines(out.str());
    ASSERT_EQ(lines.size(), 8u) << out.str();
    EXPECT_EQ(lines[0], "inputs:");
    EXPECT_EQ(lines[1], "  FakeMic  [fakemic]");
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "--- fresh AudioRecorder per switch (what Mic Check's Test button does)");
    EXPECT_TRUE(isGoodProbe(lines[4], "FakeMic"));
    EXPECT_EQ(lines[5], "");
    EXPECT_EQ(lines[6], "--- one long-lived AudioRecorder (what dictation actually does)");
    EXPECT_TRUE(isGoodProbe(lines[7], "FakeMic"));
}

// A microphone that takes half a second to wake (a headset changing its
// mode) says nothing in the first moments of a probe: the probe's take
// runs from the first sound the device makes, so the line tells what the
// device hears, not the quiet of its start-up.
TEST(MicTestMode, AMicrophoneSlowToWakeIsHeardNotReportedQuiet) {
    vd::test::PipeMic mic;
    mic.wakeSlowly(500ms, 0.25f);
    std::ostringstream out;
    EXPECT_EQ(MicSwitchTest::runMicTest(out, false, quick()), 0);
    const auto lines = splitLines(out.str());
    ASSERT_EQ(lines.size(), 8u) << out.str();
    for (const std::size_t probe : {4u, 7u}) {
        EXPECT_TRUE(isGoodProbe(lines[probe], "PipeMic"));
        EXPECT_NE(lines[probe].find("peak 0.25000 rms 0.25000"), std::string::npos) << lines[probe];
    }
}

TEST(MicTestMode, TwoDevicesWithSpeakPromptAndReturnToTheFirst) {
    FakeMic first("mic-a", "MicA");
    FakeMic second("mic-b", "MicB");
    std::ostringstream out;
    EXPECT_EQ(MicSwitchTest::runMicTest(out, true, quick()), 0);
    const auto lines = splitLines(out.str());
    ASSERT_EQ(lines.size(), 17u) << out.str();
    EXPECT_EQ(lines[5], "  \u2192 speak now, into \"MicA\"\u2026");
    EXPECT_TRUE(isGoodProbe(lines[6], "MicA"));
    EXPECT_EQ(lines[7], "  \u2192 speak now, into \"MicB\"\u2026");
    EXPECT_TRUE(isGoodProbe(lines[8], "MicB"));
    // The kept recorder: MicA, MicB, then MicA again.
    EXPECT_TRUE(isGoodProbe(lines[12], "MicA"));
    EXPECT_TRUE(isGoodProbe(lines[14], "MicB"));
    EXPECT_EQ(lines[15], "  \u2192 speak now, into \"MicA\"\u2026");
    EXPECT_TRUE(isGoodProbe(lines[16], "MicA"));
}

TEST(MicTestAggregate, SweepFollowsTheDefaultAndPutsEverythingBack) {
    FakeMic mic;
    setDefaultSource("fakemic");
    std::ostringstream out;
    EXPECT_EQ(MicSwitchTest::runAggregateSweep(out, quick()), 0);
    const std::string builtIn = "  OK    default is \"FakeMic\" \u2192 recorder on \"FakeMic\"";
    const std::string aggregate =
        "  OK    default is \"Vellumox Mic Test Aggregate\" \u2192 recorder on \"Vellumox Mic Test Aggregate\"";
    EXPECT_EQ(splitLines(out.str()),
              (std::vector<std::string>{"aggregate: created \"Vellumox Mic Test Aggregate\"", builtIn, aggregate,
                                        builtIn, aggregate, "  (restored default, destroyed aggregate)"}));
    EXPECT_EQ(defaultSource(), "fakemic");
    EXPECT_FALSE(aggregatePresent());
}

TEST(MicTestAggregate, NeedsAMicrophone) {
    vd::test::pulse();
    std::ostringstream out;
    EXPECT_EQ(MicSwitchTest::runAggregateSweep(out, quick()), 1);
    EXPECT_EQ(out.str(), "aggregate: need the built-in mic present\n");
    EXPECT_FALSE(aggregatePresent());
}

TEST(MicTestAggregate, ALeftoverAggregateMakesCreationFail) {
    FakeMic mic;
    createAggregate("fakemic");
    std::ostringstream out;
    EXPECT_EQ(MicSwitchTest::runAggregateSweep(out, quick()), 1);
    EXPECT_TRUE(std::regex_match(out.str(), std::regex("aggregate: create failed \\([1-9][0-9]*\\)\n"))) << out.str();
    EXPECT_TRUE(aggregatePresent());
    std::ostringstream cleanup;
    EXPECT_EQ(MicSwitchTest::runCleanup(cleanup), 0);
    EXPECT_FALSE(aggregatePresent());
}

// Output that delivers SIGINT to the process once the aggregate exists, as
// a user pressing Ctrl-C mid-sweep would.
class InterruptAfter : public std::stringbuf {
public:
    explicit InterruptAfter(std::string trigger) : trigger_(std::move(trigger)) {}

protected:
    int sync() override {
        if (!fired_ && str().find(trigger_) != std::string::npos) {
            fired_ = true;
            raise(SIGINT);
        }
        return 0;
    }

private:
    std::string trigger_;
    bool fired_ = false;
};

TEST(MicTestAggregate, AnInterruptedSweepRestoresTheDefaultAndFails) {
    FakeMic mic;
    setDefaultSource("fakemic");
    InterruptAfter buffer("aggregate: created");
    std::ostream out(&buffer);
    EXPECT_EQ(MicSwitchTest::runAggregateSweep(out, quick()), 1);
    const auto lines = splitLines(buffer.str());
    ASSERT_EQ(lines.size(), 3u) << buffer.str();
    EXPECT_EQ(lines[1], "  interrupted");
    EXPECT_EQ(lines[2], "  (restored default, destroyed aggregate)");
    EXPECT_EQ(defaultSource(), "fakemic");
    EXPECT_FALSE(aggregatePresent());
}

TEST(MicTestCleanup, WithoutAnAggregateSaysSo) {
    {
        vd::test::ScopedEnv noServer("PULSE_SERVER", vd::test::kNoSoundServer);
        std::ostringstream out;
        EXPECT_EQ(MicSwitchTest::runCleanup(out), 0);
        EXPECT_EQ(out.str(), "no test aggregate present\ninputs now: \n");
    }
    FakeMic mic;
    std::ostringstream out;
    EXPECT_EQ(MicSwitchTest::runCleanup(out), 0);
    EXPECT_EQ(out.str(), "default input \u2192 FakeMic\nno test aggregate present\ninputs now: FakeMic\n");
}

TEST(MicTestCleanup, RemovesALeftoverAggregateThatIsTheDefault) {
    FakeMic mic;
    createAggregate("fakemic");
    setDefaultSource(MicSwitchTest::aggregateUID());
    std::ostringstream out;
    EXPECT_EQ(MicSwitchTest::runCleanup(out), 0);
    EXPECT_EQ(out.str(), "default input \u2192 FakeMic\ndestroyed test aggregate (status 0)\ninputs now: FakeMic\n");
    EXPECT_EQ(defaultSource(), "fakemic");
    EXPECT_FALSE(aggregatePresent());
}

// The index the server gave its newest connection: pactl's own, made just
// now. Indices grow by one per connection.
std::uint32_t newestClient() {
    std::istringstream listed(vd::test::pulse().pactl("list short clients"));
    std::uint32_t newest = 0;
    for (std::string line; std::getline(listed, line);) {
        if (!line.empty()) newest = std::max<std::uint32_t>(newest, std::stoul(line));
    }
    return newest;
}

// The cleanup and the sweep change the server over the connection the
// sound probes share: one per change would each wait half a minute on a
// server that stops answering meanwhile.
TEST(MicTestCleanup, ChangesTheServerWithoutConnectionsOfItsOwn) {
    FakeMic mic;
    createAggregate("fakemic");
    setDefaultSource(MicSwitchTest::aggregateUID());
    ASSERT_TRUE(aggregatePresent());  // the shared connection is made
    const std::uint32_t before = newestClient();
    std::ostringstream out;
    EXPECT_EQ(MicSwitchTest::runCleanup(out), 0);
    EXPECT_EQ(out.str(), "default input \u2192 FakeMic\ndestroyed test aggregate (status 0)\ninputs now: FakeMic\n");
    // Only the second pactl connected meanwhile.
    EXPECT_EQ(newestClient(), before + 1) << "the cleanup made a connection of its own";
    EXPECT_EQ(defaultSource(), "fakemic");
    EXPECT_FALSE(aggregatePresent());
}

}  // namespace
