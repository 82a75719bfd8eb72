// The screenshot tool's copy on a Wayland desktop: the program's windows on
// Qt's Wayland platform under a headless sway, another client that copies
// before it, and a reader of the test's own that fetches what the
// clipboard holds through the compositor, as any other program would.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>

#include <QGuiApplication>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <map>
#include <thread>

#include "app/ScreenshotMarkup/DesktopServices.hpp"
#include "app/ScreenshotMarkup/core/ScreenshotWatcher.hpp"
#include "platform/input/DataControl.hpp"
#include "platform/input/Input.hpp"
#include "platform/input/GLibLoop.hpp"
#include "platform/input/Pipes.hpp"
#include "platform/input/WaylandSeat.hpp"
#include "tests/app/ScreenshotMarkup/core/ShotFixtures.hpp"
#include "tests/app/ScreenshotMarkup/tool/UiPulse.hpp"
#include "tests/support/HeadlessSway.hpp"
#include "tests/support/QtWait.hpp"
#include "platform/input/wlr-data-control-unstable-v1-client-protocol.h"

using namespace std::chrono_literals;

namespace {

// A headless sway without Xwayland.
vd::test::HeadlessSway* sway = nullptr;

// Another program that reads the clipboard through the compositor: the
// types of what it holds now, and the bytes of one of them.
class Reader {
public:
    Reader() {
        display_ = wl_display_connect(sway->socket.c_str());
        if (!display_) return;
        registry_ = wl_display_get_registry(display_);
        wl_registry_add_listener(registry_, &registryListener, this);
        wl_display_roundtrip(display_);
        if (!manager_ || !seat_) return;
        device_ = zwlr_data_control_manager_v1_get_data_device(manager_, seat_);
        zwlr_data_control_device_v1_add_listener(device_, &deviceListener, this);
        wl_display_roundtrip(display_);
    }
    ~Reader() {
        if (!display_) return;
        for (auto& [offer, types] : offers_) zwlr_data_control_offer_v1_destroy(offer);
        if (device_) zwlr_data_control_device_v1_destroy(device_);
        wl_display_disconnect(display_);
    }
    std::vector<std::string> types() const {
        const auto it = offers_.find(selection_);
        return it == offers_.end() ? std::vector<std::string>{} : it->second;
    }
    std::optional<std::string> read(const std::string& type, std::size_t maxBytes = 64 << 20) {
        const int fd = ask(type);
        if (fd < 0) return std::nullopt;
        auto bytes = vd::input::detail::readPipe(fd, maxBytes, std::chrono::steady_clock::now() + 20s);
        ::close(fd);
        return bytes;
    }
    // Asks for TYPE and hands back the pipe it comes through, unread (-1:
    // nothing to ask for).
    int ask(const std::string& type) {
        if (!selection_) return -1;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
        zwlr_data_control_offer_v1_receive(selection_, type.c_str(), fds[1]);
        wl_display_flush(display_);
        ::close(fds[1]);
        return fds[0];
    }

private:
    static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
        auto* self = static_cast<Reader*>(data);
        const std::string which = interface;
        if (which == wl_seat_interface.name && !self->seat_)
            self->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
        if (which == zwlr_data_control_manager_v1_interface.name)
            self->manager_ = static_cast<zwlr_data_control_manager_v1*>(
                wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
    }
    static void globalRemove(void*, wl_registry*, std::uint32_t) {}
    static constexpr wl_registry_listener registryListener{global, globalRemove};
    static void offerType(void* data, zwlr_data_control_offer_v1* offer, const char* type) {
        static_cast<Reader*>(data)->offers_[offer].emplace_back(type);
    }
    static constexpr zwlr_data_control_offer_v1_listener offerListener{offerType};
    static void deviceOffer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
        static_cast<Reader*>(data)->offers_[offer];
        zwlr_data_control_offer_v1_add_listener(offer, &offerListener, data);
    }
    static void deviceSelection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
        static_cast<Reader*>(data)->selection_ = offer;
    }
    static void deviceFinished(void*, zwlr_data_control_device_v1*) {}
    static void devicePrimary(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {}
    static constexpr zwlr_data_control_device_v1_listener deviceListener{deviceOffer, deviceSelection, deviceFinished,
                                                                         devicePrimary};

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_seat* seat_ = nullptr;
    zwlr_data_control_manager_v1* manager_ = nullptr;
    zwlr_data_control_device_v1* device_ = nullptr;
    std::map<zwlr_data_control_offer_v1*, std::vector<std::string>> offers_;
    zwlr_data_control_offer_v1* selection_ = nullptr;
};

