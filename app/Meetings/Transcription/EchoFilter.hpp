#pragma once

// Drops microphone-side segments that merely repeat far-end speech the
// loudspeakers leaked into the microphone. A near-side segment ("mic" or
// "room_…") of at least four distinct words is an echo when 70 % or more of
// its words occur in far-end segments overlapping it in time. Far-end
// segments are never dropped. Works on live and final transcripts alike.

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

    static bool isNearSide(const std::string& speakerKey);
    // The distinct lower-cased words of at least two characters.
    static std::set<std::string> words(std::string_view text);

private:
    static bool isEcho(const LiveSegment& segment, const std::vector<const LiveSegment*>& farEnd);
};

}  // namespace vd::app
