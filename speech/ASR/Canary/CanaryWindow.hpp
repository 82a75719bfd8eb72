#pragma once

// One Canary window of at most 15 s, and the loop of overlapping windows
// over longer audio. A window: the preprocessor's mel features, the
// encoder's frames laid out for the decoder with their validity mask, and
// greedy decoding after the task prompt until the end-of-sequence token
// (the whole fixed-capacity sequence re-run every step, no cache); then
// token ids back to text. Every model output is read through its own
// strides and element type and checked against the extents read, so a
// model that returns too little fails with ASRError::processingFailed
// naming the output and its shape instead of reading past it.
//
// Arrays are made per window and per step and freed by scope, so memory
// stays flat over long audio.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/ml/Model.hpp"
#include "speech/ASR/Canary/CanaryModels.hpp"

namespace vd::speech::canary {

// The largest decoder capacity accepted: every step re-runs the whole
// sequence, so a larger declared one is refused rather than run.
inline constexpr std::int64_t kMaxDecoderCapacity = 4096;

// Reads an array's element at a storage offset (in elements, as the
// array's strides count them) as a 32-bit float: float32 directly, float16
// widened exactly, other types converted.
class FloatReader {
public:
    explicit FloatReader(const vd::ml::MultiArray& array);
    float operator()(std::int64_t offset) const noexcept;

private:
    const void* data_;
    vd::ml::DataType type_;
};

// The index of the greatest element in linear order; the lowest index wins
// ties, NaN never wins, and an empty array or one of only -inf and NaN
// gives 0.
std::size_t greatestLogit(const vd::ml::MultiArray& logits);

// The decoder's sequence capacity: the declared last extent of
// "input_ids", else 128 (also when that extent is flexible). Above 4,096
// throws ASRError::processingFailed naming it.
std::int64_t decoderCapacity(const vd::ml::Model& decoder);

struct Preprocessed {
    vd::ml::MultiArray processed;
    vd::ml::MultiArray processedLength;
};

struct Encoded {
    vd::ml::MultiArray encoder;
    std::int64_t validFrames = 0;
};

struct DecoderContext {
    vd::ml::MultiArray embeddings;  // [1, 188, 1024] float32
    vd::ml::MultiArray mask;        // [1, 188] float32
};

// AUDIO (at most one window) zero-padded into "audio_signal" with its
// length in "audio_length".
Preprocessed runPreprocessor(vd::ml::Model& preprocessor, std::span<const float> audio);
// The mel features and their length through the encoder; the valid frame
// count is "encoder_length" when given, else 188.
Encoded runEncoder(vd::ml::Model& encoder, const Preprocessed& mel);
// The encoder's channel-major frames as [1, 188, 1024] and a mask of the
// valid frames (clamped to 1 … 188).
DecoderContext makeDecoderContext(const Encoded& encoded);
// Tokens after PROMPT until the end-of-sequence token or the decoder's
// capacity; neither the prompt nor the end token is returned. A prompt
// that fills the capacity gives no tokens and runs no model. Logits of
// more scores than 32-bit token ids can index are refused
// (ASRError::processingFailed naming them) before they are searched.
std::vector<int> greedyDecode(vd::ml::Model& decoder, vd::ml::Model& projection, std::span<const std::int32_t> prompt,
                              const DecoderContext& context);

// All of the above for one window of at most 240,000 samples (more throws
// ASRError::processingFailed); an empty one is a window of zeros.
std::vector<int> transcribeWindow(const CanaryModels& models, std::span<const std::int32_t> prompt,
                                  std::span<const float> audio);

// AUDIO of any length: one window when it fits, otherwise overlapping
// windows whose token streams are merged where they repeat each other
// (the last and first 32 tokens of neighbours, a shared run of at least 4
// dropped once).
std::vector<int> transcribeOverlapping(const CanaryModels& models, std::span<const std::int32_t> prompt,
                                       std::span<const float> audio);

// The pieces of the known ids joined, word markers as spaces, special
// "<|…|>" tags removed and horizontal white space trimmed at both ends;
// inner runs of spaces stay.
std::string detokenize(const Tokenizer& tokenizer, std::span<const int> ids);

}  // namespace vd::speech::canary
