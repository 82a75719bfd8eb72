/*
 * Answers queries with empty or default values, drops commands and handlers, and runs completion
 * callbacks before the call returns, so code waiting on stop() or moveTo() goes on without an
 * event loop. snapshot() is built from the virtual state() and active(), so a fake that overrides
 * those gets a matching snapshot without overriding it too.
 */
#pragma once

// A recording session that does nothing: fakes derive from it and override
// only what their test looks at.

#include "app/Meetings/Session/SessionInterfaces.hpp"

namespace vd::test {

class NullRecordingSession : public vd::app::RecordingSession {
public:
    using RecordingState = vd::app::RecordingState;
    RecordingState state() const override { return {}; }
    std::optional<vd::app::ActiveMeeting> active() const override { return std::nullopt; }
    // Its review follows a meeting it filed, as a session's does when the
    // library takes the record.
    vd::app::RecordingSnapshot snapshot() const override {
        // These calls are virtual: a derived state() or active() is what ends up in the snapshot.
        vd::app::RecordingSnapshot s{state(), active()};
        s.filed = s.state.kind == RecordingState::Kind::reviewing;
        return s;
    }
    // What the test says the capture has recorded.
    double recorded = 0;
    double recordedSeconds() const override { return recorded; }
    // The handler is dropped, so it gets neither a first value nor later ones. A fake that has to
    // send events must override this and keep the handler.
    vd::app::Subscription observeState(std::function<void(const RecordingState&)>) override { return {}; }
    vd::app::Subscription observeSegments(std::function<void(const std::vector<vd::app::LiveSegment>&)>) override {
        return {};
    }
    vd::app::Subscription observe(std::function<void(const vd::app::RecordingSnapshot&)>) override { return {}; }
    vd::app::Subscription observeLevels(std::function<void(std::pair<float, float>)>) override { return {}; }
    // Stays null even after requestSetup(), which does nothing here.
    vd::app::MeetingRecordingSetup* setup() override { return nullptr; }
    void requestSetup(const vd::app::RecordingDestination&) override {}
    void cancelSetup() override {}
    void confirmSetup() override {}
    void start(const vd::app::RecordingDestination&) override {}
    void chooseScreenSource(vd::app::ScreenSourceKind) override {}
    void clearScreenSource() override {}
    void pause() override {}
    void resume() override {}
    void setMicMuted(bool) override {}
    void toggleScreenCapture() override {}
    void setTitle(const std::string&) override {}
    void setSpeakerName(const std::string&, const std::string&) override {}
    void setSpeakerPerson(const std::string&, const std::optional<vd::app::SpeakerPerson>&) override {}
    void setLocalAgenda(const std::optional<vd::app::meetings::AgendaDestination>&) override {}
    void setLocalDestination(const std::string&, const std::optional<std::string>&) override {}
    // Reports at once that the move did not happen. The function must hold a target, since calling
    // an empty std::function throws.
    void moveTo(const std::string&, std::function<void(bool)> done) override { done(false); }
    void dismissReview() override {}
    // Completes within the call, and does not run hooks given to beforeStop(), which are
    // discarded.
    void stop(std::function<void()> done) override { done(); }
    vd::app::Subscription beforeStop(std::function<void()>) override { return {}; }
    void setSetupRequestHandler(std::function<void()>) override {}
};

}  // namespace vd::test
