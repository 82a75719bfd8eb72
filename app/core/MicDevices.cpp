#include "app/core/MicDevices.hpp"

#include <cstdlib>
#include <memory>
#include <mutex>

#include "app/core/EventList.hpp"
#include "app/core/Permissions.hpp"
#include "platform/audio/Audio.hpp"
#include "platform/audio/SourceWatch.hpp"

namespace vd::app {

namespace {

// Every watcher listens on one connection of the server's word: the mic
// check and the recording setup watch at once, and a connection each
// would be two. Made for the first watcher and let go with the last. A
// server that goes away and comes back is followed by the watch itself,
// so its watchers hear on; a new watcher after PULSE_SERVER names another
// server gets a watch made for that one, where it answers.
struct Watchers {
    // Guards the connection: making and letting it go.
    std::mutex connectionLock;
    std::unique_ptr<vd::audio::SourceWatch> watch;
    std::string server;
    // A watcher that has ended is told nothing once its end returns.
    EventList<> listeners;
};

// Never destroyed: a watch may still end while main() returns.
Watchers& watchers() {
    static auto* shared = new Watchers;
    return *shared;
}

std::string pulseServer() {
    const char* value = std::getenv("PULSE_SERVER");
    return value ? value : "";
}

}  // namespace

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
        // A monitor the server names for want of a microphone is no input.
        if (auto s = client.sourceByName(*name); s && listsAsInput(*s)) id = s->index;
    });
    return id;
}

bool MicDevices::serverSilent() {
    // The reading itself is bounded; its giving up is what marks the silence.
    Permissions::isGranted(Permissions::Kind::microphone);
    return Permissions::soundServerSilent();
}

Subscription MicDevices::watch(std::function<void()> onChange) {
    Watchers& shared = watchers();
    Subscription listening;
    // Let go outside the lock, as the last watcher's end does.
    std::unique_ptr<vd::audio::SourceWatch> previous;
    {
        std::lock_guard guard(shared.connectionLock);
        const std::string server = pulseServer();
        if (!shared.watch || shared.server != server) {
            // A watch that is following its server back keeps its watchers;
            // one for another server replaces it only once that one answers.
            try {
                auto fresh = std::make_unique<vd::audio::SourceWatch>([&shared] { shared.listeners.notify(); });
                std::swap(shared.watch, fresh);
                shared.server = server;
                previous = std::move(fresh);
            } catch (const vd::audio::AudioError&) {
                if (!shared.watch) return {};
            }
        }
        listening = shared.listeners.subscribe(std::move(onChange));
    }
    return Subscription([&shared, listening = std::make_shared<Subscription>(std::move(listening))] {
        listening->reset();
        std::unique_ptr<vd::audio::SourceWatch> last;
        {
            std::lock_guard guard(shared.connectionLock);
            if (shared.listeners.empty()) last = std::move(shared.watch);
        }
        // Let go outside the lock: its end waits for a word being told.
    });
}

}  // namespace vd::app
