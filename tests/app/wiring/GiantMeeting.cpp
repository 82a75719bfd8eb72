/*
 * Builds a synthetic meeting for the given kind, saves its record and segments to the library
 * folder, then writes a silent microphone file of the same length beside them. The id depends on
 * the kind alone, so another process told the kind can find the record. Segment times stay inside
 * the 600 s duration.
 */
#include "tests/app/wiring/GiantMeeting.hpp"

#include <chrono>
#include <cstdint>
#include <vector>

#include "app/Meetings/Capture/WavWriter.hpp"

namespace vd::test {

// Only "segment" gets its own id; all other kinds share the one ending in 3, and so the same audio
// file name.
std::string giantMeetingId(const std::string& kind) {
    return "6F1B3C2A-0000-4000-8000-00000000000" + std::string(kind == "segment" ? "2" : "3");
}

vd::app::StoredMeeting writeGiantMeeting(const std::string& kind) {
    using vd::app::LiveSegment;
    vd::app::StoredMeeting meeting;
    meeting.id = giantMeetingId(kind);
    meeting.title = kind == "segment" ? "One long segment" : "Everyone spoke";
    meeting.startedAt = std::chrono::system_clock::now() - std::chrono::hours(1);
    meeting.durationSeconds = 600;
    meeting.micFile = meeting.id + ".mic.wav";
    std::vector<LiveSegment> segments;
    if (kind == "small") {
        meeting.speakerKeys = {"mic", "s1"};
        segments = {{1, 1000, 4000, "Hello there", "mic", true}, {2, 5000, 9000, "Budget first", "s1", true}};
    } else if (kind == "segment") {
        meeting.speakerKeys = {"mic", "s1"};
        segments = {{1, 1000, 4000, "Hello there", "mic", true},
                    {2, 5000, 590000, std::string(20u << 20, 'w'), "s1", true},
                    {3, 591000, 599000, "Budget first", "mic", true}};
    } else {
        // Unmatched kinds land here too. Segments start 3 ms apart, so the 200,000th runs from
        // 599,997 to 599,999 ms; "keys" stops after 5,999 ms.
        const std::int64_t spoke = kind == "keys" ? 2000 : 200000;
        for (std::int64_t i = 0; i < 200000; ++i) {
            meeting.speakerKeys.push_back("final_" + std::to_string(i));
            if (i < spoke) segments.push_back({i, i * 3, i * 3 + 2, "Hi", meeting.speakerKeys.back(), true});
        }
    }
    const auto folder = vd::app::MeetingStore::directory();
    vd::app::MeetingStore::save(folder, meeting, segments);
    // The meeting's audio, as long as the record says: the page learns its
    // length from it, as a user's page does, and only then lays out its
    // speakers' lanes.
    vd::app::WavWriter::Options options;
    options.sampleRate = 16000;
    vd::app::WavWriter mic(folder / meeting.micFile, options);
    // 600 s at 16,000 Hz gives 9,600,000 samples.
    mic.appendSilence(static_cast<std::size_t>(meeting.durationSeconds * options.sampleRate));
    mic.finalizeFile();
    return meeting;
}

}  // namespace vd::test
