#pragma once

// The last twenty meetings that reached review, newest first, kept in
// "recent_meetings.json" in the settings folder for the status menu.

#include <chrono>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace vd::app {

struct RecentMeeting {
    std::string id;  // the meeting's agenda id in the service
    std::optional<std::string> noteId;
    std::string projectId;
    std::string title;  // "Meeting — " and the start time
    std::chrono::system_clock::time_point recordedAt;

    bool operator==(const RecentMeeting&) const = default;

    // "2 hr. ago", "in 5 min.", "3 days ago": RECORDEDAT relative to NOW.
    static std::string relative(std::chrono::system_clock::time_point date, std::chrono::system_clock::time_point now);
};
void to_json(nlohmann::json& j, const RecentMeeting& v);
void from_json(const nlohmann::json& j, RecentMeeting& v);

// ISO 8601 in UTC with whole seconds ("2026-07-17T19:00:00Z"), and back
// (also accepting a numeric offset such as "+02:00").
std::string iso8601(std::chrono::system_clock::time_point t);
std::optional<std::chrono::system_clock::time_point> parseIso8601(const std::string& text);

class RecentMeetingsStore {
public:
    static constexpr std::size_t kLimit = 20;

    static std::filesystem::path fileURL();
    // The stored list; a missing or damaged file gives an empty list.
    static std::vector<RecentMeeting> load();
    // Writes the list (pretty-printed, sorted keys); a failure is logged to
    // the system log only.
    static void save(const std::vector<RecentMeeting>& list);
    // Puts MEETING first, dropping any entry with the same id, keeping 20.
    static void file(const RecentMeeting& meeting);
};

}  // namespace vd::app
