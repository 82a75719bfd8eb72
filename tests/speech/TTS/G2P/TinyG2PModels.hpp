#pragma once

// Tiny G2P model folders for the tests, written as TorchScript: the encoders
// hand their input ids on as hidden states, and the decoders look the word
// up by those ids in a table and spell its phoneme ids one step at a time.
// A decoder checks everything it is fed (its own earlier tokens, the
// positions, the causal mask, the attention mask) and ends at once when
// anything is off, so a wrong input shows as a word without phonemes. At
// every earlier position a decoy id scores highest: reading any position
// but the last one spells decoys.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace vd::test {

// The English model: "g2p_vocab.json", "G2PEncoder.mlmodelc" and
// "G2PDecoder.mlmodelc" in one folder.
struct TinyEnglishG2P {
    // Grapheme ids 4, 5, … in this order.
    std::vector<std::string> graphemes;
    std::int32_t bos = 1;
    std::int32_t eos = 2;
    std::int32_t unk = 3;
    // Written as "bos_token_id" and so on only when set apart from 1, 2, 3.
    bool writeSpecialIds = false;
    // Each word with the phoneme tokens the decoder spells for it; the
    // tokens get ids 20, 21, … in order of first appearance.
    std::vector<std::pair<std::string, std::vector<std::string>>> words;

    void write(const std::filesystem::path& folder) const;
    // The decoder's vocabulary size (the decoy is its last id).
    std::int32_t vocabularySize() const;
};

// The byte-level model: "MultilingualG2PEncoder.mlmodelc" and
// "MultilingualG2PDecoder.mlmodelc". Each entry is the whole prompted text
// ("<fra>: garçon") with the ids the decoder generates for it before the
// end (bytes + 3, and whatever else a test wants it to emit).
struct TinyMultilingualG2P {
    std::vector<std::pair<std::string, std::vector<std::int32_t>>> texts;

    void write(const std::filesystem::path& folder) const;
    // The ids of TEXT's UTF-8 bytes, each plus 3.
    static std::vector<std::int32_t> byteIds(const std::string& text);
};

// A decoder that emits ID at every step, never the end (English inputs when
// ENGLISH, else the byte-level model's), in FOLDER.
void writeEndlessDecoder(const std::filesystem::path& folder, bool english, std::int32_t id, std::int32_t vocabulary);
// A model folder whose one output is named NAME (the encoders' and
// decoders' inputs are accepted and ignored).
void writeModelWithOutput(const std::filesystem::path& folder, bool english, bool encoder, const std::string& name);

// What espeak-ng says WORD is in IPA with VOICE ("en-us", "fr", "es"),
// stress marks included, without the blanks around it.
std::string espeakIpa(const std::string& word, const std::string& voice);

}  // namespace vd::test
