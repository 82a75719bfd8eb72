// The modes that never run a model or read an audio file start without the
// model runtime and the audio decoders: nothing the program links pulls in
// libtorch or FFmpeg's codecs; the model layer and the media layer open
// them on first use.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/ChildProcess.hpp"
#include "tests/support/PulseTestServer.hpp"

namespace {

TEST(Startup, SelfTestAndMicrophoneModesLeaveTheModelRuntimeAndDecodersOut) {
    // A program linked like the application, looking at its own mappings
    // after the modes ran (no sound server: the microphone modes report
    // that and end).
    const std::string probe =
        vd::test::runCommand(std::string("PULSE_SERVER=") + vd::test::kNoSoundServer + " " + VD_STARTUP_PROBE);
    EXPECT_EQ(probe, "selftest=0 torch=0 codecs=0\n");

    // The program itself, as the dynamic loader sees it: the self-test
    // passes and loads neither.
    const std::string loads =
        vd::test::runCommand(std::string("LD_DEBUG=files ") + VD_PROGRAM_PATH + " --self-test 2>&1 >/dev/null");
    EXPECT_NE(loads.find("libQt6Core"), std::string::npos) << "the loader's trace is missing";
    EXPECT_EQ(loads.find("libtorch"), std::string::npos);
    EXPECT_EQ(loads.find("libavcodec"), std::string::npos);
}

}  // namespace
