/*
 * Keeps notes whose write failed in memory and writes them again through the queue until they
 * land. keep() stores the text and arms a timer, the timer runs retry(), and retry() queues one
 * write() per waiting meeting, whose completion arms the timer again while something still waits.
 * Write numbers decide which text wins, both here and on disk. The mutex guards the maps, which
 * the queue's work and the UI thread share; the timer handle and the self reference are touched
 * without it. Page files wrapped by over() read the waiting text first.
 */
#include "app/MeetingWorkspace/Page/UnsavedNotes.hpp"

#include <QTimer>

#include <exception>

#include "app/core/Log.hpp"

namespace vd::app::workspace {

namespace {

// The page files with the waiting notes read in place of the file's.
class WaitingNotesFiles : public MeetingPageFiles {
public:
    // The forget() of the list is private, so the wrapper reaches it through the callback that
    // over() builds inside the class.
    WaitingNotesFiles(std::shared_ptr<MeetingPageFiles> files, std::weak_ptr<UnsavedNotes> unsaved,
                      std::function<void(const std::string&)> forgotten)
        : files_(std::move(files)), unsaved_(std::move(unsaved)), forgotten_(std::move(forgotten)) {}

    std::vector<MeetingMarker> markers(const std::string& id) override { return files_->markers(id); }
    void saveMarkers(const std::string& id, const std::vector<MeetingMarker>& markers) override {
        files_->saveMarkers(id, markers);
    }
    // Waiting text wins over the file because it is newer than what the disk holds; with nothing
    // waiting, the file answers.
    std::optional<std::string> notesHTML(const std::string& id) override {
        if (auto waiting = pending(id)) return waiting;
        return files_->notesHTML(id);
    }
    void saveNotesHTML(const std::string& id, const std::string& html) override { files_->saveNotesHTML(id, html); }
    void saveNotes(const std::string& id, const std::string& markdown) override { files_->saveNotes(id, markdown); }
    std::optional<std::string> notesState(const std::string& id) override { return files_->notesState(id); }
    void saveNotesState(const std::string& id, const std::string& state) override {
        files_->saveNotesState(id, state);
    }
    std::filesystem::path setAsideNotesState(const std::string& id) override { return files_->setAsideNotesState(id); }
    std::optional<StoredMeeting> record(const std::string& id) override { return files_->record(id); }
    // The files go first: if they throw, the waiting text is not dropped.
    void forget(const std::string& id) override {
        files_->forget(id);
        forgotten_(id);
    }
    std::string failureInWords(const std::exception& error) override { return files_->failureInWords(error); }
    void saveRecord(const StoredMeeting& meeting) override { files_->saveRecord(meeting); }
    // The Markdown copy on disk is older than the waiting HTML: the HTML
    // is read instead.
    std::string notesMarkdown(const std::string& id) override {
        if (pending(id)) return {};
        return files_->notesMarkdown(id);
    }

private:
    // The wrapper holds the list weakly, so it does not keep it alive. Once the list is gone,
    // reads fall through to the files.
    std::optional<std::string> pending(const std::string& id) const {
        const auto unsaved = unsaved_.lock();
        return unsaved ? unsaved->pendingHTML(id) : std::nullopt;
    }
    std::shared_ptr<MeetingPageFiles> files_;
    std::weak_ptr<UnsavedNotes> unsaved_;
    std::function<void(const std::string&)> forgotten_;
};

}  // namespace

UnsavedNotes::UnsavedNotes(Services services) : services_(std::move(services)) {}

UnsavedNotes::~UnsavedNotes() {
    if (retryTimer_) retryTimer_();
}

std::string UnsavedNotes::noticeTitle(const std::string& meetingTitle) {
    if (meetingTitle.empty()) return "Couldn't save the notes of this meeting";
    return "Couldn't save the notes of \u201c" + meetingTitle + "\u201d";
}

// The failure text comes first and should be a finished sentence, since another one follows it
// after a space.
std::string UnsavedNotes::noticeBody(const std::string& failure) {
    return failure + " They are written once there is room; until then this computer keeps them.";
}

bool UnsavedNotes::write(MeetingPageFiles& files, const std::string& id, std::uint64_t number,
                         const std::string& html, const std::optional<std::string>& markdown) {
    {
        std::lock_guard lock(mutex_);
        const auto landed = landed_.find(id);
        // Only a strictly later write blocks this one. With 7 landed, write 5 returns false and
        // leaves the disk alone, while 7 itself may be written again.
        if (landed != landed_.end() && landed->second > number) return false;
    }
    // The disk is written without the mutex, so readers on the UI thread don't wait for it. If
    // this throws, the landed number and the waiting entry stay as they were, and the text remains
    // available for another attempt.
    files.saveNotesHTML(id, html);
    {
        std::lock_guard lock(mutex_);
        landed_[id] = number;
        // What waited is older than what landed.
        const auto waiting = waiting_.find(id);
        // Landing 7 drops a waiting 6 or 7 but keeps a waiting 8, which still has to be written.
        if (waiting != waiting_.end() && waiting->second.number <= number) waiting_.erase(waiting);
    }
    if (!markdown) return true;
    try {
        files.saveNotes(id, *markdown);
    } catch (const std::exception& error) {
        // The HTML holds the notes; without this copy the next opening
        // reads them from it.
        Log::line(std::string("notes: could not keep the editor's own copy: ") + error.what());
    }
    return true;
}

void UnsavedNotes::keep(const std::string& id, const std::string& title, std::uint64_t number, std::string html,
                        std::optional<std::string> markdown, const std::string& failure) {
    bool told = false;
    {
        std::lock_guard lock(mutex_);
        const auto landed = landed_.find(id);
        // An equal number counts as landed here, unlike in write(): if 5 is on disk, keeping 4 or
        // 5 would only queue text the disk already has or has passed.
        if (landed != landed_.end() && landed->second >= number) return;
        auto it = waiting_.find(id);
        if (it != waiting_.end()) {
            if (it->second.number >= number) return;
            // Newer notes of the same meeting: the user was told already,
            // unless the cause is another one now.
            told = it->second.failure == failure;
        }
        Waiting& waiting = waiting_[id];
        waiting.number = number;
        waiting.title = title;
        waiting.html = std::move(html);
        waiting.markdown = std::move(markdown);
        waiting.failure = failure;
    }
    Log::line("notes: couldn't save the notes of " + id + ": " + failure + "; written again until they land");
    // Called after the mutex is released: it is not recursive, so a callback that asked for the
    // unwritten titles under the lock would deadlock.
    if (!told && services_.notify) services_.notify(noticeTitle(title), noticeBody(failure));
    // The timer holds only a weak reference. Without this one, the list and its notes would go
    // with their last outside owner before the retry ran.
    self_ = shared_from_this();
    scheduleRetry();
}

void UnsavedNotes::holding(const std::string& id, const std::string& title) {
    std::lock_guard lock(mutex_);
    held_[id] = title;
}

void UnsavedNotes::released(const std::string& id) {
    std::lock_guard lock(mutex_);
    held_.erase(id);
}

std::vector<std::string> UnsavedNotes::unwrittenTitles() const {
    std::lock_guard lock(mutex_);
    // Starts from the held titles and lays the waiting ones over them by id, so a meeting in both
    // maps is listed once, under its waiting title. Two meetings with the same title still give
    // two entries.
    std::map<std::string, std::string> byId = held_;
    for (const auto& [id, waiting] : waiting_) byId[id] = waiting.title;
    std::vector<std::string> titles;
    for (const auto& [id, title] : byId) titles.push_back(title);
    return titles;
}

std::optional<std::string> UnsavedNotes::pendingHTML(const std::string& id) const {
    std::lock_guard lock(mutex_);
    const auto it = waiting_.find(id);
    if (it == waiting_.end()) return std::nullopt;
    // Returns a copy made under the lock, so the caller's text stays valid if the entry is
    // replaced or erased right after.
    return it->second.html;
}

// Needs this object to be owned by a shared_ptr; otherwise the weak reference is empty and the
// wrapper never finds waiting text.
std::shared_ptr<MeetingPageFiles> UnsavedNotes::over(std::shared_ptr<MeetingPageFiles> files) {
    std::weak_ptr<UnsavedNotes> weak = weak_from_this();
    return std::make_shared<WaitingNotesFiles>(std::move(files), weak, [weak](const std::string& id) {
        if (const auto unsaved = weak.lock()) unsaved->forget(id);
    });
}

void UnsavedNotes::forget(const std::string& id) {
    std::lock_guard lock(mutex_);
    waiting_.erase(id);
    held_.erase(id);
}

void UnsavedNotes::scheduleRetry() {
    // One timer serves all meetings: a second failure while it is armed joins the coming round
    // instead of starting its own.
    if (retryTimer_) return;
    std::weak_ptr<UnsavedNotes> weak = weak_from_this();
    auto work = [weak] {
        if (const auto unsaved = weak.lock()) {
            // Cleared before retry(), or the check at the top of scheduleRetry() would take the
            // fired timer for an armed one and no further round would start.
            unsaved->retryTimer_ = nullptr;
            unsaved->retry();
        }
    };
    if (services_.after) {
        retryTimer_ = services_.after(kRetryDelay, std::move(work));
        return;
    }
    // This singleShot gives no handle to stop it, so cancelling sets a shared flag that the timer
    // reads when it fires.
    auto cancelled = std::make_shared<bool>(false);
    QTimer::singleShot(kRetryDelay, [cancelled, work = std::move(work)] {
        if (!*cancelled) work();
    });
    retryTimer_ = [cancelled] { *cancelled = true; };
}

void UnsavedNotes::retry() {
    struct Attempt {
        std::string id;
        Waiting waiting;
    };
    if (!services_.files || !services_.queue) return;
    std::vector<Attempt> attempts;
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, waiting] : waiting_) {
            // An entry whose attempt is still queued is passed over, so a new round doesn't queue
            // the same text twice.
            if (waiting.retrying) continue;
            waiting.retrying = true;
            // The attempt takes its own copy, so the queued write needs no lock and keep() may
            // replace the entry meanwhile.
            attempts.push_back({id, waiting});
        }
    }
    for (auto& attempt : attempts) {
        auto failure = std::make_shared<std::optional<std::string>>();
        // Shared by the two callbacks: the work sets it, the completion reads it. It stays false
        // when the write throws or a later one has already landed.
        auto landed = std::make_shared<bool>(false);
        services_.queue(
            [self = shared_from_this(), files = services_.files, attempt, failure, landed] {
                try {
                    *landed = self->write(*files, attempt.id, attempt.waiting.number, attempt.waiting.html,
                                          attempt.waiting.markdown);
                } catch (const std::exception& error) {
                    *failure = files->failureInWords(error);
                }
            },
            [self = shared_from_this(), attempt, failure, landed] {
                bool empty = false;
                {
                    std::lock_guard lock(self->mutex_);
                    const auto it = self->waiting_.find(attempt.id);
                    if (it != self->waiting_.end() && it->second.number == attempt.waiting.number)
                        it->second.retrying = false;
                    // Read under the lock together with the entry, then used after it, so that the
                    // callbacks below run unlocked.
                    empty = self->waiting_.empty();
                }
                if (*landed) {
                    Log::line("notes: the notes of " + attempt.id + " are written now");
                    if (self->services_.written) self->services_.written(attempt.id, attempt.waiting.html);
                }
                if (empty) {
                    // Nothing waits: no longer held by itself.
                    if (self->retryTimer_) self->retryTimer_();
                    // An earlier completion of the same round may have armed the timer. With two
                    // meetings waiting, the first to land finds one left and schedules a retry;
                    // the second finds none and cancels it.
                    self->retryTimer_ = nullptr;
                    // Safe to drop inside this callback, because its captured reference keeps the
                    // object alive until it returns.
                    self->self_.reset();
                    return;
                }
                self->scheduleRetry();
            });
    }
}

}  // namespace vd::app::workspace
