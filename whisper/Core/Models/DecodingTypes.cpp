/*
 * Converts the small enumerations to and from their text and JSON forms, and prepares floats for
 * JSON output. A task is written as an object with one member named after the case, a chunking
 * strategy as a plain string. The readers assign their result last, so a throw leaves the caller's
 * value as it was.
 */
#include "whisper/Core/Models/DecodingTypes.hpp"

#include "platform/json/Json.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace vd::whisper {

using vd::json::Json;
using vd::json::JsonError;

std::string_view description(DecodingTask task) noexcept {
    return task == DecodingTask::translate ? "translate" : "transcribe";
}

void to_json(Json& j, DecodingTask task) { j = Json{{std::string(description(task)), Json::object()}}; }

void from_json(const Json& j, DecodingTask& task) {
    if (!j.is_object()) throw JsonError(JsonError::Code::typeMismatch, "task", "Expected an object for the task.");
    std::optional<DecodingTask> found;
    int count = 0;
    // Both names are tried even after a match, so that an object holding both counts 2 and is
    // refused instead of being read as whichever came first.
    for (const auto& candidate : {DecodingTask::transcribe, DecodingTask::translate}) {
        if (j.contains(std::string(description(candidate)))) {
            ++count;
            found = candidate;
        }
    }
    if (count != 1)
        throw JsonError(JsonError::Code::typeMismatch, "task", "Invalid number of keys found, expected one.");
    // The count of exactly one guarantees that found holds a value here.
    const auto& inner = j.at(std::string(description(*found)));
    if (!inner.is_object())
        throw JsonError(JsonError::Code::typeMismatch, "task." + std::string(description(*found)),
                        "Expected to decode a keyed container but found " + std::string(inner.type_name()) + ".");
    task = *found;
}

std::string_view description(TranscriptionState state) noexcept {
    switch (state) {
        case TranscriptionState::convertingAudio: return "Converting Audio";
        case TranscriptionState::transcribing: return "Transcribing";
        case TranscriptionState::finished: return "Finished";
    }
    // Reached only by a value outside the enumeration. Leaving default out of the switch lets
    // compilers warn when a new state lacks a case.
    return "Finished";
}

std::string_view rawValue(ChunkingStrategy strategy) noexcept {
    return strategy == ChunkingStrategy::vad ? "vad" : "none";
}

std::optional<ChunkingStrategy> chunkingStrategyFromRawValue(std::string_view raw) noexcept {
    if (raw == "none") return ChunkingStrategy::none;
    if (raw == "vad") return ChunkingStrategy::vad;
    return std::nullopt;
}

void to_json(Json& j, ChunkingStrategy strategy) { j = std::string(rawValue(strategy)); }

void from_json(const Json& j, ChunkingStrategy& strategy) {
    if (!j.is_string())
        throw JsonError(JsonError::Code::typeMismatch, "chunkingStrategy",
                        "Expected a string for the chunking strategy.");
    const auto parsed = chunkingStrategyFromRawValue(j.get<std::string>());
    if (!parsed)
        throw JsonError(
            JsonError::Code::dataCorrupted, "chunkingStrategy",
            "Cannot initialize ChunkingStrategy from invalid String value " + vd::json::excerpt(j.get<std::string>()));
    strategy = *parsed;
}

double jsonNumber(float value) {
    // NaN and infinity have no decimal form to shorten, so they pass through unchanged.
    if (!std::isfinite(value)) return static_cast<double>(value);
    std::array<char, 32> text{};
    // Given a float, to_chars writes the fewest digits that identify it: 0.2f becomes "0.2", which
    // reads back as the double 0.2. A direct cast would give 0.20000000298023224. The longest such
    // text is about 15 characters, well within the buffer.
    auto [end, ec] = std::to_chars(text.data(), text.data() + text.size() - 1, value);
    if (ec != std::errc()) return static_cast<double>(value);
    // Read back with from_chars, not strtod: strtod reads "0.5" as 0 under
    // a locale whose decimal point is a comma.
    double number = 0;
    // to_chars adds no terminator, so end marks where the digits stop.
    std::from_chars(text.data(), end, number);
    return number;
}

}  // namespace vd::whisper
