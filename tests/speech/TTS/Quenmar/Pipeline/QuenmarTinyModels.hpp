#pragma once

// Tiny Quenmar models written as real model folders. The text model gives
// each id DURATION frames (an expression of input_ids) and the id's value
// on every channel of "d" (PROSODY_CHANNELS of them); the acoustic model
// gives, per frame, 600 samples of that value plus the noise, plus 1,000 ×
// the voice index when the models take a voice.

#include <filesystem>
#include <string>

namespace vd::speech::test {

struct TinyQuenmar {
    std::string duration = "(input_ids % 3 + 1).float()";
    int prosodyChannels = 224;
    // Version 1.2's extra "dadez" input on both models.
    bool takesDadez = true;
};

// Writes "QuenmarText.mlmodelc" and "QuenmarAcoustic.mlmodelc" into FOLDER.
void writeTinyQuenmar(const std::filesystem::path& folder, const TinyQuenmar& models = {});

}  // namespace vd::speech::test
