#pragma once

// Watches a running recording: after a long stretch without speech it asks
// its owner to remind the user the recording still runs, after a longer one
// it may stop it, and it stops any recording past the hour cap. It checks
// every 30 seconds and reads the settings at each check, so a change made
// mid-recording applies at once. A pause counts neither as silence nor
// towards the cap. UI thread only.

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>

#include "app/Meetings/Session/SessionInterfaces.hpp"
#include "app/core/Settings.hpp"

namespace vd::app {

class MeetingRecordingReminder : public QObject, public RecordingReminder {
    Q_OBJECT
public:
    using Clock = std::chrono::system_clock;
    static constexpr std::chrono::milliseconds kCheckInterval{30000};

    struct Services {
        std::function<Settings()> settings;
        std::function<Clock::time_point()> now = [] { return Clock::now(); };
    };

    explicit MeetingRecordingReminder(Services services, QObject* parent = nullptr);

    void setHandlers(std::function<void()> onRemind, std::function<void(const AutoStopReason&)> onAutoStop) override;
    void recordingStarted() override;
    void recordingStopped() override;
    void setPaused(bool paused) override;
    void speechHeard() override;

    // One check, as the timer makes it.
    void check();
    bool watching() const { return active_; }

private:
    void stopWatching();

    Services services_;
    std::function<void()> onRemind_;
    std::function<void(const AutoStopReason&)> onAutoStop_;
    QTimer timer_;
    Clock::time_point lastSpeechAt_;
    Clock::time_point startedAt_;
    bool reminded_ = false;
    bool active_ = false;
    bool paused_ = false;
};

}  // namespace vd::app
