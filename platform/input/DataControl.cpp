// Every call on the connection runs on the client's loop, which also reads
// its events; a caller's thread only waits. Reading another client's offer
// is the exception: the pipes are read on the caller's thread, so a slow
// writer never holds up the loop. Our own clip is served from the loop,
// but never waited on there: each reader's pipe is written as it drains,
// so a slow reader of a large image holds up neither the loop (and the
// dictation's paste on it) nor the readers after it.
//
// A toolkit's copy on Wayland names the serial of the last input event its
// window had, and the compositor drops a copy whose serial is older than
// the selection's, or was never given, without a word to the client. A
// data-control source needs no serial; and the compositor tells every
// data-control client of each new selection, so a write is known to have
// taken when the device hears of a selection with our types and our source
// has not been cancelled since.

#include "platform/input/DataControl.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "platform/input/DataControlOffers.hpp"
#include "platform/input/GLibLoop.hpp"
#include "platform/input/PipeServe.hpp"
#include "platform/input/Pipes.hpp"
#include "platform/sys/Logger.hpp"
#include "platform/sys/ProcessInfo.hpp"
#include "platform/input/wlr-data-control-unstable-v1-client-protocol.h"

namespace vd::input::detail {

namespace {

using Clock = std::chrono::steady_clock;

// A paste's fetch counts once its reader has let go of the pipe, which it
// does when it has the text: GTK drops a read still under way when the
// selection changes, and pastes the clip that came back instead. A reader
// that holds on longer than this counts all the same.
constexpr auto kReadEndWait = std::chrono::milliseconds(1000);
constexpr auto kReadEndPoll = std::chrono::milliseconds(5);

const vd::sys::Logger& logger() {
    static const vd::sys::Logger log("input", "clipboard");
    return log;
}

// Names an X11 bridge offers beside the data: they carry none.
bool isMetaTarget(const std::string& type) {
    return type == "TARGETS" || type == "MULTIPLE" || type == "TIMESTAMP" || type == "SAVE_TARGETS" ||
           type == "DELETE" || type == "INCR";
}

// Whether the descriptor NAME of the process whose /proc folder is FOLDER
// is open for reading.
bool readsFrom(const std::string& folder, const char* name) {
    std::ifstream info(folder + "info/" + name);
    std::string key;
    while (info >> key) {
        if (key == "flags:") {
            unsigned long flags = 0;
            info >> std::oct >> flags;
            return (flags & O_ACCMODE) == O_RDONLY;
        }
    }
    return false;
}

// Whether PROCESS holds the reading end of the pipe INODE; nullopt when
// its descriptors cannot be seen.
std::optional<bool> holdsPipeInode(int process, ino_t inode) {
    if (process <= 0) return std::nullopt;
    const std::string folder = "/proc/" + std::to_string(process) + "/fd";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return std::nullopt;
    const std::string wanted = "pipe:[" + std::to_string(inode) + "]";
    bool found = false;
    char target[64];
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string link = folder + "/" + entry->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
        if (n > 0 && static_cast<std::size_t>(n) == wanted.size() &&
            wanted.compare(0, wanted.size(), target, static_cast<std::size_t>(n)) == 0 &&
            readsFrom(folder, entry->d_name)) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

}  // namespace

struct DataControlClient::Impl {
    GLibLoop loop;
    // On the loop only:
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_seat* seat = nullptr;
    zwlr_data_control_manager_v1* manager = nullptr;
    zwlr_data_control_device_v1* device = nullptr;
    DataControlOffers offers;
    zwlr_data_control_offer_v1* selection = nullptr;
    std::uint64_t selections = 0;  // selection events heard
    bool opened = false;           // the first (the selection of then) heard
    bool writing = false;          // inside write(): one selection may be ours
    std::uint64_t duringWrite = 0;
    bool cancelledDuringWrite = false;
    // Our source that is (or was just made) the selection, with what it
    // serves, and the one before it until the compositor has let it go: a
    // write it passes over leaves that one the clipboard.
    struct Own {
        zwlr_data_control_source_v1* source = nullptr;
        // Shared with the readers being served, which may outlast it.
        std::shared_ptr<const Formats> formats;
        std::uint64_t id = 0;  // the write's number
    };
    Own current, previous;
    // The readers our clips are being written to, each as its pipe drains.
    PipeServer server{loop, logger()};
    unsigned watch = 0;
    // The paste's: the app the last write is pasted into (0: unknown), the
    // compositor (it fetches for X11 apps), the desktop's word on the
    // focused process and who gave it, and the fetches under way whose
    // reader still holds its end of the pipe: each counts once it lets go.
    int reader = 0;
    int compositor = 0;
    std::function<int()> focusedNow;
    const void* focusedOwner = nullptr;
    struct Fetch {
        int holder = 0;
        ino_t pipe = 0;
        Clock::time_point since;
    };
    std::vector<Fetch> fetching;
    unsigned fetchPoll = 0;
    // For any thread:
    std::atomic<bool> alive{true};
    // The number of the last write, and of the write that is the
    // clipboard now (0: none of ours): a face tells its own write by it.
    std::atomic<std::uint64_t> lastWrite{0};
    std::atomic<std::uint64_t> holding{0};
    std::atomic<std::int64_t> changes{0};  // by other clients, since open
    std::atomic<std::uint64_t> reads{0};
    std::atomic<int> nextReader{0};

