#include "app/Meetings/Capture/CaptureError.hpp"

#include "app/core/MicDevices.hpp"

namespace vd::app {

namespace {
constexpr const char* notConnected = "The selected microphone isn't connected.";
}

vd::audio::Source MeetingMicrophone::configure(const std::string& uid) {
    const std::optional<std::uint32_t> device = uid.empty() ? MicDevices::defaultInput() : MicDevices::deviceID(uid);
    if (!device) throw CaptureError(notConnected);
    try {
        vd::audio::PulseClient client;
        auto source = client.sourceByIndex(*device);
        // With no microphone the server names a monitor as its default
        // source: that is the system audio, not an input.
        if (source && !(uid.empty() && source->isMonitor)) return *source;
    } catch (const vd::audio::AudioError&) {
        // The server went away between the two look-ups: the device is gone.
    }
    throw CaptureError(notConnected);
}

}  // namespace vd::app
