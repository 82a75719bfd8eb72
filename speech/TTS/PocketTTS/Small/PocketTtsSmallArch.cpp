/*
 * Turns the two JSON descriptions of a pack into checked records and derives a few values from
 * them. Both load functions take the same path: decodeDescription finds, reads and decodes the
 * file through the key tables below, then validate() tests the numbers before the record is
 * returned. A refused number leaves through fail() and so surfaces as processingFailed. Order
 * matters in the checks, since single sizes pass requireSize before they are multiplied.
 * fadeInRamp and mimiPhase also cope with records that were built directly and not validated.
 */
#include "speech/TTS/PocketTTS/Small/PocketTtsSmallArch.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <system_error>

#include "platform/json/Json.hpp"
#include "platform/ml/MultiArrayOps.hpp"
#include "platform/paths/Files.hpp"
#include "speech/TTS/PocketTTS/PocketTtsError.hpp"

namespace vd::speech {

namespace json = vd::json;
namespace fs = std::filesystem;
using PocketTtsSmallLimits::maxValues;

// Each string is a key as arch.json spells it, so a member can be renamed freely, while changing a
// string changes the file format that is accepted.
VD_JSON_FIELDS(
    PocketTtsSmallArch, json::field("model_id", &PocketTtsSmallArch::modelId),
    json::field("d_model", &PocketTtsSmallArch::dModel), json::field("num_layers", &PocketTtsSmallArch::numLayers),
    json::field("num_heads", &PocketTtsSmallArch::numHeads),
    json::field("num_kv_heads", &PocketTtsSmallArch::numKvHeads), json::field("head_dim", &PocketTtsSmallArch::headDim),
    json::field("attn_dim", &PocketTtsSmallArch::attnDim), json::field("kv_dim", &PocketTtsSmallArch::kvDim),
    json::field("ff_dim", &PocketTtsSmallArch::ffDim), json::field("z_dim", &PocketTtsSmallArch::zDim),
    json::field("ldim", &PocketTtsSmallArch::ldim), json::field("flow_type", &PocketTtsSmallArch::flowType),
    json::field("rope_max_period", &PocketTtsSmallArch::ropeMaxPeriod),
    json::field("eos_threshold", &PocketTtsSmallArch::eosThreshold),
    json::field("temperature", &PocketTtsSmallArch::temperature),
    json::field("min_frames_before_eos", &PocketTtsSmallArch::minFramesBeforeEos),
    json::field("text_vocab", &PocketTtsSmallArch::textVocab), json::field("text_rank", &PocketTtsSmallArch::textRank),
    json::field("insert_bos_before_dadez", &PocketTtsSmallArch::insertBosBeforeDadez),
    json::field("sample_rate", &PocketTtsSmallArch::sampleRate),
    json::field("frame_size", &PocketTtsSmallArch::frameSize),
    json::field("upsample_stride", &PocketTtsSmallArch::upsampleStride),
    json::field("mimi_decoder_dim", &PocketTtsSmallArch::mimiDecoderDim),
    json::field("mimi_decoder_layers", &PocketTtsSmallArch::mimiDecoderLayers),
    json::field("mimi_decoder_heads", &PocketTtsSmallArch::mimiDecoderHeads),
    json::field("mimi_decoder_head_dim", &PocketTtsSmallArch::mimiDecoderHeadDim),
    json::field("mimi_decoder_context", &PocketTtsSmallArch::mimiDecoderContext),
    json::field("eos_tail_extra", &PocketTtsSmallArch::eosTailExtra),
    json::field("fade_in", &PocketTtsSmallArch::fadeIn), json::field("fade_in_ms", &PocketTtsSmallArch::fadeInMs),
    json::field("fade_in_shape", &PocketTtsSmallArch::fadeInShape));

// mimi_conv_io and mimi_state map a buffer name to its list of extents, such as 1, 512, 4.
VD_JSON_FIELDS(PocketTtsSmallStateInfo, json::field("functions", &PocketTtsSmallStateInfo::functions),
               json::field("kv_cache_len", &PocketTtsSmallStateInfo::kvCacheLen),
               json::field("cond_prefill_t_max", &PocketTtsSmallStateInfo::condPrefillTMax),
               json::field("mimi_phases", &PocketTtsSmallStateInfo::mimiPhases),
               json::field("mimi_capacity", &PocketTtsSmallStateInfo::mimiCapacity),
               json::field("mimi_tokens_per_frame", &PocketTtsSmallStateInfo::mimiTokensPerFrame),
               json::field("mimi_conv_io", &PocketTtsSmallStateInfo::mimiConvIO),
               json::field("mimi_state", &PocketTtsSmallStateInfo::mimiState));

namespace {

[[noreturn]] void fail(const std::string& message) { throw PocketTTSError::processingFailed(message); }

// The decoded record of PACK/FILE, or modelNotFound "<file> missing in <pack>".
template <typename Record>
Record decodeDescription(const fs::path& packDirectory, const std::string& file) {
    const fs::path path = packDirectory / file;
    std::error_code error;
    // The error-code form of exists does not throw, so a path whose status cannot be read is
    // reported as missing too.
    if (!fs::exists(path, error)) throw PocketTTSError::modelNotFound(file + " missing in " + packDirectory.string());
    const std::string text = vd::paths::readRegularFile(path, PocketTtsSmallLimits::maxDescriptionBytes);
    return json::parse(text).get<Record>();
}

// Both ends are inclusive: with the default limit, 1 and 268435456 pass while 0 and 268435457
// fail.
void requireSize(const char* file, const char* key, std::int64_t value, std::int64_t limit = maxValues) {
    if (value < 1 || value > limit)
        fail(std::string(file) + ": " + key + " is " + std::to_string(value) + "; it must be from 1 to " +
             std::to_string(limit));
}

// A × B, or none past the limit (both at least 1).
std::optional<std::int64_t> product(std::int64_t a, std::int64_t b, std::int64_t limit = maxValues) {
    std::int64_t out = 0;
    // The overflow test comes first because out holds a wrapped number after an overflow, which
    // could look small enough. For example 32000 × 1024 gives 32768000, well within the default
    // limit.
    if (__builtin_mul_overflow(a, b, &out) || out > limit) return std::nullopt;
    return out;
}

void requireProduct(const char* file, const std::string& what, std::int64_t a, std::int64_t b) {
    if (!product(a, b))
        fail(std::string(file) + ": " + what + " (" + std::to_string(a) + " × " + std::to_string(b) +
             ") is more than " + std::to_string(maxValues) + " values");
}

std::string shapeText(const std::vector<std::int64_t>& shape) { return vd::ml::shapeDescription(shape); }

// The total runs over the whole map, so buffers that fit singly can still fail together, and the
// message names the one that crossed the limit. Each call starts again from 0, so the two maps of
// the state file are limited separately.
void requireBuffers(const char* key, const std::map<std::string, std::vector<std::int64_t>>& buffers) {
    std::int64_t total = 0;
    for (const auto& [name, shape] : buffers) {
        const auto count = pocketTtsSmallElementCount(shape);
        if (!count || __builtin_add_overflow(total, *count, &total) || total > maxValues)
            fail(std::string("pocket_state.json: ") + key + " '" + json::excerpt(name) + "' has the shape " +
                 shapeText(shape) + "; buffers need extents of 0 or more and at most " + std::to_string(maxValues) +
                 " values together");
    }
}

}  // namespace

std::optional<std::int64_t> pocketTtsSmallElementCount(const std::vector<std::int64_t>& shape) {
    std::int64_t count = 1;
    for (const auto extent : shape) {
        if (extent < 0) return std::nullopt;
        // Testing after each factor stops at the first partial product past the limit. The extents
        // 1, 512, 4 give 2048. An extent of 0 makes the count 0 but the loop goes on, so a later
        // negative extent is still refused.
        if (__builtin_mul_overflow(count, extent, &count) || count > maxValues) return std::nullopt;
    }
    return count;
}

PocketTtsSmallArch PocketTtsSmallArch::load(const fs::path& packDirectory) {
    auto arch = decodeDescription<PocketTtsSmallArch>(packDirectory, "arch.json");
    arch.validate();
    return arch;
}

// Only the sizes listed here are tested; other members, such as zDim or numHeads, keep what the
// file said. Code that starts to allocate from one of those needs a check added here.
void PocketTtsSmallArch::validate() const {
    const char* file = "arch.json";
    requireSize(file, "d_model", dModel);
    // The tighter limit keeps 2 × numLayers tiny, which the cache check in
    // PocketTtsSmallConstants::load multiplies without an overflow test of its own.
    requireSize(file, "num_layers", numLayers, 4096);
    requireSize(file, "num_kv_heads", numKvHeads);
    requireSize(file, "head_dim", headDim);
    requireSize(file, "ldim", ldim);
    requireSize(file, "text_vocab", textVocab);
    requireSize(file, "sample_rate", sampleRate);
    requireSize(file, "frame_size", frameSize);
    // Each factor may be valid alone while the product is not. Later code multiplies these same
    // pairs with plain arithmetic and relies on both lines having passed.
    requireProduct(file, "text_vocab × d_model", textVocab, dModel);
    requireProduct(file, "num_kv_heads × head_dim", numKvHeads, headDim);
}

std::vector<float> PocketTtsSmallArch::fadeInRamp() const {
    // An absent fadeIn compares unequal to true, so it means no ramp. The negated comparison also
    // turns away a NaN time, which a plain "<= 0" would let through.
    if (fadeIn != true || !fadeInMs || !(*fadeInMs > 0)) return {};
    // In double, as the ramp's length was designed; a length past the frame
    // (a huge or infinite time) is the whole frame, before any conversion.
    const double n = *fadeInMs * static_cast<double>(sampleRate) / 1000.0;
    const auto frame = std::max<std::int64_t>(frameSize, 0);
    // At 24000 samples a second, 10 ms gives n = 240 and a ramp of 240 gains. A fractional n is
    // cut down, so a time shorter than one sample gives length 0 and no ramp.
    const std::int64_t length = n >= static_cast<double>(frame) ? frame : static_cast<std::int64_t>(n);
    if (length <= 0) return {};
    // An absent shape compares unequal and so selects the linear ramp, as does an unknown name.
    const bool cosine = fadeInShape == std::string("cosine");
    const float pi = std::bit_cast<float>(std::uint32_t{0x40490FDA});  // 3.1415925, as the ramps were made
    std::vector<float> ramp(static_cast<std::size_t>(length));
    for (std::int64_t i = 0; i < length; ++i) {
        // Dividing by length, not length − 1, puts the last of 240 gains at 239/240, so full gain
        // starts with the sample after the ramp. It also keeps a ramp of one sample from dividing
        // by zero.
        const float t = static_cast<float>(i) / static_cast<float>(length);
        ramp[static_cast<std::size_t>(i)] = cosine ? (1.0f - std::cos(t * pi)) * 0.5f : t;
    }
    return ramp;
}

PocketTtsSmallStateInfo PocketTtsSmallStateInfo::load(const fs::path& packDirectory) {
    auto info = decodeDescription<PocketTtsSmallStateInfo>(packDirectory, "pocket_state.json");
    info.validate();
    return info;
}

void PocketTtsSmallStateInfo::validate() const {
    // One test, as the file's writer states it; a capacity of 0 or less
    // would make an empty or negative phase cycle.
    std::int64_t phases = 0;
    // The tests run from left to right: tokens per frame must be known to be positive before it
    // divides the capacity. With capacity 16 and 2 tokens per frame, the only accepted phase count
    // is 2 × 8 = 16.
    const bool consistent = mimiTokensPerFrame > 0 && mimiCapacity > 0 && mimiCapacity % mimiTokensPerFrame == 0 &&
                            !__builtin_mul_overflow(mimiCapacity / mimiTokensPerFrame, std::int64_t{2}, &phases) &&
                            mimiPhases == phases && kvCacheLen > 0 && condPrefillTMax > 0;
    if (!consistent)
        fail("pocket_state.json is inconsistent: capacity " + std::to_string(mimiCapacity) + ", tokens/frame " +
             std::to_string(mimiTokensPerFrame) + ", phases " + std::to_string(mimiPhases) + ", L " +
             std::to_string(kvCacheLen));
    const char* file = "pocket_state.json";
    // Consistency alone sets no upper bound, so these lengths are now held to the limit as well.
    requireSize(file, "kv_cache_len", kvCacheLen);
    requireSize(file, "cond_prefill_t_max", condPrefillTMax);
    requireSize(file, "mimi_phases", mimiPhases);
    requireBuffers("mimi_conv_io", mimiConvIO);
    requireBuffers("mimi_state", mimiState);
}

// The match is exact, and validate() does not look at functions, so an empty list simply answers
// false.
bool PocketTtsSmallStateInfo::hasFusedGenerateDecode() const {
    return std::find(functions.begin(), functions.end(), "generate_decode") != functions.end();
}

std::int64_t PocketTtsSmallStateInfo::mimiPhase(std::int64_t frame) const {
    // -1 (out of every range) for a record that never passed validate().
    if (mimiTokensPerFrame < 1 || mimiCapacity < mimiTokensPerFrame || frame < 0) return -1;
    const std::int64_t fill = mimiCapacity / mimiTokensPerFrame;
    if (frame < fill) return frame;
    // With capacity 16 and 2 tokens per frame, fill is 8: frame 7 is phase 7, frame 8 is phase 8,
    // frame 15 is phase 15 and frame 16 returns to phase 8. Phases below fill therefore occur once
    // per utterance, and the result stays below mimiPhases.
    return fill + frame % fill;
}

}  // namespace vd::speech
