#pragma once

// Cuts one continuous 16 kHz mono track into utterances by level. Frames
// (480 samples, 30 ms, as capture hands them on) are judged voiced or
// quiet; an utterance runs from its first voiced frame until enough quiet
// follows or it grows too long, and is handed on with its samples and its
// start and end on the splitter's own millisecond clock. The clock counts
// every sample pushed since the splitter was made, emitted or not, so two
// splitters fed every frame of two tracks share one time axis.
//
// An utterance that grows too long is closed at the quietest frame of its
// last second (the latest of equally quiet ones), most often a gap between
// two words, rather than wherever the limit falls, which would cut a word
// in two for the recogniser to hear as two halves; the frames after the cut
// open the next utterance, which starts where this one ended.
//
// Not thread-safe: one user at a time.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace vd::app {

class UtteranceSplitter {
public:
    static constexpr int kSampleRate = 16000;
    static constexpr std::size_t kFrameSamples = 480;  // 30 ms
    // A frame is voiced when its RMS is above this.
    static constexpr float kVoicedRms = 0.006f;

    struct Config {
        // Quiet in a row that closes an utterance.
        std::int64_t silenceCloseMs = 690;
        // The longest utterance; closes at this much buffered audio.
        std::int64_t maxUtteranceMs = 7980;
        // Voiced audio an utterance needs to be handed on.
        std::int64_t minVoicedMs = 240;
        // The voicing test of one frame; empty: RMS above kVoicedRms.
        std::function<bool(const float* samples, std::size_t count)> voiced;

        static Config defaults() { return {}; }
    };

    struct Utterance {
        std::vector<float> samples;  // first voiced frame through the closing frame
        std::int64_t startMs = 0;
        std::int64_t endMs = 0;
    };

    explicit UtteranceSplitter(Config config = Config::defaults());

    // Adds one frame; returns the utterance this frame closed, when it was
    // long enough.
    std::optional<Utterance> push(const float* samples, std::size_t count);
    std::optional<Utterance> push(const std::vector<float>& frame) { return push(frame.data(), frame.size()); }

    // Closes the open utterance at the current clock; returns it when it is
    // long enough. The clock does not move.
    std::optional<Utterance> flush();

    std::int64_t clockMs() const { return clockMs_; }
    bool isCollecting() const { return utteranceStartMs_.has_value(); }
    std::int64_t silenceCloseFrames() const { return silenceCloseFrames_; }
    std::int64_t maxUtteranceFrames() const { return maxUtteranceFrames_; }
    std::int64_t minVoicedFrames() const { return minVoicedFrames_; }

    // The default voicing test.
    static bool rmsVoiced(const float* samples, std::size_t count);
    // Milliseconds that COUNT samples last at 16 kHz (integer division).
    static std::int64_t durationMs(std::size_t count);

private:
    Utterance take(std::int64_t endMs);
    void reset();
    // The frames of the open utterance from the cut on, kept open; the rest
    // handed back as the utterance closed at END_MS minus their length.
    std::optional<Utterance> cutAtQuietest(std::int64_t endMs);

    struct Frame {
        std::size_t samples;
        bool voiced;
        double meanSquare;
    };

    std::int64_t silenceCloseFrames_;
    std::int64_t maxUtteranceFrames_;
    std::int64_t minVoicedFrames_;
    std::function<bool(const float*, std::size_t)> voiced_;

    std::vector<float> buffer_;
    std::vector<Frame> frames_;  // of the open utterance, in order
    std::int64_t voicedFrames_ = 0;
    std::int64_t trailingSilence_ = 0;
    std::optional<std::int64_t> utteranceStartMs_;
    std::int64_t clockMs_ = 0;
};

}  // namespace vd::app
