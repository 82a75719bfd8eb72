/*
 * Lets a test decide when work started by the models ends, and how. HeldLibrary queues the
 * callbacks of record updates and runs them on the thread that calls finishNext() or failNext().
 * RecordingFiling instead blocks the pushing thread on a condition variable, so the test's thread
 * and the pushing threads share its state under one mutex. The remaining overrides do nothing or
 * hand the meeting back unchanged; those that take a completion callback drop it, so a test must
 * not wait for one.
 */
#pragma once

// Fakes of the transcript room's tests: a library whose record updates
// finish when the test says, and a filing service that records each push
// of speaker names and can hold it until released.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/MeetingWorkspace/Transcript/SpeakerNamingModel.hpp"
#include "app/Meetings/Library/LibraryInterfaces.hpp"
#include "app/Meetings/Pusher/PusherInterfaces.hpp"
#include "app/Meetings/Transcription/TranscriptionInterfaces.hpp"

namespace vd::test::transcript {

using vd::app::LiveSegment;
using vd::app::StoredMeeting;

// A negative end means a segment of one second: a start of 75'400 then ends at 76'400.
inline LiveSegment segmentAt(std::int64_t startMs, std::string key, std::string text, std::int64_t endMs = -1) {
    LiveSegment s;
    s.startMs = startMs;
    s.endMs = endMs < 0 ? startMs + 1000 : endMs;
    s.speakerKey = std::move(key);
    s.text = std::move(text);
    return s;
}

// A naming model signed in as "Ana Lee", with no library or pushes.
inline std::unique_ptr<vd::app::workspace::transcript::SpeakerNamingModel> signedInNaming() {
    vd::app::workspace::transcript::SpeakerNamingModel::Services services;
    services.accountName = [] { return std::optional<std::string>("Ana Lee"); };
    return std::make_unique<vd::app::workspace::transcript::SpeakerNamingModel>(services);
}

// The queue has no lock, so updates must be made and finished on one thread.
class HeldLibrary : public vd::app::StoredMeetings {
public:
    struct Update {
        std::string id;
        std::function<void(StoredMeeting&)> change;
        std::function<void(vd::app::Outcome<bool>)> done;
    };
    std::deque<Update> updates;
    // The one record that changes are applied to, whatever id the update named. A test that cares
    // about the id reads it from the queue.
    StoredMeeting record;

    // Applies the oldest waiting update to RECORD and reports success, or
    // fails it with MESSAGE.
    void failNext(std::exception_ptr error) {
        // The update leaves the queue before its callback runs, so a callback that starts another
        // update finds the queue in order. At least one update must be waiting, since front() of
        // an empty deque is undefined.
        auto update = std::move(updates.front());
        updates.pop_front();
        // An empty value with an error means failure. The change is never run, so the record stays
        // as it was.
        update.done({std::nullopt, std::move(error)});
    }
    // An empty message means success; other text fails the update without touching the record.
    void finishNext(const std::string& failure = {}) {
        auto update = std::move(updates.front());
        updates.pop_front();
        if (!failure.empty()) {
            update.done({std::nullopt, std::make_exception_ptr(std::runtime_error(failure))});
            return;
        }
        // The change comes before the report, so the callback already finds the new record.
        update.change(record);
        update.done({true, nullptr});
    }

    vd::app::Subscription observeMeetings(std::function<void(const std::vector<StoredMeeting>&)>) override {
        return {};
    }
    void refresh() override {}
    void open(const std::string&,
              std::function<void(vd::app::Outcome<std::shared_ptr<vd::app::MeetingDocument>>)>) override {}
    void save(const vd::app::MeetingDocument&, std::function<void(vd::app::Outcome<void>)>) override {}
    void remove(const std::string&, std::function<void()>) override {}
    void removeVideo(const std::string&,
                     std::function<void(vd::app::Outcome<std::optional<StoredMeeting>>)>) override {}
    void add(const StoredMeeting&, const std::vector<LiveSegment>&,
             std::function<void(vd::app::Outcome<void>)>) override {}
    void update(const std::string& id, std::function<void(StoredMeeting&)> change,
                std::function<void(vd::app::Outcome<bool>)> done) override {
        // Neither callback runs here, so the caller sees an update that is still under way until
        // the test finishes it.
        updates.push_back({id, std::move(change), std::move(done)});
    }
    void compact(const std::string&) override {}
    void setTracksInUse(std::vector<std::string>) override {}
    void runMaintenance(std::function<void()>) override {}
};

// Pushes of speaker names: each records the names it was given; while
// HOLD is set a push waits until release().
class RecordingFiling : public vd::app::MeetingFiling {
public:
    // The pushing thread reads this after its wait. Set it before the push starts, or before
    // release() while the push is held; the mutex taken in release() then makes the new text
    // visible.
    std::string failure;  // set: every push throws this

    std::vector<vd::app::StoredMeeting::Names> pushedNames() {
        std::lock_guard lock(mutex_);
        return pushed_;
    }
    // Counts the pushes that have begun and not yet got past the hold, so a test can wait until
    // one is held or see whether two overlap.
    int running() {
        std::lock_guard lock(mutex_);
        return running_;
    }
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        // Wakes all waiters, since several pushes may be held at once, and does so after the lock
        // is gone so that they can take it.
        wake_.notify_all();
    }

    StoredMeeting pushSpeakerNames(const StoredMeeting& meeting) override {
        std::unique_lock lock(mutex_);
        // Recorded before the wait, so a held push already shows in pushedNames(). A meeting
        // without names is recorded as an empty set.
        pushed_.push_back(meeting.speakerNames.value_or(StoredMeeting::Names{}));
        ++running_;
        // Waiting gives up the mutex, which lets the test call running() and release() meanwhile.
        // With no hold set the condition is already true and the push goes straight on.
        wake_.wait(lock, [this] { return !held_; });
        --running_;
        if (!failure.empty()) throw std::runtime_error(failure);
        StoredMeeting accepted = meeting;
        // Success is reported as a copy whose pushed names equal the names given; the caller's
        // meeting is not changed.
        accepted.speakerNamesPushed = meeting.speakerNames;
        return accepted;
    }
    StoredMeeting push(const StoredMeeting& meeting, const std::optional<vd::app::RecordingDestination>&) override {
        return meeting;
    }
    StoredMeeting pushNotes(const StoredMeeting& meeting) override { return meeting; }
    void sendApprovedTasks(const StoredMeeting&) override {}
    void pushInBackground(QObject*, StoredMeeting, std::optional<vd::app::RecordingDestination>,
                          std::function<void(vd::app::Outcome<StoredMeeting>)>) override {}

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<vd::app::StoredMeeting::Names> pushed_;
    int running_ = 0;
    bool held_ = false;
};

}  // namespace vd::test::transcript
