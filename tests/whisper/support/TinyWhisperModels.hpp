#pragma once

// Real Whisper model folders ("X.mlmodelc" with "model.pt" and
// "metadata.json") small enough to build in a test.
//
// They script a transcript through the audio. The mel model takes one
// sample in every 320 as feature row 0 and the sample after it as row 1;
// the encoder passes the features on; at cache position p the decoder
// scores highest the token round(row0[p] × 4096) and puts its alignment
// weight on frame round(row1[p] × 4096). So a window's sample at
// (p × 320) carries the token decoded at position p, and the sample after
// it the frame that token attends. Key and value updates hold p + 1 and
// 2 (p + 1), so the cache shows where it was written.

#include "whisper/Core/Models/DecodingTypes.hpp"

#include <filesystem>
#include <utility>
#include <vector>

namespace vd::whisper::test {

struct TinyModelShape {
    std::int64_t windowSamples = 32000;  // one window: 2 s
    std::int64_t vocabulary = 0;         // V; 0: the tiny tokenizer's size
    std::int64_t cacheWidth = 4;         // E
    std::int64_t cacheLength = 224;      // L
    bool alignmentHeads = true;          // declare "alignment_heads_weights"
    std::int64_t prefillPositions = 0;   // P; 0: no prefill model
    bool packages = false;               // write .mlpackage forms instead
};

inline constexpr std::int64_t kTinyHop = 320;

// Writes MelSpectrogram, AudioEncoder, TextDecoder (and with prefill
// positions TextDecoderContextPrefill) into FOLDER, plus the tiny tokenizer.
void writeTinyWhisperModels(const std::filesystem::path& folder, const TinyModelShape& shape = {});

// Writes the same four-model set (no prefill) of the real layers with
// seeded random weights: a log power filterbank over 320-sample frames, a
// convolution, GELU, layer norm and self-attention encoder, and a one-layer
// decoder (token and position embeddings, self-attention over the cache and
// the token itself, cross-attention whose weights are the alignment, tied
// output head) whose key and value rows are the cache's updates.
void writeRandomWhisperModels(const std::filesystem::path& folder);

// A model folder that cannot be loaded.
void writeBrokenModel(const std::filesystem::path& bundle);

// Marks TOKENS into AUDIO for the window starting at WINDOW_START: the
// token decoded at cache position FIRST_POSITION + k is TOKENS[k]; FRAMES
// (same length, or empty) are the frames the tokens attend.
void scriptWindow(std::vector<float>& audio, std::int64_t windowStart, std::int64_t firstPosition,
                  const std::vector<Token>& tokens, const std::vector<std::int64_t>& frames = {});

}  // namespace vd::whisper::test
