#pragma once

// Model folders of the Silero detector's contract for the tests, built as
// tiny TorchScript modules: the chunk's speech probability is its first
// sample, so audio spells the probabilities a test wants; the hidden state
// comes back one higher and the cell state starts with the 64 context
// samples the call was given, so the tests see what was carried.

#include <filesystem>
#include <string>
#include <vector>

namespace vd::test {

struct SileroModelOptions {
    std::string probabilityOutput = "vad_output";
    std::string hiddenOutput = "new_hidden_state";
    std::string cellOutput = "new_cell_state";
    // Values in each state output.
    int stateWidth = 128;
};

// Writes model.pt and metadata.json into FOLDER (a "<name>.mlmodelc").
void writeSileroModel(const std::filesystem::path& folder, const SileroModelOptions& options = {});

// Audio of 4,096-sample chunks whose first samples are PROBABILITIES (the
// rest of each chunk is 0.5), TOTAL samples long (default: whole chunks).
std::vector<float> chunkSpelling(const std::vector<float>& probabilities, std::size_t total = 0);

}  // namespace vd::test
