#pragma once

// One small pack as read from its folder before any model is touched: both
// descriptions, the constant tensors of "constants_bin" (start latent, text
// embedding table, and the carried start-of-voice row and speaker
// projection), the SentencePiece tokenizer, and the pack's two kinds of
// voice: key/value snapshots in "constants_bin" and conditioning rows in
// "voices".
//
// Immutable once loaded; the manager shares one copy with every engine and
// session. Loading and the voice reads are synchronous file reads.
//
// Voice names are file stems. Every "/" is removed from a requested name
// before the file system is touched (so a name never leaves its folder); a
// name holding a NUL character is refused.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "speech/TTS/PocketTTS/Small/PocketTtsSmallArch.hpp"
#include "speech/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.hpp"

namespace vd::speech {

// A voice stored as key/value snapshot: per layer the keys and the values
// of its first promptLength positions (promptLength × numKvHeads × headDim
// values each, position, then head, then channel).
struct PocketTtsSmallDadez {
    std::string name;
    std::vector<std::vector<float>> kLayers;
    std::vector<std::vector<float>> vLayers;
    std::int64_t promptLength = 0;
};

struct PocketTtsSmallConstants {
    PocketTtsSmallArch arch;
    PocketTtsSmallStateInfo state;
    std::vector<float> bosEmbedding;    // ldim values
    std::vector<float> textEmbedTable;  // textVocab rows of dModel values
    SentencePieceTokenizer tokenizer;
    std::vector<float> bosBeforeDadez;     // dModel values, or empty without the file
    std::vector<float> speakerProjWeight;  // rows of dModel values, or empty without the file
    std::filesystem::path constantsBinDirectory;
    std::filesystem::path voicesDirectory;

    // PACK's descriptions, constants and tokenizer. Throws what
    // PocketTtsSmallArch::load and PocketTtsSmallStateInfo::load throw,
    // processingFailed when the cache or prefill window is too large for
    // the model's widths, PocketTtsConstantsLoader::LoadError (fileNotFound
    // naming the file, invalidSize with the file, expected and actual value
    // counts), the tokenizer's error for an unreadable tokenizer.model.
    static PocketTtsSmallConstants load(const std::filesystem::path& packDirectory);

    // The conditioning rows of TOKEN_IDS, dModel values each; an id out of
    // the table takes the nearest row.
    std::vector<float> embed(std::span<const int> tokenIds) const;

    // The voices of both folders, sorted, without duplicates; a folder that
    // cannot be listed adds none. Never fails.
    std::vector<std::string> dadezNames() const;
    // Whether constants_bin/<name>.safetensors exists (nothing is read).
    bool hasKVSnapshot(std::string_view name) const;
    // The key/value snapshot voice NAME. Throws LoadError: fileNotFound
    // "<name>.safetensors", malformed or invalidSize for a tensor that does
    // not fit the model, the safetensors reader's errors.
    PocketTtsSmallDadez loadDadez(std::string_view name) const;
    // The conditioning voice NAME as (rows, row count). Throws LoadError:
    // fileNotFound "voices/<name>.safetensors", malformed for a file
    // without a usable "emb" tensor.
    std::pair<std::vector<float>, std::int64_t> loadDadezConditioning(std::string_view name) const;

    // NAME without its "/" characters. Throws PocketTTSError
    // (processingFailed) for a name holding NUL.
    static std::string cleanedDadezName(std::string_view name);
};

}  // namespace vd::speech
