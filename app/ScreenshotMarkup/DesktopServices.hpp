#pragma once

// The screenshot tool's services on an X11 desktop: pictures through
// platform/screen, the CLIPBOARD through the toolkit with a count of its
// owner changes, global keys grabbed on the root window, and the capture
// sound of the desktop's sound theme through the sound server.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/ScreenshotMarkup/ScreenshotTool.hpp"
#include "platform/input/Input.hpp"
#include "platform/screen/PortalScreen.hpp"

#include <QMetaObject>
#include <QMimeData>
#include <QPointer>

namespace vd::app::shots {

class X11Capturer : public Capturer {
public:
    Screenshot area(const DesktopRect& area) override;
    Screenshot window(std::uint64_t id) override;
    std::optional<DesktopRect> screenUnderPointer() override;
    // On a Wayland desktop the X display is the compositor's for X programs
    // alone: its screen holds none of the other windows, and reads black.
    std::optional<std::string> unreadable() override;
};

// The screen of a Wayland desktop (also for this program on its Xwayland),
// through the desktop's screenshot portal: pictures of the whole desktop
// only. The desktop's extent in points is the toolkit's screens'; an area
// is cut from the picture at the picture's own scale. Windows are not
// offered: the desktop names none to a program.
class PortalCapturer : public Capturer {
public:
    // OWN_PICTURE, when given, learns the SHA-256 (hex) of each PNG the
    // portal hands over, off the UI thread: a backend that saves its
    // pictures among the user's (KDE's, GNOME's, into Pictures) leaves a
    // file that must not come back as a desktop tool's screenshot.
    explicit PortalCapturer(screen::PortalScreen::Options options = {},
                            std::function<void(const std::string& sha256)> ownPicture = {});
    Screenshot area(const DesktopRect& area) override;
    Screenshot window(std::uint64_t id) override;
    std::optional<DesktopRect> screenUnderPointer() override { return std::nullopt; }
    bool wholeDesktopOnly() const override { return true; }
    DesktopRect desktopPoints() override;
    Screenshot wholeDesktop(const DesktopRect& points) override;

private:
    screen::PortalScreen::Options options_;
    std::function<void(const std::string&)> ownPicture_;
    std::shared_ptr<screen::PortalScreen> portal_ = std::make_shared<screen::PortalScreen>();
};

// The capturer for this session: the portal's on a Wayland desktop (OWN_PICTURE
// as above), the X display's otherwise.
std::unique_ptr<Capturer> sessionCapturer(std::function<void(const std::string& sha256)> ownPicture);

// The clipboard of the application's toolkit. changeCount() counts the
// CLIPBOARD's changes of owner on the display; without one (offscreen, or a
// Wayland compositor without data-control) it counts this program's own
// writes only. On Wayland the clipboard is the compositor's data-control
// protocol's where it has it: the toolkit's copy may be dropped without a
// word, and the toolkit hears of other programs' copies only while one of
// its windows has the keyboard. There the count is other programs' copies
// and this tool's own. Everywhere the count also moves when the rest of this
// program (the dictation's paste) writes the clipboard after this tool, so
// an image the tool copied is not taken to be there under the dictation's
// text.
class ToolkitPasteboard : public Pasteboard {
public:
    // What a read of another program's clipboard image may take.
    static constexpr std::chrono::milliseconds kReadTimeout{5000};

    ToolkitPasteboard();
    ~ToolkitPasteboard() override;
    ToolkitPasteboard(const ToolkitPasteboard&) = delete;
    ToolkitPasteboard& operator=(const ToolkitPasteboard&) = delete;
    std::int64_t changeCount() const override;
    // On an X display, true only when the server made this program the
    // CLIPBOARD's owner: it refuses a write older than another client's.
    // On Wayland with data-control, true only when the compositor has said
    // the write is the clipboard now.
    bool writeImage(const std::string& png, const std::optional<std::string>& tiff) override;
    // The bytes are copied into the toolkit's or the compositor's hands off
    // the UI thread, and the compositor's answer is waited for there; on an
    // X display the owner is taken on the UI thread once they are ready.
    void writeImageLater(QObject* context, SharedBytes png, SharedBytes tiff,
                         std::function<void(WriteOutcome)> done) override;
    std::optional<std::string> readPng() const override;
    // On an X display or through data-control, another program's image is
    // read off the UI thread, within kReadTimeout and the library's bound
    // of a shot's bytes.
    void readPngLater(QObject* context, std::function<void(PngRead)> done) override;
    // On an X display, from the toolkit's own notice of a new owner.
    bool observeChanges(QObject* context, std::function<void()> handler) override;

private:
    // The writes' order: a write asked for before one that has landed is
    // not made (shared with the writes under way off the UI thread).
    struct Order {
        std::mutex mutex;
        std::uint64_t asked = 0;   // UI thread
        std::uint64_t landed = 0;  // under the mutex
    };
    static WriteOutcome writeWayland(input::WaylandClipboard& clipboard, Order& order, std::uint64_t ticket,
                                     const std::string& png, const std::string* tiff);
    // The toolkit's write on an X display (or offscreen), on the UI thread.
    bool writeToolkit(QByteArray png, QByteArray tiff);
    void landedOnWayland();
    // Lets go of the bytes the toolkit no longer serves, off the UI thread.
    void releaseOldBytes();

    std::shared_ptr<Order> order_ = std::make_shared<Order>();
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // The bytes of this tool's last toolkit write: the toolkit's copy of
    // them dies on the UI thread, this one off it.
    QByteArray ownPng_, ownTiff_;
    input::ClipboardChanges changes_;
    // Shared with the reads under way off the UI thread.
    std::shared_ptr<input::WaylandClipboard> wayland_;
    bool watching_ = false;
    std::int64_t ownWrites_ = 0;
    // The toolkit's notices of this program's other writes (UI thread).
    QMetaObject::Connection processWatch_;
    bool writing_ = false;
    // What this tool's last write gave the toolkit, while it keeps it.
    QPointer<QMimeData> ownData_;
    // Writes of the rest of this program after this tool's; on Wayland,
    // whether the tool's last write has been seen replaced (once a write).
    mutable std::int64_t processWrites_ = 0;
    mutable bool lastWriteReplaced_ = false;
};

class X11HotKeys : public HotKeyRegistrar {
public:
    Result add(unsigned long keysym, unsigned modifiers, std::function<void()> onPress) override;
    void remove(std::uint32_t id) override;

private:
    input::HotKeys keys_;
};

// The desktop theme's camera-shutter sound, decoded once on first use.
class CaptureSound {
public:
    explicit CaptureSound(std::filesystem::path file = "/usr/share/sounds/freedesktop/stereo/screen-capture.oga");
    ~CaptureSound();
    // Never blocks and never fails visibly: without the file or a sound
    // server nothing is heard.
    void play();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace vd::app::shots
