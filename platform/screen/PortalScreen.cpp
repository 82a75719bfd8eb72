/*
 * Takes a picture of the whole desktop through the desktop's screenshot portal on D-Bus and
 * returns the PNG bytes. wholeDesktop checks that the portal answers, sends the request, turns the
 * returned URI into a path, reads and checks that file, and deletes it when it lies in a temporary
 * folder. Bus work runs through the loop inside Connection, which is kept between calls and
 * replaced once closed. One mutex is held for the whole of available and wholeDesktop, so a second
 * caller waits for the first to finish.
 */
#include "platform/screen/PortalScreen.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/input/GLibLoop.hpp"
#include "platform/input/PortalSupport.hpp"

namespace vd::screen {

namespace fs = std::filesystem;
using vd::input::detail::GLibLoop;
using vd::input::detail::PortalRequests;
using vd::input::detail::PortalResponse;

namespace {

constexpr const char* kPngSignature = "\x89PNG\r\n\x1a\n";

ScreenError bad(const std::string& message) { return ScreenError(ScreenError::Code::badPicture, message); }

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<fs::path> localPathOfUri(const std::string& uri) {
    const std::string scheme = "file://";
    if (uri.size() <= scheme.size() || uri.compare(0, scheme.size(), scheme) != 0) return std::nullopt;
    std::string rest = uri.substr(scheme.size());
    // A host names another machine's file; only this one's is ours.
    const auto slash = rest.find('/');
    if (slash == std::string::npos) return std::nullopt;
    const std::string host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") return std::nullopt;
    rest.erase(0, slash);
    if (rest.find_first_of("?#") != std::string::npos) return std::nullopt;
    std::string path;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            path += rest[i];
            continue;
        }
        // Both hex digits must lie inside the string: in "/%4" the percent sign is at 1, and 1 + 2
        // reaches the size of 3, so it is refused.
        if (i + 2 >= rest.size()) return std::nullopt;
        const int high = hexDigit(rest[i + 1]), low = hexDigit(rest[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        const char c = static_cast<char>(high * 16 + low);
        // A zero byte would end the path early once it is passed on as a C string, naming a
        // different file than the URI did.
        if (c == '\0') return std::nullopt;
        path += c;
        i += 2;
    }
    fs::path result(path);
    if (!result.is_absolute()) return std::nullopt;
    return result;
}

namespace {

// Device and inode together identify one file whatever path leads to it, so a later look can tell
// whether the name still leads to the file that was read.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
};

// Opens the file once and makes its checks on that descriptor, so a name that changes meanwhile
// cannot put a different file between check and read. Each refusal is thrown as badPicture.
// IDENTITY may be null.
std::string readPicture(const fs::path& file, std::uintmax_t maxBytes, FileIdentity* identity) {
    const std::string name = file.string();
    // Not followed through a link, and without waiting on a pipe's writer.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP) throw bad("the screenshot portal named a link, not a picture: " + name);
        throw bad("the screenshot portal's picture " + name + " could not be opened: " + std::strerror(error));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) throw bad("the screenshot portal's picture " + name + " could not be read");
    if (identity) *identity = {info.st_dev, info.st_ino};
    if (!S_ISREG(info.st_mode)) throw bad("the screenshot portal named " + name + ", which is not a picture file");
    // The desktop's backend runs as this user: another user's file in a
    // shared folder is not its picture.
    if (info.st_uid != ::geteuid())
        throw bad("the screenshot portal's picture " + name + " belongs to another user");
    if (static_cast<std::uintmax_t>(info.st_size) > maxBytes) {
        throw bad("the screenshot portal's picture " + name + " is larger than " +
                  std::to_string(maxBytes >> 20) + " MB");
    }
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t have = 0;
    // A file that grows while it is read is cut at the bound, and refused.
    for (;;) {
        // A full buffer is not yet the end of the file, so it grows to allow one more read. With a
        // bound of 100 and a file of 100 bytes it grows to 101: a read of 0 ends the loop, while
        // one extra byte fills it and the size test after the loop refuses the file.
        if (have == bytes.size()) {
            if (bytes.size() > maxBytes) break;
            bytes.resize(std::min<std::uintmax_t>(bytes.size() + 65536, maxBytes + 1));
        }
        const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw bad("the screenshot portal's picture " + name + " could not be read: " + std::strerror(errno));
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    bytes.resize(have);
    if (bytes.size() > maxBytes) {
        throw bad("the screenshot portal's picture " + name + " is larger than " +
                  std::to_string(maxBytes >> 20) + " MB");
    }
    if (bytes.size() < 8 || bytes.compare(0, 8, kPngSignature, 8) != 0)
        throw bad("the screenshot portal's picture " + name + " is not a PNG");
    return bytes;
}

}  // namespace

std::string readPortalPicture(const fs::path& file, std::uintmax_t maxBytes) {
    return readPicture(file, maxBytes, nullptr);
}

// Compares folder names as text, without resolving links, and matches files directly inside:
// /tmp/a.png counts, but /tmp/sub/a.png does not unless TMPDIR names /tmp/sub.
bool portalTemporary(const fs::path& file) {
    const fs::path folder = file.parent_path().lexically_normal();
    std::vector<fs::path> temporary{"/tmp"};
    if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp == '/') temporary.emplace_back(tmp);
    for (const fs::path& place : temporary) {
        // "/tmp/" and "/tmp" are one folder.
        if (folder == (place / "x").lexically_normal().parent_path()) return true;
    }
    return false;
}

// ---- The portal ------------------------------------------------------------

