#pragma once

// The last twenty meetings that reached review, newest first, kept in
// "recent_meetings.json" in the settings folder for the status menu, and
// published to whoever shows them. The list and its file are the store's
// own, read and written in order on its queue; observers hear of each
// change on the UI thread.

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

    // Starts by reading the stored list.
    RecentMeetingsStore();
    // Waits for the queued work; nothing is published afterwards.
    ~RecentMeetingsStore() override;

    Subscription observe(std::function<void(const std::vector<RecentMeeting>&)> handler) override;
    void add(const RecentMeeting& meeting) override;
    void forget(const std::string& meetingId, const std::string& title) override;
    // Waits until the queued work is done (its publication may still be on
    // its way to the UI thread).
    void flush() { queue_.drain(); }
    // The list as last published.
    const std::vector<RecentMeeting>& list() const { return shared_->list.value(); }

    // The file itself.
    static std::filesystem::path fileURL();
    // The stored list; a missing or damaged file gives an empty list.
    static std::vector<RecentMeeting> load();
    // Writes the list (pretty-printed, sorted keys); a failure is logged to
    // the system log only. A file on disk it cannot read is first moved to
    // "recent_meetings.json.bad" ("…-2", … when taken), never lost.
    static void save(const std::vector<RecentMeeting>& list);
    // Files MEETING straight into the stored list, for callers that hold no
    // store.
    static void file(const RecentMeeting& meeting);

    // LIST without MEETING_ID's local entries (see forget()).
    static std::vector<RecentMeeting> forgotten(std::vector<RecentMeeting> list, const std::string& meetingId,
                                                const std::string& title);

private:
    static std::vector<RecentMeeting> filed(std::vector<RecentMeeting> list, const RecentMeeting& meeting);
    // On the queue: hands the list to the UI thread.
    void publish();

    struct Shared {
        Observable<std::vector<RecentMeeting>> list;  // UI thread
    };
    std::shared_ptr<Shared> shared_;
    const std::weak_ptr<Shared> weak_ = shared_;  // what the queue holds of it
    std::vector<RecentMeeting> stored_;           // the queue's
    vd::exec::SerialQueue queue_;                 // last: drained before the rest goes
};

}  // namespace vd::app
