// A program linked like the application: runs the self-test and the
// microphone modes, then reports whether the model runtime or FFmpeg's
// codecs got mapped into it on the way.
//
//   startup_probe   prints "torch=0 codecs=0"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "app/dictation/modes/MicrophoneDiagnostics.hpp"
#include "app/dictation/modes/CommandParserCheck.hpp"

namespace {

bool mapped(const std::string& library) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(library) != std::string::npos) return true;
    return false;
}

}  // namespace

int main() {
    std::ostringstream out;
    const int selfTest = vd::app::SelfTest::run(out);
    vd::app::MicSwitchTest::runMicTest(out, false);
    vd::app::MicSwitchTest::runCleanup(out);
    std::printf("selftest=%d torch=%d codecs=%d\n", selfTest, mapped("libtorch") ? 1 : 0, mapped("libavcodec") ? 1 : 0);
    return 0;
}