    bool roundtrip() {
        if (!display || !alive) return false;
        if (wl_display_roundtrip(display) < 0) alive = false;
        return alive;
    }
    void flush() {
        if (display && wl_display_flush(display) < 0 && errno != EAGAIN) alive = false;
    }

    // ---- the globals: the first seat and the manager ----
    static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                       std::uint32_t version) {
        auto* self = static_cast<Impl*>(data);
        const std::string which = interface;
        if (which == wl_seat_interface.name && !self->seat) {
            self->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
        } else if (which == zwlr_data_control_manager_v1_interface.name && !self->manager) {
            self->manager = static_cast<zwlr_data_control_manager_v1*>(
                wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, version >= 2 ? 2 : 1));
        }
    }
    static void globalRemove(void*, wl_registry*, std::uint32_t) {}
    static constexpr wl_registry_listener registryListener{global, globalRemove};

    // ---- the device ----
    static void deviceOffer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
        static_cast<Impl*>(data)->offers.add(offer);
    }
    static void deviceSelection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
        auto* self = static_cast<Impl*>(data);
        if (self->selection != offer) self->offers.drop(self->selection);
        self->selection = offer;
        ++self->selections;
        if (self->writing) {
            ++self->duringWrite;
        } else if (self->opened) {
            ++self->changes;
        }
    }
    static void deviceFinished(void* data, zwlr_data_control_device_v1* device) {
        auto* self = static_cast<Impl*>(data);
        zwlr_data_control_device_v1_destroy(device);
        self->device = nullptr;
        self->offers.drop(self->selection);
        self->selection = nullptr;
        self->holding = 0;
    }
    static void devicePrimary(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
        // Not this clipboard's: the offer is only let go.
        static_cast<Impl*>(data)->offers.drop(offer);
    }
    static constexpr zwlr_data_control_device_v1_listener deviceListener{deviceOffer, deviceSelection, deviceFinished,
                                                                         devicePrimary};

    // ---- our sources ----
    static void sourceSend(void* data, zwlr_data_control_source_v1* source, const char* type, int fd) {
        auto* self = static_cast<Impl*>(data);
        Fd guard(fd);
        const Own* own = source == self->current.source    ? &self->current
                         : source == self->previous.source ? &self->previous
                                                           : nullptr;
        if (!own || !own->formats) return;
        // Who fetches is seen before the bytes go: a reader that has them
        // may close its end at once. A history tool that asks only whether
        // to keep it has not pasted.
        const bool last = source == self->current.source;
        struct stat info {};
        const auto inode = ::fstat(fd, &info) == 0 ? std::optional<ino_t>(info.st_ino) : std::nullopt;
        std::optional<int> holder;
        if (last && !ClipboardContents::isHint(type)) holder = self->pasteReader(inode);
        const std::string* bytes = nullptr;
        for (const auto& [format, data] : *own->formats) {
            if (format == type) {
                bytes = &data;
                break;
            }
        }
        const std::uint64_t write = own->id;
        self->server.serve(std::move(guard), own->formats, bytes, [self, holder, inode, write](bool) {
            // A fetch of a write the process has replaced since is no paste
            // of the one now.
            if (!holder || write != self->lastWrite.load()) return;
            if (*holder <= 0 || !inode) {
                ++self->reads;
                return;
            }
            self->fetching.push_back({*holder, *inode, Clock::now()});
            self->watchFetches();
        });
    }
    static void sourceCancelled(void* data, zwlr_data_control_source_v1* source) {
        auto* self = static_cast<Impl*>(data);
        if (source == self->current.source) {
            self->current = {};
            self->holding = 0;
            if (self->writing) self->cancelledDuringWrite = true;
        } else if (source == self->previous.source) {
            self->previous = {};
        }
        zwlr_data_control_source_v1_destroy(source);
    }
    static constexpr zwlr_data_control_source_v1_listener sourceListener{sourceSend, sourceCancelled};

    // Whether the fetch writing to the pipe PIPE (nothing: unseen) is by
    // the app pasted into, as far as can be seen, and then who reads it
    // (0: unseen). An app that was unknown at the write, or has gone since
    // (a window the desktop had not yet said was replaced), is asked of the
    // desktop again: otherwise a clipboard manager's fetch would count, and
    // the old clip would go back before a slow app's paste fetched.
    std::optional<int> pasteReader(std::optional<ino_t> pipe) {
        if (!vd::sys::processRuns(reader) && focusedNow) {
            const int now = focusedNow();
            if (vd::sys::processRuns(now)) reader = now;
        }
        if (reader <= 0 || !pipe) return 0;
        const auto byReader = holdsPipeInode(reader, *pipe);
        if (!byReader) return 0;
        if (*byReader) return reader;
        if (holdsPipeInode(compositor, *pipe).value_or(false)) return compositor;
        return std::nullopt;
    }

    // Counts each fetch under way once its reader has let go of the pipe
    // (or has held it kReadEndWait).
    void watchFetches() {
        if (fetchPoll) return;
        fetchPoll = loop.after(kReadEndPoll, [this] { countLetGo(); });
    }
    void countLetGo() {
        fetchPoll = 0;
        const auto now = Clock::now();
        std::erase_if(fetching, [&](const Fetch& f) {
            if (holdsPipeInode(f.holder, f.pipe).value_or(false) && now - f.since < kReadEndWait) return false;
            ++reads;
            return true;
        });
        if (!fetching.empty()) watchFetches();
    }

    void dropSource(Own& own) {
        if (own.source) zwlr_data_control_source_v1_destroy(own.source);
        own = {};
    }

    bool write(Formats formats, std::uint64_t* number) {
        if (!alive || !device) return false;
        const std::uint64_t id = ++lastWrite;
        if (number) *number = id;
        reads = 0;
        fetching.clear();
        reader = nextReader.exchange(0);
        // A sandboxed app (Flatpak) reaches the accessibility bus through
        // a proxy, whose process is what the bus names: the app itself is
        // unknown then.
        if (reader > 0) {
            std::string name;
            std::ifstream("/proc/" + std::to_string(reader) + "/comm") >> name;
            if (name == "xdg-dbus-proxy") reader = 0;
        }
        zwlr_data_control_source_v1* next = nullptr;
        std::set<std::string> types;
        if (!formats.empty()) {
            next = zwlr_data_control_manager_v1_create_data_source(manager);
            zwlr_data_control_source_v1_add_listener(next, &sourceListener, this);
            for (const auto& format : formats) {
                if (types.insert(format.first).second) zwlr_data_control_source_v1_offer(next, format.first.c_str());
            }
        }
        // The source before hears "cancelled" and goes once ours takes.
        if (previous.source) dropSource(previous);
        previous = std::move(current);
        current = {next, std::make_shared<const Formats>(std::move(formats)), id};
        holding = next ? id : 0;
        const std::uint64_t before = selections;
        zwlr_data_control_device_v1_set_selection(device, next);
        writing = true;
        duringWrite = 0;
        cancelledDuringWrite = false;
        const bool answered = roundtrip();
        writing = false;
        const bool heard = selections != before;
        // Ours is the selection now, with our types, or was until another
        // client's came after it within the same answer.
        bool took = false;
        if (answered && heard) {
            if (!next) {
                took = selection == nullptr;
            } else if (current.source == next && selection) {
                const auto* offered = offers.typesOf(selection);
                took = offered && std::set<std::string>(offered->begin(), offered->end()) == types;
            }
        }
        // Of the selections heard meanwhile one was ours when it took (or
        // was taken from us again); the others were other clients' copies.
        const bool echoed = took || (next && cancelledDuringWrite);
        changes += static_cast<std::int64_t>(duringWrite) - (heard && echoed ? 1 : 0);
        if (!next) {
            // A clipboard empty already is no change, and the compositor
            // may say nothing of it.
            return answered && selection == nullptr;
        }
        if (took) return true;
        holding = 0;
        if (answered && !heard && current.source == next) {
            // Passed over without a word: the clip before is still the
            // clipboard, and still ours where it was.
            dropSource(current);
            current = std::move(previous);
            previous = {};
            holding = current.source ? current.id : 0;
        }
        return false;
    }

    void close() {
        if (fetchPoll) loop.remove(fetchPoll);
        fetchPoll = 0;
        server.clear();
        if (watch) loop.remove(watch);
        watch = 0;
        focusedNow = nullptr;
        if (!display) return;
        offers.dropAll();
        selection = nullptr;
        dropSource(current);
        dropSource(previous);
        if (device) zwlr_data_control_device_v1_destroy(device);
        if (manager) zwlr_data_control_manager_v1_destroy(manager);
        if (seat) wl_seat_destroy(seat);
        if (registry) wl_registry_destroy(registry);
        wl_display_flush(display);
        wl_display_disconnect(display);
        display = nullptr;
    }

    // Connects and binds; the reason when it cannot.
    std::optional<std::string> connect(const std::string& name) {
        display = wl_display_connect(name.empty() ? nullptr : name.c_str());
        if (!display) return "no Wayland display \"" + name + "\" could be opened";
        ucred peer{};
        socklen_t length = sizeof peer;
        if (::getsockopt(wl_display_get_fd(display), SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0) {
            compositor = static_cast<int>(peer.pid);
        }
        registry = wl_display_get_registry(display);
        wl_registry_add_listener(registry, &registryListener, this);
        if (!roundtrip()) return std::string("the Wayland compositor did not answer");
        if (!manager) return std::string("the Wayland compositor offers no data-control clipboard");
        if (!seat) return std::string("the Wayland compositor has no seat");
        device = zwlr_data_control_manager_v1_get_data_device(manager, seat);
        zwlr_data_control_device_v1_add_listener(device, &deviceListener, this);
        // The selection of now arrives before the roundtrip ends.
        if (!roundtrip()) return std::string("the Wayland compositor did not answer");
        opened = true;
        watch = loop.watchFd(wl_display_get_fd(display), [this](bool hungUp) {
            if (hungUp || wl_display_dispatch(display) < 0 ||
                (wl_display_flush(display) < 0 && errno != EAGAIN)) {
                alive = false;
                holding = 0;
                watch = 0;  // gone with this answer
                return false;
            }
            return true;
        });
        return std::nullopt;
    }
};

