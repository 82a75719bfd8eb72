// The meeting detector's look at a sound server that stops answering
// (frozen with SIGSTOP, as a stuck or debugged server is): each look gives
// up after its answer time with one log line, the next poll waits on the
// same connection, the first answer once the server goes on is seen, and
// a detector that goes away ends a look under way at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "app/Meetings/Session/DesktopMeetingDetector.hpp"
#include "app/Meetings/Session/DesktopMeetingProbe.hpp"
#include "tests/app/shell/QtTestApp.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/FrozenServer.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/PulseTestServer.hpp"
#include "tests/support/QtWait.hpp"

namespace vd::app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class SilentSoundServerTest : public test::PulseServerSuite {
protected:
    void SetUp() override {
        test::PulseServerSuite::SetUp();
        if (IsSkipped()) return;
        if (test::findProgram("parec").empty()) GTEST_SKIP() << "parec is not installed";
        test::qtApp();
        if (!mic_) mic_ = server_->addMicrophone();
    }
    // The connections the server holds that call themselves the detector's.
    static int detectorClients() {
        const std::string listed = server_->pactl("list clients");
        int count = 0;
        for (std::size_t at = listed.find("meeting detector"); at != std::string::npos;
             at = listed.find("meeting detector", at + 1)) {
            ++count;
        }
        return count;
    }
    static inline std::optional<std::uint32_t> mic_;
};

TEST_F(SilentSoundServerTest, AStoppedServerCostsEachLookItsAnswerTimeAndOneConnection) {
    test::LogCapture log;
    DesktopMeetingProbe probe(1000ms);
    EXPECT_FALSE(probe.inputInUseElsewhere());
    const pid_t recorder = server_->startRecorder("fakemic");
    {
        test::FrozenServer frozen(server_->address());
        for (int look = 0; look < 3; ++look) {
            const auto began = Clock::now();
            EXPECT_FALSE(probe.inputInUseElsewhere()) << "a server that does not answer shows nothing held";
            // libpulse alone would wait half a minute.
            EXPECT_LT(Clock::now() - began, 15s) << "look " << look;
        }
    }
    // The server goes on: its first answer is seen, over the one connection kept.
    EXPECT_TRUE(probe.inputInUseElsewhere());
    EXPECT_EQ(detectorClients(), 1);
    test::stopChild(recorder);

    int silentLines = 0;
    for (const auto& line : log.messages()) {
        if (line.find("meeting detector: the sound server did not answer within 1000 ms") != std::string::npos)
            ++silentLines;
    }
    EXPECT_EQ(silentLines, 1) << "said once, not at every poll";
    EXPECT_TRUE(log.contains("meeting detector: the sound server answers again"));
}

// Stands for the desktop, with the real sound-server look; says when a
// look has begun and ended.
class WatchedProbe : public MeetingDetectorProbe {
public:
    explicit WatchedProbe(std::chrono::milliseconds answerTime) : real_(answerTime) {}
    bool inputInUseElsewhere() override {
        ++begun;
        const bool inUse = real_.inputInUseElsewhere();
        ++ended;
        return inUse;
    }
    Desktop desktop() override { return {}; }
    std::atomic<int> begun{0};
    std::atomic<int> ended{0};

private:
    DesktopMeetingProbe real_;
};

TEST_F(SilentSoundServerTest, ADetectorThatGoesEndsItsWaitForASilentServer) {
    // An answer time far beyond the test's bound: only the going away can end the look.
    auto probe = std::make_shared<WatchedProbe>(120s);
    {
        test::FrozenServer frozen(server_->address());
        {
            DesktopMeetingDetector::Services services;
            services.probe = probe;
            services.pollInterval = 20ms;
            DesktopMeetingDetector detector(std::move(services));
            detector.start([](const MeetingDetector::Detected&) {});
            VD_WAIT_TRUE(probe->begun.load() >= 1, 10000);
            EXPECT_EQ(probe->ended.load(), 0);
        }
        VD_WAIT_TRUE(probe->ended.load() == probe->begun.load(), 20000);
    }
    EXPECT_EQ(probe->begun.load(), 1) << "no poll after the detector went";
}

}  // namespace
}  // namespace vd::app
