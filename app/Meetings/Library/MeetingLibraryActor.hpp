#pragma once

// The meeting library: the one owner of the recordings folder. Its file
// work runs in order on a serial queue, never on the UI thread; the list
// of stored meetings and every outcome come back to the UI thread. The long
// passes (compaction, the video upkeep of the launch) run on the shared
// executor beside the queue and stop when the library goes.

#include <filesystem>
#include <functional>
#include <atomic>
#include <chrono>
#include <memory>

#include "app/Meetings/Library/LibraryInterfaces.hpp"
#include "platform/exec/CancelToken.hpp"
#include "platform/exec/SerialQueue.hpp"

namespace vd::app {

class MeetingLibraryActor : public StoredMeetings {
public:
    // Set with the program's static data, before main(): before any track
    // this program records.
    static inline const std::chrono::system_clock::time_point kProgramStart = std::chrono::system_clock::now();

    struct Services {
        // The folder; called on the queue (making it is file work).
        std::function<std::filesystem::path()> directory = [] { return MeetingStore::directory(); };
        // Makes the tracks a crash cut short readable again (the capture
        // room's repair), before the launch sweep looks at them.
        std::function<void(const std::filesystem::path&)> repairTracks;
        // The compressors of the compaction passes.
        MeetingStore::Codecs codecs;
        // Days a meeting's video is kept (0 or less: for ever), read on the
        // UI thread when the launch upkeep is asked for.
        std::function<int()> videoRetentionDays = [] { return 0; };
        vd::exec::Executor* executor = &vd::exec::Executor::shared();
        // When this program began: tracks last written before it belong to
        // one that has ended, and the launch sweep files them at once.
        std::chrono::system_clock::time_point programStarted = kProgramStart;
    };

    // Starts by listing the folder.
    MeetingLibraryActor();
    explicit MeetingLibraryActor(Services services);
    // Waits for queued work; nothing is delivered afterwards.
    ~MeetingLibraryActor() override;

    Subscription observeMeetings(std::function<void(const std::vector<StoredMeeting>&)> handler) override;
    Subscription observeMeetingList(std::function<void(const MeetingList&)> handler) override;
    Subscription observeUnreadable(std::function<void(const std::vector<UnreadableRecord>&)> handler) override;
    Subscription observeListingFailure(std::function<void(const std::optional<ListingFailure>&)> handler) override;
    void refresh() override;
    void open(const std::string& id, std::function<void(Outcome<std::shared_ptr<MeetingDocument>>)> done) override;
    void save(const MeetingDocument& document, std::function<void(Outcome<void>)> done) override;
    void remove(const std::string& id, std::function<void()> done) override;
    void removeMeeting(const std::string& id, std::function<void(Outcome<void>)> done) override;
    void removeVideo(const std::string& id, std::function<void(Outcome<std::optional<StoredMeeting>>)> done) override;
    void add(const StoredMeeting& meeting, const std::vector<LiveSegment>& segments,
             std::function<void(Outcome<void>)> done) override;
    void update(const std::string& id, std::function<void(StoredMeeting&)> change,
                std::function<void(Outcome<bool>)> done) override;
    void compact(const std::string& id) override;
    void setTracksInUse(std::vector<std::string> names) override;
    void keepRecordingMemo(const std::string& id, const RecordingMemo& memo) override;
    void keepLiveTranscript(const std::string& id, std::vector<LiveSegment> segments) override;
    void runMaintenance(std::function<void()> done) override;

    // Record files of the last listing that did not read.
    int unreadableEntryCount() const;

private:
    struct Shared;
    void relist();
    // The codecs with their record writes routed through the queue.
    MeetingStore::Codecs queuedCodecs() const;

    Services services_;
    std::shared_ptr<Shared> shared_;
    vd::exec::CancelToken cancel_;
    // Compactions and video passes posted and not yet returned.
    std::shared_ptr<std::atomic<int>> longPasses_ = std::make_shared<std::atomic<int>>(0);
    // Last: drained before the rest goes. Shared with the long passes,
    // which write their records through it while the library lives.
    std::shared_ptr<vd::exec::SerialQueue> queue_;
};

}  // namespace vd::app
