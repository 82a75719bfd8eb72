/*
 * Computes a face's pose from times the caller passes in; it reads no clock and draws nothing. The
 * setters record a mode, a sound level or a hop, and tick() turns them into openness, look, ring,
 * squash and scale. Level smoothing advances per call, not per elapsed second, so its speed
 * follows the tick rate.
 */
#include "app/DesignSystem/BuddyAnimation.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vd::app {

void BuddyAnimation::setMode(Mode m, double now) {
    // Setting the same mode again keeps its start time, so the thinking motion does not jump back.
    if (m == mode) return;
    mode = m;
    modeStarted = now;
}

void BuddyAnimation::scheduleFirstBlink(double now, const Random& random) { nextBlink = now + random(1.6, 3.2); }

void BuddyAnimation::setLevel(double value) {
    const double clamped = std::clamp(value, 0.0, 1.0);  // NaN compares false: no change
    if (clamped > target) target = clamped;
}

bool BuddyAnimation::hop(double now) {
    if (reduceMotion) return false;
    hopStarted = now;
    return true;
}

void BuddyAnimation::resetLevel() {
    level = 0;
    target = 0;
}

void BuddyAnimation::tick(double now, const Random& random) {
    // Rises fast, falls slowly: from level 0 and target 1, two ticks give 0.5, then 0.675, as the
    // target decays to 0.85 in between.
    const double factor = level < target ? 0.5 : 0.14;
    level += (target - level) * factor;
    target *= 0.85;

    double openness = 1;
    if (now >= nextBlink) {
        const double d = now - nextBlink;
        // Closes and reopens within 0.13: openness is 1 at d = 0, 0 at 0.065, then climbs back.
        // The floor below keeps a 0.06 slit.
        if (d < 0.13) openness = std::abs(d / 0.065 - 1);
        else nextBlink = now + random(2.5, 5.0);
    }
    open = std::max(openness, 0.06);

    if (mode == Mode::thinking) {
        const double t = now - modeStarted;
        if (reduceMotion) {
            lookX = 0;
            lookY = -0.5;
        } else {
            lookX = 0.55 * std::sin(2.4 * t);
            lookY = 0.1 * std::sin(4.8 * t) - 0.55;
        }
        ring = 0.25 * std::sin(7 * t) + 0.55;
        squash = 0;
        orbit = reduceMotion ? -1 : std::fmod(7.5 * t, 2 * std::numbers::pi);
    } else {
        lookX = reduceMotion ? 0 : 0.45;
        lookY = reduceMotion ? 0 : 0.05;
        ring = 0.45 + 0.55 * std::pow(level, 0.6);
        squash = reduceMotion ? 0 : 0.1 * level;
        orbit = -1;
    }

    scale = 1;
    if (hopStarted) {
        const double h = now - *hopStarted;
        if (h >= 0.32) {
            hopStarted.reset();
        } else {
            const double p = h / 0.32, q = p - 1;
            // Overshoots before settling: 0.55 at p = 0, about 1.05 at p = 0.6, exactly 1 at p =
            // 1.
            scale = 0.55 + 0.45 * (1 + 2.9 * q * q * q + 1.9 * q * q);
            double hopSquash = 0;
            if (p < 0.35) hopSquash = -0.35 * (1 - p / 0.35);
            else if (p < 0.7) hopSquash = 0.4 * (1 - std::abs(p - 0.55) / 0.15);
            // Added to the squash the mode set above, so this block has to run after it.
            squash += hopSquash;
        }
    }
}

}  // namespace vd::app
