#include "platform/keychain/Keychain.hpp"
#include "platform/paths/Files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>

#include "platform/paths/FileGuards.hpp"
#include "platform/paths/Paths.hpp"

namespace vd::keychain {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string errnoText(const std::string& what, int err) { return what + ": " + std::strerror(err); }

// Serialises every file-store access of this process; the advisory lock
// below keeps other processes out for the same span.
std::mutex& processLock() {
    static std::mutex m;
    return m;
}

// The advisory lock keeps other processes out for the span of a read or a
// change. A lock file that cannot be made (a read-only folder) leaves the
// access unlocked rather than failing it.
void tryLock(std::optional<vd::paths::FileLock>& lock, const fs::path& file) {
    try {
        lock.emplace(file.string() + ".lock");
    } catch (const fs::filesystem_error&) {
    }
}

enum class Load { ok, missing, invalid, ioError };

struct Loaded {
    Load state = Load::missing;
    json items = json::object();
    std::string error;
};

bool validShape(const json& j) {
    if (!j.is_object()) return false;
    for (const auto& [service, accounts] : j.items()) {
        if (!accounts.is_object()) return false;
        for (const auto& [account, secret] : accounts.items()) {
            if (!secret.is_string()) return false;
        }
    }
    return true;
}

Loaded load(const fs::path& file) {
    Loaded out;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) return out;
        out.state = Load::ioError;
        out.error = errnoText("cannot open " + file.string(), errno);
        return out;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            out.state = Load::ioError;
            out.error = errnoText("cannot read " + file.string(), errno);
            ::close(fd);
            return out;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    json parsed = json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !validShape(parsed)) {
        out.state = Load::invalid;
        out.error = file.string() + " is not a valid credential file";
        return out;
    }
    out.state = Load::ok;
    out.items = std::move(parsed);
    return out;
}

void writeAtomically(const fs::path& file, const std::string& content) {
    const fs::path dir = file.parent_path();
    std::error_code ec;
    vd::paths::createDirectories(dir, fs::perms::owner_all, ec);
    if (ec) throw KeychainError("cannot create " + dir.string() + ": " + ec.message());
    try {
        vd::paths::writeFileAtomically(file, content);  // readable by the user alone
    } catch (const fs::filesystem_error& e) {
        throw KeychainError(e.what());
    }
}

class FileStore final : public Store {
public:
    explicit FileStore(std::optional<fs::path> file) : file_(std::move(file)) {}

    ReadResult read(std::string_view service, std::string_view account) override {
        const fs::path file = path();
        ReadResult result;
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(file, ec))) {
            result.status = ReadStatus::notFound;  // nothing stored yet: no lock file either
            return result;
        }
        std::lock_guard guard(processLock());
        std::optional<vd::paths::FileLock> lock;
        tryLock(lock, file);
        // A copy restored from a backup may be readable by others: owner only.
        vd::paths::tightenMode(file, fs::perms::owner_read | fs::perms::owner_write);
        Loaded loaded = load(file);
        switch (loaded.state) {
            case Load::missing: result.status = ReadStatus::notFound; return result;
            case Load::invalid:
            case Load::ioError:
                result.status = ReadStatus::unreadable;
                result.error = loaded.error;
                return result;
            case Load::ok: break;
        }
        const auto s = loaded.items.find(std::string(service));
        if (s == loaded.items.end()) return result;
        const auto a = s->find(std::string(account));
        if (a == s->end()) return result;
        result.status = ReadStatus::found;
        result.value = a->get<std::string>();
        return result;
    }

    void write(std::string_view service, std::string_view account, std::string_view secret) override {
        change([&](json& items) { items[std::string(service)][std::string(account)] = std::string(secret); });
    }

    void remove(std::string_view service, std::string_view account) override {
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(path(), ec))) return;  // nothing stored at all
        change([&](json& items) {
            auto s = items.find(std::string(service));
            if (s == items.end()) return false;
            if (s->erase(std::string(account)) == 0) return false;
            if (s->empty()) items.erase(s);
            return true;
        });
    }

    const char* backendName() const override { return "file"; }

private:
    fs::path path() const { return file_ ? *file_ : vd::paths::settingsDirectory() / "keychain.json"; }

    // Loads, applies EDIT and writes back as one step. EDIT may return false
    // to say nothing changed (then nothing is written).
    template <typename Edit>
    void change(Edit edit) {
        const fs::path file = path();
        std::error_code ec;
        vd::paths::createDirectories(file.parent_path(), fs::perms::owner_all, ec);
        std::lock_guard guard(processLock());
        std::optional<vd::paths::FileLock> lock;
        tryLock(lock, file);
        // A writer killed part-way leaves its temporary file; nobody else
        // writes while we hold the lock.
        if (lock) vd::paths::removeStaleTemporaries(file);
        Loaded loaded = load(file);
        if (loaded.state == Load::ioError) throw KeychainError(loaded.error);
        if (loaded.state == Load::invalid) {
            // Keep the damaged file for the user instead of overwriting it,
            // beside any copy set aside earlier.
            try {
                vd::paths::setAside(file);
            } catch (const fs::filesystem_error& e) {
                throw KeychainError(e.what());
            }
            loaded.items = json::object();
        }
        if constexpr (std::is_same_v<decltype(edit(loaded.items)), bool>) {
            if (!edit(loaded.items) && loaded.state != Load::invalid) return;
        } else {
            edit(loaded.items);
        }
        if (loaded.items.empty()) {
            // Nothing left to keep: no file holding nothing.
            if (::unlink(file.c_str()) != 0 && errno != ENOENT)
                throw KeychainError(errnoText("cannot remove " + file.string(), errno));
            return;
        }
        writeAtomically(file, loaded.items.dump(2) + "\n");
    }

    std::optional<fs::path> file_;
};

}  // namespace

std::unique_ptr<Store> makeFileStore(std::optional<std::filesystem::path> file) {
    return std::make_unique<FileStore>(std::move(file));
}

}  // namespace vd::keychain
