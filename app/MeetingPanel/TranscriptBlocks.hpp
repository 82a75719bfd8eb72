#pragma once

// Transcript segments grouped into runs of one speaker: what every view
// that shows or quotes a transcript reads. Pure functions over values.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Meetings/MeetingInterfaces.hpp"
#include "app/Meetings/Transcription/TranscriptionInterfaces.hpp"

namespace vd::app::panel {

struct TranscriptBlock {
    // Where one joined segment lies: its times, and its words' place in the
    // block's text in user-perceived characters, half open.
    struct Span {
        double startMs = 0;
        double endMs = 0;
        std::int64_t start = 0;
        std::int64_t end = 0;
        bool operator==(const Span&) const = default;
    };
    std::string speakerKey;
    std::string speaker;  // fixed when the block is made
    std::string text;
    double atMs = 0;  // its first segment's start
    std::vector<Span> spans;
    bool operator==(const TranscriptBlock&) const = default;
};

// A transcript's blocks as the page holds them: made once, never changed
// after, and shared by every part that shows or quotes them (a transcript
// may run to hundreds of thousands of blocks). Never null.
using SharedBlocks = std::shared_ptr<const std::vector<TranscriptBlock>>;

namespace TranscriptBlocks {

// The one empty transcript.
const SharedBlocks& none();
// BLOCKS, held from now on as the page holds a transcript.
SharedBlocks shared(std::vector<TranscriptBlock> blocks);

inline constexpr double kChunkMs = 20000;
inline constexpr std::size_t kLivePanelMax = 40;
inline constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();
// The most characters of a segment's text a block takes, and of a block a
// view lays out: a damaged or hostile transcript may hold a segment of
// megabytes, which is shown cut there with "…" (the transcript itself is
// not changed). Character offsets before the cut are the text's own.
inline constexpr std::size_t kShownCharacters = 100000;
// TEXT's first kShownCharacters characters and "…", or TEXT when it has no
// more; a giant text is never walked to its end.
std::string shownText(const std::string& text);

// Joins SEGMENTS onto TAIL: a segment continues the last block when its
// speaker is the same and it starts at most CHUNK_MS after the block's first
// segment; otherwise it starts a block. Blank segments are skipped, and a
// segment's text is taken as shownText(). A segment that goes on in lower
// case right where the block's last one ended drops the full stop a cut for
// length left there. Returns the newest MAX blocks.
std::vector<TranscriptBlock> merge(const std::vector<TranscriptBlock>& tail, const std::vector<LiveSegment>& segments,
                                   std::size_t max, double chunkMs, const std::optional<std::string>& accountName);

// "mic" is the account's name (or "You"); numbered keys are "Speaker <n>",
// other keys take their ordinal, and a key without one stays itself.
std::string speakerLabel(const std::string& key, const SpeakerIdentity::Ordinals& ordinals,
                         const std::optional<std::string>& accountName);

}  // namespace TranscriptBlocks

}  // namespace vd::app::panel
