/*
 * Converts between times and bar positions and limits both ends of the kept range.
 */
#include "app/MeetingWorkspace/Trim/TrimTrack.hpp"

#include <algorithm>
#include <cmath>

namespace vd::app::workspace::trimtrack {

double barWidth(double available) { return std::max(available - 2 * kInset, 1.0); }

double xOf(double time, double barWidth, double duration) { return barWidth * time / std::max(duration, 0.1); }

// On a bar 200 wide for 60 s, x 50 gives 15 and x 250 gives 60.
double timeAt(double x, double barWidth, double duration) {
    if (!(duration > 0) || !std::isfinite(x)) return 0;
    return std::clamp(duration * x / barWidth, 0.0, duration);
}

double keptStart(double v, double end) {
    if (!std::isfinite(v)) return 0;
    // With end at 10, a start of 12 becomes 9.9.
    const double m = std::min(end - kMinimumKept, v);
    return m >= 0 ? m : 0;
}

double keptEnd(double v, double start, double duration) {
    if (!std::isfinite(v)) return duration;
    return std::min(duration, std::max(v, start + kMinimumKept));
}

}  // namespace vd::app::workspace::trimtrack
