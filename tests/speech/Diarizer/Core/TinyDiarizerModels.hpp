#pragma once

// Tiny TorchScript stand-ins for the online diarizer's two models, written
// as real model folders, and audio that scripts what they see.
//
// The segmentation model reads frame i's powerset class from the sample at
// i × 270 (class / 10) and answers one-hot scores, 589 frames of 7 classes.
// The embedding model reads frame i's voice from the sample at i × 270 + 1
// (voice / 100) and answers, in row 0, the mask-weighted count of frames
// per voice: a voice heard alone gives a one-hot embedding along its axis.

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vd::speech::test {

inline constexpr std::size_t framesPerChunk = 589;
inline constexpr std::size_t samplesPerFrame = 270;

void writeTinySegmentationModel(const std::filesystem::path& folder);
void writeTinyEmbeddingModel(const std::filesystem::path& folder);

// Both model folders as repository paths → bytes.
std::map<std::string, std::string> tinyDiarizerRepository();

// Frames [from, to) of the chunk starting at CHUNK_START carry a powerset
// class and a voice.
struct Turn {
    std::size_t from = 0;
    std::size_t to = 0;
    int powersetClass = 1;
    int voice = 1;
};

// Writes the turns' markers into AUDIO.
void paint(std::vector<float>& audio, const std::vector<Turn>& turns, std::size_t chunkStart = 0);
std::vector<float> scriptedAudio(std::size_t samples, const std::vector<Turn>& turns);

}  // namespace vd::speech::test
