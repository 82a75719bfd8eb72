#pragma once

// The screen-recording side's small records and pure rules: the clip record
// a finished recording leaves behind (JSON by declared keys), the size
// preset with the rule that turns a screen or window into an encoded frame
// size, and the recording and compaction bit rates.

#include "platform/json/JsonFwd.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "app/Meetings/Capture/CaptureInterfaces.hpp"

namespace vd::app {

namespace ScreenRecording {

using Quality = ScreenRecordingQuality;

inline constexpr std::array<Quality, 4> allQualities{Quality::automatic, Quality::full, Quality::half,
                                                     Quality::quarter};

// "automatic", "full", "half", "quarter".
const char* rawValue(Quality quality);
// Exactly one of the four raw values (case matters); none otherwise.
std::optional<Quality> qualityFromRaw(std::string_view raw);

struct FrameSize {
    int width = 0;
    int height = 0;
    bool operator==(const FrameSize&) const = default;
};

// The encoded frame size of a source of CONTENT_WIDTH × CONTENT_HEIGHT
// points at POINT_PIXEL_SCALE pixels per point: scaled by the quality
// (automatic: the largest factor up to 1 that fits 1920 × 1080), rounded
// half away from zero, then even and at least 2 on each side.
FrameSize outputSize(double contentWidth, double contentHeight, double pointPixelScale, Quality quality);

// Bits per second the recorder asks of the encoder: 0.48 per pixel,
// within 250,000 … 2,500,000.
long long recordingBitRate(int width, int height);

// Half the recording rate, but 200,000 for a clip recorded below 400,000.
long long compactBitRate(int width, int height);

}  // namespace ScreenRecording

void to_json(nlohmann::json& j, ScreenRecordingQuality quality);
// Throws vd::json::JsonError for any other string.
void from_json(const nlohmann::json& j, ScreenRecordingQuality& quality);

}  // namespace vd::app
