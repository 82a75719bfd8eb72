#pragma once

// The windows and whole screens a meeting's screen recording can capture,
// named and ordered for the source chooser, with one small still per
// source taken on demand. One catalogue belongs to one chooser window;
// everything is called and changes on the UI thread, and the desktop is
// queried off it.

#include <QImage>
#include <QObject>
#include <QSize>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/exec/CancelToken.hpp"
#include "platform/screen/Screen.hpp"

namespace vd::app {

// One recordable window or whole screen.
struct ScreenSourceChoice {
    std::string id;      // "window-<id>" or "display-<id>", in decimal
    std::string name;    // the tile's title, and the recorded source's name
    std::string detail;  // the tile's second line
    QImage icon;         // the window's application icon; null for screens and when it has none
    vd::screen::Target target;

    bool isWindow() const { return target.kind == vd::screen::Target::Kind::window; }
};

class ScreenSourceCatalog : public QObject {
    Q_OBJECT
public:
    // How the catalogue reaches the desktop (replaced in tests).
    struct Services {
        // Whether screens can be captured at all (no prompt).
        std::function<bool()> hasAccess;
        // Every window and screen; blocking, called off the UI thread.
        std::function<vd::screen::Content()> content;
        // A still of the source at its own size (a point is a pixel);
        // blocking, off the UI thread; throws or gives a null image when
        // none can be taken.
        std::function<QImage(const ScreenSourceChoice& choice)> snapshot;
        // Whether a process is running (the owner of a window).
        std::function<bool(std::int64_t pid)> processRunning;
        std::int64_t ownPid = 0;

        // The X11 desktop and this process.
        static Services system();
    };

    explicit ScreenSourceCatalog(Services services = Services::system(), QObject* parent = nullptr);
    ~ScreenSourceCatalog() override;

    const std::vector<ScreenSourceChoice>& choices() const { return choices_; }
    const std::map<std::string, QImage>& previews() const { return previews_; }
    const std::set<std::string>& unavailablePreviews() const { return unavailable_; }
    std::uint64_t generation() const { return generation_; }
    bool loading() const { return loading_; }
    bool needsPermission() const { return needsPermission_; }
    const std::optional<std::string>& error() const { return error_; }

    // Starts a fresh query; the results arrive through changed().
    void refresh();
    // Takes one still of CHOICE unless one is cached or known to fail. The
    // result is dropped when TOKEN is cancelled, or the catalogue refreshed
    // or cancelled, before it arrives.
    void loadPreview(const ScreenSourceChoice& choice, vd::exec::CancelToken token = {});
    // Cancels the query in flight, invalidates stills in flight and forgets
    // the stills taken; keeps the choices and the failed stills.
    void cancel();

    // The offered sources of a listing: ordinary windows of other running
    // applications that are large enough and either titled or shown, sorted
    // by detail then name; then every screen by id.
    static std::vector<ScreenSourceChoice> makeChoices(const vd::screen::Content& content, std::int64_t ownPid,
                                                       const std::function<bool(std::int64_t)>& processRunning);
    // The still's size for a source of CONTENT (at most 384 × 216, at
    // least 2 × 2).
    static QSize previewSize(QSize content);

    static constexpr const char* loadError = "Couldn't load windows. Check screen recording access and try again.";

signals:
    void changed();

private:
    Services services_;
    std::vector<ScreenSourceChoice> choices_;
    std::map<std::string, QImage> previews_;
    std::set<std::string> unavailable_;
    std::uint64_t generation_;
    std::uint64_t request_ = 0;
    bool loading_ = false;
    bool needsPermission_ = false;
    std::optional<std::string> error_;
};

}  // namespace vd::app
