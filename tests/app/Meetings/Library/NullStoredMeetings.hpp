/*
 * A stored-meetings implementation that does nothing: an observer is handed one empty list as it
 * subscribes, and every other call returns at once without running the handler it was given. Code
 * that waits for an answer therefore gets none unless the derived fake overrides that call.
 */
#pragma once

// Stored meetings that are never there: fakes derive from it and override
// only what their test looks at.

#include "app/Meetings/Library/LibraryInterfaces.hpp"

namespace vd::test {

class NullStoredMeetings : public vd::app::StoredMeetings {
public:
    using StoredMeeting = vd::app::StoredMeeting;
    // The handler runs before this returns, so the caller does not hold its subscription yet when
    // the list arrives. An empty handler would throw std::bad_function_call.
    vd::app::Subscription observeMeetings(std::function<void(const std::vector<StoredMeeting>&)> handler) override {
        handler({});
        return {};
    }
    void refresh() override {}
    void open(const std::string&,
              std::function<void(vd::app::Outcome<std::shared_ptr<vd::app::MeetingDocument>>)>) override {}
    void save(const vd::app::MeetingDocument&, std::function<void(vd::app::Outcome<void>)>) override {}
    void remove(const std::string&, std::function<void()>) override {}
    void removeVideo(const std::string&, std::function<void(vd::app::Outcome<std::optional<StoredMeeting>>)>) override {
    }
    void add(const StoredMeeting&, const std::vector<vd::app::LiveSegment>&,
             std::function<void(vd::app::Outcome<void>)>) override {}
    void update(const std::string&, std::function<void(StoredMeeting&)>,
                std::function<void(vd::app::Outcome<bool>)>) override {}
    void compact(const std::string&) override {}
    void setTracksInUse(std::vector<std::string>) override {}
    void runMaintenance(std::function<void()>) override {}
};

}  // namespace vd::test
