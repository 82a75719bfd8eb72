#pragma once

#include <functional>
#include <optional>

namespace vd::app {

// The animation values of the dictation mascot and how one frame advances
// them. Times are monotonic seconds; random draws come from the given source
// (uniform in [low, high]) so the maths can be driven exactly.
struct BuddyAnimation {
    enum class Mode { listening, thinking };
    using Random = std::function<double(double low, double high)>;

    Mode mode = Mode::listening;
    double lookX = 0, lookY = 0;  // eye offset; positive y moves the eyes down
    double open = 1;              // eye openness, 0.06…1
    double squash = 0;            // positive flattens, negative stretches
    double ring = 0.6;            // ring opacity
    double scale = 1;
    double orbit = -1;  // spark angle in radians; negative hides it
    double level = 0;   // smoothed microphone level
    double target = 0;  // level that `level` moves towards
    std::optional<double> hopStarted;
    double modeStarted = 0;
    double nextBlink = 0;
    bool reduceMotion = false;

    // Changing to another mode restarts its phase; the same mode changes nothing.
    void setMode(Mode m, double now);
    // Draws the time of the next blink (1.6–3.2 s from now).
    void scheduleFirstBlink(double now, const Random& random);
    // Raises the target to a level clamped to 0…1; a lower level changes nothing.
    void setLevel(double level);
    // Starts a hop (restarting a running one); nothing with reduce motion.
    // Returns whether a hop started.
    bool hop(double now);
    // Forgets the level (stopping).
    void resetLevel();
    // Advances one frame.
    void tick(double now, const Random& random);
};

}  // namespace vd::app
