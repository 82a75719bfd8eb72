#pragma once

// A folder on PATH with stand-ins for the desktop's settings programs, and
// the permission requests' remembered flags: what the permission and help
// panel tests share.

#include <QSettings>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "app/core/Permissions.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::test {

// A folder on PATH with stand-ins for the desktop's settings programs; each
// appends its name and arguments to a shared record.
class FakeSettingsPrograms {
public:
    explicit FakeSettingsPrograms(std::initializer_list<const char*> names = {"gnome-control-center", "pavucontrol"})
        : path_(dir_.path().string() + ":" + std::getenv("PATH")), env_("PATH", path_.c_str()) {
        for (const char* name : names) {
            const std::filesystem::path script = dir_ / name;
            std::ofstream(script) << "#!/bin/sh\necho \"" << name << " $*\" >> '" << (dir_ / "record").string()
                                  << "'\n";
            std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        }
    }
    // The programs started so far, one per line (they run detached).
    std::string record(std::size_t expectedLines) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            std::ifstream in(dir_ / "record");
            std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (static_cast<std::size_t>(std::count(all.begin(), all.end(), '\n')) >= expectedLines ||
                std::chrono::steady_clock::now() > deadline)
                return all;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

private:
    TempDir dir_;
    std::string path_;
    ScopedEnv env_;
};

// Forgets which permissions were asked for.
inline void clearPermissionRequests() {
    QSettings settings;
    for (auto k : vd::app::Permissions::allKinds) settings.remove(vd::app::Permissions::requestedKey(k));
}

}  // namespace vd::test
