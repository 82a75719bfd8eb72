#pragma once

// The unified Parakeet model set of a recogniser that hears four words, in
// order, in any audio long enough to hold four encoder frames, written in
// either form the model layer runs: TorchScript modules or Core ML
// programs. The two forms compute the same thing, so whatever drives them
// (dictation, --longform) must end with the same text.

#include <filesystem>
#include <string>
#include <vector>

namespace vd::ml::test {

enum class TinyForm { torchScript, program };

// The encoder ("parakeet_unified_encoder_int8.mlmodelc"), decoder and
// joint decision folders, vocab.json holding WORDS (four of them) and
// metadata.json, in FOLDER.
void writeTinyUnifiedSet(const std::filesystem::path& folder, TinyForm form, const std::vector<std::string>& words);

}  // namespace vd::ml::test
