#pragma once

// Recordings of two tone "speakers" for the end-to-end diarizers' tests:
// speaker A a 300 Hz tone, speaker B a 2.5 kHz one, with pauses, written
// with sox; their reference speakers for the error rate, and a timeline's
// segments in the same form.

#include <filesystem>
#include <string>
#include <vector>

#include "speech/Diarizer/Clustering/DiarizationDER.hpp"
#include "speech/Diarizer/DiarizerTimeline/DiarizerTimeline.hpp"

namespace vd::speech::test {

namespace fs = std::filesystem;

struct ToneSpan {
    // "low" (300 Hz, speaker A), "high" (2.5 kHz, speaker B) or "quiet".
    std::string kind;
    double seconds = 0;
};

// Writes PARTS one after another with sox as a 16 kHz mono WAV file.
void writeToneRecording(const fs::path& file, const std::vector<ToneSpan>& parts);
// The reference speakers of PARTS.
std::vector<DERSpeakerSegment> toneReference(const std::vector<ToneSpan>& parts);
// The timeline's finalized and tentative segments, labelled by slot.
std::vector<DERSpeakerSegment> timelineSegments(const DiarizerTimeline& timeline);
// A meeting of the two tones with pauses and a direct hand-over, SECONDS long
// at least.
std::vector<ToneSpan> toneMeeting(double seconds);

}  // namespace vd::speech::test