DataControlClient::DataControlClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

DataControlClient::~DataControlClient() {
    Impl* impl = impl_.get();
    impl->alive = false;
    impl->loop.call([impl] { impl->close(); });
}

std::shared_ptr<DataControlClient> DataControlClient::open(const std::string& display, std::string* why) {
    auto impl = std::make_unique<Impl>();
    Impl* raw = impl.get();
    const auto failure = raw->loop.call([&] {
        auto problem = raw->connect(display);
        if (problem) raw->close();
        return problem;
    });
    if (failure) {
        if (why) *why = *failure;
        return nullptr;
    }
    return std::shared_ptr<DataControlClient>(new DataControlClient(std::move(impl)));
}

namespace {

// DISPLAY's socket, as libwayland finds it: one display however it is
// named (empty: the environment's; a bare name: in the runtime folder).
std::string socketOf(const std::string& display) {
    std::string name = display;
    if (name.empty()) {
        const char* env = std::getenv("WAYLAND_DISPLAY");
        name = env && *env ? env : "wayland-0";
    }
    if (name.front() == '/') return name;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return std::string(runtime ? runtime : "") + "/" + name;
}

}  // namespace

std::shared_ptr<DataControlClient> DataControlClient::shared(const std::string& display) {
    static std::mutex mutex;
    static std::map<std::string, std::weak_ptr<DataControlClient>> clients;
    static std::set<std::string> told;
    const std::string key = socketOf(display);
    std::lock_guard guard(mutex);
    if (auto client = clients[key].lock(); client && client->connected()) return client;
    std::string why;
    auto client = open(display, &why);
    if (client) {
        clients[key] = client;
    } else if (told.insert(key).second) {
        logger().write(vd::sys::LogType::defaultType, "clipboard: " + why);
    }
    return client;
}

