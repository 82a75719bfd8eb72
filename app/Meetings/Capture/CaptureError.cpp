#include "app/Meetings/Capture/CaptureError.hpp"

#include <optional>

#include "app/core/MicDevices.hpp"
#include "app/core/Permissions.hpp"

namespace vd::app {

namespace {
constexpr const char* notConnected = "The selected microphone isn't connected.";
}

vd::audio::Source MeetingMicrophone::configure(const std::string& uid) {
    // One question on the connection the sound probes share, bounded as
    // they are: every recording and every microphone test asks it, and a
    // connection each would wait half a minute on a server that stopped
    // answering.
    std::optional<vd::audio::Source> found;
    const bool answered = Permissions::askSoundServer([&](vd::audio::PulseClient& client) {
        found.reset();
        if (!uid.empty()) {
            found = client.sourceByName(uid);
            return;
        }
        if (const auto name = client.defaultSourceName()) found = client.sourceByName(*name);
        // With no microphone the server names a monitor as its default
        // source: that is the system audio, not an input.
        if (found && found->isMonitor) found.reset();
    });
    if (!answered && Permissions::soundServerSilent()) throw CaptureError(MicDevices::serverNotAnswering);
    if (!answered || !found) throw CaptureError(notConnected);
    return *found;
}

}  // namespace vd::app
