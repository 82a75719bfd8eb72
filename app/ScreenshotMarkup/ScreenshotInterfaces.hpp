#pragma once

// What the rest of the program uses of the screenshot markup tool: the
// coordinator the shell's menu commands, hot keys and settings reach.

#include <memory>

class QWidget;

namespace vd::app {

class Notifier;

class ScreenshotCoordinator {
public:
    virtual ~ScreenshotCoordinator() = default;
    // Starts or stops watching for new system screenshots.
    virtual void setWatcherEnabled(bool enabled) = 0;
    virtual bool watcherEnabled() const = 0;
    virtual void dismissThumbnail(bool animated) = 0;
    // Registers or removes the global capture hot keys.
    virtual void setShortcutsEnabled(bool enabled) = 0;
    // Whether the capture hot keys are on: asked for on the desktop.
    virtual bool shortcutsEnabled() const = 0;
    // While they are on: whether the key that captures an area (AREA) or
    // the screen is ours, not held by another client, so a press reaches us.
    virtual bool shortcutRegistered(bool area) const {
        (void)area;
        return shortcutsEnabled();
    }
    virtual int sessionCount() const = 0;
    // Brings the last editing session's editor forward; nothing without one.
    virtual void editLastSession() = 0;
    virtual void captureArea() = 0;
    virtual void captureScreen() = 0;
    // Whether captureArea() lets a click pick a window as well as a drag an
    // area (a Wayland desktop names no windows to a program): what its menu
    // command may promise.
    virtual bool windowCaptureOffered() const { return true; }

    // For the control panel: the Screenshots page over the tool's library
    // (a child of PARENT), the guide to freeing the desktop's own screenshot
    // shortcuts, and whether the desktop still holds any of them.
    virtual QWidget* makeLibraryPage(QWidget* parent) {
        (void)parent;
        return nullptr;
    }
    virtual void showShortcutGuide() {}
    virtual bool desktopShortcutsOn() const { return false; }
};

// The tool of this program over the screenshot library in the settings
// folder, on the X display (made once, by the program's wiring); NOTIFIER
// tells of a capture that failed.
std::unique_ptr<ScreenshotCoordinator> makeScreenshotTool(std::shared_ptr<Notifier> notifier);

}  // namespace vd::app
