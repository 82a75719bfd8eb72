/*
 * Compares the time since the last speech and since the start with the settings, and calls the
 * owner's handlers when a limit is reached. The other methods move time marks and flags; check(),
 * run by the timer, does the comparing and returns at once outside a recording. An automatic stop
 * ends the watch, which recordingStarted() begins again.
 */
#include "app/Meetings/Session/MeetingRecordingReminder.hpp"

#include <algorithm>

namespace vd::app {

namespace {

// Settings beyond these are of no use and would overflow in seconds.
constexpr std::int64_t kMaxMinutes = 60 * 24 * 365;
constexpr std::int64_t kMaxHours = 24 * 365;

std::chrono::seconds minutesAtLeastOne(std::int64_t minutes) {
    // A setting of 0 or -5 counts as one minute, so silence of no length cannot set anything off.
    return std::chrono::minutes(std::clamp<std::int64_t>(minutes, 1, kMaxMinutes));
}

}  // namespace

MeetingRecordingReminder::MeetingRecordingReminder(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)), lastSpeechAt_(services_.now()), startedAt_(lastSpeechAt_) {
    timer_.setInterval(kCheckInterval);
    connect(&timer_, &QTimer::timeout, this, &MeetingRecordingReminder::check);
}

void MeetingRecordingReminder::setHandlers(std::function<void()> onRemind,
                                           std::function<void(const AutoStopReason&)> onAutoStop) {
    onRemind_ = std::move(onRemind);
    onAutoStop_ = std::move(onAutoStop);
}

void MeetingRecordingReminder::recordingStarted() {
    active_ = true;
    paused_ = false;
    reminded_ = false;
    lastSpeechAt_ = startedAt_ = services_.now();
    timer_.start();
}

void MeetingRecordingReminder::recordingStopped() {
    active_ = false;
    paused_ = false;
    reminded_ = false;
    timer_.stop();
}

void MeetingRecordingReminder::stopWatching() {
    active_ = false;
    timer_.stop();
}

void MeetingRecordingReminder::setPaused(bool paused) { paused_ = paused; }

void MeetingRecordingReminder::speechHeard() {
    lastSpeechAt_ = services_.now();
    reminded_ = false;
}

void MeetingRecordingReminder::check() {
    if (!active_) return;
    const auto now = services_.now();
    if (paused_) {
        // The mark moves at checks, not at the resume: if the last check came 10 s before it,
        // those 10 s count as silence.
        lastSpeechAt_ = now;
        return;
    }
    const Settings settings = services_.settings();
    if (settings.maxRecordingHours >= 1) {
        const std::int64_t hours = std::min(settings.maxRecordingHours, kMaxHours);
        if (now - startedAt_ >= std::chrono::hours(hours)) {
            // The watch ends before the handler runs, so a recording started from inside the
            // handler stays watched.
            stopWatching();
            if (onAutoStop_) onAutoStop_({AutoStopReason::Kind::durationCap, settings.maxRecordingHours});
            return;
        }
    }
    if (!settings.recordingSilenceReminder && !settings.autoStopOnSilence) return;
    const auto silence = now - lastSpeechAt_;
    if (settings.recordingSilenceReminder && !reminded_ &&
        silence >= minutesAtLeastOne(settings.silenceReminderMinutes)) {
        // One reminder for each stretch of silence: speechHeard() arms it again.
        reminded_ = true;
        if (onRemind_) onRemind_();
    }
    if (settings.autoStopOnSilence && silence >= minutesAtLeastOne(settings.silenceAutoStopMinutes)) {
        stopWatching();
        if (onAutoStop_) onAutoStop_({AutoStopReason::Kind::silence, 0});
    }
}

}  // namespace vd::app
