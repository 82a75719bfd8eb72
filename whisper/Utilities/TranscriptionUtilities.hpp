#pragma once

// Work on finished results: shifting segments to absolute times, listing
// segments, the agreed prefix of two word sequences and merging results.

#include "whisper/Core/Models/TranscriptionRecords.hpp"

#include <optional>
#include <string>
#include <vector>

namespace vd::whisper {

namespace TranscriptionUtilities {

// SEGMENT moved by SEEK_TIME seconds: seek += seconds × 16,000 (truncated),
// start, end and every word's times += seconds. Throws
// std::invalid_argument for a seek time that is not finite or too large.
TranscriptionSegment updateSegmentTimings(const TranscriptionSegment& segment, float seekTime);

// One line per segment: "[0.00 --> 2.50] text" or the text alone.
std::vector<std::string> formatSegments(const std::vector<TranscriptionSegment>& segments, bool withTimestamps);

// The elements of SECOND up to the first position whose normalised word
// differs from FIRST's (or the shorter list's end).
std::vector<WordTiming> findLongestCommonPrefix(const std::vector<WordTiming>& first,
                                                const std::vector<WordTiming>& second);
// SECOND without that common prefix.
std::vector<WordTiming> findLongestDifferentSuffix(const std::vector<WordTiming>& first,
                                                   const std::vector<WordTiming>& second);

// One new result from several (absent entries allowed): the texts joined
// with a space (or the confirmed words' texts concatenated), the segments
// renumbered, the first language, and the timings combined so that runs
// that overlapped in time count once.
TranscriptionResultPtr mergeTranscriptionResults(
    const std::vector<TranscriptionResultPtr>& results,
    const std::optional<std::vector<WordTiming>>& confirmedWords = std::nullopt);

}  // namespace TranscriptionUtilities

}  // namespace vd::whisper
