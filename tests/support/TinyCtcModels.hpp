#pragma once

// Real TorchScript model folders that follow the CTC head contract (a mel
// model taking 240,000 samples, an encoder with a CTC head), small enough to
// build in a test, for the keyword spotter and every recogniser that runs a
// CTC head.
//
// They spell chosen token sequences through the audio: the mel model
// averages each 1,280-sample frame, and the encoder turns a frame whose
// level is the integer k into a logit row that is high at id k and low
// elsewhere. A frame at a level outside the vocabulary gives a flat row.
// Audio made with ctcSpellingAudio therefore yields, frame by frame, the
// ids it was given.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vd::test {

struct TinyCtcOptions {
    // Ids of the CTC vocabulary, the blank included.
    int vocabularySize = 8;
    // The logits of the spelled id and of the others.
    double high = 20.0;
    double low = -20.0;
    // The mel model's declared "audio" input: [1, 240000] instead of
    // [240000]; float16 instead of float32.
    bool twoDimensionalAudio = false;
    bool float16Audio = false;
    // The mel model's outputs: features [1, 1, F, 1] instead of [1, 1, F];
    // whether it also gives "mel_length".
    bool rank4Features = false;
    bool melLength = true;
    // The encoder's output: [1, V, 1, T] instead of [1, T, V]; named
    // "ctc_head_output" (log-probabilities) instead of
    // "ctc_head_raw_output"; declared float16.
    bool rank4Output = false;
    bool postSoftmaxOutput = false;
    bool float16Output = false;
};

// Writes "MelSpectrogram.mlmodelc" and "AudioEncoder.mlmodelc" into FOLDER.
void writeTinyCtcModels(const std::filesystem::path& folder, const TinyCtcOptions& options = {});
// The same files as paths relative to a repository folder → bytes (for a
// fake model hub), built once per set of options.
std::map<std::string, std::string> tinyCtcModelFiles(const TinyCtcOptions& options = {});

// Every file below FOLDER as relative path → bytes (to serve a model folder
// from a fake hub).
std::map<std::string, std::string> filesBelow(const std::filesystem::path& folder);

// 16 kHz audio holding IDS one frame (1,280 samples) each, at the level
// that spells them.
std::vector<float> ctcSpellingAudio(const std::vector<int>& ids);

// A "vocab.json" of PIECES by id (id 0 first).
std::string ctcVocabularyJson(const std::vector<std::string>& pieces);

// A "tokenizer.json" of the BPE layout: VOCAB pieces by id, MERGES as
// "left right" lines, ADDED tokens by content.
std::string bpeTokenizerJson(const std::map<std::string, int>& vocab, const std::vector<std::string>& merges,
                             const std::map<std::string, int>& added = {});

}  // namespace vd::test
