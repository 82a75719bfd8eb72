#pragma once

// Model folders of the FSMN detector's contract for the tests, as tiny
// TorchScript modules: the front end makes one frame per HOP samples whose
// first feature is the frame's first sample, and the scorer gives that
// feature back as the frame's silence probability. Audio therefore spells
// the silence probabilities a test wants, frame by frame.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vd::test {

struct FsmnModelOptions {
    int hop = 160;
    // At most this many frames per window.
    int maxFrames = 1 << 30;
    // At most this many rows of scores.
    int scoreRows = 1 << 30;
    std::string featuresOutput = "features";
    std::string scoresOutput = "scores";
};

// FOLDER/FsmnVadPreprocessor.mlmodelc and FOLDER/FsmnVad.mlmodelc, or the
// scorer as the package FOLDER/FsmnVad.mlpackage.
void writeFsmnModels(const std::filesystem::path& folder, const FsmnModelOptions& options = {},
                     bool scorerAsPackage = false);

// 16 kHz audio of 160-sample frames whose first samples are SILENCE.
std::vector<float> frameSpelling(const std::vector<float>& silence);

}  // namespace vd::test
