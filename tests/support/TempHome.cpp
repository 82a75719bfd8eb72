#include "tests/support/TempHome.hpp"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace vd::test {
namespace {

std::filesystem::path makeTempFolder(const char* prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder from " + pattern);
    }
    return std::filesystem::path(pattern);
}

void removeQuietly(const std::filesystem::path& p) {
    std::error_code ec;
    std::filesystem::remove_all(p, ec);
}

}  // namespace

TempHome::TempHome() : root_(makeTempFolder("vd-home-")) {
    const std::pair<const char*, std::filesystem::path> vars[] = {
        {"HOME", root_},
        {"XDG_CONFIG_HOME", root_ / ".config"},
        {"XDG_DATA_HOME", root_ / ".local/share"},
        {"XDG_CACHE_HOME", root_ / ".cache"},
        {"XDG_STATE_HOME", root_ / ".local/state"},
        {"XDG_DOCUMENTS_DIR", root_ / "Documents"},
    };
    for (const auto& [name, value] : vars) {
        const char* old = std::getenv(name);
        saved_.push_back({name, old != nullptr, old ? old : ""});
        setenv(name, value.c_str(), 1);
    }
}

TempHome::~TempHome() {
    for (const auto& s : saved_) {
        if (s.present) {
            setenv(s.name.c_str(), s.value.c_str(), 1);
        } else {
            unsetenv(s.name.c_str());
        }
    }
    removeQuietly(root_);
}

TempDir::TempDir() : root_(makeTempFolder("vd-tmp-")) {}

TempDir::~TempDir() { removeQuietly(root_); }

ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
    const char* old = std::getenv(name_.c_str());
    present_ = old != nullptr;
    old_ = old ? old : "";
    if (value) {
        setenv(name_.c_str(), value, 1);
    } else {
        unsetenv(name_.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    if (present_) {
        setenv(name_.c_str(), old_.c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

}  // namespace vd::test