bool DataControlClient::write(Formats formats, std::uint64_t* number) {
    if (number) *number = 0;
    if (!impl_->alive) return false;
    Impl* impl = impl_.get();
    return impl->loop.call([&] { return impl->alive && impl->write(std::move(formats), number); });
}

bool DataControlClient::holdsLastWrite() const { return holds(impl_->lastWrite.load()); }

bool DataControlClient::holds(std::uint64_t number) const {
    return number != 0 && impl_->alive && impl_->holding.load() == number;
}

std::int64_t DataControlClient::changes() const { return impl_->changes.load(); }

std::uint64_t DataControlClient::readsOfLastWrite() const { return impl_->reads.load(); }

void DataControlClient::expectPasteFrom(int process) { impl_->nextReader = process; }

void DataControlClient::setFocusedProcess(const void* owner, std::function<int()> focused) {
    Impl* impl = impl_.get();
    impl->loop.call([&] {
        if (focused) {
            impl->focusedNow = std::move(focused);
            impl->focusedOwner = owner;
        } else if (impl->focusedOwner == owner) {
            impl->focusedNow = nullptr;
            impl->focusedOwner = nullptr;
        }
    });
}

bool DataControlClient::connected() const { return impl_->alive.load(); }

ClipboardRead DataControlClient::read(const std::string& type, std::size_t maxBytes,
                                      std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    if (!impl_->alive) return {};
    Impl* impl = impl_.get();
    std::optional<std::string> own;
    // Asked on the loop; the bytes are read here, as the owner writes them.
    const int fd = impl->loop.call([&]() -> int {
        if (!impl->alive) return -1;
        if (impl->current.source) {
            for (const auto& [format, bytes] : *impl->current.formats) {
                if (format == type) {
                    own = bytes;
                    break;
                }
            }
            return -1;
        }
        if (!impl->selection) return -1;
        const auto* offered = impl->offers.typesOf(impl->selection);
        if (!offered || std::find(offered->begin(), offered->end(), type) == offered->end()) return -1;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
        zwlr_data_control_offer_v1_receive(impl->selection, type.c_str(), fds[1]);
        impl->flush();
        ::close(fds[1]);
        return fds[0];
    });
    const std::string tooLarge = "the clipboard's " + type + " is larger than " + sizeText(maxBytes);
    if (own) {
        if (own->size() > maxBytes) return {std::nullopt, tooLarge};
        return {std::move(own), {}};
    }
    if (fd < 0) return {};
    auto r = readPipeSaying(fd, maxBytes, deadline);
    ::close(fd);
    switch (r.end) {
        case PipeRead::End::whole: return {std::move(r.bytes), {}};
        case PipeRead::End::tooLarge: return {std::nullopt, tooLarge};
        case PipeRead::End::late:
            return {std::nullopt, "the clipboard's owner did not send its " + type + " within " + timeText(timeout)};
        case PipeRead::End::failed: break;
    }
    return {std::nullopt, "the clipboard's " + type + " could not be read"};
}

