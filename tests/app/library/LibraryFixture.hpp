#pragma once

// A recordings folder for the library's tests: meetings with their
// transcripts written through the store, a corrupt transcript among them.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/Meetings/MeetingStore.hpp"

namespace vd::test::library {

using Clock = std::chrono::system_clock;

inline app::StoredMeeting meeting(const std::string& id, const std::string& title, Clock::time_point startedAt,
                                  app::StoredMeeting::State state = app::StoredMeeting::State::localOnly,
                                  std::vector<std::string> speakers = {"mic"}) {
    app::StoredMeeting m;
    m.id = id;
    m.title = title;
    m.startedAt = startedAt;
    m.durationSeconds = 600;
    m.speakerKeys = std::move(speakers);
    m.sizeBytes = 1000;
    m.state = state;
    m.micFile = "mic_" + id + ".wav";
    return m;
}

inline app::LiveSegment segment(std::int64_t seq, std::int64_t startMs, std::int64_t endMs, std::string text,
                                std::string speaker = "mic") {
    return {seq, startMs, endMs, std::move(text), std::move(speaker), true};
}

// "2026-03-04T15:41:00Z" as a time point.
inline Clock::time_point at(const std::string& iso) { return *app::parseIso8601(iso); }

}  // namespace vd::test::library
