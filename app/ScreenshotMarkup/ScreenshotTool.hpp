#pragma once

// The centre of the screenshot tool: the road of every shot (pick, pause,
// capture, sound, session, library entry, clipboard, card), the editors on
// request, and the clipboard and library updates while and after the user
// marks a shot up. What it shows and stores belongs to the services it is
// given; it decides when each is called and keeps the clipboard
// bookkeeping. UI thread only.

#include <QImage>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/ScreenshotMarkup/ScreenshotInterfaces.hpp"
#include "app/core/UiDispatch.hpp"
#include "app/ScreenshotMarkup/core/ScreenshotLibrary.hpp"
#include "app/ScreenshotMarkup/core/ScreenshotWatcher.hpp"

namespace vd::app::shots {

// An area of the desktop in root-window pixels.
struct DesktopRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const DesktopRect&, const DesktopRect&) = default;
};

// What the user picked on the overlay.
struct OverlayOutcome {
    enum class Kind { area, window, cancelled };
    Kind kind = Kind::cancelled;
    DesktopRect area;  // in the screen's pixels
    std::uint64_t window = 0;
    DesktopRect points;  // the area in the desktop's points (whole-point edges)
};

// A picture of the whole desktop taken before the overlay opens, and the
// desktop's points it covers.
struct DesktopPicture {
    QImage image;
    DesktopRect points;
};

class CaptureOverlay {
public:
    virtual ~CaptureOverlay() = default;
    virtual bool isOpen() const = 0;
    // Covers every screen until the user picks or gives up; DONE runs once.
    // Over PICTURE (when given) the overlay shows that picture as the
    // screen and offers areas of it only: no window can be picked.
    virtual void begin(std::function<void(OverlayOutcome)> done, const DesktopPicture* picture = nullptr) = 0;
};

class ThumbnailCard {
public:
    virtual ~ThumbnailCard() = default;
    // COPIED: whether the caption tells of a copy that worked (with a check).
    virtual void present(const Screenshot& shot, const std::string& caption, bool copied,
                         std::function<void()> onEdit) = 0;
    virtual void dismiss(bool animated) = 0;
};

struct EditorActions {
    std::function<void(ScreenshotEditorModel&)> copy;      // the editor's Copy
    std::function<void(ScreenshotEditorModel&)> finished;  // Done, or the window closed
    std::function<void(const std::string& pngDigest)> saved;  // a file was written: its SHA-256, hex
};

class EditorWindows {
public:
    virtual ~EditorWindows() = default;
    // Opens an editor window over SESSION; ON_CLOSED runs when it is gone.
    virtual void open(std::shared_ptr<ScreenshotEditorModel> session, EditorActions actions,
                      std::function<void()> onClosed) = 0;
    // Brings the open editor of ID forward; false when there is none.
    virtual bool raise(const Uuid& id) = 0;
};

// Thrown by a capture the user called off in the desktop's own dialog:
// nothing is taken, and nothing is told as a failure.
class CaptureCancelled : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Takes the pictures; called off the UI thread unless said otherwise.
// Throws on failure.
class Capturer {
public:
    virtual ~Capturer() = default;
    virtual Screenshot area(const DesktopRect& area) = 0;
    virtual Screenshot window(std::uint64_t id) = 0;
    // The screen under the pointer; none without a screen.
    virtual std::optional<DesktopRect> screenUnderPointer() = 0;
    // Why this desktop lets no picture of its screen be taken at all (told
    // before the user picks anything); none when it can be read.
    virtual std::optional<std::string> unreadable() { return std::nullopt; }

    // A desktop that gives pictures of the whole desktop only (a Wayland
    // desktop's screenshot portal): a screen shot is that whole picture, an
    // area is cut from one taken before the overlay opens, and no window
    // is offered.
    virtual bool wholeDesktopOnly() const { return false; }
    // The desktop's extent in points; on the UI thread.
    virtual DesktopRect desktopPoints() { return {}; }
    // The whole desktop, whose extent in points is POINTS.
    virtual Screenshot wholeDesktop(const DesktopRect& points) {
        (void)points;
        throw std::runtime_error("this desktop gives no picture of the whole desktop");
    }
};

