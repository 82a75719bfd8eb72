#pragma once

// How the Canary recogniser lays long audio over its 15 s windows: fixed
// windows 12 s apart whose token streams are merged where they overlap, or
// speech segments turned into sample ranges and packed into spans of at
// most one window. Pure functions.

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "speech/VAD/VadTypes.hpp"

namespace vd::speech::canary {

// A half-open range of samples [first, second).
using SampleRange = std::pair<std::int64_t, std::int64_t>;

// The windows over SAMPLE_COUNT samples: one window when it fits
// MAX_SAMPLES (also for no samples), otherwise windows of MAX_SAMPLES
// starting MAX_SAMPLES - OVERLAP apart, the last one cut at the end and the
// first that reaches it.
std::vector<SampleRange> overlappingWindows(std::int64_t sampleCount, std::int64_t maxSamples,
                                            std::int64_t overlapSamples);

// PREFIX followed by SUFFIX, without the part of SUFFIX (up to and
// including the run) that repeats the longest run of tokens shared by the
// last WINDOW_TOKENS of PREFIX and the first WINDOW_TOKENS of SUFFIX, when
// that run has at least MIN_MATCH tokens. Among equally long runs the one
// ending earliest in the prefix's tail, then in the suffix's head, wins.
std::vector<int> mergeTokenStreams(std::span<const int> prefix, std::span<const int> suffix, std::size_t windowTokens,
                                   std::size_t minMatch);

// Ranges (in increasing order) packed into spans: a range joins the open
// span, gap included, while the span stays within MAX_SAMPLES; a range
// longer than that alone is a span of its own. Empty ranges are skipped.
std::vector<SampleRange> packSegments(std::span<const SampleRange> ranges, std::int64_t maxSamples);

// The sample ranges of SEGMENTS in audio of SAMPLE_COUNT samples at
// SAMPLE_RATE: times truncated toward zero, cut to the audio, empty ones
// dropped. Segments with a time that is not finite are dropped, and the
// rest are taken in order of their start, so the packing's order holds
// whatever the caller passes.
std::vector<SampleRange> segmentRanges(std::span<const VadSegment> segments, std::int64_t sampleCount, int sampleRate);

}  // namespace vd::speech::canary
