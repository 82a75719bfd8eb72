#pragma once

// NeuTTS-2E, a speech-token language model speaking text at 24 kHz as one
// of four preset speakers in one of seven emotions: a decoder reads the
// speaker's reference (its transcript and codec codes) and the text, goes
// on with speech tokens drawn by seeded top-k sampling, and a codec
// decoder turns the codes they carry into samples.
//
//   vd::speech::NeuTtsManager tts;
//   tts.initialize();   // models into ~/.cache/corvelaudio/Models/neutts-2e
//   auto audio = tts.synthesize("Good morning.", {.speaker = "paul", .emotion = "happy", .seed = 7});
//
// The same text, speaker, emotion, sampling values and seed give the same
// samples. The manager's calls run one at a time (a caller arriving during
// a load waits for it and uses its result); a synthesis runs its
// predictions in order on the caller's thread, and the caller's token
// reaches the downloads and is checked between decode steps (the call then
// ends with vd::exec::CancelledError). The engine's failures are the three
// errors of speech/TTS/NeuTts/NeuTtsTypes.hpp with their messages; download,
// file system, JSON and model errors pass through unchanged.

#include "speech/TTS/NeuTts/NeuTtsManager.hpp"
#include "speech/TTS/NeuTts/NeuTtsTypes.hpp"
