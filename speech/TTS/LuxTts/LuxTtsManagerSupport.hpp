#pragma once

// The manager's work below its front: reading the prompt and speaking token
// ids as one pass or a chain of spans with re-draws, over any pass (the
// synthesizer, or a scripted one in tests).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <vector>

#include "platform/exec/CancelToken.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/TTS/LuxTts/LuxTtsTypes.hpp"

namespace vd::speech {

class LuxTtsTokenizer;

// One synthesizer pass: prompt ids, text ids, 24 kHz prompt, speed, seed.
using LuxTtsPass =
    std::function<LuxTtsSynthesisResult(const std::vector<int>& promptTokenIds, const std::vector<int>& textTokenIds,
                                        std::span<const float> promptAudio24k, float speed, std::uint64_t seed)>;

// The prompt file as 24 kHz mono, decoded only as far as the five seconds
// that condition the model (a longer clip is reported by its length in the
// container). Failures: LuxTtsError invalidPromptAudio "cannot load PATH: …".
std::vector<float> luxTtsLoadPrompt(const std::filesystem::path& path, const AppLogger& logger);

// TOKEN_IDS in the voice of PROMPT: one pass when it fits the model shapes,
// else balanced spans each conditioned on the previous span's audio; a pass
// with more pauses than its text allows is drawn again up to MAX_REDRAWS
// times (negative: 0). CANCEL is checked before each pass and re-draw.
LuxTtsSynthesisResult luxTtsSpeakSpans(const LuxTtsPass& pass, const LuxTtsTokenizer& tokenizer,
                                       const std::vector<int>& tokenIds, const std::vector<float>& prompt,
                                       const std::vector<int>& promptTokenIds, float speed, std::uint64_t seed,
                                       int maxRedraws, const std::vector<double>& extraPausePositions,
                                       const vd::exec::CancelToken& cancel, const AppLogger& logger);

}  // namespace vd::speech
