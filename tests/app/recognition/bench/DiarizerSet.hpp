#pragma once

// The offline diarizer's model set at its real size with random weights,
// as TorchScript folders under the diarizer's contracts:
//
//   - segmentation: a SincNet-sized front (an 80-filter convolution of 251
//     taps at a hop of 10, then two of 60 channels, each pooled by 3) and
//     four bidirectional LSTM layers of 128, two linear layers of 128 and
//     the 7 powerset classes, 589 frames a 10 s window; the classes are
//     steered by each frame's loudness (about 0.1: the first local
//     speaker, 0.3: the second, quiet: nobody), so windows hold the one or
//     two speakers a meeting's do and the embedding work is what it is for
//     speech;
//   - the filter bank: 400-sample frames at a hop of 160 through a 257-bin
//     spectrum onto 80 bands, [1, 1, 80, 998];
//   - the speaker embedding: a ResNet34 (32, 64, 128, 256 channels; 3, 4,
//     6, 3 blocks) over the bands, weighted statistics pooling and a
//     256-wide projection, about 47 GFLOP a window;
//   - the PLDA projection, 256 to 128.

#include <filesystem>
#include <vector>

namespace vd::bench {

// Writes the set, marked current, into the diarizer's folder below ROOT
// (the speech package's models folder).
void installDiarizerSet(const std::filesystem::path& root);

// A frame loudness the segmentation reads as the first or second local
// speaker of a window.
inline constexpr float kFirstVoice = 0.1f, kSecondVoice = 0.3f;

}  // namespace vd::bench
