/*
 * Runs a stateful model with two functions whose key and value caches live in one shared state
 * object, and keeps the position that says how far those caches are filled. A caller can zero the
 * caches or restore a snapshot, then feed conditioning through prefill, then ask for frames one at
 * a time; each step starts at the position the last one left. Snapshots come from a stored voice
 * cache converted to float16, or from reading the live state back. Public calls that touch the
 * state or the position hold one mutex throughout, so no other call sees them halfway through a
 * step.
 */
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsStateEngine.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/ml/ModelStateBuffers.hpp"
#include "platform/ml/MultiArrayOps.hpp"
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsKVCache.hpp"
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsMimi.hpp"
#include "speech/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "speech/TTS/PocketTTS/PocketTtsError.hpp"

namespace vd::speech {
namespace {

using vd::ml::DataType;
using vd::ml::MultiArray;

constexpr std::int64_t kCapacity = PocketTtsConstants::kvCacheMaxLen;
constexpr std::int64_t kWidth = PocketTtsConstants::transformerDim;
constexpr std::int64_t kBlock = PocketTtsConstants::condPrefillMaxTokens;
constexpr std::int64_t kLatent = PocketTtsConstants::latentDim;
// Size of one layer's key or value buffer: 512 positions of 1024 values make 524288 elements. The
// zeroed and converted buffers below are built at this size, and writeBuffer refuses a model
// buffer with a different count.
constexpr std::int64_t kBufferElements = kCapacity * kWidth;

[[noreturn]] void fail(const std::string& message) { throw PocketTTSError::processingFailed(message); }

std::string keyName(std::int64_t layer) { return "k_cache" + std::to_string(layer); }
std::string valueName(std::int64_t layer) { return "v_cache" + std::to_string(layer); }

// Must run before raw storage is touched: the copies treat elements as 16-bit words and trust the
// count, so another type or size would put them out of bounds.
void validateBuffer(const MultiArray& buffer, const std::string& name, std::int64_t expectedCount) {
    if (buffer.dataType() != DataType::float16)
        throw PocketTtsStateEngine::StateError::unsupportedStateLayout(
            name, "is " + std::string(vd::ml::toString(buffer.dataType())) + ", not float16");
    if (buffer.count() != expectedCount)
        throw PocketTtsStateEngine::StateError::stateBufferMismatch(name, expectedCount, buffer.count());
}

// Calls F(logical index, storage offset) for every element of a strided
// four-dimensional buffer, in row-major order.
template <typename F>
void walkFourDimensions(const MultiArray& buffer, const std::string& name, F&& f) {
    // Packed buffers of other ranks do not reach this check, because both callers copy those in
    // one block first.
    if (buffer.rank() != 4 || buffer.strides().size() != 4)
        throw PocketTtsStateEngine::StateError::unsupportedStateLayout(
            name,
            "is neither contiguous nor four-dimensional (shape " + vd::ml::shapeDescription(buffer.shape()) + ")");
    const auto& n = buffer.shape();
    const auto& s = buffer.strides();
    std::int64_t index = 0;
    // Strides count elements, not bytes, and may leave padding between rows. With shape {1, 1, 2,
    // 3} and strides {8, 8, 4, 1}, index 3 is c=1, d=0 and lands on offset 4, so padding element 3
    // is skipped.
    for (std::int64_t a = 0; a < n[0]; ++a)
        for (std::int64_t b = 0; b < n[1]; ++b)
            for (std::int64_t c = 0; c < n[2]; ++c)
                for (std::int64_t d = 0; d < n[3]; ++d) f(index++, a * s[0] + b * s[1] + c * s[2] + d * s[3]);
}

MultiArray floatsArray(std::vector<std::int64_t> shape, std::span<const float> values) {
    MultiArray array(std::move(shape), DataType::float32);
    // Extra values are cut and a short input fills only the front; the rest keeps what a new
    // MultiArray holds.
    const auto count = std::min<std::int64_t>(array.count(), static_cast<std::int64_t>(values.size()));
    if (count > 0) std::memcpy(array.data(), values.data(), static_cast<std::size_t>(count) * sizeof(float));
    return array;
}

MultiArray positionInput(float position) {
    MultiArray array({1}, DataType::float32);
    array.dataAs<float>()[0] = position;
    return array;
}

// Turns an absent output into an error that carries its name, before anything dereferences it.
MultiArray requiredOutput(const vd::ml::DictionaryFeatureProvider& outputs, const std::string& name) {
    auto array = outputs.multiArray(name);
    if (!array) throw PocketTtsStateEngine::StateError::missingOutput(name);
    return *array;
}

}  // namespace

// The constructor is private, so callers raise this error through these three factories, each
// pairing a code with the buffer or output concerned.
PocketTtsStateEngine::StateError PocketTtsStateEngine::StateError::stateBufferMismatch(const std::string& name,
                                                                                       std::int64_t expected,
                                                                                       std::int64_t actual) {
    return StateError(Code::stateBufferMismatch, name,
                      "PocketTTS state buffer '" + name + "' holds " + std::to_string(actual) + " elements, expected " +
                          std::to_string(expected));
}

PocketTtsStateEngine::StateError PocketTtsStateEngine::StateError::unsupportedStateLayout(const std::string& name,
                                                                                          const std::string& why) {
    return StateError(Code::unsupportedStateLayout, name, "PocketTTS state buffer '" + name + "' " + why);
}

PocketTtsStateEngine::StateError PocketTtsStateEngine::StateError::missingOutput(const std::string& name) {
    return StateError(Code::missingOutput, name, "PocketTTS pocket_state output '" + name + "' is missing");
}

PocketTtsStateEngine::PocketTtsStateEngine(PocketTtsStateModels models, std::int64_t layers)
    : models_(std::move(models)), layers_(layers) {
    // Checked first because makeState is called through the generate pointer. The one state made
    // here is also passed to the prefill function, which is how conditioning reaches the frames.
    if (!models_.prefill || !models_.generate) fail("PocketTTS state session missing multifunction models");
    state_ = models_.generate->makeState();
}

float PocketTtsStateEngine::position() const {
    std::lock_guard lock(mutex_);
    return position_;
}

// Expects the caller to hold mutex_. Calling position() from there instead would lock the same
// non-recursive mutex twice.
std::int64_t PocketTtsStateEngine::integerPosition() const {
    // A counter that is no finite number in range would defeat the capacity
    // check; the capacity check itself refuses negative values.
    if (!std::isfinite(position_) || std::fabs(position_) > 1e9f)
        fail("PocketTTS state position " + std::to_string(position_) + " is not a finite cache position");
    // Drops any fraction, so 12.7 counts as 12; the range check above keeps the conversion
    // defined.
    return static_cast<std::int64_t>(position_);
}

bool PocketTtsStateEngine::isContiguous(const std::vector<std::int64_t>& shape,
                                        const std::vector<std::int64_t>& strides) {
    if (shape.size() != strides.size()) return false;
    std::int64_t expected = 1;
    // Works from the last dimension outwards: shape {2, 3, 4} needs strides 1, then 4, then 12. A
    // dimension of size 1 with an unusual stride also fails, which merely sends the buffer down
    // the slower strided path.
    for (std::size_t d = shape.size(); d-- > 0;) {
        if (strides[d] != expected) return false;
        expected *= shape[d];
    }
    return true;
}

// VALUES must hold exactly as many elements as the model's buffer, in row-major order, whatever
// the storage layout is.
void PocketTtsStateEngine::writeBuffer(std::span<const std::uint16_t> values, const std::string& name) {
    MultiArray buffer = vd::ml::stateBuffer(*state_, name);
    validateBuffer(buffer, name, static_cast<std::int64_t>(values.size()));
    auto* storage = buffer.dataAs<std::uint16_t>();
    if (isContiguous(buffer.shape(), buffer.strides())) {
        if (!values.empty()) std::memcpy(storage, values.data(), values.size() * sizeof(std::uint16_t));
        return;
    }
    walkFourDimensions(buffer, name, [&](std::int64_t index, std::int64_t offset) {
        storage[offset] = values[static_cast<std::size_t>(index)];
    });
}

std::vector<std::uint16_t> PocketTtsStateEngine::readBuffer(const std::string& name) {
    MultiArray buffer = vd::ml::stateBuffer(*state_, name);
    // Passing the buffer's own count makes this a check of the data type alone; the result takes
    // whatever size the model uses.
    validateBuffer(buffer, name, buffer.count());
    std::vector<std::uint16_t> values(static_cast<std::size_t>(buffer.count()));
    const auto* storage = buffer.dataAs<const std::uint16_t>();
    if (isContiguous(buffer.shape(), buffer.strides())) {
        if (!values.empty()) std::memcpy(values.data(), storage, values.size() * sizeof(std::uint16_t));
        return values;
    }
    walkFourDimensions(buffer, name, [&](std::int64_t index, std::int64_t offset) {
        values[static_cast<std::size_t>(index)] = storage[offset];
    });
    return values;
}

void PocketTtsStateEngine::resetToZero() {
    std::lock_guard lock(mutex_);
    // An all-zero bit pattern is 0.0 in float16, so raw integer zeros clear the cache.
    const std::vector<std::uint16_t> zeros(static_cast<std::size_t>(kBufferElements), 0);
    for (std::int64_t layer = 0; layer < layers_; ++layer) {
        writeBuffer(zeros, keyName(layer));
        writeBuffer(zeros, valueName(layer));
    }
    // Set last, so a failed write leaves the old position in place.
    position_ = 0;
}

void PocketTtsStateEngine::reset(const Fp16Snapshot& snapshot) {
    std::lock_guard lock(mutex_);
    // The smaller of the two counts decides, since each layer needs both buffers. Checking before
    // the first write means a snapshot with too few layers leaves the caches untouched; surplus
    // layers are ignored.
    const auto held = static_cast<std::int64_t>(std::min(snapshot.kBuffers.size(), snapshot.vBuffers.size()));
    if (held < layers_)
        fail("PocketTTS state snapshot holds " + std::to_string(snapshot.kBuffers.size()) + " key and " +
             std::to_string(snapshot.vBuffers.size()) + " value buffers for a model of " + std::to_string(layers_) +
             " layers");
    for (std::int64_t layer = 0; layer < layers_; ++layer) {
        writeBuffer(snapshot.kBuffers[static_cast<std::size_t>(layer)], keyName(layer));
        writeBuffer(snapshot.vBuffers[static_cast<std::size_t>(layer)], valueName(layer));
    }
    position_ = snapshot.position;
}

PocketTtsStateEngine::Fp16Snapshot PocketTtsStateEngine::captureSnapshot() {
    // Held across all layers, so the buffers and the position describe the same moment.
    std::lock_guard lock(mutex_);
    Fp16Snapshot snapshot;
    snapshot.kBuffers.reserve(static_cast<std::size_t>(layers_));
    snapshot.vBuffers.reserve(static_cast<std::size_t>(layers_));
    for (std::int64_t layer = 0; layer < layers_; ++layer) {
        snapshot.kBuffers.push_back(readBuffer(keyName(layer)));
        snapshot.vBuffers.push_back(readBuffer(valueName(layer)));
    }
    snapshot.position = position_;
    return snapshot;
}

void PocketTtsStateEngine::prefill(std::span<const float> flat, std::int64_t tokenCount) {
    std::lock_guard lock(mutex_);
    if (tokenCount < 1) return;
    // Covers the whole request before the first block runs, so one that does not fit fails without
    // having filled part of the cache.
    PocketTtsSynthesizer::validateKVCacheCapacity(integerPosition(), tokenCount);
    for (std::int64_t start = 0; start < tokenCount; start += kBlock) {
        // For 300 tokens the loop runs twice, with counts 256 and 44. The second input still has
        // 256 rows, and valid_len tells the model that 44 of them count.
        const auto count = std::min(kBlock, tokenCount - start);
        MultiArray conditioning({1, kBlock, kWidth}, DataType::float32);
        const auto from = static_cast<std::size_t>(start * kWidth);
        // Without this test, a start beyond the end of FLAT would make the unsigned subtraction
        // below wrap to a huge length. Such a block is still sent, with nothing copied into it.
        if (from < flat.size()) {
            const auto take = std::min<std::size_t>(static_cast<std::size_t>(count * kWidth), flat.size() - from);
            std::memcpy(conditioning.data(), flat.data() + from, take * sizeof(float));
        }
        vd::ml::DictionaryFeatureProvider inputs{{"conditioning", conditioning},
                                                 {"valid_len", positionInput(static_cast<float>(count))},
                                                 {"position", positionInput(position_)}};
        const auto outputs = models_.prefill->predict(inputs, *state_);
        // The model's own new position wins when it gives one; otherwise the block's token count
        // is added. Either way the next block starts from the updated value, and a failure in a
        // later block leaves the position after the blocks already done.
        if (const auto next = outputs.multiArray("new_position")) {
            const auto value = PocketTtsSynthesizer::readFloatArray(*next, 1, "pocket_state prefill new_position");
            if (!std::isfinite(value.front()))
                fail("PocketTTS pocket_state prefill returned a position that is not a finite number");
            position_ = value.front();
        } else {
            position_ += static_cast<float>(count);
        }
    }
}

PocketTtsStateEngine::Frame PocketTtsStateEngine::generateFrame(std::span<const float> sequence,
                                                                std::span<const float> noise) {
    std::lock_guard lock(mutex_);
    // A frame takes one cache position, so room for one is enough.
    PocketTtsSynthesizer::validateKVCacheCapacity(integerPosition(), 1);
    vd::ml::DictionaryFeatureProvider inputs{{"sequence", floatsArray({1, 1, kLatent}, sequence)},
                                             {"latent_init", floatsArray({1, kLatent}, noise)},
                                             {"position", positionInput(position_)}};
    const auto outputs = models_.generate->predict(inputs, *state_);
    const auto latent = requiredOutput(outputs, "latent_final");
    const auto eos = requiredOutput(outputs, "is_eos");
    Frame frame;
    frame.latent = PocketTtsSynthesizer::readFloatArray(latent, kLatent, "pocket_state generate latent_final");
    // The logit is passed on raw; deciding whether speech has ended is left to the caller.
    frame.eosLogit = PocketTtsSynthesizer::readFloatArray(eos, 1, "pocket_state generate is_eos").front();
    // Advanced only once both outputs have been read, so an error leaves the position unchanged
    // even though predict has already run on the state.
    position_ += 1;
    return frame;
}

PocketTtsStateEngine::Fp16Snapshot PocketTtsStateEngine::fp16Snapshot(const PocketTtsDadezCacheSnapshot& snapshot,
                                                                      std::int64_t layers) {
    const auto count = static_cast<std::int64_t>(snapshot.layers.size());
    if (count != layers)
        fail("dadez snapshot layer count " + std::to_string(count) + " != model layer count " + std::to_string(layers));
    const auto seqLen = snapshot.cacheSeqLen;
    // Both bounds come before the size is computed: a negative length would turn into a huge
    // unsigned count, and one above capacity would overrun the fixed-size buffers below.
    if (seqLen > kCapacity) fail("dadez snapshot seqLen " + std::to_string(seqLen) + " exceeds capacity 512");
    if (seqLen < 0) fail("dadez snapshot seqLen " + std::to_string(seqLen) + " is negative");
    const auto half = static_cast<std::size_t>(seqLen * kWidth);
    Fp16Snapshot result;
    for (std::int64_t i = 0; i < layers; ++i) {
        const auto& cache = snapshot.layers[static_cast<std::size_t>(i)].cache;
        // Each layer stores all its keys, then all its values. A length of 125 needs 125 × 2 ×
        // 1024 = 256000 floats, with the values starting at float 128000.
        if (static_cast<std::int64_t>(cache.size()) != seqLen * 2 * kWidth)
            fail("dadez snapshot layer " + std::to_string(i) + " has " + std::to_string(cache.size()) +
                 " floats, expected " + std::to_string(seqLen * 2 * kWidth));
        // Buffers are full capacity from the start, so positions past the stored length stay zero
        // and the size fits writeBuffer.
        std::vector<std::uint16_t> keys(static_cast<std::size_t>(kBufferElements), 0);
        std::vector<std::uint16_t> values(static_cast<std::size_t>(kBufferElements), 0);
        vd::ml::floatToHalf(cache.data(), keys.data(), half);
        vd::ml::floatToHalf(cache.data() + half, values.data(), half);
        result.kBuffers.push_back(std::move(keys));
        result.vBuffers.push_back(std::move(values));
    }
    // The guard matters for a model of zero layers, where front() on an empty list would be
    // undefined.
    result.position = layers > 0 ? static_cast<float>(snapshot.layers.front().offset) : 0.0f;
    return result;
}

}  // namespace vd::speech
