#pragma once

// PocketTTS, the streaming text-to-speech family, as embedding programs use
// it: a manager for one language pack downloads and loads the pack once and
// speaks text at 24,000 Hz mono, in 80 ms frames of 1,920 samples, in a
// voice of the pack or one cloned from a short recording.
//
//   vd::speech::PocketTtsManager tts;              // English, voice "alba"
//   tts.initialize();                              // downloads once, then loads
//   auto wav = tts.synthesize("Hello there.");     // a WAV file's bytes
//   tts.synthesizeToFile("Hello.", "hello.wav");
//   auto stream = tts.synthesizeStreaming("A long text…");
//   while (auto frame = stream.next()) play(frame->samples);
//   auto voice = tts.cloneDadez("me.mp3");         // 1 to 10 s of speech
//   auto session = tts.makeSession(voice, std::nullopt, 42);
//   session->enqueue("First."); session->enqueue("Second."); session->finish();
//   while (auto frame = session->next()) play(frame->samples);
//
// The manager's calls run one at a time (a second caller waits). Streams
// and sessions generate on the shared executor and outlive the call that
// made them; closing or dropping one stops its generation. Whole-text
// synthesis reads its stream on the caller's thread and ends with
// vd::exec::CancelledError when the caller's token fires. Failures of the
// engine are PocketTTSError ("Model PocketTTS model not initialized not
// found" before initialize()); the platform's errors (network, file
// system, the model runtime) pass through unchanged.
//
// The small packs (six English packs and the Sembrik pack, each one stateful
// model with its codec) have a manager of their own: one per pack, voices of
// the pack conditioned once per load and restored for every chunk.
//
//   vd::speech::PocketTtsSmallManager small(*vd::speech::PocketTtsSmallModel::named("7m"));
//   small.initialize();                            // Models/pocket-tts/v4/…
//   auto samples = small.synthesizeSamples("Hello there.");
//   small.synthesizeToFile("Hello.", "hello.wav");  // always de-essed
//   auto frames = small.synthesizeStreaming("A long text…", "alba", 0.5f, 42);
//
// Its calls run one at a time too; its sessions and streams generate on the
// shared executor, each over its own engine and model state, so several run
// at once over the one loaded pack. Its failures are PocketTTSError ("Model
// PocketTTS small model not initialized not found" before a pack is
// loaded), PocketTtsSmallEngine::EngineError for models whose inputs,
// outputs or state do not fit the pack, and the pack readers' LoadError.
//
// The Sembrik pack's text front end is here too: it reads written English
// aloud (numbers, amounts, phone numbers, web and e-mail addresses, symbols
// and abbreviations become the words a speaker would say) and cuts long
// texts into whole-sentence chunks within a token budget.
//
//   auto spoken = vd::speech::SembrikTextNormalizer::normalize("$5 million.");
//   // "5 million dollars."
//   auto chunks = vd::speech::SembrikTextChunker::chunk(text, myTokenizer, 50);
//
// The text functions are pure: they keep no state, never throw (any UTF-8,
// malformed sequences read as U+FFFD) and may run on any thread at once.

#include "speech/TTS/PocketTTS/Manager/PocketTtsManager.hpp"
#include "speech/TTS/PocketTTS/Sembrik/SembrikText.hpp"
#include "speech/TTS/PocketTTS/Small/PocketTtsSmallManager.hpp"
