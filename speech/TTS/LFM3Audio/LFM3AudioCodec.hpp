#pragma once

// The audio language model's codec: audio frames (12 codes each) become
// 24 kHz mono samples as they arrive. A frame queue hands frames from the
// generation loop to the consumer; the codec worker feeds them, in calls
// of 25, 4 or 1 frames, to a streaming decoder model whose attention and
// convolution state it carries from call to call (two output sets per
// function, so a call reads the last state while writing the next); a
// spectral head turns each of the decoder's hidden rows into a windowed
// waveform of 1280 samples, and the overlap-add joins them at a hop of 320,
// holding back the part later rows still add to. A whole stream of N frames
// gives exactly 1920 x N samples.

#include <array>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/ml/Model.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioArrays.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioModels.hpp"
#include "speech/TTS/LFM3Audio/LFM3AudioDepth.hpp"

namespace vd::speech {

// Frames from one producer to one consumer.
class LFM3AudioFrameQueue {
public:
    void push(const LFM3AudioFrameCodes& frame);
    // No more frames will come.
    void finish();
    // All frames queued since the last call, in order; waits while none are
    // queued and the queue is not finished; none once finished and empty.
    std::optional<std::vector<LFM3AudioFrameCodes>> next();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<LFM3AudioFrameCodes> pending_;
    bool finished_ = false;
};

// Joins windowed rows of N samples at a hop of 320, normalised by the
// overlapping squared windows. The first 480 samples of a stream and the
// last 480 are cut; between calls the last 960 positions wait for the rows
// that still add to them.
class LFM3AudioOverlapAdd {
public:
    static constexpr std::int64_t hop = 320;
    static constexpr std::int64_t tail = 960;

    LFM3AudioOverlapAdd(const std::vector<float>& window, std::int64_t maxRows);

    // COUNT rows of n samples each. Throws LFM3AudioError processingFailed
    // "overlap-add of <count> rows (max <maxRows>)" before anything changes.
    std::vector<float> add(const float* rows, std::int64_t count, bool finalize);
    void reset();
    std::int64_t maxRows() const noexcept { return maxRows_; }

private:
    std::int64_t maxRows_;
    std::int64_t n_;
    std::vector<float> windowSquared_;
    std::vector<float> audio_;
    std::vector<float> envelope_;
    std::vector<float> audioTail_;
    std::vector<float> envelopeTail_;
    bool started_ = false;
    bool hasTail_ = false;
};

// Codes to samples, one call at a time (callers serialise).
class LFM3AudioCodecWorker {
public:
    static constexpr int latentWidth = 48;
    static constexpr int rowsPerFrame = 6;
    static constexpr int hiddenWidth = 512;
    static constexpr int spectralWidth = 1282;
    static constexpr int frameLength = 1280;
    static constexpr int cachedRows = 29;

    // FUNCTIONS maps frame counts to codec functions; the one-frame
    // function is required. Throws LFM3AudioError modelNotFound
    // "CodecDecoder function f1", invalidModel "missing tensor <name>" or
    // "unexpected codec shapes", and the head's size errors.
    LFM3AudioCodecWorker(const std::map<int, std::shared_ptr<vd::ml::Model>>& functions,
                         const LFM3AudioCodecHead& head);
    ~LFM3AudioCodecWorker();

    // Decoder state to zero, masks stale, overlap-add restarted.
    void reset();
    // Decodes FRAMES in calls of 25, 4 or 1 frames (as the functions
    // exist); with FINALIZE and no frames, the held-back tail. Throws
    // processingFailed "codec code <c>" for a code outside 0 … 2015,
    // modelNotFound "CodecDecoder function f<n>", the runtime's errors.
    std::vector<float> push(const std::vector<LFM3AudioFrameCodes>& frames, bool finalize);

    // The latent values of CODE (0 … 2015).
    std::array<float, 4> latent(int code) const;
    // The spectral head over T hidden rows of 512 half floats: T rows of
    // 1280 windowed samples (the overlap-add's input).
    const float* synthesisFrames(const LFM3AudioHalf* hidden, std::int64_t rows);
    // Frame counts of each model call the last push made.
    const std::vector<int>& lastCalls() const noexcept { return calls_; }

private:
    struct Function;

    std::vector<float> decode(const LFM3AudioFrameCodes* frames, int count, bool finalize);

    std::map<int, std::unique_ptr<Function>> functions_;
    LFM3AudioCodecHead head_;
    std::vector<float> fsq_;
    std::optional<vd::ml::MultiArray> zeroConv_, zeroK_, zeroV_;
    std::optional<vd::ml::MultiArray> conv_, k_, v_;
    int flip_ = 0;
    std::int64_t decodedRows_ = 0;
    std::int64_t maxRows_ = 0;
    std::vector<float> latents_, projected_, spectrum_, frames_;
    std::unique_ptr<LFM3AudioOverlapAdd> overlapAdd_;
    std::vector<int> calls_;
};

}  // namespace vd::speech
