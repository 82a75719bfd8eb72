/*
 * Stands in for a live recording session and wires the root model's navigation callbacks to a real
 * AppModel, so tests can drive the model without audio. A test changes the session through the
 * publish helpers, which store the new snapshot and then run each registered handler
 * synchronously, so the effects are visible on the next line. Commands coming back from the model
 * are counted, and some also move the state. A stop can be split in two, with the test choosing
 * when it completes.
 */
#pragma once

// A recording session whose snapshot and levels the test publishes, and the
// window's navigation (the shell's model) handed to the root model the way
// the program hands it.

#include <functional>
#include <memory>
#include <vector>

#include "app/library/Root/RootModel.hpp"
#include "app/shell/AppModel.hpp"
#include "tests/app/Meetings/Session/NullRecordingSession.hpp"

namespace vd::app::library::testing {

class ScriptedSession : public vd::test::NullRecordingSession {
public:
    RecordingSnapshot current;
    int pauses = 0, resumes = 0, stops = 0, dismissals = 0;
    // A stop that finishes the meeting the way the session does: through
    // finalizing to its review, then DONE. Held back while set.
    bool finishesToReview = false;
    // Holds the second half of a stop, and is empty unless stop() ran with finishesToReview set.
    std::function<void()> heldStop;

    RecordingState state() const override { return current.state; }
    std::optional<ActiveMeeting> active() const override { return current.active; }
    RecordingSnapshot snapshot() const override { return current; }
    Subscription observe(std::function<void(const RecordingSnapshot&)> handler) override {
        // The handler gets the current snapshot before it is stored, so state set on the session
        // before an observer is built reaches it during registration.
        handler(current);
        snapshotHandlers.push_back(std::move(handler));
        // The returned Subscription is empty and nothing removes a handler, so do not publish once
        // an observer has been destroyed.
        return {};
    }
    Subscription observeLevels(std::function<void(std::pair<float, float>)> handler) override {
        handler({0, 0});
        levelHandlers.push_back(std::move(handler));
        return {};
    }
    void pause() override {
        ++pauses;
        if (current.state.kind == RecordingState::Kind::recording) publishState(RecordingState::Kind::paused);
    }
    // Counts the call and leaves the state alone: a paused session stays paused until the test
    // publishes recording.
    void resume() override { ++resumes; }
    void stop(std::function<void()> done) override {
        ++stops;
        // Without finishesToReview the callback runs inside stop() and the state does not change.
        if (!finishesToReview) return done();
        publishState(RecordingState::Kind::finalizing);
        heldStop = [this, done = std::move(done)] {
            // Reviewing is published before done() runs, because dismissReview() moves to idle
            // just from reviewing; a callback that dismisses would otherwise change nothing.
            publishState(RecordingState::Kind::reviewing);
            done();
        };
    }
    // Empties heldStop before calling it, so one stop finishes once. Calling this with no stop
    // held throws std::bad_function_call.
    void finishStop() { std::exchange(heldStop, nullptr)(); }
    void dismissReview() override {
        ++dismissals;
        if (current.state.kind == RecordingState::Kind::reviewing) publishState(RecordingState::Kind::idle);
    }

    void publish(const RecordingSnapshot& snapshot) {
        current = snapshot;
        // Handlers run in order of registration and may publish again, but must not call
        // observe(): a push_back could reallocate the vector under this loop.
        for (auto& handler : snapshotHandlers) handler(current);
    }
    void publishState(RecordingState::Kind kind) {
        // Works on a copy of current, so the active meeting, workspace id and setup flag survive a
        // change of state.
        auto next = current;
        next.state.kind = kind;
        publish(next);
    }
    void requestSetupWith(const std::string& workspaceId) {
        auto next = current;
        next.setupPending = true;
        next.workspaceId = workspaceId;
        publish(next);
    }
    void endSetup() {
        auto next = current;
        next.setupPending = false;
        publish(next);
    }
    void publishLevels(float mic, float system) {
        for (auto& handler : levelHandlers) handler({mic, system});
    }

private:
    std::vector<std::function<void(const RecordingSnapshot&)>> snapshotHandlers;
    std::vector<std::function<void(std::pair<float, float>)>> levelHandlers;
};

// The shell's navigation as the root model sees it.
inline RootModel::Services navigationOf(AppModel& app) {
    // Session, playback and account stay unset for the caller to fill in. The lambdas hold app by
    // reference, so it must outlive the model built from these services.
    RootModel::Services s;
    s.navigation = &app;
    s.showingSettings = [&app] { return app.showingSettings(); };
    s.setShowingSettings = [&app](bool v) { app.setShowingSettings(v); };
    s.section = [&app] { return app.section(); };
    s.selectSection = [&app](PanelSection v) { app.setSection(v); };
    s.lastDadezSection = [&app] { return app.lastDadezSection(); };
    s.routed = [&app] { return app.workspaceRoute().has_value(); };
    s.liveRouted = [&app] { return app.workspaceRoute() && app.workspaceRoute()->kind == WorkspaceRoute::Kind::live; };
    // An empty optional means the live page. A stored meeting is copied into the route, which then
    // does not depend on the caller's object.
    s.openRoute = [&app](const std::optional<StoredMeeting>& meeting) {
        if (meeting)
            app.setWorkspaceRoute(
                WorkspaceRoute{WorkspaceRoute::Kind::stored, std::make_shared<const StoredMeeting>(*meeting)});
        else app.setWorkspaceRoute(WorkspaceRoute{WorkspaceRoute::Kind::live, nullptr});
    };
    s.openMeetings = [&app] { app.openMeetings(); };
    s.updateAvailable = [&app] { return app.update().has_value(); };
    return s;
}

inline StoredMeeting storedMeeting(const std::string& id, const std::string& title) {
    StoredMeeting m;
    m.id = id;
    m.title = title;
    m.startedAt = std::chrono::system_clock::now();
    return m;
}

}  // namespace vd::app::library::testing
