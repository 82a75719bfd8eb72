#pragma once

// The notes whose write failed (a full disk) once no page holds them: the
// user went back to the library or opened another meeting before the disk
// took them. One list for every page, so it outlives the page that handed
// them over: it writes them again until they land, tells the user once
// which meeting's notes wait, and a page opened on that meeting reads the
// waiting text, not the older file.
//
// Every write of a meeting's notes takes a number from here, in the order
// the writes are queued; the disk never goes back to an older text than
// one that has landed, whichever page queued it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/MeetingWorkspace/MeetingWorkspaceInterfaces.hpp"

namespace vd::app::workspace {

class UnsavedNotes : public std::enable_shared_from_this<UnsavedNotes> {
public:
    using Cancel = std::function<void()>;
    struct Services {
        // The recordings folder's page files and the one queue their writes
        // run through, in order, off the UI thread.
        std::shared_ptr<MeetingPageFiles> files;
        PageFileQueue queue;
        // Runs WORK on the UI thread after DELAY; unset: a Qt timer.
        std::function<Cancel(std::chrono::milliseconds delay, std::function<void()> work)> after;
        // Tells the user (a desktop notification); unset: the log only.
        std::function<void(const std::string& title, const std::string& body)> notify;
        // The notes of ID have landed as HTML.
        std::function<void(const std::string& id, const std::string& html)> written;
    };

    // Waiting notes are written again this often until they land.
    static constexpr std::chrono::milliseconds kRetryDelay{1000};

    explicit UnsavedNotes(Services services);
    ~UnsavedNotes();
    UnsavedNotes(const UnsavedNotes&) = delete;
    UnsavedNotes& operator=(const UnsavedNotes&) = delete;

    // The number of the next write of any meeting's notes (UI thread).
    std::uint64_t nextWrite() { return ++lastNumber_; }

    // Writes write NUMBER of meeting ID's notes through FILES: the HTML,
    // then the editor's own MARKDOWN copy (whose failure is only logged:
    // the HTML holds the notes). Nothing, and false, when a later write of
    // ID has landed. Throws the HTML's failure. Blocking: on the queue.
    bool write(MeetingPageFiles& files, const std::string& id, std::uint64_t number, const std::string& html,
               const std::optional<std::string>& markdown);

    // Write NUMBER of the notes of meeting ID (titled TITLE) failed with
    // FAILURE (in words) and no page holds them any more: they wait here,
    // unless a later write of ID has been kept or has landed. UI thread.
    void keep(const std::string& id, const std::string& title, std::uint64_t number, std::string html,
              std::optional<std::string> markdown, const std::string& failure);

    // The notes of ID waiting to be written; none when nothing waits.
    // Any thread.
    std::optional<std::string> pendingHTML(const std::string& id) const;

    // An open page holds notes of meeting ID (titled TITLE) whose write
    // failed, and tries them again itself; released when they land, go
    // with the meeting, or are kept here. UI thread.
    void holding(const std::string& id, const std::string& title);
    void released(const std::string& id);
    // The titles of the meetings whose notes have not been written, kept
    // here or held by a page: quitting now would lose them. Any thread.
    std::vector<std::string> unwrittenTitles() const;

    // FILES, whose notes read the waiting text where there is one, and
    // whose forget() drops what waits for a deleted meeting.
    std::shared_ptr<MeetingPageFiles> over(std::shared_ptr<MeetingPageFiles> files);

    // What the user is told when notes wait.
    static std::string noticeTitle(const std::string& meetingTitle);
    static std::string noticeBody(const std::string& failure);

private:
    struct Waiting {
        std::uint64_t number = 0;
        std::string title;
        std::string html;
        std::optional<std::string> markdown;
        std::string failure;
        bool retrying = false;
    };
    void scheduleRetry();
    void retry();
    void forget(const std::string& id);

    Services services_;
    std::uint64_t lastNumber_ = 0;
    mutable std::mutex mutex_;
    // Under MUTEX_: what waits, and the latest write of each id that landed.
    std::map<std::string, Waiting> waiting_;
    std::map<std::string, std::uint64_t> landed_;
    std::map<std::string, std::string> held_;  // by a page: id to title
    Cancel retryTimer_;
    // Held while notes wait: no page need be there for them to be written.
    std::shared_ptr<UnsavedNotes> self_;
};

}  // namespace vd::app::workspace
