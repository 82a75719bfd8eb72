#pragma once

// Internal to the web notes editor: the seam between the editor widget and
// the module that runs the web engine. Qt WebEngine (with the Qml, Quick and
// Chromium libraries behind it, tens of megabytes mapped and a second or
// more to start) lives in a shared module of its own, opened the first time
// a notes editor is wanted or warmed up, so the tray, the command-line modes
// and every process that never shows web notes start without it.

#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>

class QWidget;

namespace vd::app::webnotes::engine {

// What a page tells its editor; set once the editor takes the page.
struct PageEvents {
    // A message the page posted on the "notes" channel (JSON text).
    std::function<void(const QString& json)> posted;
    // The page's answer to an awaited call (JSON text, or the error text).
    std::function<void(int id, bool ok, const QString& json)> replied;
    // The page's content process ended.
    std::function<void()> ended;
    // A link the user followed (http, https or mailto), to open outside.
    std::function<void(const QUrl& url)> openLink;
    // A warning or error the page's script wrote to its console.
    std::function<void(const QString& line)> log;
};

class EnginePage {
public:
    virtual ~EnginePage() = default;
    // From now on the page's events go to EVENTS; what it posted while it
    // waited (its "ready" when it was warmed up) is delivered at once.
    virtual void setEvents(PageEvents events) = 0;
    // The widget that shows the page, made on the first call, a child of
    // PARENT.
    virtual QWidget* view(QWidget* parent) = 0;
    // Runs SCRIPT in the page's main world; DONE (optional) gets its value.
    virtual void run(const QString& script, std::function<void(const QVariant& value)> done = {}) = 0;
    virtual QUrl url() const = 0;
    // Asks the page to go to URL (the navigation rules still apply).
    virtual void navigate(const QUrl& url) = 0;
    virtual qint64 renderProcessId() const = 0;
    // Whether the page was loaded from FOLDER (and still shows it).
    virtual bool showsFolder(const QString& folder) const = 0;
};

class Engine {
public:
    virtual ~Engine() = default;
    // A page loading FOLDER/index.html: the warm one when it shows that
    // folder, else a new one.
    virtual std::unique_ptr<EnginePage> page(const QString& folder) = 0;
    // Starts a hidden page of FOLDER for the next page() call (nothing when
    // one is already warm).
    virtual void warm(const QString& folder) = 0;
    virtual bool hasWarmPage() const = 0;
};

// Bumped whenever the classes above change shape, so a stale module is
// refused instead of misread.
constexpr int kEngineInterfaceVersion = 1;

// The module's one exported function: its engine when `interfaceVersion`
// matches its own, else null. Called on the UI thread, after the
// application object exists.
extern "C" using EngineEntry = Engine * (*)(int interfaceVersion);
constexpr const char* kEngineEntryName = "vd_webnotes_engine";
constexpr const char* kEngineModuleName = "libvd_webnotes_engine.so";

}  // namespace vd::app::webnotes::engine
