#pragma once

// Nemotron-3 model folders small enough to build in a test, in both forms,
// that hear the two tone "speakers" of ToneRecordings.hpp: slot 0 speaks
// while the mel bands around 300 Hz are loud, slot 1 while those around
// 2.5 kHz are. The first layer of both forms is the same projection table
// (toneProjection), which the split form leaves to the host, so the two
// forms must give the same probabilities. Cache and FIFO frames are scored
// as the chunk's are, so the model's memory means what it says.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "speech/Diarizer/Nemotron3/Nemotron3Config.hpp"
#include "tests/speech/Diarizer/ToneRecordings.hpp"

namespace vd::speech::test {

namespace fs = std::filesystem;

// 1024 × 512, row-major: channel 0 the mean log-mel of the low bands over a
// row's eight frames, channel 1 of the high bands, channel 2 small fixed
// weights over every input (it carries no speaker, only checks the product).
std::vector<float> toneProjection();
// 512 values: the level of a silent frame in channels 0 and 1.
std::vector<float> toneSilenceEmbedding();

// The bundle CONFIG names, in the form CONFIG asks for, with its side files,
// in FOLDER (the layout Nemotron3Models::load reads): FOLDER/modelFileName
// with "coremldata.bin" beside "model.pt", "learnable_sil_emb.bin" and, for
// the split form, "pre_encode_proj_t.bin". DECLARE_TYPES: the outputs' types
// in the metadata (none: the model layer's 16-bit default applies).
void writeToneNemotron3(const fs::path& folder, const Nemotron3Config& config, bool declareTypes = true);

// The message of what RUN throws; empty when it throws nothing.
std::string errorOf(const std::function<void()>& run);

// Raw little-endian float32.
std::string floatBytes(const std::vector<float>& values);

}  // namespace vd::speech::test
