#pragma once

// LS-EEND model folders small enough to build in a test, following the
// family's contract (the eight inputs, "probs" and the six "_new" states,
// the "config" metadata). They hear the tone speakers of ToneRecordings:
// slot 0 speaks while the normalised mel bands around 300 Hz are loud,
// slot 1 while those around 2.5 kHz are, slot 2 never; each output frame
// hears the last subsampling × chunkSize frames of its window, grouped by
// frame (the right context is negative in these models). The model's memory
// is real: each band's level is smoothed by a decaying average carried in
// the convolution cache, the output is delayed by convDelay frames through
// the CNN window, and the encoder and decoder scales count the chunks run
// and the valid steps seen, so a lost, doubled or stale state update
// changes what comes out.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "speech/Diarizer/LS-EEND/LSEENDMetadata.hpp"

namespace vd::speech::test {

namespace fs = std::filesystem;

// An 8 kHz model of 0.1 s frames: 23 mel bands, 10 mel frames a frame,
// context 7 (the published models' analysis).
LSEENDMetadata toneMetadata(std::int64_t chunkSize = 1, std::int64_t convDelay = 3);

// METADATA as the "config" text, its keys in snake case or as the fields.
std::string configText(const LSEENDMetadata& metadata, bool snakeCase = true);

struct ToneModelOptions {
    // Weight of the previous average in each frame's smoothed level.
    float decay = 0.5f;
    // Replaces the "config" text (an empty one leaves the entry out).
    std::optional<std::string> config;
    // The prediction fails (a reshape the window cannot take) once this
    // many chunks have run since the state was zeroed (the encoder scale
    // counts them).
    std::optional<std::int64_t> failAfterChunks;
};

// Writes the TorchScript model folder for METADATA.
void writeToneLSEEND(const fs::path& folder, const LSEENDMetadata& metadata, const ToneModelOptions& options = {});

}  // namespace vd::speech::test
