#pragma once

// Tiny model folders and scripted audio for the facade's tests.

#include "tests/support/TempHome.hpp"
#include "tests/whisper/support/TinyTokenizer.hpp"
#include "tests/whisper/support/TinyWhisperModels.hpp"
#include "whisper/Core/Oremund.hpp"

#include <memory>
#include <string>
#include <vector>

namespace vd::whisper::test {

// The tiny models are multilingual (their vocabulary is not the English
// one), so a window's prompt is [sot, <|en|>, <|transcribe|>, <|0.00|>] and
// the first sampled token is decoded at position 3.
inline constexpr std::int64_t kFirstSampled = 3;
inline constexpr std::int64_t kTinyWindow = 32000;

inline Token wordToken(const std::string& text) { return makeTinyTokenizer()->encode(text)[2]; }

// A window that decodes TEXT_WORDS then closes at END_SECONDS.
inline void scriptWords(std::vector<float>& audio, std::int64_t windowStart, const std::vector<std::string>& words,
                        double endSeconds) {
    std::vector<Token> tokens;
    for (const auto& w : words) tokens.push_back(wordToken(w));
    tokens.push_back(tinyVocabulary().time(endSeconds));
    tokens.push_back(tinyVocabulary().endToken);
    scriptWindow(audio, windowStart, kFirstSampled, tokens);
}

inline OremundConfig tinyConfig(const std::filesystem::path& folder) {
    OremundConfig config;
    config.modelFolder = folder.string();
    config.verbose = true;
    config.logLevel = Logging::LogLevel::error;
    return config;
}

}  // namespace vd::whisper::test
