#pragma once

// Drops microphone-side segments that merely repeat far-end speech the
// loudspeakers leaked into the microphone. A near-side segment ("mic" or
// "room_…") of at least four distinct words is an echo when 70 % or more of
// its words occur in far-end segments overlapping it in time, and the far
// end was speaking for at least 80 % of the segment's own time (its
// segments' spans, each taken on for the echo's way from the loudspeakers):
// an echo is heard while the far end speaks, so the same words said before
// or after the far end said them (read out in turn, repeated back) are the
// user's own, however much the two sides' segments touch or overlap at
// their edges. Far-end segments are never dropped. Works on live and final
// transcripts alike.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/Meetings/MeetingInterfaces.hpp"

namespace vd::app {

class EchoFilter {
public:
    // The segments in their order, without the echoes; nothing else changes.
    static std::vector<LiveSegment> withoutEchoes(const std::vector<LiveSegment>& segments);

    // How late an echo may be heard after the far end said it: the way
    // from the loudspeakers to the microphone, and the room's echo.
    static constexpr std::int64_t kEchoDelayMs = 500;

    static bool isNearSide(const std::string& speakerKey);
    // The distinct lower-cased words of at least two characters.
    static std::set<std::string> words(std::string_view text);

private:
    static bool isEcho(const LiveSegment& segment, const std::vector<const LiveSegment*>& farEnd);
};

}  // namespace vd::app
