#pragma once

// Small conveniences of the package: appending audio frames, turning batch
// outcomes into optional lists, and a few text and segment helpers.

#include "whisper/Core/Models/Outcome.hpp"
#include "whisper/Core/Models/TranscriptionRecords.hpp"

#include "platform/media/AudioFormat.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vd::whisper {

using TranscriptionOutcome = Outcome<std::vector<TranscriptionResultPtr>>;

// Appends FRAME_COUNT frames of SOURCE's first channel, from STARTING_FRAME
// on, after RECEIVER's frames. False (nothing copied) when the formats
// differ, SOURCE is too short or either buffer has no float data; when
// RECEIVER is too small, what fits is copied.
bool appendContents(vd::media::PcmBuffer& receiver, const vd::media::PcmBuffer& source, std::int64_t startingFrame,
                    std::uint32_t frameCount);

// Each outcome's results, or none where it failed.
std::vector<std::optional<std::vector<TranscriptionResultPtr>>> toOptionalArrays(
    const std::vector<TranscriptionOutcome>& outcomes);

// This build never runs on a simulator.
inline constexpr bool isRunningOnSimulator = false;

// TEXT without "<", "|" and ">" at either end.
std::string trimmingSpecialTokenCharacters(const std::string& text);

// True when some segment starts exactly where SEGMENT does.
bool containsSegment(const std::vector<TranscriptionSegment>& segments, const TranscriptionSegment& segment);

}  // namespace vd::whisper
