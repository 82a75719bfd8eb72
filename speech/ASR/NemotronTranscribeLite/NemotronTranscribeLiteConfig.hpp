#pragma once

// The constants of the Nemotron Transcribe Lite recogniser (an acoustic
// encoder over 48 s windows, a CTC head, 23,862 subword pieces, and its own
// analysis window and mel filter bank shipped as tables), the names of its
// five files and the description of the repository they come from.

#include <string_view>

#include "speech/Shared/Download/ModelFamily.hpp"

namespace vd::speech {

struct NemotronTranscribeLiteConfig {
    NemotronTranscribeLiteConfig() = delete;

    static constexpr int sampleRate = 16000;
    static constexpr int hopLength = 160;
    static constexpr int nFFT = 512;
    static constexpr int winLength = 400;
    static constexpr int nMels = 128;
    // Mel frames per encoder frame.
    static constexpr int stack = 8;
    // An encoder window: 40 s of core and 4 s of context on each side.
    static constexpr int coreMelFrames = 4000;
    static constexpr int contextMelFrames = 400;
    static constexpr int windowMelFrames = 4800;
    // A CTC-head window, in encoder frames.
    static constexpr int coreEncoderFrames = 500;
    static constexpr int contextEncoderFrames = 50;
    static constexpr int windowEncoderFrames = 600;
    static constexpr int encoderChannels = 1280;
    static constexpr double encoderFrameSeconds = 0.08;
    // Two CTC steps per encoder frame.
    static constexpr double ctcFrameSeconds = 0.04;
    // One past the last vocabulary entry.
    static constexpr int blankId = 23862;
    static constexpr int vocabularySize = 23862;
    static constexpr std::string_view wordStart = "\u2581";
    static constexpr float speakerActivityThreshold = 0.5f;
    // A speaker active for fewer encoder frames (2 s) is dropped.
    static constexpr int minSpeakerFrames = 25;
    // Encoder frames searched before and after a word for its speaker.
    static constexpr int speakerSearchFrames = 12;
    // Speaker slots of the diarizer.
    static constexpr int speakerSlots = 8;

    // The table sizes: a window of winLength values, nMels rows of
    // nFFT / 2 + 1 filter weights.
    static constexpr int melWindowCount = winLength;
    static constexpr int melFilterbankCount = nMels * (nFFT / 2 + 1);

    // The model family runs wherever this program does; the platform
    // floor of the other system it was made for has no counterpart here.
    static constexpr std::string_view unsupportedPlatformMessage =
        "Nemotron 3.5 Vavozivuri Dudo needs macOS 15 / iOS 18 or newer";
    static bool platformSupported() { return true; }
};

namespace ModelNames::NemotronTranscribeLite {
inline constexpr std::string_view encoder = "lite_encoder_w48";
inline constexpr std::string_view ctcHead = "lite_ctc_head_w48";
inline constexpr std::string_view encoderFile = "coreml/lite_encoder_w48.mlmodelc";
inline constexpr std::string_view ctcHeadFile = "coreml/lite_ctc_head_w48.mlmodelc";
inline constexpr std::string_view vocabularyFile = "assets/vocab.json";
inline constexpr std::string_view melWindowFile = "assets/mel_window.bin";
inline constexpr std::string_view melFilterbankFile = "assets/mel_filterbank.bin";
// The five paths above.
const NameSet& requiredModels();
}  // namespace ModelNames::NemotronTranscribeLite

// The repository nemotron35TranscribeLite ("nemotron-3.5-transcribe-lite"
// under the models root), registered with the model families on first use.
const ModelFamily& nemotronTranscribeLiteModelFamily();

}  // namespace vd::speech
