/*
 * Builds each error case with its full description for what() and its bare payload for callers
 * that branch on the code.
 */
#include "speech/Decision/Optarix/OptarixError.hpp"

namespace vd::speech {

OptarixError OptarixError::invalidOptionCount(long long count) {
    return OptarixError(Code::invalidOptionCount,
                        "OPTARIX requires 2\u201332 options; received " + std::to_string(count) + ".", count, {});
}

// The index goes into the text unshifted, so the first option is reported as option 0.
OptarixError OptarixError::emptyOption(long long index) {
    return OptarixError(Code::emptyOption, "OPTARIX option " + std::to_string(index) + " is empty.", index, {});
}

// The detail is kept twice: prefixed in what(), bare in message().
OptarixError OptarixError::invalidModel(const std::string& message) {
    return OptarixError(Code::invalidModel, "Invalid OPTARIX model: " + message, 0, message);
}

OptarixError OptarixError::invalidOutput(const std::string& message) {
    return OptarixError(Code::invalidOutput, "Invalid OPTARIX output: " + message, 0, message);
}

OptarixError OptarixError::emptyContext() {
    return OptarixError(Code::emptyContext, "OPTARIX requires a nonempty context.", 0, {});
}

}  // namespace vd::speech
