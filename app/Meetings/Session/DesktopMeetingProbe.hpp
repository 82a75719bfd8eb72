#pragma once

// The detector's look at this desktop: the sound server's streams recording
// from input devices, and the X window manager's client list for the
// programs that run and the titles of their windows. A native Wayland
// session lists no windows, so no program is seen there.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/Meetings/Session/DesktopMeetingDetector.hpp"

namespace vd::audio {
class PulseClient;
struct Source;
struct SourceOutput;
}  // namespace vd::audio
namespace vd::screen {
struct WindowInfo;
}

namespace vd::app {

class DesktopMeetingProbe : public MeetingDetectorProbe {
public:
    DesktopMeetingProbe();
    ~DesktopMeetingProbe() override;

    bool inputInUseElsewhere() override;
    Desktop desktop() override;

    // Whether a program other than process OWN_PID records from one of
    // SOURCES that is not a monitor; a paused stream records nothing, and
    // a stream of the server's own modules is no program.
    static bool recordedElsewhere(const std::vector<audio::SourceOutput>& outputs,
                                  const std::vector<audio::Source>& sources, std::int64_t ownPid);
    // The name a program goes by, from its window class: the names of the
    // meeting programs and browsers on Linux become the ones the detector
    // knows; any other class is its own name.
    static std::string applicationName(const std::string& windowClass);
    // The programs owning WINDOWS, each once, in the window manager's order;
    // windows of process OWN_PID and of this program's family, and windows
    // without a class, are left out.
    static std::vector<std::string> runningApplications(const std::vector<screen::WindowInfo>& windows,
                                                        std::int64_t ownPid);
    // The titles of the windows shown now (empty ones too).
    static std::vector<std::string> shownTitles(const std::vector<screen::WindowInfo>& windows);

private:
    std::int64_t ownPid_;
    // Kept between polls; made again after the server went away.
    std::unique_ptr<audio::PulseClient> pulse_;
};

}  // namespace vd::app
