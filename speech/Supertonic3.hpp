#pragma once

// Supertonic-3, the text-to-speech family that speaks 32 languages with ten
// stored voice styles at 44.1 kHz by flow matching: a duration predictor
// fixes the utterance's length, a vector estimator refines a random latent
// over a number of steps, and a vocoder renders it.
//
//   vd::speech::Supertonic3Manager tts;  // the default build: fixed-length, 4-bit
//   tts.initialize();                    // models into ~/.cache/corvelaudio/Models/supertonic-3
//   auto style = vd::speech::Supertonic3Manager::loadDadezStyle(vd::speech::Supertonic3Dadez::m1);
//   auto [samples, seconds] = tts.synthesize("Bonjour tout le monde.", "fr", style);
//
// Text is cut into chunks (57 characters for ko and ja, 70 otherwise),
// each normalised, tagged with its language and spoken on its own; chunks
// are joined with a pause of zero samples. The latent's noise comes from
// the system's random source, so two runs of the same text differ. The
// returned duration is the predicted one (chunk durations plus the pauses),
// not a count of the samples.
//
// The manager's calls run one at a time (a second caller waits); chunks
// run in order on the caller's thread, and the caller's token reaches the
// downloads and is checked between chunks and steps (the call then ends
// with vd::exec::CancelledError). Failures of the engine are
// Supertonic3Error with one of the messages of
// speech/TTS/Supertonic3/Supertonic3Types.hpp; file system errors of the
// cache root pass through.

#include "speech/TTS/Supertonic3/Supertonic3Manager.hpp"
#include "speech/TTS/Supertonic3/Supertonic3Types.hpp"
