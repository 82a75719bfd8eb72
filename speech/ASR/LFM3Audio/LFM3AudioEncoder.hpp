#pragma once

// The audio encoder: 128-band log-mel frames in, one row of 2048
// half-precision values out per 8 frames (80 ms). The model is streaming,
// with a convolution state and key/value caches carried from call to call,
// and comes as one model folder whose functions differ in rows per call
// ("n12" live, "n96" and "n375" offline). The planner cuts frames into
// calls and builds each call's inputs; the encoder runs the calls on the
// right function, handing each call's state outputs to the next call as its
// inputs without copying them.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ml/Model.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioArrays.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioLanguageModel.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioLogMel.hpp"

namespace vd::speech {

// The inputs of one encoder call for a function of n rows per call.
struct LFM3AudioEncoderCall {
    // 128 x (8n + 8), band-major: columns 0 … 7 the 8 frames before the new
    // ones (zero before the first call), then the new frames, then zeros.
    std::vector<float> mel;
    std::vector<float> m1;    // 4n + 4 values of 0 or 1
    std::vector<float> m2;    // 2n + 2 values of 0 or 1
    std::vector<float> mask;  // n x (n + fifo): 0 may attend, -30000 may not
    std::int64_t outputRows = 0;
};

class LFM3AudioEncoderPlanner {
public:
    static constexpr float blocked = -30000.0f;

    // Throws std::invalid_argument for rows per call below 1 or a negative
    // fifo or window.
    explicit LFM3AudioEncoderPlanner(std::int64_t tokensPerCall, std::int64_t fifo = 31, std::int64_t window = 32);

    // The calls FRAMES complete (8n frames each). With ISFINAL the rest
    // becomes the final call (one call even for no frames at all); after
    // it, every push returns nothing. Throws std::invalid_argument for a
    // buffer whose data does not hold 128 values a frame.
    std::vector<LFM3AudioEncoderCall> push(const LFM3AudioMelBuffer& frames, bool isFinal);

    std::int64_t tokensPerCall() const noexcept { return tokensPerCall_; }
    std::int64_t fifo() const noexcept { return fifo_; }
    std::int64_t window() const noexcept { return window_; }
    const LFM3AudioMelBuffer& pending() const noexcept { return pending_; }
    const std::optional<std::vector<float>>& context() const noexcept { return context_; }
    std::int64_t tokens() const noexcept { return tokens_; }
    bool finished() const noexcept { return finished_; }

private:
    LFM3AudioEncoderCall makeCall(const LFM3AudioMelBuffer& source, std::int64_t first, std::int64_t count, bool final);
    void stageMasks(bool first, std::int64_t length, LFM3AudioEncoderCall& call) const;

    std::int64_t tokensPerCall_;
    std::int64_t fifo_;
    std::int64_t window_;
    LFM3AudioMelBuffer pending_;
    std::optional<std::vector<float>> context_;
    std::int64_t tokens_ = 0;
    bool finished_ = false;
};

class LFM3AudioCoreMLEncoder {
public:
    static constexpr std::int64_t rowWidth = 2048;

    // One model per rows-per-call size (the functions of one model folder).
    // Throws LFM3AudioError: modelNotFound "AudioEncoder functions" for
    // none; invalidModel "missing tensor <name>" for a model without one of
    // the inputs mel, m1, m2, mask, conv, k, v or outputs emb, conv_out,
    // k_out, v_out, and invalidModel for a size below 1, state outputs whose
    // shapes differ from the state inputs, functions that declare different
    // state shapes, or an emb output smaller than its function's rows.
    explicit LFM3AudioCoreMLEncoder(const std::map<int, std::shared_ptr<vd::ml::Model>>& models);
    ~LFM3AudioCoreMLEncoder();
    LFM3AudioCoreMLEncoder(const LFM3AudioCoreMLEncoder&) = delete;
    LFM3AudioCoreMLEncoder& operator=(const LFM3AudioCoreMLEncoder&) = delete;

    // Zero state: the next call starts a new stream.
    void resetState();
    // Runs CALLS on the function of TOKENSPERCALL rows, in order, appending
    // each call's real rows to ROWS. Throws modelNotFound "AudioEncoder
    // function n<size>" for a size the model lacks, processingFailed
    // "encoder input size <given> != <expected>" for a call built for
    // another size, and the model's errors unchanged (the state then stays
    // that of the last call that succeeded).
    void run(const std::vector<LFM3AudioEncoderCall>& calls, int tokensPerCall, std::vector<LFM3AudioHalf>& rows);
    // The rows of a whole buffer, from a fresh state, on the smallest
    // offline function that takes it in one call (else the largest, in
    // several calls).
    std::vector<LFM3AudioHalf> encode(const LFM3AudioMelBuffer& mel);

    std::vector<int> functionSizes() const;

private:
    struct Function;
    std::map<int, std::unique_ptr<Function>> functions_;
    vd::ml::MultiArray zeroConv_{std::vector<std::int64_t>{0}, vd::ml::DataType::float16};
    vd::ml::MultiArray zeroK_{std::vector<std::int64_t>{0}, vd::ml::DataType::float16};
    vd::ml::MultiArray zeroV_{std::vector<std::int64_t>{0}, vd::ml::DataType::float16};
    vd::ml::MultiArray conv_{std::vector<std::int64_t>{0}, vd::ml::DataType::float16};
    vd::ml::MultiArray k_{std::vector<std::int64_t>{0}, vd::ml::DataType::float16};
    vd::ml::MultiArray v_{std::vector<std::int64_t>{0}, vd::ml::DataType::float16};
    int flip_ = 0;
};

}  // namespace vd::speech
