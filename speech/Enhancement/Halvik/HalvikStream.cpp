/*
 * Turns pieces of any length into the fixed blocks the model takes, carrying the model's state
 * tensors from one call to the next. enhance, flush and reset pass through a first-come gate, so
 * one operation at a time touches the buffers, states and counters. New samples join the pending
 * ones, runCall consumes full blocks, and emit drops the delay at the clip's start; flush pads the
 * remainder with zeros and cuts the output to the input's length. An operation that fails or is
 * cancelled midway clears the clip, so the next one starts from silence.
 */
#include "speech/Enhancement/Halvik/HalvikStream.hpp"

#include <algorithm>
#include <cstring>

#include "speech/Enhancement/Halvik/HalvikTypes.hpp"

namespace vd::speech {

namespace {

// The "mic" shape of a model that meets the block part of the contract.
std::vector<std::int64_t> blockShape(const vd::ml::Model* model, int samplesPerCall) {
    if (!model) throw HalvikError::notInitialized();
    const auto& description = model->description();
    const auto* mic = description.input("mic");
    const auto* ref = description.input("ref");
    if (!mic || !ref || !mic->shape || !ref->shape) {
        throw HalvikError::modelLoadingFailed("model lacks 'mic'/'ref' inputs");
    }
    // Only the product of the extents has to match, so {1, 256} and {1, 1, 256} both suit a
    // 256-sample block; the model's own shape is kept for the input arrays.
    std::int64_t product = 1;
    for (std::int64_t extent : *mic->shape) product *= extent;
    if (product != samplesPerCall || *ref->shape != *mic->shape) {
        throw HalvikError::modelLoadingFailed("model consumes " + std::to_string(product) +
                                              " samples per call, expected " + std::to_string(samplesPerCall));
    }
    return *mic->shape;
}

// The first COUNT elements of ARRAY as floats.
std::vector<float> floatsFrom(const vd::ml::MultiArray& array, std::int64_t count) {
    std::vector<float> values(static_cast<std::size_t>(count), 0.0f);
    const std::int64_t n = std::min(count, array.count());
    // A raw copy is right only for float32 values lying without gaps; other types or strided
    // layouts are read and converted element by element.
    if (array.dataType() == vd::ml::DataType::float32 && array.isContiguous()) {
        std::memcpy(values.data(), array.data(), static_cast<std::size_t>(n) * sizeof(float));
    } else {
        for (std::int64_t i = 0; i < n; ++i) values[static_cast<std::size_t>(i)] = static_cast<float>(array.get(i));
    }
    return values;
}

}  // namespace

// The initializers build on each other: micInput_ reads model_, and refInput_ reads micInput_, so
// the members must be declared in that order. blockShape rejects a null model before the body
// dereferences it.
HalvikStream::HalvikStream(std::shared_ptr<vd::ml::Model> model, int samplesPerCall)
    : model_(std::move(model)),
      samplesPerCall_(samplesPerCall),
      micInput_(blockShape(model_.get(), samplesPerCall), vd::ml::DataType::float32),
      refInput_(micInput_.shape(), vd::ml::DataType::float32) {
    const auto& description = model_->description();
    for (const auto& input : description.inputs) {
        // States are found by name alone: an input "in_x" is kept as "x" and must have an output
        // "out_x", while "mic" and "ref" are passed over.
        if (!input.name.starts_with("in_") || !input.shape) continue;
        const std::string name = input.name.substr(3);
        if (!description.output("out_" + name)) {
            throw HalvikError::modelLoadingFailed("state '" + name + "' has no matching output");
        }
        stateNames_.push_back(name);
        stateShapes_[name] = *input.shape;
    }
    if (stateNames_.empty()) throw HalvikError::modelLoadingFailed("model exposes no in_*/out_* state tensors");
    std::sort(stateNames_.begin(), stateNames_.end());
    states_ = zeroStates(stateNames_, stateShapes_);
}

vd::exec::CancelToken HalvikStream::callerToken() {
    return vd::exec::CancelToken::current().value_or(vd::exec::CancelToken());
}

std::map<std::string, vd::ml::MultiArray> HalvikStream::zeroStates(
    const std::vector<std::string>& names, const std::map<std::string, std::vector<std::int64_t>>& shapes) {
    std::map<std::string, vd::ml::MultiArray> states;
    for (const auto& name : names) {
        const auto shape = shapes.find(name);
        if (shape == shapes.end()) continue;
        states.emplace(name, vd::ml::MultiArray(shape->second, vd::ml::DataType::float32));
    }
    return states;
}

// ---- the operation gate ---------------------------------------------------

void HalvikStream::acquireOperation(const vd::exec::CancelToken& cancel) {
    cancel.throwIfCancelled();
    // Shared by this thread and the queue, so the flags stay readable here after a grant or a
    // cancellation has removed the queue's entry.
    std::shared_ptr<Waiter> waiter;
    {
        std::lock_guard guard(gateLock_);
        if (!operationInProgress_) {
            operationInProgress_ = true;
            return;
        }
        waiter = std::make_shared<Waiter>(Waiter{vd::crypto::Uuid::random()});
        operationWaiters_.push_back(waiter);
    }
    // Registered outside the lock: a token cancelled already runs this at
    // once, and the registration's end waits for a running call.
    const auto registration = cancel.onCancel([this, id = waiter->id] { cancelOperation(id); });
    bool cancelled = false;
    {
        // This lock must end before the registration does: the registration's end waits for a
        // running cancelOperation, which itself needs gateLock_, so holding it longer would
        // deadlock.
        std::unique_lock lock(gateLock_);
        // At most one flag is ever set, since granting and cancelling both happen under gateLock_
        // and both take the waiter off the queue.
        gateChanged_.wait(lock, [&] { return waiter->granted || waiter->cancelled; });
        cancelled = waiter->cancelled;
    }
    // A cancelled waiter never held the gate, so it leaves without releasing it.
    if (cancelled) throw vd::exec::CancelledError();
}

void HalvikStream::cancelOperation(const vd::crypto::Uuid& id) {
    std::lock_guard guard(gateLock_);
    const auto found = std::find_if(operationWaiters_.begin(), operationWaiters_.end(),
                                    [&](const std::shared_ptr<Waiter>& w) { return w->id == id; });
    // No entry means the gate was already granted. The grant stands, and the new holder notices
    // the cancellation in exclusive, which passes the gate on.
    if (found == operationWaiters_.end()) return;
    (*found)->cancelled = true;
    operationWaiters_.erase(found);
    // The waiters share one condition variable, so all are woken; waking just one could pick a
    // thread whose flags haven't changed.
    gateChanged_.notify_all();
}

void HalvikStream::releaseOperation() {
    std::lock_guard guard(gateLock_);
    if (operationWaiters_.empty()) {
        operationInProgress_ = false;
        return;
    }
    // Straight to the oldest waiter, never free in between, so no newcomer
    // overtakes it.
    operationWaiters_.front()->granted = true;
    operationWaiters_.pop_front();
    gateChanged_.notify_all();
}

template <typename Work>
auto HalvikStream::exclusive(const vd::exec::CancelToken& cancel, Work&& work) {
    acquireOperation(cancel);
    // Made directly after the gate is taken, so every way out hands it on, including the
    // cancellation check below.
    struct Release {
        HalvikStream* stream;
        ~Release() { stream->releaseOperation(); }
    } release{this};
    // Outside the try on purpose of the clip: a cancellation seen before the work starts leaves
    // buffered audio and states as they were.
    cancel.throwIfCancelled();
    try {
        return work();
    } catch (...) {
        // Still under the gate, as the release runs only when the function is left; the next
        // waiter finds an empty clip, not a half-processed one.
        clearClip();
        throw;
    }
}

// ---- operations ---------------------------------------------------------

std::vector<float> HalvikStream::enhance(std::span<const float> mic, std::span<const float> reference,
                                         const vd::exec::CancelToken& cancel) {
    // Checked before the gate, so a mismatch neither waits nor disturbs the current clip.
    if (mic.size() != reference.size()) throw HalvikError::lengthMismatch(mic.size(), reference.size());
    return exclusive(cancel, [&] { return enhanceExclusive(mic, reference, cancel); });
}

std::vector<float> HalvikStream::flush(const vd::exec::CancelToken& cancel) {
    return exclusive(cancel, [&] { return flushExclusive(cancel); });
}

void HalvikStream::reset(const vd::exec::CancelToken& cancel) {
    exclusive(cancel, [&] { clearClip(); });
}

void HalvikStream::clearClip() {
    // An empty map marks a clip that hasn't started; runCall then makes zeroed states.
    states_.clear();
    pendingMic_.clear();
    pendingRef_.clear();
    samplesIn_ = 0;
    samplesOut_ = 0;
    leadingSamplesToDrop_ = outputDelaySamples;
}

std::vector<float> HalvikStream::enhanceExclusive(std::span<const float> mic, std::span<const float> reference,
                                                  const vd::exec::CancelToken& cancel) {
    pendingMic_.insert(pendingMic_.end(), mic.begin(), mic.end());
    pendingRef_.insert(pendingRef_.end(), reference.begin(), reference.end());
    samplesIn_ += static_cast<std::int64_t>(mic.size());
    const auto block = static_cast<std::size_t>(samplesPerCall_);
    std::vector<float> output;
    output.reserve(pendingMic_.size() / block * block);
    std::size_t offset = 0;
    while (pendingMic_.size() - offset >= block) {
        const std::vector<float> enhanced = runCall(pendingMic_.data() + offset, pendingRef_.data() + offset, cancel);
        output.insert(output.end(), enhanced.begin(), enhanced.end());
        offset += block;
    }
    // Consumed samples go in one erase after the loop rather than block by block. 600 pending
    // samples with 256-sample blocks make two calls and leave 88 for the next piece.
    pendingMic_.erase(pendingMic_.begin(), pendingMic_.begin() + static_cast<std::ptrdiff_t>(offset));
    pendingRef_.erase(pendingRef_.begin(), pendingRef_.begin() + static_cast<std::ptrdiff_t>(offset));
    return emit(std::move(output));
}

std::vector<float> HalvikStream::flushExclusive(const vd::exec::CancelToken& cancel) {
    // What the clip still owes its caller: samples waiting for a full block plus those held back
    // by the delay.
    const std::int64_t remaining = samplesIn_ - samplesOut_;
    if (remaining < 1) {
        clearClip();
        return {};
    }
    // At least the delay's worth of zeros, to whole blocks.
    const auto block = static_cast<std::size_t>(samplesPerCall_);
    // Rounds up to whole blocks. With 88 samples pending, a delay of 256 and blocks of 256, (88 +
    // 256 + 255) / 256 = 2 blocks, so 512 samples.
    const std::size_t padded = (pendingMic_.size() + outputDelaySamples + block - 1) / block * block;
    pendingMic_.resize(padded, 0.0f);
    pendingRef_.resize(padded, 0.0f);
    std::vector<float> output;
    output.reserve(padded);
    for (std::size_t offset = 0; offset < padded; offset += block) {
        const std::vector<float> enhanced = runCall(pendingMic_.data() + offset, pendingRef_.data() + offset, cancel);
        output.insert(output.end(), enhanced.begin(), enhanced.end());
    }
    output = emit(std::move(output));
    // Must follow emit, which may still have the delay to drop. A 100-sample clip in 256-sample
    // blocks makes no call until the flush: 512 samples come out, emit leaves 256, and this keeps
    // 100.
    if (static_cast<std::int64_t>(output.size()) > remaining) output.resize(static_cast<std::size_t>(remaining));
    clearClip();
    return output;
}

std::vector<float> HalvikStream::emit(std::vector<float> output) {
    // The drop can spread over several calls. With a 256-sample delay, the first 256-sample block
    // yields nothing, while a first block of 4,096 yields 3,840.
    if (leadingSamplesToDrop_ > 0) {
        const auto dropped = std::min<std::int64_t>(leadingSamplesToDrop_, static_cast<std::int64_t>(output.size()));
        output.erase(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(dropped));
        leadingSamplesToDrop_ -= dropped;
    }
    samplesOut_ += static_cast<std::int64_t>(output.size());
    return output;
}

std::vector<float> HalvikStream::runCall(const float* mic, const float* reference,
                                         const vd::exec::CancelToken& cancel) {
    cancel.throwIfCancelled();
    if (states_.empty()) states_ = zeroStates(stateNames_, stateShapes_);
    const auto bytes = static_cast<std::size_t>(samplesPerCall_) * sizeof(float);
    // The input arrays are reused for each call, which the gate permits; the constructor's shape
    // check guarantees they hold exactly one block.
    std::memcpy(micInput_.data(), mic, bytes);
    std::memcpy(refInput_.data(), reference, bytes);

    vd::ml::DictionaryFeatureProvider prediction;
    try {
        vd::ml::DictionaryFeatureProvider inputs{{"mic", micInput_}, {"ref", refInput_}};
        for (const auto& name : stateNames_) {
            if (const auto state = states_.find(name); state != states_.end()) inputs.set("in_" + name, state->second);
        }
        prediction = model_->predict(inputs);
    } catch (const vd::exec::CancelledError&) {
        throw vd::exec::CancelledError();
    } catch (const std::exception& error) {
        // A model failure after cancellation counts as the cancellation, so callers see one
        // outcome whichever came first.
        if (cancel.isCancelled()) throw vd::exec::CancelledError();
        throw HalvikError::modelProcessingFailed(error.what());
    }
    cancel.throwIfCancelled();
    for (const auto& name : stateNames_) {
        auto next = prediction.multiArray("out_" + name);
        if (!next) throw HalvikError::modelProcessingFailed("missing state output '" + name + "'");
        // This call's output states become the next call's inputs. If a later name is missing, the
        // map is left half updated, which does no harm because exclusive clears the clip on the
        // throw.
        states_.insert_or_assign(name, std::move(*next));
    }
    const auto enhanced = prediction.multiArray("enhanced");
    if (!enhanced) throw HalvikError::modelProcessingFailed("missing 'enhanced' output");
    // A short output must fail here, since floatsFrom would fill the gap with zeros; samples
    // beyond the block are ignored.
    if (enhanced->count() < samplesPerCall_) {
        throw HalvikError::modelProcessingFailed("'enhanced' output holds " + std::to_string(enhanced->count()) +
                                                 " samples, expected " + std::to_string(samplesPerCall_));
    }
    return floatsFrom(*enhanced, samplesPerCall_);
}

}  // namespace vd::speech
