#pragma once

// The main of the benchmark programs that convert one audio file to 16 kHz
// mono 32-bit float samples, written raw, so that a whole process can be
// timed beside the ffmpeg and sox commands (tools/bench-audio.sh):
//
//   PROGRAM INPUT OUTPUT.raw

#include <cstdio>
#include <exception>
#include <vector>

namespace vd::test {

template <typename Load>
int convertToRawMain(int argc, char** argv, Load&& load) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s INPUT OUTPUT.raw\n", argv[0]);
        return 2;
    }
    try {
        const std::vector<float> samples = load(argv[1]);
        std::FILE* out = std::fopen(argv[2], "wb");
        if (!out || std::fwrite(samples.data(), sizeof(float), samples.size(), out) != samples.size() ||
            std::fclose(out) != 0) {
            std::perror(argv[2]);
            return 1;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}

}  // namespace vd::test
