/*
 * Fetches a URL into a file, through ensure, or into memory, through fetchData, and turns a reply
 * without a success status into an Error. In file mode ensure streams the body into a temporary
 * file and hands it to a mover only once the whole reply has succeeded, so a failed download does
 * not reach the destination; in data mode it hands the body to a writer. Writer and mover come
 * from the descriptor or else from process-wide defaults, which can be replaced at run time under
 * a lock.
 */
#include "speech/Shared/Download/AssetDownloader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

#include "speech/Shared/Download/FileUtils.hpp"

namespace fs = std::filesystem;

namespace vd::speech {
namespace {

// An empty function means that the built-in writeData or moveFile applies, so setting an empty one
// restores it.
struct Defaults {
    std::mutex lock;
    AssetDownloader::DataWriter writer;
    AssetDownloader::FileMover mover;
};

// Allocated once and not destroyed, so the lock and the functions stay usable while other static
// objects are torn down at exit.
Defaults& defaults() {
    static Defaults* d = new Defaults();
    return *d;
}

void writeData(const std::string& body, const fs::path& destination) { files::writeAtomically(destination, body); }

void moveFile(const fs::path& temporary, const fs::path& destination) {
    std::error_code error;
    fs::rename(temporary, destination, error);
    if (!error) return;
    if (error != std::errc::cross_device_link)
        throw fs::filesystem_error("cannot move asset into place", temporary, destination, error);
    // Another file system: copy beside the destination first, then rename.
    const fs::path staged = files::siblingTemporary(destination, "asset");
    // Copying straight to the destination could leave a half-written asset there; the rename puts
    // the finished copy in place in one step.
    fs::copy_file(temporary, staged, fs::copy_options::overwrite_existing);
    fs::rename(staged, destination, error);
    if (error) {
        std::error_code ignored;
        fs::remove(staged, ignored);
        throw fs::filesystem_error("cannot move asset into place", staged, destination, error);
    }
    // The asset is already in place, so a failure to delete the leftover is ignored.
    fs::remove(temporary, error);
}

int statusOf(const vd::net::HttpResponse& response) { return response.status > 0 ? response.status : -1; }

}  // namespace

AssetDownloader::DataWriter AssetDownloader::defaultDataWriter() {
    // Returns a copy, so the lock is not held while the caller runs the function.
    std::lock_guard guard(defaults().lock);
    return defaults().writer ? defaults().writer : DataWriter(writeData);
}

void AssetDownloader::setDefaultDataWriter(DataWriter writer) {
    std::lock_guard guard(defaults().lock);
    defaults().writer = std::move(writer);
}

AssetDownloader::FileMover AssetDownloader::defaultFileMover() {
    std::lock_guard guard(defaults().lock);
    return defaults().mover ? defaults().mover : FileMover(moveFile);
}

void AssetDownloader::setDefaultFileMover(FileMover mover) {
    std::lock_guard guard(defaults().lock);
    defaults().mover = std::move(mover);
}

fs::path AssetDownloader::ensure(const Descriptor& descriptor, const vd::net::HttpClient& session,
                                 const AppLogger& logger, const vd::exec::CancelToken& cancel) {
    const fs::path& destination = descriptor.destinationURL;
    std::error_code error;
    // Only existence is checked, not content. A failed check reads as absent and the download goes
    // on.
    if (descriptor.skipIfExists && fs::exists(destination, error)) return destination;
    fs::create_directories(destination.parent_path());
    logger.info("Downloading " + descriptor.description + "\u2026");

    vd::net::HttpRequest request;
    request.url = descriptor.remoteURL;
    if (descriptor.transferMode.kind == TransferMode::Kind::file) {
        const fs::path temporary = files::siblingTemporary(destination, "download");
        // Declared before closer and so destroyed after it: the descriptor is closed first, then
        // the file is removed, also when an exception leaves the block. After a rename there is
        // nothing left to remove.
        struct Cleanup {
            fs::path path;
            ~Cleanup() {
                std::error_code ignored;
                fs::remove(path, ignored);
            }
        } cleanup{temporary};
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            throw fs::filesystem_error("cannot create temporary file", temporary,
                                       std::error_code(errno, std::generic_category()));
        }
        struct Closer {
            int fd;
            ~Closer() {
                if (fd >= 0) ::close(fd);
            }
        } closer{fd};
        bool success = false;
        vd::net::StreamCallbacks callbacks;
        callbacks.onResponse = [&](const vd::net::HttpResponse& head) {
            success = head.isSuccess();
            return vd::net::Disposition::allow;
        };
        callbacks.onData = [&](const std::uint8_t* data, std::size_t size) {
            if (!success) return true;  // an error body is dropped
            while (size > 0) {
                // A write may take fewer bytes than asked, so the loop goes on from where it
                // stopped; a call interrupted by a signal is tried again.
                const ssize_t n = ::write(fd, data, size);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    throw fs::filesystem_error("cannot write temporary file", temporary,
                                               std::error_code(errno, std::generic_category()));
                }
                data += n;
                size -= static_cast<std::size_t>(n);
            }
            return true;
        };
        const auto response = session.stream(request, callbacks, cancel);
        if (!response.isSuccess()) throw Error(descriptor.description, statusOf(response));
        // Closed by hand before the move because a delayed write error may show up only here.
        // Setting closer.fd to -1 on both paths keeps the guard from closing the same number
        // again, when another thread may already have been given it.
        if (::close(fd) != 0) {
            closer.fd = -1;
            throw fs::filesystem_error("cannot write temporary file", temporary,
                                       std::error_code(errno, std::generic_category()));
        }
        closer.fd = -1;
        const FileMover mover = descriptor.transferMode.mover ? descriptor.transferMode.mover : defaultFileMover();
        mover(temporary, destination);
    } else {
        // Data mode is for assets small enough to hold whole.
        request.replyLimitBytes = vd::net::replyLimit::smallFile;
        const auto response = session.send(request, cancel);
        if (!response.isSuccess()) throw Error(descriptor.description, statusOf(response));
        const DataWriter writer = descriptor.transferMode.writer ? descriptor.transferMode.writer : defaultDataWriter();
        writer(response.body, destination);
    }
    logger.info("Cached " + descriptor.description + " at " + destination.string());
    return destination;
}

