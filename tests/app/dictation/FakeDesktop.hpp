#pragma once

// A desktop session's input backend as the tests script it: what it lets
// the keys be, the presses it reports, the binding it refuses, and a
// clipboard of its own that a paste reads (or does not).

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/input/Desktop.hpp"

namespace vd::test {

class FakeClipboard : public vd::input::Clipboard {
public:
    std::optional<vd::input::ClipboardContents> read() override {
        std::lock_guard guard(mutex);
        ++readCalls;
        if (unreadable) return std::nullopt;
        return contents;
    }
    bool write(const vd::input::ClipboardContents& c) override {
        {
            std::lock_guard guard(mutex);
            if (refuses) return false;
            contents = c;
            writes.push_back(c);
            reads = 0;
            holds = true;
        }
        if (onWrite) onWrite();
        return true;
    }
    std::uint64_t readsOfLastWrite() const override { return reads.load(); }
    bool holdsLastWrite() const override { return holds.load(); }
    bool fetchUnderWay() const override { return underWay.load(); }
    // Another app copies C: the selection is no longer ours.
    void copyByAnother(const vd::input::ClipboardContents& c) {
        std::lock_guard guard(mutex);
        contents = c;
        holds = false;
    }
    // What a paste does: it fetches the text.
    std::string fetch() {
        ++reads;
        std::lock_guard guard(mutex);
        return contents.formats.empty() ? std::string() : contents.formats.front().second;
    }

    std::mutex mutex;
    vd::input::ClipboardContents contents;
    std::vector<vd::input::ClipboardContents> writes;
    std::atomic<std::uint64_t> reads{0};
    std::atomic<bool> holds{false};
    // A fetch begun and still served (a desktop that drops it when the
    // clipboard changes meanwhile).
    std::atomic<bool> underWay{false};
    // Run after each write (a clipboard manager that fetches at once).
    std::function<void()> onWrite;
    int readCalls = 0;
    bool unreadable = false;
    bool refuses = false;
};

class FakeDesktop : public vd::input::DesktopInput {
public:
    vd::input::BackendKind kind() const override { return kindValue; }
    std::string description() const override { return "fake desktop"; }
    vd::input::KeyTraits keyTraits() const override { return traits; }
    vd::input::Readiness keys() override {
        return keysProblem.empty() ? vd::input::Readiness::ok() : vd::input::Readiness::missing(keysProblem);
    }
    vd::input::Readiness text() override { return vd::input::Readiness::ok(); }
    std::string keyLabel(vd::input::Key key) const override {
        if (key == vd::input::Key::rightSuper) return "Right Meta";
        return DesktopInput::keyLabel(key);
    }
    std::unique_ptr<vd::input::KeyBinding> bindKeys(const std::vector<vd::input::KeyRequest>& keys,
                                                    std::function<void(vd::input::Key, bool)> onKey) override {
        std::lock_guard guard(mutex);
        if (!refuseBinding.empty()) throw vd::input::InputError(vd::input::InputError::Code::failed, refuseBinding);
        bound = keys;
        report = std::move(onKey);
        ++binds;
        return std::make_unique<vd::input::KeyBinding>();
    }
    bool paste(vd::input::PasteChord) override {
        ++pastes;
        if (onPaste) onPaste();
        return true;
    }
    bool type(const std::string& text) override {
        typed.push_back(text);
        return true;
    }
    bool usesToolkitClipboard() const override { return toolkitClipboard; }
    std::shared_ptr<vd::input::Clipboard> clipboard() override { return board; }
    std::optional<vd::input::WindowInfo> activeWindow() override { return std::nullopt; }

    // The desktop reports KEY going down or up, on a thread of its own.
    void press(vd::input::Key key, bool down) {
        std::function<void(vd::input::Key, bool)> r;
        {
            std::lock_guard guard(mutex);
            r = report;
        }
        if (r) r(key, down);
    }
    int bindCount() {
        std::lock_guard guard(mutex);
        return binds;
    }
    std::vector<vd::input::KeyRequest> requests() {
        std::lock_guard guard(mutex);
        return bound;
    }

    vd::input::BackendKind kindValue = vd::input::BackendKind::portals;
    vd::input::KeyTraits traits;
    std::string keysProblem;
    std::string refuseBinding;
    bool toolkitClipboard = false;
    std::shared_ptr<FakeClipboard> board = std::make_shared<FakeClipboard>();
    std::function<void()> onPaste;
    std::vector<std::string> typed;
    int pastes = 0;

private:
    std::mutex mutex;
    std::vector<vd::input::KeyRequest> bound;
    std::function<void(vd::input::Key, bool)> report;
    int binds = 0;
};

}  // namespace vd::test
