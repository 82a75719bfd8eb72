/*
 * Stands in for a recording session with its state in public fields, so a test can set a state,
 * add a segment or send levels and see what the panel does. Each observe call hands over the
 * current value at once and keeps the handler; set, add, levels and setMicMuted then call the kept
 * handlers synchronously. Assigning to snap directly notifies nobody until a publishing call
 * follows.
 */
#pragma once

// A recording session the meeting panel's tests move by hand; it publishes
// like the real one, the current value first.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tests/app/Meetings/Session/NullRecordingSession.hpp"

namespace vd::test {

class FakePanelSession : public NullRecordingSession {
public:
    app::RecordingState state() const override { return snap.state; }
    std::optional<app::ActiveMeeting> active() const override { return snap.active; }
    app::RecordingSnapshot snapshot() const override { return snap; }
    app::Subscription observeState(std::function<void(const app::RecordingState&)> h) override {
        h(snap.state);
        stateObservers.push_back(std::move(h));
        // The handler stays in its list for the life of the fake, whatever becomes of this empty
        // Subscription, so what it captures must outlive the last publish.
        return {};
    }
    app::Subscription observeSegments(std::function<void(const std::vector<app::LiveSegment>&)> h) override {
        h(segments);
        segmentObservers.push_back(std::move(h));
        return {};
    }
    app::Subscription observe(std::function<void(const app::RecordingSnapshot&)> h) override {
        h(snap);
        snapshotObservers.push_back(std::move(h));
        return {};
    }
    app::Subscription observeLevels(std::function<void(std::pair<float, float>)> h) override {
        h({0, 0});
        levelObservers.push_back(std::move(h));
        return {};
    }
    void requestSetup(const app::RecordingDestination& d) override { setups.push_back(d); }
    void pause() override { ++pauses; }
    void moveTo(const std::string& id, std::function<void(bool)> done) override {
        // Without an onMoveTo hook the move fails at once; with one, the test holds done and
        // decides when and how it ends.
        if (onMoveTo) onMoveTo(id, std::move(done));
        else done(false);
    }
    void dismissReview() override {
        ++reviewDismissals;
        // Outside a review the call is counted but changes no state.
        if (snap.state.kind == app::RecordingState::Kind::reviewing) set(app::RecordingState::Kind::idle);
    }
    void setMicMuted(bool muted) override {
        snap.micMuted = muted;
        for (auto& o : snapshotObservers) o(snap);
    }

    void set(app::RecordingState::Kind kind) {
        snap.state.kind = kind;
        // Warming begins a new meeting, replacing the one before; later kinds keep it until idle
        // clears it.
        if (kind == app::RecordingState::Kind::warming) {
            app::ActiveMeeting meeting;
            meeting.projectId = "p1";
            meeting.micURL = "/lib/mic_A.wav";
            meeting.systemURL = "/lib/system_A.wav";
            meeting.startedAt = std::chrono::system_clock::time_point(std::chrono::seconds(1000));
            snap.active = meeting;
        }
        if (kind == app::RecordingState::Kind::idle) snap.active.reset();
        // The meeting is updated before anyone is told, so a state observer that reads active()
        // already sees it.
        for (auto& o : stateObservers) o(snap.state);
        for (auto& o : snapshotObservers) o(snap);
    }
    void levels(float mic, float system) {
        for (auto& o : levelObservers) o({mic, system});
    }
    void add(std::int64_t start, std::int64_t end, std::string text, std::string key) {
        // The size before the push is the index, so the first segment gets 0.
        segments.push_back(
            {static_cast<std::int64_t>(segments.size()), start, end, std::move(text), std::move(key), true});
        for (auto& o : segmentObservers) o(segments);
    }

    app::RecordingSnapshot snap;
    std::vector<app::LiveSegment> segments;
    std::vector<app::RecordingDestination> setups;
    int pauses = 0;
    int reviewDismissals = 0;
    std::function<void(const std::string&, std::function<void(bool)>)> onMoveTo;
    std::vector<std::string> moved;
    std::vector<std::function<void(const app::RecordingState&)>> stateObservers;
    std::vector<std::function<void(const std::vector<app::LiveSegment>&)>> segmentObservers;
    std::vector<std::function<void(const app::RecordingSnapshot&)>> snapshotObservers;
    std::vector<std::function<void(std::pair<float, float>)>> levelObservers;
};

}  // namespace vd::test