// The part AREA (in the desktop's points) of WHOLE, a picture of the
// desktop's POINTS, at the picture's own pixel scale; the part of AREA off
// the desktop is dropped. Throws when nothing of AREA is on it.
Screenshot cutFromDesktop(const Screenshot& whole, const DesktopRect& points, const DesktopRect& area);

class HotKeyRegistrar {
public:
    struct Result {
        std::optional<std::uint32_t> id;
        int status = 0;
    };
    virtual ~HotKeyRegistrar() = default;
    // Handlers run on any thread.
    virtual Result add(unsigned long keysym, unsigned modifiers, std::function<void()> onPress) = 0;
    virtual void remove(std::uint32_t id) = 0;
};

struct ToolServices {
    ScreenshotLibrary* library = nullptr;
    Pasteboard* pasteboard = nullptr;
    Capturer* capturer = nullptr;
    CaptureOverlay* overlay = nullptr;
    ThumbnailCard* card = nullptr;
    EditorWindows* editors = nullptr;
    HotKeyRegistrar* hotKeys = nullptr;
    ScreenshotWatcher* watcher = nullptr;
    std::function<void()> playCaptureSound;
    std::function<void(const std::string& title, const std::string& body)> notify;
    std::function<void(const std::string& line)> log;
    // The digest of every PNG this program puts on the clipboard.
    std::function<void(const std::string& sha256)> rememberOwnImage;
    int pauseMs = 60;
    int settleMs = 300;
};

class ScreenshotTool : public QObject, public ScreenshotCoordinator {
    Q_OBJECT
public:
    static constexpr std::size_t kSessionsKept = 6;

    explicit ScreenshotTool(ToolServices services, QObject* parent = nullptr);
    ~ScreenshotTool() override;

    // ScreenshotCoordinator
    void setWatcherEnabled(bool enabled) override;
    bool watcherEnabled() const override;
    void dismissThumbnail(bool animated) override;
    void setShortcutsEnabled(bool enabled) override;
    bool shortcutsEnabled() const override { return shortcutsEnabled_; }
    // The Shift+Super key of the capture (the one the menu names); the
    // Control+Shift+Super twin stands in for no one.
    bool shortcutRegistered(bool area) const override;
    int sessionCount() const override { return static_cast<int>(sessions_.size()); }
    void editLastSession() override;
    void captureArea() override;
    void captureScreen() override;

    // Opens or raises the editor of SESSION.
    void edit(const std::shared_ptr<ScreenshotEditorModel>& session);
    // A shot a desktop tool saved (COPY: put it on the clipboard) or copied.
    void received(const Screenshot& shot, bool copy);
    // The program became active: sessions learn whether the clipboard still
    // holds their image.
    void applicationActivated();
    // Asks again for the keys another client held when they were turned on
    // (every second while any is missing).
    void retryRefusedShortcuts();

