#pragma once

// Lowers the sample rate of a continuous mono stream by an integer factor,
// behind a windowed-sinc (Blackman) low-pass filter so nothing above the new
// band folds back. Blocks of any size go in; the filter state carries over,
// so the output is what filtering the whole stream at once would give. The
// stream is taken to be preceded by silence: the first input sample already
// yields an output, and after n input samples exactly ceil(n / factor)
// outputs have come out. One decimator serves one stream from its start.

#include <cstddef>
#include <vector>

namespace vd::app {

class Decimator {
public:
    // TAP_COUNT must be at least 2 and FACTOR at least 1.
    Decimator(int factor, double inputRate, double cutoffHz, int tapCount);

    // The outputs that BLOCK completes (possibly none).
    std::vector<float> process(const float* block, std::size_t n);
    std::vector<float> process(const std::vector<float>& block) { return process(block.data(), block.size()); }

    const std::vector<float>& taps() const { return taps_; }
    std::size_t pendingCount() const { return pending_.size(); }

private:
    std::size_t factor_;
    std::vector<float> taps_;
    std::vector<float> pending_;
};

}  // namespace vd::app