// Another program's data-control client: one apart from the process's,
// which every WaylandClipboard of the program shares.
std::shared_ptr<vd::input::detail::DataControlClient> anotherProgram() {
    return vd::input::detail::DataControlClient::open(sway->socket);
}

// Another program whose clip is on the clipboard but that never sends it:
// it keeps every pipe it is asked to fill open and writes nothing, as a
// hung program does. Its events are read on a thread of its own.
class HungOwner {
public:
    explicit HungOwner(const std::vector<std::string>& types) {
        display_ = wl_display_connect(sway->socket.c_str());
        if (!display_) return;
        registry_ = wl_display_get_registry(display_);
        wl_registry_add_listener(registry_, &registryListener, this);
        wl_display_roundtrip(display_);
        if (!manager_ || !seat_) return;
        device_ = zwlr_data_control_manager_v1_get_data_device(manager_, seat_);
        zwlr_data_control_device_v1_add_listener(device_, &deviceListener, this);
        source_ = zwlr_data_control_manager_v1_create_data_source(manager_);
        zwlr_data_control_source_v1_add_listener(source_, &sourceListener, this);
        for (const auto& type : types) zwlr_data_control_source_v1_offer(source_, type.c_str());
        zwlr_data_control_device_v1_set_selection(device_, source_);
        ready_ = wl_display_roundtrip(display_) >= 0;
        events_ = std::jthread([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                while (wl_display_prepare_read(display_) != 0) wl_display_dispatch_pending(display_);
                wl_display_flush(display_);
                pollfd fd{wl_display_get_fd(display_), POLLIN, 0};
                if (::poll(&fd, 1, 20) > 0) {
                    wl_display_read_events(display_);
                } else {
                    wl_display_cancel_read(display_);
                }
                wl_display_dispatch_pending(display_);
            }
        });
    }
    ~HungOwner() {
        if (events_.joinable()) {
            events_.request_stop();
            events_.join();
        }
        for (const int fd : kept_) ::close(fd);
        if (display_) wl_display_disconnect(display_);
    }
    bool ready() const { return ready_; }

private:
    static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
        auto* self = static_cast<HungOwner*>(data);
        const std::string which = interface;
        if (which == wl_seat_interface.name && !self->seat_)
            self->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
        if (which == zwlr_data_control_manager_v1_interface.name)
            self->manager_ = static_cast<zwlr_data_control_manager_v1*>(
                wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
    }
    static void globalRemove(void*, wl_registry*, std::uint32_t) {}
    static constexpr wl_registry_listener registryListener{global, globalRemove};
    static void deviceOffer(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
        zwlr_data_control_offer_v1_destroy(offer);
    }
    static void deviceSelection(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {}
    static void deviceFinished(void*, zwlr_data_control_device_v1*) {}
    static void devicePrimary(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {}
    static constexpr zwlr_data_control_device_v1_listener deviceListener{deviceOffer, deviceSelection, deviceFinished,
                                                                         devicePrimary};
    static void send(void* data, zwlr_data_control_source_v1*, const char*, int fd) {
        static_cast<HungOwner*>(data)->kept_.push_back(fd);
    }
    static void cancelled(void*, zwlr_data_control_source_v1*) {}
    static constexpr zwlr_data_control_source_v1_listener sourceListener{send, cancelled};

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_seat* seat_ = nullptr;
    zwlr_data_control_manager_v1* manager_ = nullptr;
    zwlr_data_control_device_v1* device_ = nullptr;
    zwlr_data_control_source_v1* source_ = nullptr;
    std::vector<int> kept_;
    bool ready_ = false;
    std::jthread events_;
};

// Whether CONDITION holds within two seconds: another client hears of a
// copy on its own connection, a moment after it was made.
template <typename F>
bool soon(F condition) {
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The toolkit sends what it was asked to (and serves its clipboard) from
// its event loop, as the program's would run.
void letTheToolkitRun() {
    const auto until = std::chrono::steady_clock::now() + 300ms;
    while (std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(5ms);
    }
}

std::string someBytes(std::size_t size, int seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed) % 251);
    return bytes;
}

class WaylandClipboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!sway->failure.empty()) GTEST_SKIP() << sway->failure;
        ASSERT_TRUE(QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
            << QGuiApplication::platformName().toStdString();
    }
};

// Another program's clipboard, read by the program without a window that
// has the keyboard (the toolkit hears of it only with one): within its
// bounds of time and size.
TEST_F(WaylandClipboardTest, AnotherProgramsClipIsReadWithinItsBounds) {
    auto other = anotherProgram();
    auto ours = vd::input::WaylandClipboard::open(sway->socket);
    ASSERT_TRUE(other && ours);
    const std::int64_t before = ours->changes();
    const std::string large = someBytes(300 << 10, 5);
    ASSERT_TRUE(other->write({{"image/png", large}, {"text/plain", "words"}}));
    EXPECT_TRUE(soon([&] { return ours->changes() == before + 1; })) << ours->changes() - before << " changes";
    struct Case {
        const char* name;
        std::string type;
        std::size_t max;
        std::optional<std::string> data;
        std::string error;
    };
    const Case cases[] = {
        {"whole", "image/png", 1 << 20, large, ""},
        {"not offered", "image/jpeg", 1 << 20, std::nullopt, ""},
        {"too large", "image/png", 100 << 10, std::nullopt, "the clipboard's image/png is larger than 102400 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = ours->read(c.type, c.max, 3s);
        EXPECT_EQ(read.error, c.error);
        ASSERT_EQ(read.data.has_value(), c.data.has_value());
        if (c.data) {
            EXPECT_TRUE(*read.data == *c.data) << read.data->size() << " bytes read";
        }
    }
    // Our own copies are no changes by others.
    ASSERT_TRUE(ours->write({{"text/plain", "ours"}}));
    ASSERT_TRUE(ours->write({{"text/plain", "ours again"}}));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(ours->changes(), before + 1);
}

// A desktop tool's shot copied to the clipboard is taken, as on X11.
TEST_F(WaylandClipboardTest, AMarkedScreenshotAnotherProgramCopiesIsTaken) {
    vd::app::shots::ToolkitPasteboard board;
    vd::app::shots::ScreenshotWatcher watcher(board, {});
    std::vector<vd::app::shots::Screenshot> taken;
    watcher.onCapture = [&](const vd::app::shots::Screenshot& s) { taken.push_back(s); };
    watcher.setEnabled(true);
    auto other = anotherProgram();
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->write({{"image/png", vd::app::shots::test::png(40, 30, std::nullopt)}}));
    const std::string shot = vd::app::shots::test::png(40, 30, "Screenshot");
    ASSERT_TRUE(other->write({{"image/png", shot}}));
    VD_WAIT_EQ(taken.size(), 1u, 5000);
    EXPECT_EQ(taken[0].pointSize, (vd::app::shots::Size{40, 30}));
}

// The program's windows have had no input (the copy comes after a global
// key, or a click in another window): the toolkit's copy would name no
// serial the compositor gave, and another client has copied before.
// The copy must take, and others read exactly its bytes.
TEST_F(WaylandClipboardTest, ACopyAfterAnotherClientsTakesAndOthersReadItsBytes) {
    vd::app::shots::ToolkitPasteboard board;
    auto other = anotherProgram();
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->write({{"text/plain;charset=utf-8", "another program's words"}}));

    const std::string png = someBytes(300 << 10, 1);  // more than a pipe holds at once
    const std::string tiff = someBytes(1000, 2);
    ASSERT_TRUE(board.writeImage(png, tiff)) << "the copy was refused";
    letTheToolkitRun();
    EXPECT_TRUE(soon([&] { return !other->holdsLastWrite(); }));

    Reader reader;
    EXPECT_EQ(reader.types(), (std::vector<std::string>{"image/png", "image/tiff"}));
    const auto back = reader.read("image/png");
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == png) << back->size() << " bytes read";
    EXPECT_TRUE(reader.read("image/tiff") == tiff);
}

