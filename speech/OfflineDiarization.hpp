#pragma once

// Offline speaker diarization of whole recordings: who spoke when, as timed
// speaker segments ("S1", "S2" …). The application's one way in; link
// vd_speech_diarizer_offline.
//
//   vd::speech::OfflineDiarizerConfig config = vd::speech::OfflineDiarizerConfig::defaults();
//   config.clustering.threshold = 0.8;
//   vd::speech::OfflineDiarizerManager diarizer(config);
//   vd::speech::DiarizationResult result = diarizer.process(samples16kMono);
//
// Errors are vd::speech::OfflineDiarizationError (bad configuration, no
// speech, unusable model output), the model hub's download errors, and
// vd::exec::CancelledError when the calling thread's token is cancelled.

#include "speech/Diarizer/Core/DiarizerTypes.hpp"
#include "speech/Diarizer/Offline/OfflineDiarizationError.hpp"
#include "speech/Diarizer/Offline/OfflineDiarizerConfig.hpp"
#include "speech/Diarizer/Offline/OfflineDiarizerManager.hpp"