std::optional<ClipboardContents> DataControlClient::readAll() {
    struct Pending {
        std::string type;
        Fd fd;
    };
    std::vector<Pending> pending;
    std::optional<ClipboardContents> own;
    if (!impl_->alive) return std::nullopt;
    Impl* impl = impl_.get();
    const bool ok = impl->loop.call([&] {
        if (!impl->alive || !impl->device) return false;
        if (impl->current.source) {
            own = ClipboardContents{*impl->current.formats};
            return true;
        }
        if (!impl->selection) return true;
        const auto* offered = impl->offers.typesOf(impl->selection);
        if (!offered) return true;
        std::set<std::string> asked;
        for (const auto& type : *offered) {
            if (isMetaTarget(type) || !asked.insert(type).second) continue;
            int ends[2];
            if (::pipe2(ends, O_CLOEXEC) != 0) continue;
            zwlr_data_control_offer_v1_receive(impl->selection, type.c_str(), ends[1]);
            ::close(ends[1]);
            pending.push_back({type, Fd(ends[0])});
        }
        impl->flush();
        return true;
    });
    if (!ok) return std::nullopt;
    if (own) return own;
    ClipboardContents out;
    std::size_t total = 0;
    const auto deadline = Clock::now() + kClipboardReadTime;
    for (auto& p : pending) {
        auto bytes = readPipe(p.fd.fd, std::min(kClipboardFormatLimit, kClipboardTotalLimit - total), deadline);
        // A format that cannot be read whole is left out.
        if (!bytes) continue;
        total += bytes->size();
        out.formats.emplace_back(p.type, std::move(*bytes));
    }
    return out;
}

namespace {

class DataControlClipboard : public Clipboard {
public:
    explicit DataControlClipboard(std::shared_ptr<DataControlClient> client) : client_(std::move(client)) {}

    std::optional<ClipboardContents> read() override { return client_->readAll(); }
    bool write(const ClipboardContents& contents) override {
        std::uint64_t number = 0;
        const bool took = client_->write(contents.formats, &number);
        mine_ = number;
        return took;
    }
    std::uint64_t readsOfLastWrite() const override { return client_->readsOfLastWrite(); }
    // Another face's write since (the screenshots' copy) is a copy a
    // restore must not overwrite, as another program's is.
    bool holdsLastWrite() const override { return client_->holds(mine_.load()); }
    void expectPasteFrom(int process) override { client_->expectPasteFrom(process); }

private:
    std::shared_ptr<DataControlClient> client_;
    std::atomic<std::uint64_t> mine_{0};
};

}  // namespace

std::shared_ptr<Clipboard> clipboardOf(std::shared_ptr<DataControlClient> client) {
    if (!client) return nullptr;
    return std::make_shared<DataControlClipboard>(std::move(client));
}

}  // namespace vd::input::detail
