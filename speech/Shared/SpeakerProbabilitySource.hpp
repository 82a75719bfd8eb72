#pragma once

// Who is speaking when, as a recogniser that labels its words needs it: an
// end-to-end diarizer's per-frame activity of a fixed number of speaker
// slots over a whole recording.

#include <span>
#include <vector>

#include "platform/exec/CancelToken.hpp"
#include "platform/ml/Model.hpp"

namespace vd::speech {

struct SpeakerProbabilities {
    // Frame-major: frame f holds slots values at f * slots … f * slots +
    // slots - 1, each 0 … 1.
    std::vector<float> values;
    int frameCount = 0;
};

class SpeakerProbabilitySource {
public:
    // Each frame spans 10 ms.
    static constexpr double frameSeconds = 0.01;
    // The speaker slots of every frame.
    static constexpr int slots = 8;

    virtual ~SpeakerProbabilitySource() = default;

    // The speaker activity of SAMPLES (16 kHz mono, the whole recording),
    // with its models on COMPUTE_UNITS. Safe to call from any thread, also
    // while another call runs. Throws the diarizer's errors, and
    // vd::exec::CancelledError once CANCEL is cancelled.
    virtual SpeakerProbabilities speakerProbabilities(std::span<const float> samples, vd::ml::ComputeUnits computeUnits,
                                                      const vd::exec::CancelToken& cancel) = 0;
};

}  // namespace vd::speech
