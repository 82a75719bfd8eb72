/*
 * Turns a quality preset and a source's size in points into an encoded frame size, and that frame
 * size into bit rates. The preset travels through JSON as its raw string, and the reading side
 * reuses rawValue(), so both directions share one spelling.
 */
#include "app/Meetings/Capture/ScreenClip.hpp"

#include <algorithm>
#include <cmath>

#include "platform/json/Json.hpp"

namespace vd::app {

namespace ScreenRecording {

const char* rawValue(Quality quality) {
    switch (quality) {
        case Quality::automatic: return "automatic";
        case Quality::full: return "full";
        case Quality::half: return "half";
        case Quality::quarter: return "quarter";
    }
    return "automatic";
}

std::optional<Quality> qualityFromRaw(std::string_view raw) {
    for (Quality q : allQualities) {
        if (raw == rawValue(q)) return q;
    }
    return std::nullopt;
}

FrameSize outputSize(double contentWidth, double contentHeight, double pointPixelScale, Quality quality) {
    const double w = contentWidth * pointPixelScale;
    const double h = contentHeight * pointPixelScale;
    double factor = 1;
    switch (quality) {
        // The tighter side decides, and 1.0 forbids enlarging: 3440 × 1440 gives min(0.558, 0.75,
        // 1), so 1920 × 804. Raising each side to at least 1.0 avoids dividing by zero.
        case Quality::automatic: factor = std::min({1920 / std::max(w, 1.0), 1080 / std::max(h, 1.0), 1.0}); break;
        case Quality::full: factor = 1; break;
        case Quality::half: factor = 0.5; break;
        case Quality::quarter: factor = 0.25; break;
    }
    auto even = [](double v) {
        const auto n = static_cast<long long>(std::round(v));  // halves away from zero
        // Clearing the lowest bit rounds odd sizes down, 805 to 804; zero and negative values
        // become 2.
        return n <= 2 ? 2 : static_cast<int>(n & ~1LL);
    };
    return {even(w * factor), even(h * factor)};
}

long long recordingBitRate(int width, int height) {
    const double r = static_cast<double>(width) * static_cast<double>(height) * 0.48;
    return static_cast<long long>(std::clamp(r, 250000.0, 2500000.0));
}

long long compactBitRate(int width, int height) {
    const long long r = recordingBitRate(width, height);
    // Both branches meet at 200,000, so the rate doesn't jump there; 1920 × 1080 records at
    // 995,328 and compacts at 497,664.
    return r > 399999 ? r / 2 : 200000;
}

}  // namespace ScreenRecording

void to_json(nlohmann::json& j, ScreenRecordingQuality quality) { j = ScreenRecording::rawValue(quality); }

void from_json(const nlohmann::json& j, ScreenRecordingQuality& quality) {
    const auto raw = vd::json::strictGet<std::string>(j);
    const auto q = ScreenRecording::qualityFromRaw(raw);
    if (!q) {
        throw vd::json::JsonError(vd::json::JsonError::Code::dataCorrupted, "",
                                  "\"" + raw + "\" is not a screen recording quality");
    }
    quality = *q;
}

}  // namespace vd::app
