#pragma once

// The working core of the Halvik enhancer. A stream owns one loaded model
// and takes microphone and reference samples in pieces of any length; it
// runs the model on whole blocks, carries the model's recurrent state
// tensors from call to call, hides the model's fixed output delay of 256
// samples, and at the end of a clip flushes the tail so that the clip's
// output is exactly as long as its input. A clip ends with flush() or
// reset(); the same stream then starts a new one from silence.
//
// The model contract: inputs "mic" (as many elements as a block) and "ref"
// (the same shape), one or more state inputs "in_<name>" each with an output
// "out_<name>", and the output "enhanced" whose first block of elements are
// the output samples.
//
// Operations hold the stream from start to end and block their caller; a
// caller that arrives while another operation runs waits its turn in a
// first-come, first-served queue, which it leaves when its token is
// cancelled. No thread of its own.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/crypto/Uuid.hpp"
#include "platform/exec/CancelToken.hpp"
#include "platform/ml/Model.hpp"

namespace vd::speech {

class HalvikStream {
public:
    // Output samples lag their input by this many.
    static constexpr int outputDelaySamples = 256;

    // Checks MODEL against the contract for blocks of SAMPLES_PER_CALL and
    // prepares the first clip. Throws HalvikError::modelLoadingFailed when
    // the model does not meet it; allocation failures pass through.
    HalvikStream(std::shared_ptr<vd::ml::Model> model, int samplesPerCall);
    HalvikStream(const HalvikStream&) = delete;
    HalvikStream& operator=(const HalvikStream&) = delete;

    int samplesPerCall() const { return samplesPerCall_; }
    int stateCount() const { return static_cast<int>(stateNames_.size()); }

    // The calling thread's token (CancelScope), or one never cancelled.
    static vd::exec::CancelToken callerToken();

    // Adds equally long pieces of the clip's microphone and reference
    // signals and returns the enhanced samples that became available,
    // possibly none. Pieces of different lengths throw
    // HalvikError::lengthMismatch and change nothing.
    std::vector<float> enhance(std::span<const float> mic, std::span<const float> reference,
                               const vd::exec::CancelToken& cancel = callerToken());
    // Ends the clip: the rest of its output, so that the clip's output is as
    // long as its input.
    std::vector<float> flush(const vd::exec::CancelToken& cancel = callerToken());
    // Drops the clip without output.
    void reset(const vd::exec::CancelToken& cancel = callerToken());

    // A cancelled token ends a waiting or starting operation with
    // vd::exec::CancelledError and changes nothing; one cancelled during the
    // work, or a model failure (HalvikError::modelProcessingFailed), ends
    // the clip. Either way the stream is ready for a new clip.

private:
    struct Waiter {
        vd::crypto::Uuid id;
        bool granted = false;
        bool cancelled = false;
    };

    void acquireOperation(const vd::exec::CancelToken& cancel);
    void cancelOperation(const vd::crypto::Uuid& id);
    void releaseOperation();
    template <typename Work>
    auto exclusive(const vd::exec::CancelToken& cancel, Work&& work);

    void clearClip();
    std::vector<float> enhanceExclusive(std::span<const float> mic, std::span<const float> reference,
                                        const vd::exec::CancelToken& cancel);
    std::vector<float> flushExclusive(const vd::exec::CancelToken& cancel);
    std::vector<float> emit(std::vector<float> output);
    std::vector<float> runCall(const float* mic, const float* reference, const vd::exec::CancelToken& cancel);
    static std::map<std::string, vd::ml::MultiArray> zeroStates(
        const std::vector<std::string>& names, const std::map<std::string, std::vector<std::int64_t>>& shapes);

    std::shared_ptr<vd::ml::Model> model_;
    int samplesPerCall_;
    vd::ml::MultiArray micInput_;
    vd::ml::MultiArray refInput_;
    std::vector<std::string> stateNames_;
    std::map<std::string, std::vector<std::int64_t>> stateShapes_;
    std::map<std::string, vd::ml::MultiArray> states_;
    std::vector<float> pendingMic_;
    std::vector<float> pendingRef_;
    std::int64_t leadingSamplesToDrop_ = outputDelaySamples;
    std::int64_t samplesIn_ = 0;
    std::int64_t samplesOut_ = 0;

    // The operation gate.
    std::mutex gateLock_;
    std::condition_variable gateChanged_;
    bool operationInProgress_ = false;
    std::deque<std::shared_ptr<Waiter>> operationWaiters_;
};

}  // namespace vd::speech
