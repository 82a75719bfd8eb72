/*
 * Checks a name against the fixed speaker and emotion lists by exact, case-sensitive comparison,
 * so "Emily" is no speaker.
 */
#include "speech/TTS/NeuTts/NeuTtsConstants.hpp"

#include <algorithm>

namespace vd::speech {

bool NeuTtsConstants::isSpeaker(std::string_view name) {
    return std::find(speakers.begin(), speakers.end(), name) != speakers.end();
}

bool NeuTtsConstants::isEmotion(std::string_view name) {
    return std::find(emotions.begin(), emotions.end(), name) != emotions.end();
}

}  // namespace vd::speech
