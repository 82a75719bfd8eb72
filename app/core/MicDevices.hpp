#pragma once

// The audio input devices as the rest of the application sees them. A
// device's UID is its sound-server source name, which stays the same across
// reconnects; its name is the description people see. Monitors of output
// devices are not inputs. Every call is synchronous, callable from any
// thread, and never fails: without a sound server, or when it does not
// answer within a second and a half, the lists are empty and the look-ups
// find nothing. The questions share one connection.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/core/Subscription.hpp"

namespace vd::audio {
class PulseClient;
struct Source;
}

namespace vd::app {

struct MicDevice {
    std::string uid;
    std::string name;

    friend bool operator==(const MicDevice&, const MicDevice&) = default;
};

class MicDevices {
public:
    MicDevices() = delete;

    // What a microphone check says while the sound server takes
    // connections and never answers them (stopped or stuck).
    static constexpr const char* serverNotAnswering =
        "The sound server isn't answering. Try again once it answers.";

    // Whether the sound server has stopped answering. Waits for it at most
    // a second and a half (a tenth while it is known to be silent), on the
    // bounded line the permission probes share; a server that is simply
    // absent is not silent.
    static bool serverSilent();

    // A string property of a device.
    enum class Property { name, uid };

    // The input devices, in the server's order.
    static std::vector<MicDevice> inputs();
    // The same, asked over CLIENT's connection; throws its AudioError.
    static std::vector<MicDevice> inputsOf(vd::audio::PulseClient& client);
    // Whether SOURCE is one of those inputs: a named device, not a
    // monitor, with channels.
    static bool listsAsInput(const vd::audio::Source& source);

    // The id of the first device (inputs and monitors alike) whose UID is
    // UID; none for an empty UID or when no device matches.
    static std::optional<std::uint32_t> deviceID(const std::string& uid);

    // One property of a device; none when the device is gone.
    static std::optional<std::string> stringProperty(std::uint32_t device, Property property);

    // The system default input device; none when there is none or it cannot
    // be read.
    static std::optional<std::uint32_t> defaultInput();

    // Calls ON_CHANGE whenever an input device may have appeared or gone or
    // the default input changed, until the subscription ends; the caller
    // reads the lists again. ON_CHANGE runs on the sound server's thread,
    // must be quick, and is also called once when the server goes away and
    // once when it is back (restarted), the watch listening on by itself.
    // Every watch listens on one connection, made for the first. Blocking
    // (it may connect): call it off the UI thread. Without a sound server
    // there is nothing to watch and the subscription is empty.
    static Subscription watch(std::function<void()> onChange);
};

}  // namespace vd::app
