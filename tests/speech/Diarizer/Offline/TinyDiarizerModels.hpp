#pragma once

// Real TorchScript model folders that follow the offline diarizer's model
// contracts, small enough to build in a test.
//
// They read speakers from the loudness of the audio: a frame whose mean
// absolute sample is near 0.1, 0.3 or 0.5 is local speaker 0, 1 or 2 of the
// segmentation model, and the embedding model turns the mean loudness of the
// frames its weights select into a bump over 256 bins, so one loudness is
// one voice. speakerAudio() writes such recordings.

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vd::speech::test {

namespace fs = std::filesystem;

struct TinyModelOptions {
    // Samples per analysis window (the FBANK input's declared length).
    long windowSamples = 160000;
    // Frames the segmentation model reports per window (must divide the window).
    long segmentationFrames = 500;
    // Scale of the PLDA features (rho = pairs of embedding bins summed × scale).
    double rhoScale = 4.0;
    // A PLDA model that loads but fails every prediction.
    bool failingRho = false;
};

// "audio" [n, 1, S] → "segments" [n, F, 8].
void writeTinySegmentation(const fs::path& bundle, const TinyModelOptions& options = {});
// "audio" [1, 1, S] → "fbank_features" [1, 1, S / 160] (mean |x| per 160 samples).
void writeTinyFbank(const fs::path& bundle, const TinyModelOptions& options = {});
// "fbank_features", "weights" [1, 589] → "embedding" [1, 256].
void writeTinyEmbedding(const fs::path& bundle, const TinyModelOptions& options = {});
// "embeddings" [b, 256] → "rho" [b, 128].
void writeTinyPldaRho(const fs::path& bundle, const TinyModelOptions& options = {});
// A module file of junk: loading it fails.
void writeBrokenModel(const fs::path& bundle);
// "plda-parameters.json" with these psi values.
std::string pldaParametersJson(const std::vector<float>& psi);

// The repository folder's five files as relative path → bytes.
std::map<std::string, std::string> tinyDiarizerFiles(const TinyModelOptions& options = {});
// Writes the five files into the repository folder below ROOT, marked as
// current, so loading needs no download.
void installTinyDiarizer(const fs::path& root, const TinyModelOptions& options = {});
void writeFiles(const fs::path& folder, const std::map<std::string, std::string>& files);

// PARTS: (seconds, loudness) in order, each a constant level (which
// survives resampling); loudness 0 is exact silence.
std::vector<float> speakerAudio(const std::vector<std::pair<double, float>>& parts, int sampleRate = 16000);

}  // namespace vd::speech::test
