#pragma once

// The developer mode "--bench-meetings <directory>": runs the final pass
// over every recorded pair in a folder ("mic_<id>.wav" with
// "system_<id>.wav") and prints one row of speaker, segment and character
// counts per pair, beside those of a local reference diarization service
// when it answers. With BENCH_SWEEP set (a comma-separated list of
// clustering thresholds) it instead diarizes every track once per
// threshold and prints the voices found and a coarse timeline; with
// BENCH_DUMP set, pair mode also prints every final segment. The final
// pass leaves its mix ("mix_<id>.wav") beside each microphone track.

#include <chrono>
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vd::app {

class BenchMeetings {
public:
    struct Config {
        // The reference service on this machine.
        std::string referenceBase = "http://127.0.0.1:8765";
        std::chrono::milliseconds pollInterval{2000};
        int maxPolls = 450;

        static Config defaults() { return {}; }
    };

    // The reference service's final transcript in numbers.
    struct ReferenceStats {
        std::size_t speakerCount = 0;
        std::size_t segmentCount = 0;
        std::size_t characterCount = 0;
        bool operator==(const ReferenceStats&) const = default;
    };

    // The whole command; returns the exit status: 1 when the folder cannot
    // be read or holds no microphone track, else 0.
    // MODEL is the speech model the passes run with (the chosen one).
    static int run(const std::string& directory, const std::string& model, std::ostream& out,
                   const Config& config = Config::defaults());

    // BENCH_SWEEP's thresholds: the pieces between commas that read as
    // numbers as they stand (nothing trimmed), in order.
    static std::vector<double> thresholds(const std::string& list);
    // The shortest text that reads back as the same number, with ".0" for
    // whole numbers.
    static std::string formatThreshold(double value);

    static bool referenceUp(const Config& config);
    // One reference session for a pair; none when it failed.
    static std::optional<ReferenceStats> referenceFinalize(const Config& config, const std::string& micPath,
                                                           const std::string& systemPath);
};

}  // namespace vd::app
