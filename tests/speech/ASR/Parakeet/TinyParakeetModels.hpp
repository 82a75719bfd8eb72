#pragma once

// Real TorchScript model folders ("X.mlmodelc" with "model.pt" and
// "metadata.json") that follow the Parakeet feature contract, small enough
// to build in a test.
//
// They script a transcript through the audio: the sample at the start of
// each 1,280-sample frame is the token the joint emits at that frame (0 for
// none); a token equal to the last one fed to the prediction network is not
// emitted again. Every token advances one frame. The prediction network adds
// 1 to every hidden-state element per run, so a carried state shows.

#include "speech/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vd::speech::test {

namespace fs = std::filesystem;

// audio_signal [1, N], audio_length [1] → mel [1, 1, ceil(N / 1280)],
// mel_length [1] = ceil(audio_length / 1280).
void writeTinyPreprocessor(const fs::path& bundle);
// As the preprocessor, but emits encoder frames [1, HIDDEN, T] directly.
void writeTinyFusedPreprocessor(const fs::path& bundle, int hidden);
// mel, mel_length → encoder [1, HIDDEN, T] (row 0 = mel × SCALE),
// encoder_length. MEL_WIDTH fixes the declared mel width (-1: flexible).
void writeTinyEncoder(const fs::path& bundle, int hidden, int melWidth = -1, double scale = 1.0);
// An encoder folder with fixed-length functions: FUNCTIONS maps a function
// name to its mel width; each function scales its markers by SCALE. The
// default function declares DEFAULT_MEL_WIDTH.
void writeTinyLadderEncoder(const fs::path& bundle, int hidden, int defaultMelWidth,
                            const std::map<std::string, int>& functions, double scale);
// targets, target_length, h_in, c_in → decoder [1, 640, 1] holding the fed
// token in element 0, h_out = h_in + 1, c_out = c_in.
void writeTinyDecoder(const fs::path& bundle);
// encoder_step, decoder_step → token_id, token_prob (0.95 for a token, 0.9
// for a blank), duration (bin 1).
void writeTinyJoint(const fs::path& bundle, int blankId);
// Writes a model folder that cannot be loaded (a module file of junk).
void writeBrokenModel(const fs::path& bundle);

// "▁w0" … "▁w<count − 1>" as a JSON array.
std::string vocabularyJson(int count);

// Every file of a complete set for VERSION, as paths relative to the
// repository folder → bytes.
std::map<std::string, std::string> tinyModelSetFiles(
    AsrModelVersion version, ParakeetEncoderPrecision precision = ParakeetEncoderPrecision::int8);
// Writes those files into FOLDER.
void writeTinyModelSet(const fs::path& folder, AsrModelVersion version,
                       ParakeetEncoderPrecision precision = ParakeetEncoderPrecision::int8);
// A v3 set of random weights over the same contract, for the program form's
// tests: a projected log-energy front end (one row every 1,280 samples), a
// convolution and layer-norm encoder of 1024, an embedding prediction
// network of 640 with a carried state, and a tanh joint choosing a token
// (blank-leaning) and a duration.
void writeRandomParakeetSet(const fs::path& folder);
// Every file below FOLDER as relative path → bytes.
std::map<std::string, std::string> filesBelow(const fs::path& folder);
void writeFiles(const fs::path& folder, const std::map<std::string, std::string>& files);

// Audio of COUNT samples with TOKEN at the start of FRAME for each pair.
std::vector<float> tokenMarkedAudio(std::size_t count, const std::vector<std::pair<int, int>>& frameTokens);

}  // namespace vd::speech::test
