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

std::vector<MicDevice> MicDevices::inputs() {
    try {
        vd::audio::PulseClient client;
        return inputsOf(client);
    } catch (const vd::audio::AudioError&) {
        // No server, or it went away: no devices.
        return {};
    }
}

std::optional<std::uint32_t> MicDevices::deviceID(const std::string& uid) {
    if (uid.empty()) return std::nullopt;
    try {
        vd::audio::PulseClient client;
        for (const auto& s : client.sources()) {
            if (s.name == uid) return s.index;
        }
    } catch (const vd::audio::AudioError&) {
    }
    return std::nullopt;
}

std::optional<std::string> MicDevices::stringProperty(std::uint32_t device, Property property) {
    try {
        vd::audio::PulseClient client;
        if (auto s = client.sourceByIndex(device)) {
            return property == Property::name ? s->description : s->name;
        }
    } catch (const vd::audio::AudioError&) {
    }
    return std::nullopt;
}

std::optional<std::uint32_t> MicDevices::defaultInput() {
    try {
        vd::audio::PulseClient client;
        const auto name = client.defaultSourceName();
        if (!name) return std::nullopt;
        if (auto s = client.sourceByName(*name)) return s->index;
    } catch (const vd::audio::AudioError&) {
    }
    return std::nullopt;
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
