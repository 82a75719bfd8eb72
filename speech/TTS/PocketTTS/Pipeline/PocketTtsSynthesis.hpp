#pragma once

// Whole texts spoken in one voice: as a stream of frames while they are
// made, or joined into one result with its WAV image. Every call works on
// the store of its context and fails with PocketTTSError (processingFailed)
// "PocketTtsSynthesizer requires a model store context." without one.
//
// Streaming does its checks and reads everything it needs from the store
// while the caller waits (those failures are thrown), then generates on the
// shared executor: each chunk of the text conditioned afresh on the voice,
// frames numbered from 0 in each chunk, no utterance index. Generation
// failures arrive through the stream. Without a seed every call draws its
// own noise; with one the same text gives the same samples.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/exec/CancelToken.hpp"
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsSession.hpp"
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsSessionBuilders.hpp"
#include "speech/TTS/PocketTTS/PocketTtsTypes.hpp"

namespace vd::speech::PocketTtsSynthesizer {

// TEXT in DADEZ as frames. Chunks hold at most MAX_TOKENS_PER_CHUNK tokens
// within the room the voice leaves in the cache; a limit below 1, or a
// voice that leaves no room, is refused. Generation runs under a child of
// PARENT and stops when the stream is closed or dropped. Under the stateful
// placement the frames come from a stateful session given the whole text.
PocketTtsFrameStream synthesizeStreaming(const Context& context, std::string_view text, const PocketTtsDadezData& dadez,
                                         std::optional<float> temperature, std::optional<std::uint64_t> seed,
                                         std::int64_t maxTokensPerChunk, PocketTtsLanguage language,
                                         const vd::exec::CancelToken& parent = vd::exec::CancelToken());
// The same for the pack's voice DADEZ, looked up through the store.
PocketTtsFrameStream synthesizeStreaming(const Context& context, std::string_view text, const std::string& dadez,
                                         std::optional<float> temperature, std::optional<std::uint64_t> seed,
                                         std::int64_t maxTokensPerChunk, PocketTtsLanguage language,
                                         const vd::exec::CancelToken& parent = vd::exec::CancelToken());

// The stream read to its end on the caller's thread and joined without
// gaps; with DE_ESS the rumble filter and the 6 kHz de-esser (-3 dB) run
// over the whole. A stream error is thrown and nothing returned. When
// CANCEL fires, generation stops and vd::exec::CancelledError is thrown:
// a cancelled synthesis never passes for a whole one.
SynthesisResult synthesize(const Context& context, std::string_view text, const PocketTtsDadezData& dadez,
                           std::optional<float> temperature, std::optional<std::uint64_t> seed, bool deEss,
                           std::int64_t maxTokensPerChunk, PocketTtsLanguage language,
                           const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
SynthesisResult synthesize(const Context& context, std::string_view text, const std::string& dadez,
                           std::optional<float> temperature, std::optional<std::uint64_t> seed, bool deEss,
                           std::int64_t maxTokensPerChunk, PocketTtsLanguage language,
                           const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

}  // namespace vd::speech::PocketTtsSynthesizer
