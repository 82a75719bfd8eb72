// Window failures and error recovery: a failed window ends the token stream,
// is counted and logged, and the decoder state is renewed where that helps;
// the schedule goes on with the next window.

#include "speech/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.hpp"

#include "speech/ASR/Parakeet/SlidingWindow/SlidingWindowSupport.hpp"

namespace vd::speech {

using slidingwindow::cancellationError;
using slidingwindow::isCancellation;

// Sorts a window's failure into cancellation or error. A cancelled task counts as cancellation
// even when ERROR is something else, say a model error raised while stopping; the stream then ends
// with a fresh CancelledError, and neither the failure count nor the decoder state is touched.
void SlidingWindowAsrManager::windowFailed(const RecognitionTask& task, std::exception_ptr error) {
    if (isCancellation(error) || task.cancel.isCancelled()) {
        failTokenStream(cancellationError(error));
        return;
    }
    failTokenStream(error);
    ++failedWindowCount_;
    lastWindowError_ = SlidingWindowAsrError::modelProcessingFailed(error);
    logger_.error("Model processing error (window failure #" + std::to_string(failedWindowCount_) +
                  "): " + lastWindowError_->errorDescription());
    // Passes on the wrapped error, not the raw one, so its kind is modelProcessingFailed and the
    // recovery takes the branch that resets the decoder.
    attemptErrorRecovery(std::make_exception_ptr(*lastWindowError_));
}

// Rethrows ERROR to pick the action by its type, so ERROR must hold an exception. Only
// modelProcessingFailed and errors of other types reset the decoder; the remaining kinds are just
// logged.
void SlidingWindowAsrManager::attemptErrorRecovery(std::exception_ptr error) {
    using Kind = SlidingWindowAsrError::Kind;
    try {
        std::rethrow_exception(error);
    } catch (const SlidingWindowAsrError& e) {
        logger_.warning("Attempting error recovery for: " + e.caseDescription());
        switch (e.kind()) {
            case Kind::streamAlreadyExists:
                logger_.error("Stream already exists - cannot recover automatically");
                break;
            case Kind::audioBufferProcessingFailed: logger_.info("Recovering from audio buffer error"); break;
            case Kind::audioConversionFailed: logger_.info("Recovering from audio conversion error"); break;
            case Kind::modelProcessingFailed:
                logger_.info("Recovering from model processing error - resetting decoder state");
                resetDecoderForRecovery();
                break;
            case Kind::invalidConfiguration:
                logger_.error("Configuration error cannot be recovered automatically");
                break;
            case Kind::modelsNotLoaded: logger_.error("Models not loaded - cannot recover automatically"); break;
            case Kind::bufferOverflow: logger_.info("Buffer overflow handled automatically"); break;
        }
    } catch (...) {
        logger_.warning("Attempting error recovery for: " + SlidingWindowAsrError::describe(error));
        resetDecoderForRecovery();
    }
}

void SlidingWindowAsrManager::resetDecoderForRecovery() {
    // Without a manager there is no layer count to size a new state by, so the old state stays.
    if (!asrManager_) return;
    try {
        // make() runs before the assignment, so if it throws, decoderState_ is not replaced.
        decoderState_ = TdtDecoderState::make(asrManager_->decoderLayerCount());
        logger_.info("Successfully reset decoder state during error recovery");
    } catch (const std::exception& e) {
        // The failed window stays failed; the state it left is kept.
        logger_.error(e.what());
    }
}

}  // namespace vd::speech
