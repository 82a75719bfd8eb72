#include "app/core/FileUtil.hpp"

#include "platform/paths/Files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>

namespace vd::app::files {

std::string errnoText(const std::string& what, int err) { return what + ": " + std::strerror(err); }

ReadOutcome readWhole(const std::filesystem::path& file, std::string& out, std::string& error) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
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

std::optional<std::string> read(const std::filesystem::path& file) {
    std::string out, error;
    if (readWhole(file, out, error) != ReadOutcome::ok) return std::nullopt;
    return out;
}

void writeAtomically(const std::filesystem::path& file, const std::string& content) {
    vd::paths::writeFileAtomically(file, content);  // private: 0600
}

}  // namespace vd::app::files
