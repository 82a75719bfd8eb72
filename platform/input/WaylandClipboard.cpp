// The screenshots' face of the process's data-control client: the one the
// dictation's paste uses too, so that the two keep one set of rules for
// the selection (DataControl.hpp).

#include <atomic>

#include "platform/input/DataControl.hpp"
#include "platform/input/Input.hpp"

namespace vd::input {

struct WaylandClipboard::Impl {
    std::shared_ptr<detail::DataControlClient> client;
    std::atomic<std::uint64_t> mine{0};  // this face's last write
};

std::unique_ptr<WaylandClipboard> WaylandClipboard::open(const std::string& display) {
    auto client = detail::DataControlClient::shared(display);
    if (!client) return nullptr;
    std::unique_ptr<WaylandClipboard> clipboard(new WaylandClipboard);
    clipboard->impl_->client = std::move(client);
    return clipboard;
}

WaylandClipboard::WaylandClipboard() : impl_(std::make_unique<Impl>()) {}

WaylandClipboard::~WaylandClipboard() = default;

bool WaylandClipboard::write(std::vector<std::pair<std::string, std::string>> formats) {
    if (formats.empty()) return false;
    std::uint64_t number = 0;
    const bool took = impl_->client->write(std::move(formats), &number);
    impl_->mine = number;
    return took;
}

bool WaylandClipboard::holdsLastWrite() const { return impl_->client->holds(impl_->mine.load()); }

std::int64_t WaylandClipboard::changes() const { return impl_->client->changes(); }

ClipboardRead WaylandClipboard::read(const std::string& type, std::size_t maxBytes,
                                     std::chrono::milliseconds timeout) {
    return impl_->client->read(type, maxBytes, timeout);
}

}  // namespace vd::input
