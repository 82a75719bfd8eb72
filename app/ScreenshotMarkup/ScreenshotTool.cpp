#include "app/ScreenshotMarkup/ScreenshotTool.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QPointer>

#include "app/core/UiDispatch.hpp"
#include "platform/crypto/Digest.hpp"

namespace vd::app::shots {

namespace {

// X11 keysyms of the 3 and 4 keys, and the modifier masks of the global
// keys: Shift+Super stands for the other desktop's Shift+Command.
constexpr unsigned long kKey3 = 0x33;
constexpr unsigned long kKey4 = 0x34;
constexpr unsigned kShift = 1u << 0;
constexpr unsigned kControl = 1u << 2;
constexpr unsigned kSuper = 1u << 6;
// The key codes and masks the log names each combination by (4 = 21, 3 = 20;
// Command 0x100, Shift 0x200, Control 0x1000), as the settings speak of them.
constexpr int kCode3 = 20;
constexpr int kCode4 = 21;
constexpr int kShiftCommand = 0x0300;
constexpr int kControlShiftCommand = 0x1300;

const char* const kAutoCopyTimer = "screenshots-auto-copy";

constexpr int kRetryQuickMs = 1000;
constexpr int kQuickRetries = 60;
constexpr int kRetrySlowestMs = 60000;

struct Combination {
    unsigned long keysym;
    int code;
    unsigned modifiers;
    int mask;
    bool area;
};
constexpr Combination kCombinations[] = {
    {kKey4, kCode4, kShift | kSuper, kShiftCommand, true},
    {kKey3, kCode3, kShift | kSuper, kShiftCommand, false},
    {kKey4, kCode4, kControl | kShift | kSuper, kControlShiftCommand, true},
    {kKey3, kCode3, kControl | kShift | kSuper, kControlShiftCommand, false},
};

// Lets go of a full-size rendering and its encodings on the executor: for
// a huge shot, handing hundreds of megabytes back to the system stands the
// UI thread still for a tenth of a second.
template <typename T>
void releaseOffUi(T held) {
    runOffUi(
        nullptr, [held = std::make_shared<T>(std::move(held))] { *held = T(); }, [](const Outcome<void>&) {});
}

}  // namespace

ScreenshotTool::ScreenshotTool(ToolServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
    retry_.setInterval(kRetryQuickMs);
    connect(&retry_, &QTimer::timeout, this, &ScreenshotTool::retryRefusedShortcuts);
    std::weak_ptr<bool> alive = alive_;
    services_.library->onCopy = [this, alive](const Uuid& id, std::function<void(bool)> done) {
        if (alive.expired()) {
            if (done) done(false);
            return;
        }
        copyFromLibrary(id, std::move(done));
    };
    services_.library->onEdit = [this, alive](const Uuid& id) {
        if (!alive.expired()) editFromLibrary(id);
    };
    if (services_.watcher) {
        // A file a desktop tool saved is copied; one it copied is there.
        services_.watcher->onCapture = [this, alive](const Screenshot& shot) {
            if (!alive.expired()) received(shot, shot.sourceURL.has_value());
        };
    }
}

ScreenshotTool::~ScreenshotTool() {
    services_.library->onCopy = nullptr;
    services_.library->onEdit = nullptr;
    setShortcutsEnabled(false);
}

void ScreenshotTool::log(const std::string& line) const {
    if (services_.log) services_.log(line);
}

bool ScreenshotTool::watcherEnabled() const {
    return services_.watcher ? services_.watcher->enabled() : watcherEnabled_;
}

void ScreenshotTool::rememberOwn(const std::string& digest) {
    if (services_.rememberOwnImage) services_.rememberOwnImage(digest);
    if (services_.watcher) {
        services_.watcher->lastChangeCount = services_.pasteboard->changeCount();
        services_.watcher->remember(digest);
    }
}

void ScreenshotTool::setWatcherEnabled(bool enabled) {
    watcherEnabled_ = enabled;
    if (services_.watcher) services_.watcher->setEnabled(enabled);
    if (!enabled) dismissThumbnail(true);
}

void ScreenshotTool::dismissThumbnail(bool animated) {
    if (services_.card) services_.card->dismiss(animated);
}

void ScreenshotTool::setShortcutsEnabled(bool enabled) {
    if (enabled == shortcutsEnabled_) return;
    shortcutsEnabled_ = enabled;
    if (services_.hotKeys) {
        for (std::uint32_t id : hotKeys_) services_.hotKeys->remove(id);
    }
    hotKeys_.clear();
    refused_.clear();
    retry_.stop();
    retry_.setInterval(kRetryQuickMs);
    retries_ = 0;
    if (!enabled || !services_.hotKeys) return;
    for (std::size_t i = 0; i < std::size(kCombinations); ++i) {
        const auto status = registerShortcut(i);
        if (!status) continue;
        const Combination& c = kCombinations[i];
        log("screenshots: hot key " + std::to_string(c.code) + "/" + std::to_string(c.mask) + " not registered (" +
            std::to_string(*status) + ")");
        refused_.push_back(i);
    }
    // The desktop frees its keys as the user switches its shortcuts off,
    // with no notice to us: ask again until every key is ours.
    if (!refused_.empty()) retry_.start();
}

void ScreenshotTool::retryRefusedShortcuts() {
    if (!shortcutsEnabled_ || !services_.hotKeys) return;
    std::erase_if(refused_, [this](std::size_t i) { return !registerShortcut(i); });
    if (refused_.empty()) {
        retry_.stop();
        return;
    }
    // Every second at first, while the user frees the keys in the desktop's
    // settings; then less often, up to once a minute, so a key the desktop
    // keeps does not wake the program every second for good.
    if (++retries_ >= kQuickRetries) retry_.setInterval(std::min(retry_.interval() * 2, kRetrySlowestMs));
}

bool ScreenshotTool::shortcutRegistered(bool area) const {
    if (!shortcutsEnabled_ || !services_.hotKeys) return false;
    for (std::size_t i = 0; i < std::size(kCombinations); ++i) {
        const Combination& c = kCombinations[i];
        if (c.area == area && c.mask == kShiftCommand)
            return std::find(refused_.begin(), refused_.end(), i) == refused_.end();
    }
    return false;
}

std::optional<int> ScreenshotTool::registerShortcut(std::size_t index) {
    const Combination& c = kCombinations[index];
    std::weak_ptr<bool> alive = alive_;
    // Presses arrive on the key thread; the action runs on the UI thread.
    auto onPress = [this, alive, area = c.area] {
        postToUi([this, alive, area] {
            if (alive.expired()) return;
            if (area) {
                captureArea();
            } else {
                captureScreen();
            }
        });
    };
    const auto result = services_.hotKeys->add(c.keysym, c.modifiers, std::move(onPress));
    if (!result.id) return result.status;
    hotKeys_.push_back(*result.id);
    return std::nullopt;
}

bool ScreenshotTool::screenReadable() {
    const auto why = services_.capturer->unreadable();
    if (!why) return true;
    // Nothing is picked or taken: a picture of nothing would be filed and
    // copied as if it were the screen.
    log("screenshots: capture failed: " + *why);
    if (services_.notify) services_.notify("Couldn't take the screenshot", "Vellumox Dadez couldn't read the screen: " + *why);
    return false;
}

void ScreenshotTool::captureScreen() {
    if (services_.overlay && services_.overlay->isOpen()) return;
    Capturer* capturer = services_.capturer;
    if (capturer->wholeDesktopOnly()) {
        // The whole picture: the desktop says nothing of where the pointer is.
        take([capturer, points = capturer->desktopPoints()] { return capturer->wholeDesktop(points); });
        return;
    }
    if (!screenReadable()) return;
    take([capturer] {
        const auto screen = capturer->screenUnderPointer();
        if (!screen) throw std::runtime_error("no screen");
        return capturer->area(*screen);
    });
}

void ScreenshotTool::captureArea() {
    if (!services_.overlay || services_.overlay->isOpen()) return;
    if (services_.capturer->wholeDesktopOnly()) {
        captureAreaOfDesktop();
        return;
    }
    if (!screenReadable()) return;
    std::weak_ptr<bool> alive = alive_;
    Capturer* capturer = services_.capturer;
    services_.overlay->begin([this, alive, capturer](OverlayOutcome outcome) {
        if (alive.expired()) return;
        switch (outcome.kind) {
            case OverlayOutcome::Kind::area:
                take([capturer, area = outcome.area] { return capturer->area(area); });
                break;
            case OverlayOutcome::Kind::window:
                take([capturer, id = outcome.window] { return capturer->window(id); });
                break;
            case OverlayOutcome::Kind::cancelled: break;
        }
    });
}

void ScreenshotTool::captureAreaOfDesktop() {
    // One pick at a time: a second request while the picture is being
    // taken is dropped, as one while the overlay is open is.
    if (picturing_) return;
    picturing_ = true;
    // The picture comes first, before the overlay covers the screen; the
    // card leaves the screen before it, as before any shot.
    dismissThumbnail(false);
    std::weak_ptr<bool> alive = alive_;
    Capturer* capturer = services_.capturer;
    const DesktopRect points = capturer->desktopPoints();
    QTimer::singleShot(services_.pauseMs, this, [this, alive, capturer, points] {
        runOffUi(this, [capturer, points] { return capturer->wholeDesktop(points); },
                 [this, alive, points](Outcome<Screenshot> outcome) {
                     if (alive.expired()) return;
                     picturing_ = false;
                     if (!outcome.ok()) {
                         taken(std::move(outcome));
                         return;
                     }
                     auto whole = std::make_shared<Screenshot>(std::move(*outcome.value));
                     const DesktopPicture picture{whole->image, points};
                     services_.overlay->begin(
                         [this, alive, whole, points](OverlayOutcome picked) {
                             if (alive.expired() || picked.kind != OverlayOutcome::Kind::area) return;
                             // The overlay has left the screen: nothing waits for it
                             // to go, the pixels are the ones taken before it came.
                             runOffUi(
                                 this,
                                 [whole, points, area = picked.points] { return cutFromDesktop(*whole, points, area); },
                                 [this, alive](Outcome<Screenshot> cut) {
                                     if (!alive.expired()) taken(std::move(cut));
                                 });
                         },
                         &picture);
                 });
    });
}

void ScreenshotTool::take(Capture capture) {
    // The card must not be in the shot.
    dismissThumbnail(false);
    std::weak_ptr<bool> alive = alive_;
    QTimer::singleShot(services_.pauseMs, this, [this, alive, capture = std::move(capture)] {
        runOffUi(this, capture, [this, alive](Outcome<Screenshot> outcome) {
            if (!alive.expired()) taken(std::move(outcome));
        });
    });
}

void ScreenshotTool::taken(Outcome<Screenshot> outcome) {
    if (!outcome.ok()) {
        try {
            std::rethrow_exception(outcome.error);
        } catch (const CaptureCancelled& e) {
            // The user's own answer: nothing to tell them.
            log(std::string("screenshots: capture cancelled: ") + e.what());
            return;
        } catch (...) {
        }
        log("screenshots: capture failed: " + outcome.message());
        if (services_.notify) {
            services_.notify("Couldn't take the screenshot",
                             "Vellumox Dadez couldn't read the screen: " + outcome.message());
        }
        return;
    }
    if (services_.playCaptureSound) services_.playCaptureSound();
    auto session = std::make_shared<ScreenshotEditorModel>(*outcome.value, std::vector<Markup>{}, std::nullopt);
    adopt(session);
    takeIn(session);
}

Screenshot cutFromDesktop(const Screenshot& whole, const DesktopRect& points, const DesktopRect& area) {
    const QRect desktop(points.x, points.y, points.width, points.height);
    const QRect kept = QRect(area.x, area.y, area.width, area.height).intersected(desktop);
    if (kept.isEmpty() || desktop.isEmpty() || whole.image.isNull()) throw std::runtime_error("the area is off the screen");
    // The picture's own scale, which may differ from any screen's (a
    // desktop of screens of two scales is pictured at the larger).
    const double sx = static_cast<double>(whole.image.width()) / desktop.width();
    const double sy = static_cast<double>(whole.image.height()) / desktop.height();
    const int x0 = static_cast<int>(std::lround((kept.x() - desktop.x()) * sx));
    const int y0 = static_cast<int>(std::lround((kept.y() - desktop.y()) * sy));
    const int x1 = std::min(whole.image.width(), static_cast<int>(std::lround((kept.x() + kept.width() - desktop.x()) * sx)));
    const int y1 = std::min(whole.image.height(), static_cast<int>(std::lround((kept.y() + kept.height() - desktop.y()) * sy)));
    const QRect pixels(x0, y0, std::max(1, x1 - x0), std::max(1, y1 - y0));
    return Screenshot{Uuid::random(),
                      whole.image.copy(pixels),
                      {static_cast<double>(kept.width()), static_cast<double>(kept.height())},
                      std::nullopt,
                      whole.takenAt};
}

void ScreenshotTool::received(const Screenshot& shot, bool copyIt) {
    auto session = std::make_shared<ScreenshotEditorModel>(shot, std::vector<Markup>{}, std::nullopt);
    adopt(session);
    if (!copyIt) {
        ++shotsIn_;
        services_.library->add(shot);
        session->clipboardToken = services_.pasteboard->changeCount();
        session->clipboardRevision = session->revision();
        // The shots copied before are no longer there.
        refreshClipboardStates();
        presentCard(shot, "Copied to clipboard", true, session);
        return;
    }
    takeIn(session);
}

void ScreenshotTool::takeIn(const std::shared_ptr<ScreenshotEditorModel>& session) {
    // The library and the clipboard share one encoding, made off the UI
    // thread; the card comes once the shot is on the clipboard.
    std::weak_ptr<bool> alive = alive_;
    const std::uint64_t shot = ++shotsIn_;
    beginCopy(*session);
    prepareLater(*session, [this, alive, session, shot](ScreenshotEditorModel&, Prepared& prepared,
                                                        std::int64_t revision) {
        if (alive.expired()) return;
        if (!prepared) {
            log("screenshots: render for clipboard failed");
            copyGivenUp(*session);
            services_.library->add(session->shot());
            presentCard(session->shot(), "Couldn't copy to clipboard", false, session);
            return;
        }
        services_.library->add(session->shot(), prepared->png, prepared->preview);
        copy(*session, false, *prepared, revision,
             [this, alive, session, shot](ScreenshotEditorModel&, WriteOutcome outcome, const RenderedImage&) {
                 if (alive.expired()) return;
                 if (outcome == WriteOutcome::superseded) {
                     // A later copy the user asked for (an edit of another
                     // shot, a tile's Copy) holds the clipboard; the shot is
                     // in the Screenshots section all the same, and its card
                     // says so. Not "saved": its files are still being
                     // written, and "Saved to Screenshots" is what a Save
                     // into the Pictures folder of that name says. A newer
                     // shot's card shows in its place.
                     if (shot == shotsIn_) presentCard(session->shot(), "In Screenshots, not copied", false, session);
                     return;
                 }
                 const bool copied = outcome == WriteOutcome::written;
                 presentCard(session->shot(), copied ? "Copied to clipboard" : "Couldn't copy to clipboard", copied,
                             session);
             });
    });
}

void ScreenshotTool::presentCard(const Screenshot& shot, const std::string& caption, bool copied,
                                 const std::shared_ptr<ScreenshotEditorModel>& session) {
    if (!services_.card) return;
    std::weak_ptr<bool> alive = alive_;
    // The card keeps its session (until it is dismissed): a shot that newer
    // ones pushed out of the recent sessions still opens from its card.
    services_.card->present(shot, caption, copied, [this, alive, session] {
        if (!alive.expired() && session) edit(session);
    });
}

void ScreenshotTool::adopt(const std::shared_ptr<ScreenshotEditorModel>& session) {
    const Uuid id = session->shot().id;
    std::erase_if(sessions_, [&](const auto& s) { return s->shot().id == id; });
    sessions_.push_back(session);
    while (sessions_.size() > kSessionsKept) sessions_.erase(sessions_.begin());

    // Every settled edit rewrites the entry and follows on the clipboard.
    // The timer is the session's child: the watch ends with the session.
    delete session->findChild<QTimer*>(kAutoCopyTimer, Qt::FindDirectChildrenOnly);
    auto* timer = new QTimer(session.get());
    timer->setObjectName(kAutoCopyTimer);
    timer->setSingleShot(true);
    timer->setInterval(services_.settleMs);
    ScreenshotEditorModel* model = session.get();
    // A settle the old watch still had to make is not made: the caller
    // copies the session afresh.
    model->editCopyPending = false;
    auto lastRevision = std::make_shared<std::int64_t>(model->revision());
    std::weak_ptr<bool> watching = alive_;
    connect(model, &ScreenshotEditorModel::changed, timer, [this, watching, model, timer, lastRevision] {
        if (model->revision() == *lastRevision) return;
        *lastRevision = model->revision();
        timer->start();
        // The clipboard holds the shot as it was until the edit's copy
        // lands: the editor says it is on its way from now.
        if (!watching.expired() && !model->editCopyPending && holdsLastCopy(*model)) {
            model->editCopyPending = true;
            model->setClipboardState(ScreenshotEditorModel::ClipboardState::copying);
        }
    });
    // One rendering at a time per session: a huge shot's takes seconds, and
    // each holds a full-size image; edits made meanwhile are rendered next.
    auto busy = std::make_shared<bool>(false);
    auto again = std::make_shared<bool>(false);
    connect(timer, &QTimer::timeout, this, [this, model, timer, busy, again] {
        if (*busy) {
            *again = true;
            return;
        }
        *busy = true;
        std::weak_ptr<bool> alive = alive_;
        QPointer<QTimer> settle(timer);
        prepareLater(*model, [this, alive, settle, busy, again](ScreenshotEditorModel& m, Prepared& prepared,
                                                                 std::int64_t revision) {
            *busy = false;
            if (alive.expired()) return;
            // An older state is neither stored nor copied over a newer one.
            if (m.revision() == revision) {
                autoCopy(m, prepared, revision);
                if (prepared) services_.library->update(m, prepared->rendered, prepared->png, prepared->preview);
            }
            if (std::exchange(*again, false) && settle) settle->start();
        });
    });
}

void ScreenshotTool::prepareLater(ScreenshotEditorModel& session,
                                  std::function<void(ScreenshotEditorModel&, Prepared&, std::int64_t)> done) {
    QPointer<ScreenshotEditorModel> guard(&session);
    const std::int64_t revision = session.revision();
    // The pixels are shared with the session, not copied.
    runOffUi(
        this,
        [image = session.shot().image, size = session.shot().pointSize, markups = session.markups(),
         crop = session.crop()] { return MarkupRenderer::prepare(image, size, markups, crop); },
        [guard, revision, done = std::move(done)](Outcome<Prepared> outcome) {
            Prepared prepared = outcome.value ? std::move(*outcome.value) : Prepared{};
            if (guard) done(*guard, prepared, revision);
            releaseOffUi(std::move(prepared));
        });
}

void ScreenshotTool::copyLater(ScreenshotEditorModel& session, bool flash) {
    std::weak_ptr<bool> alive = alive_;
    beginCopy(session);
    prepareLater(session, [this, alive, flash](ScreenshotEditorModel& s, Prepared& prepared, std::int64_t revision) {
        if (alive.expired()) return;
        if (prepared) {
            copy(s, flash, *prepared, revision);
            return;
        }
        log("screenshots: render for clipboard failed");
        copyGivenUp(s);
        if (flash) s.showFlash("Couldn't copy to clipboard", false);
    });
}

void ScreenshotTool::copy(ScreenshotEditorModel& session, bool flash, const PreparedImage& prepared,
                          std::int64_t revision, Copied done) {
    // The digest the copy is known by. A huge shot's PNG is hundreds of
    // megabytes to hash: a prepared one was hashed where it was made, off
    // the UI thread. It is known before the write lands, as the watcher
    // may look at the clipboard meanwhile.
    rememberOwn(prepared.pngDigest.empty() ? crypto::sha256Hex(*prepared.png) : prepared.pngDigest);
    std::weak_ptr<bool> alive = alive_;
    QPointer<ScreenshotEditorModel> guard(&session);
    // The full-size rendering, for DONE only; let go of off the UI thread.
    auto rendered = std::make_shared<std::optional<RenderedImage>>();
    if (done) *rendered = prepared.rendered;
    services_.pasteboard->writeImageLater(
        this, prepared.png, prepared.tiff,
        [this, alive, guard, flash, revision, rendered, done = std::move(done)](WriteOutcome outcome) {
            std::optional<RenderedImage> image = std::exchange(*rendered, std::nullopt);
            if (!alive.expired() && guard) copied(*guard, flash, outcome, revision);
            if (!alive.expired() && guard && done && image) done(*guard, outcome, *image);
            if (image) releaseOffUi(std::move(image->pixels));
        });
}

void ScreenshotTool::copied(ScreenshotEditorModel& session, bool flash, WriteOutcome outcome, std::int64_t revision) {
    if (outcome != WriteOutcome::written) copyGivenUp(session);
    // A later copy is on its way: it says what happened.
    if (outcome == WriteOutcome::superseded) return;
    if (outcome == WriteOutcome::refused) {
        log("screenshots: render for clipboard failed");
        // The editor's Copy says what happened: nothing was copied.
        if (flash) session.showFlash("Couldn't copy to clipboard", false);
        return;
    }
    session.copiesUnderWay = std::max(session.copiesUnderWay - 1, 0);
    if (services_.watcher) services_.watcher->lastChangeCount = services_.pasteboard->changeCount();
    session.clipboardToken = services_.pasteboard->changeCount();
    session.clipboardRevision = revision;
    // An older state landed while the newer one's copy is on its way: that
    // one says when it is there.
    const bool newerComing =
        revision != session.revision() && (session.copiesUnderWay > 0 || session.editCopyPending);
    session.setClipboardState(newerComing ? ScreenshotEditorModel::ClipboardState::copying
                                          : ScreenshotEditorModel::ClipboardState::current);
    // Another shot's editor must not go on saying its image is there.
    refreshClipboardStates();
    if (flash) session.showFlash("Copied", false);
}

bool ScreenshotTool::holdsLastCopy(const ScreenshotEditorModel& session) const {
    return session.clipboardToken && *session.clipboardToken == services_.pasteboard->changeCount();
}

bool ScreenshotTool::holdsAsItIs(const ScreenshotEditorModel& session) const {
    return holdsLastCopy(session) && session.clipboardRevision == session.revision();
}

void ScreenshotTool::beginCopy(ScreenshotEditorModel& session) {
    ++session.copiesUnderWay;
    if (!holdsAsItIs(session)) session.setClipboardState(ScreenshotEditorModel::ClipboardState::copying);
}

void ScreenshotTool::copyGivenUp(ScreenshotEditorModel& session) {
    session.copiesUnderWay = std::max(session.copiesUnderWay - 1, 0);
    nothingOnItsWay(session);
}

void ScreenshotTool::nothingOnItsWay(ScreenshotEditorModel& session) {
    if (session.copiesUnderWay > 0 || session.editCopyPending ||
        session.clipboardState() != ScreenshotEditorModel::ClipboardState::copying)
        return;
    session.setClipboardState(holdsLastCopy(session) ? ScreenshotEditorModel::ClipboardState::current
                                                     : ScreenshotEditorModel::ClipboardState::behind);
}

void ScreenshotTool::autoCopy(ScreenshotEditorModel& session, const Prepared& prepared, std::int64_t revision) {
    session.editCopyPending = false;
    if (session.editingNote()) {
        nothingOnItsWay(session);
        return;
    }
    if (holdsLastCopy(session)) {
        if (prepared) {
            beginCopy(session);
            copy(session, false, *prepared, revision);
        } else {
            log("screenshots: render for clipboard failed");
            nothingOnItsWay(session);
        }
        return;
    }
    session.setClipboardState(ScreenshotEditorModel::ClipboardState::behind);
}

void ScreenshotTool::applicationActivated() { refreshClipboardStates(); }

void ScreenshotTool::refreshClipboardStates() {
    const std::int64_t count = services_.pasteboard->changeCount();
    for (const auto& session : sessions_) {
        if (!session->clipboardToken) continue;
        // A copy on its way says what happened when it lands; so does an
        // edit's, unless something else took the clipboard meanwhile.
        const bool onItsWay =
            session->copiesUnderWay > 0 || (session->editCopyPending && *session->clipboardToken == count);
        if (onItsWay && session->clipboardState() == ScreenshotEditorModel::ClipboardState::copying) continue;
        session->setClipboardState(*session->clipboardToken == count ? ScreenshotEditorModel::ClipboardState::current
                                                                     : ScreenshotEditorModel::ClipboardState::behind);
    }
}

void ScreenshotTool::edit(const std::shared_ptr<ScreenshotEditorModel>& session) {
    if (!services_.editors) return;
    const Uuid id = session->shot().id;
    if (editors_.count(id) && services_.editors->raise(id)) return;
    std::weak_ptr<bool> alive = alive_;
    EditorActions actions;
    actions.copy = [this, alive](ScreenshotEditorModel& s) {
        if (!alive.expired()) copyLater(s, true);
    };
    std::weak_ptr<ScreenshotEditorModel> owned = session;
    actions.finished = [this, alive, owned](ScreenshotEditorModel& s) {
        if (!alive.expired()) finished(s, owned.lock());
    };
    // The program's own saves are never taken for a desktop tool's shots.
    actions.saved = [this, alive](const std::string& digest) {
        if (!alive.expired()) rememberOwn(digest);
    };
    editors_[id] = true;
    services_.editors->open(session, std::move(actions), [this, alive, id] {
        if (!alive.expired()) editors_.erase(id);
    });
}

void ScreenshotTool::editLastSession() {
    if (!sessions_.empty()) edit(sessions_.back());
}

void ScreenshotTool::finished(ScreenshotEditorModel& session, const std::shared_ptr<ScreenshotEditorModel>& owned) {
    std::weak_ptr<bool> alive = alive_;
    beginCopy(session);
    prepareLater(session, [this, alive, owned](ScreenshotEditorModel& s, Prepared& prepared, std::int64_t revision) {
        if (alive.expired()) return;
        if (!prepared) {
            log("screenshots: render for clipboard failed");
            copyGivenUp(s);
            return;
        }
        // A shot edited again meanwhile (reopened from its card) is stored
        // when that edit settles: this older state must not come after it.
        if (s.revision() == revision) {
            services_.library->update(s, prepared->rendered, prepared->png, prepared->preview);
        }
        copy(s, false, *prepared, revision,
             [this, owned](ScreenshotEditorModel& m, WriteOutcome outcome, const RenderedImage& rendered) {
                 if (outcome != WriteOutcome::written || !m.isEdited()) return;
                 Screenshot card{m.shot().id, rendered.pixels, rendered.pointSize, std::nullopt, m.shot().takenAt};
                 presentCard(card, "Markup copied", true, owned);
             });
    });
}

void ScreenshotTool::copyFromLibrary(const Uuid& id, std::function<void(bool)> done) {
    std::weak_ptr<bool> alive = alive_;
    // Reading, decoding and encoding a huge shot's picture takes seconds:
    // on the library's queue, after its pending writes.
    services_.library->afterWrites(
        [this, alive, id, done = std::move(done), file = services_.library->directory() / id.uuidString() / "preview.png"] {
            auto prepared = std::make_shared<Prepared>();
            if (const auto bytes = readShotFile(file)) {
                QImage image = decodeImage(*bytes);
                if (!image.isNull()) {
                    RenderedImage rendered{std::move(image), {}};
                    if (auto png = encodePng(rendered.pixels)) {
                        auto tiff = ScreenshotClipboard::tiffOf(rendered.pixels);
                        std::string digest = crypto::sha256Hex(*png);
                        prepared->emplace(PreparedImage{
                            std::move(rendered), std::make_shared<const std::string>(std::move(*png)),
                            tiff ? std::make_shared<const std::string>(std::move(*tiff)) : nullptr, {},
                            std::move(digest)});
                    }
                }
            }
            postToUi([this, alive, id, done, prepared] {
                if (alive.expired() || !*prepared) {
                    releaseOffUi(std::move(*prepared));
                    if (done) done(false);
                    return;
                }
                copyPrepared(id, **prepared, done);
                releaseOffUi(std::move(*prepared));
            });
        });
}

void ScreenshotTool::copyPrepared(const Uuid& id, const PreparedImage& prepared, std::function<void(bool)> done) {
    rememberOwn(prepared.pngDigest.empty() ? crypto::sha256Hex(*prepared.png) : prepared.pngDigest);
    std::weak_ptr<bool> alive = alive_;
    services_.pasteboard->writeImageLater(this, prepared.png, prepared.tiff,
                                          [this, alive, id, done = std::move(done)](WriteOutcome outcome) {
                                              const bool written = outcome == WriteOutcome::written;
                                              if (written && !alive.expired()) {
                                                  if (services_.watcher)
                                                      services_.watcher->lastChangeCount =
                                                          services_.pasteboard->changeCount();
                                                  for (const auto& session : sessions_) {
                                                      if (session->shot().id != id) continue;
                                                      session->clipboardToken = services_.pasteboard->changeCount();
                                                      // The stored picture, which may be older.
                                                      session->clipboardRevision.reset();
                                                  }
                                                  refreshClipboardStates();
                                              }
                                              if (done) done(written);
                                          });
}

void ScreenshotTool::editFromLibrary(const Uuid& id) {
    for (const auto& s : sessions_) {
        if (s->shot().id != id) continue;
        const std::shared_ptr<ScreenshotEditorModel> session = s;
        adopt(session);
        copyLater(*session, false);
        edit(session);
        return;
    }
    // Reading and decoding the stored shot may take a second for one larger
    // than the screen: off the UI thread, the editor opening when it is
    // ready. Its clipboard forms are made after that, while the editor is
    // open already: they take as long again.
    if (loading_.count(id)) return;
    loading_.insert(id);
    std::weak_ptr<bool> alive = alive_;
    // On the library's queue: after its pending writes, and waited for
    // when it goes.
    services_.library->afterWrites([this, alive, id, directory = services_.library->directory()] {
        auto stored = std::make_shared<std::optional<StoredShot>>(ScreenshotLibrary::stored(directory, id));
        postToUi([this, alive, id, stored] {
            if (alive.expired()) return;
            loading_.erase(id);
            if (!*stored) return;
            std::shared_ptr<ScreenshotEditorModel> session = ScreenshotLibrary::session(std::move(**stored));
            adopt(session);
            copyLater(*session, false);
            edit(session);
        });
    });
}

}  // namespace vd::app::shots
