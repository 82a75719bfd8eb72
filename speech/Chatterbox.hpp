#pragma once

// Chatterbox, a speech-token language model speaking text in 18 languages
// at 24 kHz: a transformer reads the voice's conditioning and the text's
// grapheme tokens and samples speech tokens one by one (guided by an
// unconditional row, kept on the text by its attention), a flow model turns
// them into a mel spectrogram and a vocoder into samples.
//
//   vd::speech::ChatterboxManager tts;
//   tts.initialize();   // models into ~/.cache/corvelaudio/Models/chatterbox-multilingual
//   auto audio = tts.synthesize("Bonjour tout le monde.", {.language = "fr", .seed = 42});
//
// Chatterbox Nano, its small sibling, speaks text (no language to choose)
// in one built-in voice with a 12-layer model, sampled with temperature,
// top-k, top-p and a repetition penalty; its output capacity (standard
// 20 s, extended 40 s) picks the flow and vocoder pair and with it the
// longest utterance.
//
//   vd::speech::ChatterboxNanoManager nano(vd::speech::ChatterboxNanoOutputCapacity::extended);
//   auto audio = nano.synthesize("Hello there.", {.topK = 500, .seed = 7});   // loads on first use
//
// For both: the same text, parameters and seed give the same samples. A
// manager's calls run one at a time (a caller arriving during a load waits
// for it and uses its result); a synthesis runs its predictions in order on
// the caller's thread, and the caller's token reaches the downloads and is
// checked between decode steps (the call then ends with
// vd::exec::CancelledError; a cancelled download with the hub's
// cancellation error). Failures of the engines are ChatterboxError with the
// messages of speech/TTS/Chatterbox/ChatterboxTypes.hpp; download, file
// system and model errors pass through unchanged.

#include "speech/TTS/Chatterbox/ChatterboxManager.hpp"
#include "speech/TTS/Chatterbox/ChatterboxTypes.hpp"
#include "speech/TTS/Chatterbox/Nano/ChatterboxNanoManager.hpp"
