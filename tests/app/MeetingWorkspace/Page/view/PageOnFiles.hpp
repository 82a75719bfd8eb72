#pragma once

// What the tests of the page put together over files held in memory share:
// the window's navigation, the page's file queue, run by the test, and the
// page opened over them.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <QWidget>

#include "app/MeetingWorkspace/Page/JottedNotes.hpp"
#include "app/MeetingWorkspace/Page/PageInterfaces.hpp"
#include "app/core/ViewModel.hpp"
#include "tests/app/MeetingWorkspace/Page/PageFakes.hpp"
#include "tests/app/MeetingWorkspace/Page/PageFilesFakes.hpp"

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

// The meeting page over files held in memory, its file queue run by the
// test, with the floating panel's relay over the same files and queue.
struct PageOnFiles {
    // The page's services over these files, for a test to add to.
    MeetingPageServices pageServices() {
        MeetingPageServices services;
        services.navigation = &navigation;
        services.navigationModel = &navigation;
        services.session = &session;
        services.files = files;
        services.filesQueue = queue.queue();
        services.jots = relay;
        services.grants = grants;
        return services;
    }
    void openPage(MeetingPageServices services, QSize size = {1200, 800}) {
        page.reset(makeMeetingPage(std::move(services)));
        page->resize(size);
        page->show();
    }
    void openPage() { openPage(pageServices()); }
    // Opens the page over SERVICES and shows MEETING on it, as a click on a
    // stored meeting does: its record among the files, then the route to it.
    void openStored(MeetingPageServices services, const StoredMeeting& meeting, QSize size = {1400, 900}) {
        openPage(std::move(services), size);
        files->records[meeting.id] = meeting;
        navigation.setWorkspaceRoute(
            WorkspaceRoute{WorkspaceRoute::Kind::stored, std::make_shared<StoredMeeting>(meeting)});
    }
    // The page goes, and what it queued as it went lands.
    void closePage() {
        page.reset();
        queue.run();
    }

    Navigation navigation;
    PageSession session;
    std::shared_ptr<MemoryPageFiles> files = std::make_shared<MemoryPageFiles>();
    HeldQueue queue;
    std::shared_ptr<JotRelay> relay = std::make_shared<JotRelay>(files, queue.queue());
    PermissionsModel* grants = nullptr;
    std::unique_ptr<QWidget> page;
};

}  // namespace vd::app::workspace::testing
