#pragma once

// What the shell uses of the screenshot markup tool (app/ScreenshotMarkup).

namespace vd::app {

class ScreenshotCoordinator {
public:
    virtual ~ScreenshotCoordinator() = default;
    // Starts or stops watching for new system screenshots.
    virtual void setWatcherEnabled(bool enabled) = 0;
    virtual bool watcherEnabled() const = 0;
    virtual void dismissThumbnail(bool animated) = 0;
    // Registers or removes the global capture hot keys.
    virtual void setShortcutsEnabled(bool enabled) = 0;
    virtual int sessionCount() const = 0;
    // Brings the last editing session's editor forward; nothing without one.
    virtual void editLastSession() = 0;
    virtual void captureArea() = 0;
    virtual void captureScreen() = 0;
};

}  // namespace vd::app