struct PortalScreen::Connection {
    GLibLoop loop;
    GDBusConnection* bus = nullptr;
    std::unique_ptr<PortalRequests> requests;

    Connection() {
        bus = loop.call([] { return vd::input::detail::openSessionBus(); });
        if (bus) requests = std::make_unique<PortalRequests>(loop, bus);
    }
    // The requests were built on the bus and go first; the bus is then closed and released through
    // the loop, which as a member outlives this body.
    ~Connection() {
        requests.reset();
        if (bus) {
            loop.call([this] {
                g_dbus_connection_close_sync(bus, nullptr, nullptr);
                g_object_unref(bus);
            });
        }
    }
    // A connection that never opened counts as closed, so the next call tries again instead of
    // keeping the failure.
    bool closed() const { return !bus || g_dbus_connection_is_closed(bus); }
};

PortalScreen::PortalScreen() = default;
PortalScreen::~PortalScreen() = default;

namespace {

// The message when no portal takes screenshots: the desktop's own tool is
// the way left.
const char* const kNoPortal =
    "this Wayland desktop lets only its own screenshot tool see the screen. Take the screenshot with its Print "
    "key instead: Dadez picks it up to mark up";

}  // namespace

bool PortalScreen::available() {
    std::lock_guard guard(mutex_);
    if (!connection_ || connection_->closed()) connection_ = std::make_unique<Connection>();
    if (!connection_->bus) return false;
    GDBusConnection* bus = connection_->bus;
    return connection_->loop
        .call([bus] { return vd::input::detail::portalVersion(bus, vd::input::detail::kScreenshotPortal); })
        .has_value();
}

std::string PortalScreen::wholeDesktop(const Options& options) {
    std::lock_guard guard(mutex_);
    if (!connection_ || connection_->closed()) connection_ = std::make_unique<Connection>();
    if (!connection_->bus) throw ScreenError(ScreenError::Code::noPortal, kNoPortal);
    GDBusConnection* bus = connection_->bus;
    // A portal started by this very call may take a while: it starts its
    // backends (and the wlroots one PipeWire's connection) first.
    const int startMs = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(
        options.startTime.count(), 1, std::numeric_limits<int>::max()));
    // Filled in through the reference during the call below; it tells a portal that gave no answer
    // in time from one that is not there.
    bool noAnswer = false;
    const auto version = connection_->loop.call([bus, startMs, &noAnswer] {
        return vd::input::detail::portalVersion(bus, vd::input::detail::kScreenshotPortal, startMs, &noAnswer);
    });
    // A portal that is there but still starting is not one that is missing:
    // trying again is the way, not the desktop's own tool.
    if (!version && noAnswer) {
        throw ScreenError(ScreenError::Code::timedOut,
                          "the desktop's screenshot portal did not answer within " + vd::input::detail::secondsText(options.startTime) +
                              "; it may still be starting. Try again in a moment");
    }
    if (!version) throw ScreenError(ScreenError::Code::noPortal, kNoPortal);

    // The token goes both into the request's options and to requestAndWait; the two must stay the
    // same for the answer to be matched to this request.
    const std::string token = vd::input::detail::newToken("vellumox_shot");
    std::string why;
    const std::optional<PortalResponse> response = connection_->requests->requestAndWait(
        vd::input::detail::kScreenshotPortal, "Screenshot",
        [token] {
            // g_variant_new takes over the builder's contents, so nothing is left to clear. The
            // empty string means no parent window, and interactive false asks for a shot without
            // the options dialog.
            GVariantBuilder builder;
            g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&builder, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
            g_variant_builder_add(&builder, "{sv}", "interactive", g_variant_new_boolean(FALSE));
            return g_variant_new("(sa{sv})", "", &builder);
        },
        token, options.answerTime, &why);
    if (!response) {
        // The wording of the reason is what tells a timeout from a refusal, so this prefix must
        // match what requestAndWait writes.
        if (why.rfind("no answer", 0) == 0)
            throw ScreenError(ScreenError::Code::timedOut, "the desktop's screenshot portal gave " + why);
        throw ScreenError(ScreenError::Code::grabFailed, "the desktop's screenshot portal refused the call: " + why);
    }
    if (response->code == 1)
        throw ScreenError(ScreenError::Code::cancelled, "the screenshot was cancelled in the desktop's dialog");
    if (response->code != 0)
        throw ScreenError(ScreenError::Code::grabFailed, "the desktop's screenshot portal could not take the screenshot");
    const auto uri = response->results.stringAt("uri");
    if (!uri) throw bad("the desktop's screenshot portal answered without a picture");
    const auto file = localPathOfUri(*uri);
    if (!file) throw bad("the desktop's screenshot portal answered with an address that is no local file: " + *uri);

    FileIdentity read;
    // Reading comes before the deletion: a picture that is refused throws here and is left where
    // it lies.
    std::string png = readPicture(*file, options.maxBytes, &read);
    if (portalTemporary(*file)) {
        // The screen's pixels are not left lying in a shared folder. Only
        // the file that was read goes: the same one, still this user's.
        struct stat now {};
        // lstat looks at the name itself, so a link put there since does not pass. A failed unlink
        // is ignored, as the bytes are already in hand.
        if (::lstat(file->c_str(), &now) == 0 && S_ISREG(now.st_mode) && now.st_uid == ::geteuid() &&
            now.st_dev == read.device && now.st_ino == read.inode)
            ::unlink(file->c_str());
    }
    return png;
}

}  // namespace vd::screen
