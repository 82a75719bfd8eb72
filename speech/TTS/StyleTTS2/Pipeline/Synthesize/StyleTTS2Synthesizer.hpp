#pragma once

// One StyleTTS2 run: symbol ids and a reference clip's mel to a 24 kHz
// waveform through the eight stages of a model store, with the host work
// between them (token padding to the bucket, the seeded sampler noise, the
// style blend, whole durations, the hard alignment, the one-frame shift,
// the tail trim). The predictions run one after another on the caller's
// thread; nothing is kept between runs.
//
// Outputs are checked before the host arithmetic reads them: a style other
// than 256 values, feature lengths that do not divide by their known
// dimension, or durations that are not finite or exceed five minutes end in
// StyleTTS2Error invalidTensorShape naming the stage.

#include <cstdint>
#include <span>
#include <vector>

#include "platform/exec/CancelToken.hpp"

namespace vd::speech {

class StyleTTS2ModelStore;

class StyleTTS2Synthesizer {
public:
    explicit StyleTTS2Synthesizer(StyleTTS2ModelStore& store);

    // TOKEN_IDS as passed (the pad symbol included where the caller wants
    // it; at least one id, at most 256); REFERENCE_MEL 80 x FRAMES values,
    // band-major. CANCEL reaches a bucket's download and is checked between
    // stages.
    std::vector<float> synthesize(std::span<const std::int32_t> tokenIds, std::span<const float> referenceMel,
                                  int referenceMelFrames, float alpha, float beta, std::uint64_t noiseSeed,
                                  const vd::exec::CancelToken& cancel = vd::exec::CancelToken()) const;

private:
    StyleTTS2ModelStore& store_;
};

}  // namespace vd::speech
