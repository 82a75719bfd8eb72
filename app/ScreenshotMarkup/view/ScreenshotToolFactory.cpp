// The program's screenshot tool: the coordinator over the library in the
// settings folder, with the desktop's capture, clipboard, keys and sound,
// and the overlay and card windows.

#include <QGuiApplication>

#include "app/ScreenshotMarkup/DesktopServices.hpp"
#include "app/ScreenshotMarkup/ScreenshotInterfaces.hpp"
#include "app/ScreenshotMarkup/view/CaptureOverlayView.hpp"
#include "app/ScreenshotMarkup/core/DesktopShortcuts.hpp"
#include "app/ScreenshotMarkup/view/ScreenshotEditorWindow.hpp"
#include "app/ScreenshotMarkup/view/ScreenshotLibraryView.hpp"
#include "app/ScreenshotMarkup/view/ScreenshotShortcutGuide.hpp"
#include "app/ScreenshotMarkup/view/ThumbnailCardView.hpp"
#include "app/core/Log.hpp"
#include "app/core/Notifier.hpp"
#include "app/core/UiDispatch.hpp"
#include "app/ScreenshotMarkup/core/ScreenshotFiles.hpp"
#include "platform/input/Input.hpp"
#include "platform/paths/Paths.hpp"

namespace vd::app {

namespace {

using namespace shots;

// Owns the tool and everything it is given, for the life of the program.
class DesktopScreenshotTool : public ScreenshotCoordinator {
public:
    // The watcher is built over pasteboard_, so that member has to be declared before it. The
    // capturer is made before the services are filled in, since they take its address, and the
    // tool comes last, once everything it is handed exists.
    explicit DesktopScreenshotTool(std::shared_ptr<Notifier> notifier)
        : library_(paths::settingsDirectory() / "screenshots"),
          watcher_(pasteboard_, ScreenshotWatcher::desktopFolders()) {
        // Drag files of an earlier run are not kept.
        ScreenshotFiles::prepareDragDirectory(true);
        watcher_.log = [](const std::string& line) { Log::line(line); };
        // The picture a portal saved among the user's files is the
        // program's own shot, not a desktop tool's.
        capturer_ = sessionCapturer([this, alive = std::weak_ptr<bool>(alive_)](const std::string& digest) {
            // The remembering is posted to the UI thread, and the flag is tested when the posted
            // call runs, not when it is queued: this object may be destroyed in between, and the
            // captured pointer would then dangle.
            postToUi([this, alive, digest] {
                if (!alive.expired()) watcher_.remember(digest);
            });
        });
        // These services are mostly plain pointers to this object's members. The tool borrows
        // them, so it must not outlive them.
        ToolServices s;
        s.library = &library_;
        s.pasteboard = &pasteboard_;
        s.capturer = capturer_.get();
        s.overlay = &overlay_;
        s.card = &card_;
        s.editors = &editors_;
        s.hotKeys = &hotKeys_;
        s.watcher = &watcher_;
        s.playCaptureSound = [this] { sound_.play(); };
        // The closure holds its own share of the notifier, which therefore lives as long as the
        // closure does.
        s.notify = [notifier](const std::string& title, const std::string& body) { notifier->post(title, body); };
        s.log = [](const std::string& line) { Log::line(line); };
        tool_ = std::make_unique<ScreenshotTool>(std::move(s));
        // With the tool as the connection's context, Qt drops the connection when the tool is
        // destroyed, so the raw pointer in the lambda is not used after that.
        QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, tool_.get(),
                         [tool = tool_.get()](Qt::ApplicationState state) {
                             if (state == Qt::ApplicationActive) tool->applicationActivated();
                         });
    }

    void setWatcherEnabled(bool enabled) override { tool_->setWatcherEnabled(enabled); }
    bool watcherEnabled() const override { return tool_->watcherEnabled(); }
    void dismissThumbnail(bool animated) override { tool_->dismissThumbnail(animated); }
    void setShortcutsEnabled(bool enabled) override { tool_->setShortcutsEnabled(enabled); }
    bool shortcutsEnabled() const override { return tool_->shortcutsEnabled(); }
    bool shortcutRegistered(bool area) const override { return tool_->shortcutRegistered(area); }
    int sessionCount() const override { return tool_->sessionCount(); }
    void editLastSession() override { tool_->editLastSession(); }
    void captureArea() override { tool_->captureArea(); }
    void captureScreen() override { tool_->captureScreen(); }
    bool windowCaptureOffered() const override { return !capturer_->wholeDesktopOnly(); }
    QWidget* makeLibraryPage(QWidget* parent) override { return new ScreenshotLibraryView(library_, parent); }
    void showShortcutGuide() override { ScreenshotShortcutGuide::present(); }
    // Nothing is kept here between calls: each one asks for the shortcut states again.
    bool desktopShortcutsOn() const override {
        return anyDesktopShortcutOn(desktopShortcutStates(input::hotKeyHeldElsewhere));
    }

private:
    // Members are destroyed from the bottom up, so their order matters: the tool goes before the
    // services it points at, and the capturer and alive_ go before the watcher that the capturer's
    // callback reaches.
    ScreenshotLibrary library_;
    ToolkitPasteboard pasteboard_;
    ScreenshotWatcher watcher_;
    // Only its lifetime counts, not its value: posted callbacks hold it weakly and find it expired
    // once destruction has passed this member.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::unique_ptr<Capturer> capturer_;
    CaptureOverlayController overlay_;
    ThumbnailCardController card_;
    EditorWindowSet editors_;
    X11HotKeys hotKeys_;
    CaptureSound sound_;
    std::unique_ptr<ScreenshotTool> tool_;  // last: goes first
};

}  // namespace

std::unique_ptr<ScreenshotCoordinator> makeScreenshotTool(std::shared_ptr<Notifier> notifier) {
    return std::make_unique<DesktopScreenshotTool>(std::move(notifier));
}

}  // namespace vd::app
