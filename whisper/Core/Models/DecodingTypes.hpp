#pragma once

// Small enumerations shared by the options, the facade and the engine.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vd::whisper {

// Token ids in records are signed 64-bit integers.
using Token = std::int64_t;

// Transcribe in the spoken language, or translate into English. The
// description is the name of the task token ("<|transcribe|>").
enum class DecodingTask { transcribe, translate };
std::string_view description(DecodingTask task) noexcept;
// {"transcribe":{}} or {"translate":{}}. Reading takes the one member named
// after a case (other members are ignored) and fails with a type mismatch,
// "Invalid number of keys found, expected one.", unless exactly one is there.
void to_json(nlohmann::json& j, DecodingTask task);
void from_json(const nlohmann::json& j, DecodingTask& task);

// The coarse state the file entry points report.
enum class TranscriptionState { convertingAudio, transcribing, finished };
// "Converting Audio", "Transcribing", "Finished".
std::string_view description(TranscriptionState state) noexcept;

// Whether long audio is cut at pauses before it is transcribed. Written as
// its raw value, "none" or "vad".
enum class ChunkingStrategy { none, vad };
std::string_view rawValue(ChunkingStrategy strategy) noexcept;
std::optional<ChunkingStrategy> chunkingStrategyFromRawValue(std::string_view raw) noexcept;
void to_json(nlohmann::json& j, ChunkingStrategy strategy);
void from_json(const nlohmann::json& j, ChunkingStrategy& strategy);

// A single-precision number as JSON writes it: its shortest decimal form,
// so 0.2f is written 0.2 and reads back as the same float.
double jsonNumber(float value);

}  // namespace vd::whisper
