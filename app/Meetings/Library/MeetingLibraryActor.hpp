#pragma once

// The meeting library: the one owner of the recordings folder. Its file
// work runs in order on a serial queue, never on the UI thread; the list
// of stored meetings and every outcome come back to the UI thread.

#include <filesystem>
#include <functional>
#include <memory>

#include "app/Meetings/Library/LibraryInterfaces.hpp"
#include "platform/exec/SerialQueue.hpp"

namespace vd::app {

class MeetingLibraryActor : public StoredMeetings {
public:
    struct Services {
        // The folder; called on the queue (making it is file work).
        std::function<std::filesystem::path()> directory = [] { return MeetingLibrary::directory(); };
        // The launch-time upkeep over the folder, on the queue.
        std::function<void(const std::filesystem::path&)> maintenance;
        vd::exec::Executor* executor = &vd::exec::Executor::shared();
    };

    // Starts by listing the folder.
    MeetingLibraryActor();
    explicit MeetingLibraryActor(Services services);
    // Waits for queued work; nothing is delivered afterwards.
    ~MeetingLibraryActor() override;

    Subscription observeMeetings(std::function<void(const std::vector<StoredMeeting>&)> handler) override;
    void refresh() override;
    void open(const std::string& id, std::function<void(Outcome<std::shared_ptr<MeetingDocument>>)> done) override;
    void save(const MeetingDocument& document, std::function<void(Outcome<void>)> done) override;
    void remove(const std::string& id, std::function<void()> done) override;
    void runMaintenance(std::function<void()> done) override;

    // Record files of the last listing that did not read.
    int unreadableEntryCount() const;

private:
    struct Shared;
    void relist();

    Services services_;
    std::shared_ptr<Shared> shared_;
    vd::exec::SerialQueue queue_;  // last: drained before the rest goes
};

}  // namespace vd::app
