#pragma once

// What the manager uses to speak a text too long for one pass as a chain of
// spans, and to judge each pass: span sizes, balanced cuts at punctuation or
// spaces, the pauses a span's text allows, where speech starts and stops in
// a pass, how many pauses it really holds, and joining spans with a
// crossfade. Pure functions; nothing here touches a model.

#include <cstddef>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace vd::speech::LuxTtsContinuation {

// Half-open ranges of 10 ms windows that hold speech, ascending and disjoint.
struct SpeechRuns {
    struct Run {
        int start = 0;
        int end = 0;
        bool operator==(const Run&) const = default;
    };
    std::vector<Run> runs;
    int windowSize = 1;
};

// The most tokens one span may hold (at least 1).
int maxSpanTokens(int promptFrames, int promptTokenCount, double speed);
// TOKEN_IDS cut into balanced chunks of at most MAX_TOKENS (>= 1), each
// ending right after a boundary token when one lies near its ideal end.
std::vector<std::vector<int>> chunks(const std::vector<int>& tokenIds, int maxTokens,
                                     const std::set<int>& boundaryTokenIds);
// Pause tokens of SPAN, not counting the boundary tokens that end it.
int expectedPauseCount(const std::vector<int>& span, const std::set<int>& pauseTokenIds,
                       const std::set<int>& boundaryTokenIds);
// Places (fractions 0 ... 1 of the characters) where the model tends to
// pause without pause punctuation: "...", "…", quotes, brackets.
std::vector<double> textPausePositions(const std::string& text);
// One extra allowance per position, given to the span it falls in.
std::vector<int> spanPauseAllowances(const std::vector<int>& spanLengths, const std::vector<double>& positions);
// SAMPLES padded with zeros or cut to 256 x max(FRAMES, 0).
void fitPromptLength(std::vector<float>& samples, int frames);
// Whether SPAN's last token other than a space is a pause token.
bool endsWithPausePunctuation(const std::vector<int>& span, const std::set<int>& pauseTokenIds,
                              const std::set<int>& boundaryTokenIds);
// The level gate: runs of at least 50 ms whose 10 ms windows lie above
// -45 dB of the peak.
SpeechRuns speechRuns(std::span<const float> samples, int sampleRate);
// Gaps of at least 80 ms between consecutive runs.
int innerPauseCount(const SpeechRuns& speech, int sampleRate);
// SEGMENT appended to OUTPUT, the overlap crossfaded linearly over up to
// CROSSFADE_SAMPLES.
void appendWithCrossfade(std::span<const float> segment, std::vector<float>& output, int crossfadeSamples);

}  // namespace vd::speech::LuxTtsContinuation
