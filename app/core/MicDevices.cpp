#include "app/core/MicDevices.hpp"

#include <memory>

#include "app/core/Permissions.hpp"
#include "platform/audio/Audio.hpp"
#include "platform/audio/SourceWatch.hpp"

namespace vd::app {

bool MicDevices::listsAsInput(const vd::audio::Source& source) {
    return !source.isMonitor && !source.name.empty() && source.channels != 0;
}

std::vector<MicDevice> MicDevices::inputsOf(vd::audio::PulseClient& client) {
    std::vector<MicDevice> out;
    for (const auto& s : client.sources()) {
        if (listsAsInput(s)) out.push_back({s.name, s.description});
    }
    return out;
}

// Every question goes over the one connection the sound probes share,
// bounded as they are: a client per question would connect (and start a
// thread) each time, and a server that stopped answering would hold each
// asker for libpulse's half minute. A question that finds no server, or no
// answer in time, finds nothing.
std::vector<MicDevice> MicDevices::inputs() {
    std::vector<MicDevice> out;
    if (!Permissions::askSoundServer([&out](vd::audio::PulseClient& client) { out = inputsOf(client); })) return {};
    return out;
}

std::optional<std::uint32_t> MicDevices::deviceID(const std::string& uid) {
    if (uid.empty()) return std::nullopt;
    std::optional<std::uint32_t> id;
    Permissions::askSoundServer([&](vd::audio::PulseClient& client) {
        id.reset();
        for (const auto& s : client.sources()) {
            if (s.name == uid) {
                id = s.index;
                return;
            }
        }
    });
    return id;
}

std::optional<std::string> MicDevices::stringProperty(std::uint32_t device, Property property) {
    std::optional<std::string> value;
    Permissions::askSoundServer([&](vd::audio::PulseClient& client) {
        value.reset();
        if (auto s = client.sourceByIndex(device)) value = property == Property::name ? s->description : s->name;
    });
    return value;
}

std::optional<std::uint32_t> MicDevices::defaultInput() {
    std::optional<std::uint32_t> id;
    Permissions::askSoundServer([&](vd::audio::PulseClient& client) {
        id.reset();
        const auto name = client.defaultSourceName();
        if (!name) return;
        if (auto s = client.sourceByName(*name)) id = s->index;
    });
    return id;
}

bool MicDevices::serverSilent() {
    // The reading itself is bounded; its giving up is what marks the silence.
    Permissions::isGranted(Permissions::Kind::microphone);
    return Permissions::soundServerSilent();
}

Subscription MicDevices::watch(std::function<void()> onChange) {
    std::shared_ptr<vd::audio::SourceWatch> watch;
    try {
        watch = std::make_shared<vd::audio::SourceWatch>(std::move(onChange));
    } catch (const vd::audio::AudioError&) {
        return {};
    }
    return Subscription([watch = std::move(watch)]() mutable { watch.reset(); });
}

}  // namespace vd::app
