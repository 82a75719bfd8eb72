#pragma once

// Model folders that follow the Sortformer model contracts, small enough to
// build in a test, and the recordings they understand. They hear two
// "speakers" as tones: slot 0 speaks while the mel bands around 300 Hz are
// loud, slot 1 while those around 2.5 kHz are. The streaming model's
// embeddings carry the two band levels, and it computes the probabilities
// of cache and FIFO frames from them as it does for the chunk's, so its
// memory means what it says. A level is the band energy above the log floor
// (silence is 0). The recordings are ToneRecordings.hpp's.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "speech/Diarizer/Sortformer/SortformerConfig.hpp"
#include "tests/speech/Diarizer/ToneRecordings.hpp"

namespace vd::speech::test {

namespace fs = std::filesystem;

// The streaming model for CONFIG's geometry; its creator-defined metadata
// records those sizes unless METADATA replaces them (a JSON object).
void writeToneSortformer(const fs::path& bundle, const SortformerConfig& config, const std::string& metadata = {});
// The offline model ("mel" [1, 128, 3072] → "speaker_preds" [1, 384, 4]). A
// window shorter than 3072 frames answers in slots 2 and 3 instead of 0 and
// 1, as a model numbering its slots afresh would.
void writeToneOfflineSortformer(const fs::path& bundle);

}  // namespace vd::speech::test
