/*
 * Turns one list of tone spans into a WAV file and into the matching reference segments, and
 * flattens a timeline into the same segment form so that the two can be scored. Recording and
 * reference both lay the spans end to end from time 0, so they agree only when made from the same
 * list.
 */
#include "tests/speech/Diarizer/ToneRecordings.hpp"

#include "tests/support/ChildProcess.hpp"

namespace vd::speech::test {

void writeToneRecording(const fs::path& file, const std::vector<ToneSpan>& parts) {
    fs::create_directories(file.parent_path());
    std::string pieces;
    std::vector<fs::path> made;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto piece = file.parent_path() / (file.stem().string() + "-" + std::to_string(i) + ".wav");
        const auto& part = parts[i];
        std::string synth =
            "synth " + std::to_string(part.seconds) + " sine " + (part.kind == "low" ? "300" : "2500") + " vol 0.5";
        // Replaces the tone command: sox's null input is endless silence, and trim keeps the
        // wanted length of it.
        if (part.kind == "quiet") synth = "trim 0 " + std::to_string(part.seconds);
        vd::test::runCommand("sox -q -n -r 16000 -c 1 -b 16 '" + piece.string() + "' " + synth);
        pieces += " '" + piece.string() + "'";
        made.push_back(piece);
    }
    // Given several inputs, sox joins them in the order named, so the pieces must still exist
    // here.
    vd::test::runCommand("sox -q" + pieces + " '" + file.string() + "'");
    for (const auto& piece : made) fs::remove(piece);
}

// Quiet spans only move the time on: low 2.0, quiet 0.6, high 2.4 gives A from 0 to 2.0 and B from
// 2.6 to 5.0. Neighbouring spans of one speaker stay separate segments.
std::vector<DERSpeakerSegment> toneReference(const std::vector<ToneSpan>& parts) {
    std::vector<DERSpeakerSegment> out;
    double at = 0;
    for (const auto& part : parts) {
        if (part.kind != "quiet") out.push_back({part.kind == "low" ? "A" : "B", at, at + part.seconds});
        at += part.seconds;
    }
    return out;
}

// The result is grouped by slot, finalized before tentative, not sorted by time.
std::vector<DERSpeakerSegment> timelineSegments(const DiarizerTimeline& timeline) {
    std::vector<DERSpeakerSegment> out;
    for (const auto& [slot, speaker] : timeline.speakers()) {
        for (const auto& list : {speaker->finalizedSegments(), speaker->tentativeSegments()}) {
            for (const auto& s : list) {
                out.push_back({"slot" + std::to_string(slot), static_cast<double>(s.startTime()),
                               static_cast<double>(s.endTime())});
            }
        }
    }
    return out;
}

// One round lasts 12 s and only whole rounds are added, so asking for 40 s gives 48 s.
std::vector<ToneSpan> toneMeeting(double seconds) {
    const std::vector<ToneSpan> round = {{"low", 2.0},   {"quiet", 0.6}, {"high", 2.4},  {"low", 1.6},
                                         {"quiet", 1.0}, {"high", 1.8},  {"quiet", 0.4}, {"low", 2.2}};
    std::vector<ToneSpan> out;
    double total = 0;
    while (total < seconds) {
        for (const auto& part : round) {
            out.push_back(part);
            total += part.seconds;
        }
    }
    return out;
}

}  // namespace vd::speech::test
