/*
 * Builds the four kinds of LS-EEND error; the given text serves as both what() and message(),
 * except for notInitialized, whose fixed sentence is found only in what().
 */
#include "speech/Diarizer/LS-EEND/LSEENDError.hpp"

namespace vd::speech {

LSEENDError LSEENDError::initializationFailed(const std::string& message) {
    return LSEENDError(Code::initializationFailed, message, message);
}

LSEENDError LSEENDError::inferenceFailed(const std::string& message) {
    return LSEENDError(Code::inferenceFailed, message, message);
}

LSEENDError LSEENDError::invalidInputSize(const std::string& message) {
    return LSEENDError(Code::invalidInputSize, message, message);
}

LSEENDError LSEENDError::notInitialized() {
    return LSEENDError(Code::notInitialized, "The LS-EEND diarizer has no model attached", {});
}

}  // namespace vd::speech
