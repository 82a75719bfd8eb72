// Converts one audio file to 16 kHz mono the way a recogniser reads its
// input, as a whole process to be measured beside the peers.
//
//   audio_convert INPUT OUTPUT.raw

#include "speech/Shared/AudioConverter.hpp"
#include "tests/support/ConvertToRaw.hpp"

int main(int argc, char** argv) {
    return vd::test::convertToRawMain(
        argc, argv, [](const char* path) { return vd::speech::AudioConverter().resampleAudioFile(path); });
}
