#pragma once

// What the meeting panel gives the rest of the program. So far the
// transcript block: consecutive segments of one speaker read as one
// paragraph, the form every transcript view shows and quotes.

#include <string>
#include <vector>

namespace vd::app {

struct TranscriptBlock {
    // Where one joined segment's words lie in the block's text, in
    // user-perceived characters (end exclusive), and its time range.
    struct Span {
        double startMs = 0;
        double endMs = 0;
        int start = 0;
        int end = 0;
        bool operator==(const Span&) const = default;
    };
    std::string speakerKey;
    std::string speaker;  // display name, fixed when the block began
    std::string text;     // the segments' trimmed texts joined by one space
    double atMs = 0;      // start of the block's first segment
    std::vector<Span> spans;
    bool operator==(const TranscriptBlock&) const = default;
};

}  // namespace vd::app
