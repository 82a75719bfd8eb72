#pragma once

// Every fixed number of the StyleTTS2 engine: the token buckets, the
// reference mel front end, the diffusion schedule, the style blend, the
// output rate and framing.

#include <array>

namespace vd::speech::StyleTTS2Constants {

// Token length of the default (unbucketed) BERT and sampler models.
inline constexpr int defaultBertTokens = 57;
// Token-axis lengths of the bucket models, ascending (for more than 57 ids).
inline constexpr std::array<int, 3> bucketTokenSizes = {64, 128, 256};
// A chunk of this many symbols plus the pad symbol fills the largest bucket.
inline constexpr int maxPhonemeChunkChars = bucketTokenSizes.back() - 1;
inline constexpr int melNFFT = 2048;
inline constexpr int melWinLength = 1200;
inline constexpr int melHopLength = 300;
inline constexpr int melNMels = 80;
// The filter bank is laid out for 16 kHz although the clip is at 24 kHz.
inline constexpr int melFilterSampleRate = 16000;
inline constexpr float melLogMean = -4.0f;
inline constexpr float melLogStd = 4.0f;
inline constexpr float melLogEpsilon = 1e-5f;
inline constexpr double sigmaMin = 0.0001;
inline constexpr double sigmaMax = 3.0;
inline constexpr double rhoSchedule = 9.0;
inline constexpr int diffusionSteps = 5;
inline constexpr float defaultAlpha = 0.3f;
inline constexpr float defaultBeta = 0.7f;
inline constexpr bool applyHifiganAsrShift = true;
inline constexpr int tailTrimSamples = 50;
inline constexpr int styleDim = 256;
inline constexpr int refSplit = 128;
inline constexpr int sampleRate = 24000;
inline constexpr int hopSamples = 300;

}  // namespace vd::speech::StyleTTS2Constants
