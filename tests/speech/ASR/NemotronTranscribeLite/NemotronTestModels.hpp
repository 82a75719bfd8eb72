#pragma once

// Tiny real Nemotron Transcribe Lite model sets for the tests.
//
// The probing encoder passes its input through: channel k < 1152 of output
// frame j is mel bin k % 128 at input frame 8j, channels 1152 … 1279 hold
// "enc_len". The probing CTC head reads token ids from its input: step 2j
// is channel 0 of frame j, step 2j + 1 channel 1. The scripted CTC head
// ignores its input and gives fixed ids for its first steps, blanks after.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vd::speech::test {

struct NemotronTestOptions {
    // The encoder's declared output type.
    std::string statesType = "float32";
    // Scripted head: ids for steps 0, 1, …; empty: the probing head.
    std::vector<int> script;
    // The output shapes, replacing [1, 1280, 600] and [1, 1200].
    std::string statesShape = "[1, 1280, 600]";
    std::string tokenShape = "[1, 1200]";
    // The vocabulary's size (23,862 for a real one).
    int vocabularySize = 23862;
};

// Pieces: 0 "<unk>", 10 "▁he", 11 "llo", 12 "▁world", 13 "<noise>", 14
// "▁", 15 "ing"; "▁t<id>" for the rest.
std::vector<std::string> nemotronTestVocabulary(int size = 23862);
// A Hann window of 400 and the standard Slaney bank (128 x 257).
std::vector<float> nemotronTestWindow();
std::vector<float> nemotronTestFilterbank();
// Little-endian float32 bytes.
std::string floatBytes(const std::vector<float>& values);

// The five files of a model set, by relative path.
std::map<std::string, std::string> nemotronTestFiles(const NemotronTestOptions& options = {});
void writeNemotronTestSet(const std::filesystem::path& folder, const NemotronTestOptions& options = {});

}  // namespace vd::speech::test
