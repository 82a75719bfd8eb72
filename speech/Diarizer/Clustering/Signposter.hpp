#pragma once

// Timed intervals of long clustering and pipeline steps. Each interval
// ends with one debug record "<name>: <ms> ms" under the signposter's
// subsystem and category, so profiling reads them from the system log.

#include <chrono>
#include <string>

#include "speech/Shared/AppLogger.hpp"

namespace vd::speech {

class Signposter {
public:
    // Subsystem of the diarization stages; category "PointsOfInterest".
    static Signposter diarization();

    Signposter(std::string subsystem, std::string category);

    class Interval {
    public:
        ~Interval();
        Interval(Interval&&) noexcept;
        Interval(const Interval&) = delete;
        Interval& operator=(const Interval&) = delete;
        Interval& operator=(Interval&&) = delete;

    private:
        friend class Signposter;
        Interval(const AppLogger* logger, std::string name);
        const AppLogger* logger_;
        std::string name_;
        std::chrono::steady_clock::time_point start_;
    };

    // Ends when the returned interval goes out of scope; the signposter
    // must outlive it.
    [[nodiscard]] Interval beginInterval(std::string name) const;

private:
    AppLogger logger_;
};

}  // namespace vd::speech
