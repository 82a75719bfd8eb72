#pragma once

// Model folders of the Halvik contract for the tests. The delay model is a
// tiny TorchScript module whose output is its microphone input 256 samples
// late (the state "tail" carries the last hop from call to call), so a
// stream's clip comes back sample for sample; a second state, "count",
// counts the calls. The options break the contract one way at a time.
// The random-weight models of the enhancer's real shape come from the
// Python reference (reference/halvik_parity.py).

#include <filesystem>
#include <string>

namespace vd::test {

struct DelayModelOptions {
    bool withRef = true;
    // "ref"'s declared shape; none: the same as "mic".
    std::string refShape;
    bool withStates = true;
    bool declareCountOutput = true;
    bool returnCount = true;
    std::string enhancedOutput = "enhanced";
    // Samples of "enhanced"; 0: a whole block.
    int enhancedLength = 0;
    // The output is the microphone minus the reference, 256 samples late,
    // so what the reference was fitted to shows in it.
    bool subtractRef = false;
};

void writeDelayModel(const std::filesystem::path& folder, int block, const DelayModelOptions& options = {});

// The random-weight model of the given block size from
// reference/halvik_parity.py, with SEED's weights (one seed gives the same
// signal for both block sizes). Returns FOLDER.
std::filesystem::path exportRandomHalvik(const std::filesystem::path& folder, int seed, int block);

}  // namespace vd::test