// A huge shot's copy is some 140 MB of PNG and 190 MB of TIFF: copied for
// the compositor's readers on the UI thread, and the compositor's answer
// waited for there, they would stand the window still for a tenth of a
// second. Another client reads exactly the bytes written; of two copies
// asked for back to back, the later one is what stays.
TEST_F(WaylandClipboardTest, AHugeCopyLeavesTheWindowFreeAndIsReadWholeInTheOrderAsked) {
    using Outcome = vd::app::shots::Pasteboard::WriteOutcome;
    vd::app::shots::ToolkitPasteboard board;
    auto png = std::make_shared<const std::string>(vd::app::shots::test::noiseBytes(140u << 20, 1));
    auto tiff = std::make_shared<const std::string>(vd::app::shots::test::noiseBytes(190u << 20, 2));
    // Copied twice, the window's stillest copy counted: the machine's host
    // may stand any process still once, where copying on the UI thread would
    // stand it still at each copy.
    qint64 still = std::numeric_limits<qint64>::max();
    for (int copy = 0; copy < 2; ++copy) {
        std::optional<Outcome> outcome;
        vd::app::shots::test::UiPulse pulse;
        board.writeImageLater(nullptr, png, tiff, [&](Outcome o) { outcome = o; });
        VD_WAIT_TRUE(outcome, 60000);
        still = std::min(still, pulse.longestStill());
        EXPECT_EQ(*outcome, Outcome::written);
    }
    EXPECT_LT(still, 60) << "the UI thread handed the huge shot's bytes over itself";
    {
        Reader reader;
        const auto back = reader.read("image/png", 400u << 20);
        EXPECT_TRUE(back && *back == *png) << (back ? back->size() : 0) << " bytes read";
        const auto backTiff = reader.read("image/tiff", 400u << 20);
        EXPECT_TRUE(backTiff && *backTiff == *tiff) << (backTiff ? backTiff->size() : 0) << " bytes read";
    }

    std::optional<Outcome> first, second;
    const std::string small = someBytes(1000, 4);
    board.writeImageLater(nullptr,
                          std::make_shared<const std::string>(vd::app::shots::test::noiseBytes(140u << 20, 3)),
                          nullptr, [&](Outcome o) { first = o; });
    board.writeImageLater(nullptr, std::make_shared<const std::string>(small), nullptr,
                          [&](Outcome o) { second = o; });
    VD_WAIT_TRUE(first && second, 60000);
    EXPECT_EQ(*second, Outcome::written);
    Reader reader;
    EXPECT_TRUE(reader.read("image/png", 400u << 20) == small) << "an older copy landed after a newer one";
}

// A copy is done only while the compositor holds it: another client's
// copy after it takes its place, and a copy again takes it back.
TEST_F(WaylandClipboardTest, AnotherClientsCopyTakesThePlaceOfOursUntilWeCopyAgain) {
    vd::app::shots::ToolkitPasteboard board;
    ASSERT_TRUE(board.writeImage(someBytes(100, 3), std::nullopt));
    auto other = anotherProgram();
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->write({{"text/plain;charset=utf-8", "theirs"}}));
    EXPECT_TRUE(other->holdsLastWrite());
    {
        Reader reader;
        EXPECT_EQ(reader.read("text/plain;charset=utf-8"), std::optional<std::string>("theirs"));
    }
    const std::string again = someBytes(100, 4);
    ASSERT_TRUE(board.writeImage(again, std::nullopt));
    letTheToolkitRun();
    EXPECT_TRUE(soon([&] { return !other->holdsLastWrite(); }));
    Reader reader;
    EXPECT_TRUE(reader.read("image/png") == again) << "another program reads something else";
}

