#include "app/Meetings/Library/MeetingLibraryActor.hpp"

#include <chrono>

#include <thread>

#include <atomic>

#include "app/Meetings/Library/LiveSegment.hpp"
#include "app/Meetings/Library/MeetingFileRules.hpp"
#include "app/core/Log.hpp"
#include "app/core/Observable.hpp"
#include "platform/exec/Guarded.hpp"

#include <map>
#include <set>

namespace vd::app {

namespace fs = std::filesystem;

// What the UI thread sees; work on the queue reaches it only through
// postToUi and a weak pointer, so it goes quiet once the library is gone.
struct MeetingLibraryActor::Shared {
    Observable<std::vector<StoredMeeting>> meetings;
    // The list last handed to the UI thread, read on the library's queue
    // only: a listing is compared with it there, so a large library that
    // did not change costs the UI thread nothing.
    MeetingList listed;
    Observable<std::vector<UnreadableRecord>> unreadableRecords;
    int unreadable = 0;
    Observable<std::optional<ListingFailure>> listingFailure;
    // The failure last logged, read on the library's queue only: a folder
    // that stays unreadable is logged once, not at every refresh.
    std::optional<ListingFailure> logged;
    // The library itself, valid on the UI thread while this lives.
    MeetingLibraryActor* owner = nullptr;
    // Read by the launch sweep off the UI thread.
    vd::exec::Guarded<std::set<std::string>> tracksInUse;
};

namespace {

// Runs DELIVER on the UI thread while SHARED lives.
template <typename Deliver>
void deliverToUi(const std::weak_ptr<void>& shared, Deliver deliver) {
    postToUi([shared, deliver = std::move(deliver)]() mutable {
        if (shared.lock()) deliver();
    });
}

}  // namespace

MeetingLibraryActor::MeetingLibraryActor() : MeetingLibraryActor(Services{}) {}

MeetingLibraryActor::MeetingLibraryActor(Services services)
    : services_(std::move(services)),
      shared_(std::make_shared<Shared>()),
      queue_(std::make_shared<vd::exec::SerialQueue>(*services_.executor)) {
    shared_->owner = this;
    relist();
}

MeetingLibraryActor::~MeetingLibraryActor() {
    cancel_.cancel();
    shared_.reset();
    queue_->drain();
    // The long passes use the services this library was given: wait until the
    // cancelled ones have returned (running queued work meanwhile, as a
    // waiting thread does here).
    while (longPasses_->load() > 0) {
        if (!services_.executor->runPending()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

namespace {
// Counts a long pass from its posting until it returns.
struct PassCount {
    explicit PassCount(std::shared_ptr<std::atomic<int>> count) : count_(std::move(count)) { ++*count_; }
    PassCount(const PassCount& other) : count_(other.count_) { ++*count_; }
    PassCount& operator=(const PassCount&) = delete;
    ~PassCount() { --*count_; }

private:
    std::shared_ptr<std::atomic<int>> count_;
};
}  // namespace

MeetingStore::Codecs MeetingLibraryActor::queuedCodecs() const {
    MeetingStore::Codecs codecs = services_.codecs;
    std::weak_ptr<vd::exec::SerialQueue> weak = queue_;
    codecs.withRecords = [weak](const std::function<void()>& step) {
        const auto queue = weak.lock();
        if (!queue) return false;
        // The pusher writes records from the shared executor: a pass's
        // read and write of a record never straddle one of its writes.
        queue->run([&step] {
            std::lock_guard hold(meeting_files::recordsLock());
            step();
        });
        return true;
    };
    return codecs;
}

Subscription MeetingLibraryActor::observeMeetings(std::function<void(const std::vector<StoredMeeting>&)> handler) {
    return shared_->meetings.observe(std::move(handler));
}

Subscription MeetingLibraryActor::observeMeetingList(std::function<void(const MeetingList&)> handler) {
    return shared_->meetings.observeSnapshot(std::move(handler));
}

Subscription MeetingLibraryActor::observeUnreadable(std::function<void(const std::vector<UnreadableRecord>&)> handler) {
    return shared_->unreadableRecords.observe(std::move(handler));
}

Subscription MeetingLibraryActor::observeListingFailure(
    std::function<void(const std::optional<ListingFailure>&)> handler) {
    return shared_->listingFailure.observe(std::move(handler));
}

int MeetingLibraryActor::unreadableEntryCount() const { return shared_->unreadable; }

void MeetingLibraryActor::refresh() { relist(); }

void MeetingLibraryActor::relist() {
    std::weak_ptr<Shared> weak = shared_;
    queue_->post([weak, directory = services_.directory] {
        MeetingStore::Listing listing;
        std::optional<ListingFailure> failure;
        try {
            const fs::path folder = directory();
            listing = MeetingStore::list(folder);
            // A folder that would not open lists as an empty one, and one
            // whose reading failed partway as the meetings read before it:
            // each is said as it is.
            if (!listing.whole()) throw fs::filesystem_error("cannot list the recordings folder", folder, listing.error());
        } catch (const fs::filesystem_error& e) {
            // Its folder cannot be made (a file in its way, no permission)
            // or read: the meetings in it, if any, are not gone.
            failure = ListingFailure{e.path1(), e.code().message()};
        } catch (const std::exception& e) {
            failure = ListingFailure{{}, e.what()};
        }
        // What a listing cut short found is not the folder: no row, and no
        // count of unreadable records, stands for it.
        if (failure) listing = {};
        if (auto shared = weak.lock(); shared && shared->logged != failure) {
            if (failure) {
                const std::string folder = failure->folder.empty() ? "" : " " + failure->folder.string();
                Log::line("library: cannot list the recordings folder" + folder + ": " + failure->reason);
            }
            shared->logged = failure;
        }
        // Only a list that changed goes to the UI thread; one that did not is
        // freed here.
        MeetingList meetings;
        if (auto shared = weak.lock()) {
            const bool same = shared->listed ? *shared->listed == listing.meetings : listing.meetings.empty();
            if (!same) {
                shared->listed = std::make_shared<const std::vector<StoredMeeting>>(std::move(listing.meetings));
                meetings = shared->listed;
            }
        }
        std::vector<StoredMeeting>().swap(listing.meetings);
        postToUi([weak, unreadable = listing.unreadable, records = std::move(listing.unreadableRecords),
                  meetings = std::move(meetings), failure = std::move(failure)]() mutable {
            if (auto shared = weak.lock()) {
                // First: an observer of the list then knows why it is empty.
                shared->listingFailure.set(std::move(failure));
                shared->unreadable = unreadable;
                shared->unreadableRecords.set(std::move(records));
                if (meetings) shared->meetings.publish(std::move(meetings));
            }
        });
    });
}

void MeetingLibraryActor::open(const std::string& id,
                               std::function<void(Outcome<std::shared_ptr<MeetingDocument>>)> done) {
    std::weak_ptr<Shared> weak = shared_;
    queue_->post([weak, id, directory = services_.directory, done = std::move(done)]() mutable {
        // The document is made on the UI thread, which alone observes it.
        struct Loaded {
            StoredMeeting record;
            std::vector<LiveSegment> segments;
        };
        auto loaded = std::make_shared<Loaded>();
        std::exception_ptr error;
        try {
            const fs::path folder = directory();
            loaded->record = MeetingStore::load(folder, id);
            try {
                loaded->segments = MeetingStore::loadSegments(folder, id);
            } catch (const std::exception&) {
                // A record without a readable transcript opens with none.
            }
        } catch (...) {
            error = std::current_exception();
        }
        deliverToUi(weak, [loaded, error, done = std::move(done)] {
            Outcome<std::shared_ptr<MeetingDocument>> outcome;
            if (error) {
                outcome.error = error;
            } else {
                outcome.value =
                    std::make_shared<MeetingDocument>(std::move(loaded->record), std::move(loaded->segments));
            }
            if (done) done(std::move(outcome));
        });
    });
}

void MeetingLibraryActor::save(const MeetingDocument& document, std::function<void(Outcome<void>)> done) {
    add(document.record(), document.segments(), std::move(done));
}

void MeetingLibraryActor::remove(const std::string& id, std::function<void()> done) {
    removeMeeting(id, [id, done = std::move(done)](Outcome<void> outcome) {
        if (!outcome.ok()) Log::line("library: couldn't delete " + id + ": " + outcome.message());
        if (done) done();
    });
}

void MeetingLibraryActor::removeMeeting(const std::string& id, std::function<void(Outcome<void>)> done) {
    std::weak_ptr<Shared> weak = shared_;
    queue_->post([weak, id, directory = services_.directory, done = std::move(done)]() mutable {
        Outcome<void> outcome;
        try {
            MeetingStore::remove(directory(), id);
        } catch (...) {
            outcome.error = std::current_exception();
        }
        deliverToUi(weak, [outcome, done = std::move(done)] {
            if (done) done(outcome);
        });
    });
    relist();
}

void MeetingLibraryActor::removeVideo(const std::string& id,
                                      std::function<void(Outcome<std::optional<StoredMeeting>>)> done) {
    std::weak_ptr<Shared> weak = shared_;
    queue_->post([weak, id, directory = services_.directory, done = std::move(done)]() mutable {
        Outcome<std::optional<StoredMeeting>> outcome;
        std::optional<fs::path> folder;
        try {
            folder = directory();
            MeetingStore::removeVideo(*folder, id);
        } catch (...) {
            outcome.error = std::current_exception();
        }
        // Also after a failure: some of the clips may be gone, and the
        // record says what is left.
        if (folder) outcome.value = MeetingStore::tryLoad(*folder, id);
        deliverToUi(weak, [outcome = std::move(outcome), done = std::move(done)] {
            if (done) done(outcome);
        });
    });
    relist();
}

void MeetingLibraryActor::add(const StoredMeeting& meeting, const std::vector<LiveSegment>& segments,
                              std::function<void(Outcome<void>)> done) {
    std::weak_ptr<Shared> weak = shared_;
    queue_->post([weak, meeting, segments, directory = services_.directory, done = std::move(done)]() mutable {
        Outcome<void> outcome;
        try {
            const fs::path folder = directory();
            MeetingStore::save(folder, meeting, segments);
            MeetingStore::removeRecordingMemo(folder, meeting.id);
        } catch (...) {
            outcome.error = std::current_exception();
        }
        deliverToUi(weak, [outcome, done = std::move(done)] {
            if (done) done(outcome);
        });
    });
    relist();
}

void MeetingLibraryActor::update(const std::string& id, std::function<void(StoredMeeting&)> change,
                                 std::function<void(Outcome<bool>)> done) {
    std::weak_ptr<Shared> weak = shared_;
    queue_->post(
        [weak, id, change = std::move(change), directory = services_.directory, done = std::move(done)]() mutable {
            Outcome<bool> outcome;
            try {
                // Read and written under the records' lock: a push under way
                // writes its own fields of the same record meanwhile.
                outcome.value = MeetingStore::modify(directory(), id, change).has_value();
            } catch (...) {
                outcome.error = std::current_exception();
            }
            deliverToUi(weak, [outcome, done = std::move(done)] {
                if (done) done(outcome);
            });
        });
    relist();
}

void MeetingLibraryActor::setTracksInUse(std::vector<std::string> names) {
    shared_->tracksInUse.set(std::set<std::string>(names.begin(), names.end()));
}

void MeetingLibraryActor::keepRecordingMemo(const std::string& id, const RecordingMemo& memo) {
    queue_->post([id, memo, directory = services_.directory] {
        try {
            MeetingStore::saveRecordingMemo(directory(), id, memo);
        } catch (const std::exception& e) {
            // The recording goes on; filed after a crash, it takes the title
            // its tracks' time gives.
            Log::line(std::string("library: could not keep the recording's memo: ") + e.what());
        }
    });
}

void MeetingLibraryActor::keepLiveTranscript(const std::string& id, std::vector<LiveSegment> segments) {
    queue_->post([id, segments = std::move(segments), directory = services_.directory] {
        try {
            MeetingStore::saveLiveTranscript(directory(), id, segments);
        } catch (const std::exception& e) {
            // The recording goes on, and its stop files the transcript.
            Log::line(std::string("library: could not keep the live transcript: ") + e.what());
        }
    });
}

void MeetingLibraryActor::compact(const std::string& id) {
    std::weak_ptr<Shared> weak = shared_;
    services_.executor->post([weak, id, directory = services_.directory, codecs = queuedCodecs(),
                              token = cancel_.child(), pass = PassCount(longPasses_)] {
        const vd::exec::CancelScope scope(token);
        try {
            const fs::path folder = directory();
            const std::int64_t audio = MeetingStore::compactAudio(folder, id, codecs);
            if (audio > 0) Log::line("library: compressed " + id + ", freed " + formattedByteCount(audio));
            token.throwIfCancelled();
            const std::int64_t video = MeetingStore::compactVideo(folder, id, codecs);
            if (video > 0) Log::line("library: compacted video for " + id + ", freed " + formattedByteCount(video));
        } catch (const std::exception&) {
            // Stopped with the program, or no folder: the tracks stay as
            // recorded, and the next launch's upkeep compacts the clips left.
        }
        postToUi([weak] {
            if (auto shared = weak.lock()) shared->owner->relist();
        });
    });
}

void MeetingLibraryActor::runMaintenance(std::function<void()> done) {
    std::weak_ptr<Shared> weak = shared_;
    auto* executor = services_.executor;
    // Settings are read here, on the UI thread.
    const int days = services_.videoRetentionDays ? services_.videoRetentionDays() : 0;
    queue_->post([weak, executor, directory = services_.directory, repair = services_.repairTracks,
                  codecs = queuedCodecs(), days, started = services_.programStarted, token = cancel_.child(),
                  done = std::move(done), passes = longPasses_]() mutable {
        fs::path folder;
        try {
            folder = directory();
        } catch (const std::exception&) {
            // No folder can be made: nothing to look after.
            deliverToUi(weak, [done = std::move(done)] {
                if (done) done();
            });
            return;
        }
        std::set<std::string> inUse;
        if (auto shared = weak.lock()) inUse = shared->tracksInUse.get();
        try {
            if (repair) {
                // A repaired header does not make the audio newer: the sweep
                // judges tracks by when they were last recorded to.
                std::map<fs::path, fs::file_time_type> written;
                std::error_code ec;
                for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
                    std::error_code timeError;
                    if (MeetingStore::isAudioFile(it->path())) {
                        const auto at = fs::last_write_time(it->path(), timeError);
                        if (!timeError) written[it->path()] = at;
                    }
                }
                repair(folder);
                for (const auto& [file, at] : written) {
                    std::error_code timeError;
                    if (fs::last_write_time(file, timeError) != at && !timeError)
                        fs::last_write_time(file, at, timeError);
                }
            }
            // A write the program was killed in the middle of leaves its
            // temporary file; the file it was replacing is whole.
            if (const int swept = MeetingStore::sweepTemporaries(folder); swept > 0) {
                Log::line("library: removed " + std::to_string(swept) + " unfinished temporary file(s) or folder(s)");
            }
            const int unreadable = MeetingStore::list(folder).unreadable;
            if (unreadable > 0) {
                Log::line("library: " + std::to_string(unreadable) +
                          " unreadable meeting entr(ies) — orphan sweep is standing down and disk will not be "
                          "reclaimed until they are fixed or moved out of " +
                          folder.string());
            }
            const auto reclaimed =
                MeetingStore::reclaimOrphanedAudio(folder, std::chrono::system_clock::now(), inUse, started);
            if (reclaimed.files > 0) {
                Log::line("library: reclaimed " + std::to_string(reclaimed.files) + " orphaned audio file(s), " +
                          formattedByteCount(reclaimed.bytes));
            }
            for (const auto& id : reclaimed.adopted) {
                Log::line("library: kept the unfiled recording " + id + " as a meeting");
            }
        } catch (const std::exception& e) {
            Log::line(std::string("library: sweep failed: ") + e.what());
        }
        postToUi([weak] {
            if (auto shared = weak.lock()) shared->owner->relist();
        });
        // The video pass can take long: it runs beside the queue.
        executor->post([weak, folder, days, codecs, token, done = std::move(done), pass = PassCount(passes)]() mutable {
            {
                const vd::exec::CancelScope scope(token);
                try {
                    MeetingStore::maintainVideo(folder, days, codecs);
                } catch (const std::exception&) {
                    // Stopped with the program: the next launch goes on.
                }
            }
            deliverToUi(weak, [weak, done = std::move(done)] {
                if (auto shared = weak.lock()) shared->owner->relist();
                if (done) done();
            });
        });
    });
}

}  // namespace vd::app
