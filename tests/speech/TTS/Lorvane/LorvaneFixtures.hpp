#pragma once

// A tiny Lorvane model set written as TorchScript: the encoder's prior mean
// of token t on channel c is id + 0.01 c with log deviation 0, and its log
// duration log(id mod 4 + 0.5), so a token lasts (id mod 4) + 1 frames at
// speed 1; every synthesizer echoes latent channel 0 as 256 samples a frame
// (0.001 x the value) over its whole bucket. The seeded noise and every
// host step therefore show in the samples.

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/FakeModelHub.hpp"
#include "tests/support/TinyModels.hpp"

namespace vd::test::lorvane {

inline const std::string kRepo = "CorvelInference/lorvane-v2-coreml";

inline std::string encoderSource(int channels) {
    const std::string c = std::to_string(channels);
    return R"(
def forward(self, tokens: Tensor, x_mask: Tensor) -> Dict[str, Tensor]:
    t = tokens.float().reshape([1, 1, 512])
    m = t + torch.arange()" +
           c + R"().float().reshape([1, )" + c + R"(, 1]) * 0.01
    logw = torch.log(torch.remainder(t, 4.0) + 0.5)
    return {"m_p": m, "logs_p": torch.zeros([1, )" +
           c + R"(, 512]), "logw": logw}
)";
}

inline const char* const kSynthesizerSource = R"(
def forward(self, z_p: Tensor, y_mask: Tensor) -> Dict[str, Tensor]:
    return {"audio": (z_p[0, 0, :] * 0.001).repeat_interleave(256).reshape([1, -1])}
)";

inline void writeModel(const std::filesystem::path& folder, const std::string& source) {
    std::filesystem::create_directories(folder);
    vd::ml::test::saveModule(folder / "model.pt", source);
}

// FOLDER (a size's model folder) with the encoder of CHANNELS and the eight
// synthesizers.
inline void writeModelSet(const std::filesystem::path& folder, int channels) {
    writeModel(folder / "encoder.mlmodelc", encoderSource(channels));
    for (const int b : {256, 384, 512, 640, 768, 896, 1024, 2048})
        writeModel(folder / ("synthesizer_f" + std::to_string(b) + ".mlmodelc"), kSynthesizerSource);
}

}  // namespace vd::test::lorvane
