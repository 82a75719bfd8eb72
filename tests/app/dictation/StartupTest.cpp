// The modes that never run a model or read an audio file start without the
// model runtime and the audio decoders: nothing the program links pulls in
// libtorch or FFmpeg's codecs; the model layer and the media layer open
// them on first use.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "app/dictation/MicSwitchTest.hpp"
#include "app/dictation/SelfTest.hpp"
#include "tests/app/dictation/Support.hpp"
#include "tests/support/TempHome.hpp"

namespace {

bool mapped(const std::string& library) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find(library) != std::string::npos) return true;
    }
    return false;
}

TEST(StartupDeathTest, SelfTestAndMicrophoneModesLeaveTheModelRuntimeAndDecodersOut) {
    // A fresh process, in which nothing else has run.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::ostringstream out;
            vd::app::SelfTest::run(out);
            vd::test::ScopedEnv noServer("PULSE_SERVER", vd::test::kNoSoundServer);
            vd::app::MicSwitchTest::runMicTest(out, false);
            vd::app::MicSwitchTest::runCleanup(out);
            std::exit((mapped("libtorch") ? 1 : 0) | (mapped("libavcodec") ? 2 : 0));
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
