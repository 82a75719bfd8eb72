/*
 * Forwards to SpeechTokenArrays and rethrows its SpeechTokenArrayError as ChatterboxError
 * processingFailed with the same message, so callers handle one error type; exceptions of other
 * types pass through unchanged.
 */
#include "speech/TTS/Chatterbox/Pipeline/ChatterboxMLSupport.hpp"

#include "speech/TTS/Chatterbox/ChatterboxTypes.hpp"
#include "speech/TTS/Shared/SpeechTokenArrays.hpp"

namespace vd::speech::ChatterboxMLSupport {

std::vector<float> floatBuffer(const vd::ml::MultiArray& array) {
    try {
        return SpeechTokenArrays::floatBuffer(array);
    } catch (const SpeechTokenArrayError& e) {
        throw ChatterboxError::processingFailed(e.what());
    }
}

// Seeding must precede the first decode call that uses this state.
void seedState(vd::ml::ModelState& state, const vd::ml::MultiArray& kvK, const vd::ml::MultiArray& kvV, int layerCount,
               std::int64_t layerElements) {
    try {
        SpeechTokenArrays::seedState(state, kvK, kvV, layerCount, layerElements);
    } catch (const SpeechTokenArrayError& e) {
        throw ChatterboxError::processingFailed(e.what());
    }
}

}  // namespace vd::speech::ChatterboxMLSupport
