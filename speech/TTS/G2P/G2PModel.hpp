#pragma once

// The English neural grapheme-to-phoneme model: the phonemes of a word no
// lexicon knows, from a small character-level encoder/decoder pair decoded
// greedily. Its files lie in the G2P folder (models root + "kokoro"):
// "g2p_vocab.json" (graphemes to ids, ids to phonemes, optional start, end
// and unknown ids), "G2PEncoder.mlmodelc" and "G2PDecoder.mlmodelc", run on
// the CPU.
//
// One live model per models root, shared through shared(): the registry
// never keeps a model alive, so once its last user lets go the next lookup
// makes a fresh, unloaded one. A model loads on first use and serialises
// its own work; models of different roots run at the same time.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "speech/Shared/AppLogger.hpp"

namespace vd::ml {
class Model;
}

namespace vd::speech {

class G2PModel {
    struct Token {};

public:
    class G2PModelError : public std::runtime_error {
    public:
        enum class Code {
            vocabLoadFailed,          // "Failed to load G2P g2p_vocab.json: <detail>"
            modelLoadFailed,          // "Failed to load G2P CoreML model: <detail>"
            encoderPredictionFailed,  // "G2P encoder prediction failed."
            decoderPredictionFailed,  // "G2P decoder prediction failed."
        };
        G2PModelError(Code code, const std::string& detail = {});
        Code code() const noexcept { return code_; }
        std::string errorDescription() const { return what(); }

    private:
        Code code_;
    };

    // The most tokens one word decodes to.
    static constexpr int kMaxDecodeSteps = 64;
    // The largest vocabulary file read.
    static constexpr std::uintmax_t kMaxVocabularyBytes = 64u << 20;

    // The model of the default models root (the speech engines' cache).
    static std::shared_ptr<G2PModel> shared();
    // The one live model of DIRECTORY (the models root; none for the
    // default). Never fails and loads nothing.
    static std::shared_ptr<G2PModel> shared(const std::optional<std::filesystem::path>& directory);

    // For the registry only.
    G2PModel(Token, std::optional<std::filesystem::path> directory);
    ~G2PModel();
    G2PModel(const G2PModel&) = delete;
    G2PModel& operator=(const G2PModel&) = delete;

    const std::optional<std::filesystem::path>& modelsDirectory() const noexcept { return modelsDirectory_; }
    bool isLoaded() const;

    // Reads the vocabulary and loads both models unless they are loaded.
    // Throws G2PModelError (vocabLoadFailed, modelLoadFailed), the file
    // system's or the JSON reader's error for an unreadable or malformed
    // vocabulary, vd::ml::ModelError when a model does not load, and the
    // cache root's error when it cannot be made.
    void loadIfNeeded();

    // The phoneme strings of WORD, or none when the model gives none. With
    // CI set, a model that cannot load gives none after a warning. Throws
    // what loadIfNeeded throws, and G2PModelError encoderPredictionFailed
    // or decoderPredictionFailed.
    std::optional<std::vector<std::string>> phonemize(const std::string& word);

private:
    void loadLocked();

    const AppLogger logger_;
    const std::optional<std::filesystem::path> modelsDirectory_;
    mutable std::mutex mutex_;
    std::optional<std::unordered_map<std::string, std::int32_t>> graphemeToId_;
    std::optional<std::unordered_map<std::int32_t, std::string>> idToPhoneme_;
    std::int32_t bosTokenId_ = 1;
    std::int32_t eosTokenId_ = 2;
    std::int32_t unkTokenId_ = 3;
    std::shared_ptr<vd::ml::Model> encoder_;
    std::shared_ptr<vd::ml::Model> decoder_;
};

}  // namespace vd::speech
