// Loads one audio file as 16 kHz mono the way the long-form mode reads its
// input, as a whole process to be measured beside the speech library's
// converter and the peers.
//
//   whisper_load_audio INPUT OUTPUT.raw

#include "tests/support/ConvertToRaw.hpp"
#include "whisper/Core/Audio/AudioProcessor.hpp"

int main(int argc, char** argv) {
    return vd::test::convertToRawMain(
        argc, argv, [](const char* path) { return vd::whisper::AudioProcessor::loadAudioAsFloatArray(path); });
}
