#pragma once

// The detector's look at this desktop: the sound server's streams recording
// from input devices, and the X window manager's client list for the
// programs that run and the titles of their windows. A native Wayland
// session lists no windows, so no program is seen there.

#include <chrono>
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
    // How long one look waits for the sound server before it takes the
    // microphone for free and leaves the question to the next poll: a
    // server that stopped answering would otherwise hold the look for
    // libpulse's own half minute.
    static constexpr std::chrono::milliseconds kAnswerTime{3000};

    explicit DesktopMeetingProbe(std::chrono::milliseconds answerTime = kAnswerTime);
    ~DesktopMeetingProbe() override;

    // Waits for the server ANSWER_TIME at most, and not past the cancelling
    // of the token the calling thread runs under (a CancelScope's).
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
    enum class Heard { answers, absent, silent };
    // Logs a change in how the server answers, once per change.
    void note(Heard heard, const std::string& why);

    std::int64_t ownPid_;
    std::chrono::milliseconds answerTime_;
    // Kept between polls, through a server's silence too: what a look gave
    // up on stays on the server for the next one to wait on, so a stuck
    // server holds one connection however long it is polled. Made again
    // after the server went away.
    std::unique_ptr<audio::PulseClient> pulse_;
    Heard heard_ = Heard::answers;
};

}  // namespace vd::app
