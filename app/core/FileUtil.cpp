/*
 * Reads small files whole under a size bound and readies a path for overwriting. A save calls
 * prepareToReplace first and writeAtomically second, since the write calls none of the checks made
 * here. Reading reports trouble through its return value, while preparing throws for a path it
 * refuses.
 */
#include "app/core/FileUtil.hpp"

#include "platform/paths/FileGuards.hpp"
#include "platform/paths/Files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>

namespace vd::app::files {

std::string errnoText(const std::string& what, int err) { return what + ": " + std::strerror(err); }

ReadOutcome readWhole(const std::filesystem::path& file, std::string& out, std::string& error,
                      std::uintmax_t maxBytes) {
    // Non-blocking, so that a FIFO (or a device) where a state file belongs
    // cannot hold the caller in open(); it is then refused unread.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // Only ENOENT counts as missing, and it leaves ERROR untouched. A denied permission, for
    // example, is a failure.
    if (fd < 0) {
        if (errno == ENOENT) return ReadOutcome::missing;
        error = errnoText("cannot open " + file.string(), errno);
        return ReadOutcome::failed;
    }
    struct stat st {};
    // Checking the open descriptor rather than the path ties the check to the file that is read. A
    // link to a regular file passes, because open() followed it.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "cannot read " + file.string() + ": not a regular file";
        ::close(fd);
        return ReadOutcome::failed;
    }
    const auto tooLarge = [&] {
        error = "cannot read " + file.string() + ": larger than " + std::to_string(maxBytes >> 20) + " MB";
        out.clear();
        ::close(fd);
        return ReadOutcome::failed;
    };
    // Both size tests are strict: a file of exactly maxBytes is accepted.
    if (static_cast<std::uintmax_t>(st.st_size) > maxBytes) return tooLarge();
    out.clear();
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            // OUT keeps the bytes read before the error, so callers must go by the outcome.
            error = errnoText("cannot read " + file.string(), errno);
            ::close(fd);
            return ReadOutcome::failed;
        }
        if (n == 0) break;
        // A file that grows while it is read stops at the bound too.
        if (out.size() + static_cast<std::size_t>(n) > maxBytes) return tooLarge();
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ReadOutcome::ok;
}

std::optional<std::string> read(const std::filesystem::path& file) {
    std::string out, error;
    if (readWhole(file, out, error) != ReadOutcome::ok) return std::nullopt;
    return out;
}

bool isOtherThanRegularFile(const std::filesystem::path& file) {
    struct stat st {};
    // lstat looks at the link itself, so a link to a regular file gives true. A missing path, or
    // one that cannot be examined, gives false.
    return ::lstat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

std::optional<std::filesystem::path> prepareToReplace(const std::filesystem::path& file,
                                                      const std::function<bool(const std::string&)>& keepsAsIs,
                                                      std::string_view asideTag,
                                                      std::optional<std::chrono::seconds> staleAfter,
                                                      std::uintmax_t maxBytes) {
    // The refusal comes first, so no temporary is swept and nothing is moved for such a path.
    if (isOtherThanRegularFile(file)) {
        throw std::filesystem::filesystem_error("not a regular file, left as it is", file,
                                                std::make_error_code(std::errc::invalid_argument));
    }
    if (staleAfter) vd::paths::removeStaleTemporaries(file, *staleAfter);
    std::string text, error;
    const ReadOutcome outcome = readWhole(file, text, error, maxBytes);
    if (outcome == ReadOutcome::missing) return std::nullopt;
    // A failed read skips keepsAsIs, which therefore never sees partial text, and the file goes
    // aside. Accepted content stays in place and gives nullopt, the same answer as a missing file.
    if (outcome == ReadOutcome::ok && keepsAsIs(text)) return std::nullopt;
    return vd::paths::setAside(file, asideTag);
}

void writeAtomically(const std::filesystem::path& file, const std::string& content) {
    vd::paths::writeFileAtomically(file, content);  // private: 0600
}

}  // namespace vd::app::files
