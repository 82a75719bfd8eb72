/*
 * Answers the detector's two questions on Linux: whether another program records from an input,
 * asked of the sound server, and which programs and titles the window list shows. The connection
 * to the server is kept from call to call, each call waits a bounded time, and only a change in
 * how the server answers is logged. Window classes are turned into the names the detector matches
 * by. The connection and the last state heard are used here without a lock, so calls must come one
 * at a time.
 */
#include "app/Meetings/Session/DesktopMeetingProbe.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "app/core/Log.hpp"
#include "platform/audio/Audio.hpp"
#include "platform/exec/CancelToken.hpp"
#include "platform/screen/Screen.hpp"
#include "platform/text/UnicodeText.hpp"

namespace vd::app {

namespace {

// The class is compared whole, not as a prefix, so variants such as "firefox-esr" need rows of
// their own. NAME, once lower-cased, has to begin with an entry of the detector's lists:
// "google-chrome" with its hyphen would not match there, "Google Chrome" does.
struct LinuxName {
    std::string_view windowClass;  // lower case
    std::string_view name;
};

// Window classes of the meeting programs and browsers on Linux, and the
// names the detector knows them by.
constexpr std::array<LinuxName, 20> kLinuxNames = {{
    {"zoom", "zoom.us"},
    {"teams-for-linux", "Microsoft Teams"},
    {"microsoft teams - preview", "Microsoft Teams"},
    {"google-chrome", "Google Chrome"},
    {"google-chrome-beta", "Google Chrome"},
    {"google-chrome-unstable", "Google Chrome"},
    {"microsoft-edge", "Microsoft Edge"},
    {"microsoft-edge-beta", "Microsoft Edge"},
    {"microsoft-edge-dev", "Microsoft Edge"},
    {"firefox", "Firefox"},
    {"firefox-esr", "Firefox"},
    {"firefox-developer-edition", "Firefox"},
    {"slack", "Slack"},
    {"discord", "Discord"},
    {"webex", "Webex"},
    {"ciscocollabhost", "Webex"},
    {"gather", "Gather"},
    {"around", "Around"},
    {"facetime", "FaceTime"},
    {"safari", "Safari"},
}};

// This program and its siblings name their windows so.
constexpr std::string_view kOwnFamily = "vellumox";

}  // namespace

DesktopMeetingProbe::DesktopMeetingProbe(std::chrono::milliseconds answerTime)
    : ownPid_(static_cast<std::int64_t>(::getpid())), answerTime_(answerTime) {}

DesktopMeetingProbe::~DesktopMeetingProbe() = default;

void DesktopMeetingProbe::note(Heard heard, const std::string& why) {
    // Logs changes only: a server absent for an hour, asked every five seconds, gives one line
    // instead of 720.
    if (heard == heard_) return;
    heard_ = heard;
    switch (heard) {
        case Heard::answers: Log::line("meeting detector: the sound server answers again"); break;
        case Heard::absent:
            Log::line("meeting detector: cannot reach the sound server (" + why +
                      "); no call is noticed until it is back, looked for every poll");
            break;
        case Heard::silent:
            Log::line("meeting detector: the sound server did not answer within " +
                      std::to_string(answerTime_.count()) + " ms; no call is noticed until it answers, asked every poll");
            break;
    }
}

bool DesktopMeetingProbe::inputInUseElsewhere() {
    // The token comes from the CancelScope the detector opens around the probe; without one the
    // call counts as never cancelled.
    const auto current = exec::CancelToken::current();
    const auto cancelled = [&] { return current && current->isCancelled(); };
    if (cancelled()) return false;
    std::optional<bool> inUse;
    std::optional<Heard> heard;
    std::string why;
    try {
        if (!pulse_) pulse_ = audio::PulseClient::keptThroughSilence("vellumox-dadez meeting detector");
        // Going away (the program quits) ends the wait for a silent server.
        exec::CancelToken::Registration stop;
        // The callback holds a bare pointer to the client. The registration is local to this
        // block, so it is gone before the client may be dropped further down.
        if (current) stop = current->onCancel([client = pulse_.get()] { client->stopWaiting(); });
        // The limit is a point in time, so it has to be set anew for each call on the kept
        // connection.
        pulse_->answerBy(std::chrono::steady_clock::now() + answerTime_);
        if (pulse_->caughtUp()) {
            const auto outputs = pulse_->sourceOutputs();
            // Nothing records: the usual answer, after one request.
            inUse = !outputs.empty() && recordedElsewhere(outputs, pulse_->sources(), ownPid_);
            heard = Heard::answers;
        } else {
            // Still connected: the next poll waits on what this one left.
            heard = Heard::silent;
        }
    } catch (const audio::AudioError& e) {
        why = e.what();
        // A time-out means the server is there but mute; any other error counts as not reaching
        // it.
        heard = e.serverTimedOut() ? Heard::silent : Heard::absent;
    }
    // A stopped client waits for nothing any more; one whose server went
    // away is of no use: the next poll connects again.
    if (pulse_ && (cancelled() || !pulse_->usable())) pulse_.reset();
    // A cancelled call says nothing about the server's state, so it is not noted.
    if (!cancelled() && heard) note(*heard, why);
    // Without an answer the input counts as free, which sets the detector's count back to zero.
    return inUse.value_or(false);
}

// One window list serves both results. If it cannot be read, the empty lists match no program; the
// detector keeps its count and asks again at the next poll.
MeetingDetectorProbe::Desktop DesktopMeetingProbe::desktop() {
    try {
        const auto windows = screen::listedWindows();
        return {runningApplications(windows, ownPid_), shownTitles(windows)};
    } catch (const screen::ScreenError&) {
        return {};
    }
}

bool DesktopMeetingProbe::recordedElsewhere(const std::vector<audio::SourceOutput>& outputs,
                                            const std::vector<audio::Source>& sources, std::int64_t ownPid) {
    return std::any_of(outputs.begin(), outputs.end(), [&](const audio::SourceOutput& output) {
        // A stream no connection made is a module's plumbing (a virtual
        // source reading its master), not a program.
        if (!output.client || output.corked || (output.processId != 0 && output.processId == ownPid)) return false;
        const auto source = std::find_if(sources.begin(), sources.end(),
                                         [&](const audio::Source& s) { return s.index == output.source; });
        // The sources are fetched after the streams; a stream whose source is not in that list is
        // left out, like one recording a monitor.
        return source != sources.end() && !source->isMonitor;
    });
}

// "Firefox-ESR" gives "Firefox"; a class without a row comes back with its case unchanged.
std::string DesktopMeetingProbe::applicationName(const std::string& windowClass) {
    const std::string low = unicode::lowercased(windowClass);
    for (const auto& row : kLinuxNames) {
        if (low == row.windowClass) return std::string(row.name);
    }
    return windowClass;
}

std::vector<std::string> DesktopMeetingProbe::runningApplications(const std::vector<screen::WindowInfo>& windows,
                                                                  std::int64_t ownPid) {
    std::vector<std::string> apps;
    for (const auto& window : windows) {
        // A window with process id 0 cannot be ruled out as this program's here, so the name test
        // that follows still has to catch it.
        if (window.applicationName.empty() || (window.pid != 0 && window.pid == ownPid)) continue;
        if (unicode::lowercased(window.applicationName).starts_with(kOwnFamily)) continue;
        std::string name = applicationName(window.applicationName);
        // Duplicates are tested after renaming, so windows of "google-chrome" and
        // "google-chrome-beta" give one "Google Chrome". The order of first sight is kept because
        // the detector takes the first match.
        if (std::find(apps.begin(), apps.end(), name) == apps.end()) apps.push_back(std::move(name));
    }
    return apps;
}

std::vector<std::string> DesktopMeetingProbe::shownTitles(const std::vector<screen::WindowInfo>& windows) {
    std::vector<std::string> titles;
    for (const auto& window : windows) {
        // Only titles of windows on screen count, whereas runningApplications() also takes
        // programs whose windows are hidden.
        if (window.onScreen) titles.push_back(window.title);
    }
    return titles;
}

}  // namespace vd::app
