/*
 * Copies audio frames between PCM buffers and holds small stateless helpers for batch outcomes,
 * token text and segments. Only the frame copy changes an argument; the others build new values or
 * answer a question.
 */
#include "whisper/Utilities/Extensions.hpp"

#include "whisper/ThessicCore/Logging.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace vd::whisper {

bool appendContents(vd::media::PcmBuffer& receiver, const vd::media::PcmBuffer& source, std::int64_t startingFrame,
                    std::uint32_t frameCount) {
    if (!(receiver.format() == source.format())) {
        Logging::debug("Format mismatch");
        return false;
    }
    // The second test keeps the sum in the third from overflowing, so their order matters.
    if (startingFrame < 0 || startingFrame > std::numeric_limits<std::int64_t>::max() - frameCount ||
        static_cast<std::int64_t>(source.frameLength()) < startingFrame + frameCount) {
        Logging::error("Insufficient audio in buffer");
        return false;
    }
    const float* from = source.floatChannelData(0);
    float* to = receiver.floatChannelData(0);
    if (!from || !to) {
        Logging::error("Failed to access float channel data");
        return false;
    }
    // The source was checked against the full request, so only the receiver can shorten the copy.
    // With capacity 16000, length 15000 and 2000 frames asked for, 1000 are copied and the answer
    // is still true; a full receiver copies none.
    const std::uint32_t room = receiver.frameCapacity() - receiver.frameLength();
    if (room < frameCount) {
        Logging::debug("Insufficient space in buffer, reducing frame count to fit");
        frameCount = room;
    }
    // One stride serves both buffers because their formats were found equal above.
    const std::size_t stride = receiver.floatStride();
    std::memcpy(to + static_cast<std::size_t>(receiver.frameLength()) * stride,
                from + static_cast<std::size_t>(startingFrame) * stride,
                static_cast<std::size_t>(frameCount) * stride * 4);
    // The length grows only after the copy, whose destination offset is taken from the old length.
    receiver.setFrameLength(receiver.frameLength() + frameCount);
    return true;
}

std::vector<std::optional<std::vector<TranscriptionResultPtr>>> toOptionalArrays(
    const std::vector<TranscriptionOutcome>& outcomes) {
    std::vector<std::optional<std::vector<TranscriptionResultPtr>>> out;
    out.reserve(outcomes.size());
    for (const auto& outcome : outcomes) {
        // A failure still takes a slot, so index i here matches outcomes[i].
        if (outcome.isSuccess()) out.emplace_back(outcome.value());
        else out.emplace_back(std::nullopt);
    }
    return out;
}

std::string trimmingSpecialTokenCharacters(const std::string& text) {
    // The argument is a set of characters, not a token pattern: "<|en|>" gives "en", while the
    // inner bar of "<|a|b|>" stays.
    const auto start = text.find_first_not_of("<|>");
    if (start == std::string::npos) return {};
    const auto end = text.find_last_not_of("<|>");
    return text.substr(start, end - start + 1);
}

bool containsSegment(const std::vector<TranscriptionSegment>& segments, const TranscriptionSegment& segment) {
    // Exact comparison of start times; end and text play no part.
    return std::any_of(segments.begin(), segments.end(),
                       [&](const TranscriptionSegment& s) { return s.start == segment.start; });
}

}  // namespace vd::whisper
