#pragma once

// The last twenty meetings that reached review, newest first, kept in
// "recent_meetings.json" in the settings folder for the status menu, and
// published to whoever shows them.

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <vector>

#include "app/Meetings/Library/LibraryInterfaces.hpp"
#include "app/core/Observable.hpp"
#include "platform/exec/SerialQueue.hpp"

namespace vd::app {

void to_json(nlohmann::json& j, const RecentMeeting& v);
void from_json(const nlohmann::json& j, RecentMeeting& v);

class RecentMeetingsStore : public RecentMeetings {
public:
    static constexpr std::size_t kLimit = 20;

    // Starts from the stored list.
    RecentMeetingsStore();

    Subscription observe(std::function<void(const std::vector<RecentMeeting>&)> handler) override;
    // Publishes at once; the file is written off the UI thread, in order.
    void add(const RecentMeeting& meeting) override;
    // Waits until the file holds every list published so far.
    void flush() { writes_.drain(); }
    const std::vector<RecentMeeting>& list() const { return list_.value(); }

    // The file itself.
    static std::filesystem::path fileURL();
    // The stored list; a missing or damaged file gives an empty list.
    static std::vector<RecentMeeting> load();
    // Writes the list (pretty-printed, sorted keys); a failure is logged to
    // the system log only.
    static void save(const std::vector<RecentMeeting>& list);
    // Files MEETING straight into the stored list, for callers that hold no
    // store.
    static void file(const RecentMeeting& meeting);

private:
    static std::vector<RecentMeeting> filed(std::vector<RecentMeeting> list, const RecentMeeting& meeting);

    Observable<std::vector<RecentMeeting>> list_;
    vd::exec::SerialQueue writes_;
};

}  // namespace vd::app
