#pragma once

// What a Cohere Transcribe transcription gives back.

#include <string>
#include <vector>

namespace vd::speech {

struct CohereTranscriptionResult {
    std::string text;
    // The generated token ids; for long audio the joined stream.
    std::vector<int> tokenIds;
    // Wall-clock seconds, summed over the windows.
    double encoderSeconds = 0;
    double decoderSeconds = 0;
    // Of the whole call.
    double totalSeconds = 0;
    // Windows whose speech ran past the decoder's slots before the end
    // token, so that their tail was dropped.
    int cappedWindows = 0;
};

}  // namespace vd::speech
