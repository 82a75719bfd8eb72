#pragma once

// What the tests of the page put together over files held in memory share:
// the window's navigation and the page's file queue, run by the test.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/MeetingWorkspace/Page/PageInterfaces.hpp"
#include "app/core/ViewModel.hpp"

namespace vd::app::workspace::testing {

// The window's navigation: the route the page shows.
class Navigation : public ViewModel, public PageNavigation {
public:
    const std::optional<WorkspaceRoute>& workspaceRoute() const override { return route_; }
    void setWorkspaceRoute(std::optional<WorkspaceRoute> route) override {
        route_ = std::move(route);
        emit changed();
    }
    std::optional<std::int64_t> pendingSeekMs() const override { return std::nullopt; }
    void setPendingSeekMs(std::optional<std::int64_t>) override {}
    void setSection(PanelSection) override {}

    void show(const std::string& id) {
        auto meeting = std::make_shared<StoredMeeting>();
        meeting->id = id;
        meeting->title = "Standup";
        meeting->startedAt = std::chrono::system_clock::now() - std::chrono::hours(1);
        setWorkspaceRoute(WorkspaceRoute{WorkspaceRoute::Kind::stored, std::move(meeting)});
    }

private:
    std::optional<WorkspaceRoute> route_;
};

// The page's file queue, run by the test: each work on a thread of its
// own (never the UI thread), then its outcome here, in the order queued.
struct HeldQueue {
    std::vector<std::pair<std::function<void()>, std::function<void()>>> held;

    PageFileQueue queue() {
        return [this](std::function<void()> work, std::function<void()> done) {
            held.emplace_back(std::move(work), std::move(done));
        };
    }
    void run() {
        while (!held.empty()) {
            auto [work, done] = std::move(held.front());
            held.erase(held.begin());
            std::thread(work).join();
            done();
        }
    }
};

}  // namespace vd::app::workspace::testing
