/*
 * Reads whole files and replaces files through a temporary sibling. Reading reports a missing file
 * apart from other failures, while writing throws on failure.
 */
#include "app/shell/FileUtil.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>

namespace vd::app::files {
namespace {
std::string errnoText(const std::string& what, int err) { return what + ": " + std::strerror(err); }
}  // namespace

ReadOutcome readWhole(const std::filesystem::path& file, std::string& out, std::string& error) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file is an ordinary outcome: neither out nor error is touched.
        if (errno == ENOENT) return ReadOutcome::missing;
        error = errnoText("cannot open " + file.string(), errno);
        return ReadOutcome::failed;
    }
    out.clear();
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            // The text is built before close(), which may change errno.
            error = errnoText("cannot read " + file.string(), errno);
            ::close(fd);
            return ReadOutcome::failed;
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ReadOutcome::ok;
}

// Missing and unreadable files both give an empty optional; an empty file gives an empty string.
std::optional<std::string> read(const std::filesystem::path& file) {
    std::string out, error;
    if (readWhole(file, out, error) != ReadOutcome::ok) return std::nullopt;
    return out;
}

void writeAtomically(const std::filesystem::path& file, const std::string& content) {
    std::random_device rd;
    // The temporary file sits beside the target because rename() cannot cross file systems: a.json
    // becomes .a.json.tmp-123.
    const auto temp = file.parent_path() / ("." + file.filename().string() + ".tmp-" + std::to_string(rd()));
    // O_EXCL makes an existing name an error instead of overwriting it.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw std::runtime_error(errnoText("cannot create " + temp.string(), errno));
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, since close() and unlink() may overwrite errno.
            const int err = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            throw std::runtime_error(errnoText("cannot write " + temp.string(), err));
        }
        // A write may be partial: with 4 of 10 bytes written, the next call sends the remaining 6.
        done += static_cast<std::size_t>(n);
    }
    ::fchmod(fd, 0600);
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        throw std::runtime_error(errnoText("cannot write " + temp.string(), err));
    }
    // The swap is one step, so a reader opening the file gets the old content or the new, and a
    // failure leaves the old in place.
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        throw std::runtime_error(errnoText("cannot replace " + file.string(), err));
    }
}

}  // namespace vd::app::files
