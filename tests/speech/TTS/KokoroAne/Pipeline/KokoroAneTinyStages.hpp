#pragma once

// Tiny stand-ins for the seven Kokoro stage models, written as real model
// folders: PostAlbert gives a duration per id (DURATION, an expression of
// input_ids), Alignment stretches each id's index over its frames, Prosody
// gives two F0 values per frame (100 + 10 × the id's index), the Tail 600
// samples per frame equal to that frame's F0. Each folder also carries a
// "model.mil" naming its flexible shapes, so a cache check counts it
// current; the TorchScript module beside it is what runs.

#include <filesystem>
#include <string>

namespace vd::speech::test {

struct TinyKokoroStages {
    std::string duration = "(input_ids % 3 + 1).float()";
    // Without it Prosody leaves out its "F0" output.
    bool prosodyF0 = true;
    // The Tail's samples, an expression of x_pre.
    std::string audio = "x_pre.float().reshape(-1)[0::2].repeat_interleave(600).reshape(1, -1)";
};

void writeTinyKokoroStages(const std::filesystem::path& folder, const TinyKokoroStages& stages = {});

}  // namespace vd::speech::test
