/*
 * Folds new transcript segments into speaker blocks and keeps each span's offsets in step with the
 * text as it grows. merge() labels speakers from the keys of the tail and the new segments
 * together, cuts and trims each text, then extends the last block or opens another. The limit on
 * blocks is applied last, or straight to the tail when no segments came. Nothing is kept between
 * calls except the shared empty transcript.
 */
#include "app/MeetingPanel/TranscriptBlocks.hpp"

#include "platform/text/UnicodeText.hpp"

#include <algorithm>
#include <string_view>

namespace vd::app::panel {

namespace {

// Drops whole blocks from the front, the oldest end. The size check also keeps end() - max from
// reaching before begin(), as it would with kUnlimited.
std::vector<TranscriptBlock> newest(std::vector<TranscriptBlock> blocks, std::size_t max) {
    if (blocks.size() > max) blocks.erase(blocks.begin(), blocks.end() - static_cast<std::ptrdiff_t>(max));
    return blocks;
}

}  // namespace

const SharedBlocks& TranscriptBlocks::none() {
    static const SharedBlocks empty = std::make_shared<const std::vector<TranscriptBlock>>();
    return empty;
}

SharedBlocks TranscriptBlocks::shared(std::vector<TranscriptBlock> blocks) {
    if (blocks.empty()) return none();
    return std::make_shared<const std::vector<TranscriptBlock>>(std::move(blocks));
}

std::string TranscriptBlocks::shownText(const std::string& text) {
    // Few bytes per character: the whole text is never walked.
    if (text.size() <= kShownCharacters) return text;
    // UTF-8 spends at most four bytes on a code point, so these 400,000 bytes hold enough
    // characters unless many are built from several code points; then fewer are shown.
    constexpr std::size_t kBytesLooked = kShownCharacters * 4;
    std::size_t end = std::min(text.size(), kBytesLooked);
    // Not inside a character's bytes.
    if (end < text.size())
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    std::string shown = unicode::firstCharacters(std::string_view(text.data(), end), kShownCharacters);
    // Equal sizes mean nothing was cut: 60,000 characters of two bytes get past the early return
    // at 120,000 bytes, yet come back whole and without the ellipsis.
    if (shown.size() == text.size()) return shown;
    return shown + "\u2026";
}

std::string TranscriptBlocks::speakerLabel(const std::string& key, const SpeakerIdentity::Ordinals& ordinals,
                                           const std::optional<std::string>& accountName) {
    return SpeakerIdentity::displayName(key, std::nullopt, ordinals, accountName);
}

std::vector<TranscriptBlock> TranscriptBlocks::merge(const std::vector<TranscriptBlock>& tail,
                                                     const std::vector<LiveSegment>& segments, std::size_t max,
                                                     double chunkMs, const std::optional<std::string>& accountName) {
    if (segments.empty()) return newest(tail, max);

    std::vector<std::string> keys;
    keys.reserve(tail.size() + segments.size());
    for (const auto& block : tail) keys.push_back(block.speakerKey);
    for (const auto& segment : segments) keys.push_back(segment.speakerKey);
    const auto ordinals = SpeakerIdentity::ordinals(keys);

    std::vector<TranscriptBlock> blocks = tail;
    // The last block's length in characters, counted once and then kept up
    // to date, so a long run is never re-scanned.
    std::optional<std::int64_t> lastLength;
    for (const auto& segment : segments) {
        std::string text =
            unicode::trimWhitespace(segment.text.size() > kShownCharacters ? shownText(segment.text) : segment.text);
        if (text.empty()) continue;
        const auto length = static_cast<std::int64_t>(unicode::characterCount(text));
        const double start = static_cast<double>(segment.startMs);
        const double end = static_cast<double>(segment.endMs);
        // Measured from the block's start, not its last span: with 20,000 ms, a block begun at 0
        // takes a segment starting at 20,000 but not one at 20,001.
        if (!blocks.empty() && blocks.back().speakerKey == segment.speakerKey &&
            start - blocks.back().atMs <= chunkMs) {
            auto& block = blocks.back();
            std::int64_t n =
                lastLength ? *lastLength : static_cast<std::int64_t>(unicode::characterCount(block.text));
            // The piece before, cut for length right where this one goes on,
            // closed with a full stop its sentence never had.
            if (!block.spans.empty() && block.spans.back().endMs == start) {
                // The size is read before the text is moved away; a shorter result counts as one
                // character gone. "We went." followed by "home" becomes "We went": n falls from 8
                // to 7, the old span ends at 7 and the new one runs from 8 to 12.
                const std::size_t before = block.text.size();
                block.text = transcript::continuedBy(std::move(block.text), text);
                if (block.text.size() < before) {
                    --n;
                    --block.spans.back().end;
                }
            }
            block.text += ' ';
            block.text += text;
            block.spans.push_back({start, end, n + 1, n + 1 + length});
            lastLength = n + 1 + length;
        } else {
            blocks.push_back({segment.speakerKey,
                              speakerLabel(segment.speakerKey, ordinals, accountName),
                              std::move(text),
                              start,
                              {{start, end, 0, length}}});
            lastLength = length;
        }
    }
    return newest(std::move(blocks), max);
}

}  // namespace vd::app::panel
