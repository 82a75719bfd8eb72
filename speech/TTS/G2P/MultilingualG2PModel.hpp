#pragma once

// The byte-level grapheme-to-phoneme model of nine languages: a word,
// behind its language's prompt ("<fra>: "), read as UTF-8 bytes by a small
// encoder/decoder pair decoded greedily into the bytes of its phoneme
// characters. Its files lie in the G2P folder (models root + "kokoro"):
// "MultilingualG2PEncoder.mlmodelc" and "MultilingualG2PDecoder.mlmodelc",
// run on the CPU.
//
// One live model per models root, shared through shared() as the English
// model is; a model loads on first use and serialises its own work.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "speech/Shared/AppLogger.hpp"
#include "speech/TTS/G2P/MultilingualG2PLanguage.hpp"

namespace vd::ml {
class Model;
}

namespace vd::speech {

class MultilingualG2PError : public std::runtime_error {
public:
    enum class Code {
        modelLoadFailed,          // "Failed to load multilingual G2P CoreML model: <detail>"
        encoderPredictionFailed,  // "Multilingual G2P encoder prediction failed."
        decoderPredictionFailed,  // "Multilingual G2P decoder prediction failed."
    };
    MultilingualG2PError(Code code, const std::string& detail = {});
    Code code() const noexcept { return code_; }
    std::string errorDescription() const { return what(); }

private:
    Code code_;
};

class MultilingualG2PModel {
    struct Token {};

public:
    static constexpr std::int32_t padTokenId = 0;
    static constexpr std::int32_t eosTokenId = 1;
    static constexpr std::int32_t byteOffset = 3;
    static constexpr int maxDecodeSteps = 128;

    static std::shared_ptr<MultilingualG2PModel> shared();
    // The one live model of DIRECTORY (the models root; none for the
    // default). Never fails and loads nothing.
    static std::shared_ptr<MultilingualG2PModel> shared(const std::optional<std::filesystem::path>& directory);

    // For the registry only.
    MultilingualG2PModel(Token, std::optional<std::filesystem::path> directory);
    ~MultilingualG2PModel();
    MultilingualG2PModel(const MultilingualG2PModel&) = delete;
    MultilingualG2PModel& operator=(const MultilingualG2PModel&) = delete;

    const std::optional<std::filesystem::path>& modelsDirectory() const noexcept { return modelsDirectory_; }
    bool isLoaded() const;

    // Loads both models unless they are loaded. Throws MultilingualG2PError
    // modelLoadFailed naming a missing model folder, vd::ml::ModelError when
    // a model does not load, and the cache root's error.
    void ensureModelsAvailable();

    // The phoneme characters of WORD in LANGUAGE, one per entry (white space
    // dropped, line breaks kept); none when the decoding is empty or not
    // UTF-8. With CI set, models that cannot load give none after a warning.
    // Throws what ensureModelsAvailable throws, and MultilingualG2PError
    // encoderPredictionFailed or decoderPredictionFailed.
    std::optional<std::vector<std::string>> phonemize(const std::string& word, MultilingualG2PLanguage language);

private:
    void loadLocked();

    const AppLogger logger_;
    const std::optional<std::filesystem::path> modelsDirectory_;
    mutable std::mutex mutex_;
    std::shared_ptr<vd::ml::Model> encoder_;
    std::shared_ptr<vd::ml::Model> decoder_;
};

}  // namespace vd::speech
