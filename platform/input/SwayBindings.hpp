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

}  // namespace vd::input::detail