    const std::vector<std::shared_ptr<ScreenshotEditorModel>>& sessions() const { return sessions_; }

private:
    using Capture = std::function<Screenshot()>;
    void take(Capture capture);
    // The rest of a capture's road once the picture is taken (or not).
    void taken(Outcome<Screenshot> outcome);
    // An area of a picture of the whole desktop taken before the overlay
    // opens.
    void captureAreaOfDesktop();
    // Whether the screen can be read; when not, the user is told why.
    bool screenReadable();
    void adopt(const std::shared_ptr<ScreenshotEditorModel>& session);
    // PREPARED: the session's rendering with its clipboard forms, when made
    // already.
    using Prepared = std::optional<PreparedImage>;
    using WriteOutcome = Pasteboard::WriteOutcome;
    // DONE: the write's outcome and what was written, while the session lives.
    using Copied = std::function<void(ScreenshotEditorModel&, WriteOutcome, const RenderedImage&)>;
    // A captured or received SESSION into the library and onto the clipboard,
    // then its card.
    void takeIn(const std::shared_ptr<ScreenshotEditorModel>& session);
    // Puts PREPARED (SESSION's rendering) on the clipboard, handed over off
    // the UI thread; FLASH: the editor says what happened.
    // REVISION: the session's revision PREPARED shows.
    void copy(ScreenshotEditorModel& session, bool flash, const PreparedImage& prepared, std::int64_t revision,
              Copied done = {});
    void copied(ScreenshotEditorModel& session, bool flash, WriteOutcome outcome, std::int64_t revision);
    // Whether the clipboard still holds SESSION's last copy (perhaps of an
    // earlier state of the shot).
    bool holdsLastCopy(const ScreenshotEditorModel& session) const;
    // Whether it holds SESSION as the shot is now.
    bool holdsAsItIs(const ScreenshotEditorModel& session) const;
    // A copy of SESSION is asked for: until it lands, the editor says it is
    // on its way, unless the clipboard holds the shot as it is already.
    void beginCopy(ScreenshotEditorModel& session);
    // A copy of SESSION that did not land: once none is left under way, the
    // editor says whether the clipboard holds the shot's image.
    void copyGivenUp(ScreenshotEditorModel& session);
    // Nothing more is on its way for SESSION but what is counted under way:
    // when that is nothing, the editor stops saying a copy is coming.
    void nothingOnItsWay(ScreenshotEditorModel& session);
    void autoCopy(ScreenshotEditorModel& session, const Prepared& prepared, std::int64_t revision);
    // Renders SESSION as it stands and encodes it off the UI thread (a shot
    // larger than the screen takes seconds); DONE gets it, with the
    // revision it shows, on the UI thread while the tool and the session
    // live, nothing when it cannot be made.
    // DONE may take what it keeps of it; the rest is let go of off the UI
    // thread.
    void prepareLater(ScreenshotEditorModel& session,
                      std::function<void(ScreenshotEditorModel&, Prepared&, std::int64_t revision)> done);
    // Copies SESSION once it is rendered off the UI thread.
    void copyLater(ScreenshotEditorModel& session, bool flash);
    // OWNED: the editor's hold on SESSION, for the card's edit action.
    void finished(ScreenshotEditorModel& session, const std::shared_ptr<ScreenshotEditorModel>& owned);
    void copyFromLibrary(const Uuid& id, std::function<void(bool)> done);
    // Puts a library shot's picture on the clipboard; DONE learns whether
    // it was written.
    void copyPrepared(const Uuid& id, const PreparedImage& prepared, std::function<void(bool)> done);
    void editFromLibrary(const Uuid& id);
    void presentCard(const Screenshot& shot, const std::string& caption, bool copied,
                     const std::shared_ptr<ScreenshotEditorModel>& session);
    // Each session with a clipboard token learns whether the clipboard
    // still holds its image.
    void refreshClipboardStates();
    void log(const std::string& line) const;
    // Tells the watcher of the program's own image, by its PNG's SHA-256
    // (hex), so it is never taken for a desktop tool's shot.
    void rememberOwn(const std::string& pngDigest);
    // Grabs the global key INDEX; the refusal's status, none once it is ours.
    std::optional<int> registerShortcut(std::size_t index);

    ToolServices services_;
    bool watcherEnabled_ = false;
    bool shortcutsEnabled_ = false;
    std::vector<std::uint32_t> hotKeys_;
    std::vector<std::size_t> refused_;  // keys another client held, asked for again by retry_
    QTimer retry_;
    int retries_ = 0;
    std::vector<std::shared_ptr<ScreenshotEditorModel>> sessions_;
    std::map<Uuid, bool> editors_;  // the shots whose editor is open
    std::set<Uuid> loading_;        // the shots being read from the library
    bool picturing_ = false;        // the desktop's picture for an area is being taken
    std::uint64_t shotsIn_ = 0;     // the shots taken or received so far
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vd::app::shots
