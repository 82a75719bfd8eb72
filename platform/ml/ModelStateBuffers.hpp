#pragma once

// Read and write access to the named buffers of a model state (what the
// other platform's state buffer access gives): a live multi-array over the
// state's own memory, with the buffer's element type, shape and strides.
//
// The states the model layer makes (TorchScript buffers and arguments,
// program states) all offer it. Such a state is also not tied to the model
// object that made it: any function of the same model folder whose declared
// states match it by name, element type and shape runs against it, so a
// prefill and a generate step share one state. Extra buffers of the state
// are left alone; another folder's model refuses it. A program's float16 state is
// kept in float16, as the platform keeps it: what a prediction writes there
// is rounded to float16.

#include <string>
#include <vector>

#include "platform/ml/Model.hpp"
#include "platform/ml/MultiArray.hpp"

namespace vd::ml {

// A state whose buffers can be reached by name. Test fakes derive from it.
class BufferedModelState : public ModelState {
public:
    // The buffer names, in the order the model declares them.
    virtual std::vector<std::string> bufferNames() const = 0;
    // The named buffer over the state's own memory. Reads see what the last
    // prediction left; writes are what the next prediction reads. The array
    // stays valid (and keeps the memory alive) however long it is held;
    // predictions update the buffer in place. Not synchronised with a
    // prediction running on the same state. Throws ModelError: missingInput
    // for a name the state does not hold, unsupported for a buffer of a type
    // a multi-array cannot hold (64-bit integers).
    virtual MultiArray buffer(const std::string& name) = 0;
};

// STATE's buffer names; none for a state that offers no buffers.
std::vector<std::string> stateBufferNames(const ModelState& state);
// STATE's buffer NAME (see BufferedModelState::buffer). Throws ModelError
// (unsupported) for a state that offers no buffers.
MultiArray stateBuffer(ModelState& state, const std::string& name);

}  // namespace vd::ml
