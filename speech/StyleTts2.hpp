#pragma once

// StyleTTS2, the text-to-speech family that speaks English text, an IPA
// string or symbol ids in the voice of a reference clip at 24 kHz.
//
//   vd::speech::StyleTTS2Manager tts;     // cache: ~/.cache/corvelaudio/Models
//   tts.initialize();                     // models, G2P files and the US lexicon, once
//   auto samples = tts.synthesize("Hello there.", "voice.wav");
//
// Text is phonemised (the lexicon first, the neural G2P for other words),
// cut into chunks of at most 255 characters at punctuation or spaces, and
// the chunks' audio joined end to end. One mel of a clip, made with
// referenceMel(), can serve many calls. The reference clip may be any file
// FFmpeg reads, of any length.
//
// The manager's calls run one at a time (a second caller waits); a call's
// predictions run in order on the caller's thread, and the caller's token
// reaches every download (a bucket model is fetched inside the first call
// that needs it) and is checked between stages and chunks (the call then
// ends with vd::exec::CancelledError). Failures of the engine are
// StyleTTS2Error with one of the messages of
// speech/TTS/StyleTTS2/StyleTTS2Types.hpp; file system errors of the cache
// pass through unchanged.

#include "speech/TTS/StyleTTS2/StyleTTS2Manager.hpp"
#include "speech/TTS/StyleTTS2/StyleTTS2Types.hpp"
