#include "speech/Decision/Optarix/OptarixPackage.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "platform/crypto/Uuid.hpp"
#include "platform/paths/Paths.hpp"
#include "platform/sys/Descriptor.hpp"
#include "speech/Decision/Optarix/OptarixError.hpp"

namespace vd::speech {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fileSystemFailure(const std::string& what, const fs::path& path) {
    throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

// What the copy has used of its bounds.
struct CopyBudget {
    std::uintmax_t bytes = 0;
    std::uintmax_t entries = 0;

    // Refuses MORE entries beyond those counted when they pass the bound.
    void checkRoom(std::uintmax_t more) const {
        if (entries + more > OptarixPackage::copyEntryLimit) {
            throw OptarixError::invalidModel("Package expands past " + std::to_string(OptarixPackage::copyEntryLimit) +
                                             " entries when its links are resolved");
        }
    }
    void entry() {
        checkRoom(1);
        ++entries;
    }
    void add(std::uintmax_t count) {
        bytes += count;
        if (bytes > OptarixPackage::copyByteLimit) {
            throw OptarixError::invalidModel("Package expands past 2 GiB when its links are resolved");
        }
    }
};

// A regular file's bytes into a new file (0600) at TO. Anything else (a
// device, a pipe) is refused rather than read without end.
void copyFile(const fs::path& from, const fs::path& to, CopyBudget& budget) {
    const vd::sys::Descriptor source(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (source.get() < 0) fileSystemFailure("cannot open a package file", from);
    struct stat info {};
    if (::fstat(source.get(), &info) != 0) fileSystemFailure("cannot read a package file", from);
    if (!S_ISREG(info.st_mode)) {
        throw fs::filesystem_error("not a regular file", from, std::make_error_code(std::errc::invalid_argument));
    }
    const vd::sys::Descriptor target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (target.get() < 0) fileSystemFailure("cannot create a copied package file", to);
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = ::read(source.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            fileSystemFailure("cannot read a package file", from);
        }
        if (got == 0) break;
        budget.add(static_cast<std::uintmax_t>(got));
        for (ssize_t written = 0; written < got;) {
            const ssize_t put = ::write(target.get(), buffer.data() + written, static_cast<std::size_t>(got - written));
            if (put < 0) {
                if (errno == EINTR) continue;
                fileSystemFailure("cannot write a copied package file", to);
            }
            written += put;
        }
    }
}

// Copies FROM to TO with every symbolic link replaced by its target; with
// no TO, only measures what the copy would hold. ANCESTORS are the resolved
// folders on the way down from the top of the copy: a folder among them is a
// cycle, while one folder reached through links in two branches is simply
// copied twice.
void copyResolvingLinks(const fs::path& from, const std::optional<fs::path>& to, const std::set<fs::path>& ancestors,
                        CopyBudget& budget) {
    const fs::path resolved = fs::weakly_canonical(from);
    std::error_code unknown;
    const bool isFolder = fs::is_directory(resolved, unknown);
    budget.entry();
    if (!isFolder) {
        if (to) {
            copyFile(resolved, *to, budget);
        } else {
            const auto size = fs::file_size(resolved);
            budget.add(size);
        }
        return;
    }
    if (ancestors.contains(resolved)) throw OptarixError::invalidModel("Package contains a symbolic-link cycle");
    if (to) fs::create_directory(*to);
    // The listing is read whole first, so no folder stays open while the
    // copy goes deeper.
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(resolved)) {
        entries.push_back(entry.path().filename());
        budget.checkRoom(entries.size());
    }
    std::set<fs::path> below = ancestors;
    below.insert(resolved);
    for (const auto& name : entries) {
        copyResolvingLinks(resolved / name, to ? std::optional<fs::path>(*to / name) : std::nullopt, below, budget);
    }
}

bool holdsLink(const fs::path& folder) {
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    if (error) return false;
    for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
        if (error) return false;
        // The flag comes with the listing; when it does not, asking can
        // fail, and that failure ends the preparation.
        if (it->is_symlink()) return true;
    }
    return false;
}

fs::path lastComponent(const fs::path& path) {
    fs::path name = path.filename();
    return name.empty() ? path.parent_path().filename() : name;
}

}  // namespace

OptarixPackage OptarixPackage::prepare(const fs::path& package) {
    const fs::path resolved = fs::weakly_canonical(package);
    if (!holdsLink(resolved)) return {resolved, std::nullopt};

    // Measured first: a package whose links expand past the bounds is
    // refused before anything is written.
    {
        CopyBudget measure;
        copyResolvingLinks(resolved, std::nullopt, {}, measure);
    }
    const fs::path root = vd::paths::temporaryDirectory() / vd::crypto::Uuid::random().uuidString();
    std::error_code error;
    if (!vd::paths::createDirectories(root, fs::perms::owner_all, error)) {
        throw fs::filesystem_error("cannot create a private folder for the package", root, error);
    }
    // Its parents may have existed; the folder itself is new and private.
    fs::permissions(root, fs::perms::owner_all, error);
    const fs::path destination = root / lastComponent(package);
    try {
        CopyBudget budget;
        copyResolvingLinks(resolved, destination, {}, budget);
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(root, ignored);
        throw;
    }
    return {destination, root};
}

}  // namespace vd::speech
