#pragma once

// The live transcript as the panel shows it: the session's segments, echoes
// of the far end dropped, joined into runs of one speaker. A microphone line
// that ends beyond the far end's last line cannot be judged an echo yet and
// is held back, though not for ever: once a later line ends ten seconds
// after it, or the recording pauses or ends, it is let through. A plain
// value; its owner feeds it the whole list on every change.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/MeetingPanel/MeetingPanelInterfaces.hpp"
#include "app/MeetingPanel/TranscriptBlocks.hpp"

namespace vd::app::panel {

class LiveTranscriptFeed {
public:
    static constexpr std::int64_t kHoldLimitMs = 10000;

    // Consumes what SEGMENTS (the recording's whole list so far) adds; a
    // shorter list than before starts again. RELEASE_ALL lets held lines
    // through. True when the runs changed.
    bool feed(const std::vector<LiveSegment>& segments, bool releaseAll, const std::optional<std::string>& accountName);
    void reset();

    const std::vector<TranscriptBlock>& blocks() const { return blocks_; }
    std::size_t mergedThrough() const { return mergedThrough_; }
    std::vector<TranscriptLine> lines() const;

private:
    std::vector<TranscriptBlock> blocks_;
    std::size_t mergedThrough_ = 0;
};

}  // namespace vd::app::panel
