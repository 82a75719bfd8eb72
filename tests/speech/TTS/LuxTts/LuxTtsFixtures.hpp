#pragma once

// A tiny LuxTTS model set written as TorchScript into a cache folder laid
// out as the model hub's repository: an encoder whose embedding of a token
// is its id in every feature, a decoder whose velocity is its text
// condition, and vocoders that turn mel channel 0 into 512 samples a frame
// (0.001 x the value), so every stage's arithmetic shows in the samples.

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/TinyModels.hpp"

namespace vd::test::luxtts {

inline const char* const kTokens = "_\t0\n \t1\n,\t2\n.\t3\n!\t4\n?\t5\n;\t6\n:\t7\n-\t8\na\t9\nb\t10\nc\t11\n";

inline void writeEncoder(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    vd::ml::test::saveModule(folder / "model.pt", R"(
def forward(self, tokens: Tensor, padding_mask: Tensor) -> Dict[str, Tensor]:
    return {"token_embeds": tokens.float().reshape([1, 256, 1]).expand([1, 256, 100]).contiguous()}
)");
}

inline void writeDecoder(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    vd::ml::test::saveModule(folder / "model.pt", R"(
def forward(self, t: Tensor, x: Tensor, text_condition: Tensor, speech_condition: Tensor, guidance_scale: Tensor, padding_mask: Tensor) -> Dict[str, Tensor]:
    return {"v": text_condition * 1.0}
)");
}

inline void writeVocoder(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    vd::ml::test::saveModule(folder / "model.pt", R"(
def forward(self, mel: Tensor) -> Dict[str, Tensor]:
    return {"audio": torch.repeat_interleave(mel[:, 0, :] * 0.001, 512, 1)}
)");
}

// ROOT/luxtts with VARIANT's models, both vocoders, tokens.txt and config.json.
inline std::filesystem::path writeModelSet(const std::filesystem::path& root, const std::string& variant = "gpu",
                                           const std::string& tokens = kTokens) {
    const auto repo = root / "luxtts";
    writeEncoder(repo / variant / "TextEncoder.mlmodelc");
    writeDecoder(repo / variant / "FmDecoder.mlmodelc");
    writeVocoder(repo / "vocoder" / "Vocoder282.mlmodelc");
    writeVocoder(repo / "vocoder" / "Vocoder555.mlmodelc");
    std::ofstream(repo / "tokens.txt") << tokens;
    std::ofstream(repo / "config.json") << "{}";
    return repo;
}

}  // namespace vd::test::luxtts
