#pragma once

// The trim track's geometry and the limits of the kept range: the bar
// leaves 12 points on each side, times map linearly onto it, and the two
// ends of the range stay at least 0.1 s apart inside the recording.

namespace vd::app::workspace::trimtrack {

inline constexpr double kInset = 12;
inline constexpr double kHeight = 98;
inline constexpr double kMinimumKept = 0.1;

// The bar's width for the width offered: at least 1.
double barWidth(double available);
// The x on the bar of TIME for a recording of DURATION (taken as at least 0.1 s).
double xOf(double time, double barWidth, double duration);
// The time under X on the bar: 0 … DURATION, 0 for no duration or an x that is not finite.
double timeAt(double x, double barWidth, double duration);

// The start the range takes for V: no closer than 0.1 s to END, not below
// 0; 0 when V is not finite.
double keptStart(double v, double end);
// The end the range takes for V: no closer than 0.1 s to START, not past
// DURATION; DURATION when V is not finite.
double keptEnd(double v, double start, double duration);

}  // namespace vd::app::workspace::trimtrack
