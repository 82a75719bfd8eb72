#pragma once

// Internal to platform/input: the keys this process has bound on one sway,
// written down in a file of the state folder, so that the next run on the
// same sway removes what a run that was killed left bound (sway keeps a
// binding whose program is gone, and the key stays swallowed). The file
// holds sway's socket path, the process, then a key name a line; it goes
// when nothing is bound.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vd::input::detail {

class SwayIpc;

class SwayBoundKeys {
public:
    // FILE empty: nothing is written down.
    SwayBoundKeys(std::filesystem::path file, std::string socket);

    // Unbinds, through IPC, what the file says a dead run of this program
    // left bound on this same sway; a live run's keys, another sway's and
    // names that are not keys of ours are left alone. Before this run binds
    // anything.
    void removeStale(SwayIpc& ipc);

    // The keys of one binding of this process (TAG names it), and its end.
    void add(const std::string& tag, const std::vector<std::string>& keys);
    void remove(const std::string& tag);

private:
    void write();

    std::filesystem::path file_;
    std::string socket_;
    std::mutex mutex_;
    std::map<std::string, std::vector<std::string>> bound_;
};

// The bound key whose release sway still owes, from sway's reports of our
// bindings. Sway runs a key's release binding only while that key is the
// last one pressed: once another key goes down during the hold, the first
// key's release is never reported, and a dictation held on it would go on
// recording after the user let go. Where the key that went down is one of
// ours too, its release is the last sign of the hold and stands for both.
class HeldKeys {
public:
    // Notes that sway reported NAME going down (DOWN) or up; returns the
    // keys whose release is to be taken as reported now, after NAME's.
    std::vector<std::string> seen(const std::string& name, bool down);

private:
    std::optional<std::string> held_;   // reported down, its release to come
    std::vector<std::string> unreported_;  // held when another went down
};

}  // namespace vd::input::detail
