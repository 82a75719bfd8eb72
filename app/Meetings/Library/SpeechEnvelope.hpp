#pragma once

// A recording's loudness profile, one level per 20 ms, and what share of
// the speech inside a time range lies before the playhead (the read-along
// text fills its words by it).

#include <filesystem>
#include <optional>
#include <vector>

namespace vd::app {

struct SpeechEnvelope {
    static constexpr double kWindowSeconds = 0.02;

    // The RMS of the first channel over each complete window of
    // ⌊rate × 0.02⌋ frames (at least one).
    std::vector<float> levels;

    bool operator==(const SpeechEnvelope&) const = default;

    // Reads FILE in blocks of 500 windows; a read error keeps the levels
    // read so far. None when the file cannot be opened or yields no whole
    // window. Blocking; never throws.
    static std::optional<SpeechEnvelope> load(const std::filesystem::path& file);

    // The share (0 … 1) of the windows of [START, END) loud enough to be
    // speech, measured against the range's own quiet and loud levels, that
    // lie before NOW. None for a range of two windows or fewer, one without
    // enough contrast, or a silent one, and for a time that is not finite.
    std::optional<double> voicedFraction(double start, double end, double now) const;
};

}  // namespace vd::app
