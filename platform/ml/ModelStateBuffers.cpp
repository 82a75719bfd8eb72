/*
 * Reaches a state's named buffers by casting to the buffered interface; a state without it lists
 * no names but throws when a buffer is requested.
 */
#include "platform/ml/ModelStateBuffers.hpp"

namespace vd::ml {

std::vector<std::string> stateBufferNames(const ModelState& state) {
    const auto* buffered = dynamic_cast<const BufferedModelState*>(&state);
    return buffered ? buffered->bufferNames() : std::vector<std::string>{};
}

MultiArray stateBuffer(ModelState& state, const std::string& name) {
    // The pointer form of the cast yields null instead of throwing std::bad_cast.
    auto* buffered = dynamic_cast<BufferedModelState*>(&state);
    if (!buffered) throw ModelError(ModelErrorCode::unsupported, "This model state offers no buffer \"" + name + "\"");
    return buffered->buffer(name);
}

}  // namespace vd::ml
