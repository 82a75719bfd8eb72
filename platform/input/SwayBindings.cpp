#include "platform/input/SwayBindings.hpp"

#include <unistd.h>

#include <algorithm>
#include <set>
#include <utility>
#include <sstream>

#include "platform/input/Input.hpp"
#include "platform/input/SwayIpc.hpp"
#include "platform/paths/Files.hpp"
#include "platform/sys/Logger.hpp"
#include "platform/sys/ProcessInfo.hpp"

namespace vd::input::detail {
namespace {

const vd::sys::Logger& swayLog() {
    static const vd::sys::Logger log("input", "sway");
    return log;
}

// A key name of ours ("Alt_R", "F9"), alone or after the modifier of
// another ("Mod1+Alt_L"); anything else read from the file is not sent to
// sway.
bool isKeyName(const std::string& name) {
    std::string key = name;
    for (const char* modifier : {"Mod1+", "Mod4+", "Shift+", "Ctrl+"}) {
        if (key.rfind(modifier, 0) == 0) {
            key = key.substr(std::string(modifier).size());
            break;
        }
    }
    for (int k = static_cast<int>(Key::leftAlt); k <= static_cast<int>(Key::f12); ++k) {
        if (key == keysymName(static_cast<Key>(k))) return true;
    }
    return false;
}

std::string exeOf(pid_t pid) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    return ec ? std::string() : target.string();
}

// Whether PID is a live run of this program (a number reused by another
// program is not).
bool liveRun(pid_t pid) {
    if (!vd::sys::processRuns(pid)) return false;
    const std::string theirs = exeOf(pid);
    return theirs.empty() || theirs == exeOf(::getpid());
}

}  // namespace

SwayBoundKeys::SwayBoundKeys(std::filesystem::path file, std::string socket)
    : file_(std::move(file)), socket_(std::move(socket)) {}

void SwayBoundKeys::removeStale(SwayIpc& ipc) {
    if (file_.empty()) return;
    std::string text;
    try {
        text = vd::paths::readRegularFile(file_, 4096);
    } catch (const std::exception&) {
        return;
    }
    std::istringstream lines(text);
    std::string socket, pid;
    std::getline(lines, socket);
    std::getline(lines, pid);
    // Another sway session's bindings died with it; a live run keeps its own.
    if (socket != socket_) return;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid.size() > 9) return;
    if (std::stoi(pid) == ::getpid() || liveRun(static_cast<pid_t>(std::stoi(pid)))) return;
    std::string commands, names;
    for (std::string name; std::getline(lines, name);) {
        if (!isKeyName(name)) continue;
        commands += "unbindsym " + name + "; unbindsym --release " + name + "; ";
        names += (names.empty() ? "" : ", ") + name;
    }
    if (!commands.empty()) {
        // Each command fails where the binding is gone already: sway runs
        // them all the same.
        ipc.run(commands);
        swayLog().write(vd::sys::LogType::info,
                        "sway: removed the bindings an earlier run that did not end left on " + names);
    }
    std::lock_guard guard(mutex_);
    write();
}

void SwayBoundKeys::add(const std::string& tag, const std::vector<std::string>& keys) {
    std::lock_guard guard(mutex_);
    bound_[tag] = keys;
    write();
}

void SwayBoundKeys::remove(const std::string& tag) {
    std::lock_guard guard(mutex_);
    bound_.erase(tag);
    write();
}

void SwayBoundKeys::write() {
    if (file_.empty()) return;
    std::set<std::string> keys;
    for (const auto& [tag, names] : bound_) keys.insert(names.begin(), names.end());
    std::error_code ec;
    if (keys.empty()) {
        std::filesystem::remove(file_, ec);
        return;
    }
    std::string text = socket_ + "\n" + std::to_string(::getpid()) + "\n";
    for (const auto& k : keys) text += k + "\n";
    try {
        std::filesystem::create_directories(file_.parent_path(), ec);
        vd::paths::writeFileAtomically(file_, text);
    } catch (const std::exception& e) {
        swayLog().write(vd::sys::LogType::error,
                        std::string("sway: the bound keys were not written down: ") + e.what());
    }
}

std::vector<std::string> HeldKeys::seen(const std::string& name, bool down) {
    if (down) {
        if (held_ && *held_ != name && std::find(unreported_.begin(), unreported_.end(), *held_) == unreported_.end())
            unreported_.push_back(*held_);
        std::erase(unreported_, name);
        held_ = name;
        return {};
    }
    std::erase(unreported_, name);
    if (held_ != name) return {};
    held_.reset();
    return std::exchange(unreported_, {});
}

}  // namespace vd::input::detail
