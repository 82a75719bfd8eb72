#pragma once

// Lorvane, a small English text-to-speech family in two sizes (micro and
// nano, 192 and 128 latent channels) speaking English text or IPA at
// 24 kHz: an encoder gives each phoneme symbol a prior and a duration, the
// host samples a latent with seeded noise, and a synthesizer built for
// eight fixed frame lengths makes the waveform.
//
//   vd::speech::LorvaneManager tts({.variant = vd::speech::LorvaneVariant::micro});
//   tts.initialize();                    // models into ~/.cache/corvelaudio/Models/lorvane-v2-coreml/micro
//   auto samples = tts.synthesize("Hello there. How are you?", 42);
//
// Text is phonemised once (the lexicon first, the neural G2P for other
// words), cut into chunks of at most 240 characters, and each chunk spoken
// with its own seed (seed + chunk index) and joined with a pause chosen by
// the chunk's last character. When the English front end cannot load,
// initialize() still succeeds and IPA synthesis works.
//
// The manager's calls run one at a time (a second caller waits); chunks
// run in order on the caller's thread, and the caller's token reaches the
// downloads and is checked between chunks (the call then ends with
// vd::exec::CancelledError). Failures of the engine are LorvaneError with
// one of the messages of speech/TTS/Lorvane/LorvaneTypes.hpp; file system
// errors of the cache pass through.

#include "speech/TTS/Lorvane/LorvaneManager.hpp"
#include "speech/TTS/Lorvane/LorvaneTypes.hpp"
