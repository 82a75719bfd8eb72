#pragma once

// LuxTTS, the voice-cloning text-to-speech family: a short prompt recording
// and its transcript give the voice, and English text, phoneme strings or
// token ids are spoken in it at 48,000 Hz by prompt-conditioned flow
// matching. A text too long for the models' fixed shapes is spoken as a
// chain of spans, each conditioned on the audio of the span before it; a
// pass whose audio holds more pauses than its text allows is drawn again.
//
//   vd::speech::LuxTtsManager tts;          // variant: CORVELAUDIO_LUXTTS_VARIANT or "gpu"
//   tts.initialize();                       // downloads the model set once, then loads it
//   auto result = tts.synthesize("Hello there.", "prompt.wav", "What the prompt says.");
//   // result.samples at result.sampleRate (48,000)
//
// The manager's calls run one at a time (a second caller waits); the spans
// and re-draws of one call run in order on the caller's thread, and the
// caller's token is checked before each pass and each re-draw (the call then
// ends with vd::exec::CancelledError). Failures of the engine itself are
// LuxTtsError with one of the messages of speech/TTS/LuxTts/LuxTtsTypes.hpp;
// the platform's errors (a download's network failure, a file system error)
// pass through unchanged.
//
// The English front end (normaliser and phonemiser) reads its pronunciation
// files from the program's data folder (share/vellumox-dadez/luxtts beside
// the installed program, the folder "luxtts" beside a built one, or
// VD_LUXTTS_G2P_DIR when set).

#include <string>

#include "speech/TTS/LuxTts/LuxTtsManager.hpp"
#include "speech/TTS/LuxTts/LuxTtsTypes.hpp"

namespace vd::speech {

// The English normaliser of the front end: punctuation to ASCII, a fixed
// list of abbreviations expanded, numbers, money, fractions, decimals,
// percentages and ordinals spelled out. Pure; any thread.
namespace LuxTtsEnglishNormalizer {
std::string normalize(const std::string& text);
}  // namespace LuxTtsEnglishNormalizer

}  // namespace vd::speech
