/*
 * Keeps one in-memory snapshot that the getters read directly and that `publish()` hands to the
 * registered observer. Requests travelling the other way are only logged, as strings in `calls` or
 * entries in `titles`, except that cancelling also drops the waiting setup.
 */
#pragma once

// A recording session the page's tests drive: they set its snapshot and
// transcript and read what the page asked of it.

#include <memory>
#include <string>
#include <vector>

#include "app/Meetings/Session/SetupInterfaces.hpp"
#include "tests/app/Meetings/Session/NullRecordingSession.hpp"

namespace vd::app::workspace::testing {

struct PageSession : vd::test::NullRecordingSession {
    RecordingSnapshot current;
    // Owns the waiting setup; `setup()` lends a raw pointer that dangles once this is reset or
    // replaced.
    std::unique_ptr<MeetingRecordingSetup> pending;
    // Holds a single observer: a second `observe()` replaces the first.
    std::function<void(const RecordingSnapshot&)> handler;
    std::function<void(const std::vector<LiveSegment>&)> segmentsHandler;
    std::vector<std::string> titles;
    std::vector<std::string> calls;

    RecordingState state() const override { return current.state; }
    std::optional<ActiveMeeting> active() const override { return current.active; }
    RecordingSnapshot snapshot() const override { return current; }
    Subscription observe(std::function<void(const RecordingSnapshot&)> h) override {
        handler = std::move(h);
        // The observer gets the current snapshot during registration, before `observe()` returns.
        // `observeSegments()` makes no such first call.
        handler(current);
        return {};
    }
    Subscription observeSegments(std::function<void(const std::vector<LiveSegment>&)> h) override {
        segmentsHandler = std::move(h);
        return {};
    }
    MeetingRecordingSetup* setup() override { return pending.get(); }
    void requestSetup(const RecordingDestination& destination) override {
        // Without a project the entry is just "requestSetup:". No setup opens here; that takes
        // `openSetup()`.
        calls.push_back("requestSetup:" + destination.projectId.value_or(""));
    }
    void cancelSetup() override {
        calls.push_back("cancelSetup");
        pending.reset();
    }
    void dismissReview() override { calls.push_back("dismissReview"); }
    void setTitle(const std::string& title) override { titles.push_back(title); }
    void setLocalDestination(const std::string& projectId, const std::optional<std::string>& folderId) override {
        // Project "p1" without a folder is logged as "destination:p1/".
        calls.push_back("destination:" + projectId + "/" + folderId.value_or(""));
    }

    // Publishes a new state (and what else the test changed in CURRENT).
    void publish() {
        // The state may be changed before anything observes, when the handler is still empty and
        // calling it would throw.
        if (handler) handler(current);
    }
    void set(RecordingState::Kind kind, std::string message = {}) {
        current.state = {kind, std::move(message)};
        publish();
    }
    // A setup waits, titled TITLE.
    void openSetup(const std::string& title) {
        RecordingDestination destination;
        destination.title = title;
        pending = std::make_unique<MeetingRecordingSetup>(destination, Settings{});
        pending->setTitle(title);
        // Observers hear nothing of this until `publish()` or `set()` is called.
        current.setupPending = true;
    }
    void startRecording(const std::string& id, std::chrono::system_clock::time_point startedAt) {
        // The setup is cleared and the meeting filled in before the closing `set()`, so observers
        // see the whole change in one call.
        pending.reset();
        current.setupPending = false;
        ActiveMeeting meeting;
        meeting.localId = id;
        meeting.isLocal = true;
        meeting.startedAt = startedAt;
        current.active = meeting;
        set(RecordingState::Kind::recording);
    }
};

}  // namespace vd::app::workspace::testing
