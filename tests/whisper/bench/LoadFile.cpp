// Loads one audio file as 16 kHz mono 32-bit float samples, written raw:
// the whole process the way the long-form mode reads its input, so its time
// and peak memory can be measured beside the speech library's converter and
// the ffmpeg and sox commands (tools/bench-audio.sh).
//
//   whisper_load_audio INPUT OUTPUT.raw

#include <cstdio>
#include <exception>

#include "whisper/Core/Audio/AudioProcessor.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s INPUT OUTPUT.raw\n", argv[0]);
        return 2;
    }
    try {
        const auto samples = vd::whisper::AudioProcessor::loadAudioAsFloatArray(argv[1]);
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