// A program that holds the clipboard but never sends what it offers
// holds up neither read for long: the copy's read of an image says so at
// its bound of time, and the dictation's save of the clipboard leaves the
// format out at the clipboard's bound.
TEST_F(WaylandClipboardTest, AHungOwnersClipIsGivenUpAtTheBoundOfTime) {
    auto ours = vd::input::WaylandClipboard::open(sway->socket);
    ASSERT_TRUE(ours);
    const std::int64_t before = ours->changes();
    HungOwner owner({"image/png"});
    ASSERT_TRUE(owner.ready());
    ASSERT_TRUE(soon([&] { return ours->changes() == before + 1; }));

    auto started = std::chrono::steady_clock::now();
    const auto read = ours->read("image/png", 1 << 20, 300ms);
    EXPECT_FALSE(read.data);
    EXPECT_EQ(read.error, "the clipboard's owner did not send its image/png within 300 ms");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);

    vd::input::detail::GLibLoop loop;
    vd::input::detail::WaylandSeat seat(loop, sway->socket);
    const auto dictation = seat.clipboard();
    ASSERT_TRUE(dictation);
    Reader stoppedToo;
    const int unreadToo = stoppedToo.ask("image/png");
    ASSERT_GE(unreadToo, 0);
    std::this_thread::sleep_for(200ms);
    started = std::chrono::steady_clock::now();
    const auto saved = dictation->read();
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->empty());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

