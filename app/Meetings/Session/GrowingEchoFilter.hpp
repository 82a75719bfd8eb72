#pragma once

// The far end's echoes in a live transcript that grows a line at a time.
// Whether a near-side line is an echo hangs only on the far-end lines heard
// while it was spoken (EchoFilter), so a new or changed line is judged, or
// has the near-side lines it overlaps judged again, and nothing else: a
// line's work stays the same however long the meeting has run. The lines
// kept are exactly those EchoFilter::withoutEchoes keeps of the whole
// transcript.

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "app/Meetings/MeetingInterfaces.hpp"

namespace vd::app {

class GrowingEchoFilter {
public:
    // LINES is the transcript so far, whose last line is new.
    void added(const std::vector<LiveSegment>& lines);
    // The text of line INDEX of LINES changed (its times did not).
    void changed(const std::vector<LiveSegment>& lines, std::size_t index);
    // The lines of LINES, the transcript told so far, that are no echo.
    std::vector<LiveSegment> kept(const std::vector<LiveSegment>& lines) const;
    // A new transcript begins.
    void clear();

private:
    using ByStart = std::multimap<std::int64_t, std::size_t>;
    void judge(const std::vector<LiveSegment>& lines, std::size_t index);
    void judgeAround(const std::vector<LiveSegment>& lines, const LiveSegment& far);
    // Calls VISIT with each line of INDEX that may cover some of [FROM, UNTIL).
    template <typename Visit>
    static void overlapping(const ByStart& index, std::int64_t longest, std::int64_t from, std::int64_t until,
                            Visit visit);

    std::vector<bool> echo_;
    ByStart nearByStart_;
    ByStart farByStart_;
    // The longest line of each side, which bounds how far back a line that
    // covers a moment may start.
    std::int64_t nearLongest_ = 0;
    std::int64_t farLongest_ = 0;
};

}  // namespace vd::app
