#pragma once

// A recording session with a pending setup the live room's tests move by
// hand, and a microphone test that only records what was asked of it.

#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Meetings/Capture/CaptureInterfaces.hpp"
#include "app/Meetings/Library/MeetingStore.hpp"
#include "app/Meetings/Session/SetupInterfaces.hpp"
#include "app/core/Settings.hpp"
#include "tests/app/MeetingPanel/FakePanelSession.hpp"

namespace vd::test {

class LiveSession : public FakePanelSession {
public:
    LiveSession() { openSetup(); }

    app::MeetingRecordingSetup* setup() override { return draft.get(); }
    void confirmSetup() override { ++confirms; }
    void cancelSetup() override {
        ++cancels;
        draft.reset();
        snap.setupPending = false;
        publish();
    }
    void chooseScreenSource(app::ScreenSourceKind) override { ++chooses; }
    void clearScreenSource() override {
        ++clears;
        snap.screenSource.reset();
        publish();
    }
    void resume() override { ++resumes; }
    void toggleScreenCapture() override { ++screenToggles; }
    // Kept and published trimmed; a blank title changes nothing.
    void setTitle(const std::string& title) override {
        titles.push_back(title);
        const QString kept = QString::fromStdString(title).trimmed();
        if (kept.isEmpty()) return;
        snap.title = kept.toStdString();
        publish();
    }
    void stop(std::function<void()> done) override {
        ++stops;
        stoppedTitles.push_back(snap.title);
        done();
    }
    // As the session does, a meeting started without a title is named by
    // its start from its first moment on.
    void set(app::RecordingState::Kind kind) {
        if (kind == app::RecordingState::Kind::warming && !snap.title)
            snap.title = app::defaultMeetingTitle(std::chrono::system_clock::time_point(std::chrono::seconds(1000)));
        if (kind == app::RecordingState::Kind::idle) snap.title.reset();
        FakePanelSession::set(kind);
    }

    void openSetup() {
        draft = std::make_unique<app::MeetingRecordingSetup>(app::RecordingDestination{}, app::Settings{});
        snap.setupPending = true;
        publish();
    }
    // The setup ends; as the session does when it starts the recording, a
    // title typed into it becomes the meeting's.
    void dropSetup() {
        if (draft && !QString::fromStdString(draft->title()).trimmed().isEmpty())
            snap.title = QString::fromStdString(draft->title()).trimmed().toStdString();
        draft.reset();
        snap.setupPending = false;
        publish();
    }
    void publish() {
        for (auto& o : snapshotObservers) o(snap);
    }

    std::unique_ptr<app::MeetingRecordingSetup> draft;
    int confirms = 0, cancels = 0, chooses = 0, clears = 0, resumes = 0, screenToggles = 0, stops = 0;
    std::vector<std::string> titles;
    // The title the meeting had when each stop came.
    std::vector<std::optional<std::string>> stoppedTitles;
};

class FakeMicrophoneTest : public app::MicrophoneTest {
public:
    float level() const override { return level_; }
    bool running() const override { return running_; }
    const std::optional<std::string>& error() const override { return error_; }
    bool playing() const override { return playing_; }
    bool hasRecording() const override { return clip_; }
    void start(const std::string& uid) override {
        started.push_back(uid);
        running_ = true;
        notify();
    }
    void stop() override {
        ++stops;
        running_ = playing_ = clip_ = false;
        notify();
    }
    void finishAndPlay() override {
        running_ = false;
        clip_ = playing_ = true;
        notify();
    }
    void play() override {
        playing_ = true;
        notify();
    }
    void stopPlayback() override {
        playing_ = false;
        notify();
    }
    app::Subscription observeChanges(std::function<void()> onChange) override {
        handler_ = std::move(onChange);
        return app::Subscription([this] { handler_ = nullptr; });
    }
    void notify() {
        if (handler_) handler_();
    }

    float level_ = 0;
    bool running_ = false, playing_ = false, clip_ = false;
    std::optional<std::string> error_;
    std::vector<std::string> started;
    int stops = 0;

private:
    std::function<void()> handler_;
};

}  // namespace vd::test
