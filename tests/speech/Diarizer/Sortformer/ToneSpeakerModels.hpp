#pragma once

// Model folders that follow the Sortformer model contracts, small enough to
// build in a test, and the recordings they understand. They hear two
// "speakers" as tones: slot 0 speaks while the mel bands around 300 Hz are
// loud, slot 1 while those around 2.5 kHz are. The streaming model's
// embeddings carry the two band levels, and it computes the probabilities
// of cache and FIFO frames from them as it does for the chunk's, so its
// memory means what it says. A level is the band energy above the log floor
// (silence is 0).

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "speech/Diarizer/DiarizerTimeline/DiarizerTimeline.hpp"
#include "speech/Diarizer/Clustering/DiarizationDER.hpp"
#include "speech/Diarizer/Sortformer/SortformerConfig.hpp"

namespace vd::speech::test {

namespace fs = std::filesystem;

// The streaming model for CONFIG's geometry; its creator-defined metadata
// records those sizes unless METADATA replaces them (a JSON object).
void writeToneSortformer(const fs::path& bundle, const SortformerConfig& config, const std::string& metadata = {});
// The offline model ("mel" [1, 128, 3072] → "speaker_preds" [1, 384, 4]). A
// window shorter than 3072 frames answers in slots 2 and 3 instead of 0 and
// 1, as a model numbering its slots afresh would.
void writeToneOfflineSortformer(const fs::path& bundle);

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
