#pragma once

// The package's constants: token and window limits, the language table,
// punctuation sets for word timing, the model-support file and the model
// hub's address, and the built-in model-support table.

#include "whisper/Core/Models/ModelSupport.hpp"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vd::whisper {

struct Constants {
    static constexpr std::int64_t maxTokenContext = 224;
    static constexpr std::int64_t defaultWindowSamples = 480000;
    static constexpr std::uint32_t defaultAudioReadFrameSize = 1323000;
    static constexpr std::string_view defaultLanguageCode = "en";
    static constexpr std::string_view defaultRemoteConfigName = "config.json";
    // The characters that delimit special tokens.
    static constexpr std::string_view specialTokenCharacters = "<|>";
    // Marks that belong to the following word, and to the preceding word.
    static constexpr std::string_view defaultPrependPunctuations = "\"'\u201c\u00a1\u00bf([{-";
    static constexpr std::string_view defaultAppendPunctuations =
        "\"'.\u3002,\uff0c!\uff01?\uff1f:\uff1a\u201d)]}\u3001";

    // Language name → code: the 100 languages of the Whisper tokenizer and
    // its 12 alias names (112 pairs, in the tokenizer's order).
    static const std::vector<std::pair<std::string, std::string>>& languages();
    // The 100 distinct codes.
    static const std::set<std::string>& languageCodes();

    // The model hub's base address: HF_ENDPOINT, REGISTRY_URL or
    // MODEL_REGISTRY_URL when set (read on every call), else the public hub.
    static std::string defaultRemoteEndpoint();

    static const ModelSupportConfig& fallbackModelSupportConfig();
    static const std::vector<std::string>& knownModels();
};

}  // namespace vd::whisper
