/*
 * Builds the recogniser's errors through one factory for each kind, each fixing the text of what()
 * and storing the payload that belongs to that kind. The constructor is private, so a kind and its
 * payload are set together, and caseDescription relies on that when it reads the payload back for
 * logs. Wrapped exceptions are kept as pointers and turned into text by describe.
 */
#include "speech/ASR/Parakeet/SlidingWindow/SlidingWindowAsrError.hpp"

namespace vd::speech {

SlidingWindowAsrError::SlidingWindowAsrError(Kind kind, const std::string& description)
    : std::runtime_error(description), kind_(kind) {}

std::string SlidingWindowAsrError::sourceName(AudioSource source) {
    // Every source other than system is reported as the microphone.
    return source == AudioSource::system ? "system" : "microphone";
}

std::string SlidingWindowAsrError::describe(const std::exception_ptr& error) {
    // Tested first because rethrowing a null exception_ptr is undefined.
    if (!error) return "unknown error";
    try {
        // An exception_ptr cannot be inspected directly; throwing it again and catching it here is
        // the way to reach its what().
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

SlidingWindowAsrError SlidingWindowAsrError::streamAlreadyExists(AudioSource source) {
    SlidingWindowAsrError e(Kind::streamAlreadyExists, "A stream already exists for source: " + sourceName(source));
    e.source_ = source;
    return e;
}

SlidingWindowAsrError SlidingWindowAsrError::audioBufferProcessingFailed(std::exception_ptr error) {
    // The text is made while the pointer is still held; the next line moves it into the new error.
    SlidingWindowAsrError e(Kind::audioBufferProcessingFailed, "Audio buffer processing failed: " + describe(error));
    e.underlying_ = std::move(error);
    return e;
}

SlidingWindowAsrError SlidingWindowAsrError::audioConversionFailed(std::exception_ptr error) {
    SlidingWindowAsrError e(Kind::audioConversionFailed, "Audio conversion failed: " + describe(error));
    e.underlying_ = std::move(error);
    return e;
}

SlidingWindowAsrError SlidingWindowAsrError::modelProcessingFailed(std::exception_ptr error) {
    SlidingWindowAsrError e(Kind::modelProcessingFailed, "Model processing failed: " + describe(error));
    e.underlying_ = std::move(error);
    return e;
}

SlidingWindowAsrError SlidingWindowAsrError::invalidConfiguration(const std::string& message) {
    SlidingWindowAsrError e(Kind::invalidConfiguration, "Invalid configuration: " + message);
    // Keeps the bare message, without the prefix that what() carries, so caseDescription can quote
    // it alone.
    e.message_ = message;
    return e;
}

SlidingWindowAsrError SlidingWindowAsrError::modelsNotLoaded() {
    return SlidingWindowAsrError(Kind::modelsNotLoaded, "ASR models have not been loaded");
}

SlidingWindowAsrError SlidingWindowAsrError::bufferOverflow() {
    return SlidingWindowAsrError(Kind::bufferOverflow, "Audio buffer overflow occurred");
}

std::string SlidingWindowAsrError::caseDescription() const {
    switch (kind_) {
        // The optional can be dereferenced because the streamAlreadyExists factory sets the source
        // before it returns. A new way of creating this kind would have to do the same.
        case Kind::streamAlreadyExists: return "streamAlreadyExists(" + sourceName(*source_) + ")";
        case Kind::audioBufferProcessingFailed: return "audioBufferProcessingFailed(" + describe(underlying_) + ")";
        case Kind::audioConversionFailed: return "audioConversionFailed(" + describe(underlying_) + ")";
        case Kind::modelProcessingFailed: return "modelProcessingFailed(" + describe(underlying_) + ")";
        case Kind::invalidConfiguration: return "invalidConfiguration(\"" + message_ + "\")";
        case Kind::modelsNotLoaded: return "modelsNotLoaded";
        case Kind::bufferOverflow: return "bufferOverflow";
    }
    // Reached only if kind_ holds a value outside the enumerators; the switch has no default, so
    // compilers can warn when a new kind is not handled.
    return "unknown";
}

}  // namespace vd::speech
