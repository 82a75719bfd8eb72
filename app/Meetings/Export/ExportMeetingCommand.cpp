#include "app/Meetings/Export/ExportMeetingCommand.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <exception>
#include <filesystem>
#include <future>
#include <optional>
#include <system_error>

#include "app/Meetings/Export/MeetingPlaybackAsset.hpp"
#include "platform/exec/Executor.hpp"
#include "platform/media/MediaError.hpp"
#include "platform/paths/Files.hpp"

namespace vd::app::ExportMeetingCommand {

namespace fs = std::filesystem;

namespace {

const char* mediaCode(media::MediaError::Code code) {
    switch (code) {
        case media::MediaError::Code::openFailed: return "openFailed";
        case media::MediaError::Code::unsupportedFormat: return "unsupportedFormat";
        case media::MediaError::Code::readFailed: return "readFailed";
        case media::MediaError::Code::writeFailed: return "writeFailed";
        case media::MediaError::Code::conversionFailed: return "conversionFailed";
    }
    return "unknown";
}

// The error's kind and case in brackets, after its sentence: what a
// script or a bug report needs besides the message.
std::string details(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const RecordingTrim::TrimError& e) {
        return e.code() == RecordingTrim::TrimError::Code::invalidRange ? "[TrimError: invalidRange]"
                                                                        : "[TrimError: unreadableAudio]";
    } catch (const MeetingExport::ExportError&) {
        return "[ExportError: failed]";
    } catch (const PlaybackAssetError&) {
        return "[PlaybackAssetError]";
    } catch (const media::MediaError& e) {
        return std::string("[MediaError: ") + mediaCode(e.code()) + "]";
    } catch (const fs::filesystem_error& e) {
        return "[filesystem: " + e.code().message() + "]";
    } catch (...) {
        return "[]";
    }
}

std::string description(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "The export didn't finish.";
    }
}

}  // namespace

std::string shortestSeconds(double seconds) {
    char text[400];
    const auto result = std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed);
    std::string out(text, result.ptr);
    if (std::isfinite(seconds) && out.find('.') == std::string::npos) out += ".0";
    return out;
}

int run(const std::string& id, const std::string& folder, const fs::path& library,
        const MeetingExport::Services& services, std::ostream& out, const vd::exec::CancelToken& cancel) {
    const auto failed = [&](const std::exception_ptr& error) {
        out << id << " | FAILED " << description(error) << ' ' << details(error) << '\n' << std::flush;
        return 1;
    };
    // The id is only ever one plain name inside the library: load() refuses
    // anything that would lead out of it. Nor does a link inside the library
    // lead out of it: a record or a track linked to a file elsewhere would
    // be read, and exported, from there.
    std::optional<StoredMeeting> meeting;
    if (!library.empty() && MeetingStore::isPlainName(id)) {
        try {
            vd::paths::refuseSymbolicLinks(library, {MeetingStore::recordFileName(id)});
        } catch (...) {
            return failed(std::current_exception());
        }
        try {
            meeting = MeetingStore::load(library, id);
        } catch (...) {
        }
    }
    if (!meeting) {
        out << id << " | no such meeting\n" << std::flush;
        return 1;
    }
    try {
        vd::paths::refuseSymbolicLinks(library, meeting->mediaFiles());
    } catch (...) {
        return failed(std::current_exception());
    }
    const bool listsClips = meeting->screenClips && !meeting->screenClips->empty();
    const auto kind = listsClips ? MeetingExport::Plan::Kind::video : MeetingExport::Plan::Kind::audio;
    const fs::path destination = fs::path(folder) / MeetingExport::filename(id, kind);
    try {
        fs::create_directories(destination.parent_path());
        const MeetingExport::Plan plan = MeetingExport::run(*meeting, library, destination, services, cancel);
        out << id << " | " << MeetingExport::kindName(plan.kind) << ' ' << shortestSeconds(plan.start) << '-'
            << shortestSeconds(plan.end) << "s | " << destination.string() << '\n'
            << std::flush;
        return 0;
    } catch (...) {
        return failed(std::current_exception());
    }
}

namespace {

// The write end of the pipe the signal handler tells the waiting thread
// through; -1 while no run catches the signals. A handler may do no more
// than this (write is async-signal-safe; the pipe never blocks it).
std::atomic<int> signalPipe{-1};
static_assert(std::atomic<int>::is_always_lock_free);

constexpr char kSignalled = 's';
constexpr char kFinished = 'f';

extern "C" void tellSignal(int) {
    const int saved = errno;
    const int fd = signalPipe.load();
    if (fd >= 0) {
        const char byte = kSignalled;
        [[maybe_unused]] const auto ignored = ::write(fd, &byte, 1);
    }
    errno = saved;
}

// The pipe and the handlers for one run; everything goes back as it was.
class SignalCatch {
public:
    SignalCatch() {
        if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0)
            throw std::system_error(errno, std::generic_category(), "pipe2 (catching SIGINT and SIGTERM)");
        signalPipe.store(fds_[1]);
        struct sigaction action {};
        action.sa_handler = tellSignal;
        sigemptyset(&action.sa_mask);
        // The export's reads and writes go on where a signal lands on them.
        action.sa_flags = SA_RESTART;
        sigaction(SIGINT, &action, &oldInt_);
        sigaction(SIGTERM, &action, &oldTerm_);
    }
    ~SignalCatch() {
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGTERM, &oldTerm_, nullptr);
        signalPipe.store(-1);
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    SignalCatch(const SignalCatch&) = delete;
    SignalCatch& operator=(const SignalCatch&) = delete;

    int readEnd() const { return fds_[0]; }
    int writeEnd() const { return fds_[1]; }

private:
    int fds_[2] = {-1, -1};
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
};

}  // namespace

int runCancellingOnSignals(const std::function<int(const vd::exec::CancelToken&)>& work) {
    const SignalCatch catching;
    const vd::exec::CancelToken cancel;
    std::future<int> result = vd::exec::Executor::shared().submit([&] {
        struct TellFinished {
            int fd;
            ~TellFinished() {
                // The pipe never fills: at most a byte per signal is unread.
                while (::write(fd, &kFinished, 1) < 0 && errno == EINTR) {
                }
            }
        } finished{catching.writeEnd()};
        return work(cancel);
    });
    bool done = false;
    while (!done) {
        pollfd wait{catching.readEnd(), POLLIN, 0};
        if (::poll(&wait, 1, -1) < 0) {
            if (errno == EINTR) continue;
            // Cannot wait on the pipe any more: let the work finish.
            break;
        }
        char bytes[64];
        const auto n = ::read(catching.readEnd(), bytes, sizeof bytes);
        for (ssize_t i = 0; i < n; ++i) {
            if (bytes[i] == kSignalled) cancel.cancel();
            if (bytes[i] == kFinished) done = true;
        }
    }
    return result.get();
}

}  // namespace vd::app::ExportMeetingCommand