std::string AssetDownloader::fetchData(const std::string& url, const std::string& description,
                                       const vd::net::HttpClient& session, const AppLogger& logger,
                                       const vd::exec::CancelToken& cancel, std::optional<std::uint64_t> maxBytes) {
    logger.debug("Fetching " + description + " from " + url);
    vd::net::HttpRequest request;
    request.url = url;
    if (maxBytes) {
        std::string body;
        bool success = false;
        vd::net::StreamCallbacks callbacks;
        callbacks.onResponse = [&](const vd::net::HttpResponse& head) {
            success = head.isSuccess();
            // Refuses by the announced length before the body is read. A length of zero or less
            // gives nothing to compare, so the running check in onData decides.
            if (success && head.expectedContentLength > 0 &&
                static_cast<std::uint64_t>(head.expectedContentLength) > *maxBytes) {
                throw Error::tooLarge(description, *maxBytes);
            }
            return vd::net::Disposition::allow;
        };
        callbacks.onData = [&](const std::uint8_t* data, std::size_t size) {
            if (!success) return true;  // an error body is dropped
            // body.size() never exceeds the limit, so the subtraction cannot wrap. With a limit of
            // 1000 and 900 bytes held, a block of 200 is more than the 100 left and throws before
            // it is appended.
            if (size > *maxBytes - body.size()) throw Error::tooLarge(description, *maxBytes);
            body.append(reinterpret_cast<const char*>(data), size);
            return true;
        };
        const auto response = session.stream(request, callbacks, cancel);
        if (!response.isSuccess()) throw Error(description, statusOf(response));
        return body;
    }
    request.replyLimitBytes = vd::net::replyLimit::smallFile;
    auto response = session.send(request, cancel);
    if (!response.isSuccess()) throw Error(description, statusOf(response));
    // A member of a local is not moved implicitly; without the move the body would be copied.
    return std::move(response.body);
}

}  // namespace vd::speech
