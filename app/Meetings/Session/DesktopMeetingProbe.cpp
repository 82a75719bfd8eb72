#include "app/Meetings/Session/DesktopMeetingProbe.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "platform/audio/Audio.hpp"
#include "platform/screen/Screen.hpp"
#include "platform/text/UnicodeText.hpp"

namespace vd::app {

namespace {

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

DesktopMeetingProbe::DesktopMeetingProbe() : ownPid_(static_cast<std::int64_t>(::getpid())) {}

DesktopMeetingProbe::~DesktopMeetingProbe() = default;

bool DesktopMeetingProbe::inputInUseElsewhere() {
    try {
        if (!pulse_) pulse_ = std::make_unique<audio::PulseClient>("vellumox-dadez meeting detector");
        const auto outputs = pulse_->sourceOutputs();
        // Nothing records: the usual answer, after one request.
        if (outputs.empty()) return false;
        return recordedElsewhere(outputs, pulse_->sources(), ownPid_);
    } catch (const audio::AudioError&) {
        // No server, or it went away: nothing can be seen in use, and the
        // next poll connects again.
        pulse_.reset();
        return false;
    }
}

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
        return source != sources.end() && !source->isMonitor;
    });
}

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
        if (window.applicationName.empty() || (window.pid != 0 && window.pid == ownPid)) continue;
        if (unicode::lowercased(window.applicationName).starts_with(kOwnFamily)) continue;
        std::string name = applicationName(window.applicationName);
        if (std::find(apps.begin(), apps.end(), name) == apps.end()) apps.push_back(std::move(name));
    }
    return apps;
}

std::vector<std::string> DesktopMeetingProbe::shownTitles(const std::vector<screen::WindowInfo>& windows) {
    std::vector<std::string> titles;
    for (const auto& window : windows) {
        if (window.onScreen) titles.push_back(window.title);
    }
    return titles;
}

}  // namespace vd::app
