#pragma once

// Live speaker diarization: telling speakers apart in audio that arrives in
// pieces, with a speaker database that lives as long as the diarizer. The
// application's one way in; link vd_speech_diarizer_core.
//
//   auto models = vd::speech::DiarizerModels::download();   // blocks; hub errors
//   vd::speech::DiarizerManager diarizer(vd::speech::DiarizerConfig::defaults());
//   diarizer.initialize(models);
//   vd::speech::DiarizationResult result =
//       diarizer.performCompleteDiarization(samples16kMono, 16000, 0.0);
//   // result.segments: speaker ids that persist across calls, times in
//   // seconds, one 256-value embedding each.
//
// One diarizer serves one call at a time (run it on one serial queue).
// Errors are vd::speech::DiarizerError, the model layer's errors, and the
// model hub's download errors.

#include "speech/Diarizer/Core/DiarizerError.hpp"
#include "speech/Diarizer/Core/DiarizerManager.hpp"
#include "speech/Diarizer/Core/DiarizerModels.hpp"
#include "speech/Diarizer/Core/DiarizerTypes.hpp"