// The dictation's paste goes through the same clipboard as the copy: it
// saves what the clipboard holds (the copied image), offers its text,
// and puts the image back. Others read each in turn, byte for byte. The
// text replacing the copy moves the copy's change count (an edit of the
// shot must not be copied over it), once; another program's copy after it
// moves it once more.
TEST_F(WaylandClipboardTest, TheDictationsPasteIsNoOtherProgramsCopyAndPutsTheImageBackWhole) {
    vd::app::shots::ToolkitPasteboard board;
    const std::string png = someBytes(300 << 10, 7);
    const std::string tiff = someBytes(2000, 8);
    ASSERT_TRUE(board.writeImage(png, tiff)) << "the copy was refused";
    const std::int64_t token = board.changeCount();

    vd::input::detail::GLibLoop loop;
    vd::input::detail::WaylandSeat seat(loop, sway->socket);
    const auto dictation = seat.clipboard();
    ASSERT_TRUE(dictation) << "the dictation reaches no clipboard";
    const auto saved = dictation->read();
    ASSERT_TRUE(saved);
    ASSERT_TRUE(dictation->write(vd::input::ClipboardContents::secretText("dictated")));
    {
        Reader app;
        EXPECT_EQ(app.read("text/plain;charset=utf-8"), std::optional<std::string>("dictated"));
    }
    EXPECT_EQ(board.changeCount(), token + 1) << "the dictation's text left the count where the copy had it";
    ASSERT_TRUE(dictation->write(*saved));
    EXPECT_TRUE(dictation->holdsLastWrite());
    {
        Reader other;
        EXPECT_EQ(other.types(), (std::vector<std::string>{"image/png", "image/tiff"}));
        const auto back = other.read("image/png");
        ASSERT_TRUE(back);
        EXPECT_TRUE(*back == png) << back->size() << " bytes read";
        EXPECT_TRUE(other.read("image/tiff") == tiff);
    }

    // Selections are told in order: once another program's copy is
    // counted, the paste's own are long heard.
    const auto theirs = anotherProgram();
    ASSERT_TRUE(theirs);
    ASSERT_TRUE(theirs->write({{"text/plain;charset=utf-8", "theirs"}}));
    ASSERT_TRUE(soon([&] { return board.changeCount() != token + 1; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(board.changeCount(), token + 2);
    EXPECT_FALSE(dictation->holdsLastWrite());
}

// A screenshot copied while a dictation waits for its paste to fetch the
// text is the user's clipboard now: the dictation's clipboard no longer
// holds its write, so its restore leaves the new copy alone, as it does
// another program's.
TEST_F(WaylandClipboardTest, AScreenshotCopiedDuringADictationsWaitIsNotTakenForTheDictations) {
    vd::app::shots::ToolkitPasteboard board;
    ASSERT_TRUE(board.writeImage(someBytes(1000, 9), std::nullopt));
    vd::input::detail::GLibLoop loop;
    vd::input::detail::WaylandSeat seat(loop, sway->socket);
    const auto dictation = seat.clipboard();
    ASSERT_TRUE(dictation);
    ASSERT_TRUE(dictation->write(vd::input::ClipboardContents::secretText("dictated")));
    EXPECT_TRUE(dictation->holdsLastWrite());
    const std::string newer = someBytes(2000, 10);
    ASSERT_TRUE(board.writeImage(newer, std::nullopt));
    EXPECT_FALSE(dictation->holdsLastWrite()) << "a restore now would overwrite the new copy";
    Reader reader;
    EXPECT_TRUE(reader.read("image/png") == newer);
}

// Reads FD to its end a piece of PIECE bytes every PAUSE, as a slow
// program would; gives up after 20 s.
std::string readSlowly(int fd, std::size_t piece, std::chrono::milliseconds pause) {
    std::string bytes;
    std::vector<char> buffer(piece);
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n <= 0) break;
        bytes.append(buffer.data(), static_cast<std::size_t>(n));
        std::this_thread::sleep_for(pause);
    }
    return bytes;
}

// The program serves its copy from its clipboard client's loop, which the
// dictation's paste runs on too. A reader that stops reading a large
// image must hold up neither that loop nor the readers after it, and its
// pipe is closed once it has taken nothing for a while.
TEST_F(WaylandClipboardTest, AReaderThatStopsReadingHoldsUpNeitherTheLoopNorTheNextReader) {
    vd::app::shots::ToolkitPasteboard board;
    const std::string png = someBytes(8 << 20, 11);
    ASSERT_TRUE(board.writeImage(png, std::nullopt)) << "the copy was refused";
    Reader stopped;
    const int unread = stopped.ask("image/png");
    ASSERT_GE(unread, 0);
    const auto asked = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(200ms);  // its fetch has reached the program

    auto started = std::chrono::steady_clock::now();
    {
        Reader next;
        const auto back = next.read("image/png");
        ASSERT_TRUE(back);
        EXPECT_TRUE(*back == png) << back->size() << " bytes read";
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1000ms) << "the next reader waited for the one that stopped";

    vd::input::detail::GLibLoop loop;
    vd::input::detail::WaylandSeat seat(loop, sway->socket);
    const auto dictation = seat.clipboard();
    ASSERT_TRUE(dictation);
    Reader stoppedToo;
    const int unreadToo = stoppedToo.ask("image/png");
    ASSERT_GE(unreadToo, 0);
    std::this_thread::sleep_for(200ms);
    started = std::chrono::steady_clock::now();
    ASSERT_TRUE(dictation->write(vd::input::ClipboardContents::secretText("dictated")));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms) << "the dictation's paste waited for the reader";
    {
        Reader app;
        EXPECT_EQ(app.read("text/plain;charset=utf-8"), std::optional<std::string>("dictated"));
    }

    // What it had not taken after 2 s is not sent: its pipe ends short.
    std::this_thread::sleep_until(asked + 2600ms);
    const auto rest = vd::input::detail::readPipe(unread, 64 << 20, std::chrono::steady_clock::now() + 2s);
    ::close(unread);
    ::close(unreadToo);
    ASSERT_TRUE(rest) << "the pipe of the reader that stopped was left open";
    EXPECT_LT(rest->size(), png.size());
}

// A reader that goes on taking a large image, however slowly, gets it
// whole, also when that takes longer than a reader that stops is given.
TEST_F(WaylandClipboardTest, AReaderThatReadsSlowlyButOnGetsTheWholeImage) {
    vd::app::shots::ToolkitPasteboard board;
    const std::string png = someBytes(1 << 20, 12);
    ASSERT_TRUE(board.writeImage(png, std::nullopt)) << "the copy was refused";
    Reader slow;
    const int fd = slow.ask("image/png");
    ASSERT_GE(fd, 0);
    const auto started = std::chrono::steady_clock::now();
    const std::string back = readSlowly(fd, 32 << 10, 100ms);
    ::close(fd);
    EXPECT_GT(std::chrono::steady_clock::now() - started, 2500ms);
    EXPECT_TRUE(back == png) << back.size() << " bytes read";
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    vd::test::HeadlessSway compositor;
    sway = &compositor;
    if (compositor.failure.empty()) {
        ::setenv("WAYLAND_DISPLAY", compositor.socket.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "wayland", 1);
    } else {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    ::unsetenv("DISPLAY");
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
