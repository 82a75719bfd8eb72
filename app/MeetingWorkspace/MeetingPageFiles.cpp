#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <utility>

#include "app/MeetingWorkspace/MeetingWorkspaceInterfaces.hpp"
#include "app/core/UiDispatch.hpp"
#include "platform/exec/SerialQueue.hpp"
#include "platform/paths/FileGuards.hpp"

namespace vd::app::workspace {

void takeDestination(StoredMeeting& record, const StoredMeeting& page) {
    record.targetProjectId = page.targetProjectId;
    record.targetFolderId = page.targetFolderId;
    record.targetAgenda = page.targetAgenda;
    // A meeting the page moved to another project; a copy without one (made
    // before the meeting was filed) never unfiles it.
    if (page.projectId) record.projectId = page.projectId;
}

namespace {

class DiskPageFiles final : public MeetingPageFiles {
public:
    explicit DiskPageFiles(std::function<std::filesystem::path()> directory) : directory_(std::move(directory)) {}

    std::vector<MeetingMarker> markers(const std::string& id) override {
        return MeetingStore::markers(directory_(), id);
    }
    void saveMarkers(const std::string& id, const std::vector<MeetingMarker>& markers) override {
        if (forgotten(id)) return;
        MeetingStore::saveMarkers(directory_(), id, markers);
    }
    void saveNotesHTML(const std::string& id, const std::string& html) override {
        if (forgotten(id)) return;
        MeetingStore::saveNotesHTML(directory_(), id, html);
    }
    void saveNotes(const std::string& id, const std::string& markdown) override {
        if (forgotten(id)) return;
        MeetingStore::saveNotes(directory_(), id, markdown);
    }
    std::optional<std::string> notesState(const std::string& id) override {
        return MeetingStore::notesState(directory_(), id);
    }
    void saveNotesState(const std::string& id, const std::string& state) override {
        if (forgotten(id)) return;
        MeetingStore::saveNotesState(directory_(), id, state);
    }
    std::optional<std::string> notesHTML(const std::string& id) override {
        return MeetingStore::notesHTML(directory_(), id);
    }
    std::filesystem::path setAsideNotesState(const std::string& id) override {
        if (!MeetingStore::isPlainName(id)) throw std::runtime_error("not a meeting's id: " + id);
        return paths::setAside(directory_() / (id + ".notes.ystate"));
    }
    std::optional<StoredMeeting> record(const std::string& id) override {
        return MeetingStore::tryLoad(directory_(), id);
    }
    void forget(const std::string& id) override {
        std::lock_guard hold(lock_);
        forgotten_.insert(id);
    }
    std::string failureInWords(const std::exception& error) override {
        std::filesystem::path folder;
        try {
            folder = directory_();
        } catch (const std::exception&) {
            // The folder that cannot be made is named by the error itself.
        }
        return MeetingStore::writeFailureInWords(error, folder);
    }
    std::string notesMarkdown(const std::string& id) override { return MeetingStore::notes(directory_(), id); }

    void saveRecord(const StoredMeeting& meeting) override {
        if (forgotten(meeting.id)) return;
        // Onto the record as it is now, under the store's lock: a page's
        // copy may be older than what the pusher or the library wrote
        // since, and only the fields the page writes here are its own.
        MeetingStore::modify(
            directory_(), meeting.id, [&meeting](StoredMeeting& record) { takeDestination(record, meeting); },
            meeting);
    }

private:
    bool forgotten(const std::string& id) {
        std::lock_guard hold(lock_);
        return forgotten_.count(id) > 0;
    }

    const std::function<std::filesystem::path()> directory_;
    std::mutex lock_;
    std::set<std::string> forgotten_;
};

}  // namespace

std::shared_ptr<MeetingPageFiles> diskMeetingPageFiles(std::filesystem::path directory) {
    return std::make_shared<DiskPageFiles>([directory = std::move(directory)] { return directory; });
}

std::shared_ptr<MeetingPageFiles> diskMeetingPageFiles(std::function<std::filesystem::path()> directory) {
    return std::make_shared<DiskPageFiles>(std::move(directory));
}

PageFileQueue offUiPageFileQueue() {
    // Shared by the queue's copies, and kept until its last one goes; what
    // it holds then still runs (the queue waits for it).
    auto queue = std::make_shared<exec::SerialQueue>();
    return [queue](std::function<void()> work, std::function<void()> done) {
        queue->post([work = std::move(work), done = std::move(done)]() mutable {
            work();
            postToUi(std::move(done));
        });
    };
}

}  // namespace vd::app::workspace
