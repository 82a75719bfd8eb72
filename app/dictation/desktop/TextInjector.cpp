#include "app/dictation/desktop/TextInjector.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>
#include <QMimeData>
#include <QElapsedTimer>
#include <QTimer>
#include <QPointer>
#include <QWindow>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/text/UnicodeText.hpp"
#include "app/core/Log.hpp"
#include "platform/exec/Executor.hpp"
#include "platform/input/Desktop.hpp"

namespace vd::app {

namespace injector_local {
bool ownTargetFocused();
bool intoPressedField(const std::string& text, std::function<void(bool)> landed);
}  // namespace injector_local

TextInjector::Keystrokes TextInjector::desktopKeystrokes() { return keystrokesOf(vd::input::desktop()); }

TextInjector::Keystrokes TextInjector::keystrokesOf(vd::input::DesktopInput& desktop) {
    TextInjector::Keystrokes real;
    real.trusted = [&desktop] { return desktop.text().ready; };
    real.paste = [&desktop](bool terminal) {
        return desktop.paste(terminal ? vd::input::PasteChord::controlShift : vd::input::PasteChord::control);
    };
    real.type = [&desktop](const std::string& text) { return desktop.type(text); };
    real.frontmostApplication = [&desktop]() -> std::optional<std::string> {
        const auto window = desktop.activeWindow();
        if (!window) return std::nullopt;
        if (window->applicationName) return window->applicationName;
        if (!window->instanceName.empty()) return window->instanceName;
        return std::nullopt;
    };
    real.toolkitClipboard = [&desktop] { return desktop.usesToolkitClipboard(); };
    if (desktop.usesToolkitClipboard()) {
        real.pastePrimary = [&desktop] { return desktop.paste(vd::input::PasteChord::shiftInsert); };
    }
    real.clipboard = [&desktop] { return desktop.clipboard(); };
    // The toolkit knows which of its windows has the keyboard, on X11 and
    // on Wayland alike; the floating surfaces never take it.
    real.ownWindowFocused = [] { return TextInjector::ownWindowFocused(); };
    real.ownTargetFocused = [] { return injector_local::ownTargetFocused(); };
    real.ownField = [](const std::string& text, std::function<void(bool)> landed) {
        return injector_local::intoPressedField(text, std::move(landed));
    };
    return real;
}

bool TextInjector::isTerminal(const std::string& applicationName) {
    const std::string name = vd::unicode::lowercased(applicationName);
    static const std::array<const char*, 12> terminals{"term",  "konsole", "kitty", "alacritty", "tilix",  "rxvt",
                                                       "guake", "yakuake", "foot",  "tilda",     "sakura", "ghostty"};
    return std::any_of(terminals.begin(), terminals.end(),
                       [&](const char* t) { return name.find(t) != std::string::npos; }) ||
           name == "st" || name == "st-256color";
}

namespace injector_local {

constexpr const char* takenLine = "another app copied to the clipboard during the paste — not restoring it";

// Every format SOURCE gives data for; null when it gives none.
std::unique_ptr<QMimeData> copyOf(const QMimeData& source) {
    auto copy = std::make_unique<QMimeData>();
    bool any = false;
    for (const QString& format : source.formats()) {
        const QByteArray data = source.data(format);
        if (data.isNull()) continue;
        copy->setData(format, data);
        any = true;
    }
    // An image put there by this process is held as an image, not as bytes.
    if (source.hasImage()) {
        copy->setImageData(source.imageData());
        any = true;
    }
    return any ? std::move(copy) : nullptr;
}

// The dictation as the toolkit offers it: every fetch of its text by
// another app (on X11 a SelectionRequest the toolkit answers) goes through
// retrieveData, so the fetches can be counted as the desktop's own
// clipboard counts them.
class CountedMimeData : public QMimeData {
public:
    explicit CountedMimeData(std::shared_ptr<std::atomic<int>> reads) : reads_(std::move(reads)) {}

protected:
    QVariant retrieveData(const QString& type, QMetaType meta) const override {
        if (type.startsWith(QLatin1String("text/"))) ++*reads_;
        return QMimeData::retrieveData(type, meta);
    }

private:
    std::shared_ptr<std::atomic<int>> reads_;
};

// How many of the NOW fetches so far are the paste's: those beyond BEFORE,
// the count as the paste keys went out. The ones before were a clipboard
// manager's or the program's own watchers'.
std::uint64_t fetchesBeyond(std::uint64_t now, std::uint64_t before) { return now > before ? now - before : 0; }

// The restore still waiting for its paste to fetch (main thread only). A
// dictation that comes meanwhile takes it over: the clipboard holds the
// earlier dictation then, and what goes back in the end is what it held
// before that one. Left running, the earlier restore would take the newer
// paste's fetch for its own and put its clip back under that paste.
struct PendingRestore {
    QTimer* timer = nullptr;
    std::function<std::uint64_t()> fetches;  // how often the paste has fetched the text
    std::function<bool()> stillOurs;  // the clipboard still holds the text
    std::function<bool()> fetchUnderWay;  // a fetch begun is still served (none: never)
    TextInjector::Done done;
    std::size_t characters = 0;
    // What goes back: the desktop's clipboard's, or the toolkit's.
    std::shared_ptr<vd::input::Clipboard> board;
    vd::input::ClipboardContents saved;
    std::optional<QClipboard::Mode> mode;
    std::shared_ptr<QMimeData> savedMime;
};
std::optional<PendingRestore>& pendingRestore() {
    static std::optional<PendingRestore> pending;
    return pending;
}

// Says what became of a paste, once: fetched, or not.
void report(const TextInjector::Done& done, bool landed, std::size_t characters) {
    if (!landed && characters > 0) {
        Log::line("text not delivered \u2014 the app did not fetch the paste (" + std::to_string(characters) +
                  " chars)");
    }
    if (done) done(landed ? Delivery::delivered : Delivery::notFetched);
}

// Ends the pending restore, if any, without putting anything back: its
// paste is judged as it stands. Returns it.
std::optional<PendingRestore> endPending() {
    auto& pending = pendingRestore();
    if (!pending) return std::nullopt;
    PendingRestore ended = std::move(*pending);
    pending.reset();
    ended.timer->stop();
    ended.timer->deleteLater();
    report(ended.done, ended.fetches() > 0, ended.characters);
    return ended;
}

// What a new dictation on BOARD is to put back once pasted: the clip a
// restore still pending would have put back, while the clipboard holds that
// earlier dictation, or else what BOARD holds now. Ends the pending restore.
vd::input::ClipboardContents takeOverRestore(vd::input::Clipboard& board) {
    std::optional<vd::input::ClipboardContents> saved;
    if (auto ended = endPending(); ended && ended->board && ended->stillOurs()) saved = std::move(ended->saved);
    // What cannot be read cannot be put back: the clipboard is left empty
    // then rather than holding the dictation.
    if (!saved) saved = board.read().value_or(vd::input::ClipboardContents{});
    return std::move(*saved);
}

// The same for the toolkit's clipboard in MODE: none when the pending
// restore holds nothing of MODE's, which the caller then reads.
std::optional<std::shared_ptr<QMimeData>> takeOverToolkitRestore(QClipboard::Mode mode) {
    auto ended = endPending();
    if (!ended || !ended->mode) return std::nullopt;
    if (*ended->mode == mode && ended->stillOurs()) return ended->savedMime;
    // The other selection's restore, or one whose clip another app has
    // replaced since: it goes back now if it still can.
    if (ended->stillOurs()) {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear(*ended->mode);
        if (ended->savedMime) clipboard->setMimeData(copyOf(*ended->savedMime).release(), *ended->mode);
    }
    return std::nullopt;
}

// Puts PENDING's clip back once its paste has fetched the text, or after
// landedWaitMs when nothing fetches it; DONE hears which. An app may fetch
// more than once for one paste (a browser reads the clipboard for the
// page's paste event, then again to insert the text, a turn of its
// renderer later): the clip goes back only once restoreDelayMs have passed
// since the app's last fetch as well, so no later fetch of the same paste
// finds the clipboard changing under it; a reader that never stops (one
// that polls) holds it back fetchesSettleMs after the first fetch at most.
// Only fetches
// beyond the count as the paste keys went out are the paste's: a clipboard
// manager or a compositor that mirrors the selection may fetch it the
// moment it is set, and counting that let a busy app's late paste get the
// old clip back. 0.2 s go by first all the same. Nor does it go back while
// a fetch begun is still served, where the desktop would drop that fetch
// once the clipboard changes (a loaded GNOME, whose browser's second fetch
// then got nothing): quiet is counted from its end, up to landedWaitMs in
// all. Once another client has
// copied something in the meantime, nothing goes back: that copy is the
// user's newest and the old clip would overwrite it.
void restoreWhenLanded(PendingRestore pending, std::function<void()> putBack) {
    auto timer = new QTimer(QGuiApplication::instance());
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    // The count of fetches last seen, since when, and since when there were any.
    struct Fetched {
        std::uint64_t count = 0;
        QElapsedTimer since;
        QElapsedTimer first;
    };
    auto fetched = std::make_shared<Fetched>();
    timer->setInterval(20);
    pending.timer = timer;
    pendingRestore() = std::move(pending);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, started, fetched, putBack] {
        auto& now = pendingRestore();
        if (!now || now->timer != timer) {
            timer->stop();
            timer->deleteLater();
            return;
        }
        const qint64 waited = started->elapsed();
        const std::uint64_t fetches = now->fetches();
        if (fetches != fetched->count) {
            if (fetched->count == 0) fetched->first.start();
            fetched->count = fetches;
            fetched->since.start();
        }
        const bool landed = fetches > 0;
        if (!now->stillOurs()) {
            Log::line(takenLine);
        } else {
            if (now->fetchUnderWay && now->fetchUnderWay() && waited < TextInjector::landedWaitMs) {
                fetched->since.start();
                return;
            }
            if (waited < TextInjector::restoreDelayMs || (!landed && waited < TextInjector::landedWaitMs)) return;
            // The app may fetch again for the same paste.
            if (landed && fetched->since.elapsed() < TextInjector::restoreDelayMs &&
                fetched->first.elapsed() < TextInjector::fetchesSettleMs)
                return;
            if (!landed) Log::line("paste did not fetch the clipboard — restoring it anyway");
            putBack();
        }
        PendingRestore ended = std::move(*now);
        now.reset();
        timer->stop();
        timer->deleteLater();
        report(ended.done, landed, ended.characters);
    });
    timer->start();
}

void restoreDesktopClipboardWhenLanded(std::shared_ptr<vd::input::Clipboard> board, vd::input::ClipboardContents saved,
                                       std::uint64_t before, TextInjector::Done done, std::size_t characters) {
    PendingRestore pending;
    pending.fetches = [board, before] { return fetchesBeyond(board->readsOfLastWrite(), before); };
    pending.stillOurs = [board] { return board->holdsLastWrite(); };
    pending.fetchUnderWay = [board] { return board->fetchUnderWay(); };
    pending.done = std::move(done);
    pending.characters = characters;
    pending.board = board;
    pending.saved = saved;
    restoreWhenLanded(std::move(pending), [board, saved] { board->write(saved); });
}

}  // namespace injector_local

std::optional<std::string> TextInjector::frontmostWithin(const Keystrokes& keys) {
    if (!keys.frontmostApplication) return std::nullopt;
    // Asked on the executor, as this is the UI thread and sway answers
    // through its socket, as slowly as a loaded compositor goes; a desktop
    // slower than the bound gets the chord most fields take.
    auto answer = vd::exec::Executor::shared().submit(keys.frontmostApplication);
    if (answer.wait_for(std::chrono::milliseconds(chordWaitMs)) != std::future_status::ready) {
        Log::line("the focused window was not named within " + std::to_string(chordWaitMs) +
                  " ms \u2014 pasting with Ctrl+V");
        return std::nullopt;
    }
    try {
        return answer.get();
    } catch (const std::exception& e) {
        Log::line(std::string("the focused window's look-up failed: ") + e.what());
        return std::nullopt;
    }
}

std::unique_ptr<QMimeData> TextInjector::snapshot() {
    const QMimeData* current = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    return current ? injector_local::copyOf(*current) : nullptr;
}

namespace injector_local {

// The snapshot taken ahead of the paste, while the clipboard has not
// changed since. UI thread only.
struct Ahead {
    bool taken = false;
    std::shared_ptr<QMimeData> saved;
    QMetaObject::Connection watch;
};

Ahead& ahead() {
    static Ahead a;
    return a;
}

void dropAhead() {
    Ahead& a = ahead();
    QObject::disconnect(a.watch);
    a.taken = false;
    a.saved.reset();
}

// The snapshot taken ahead, if the clipboard still holds what it copied;
// it serves once.
std::optional<std::shared_ptr<QMimeData>> takeAhead() {
    Ahead& a = ahead();
    if (!a.taken) return std::nullopt;
    auto saved = std::move(a.saved);
    dropAhead();
    return saved;
}

}  // namespace injector_local

void TextInjector::readAhead() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    injector_local::dropAhead();
    injector_local::Ahead& a = injector_local::ahead();
    a.saved = snapshot();
    a.taken = true;
    // A copy by any app from now on (the toolkit hears a new owner through
    // XFixes) makes it stale.
    a.watch = QObject::connect(clipboard, &QClipboard::changed, clipboard, [](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard) injector_local::dropAhead();
    });
}

void TextInjector::insert(const std::string& text, bool secure, Done done, Target target) {
    insert(text, secure, desktopKeystrokes(), std::move(done), target);
}

namespace injector_local {

// The windows of ours that show a dictation themselves (UI thread only),
// each with the way to its toolkit window.
struct OwnWindow {
    QPointer<QObject> window;
    std::function<const QWindow*()> handle;
};

std::vector<OwnWindow>& ownTargets() {
    static std::vector<OwnWindow> targets;
    return targets;
}

bool ownTargetFocused() {
    const QWindow* focused = QGuiApplication::focusWindow();
    if (!focused) return false;
    for (const auto& target : ownTargets()) {
        if (target.window && target.handle() == focused) return true;
    }
    return false;
}

// The field of ours that had the keyboard focus at the key press (UI
// thread only).
QPointer<QObject>& pressedField() {
    static QPointer<QObject> field;
    return field;
}

QVariant queried(QObject* field, Qt::InputMethodQuery what) {
    QInputMethodQueryEvent query(what);
    QCoreApplication::sendEvent(field, &query);
    return query.value(what);
}

// Whether FIELD is one that text can be typed into now.
bool takesText(QObject* field) {
    return queried(field, Qt::ImEnabled).toBool() && !queried(field, Qt::ImReadOnly).toBool();
}

// What FIELD shows around its cursor, where it says (a text field does).
std::optional<QString> shownText(QObject* field) {
    const QVariant text = queried(field, Qt::ImSurroundingText);
    if (!text.isValid()) return std::nullopt;
    return text.toString();
}

// The text goes in as the toolkit's own typed text (an input method's
// commit), which every field of ours takes as typing: the line edits, the
// text views and the web editor's page alike.
bool intoPressedField(const std::string& text, std::function<void(bool)> landed) {
    // One press, one dictation: a later one asks its own press.
    const QPointer<QObject> field = std::exchange(pressedField(), nullptr);
    if (!field || field != QGuiApplication::focusObject() || !takesText(field)) return false;
    const std::optional<QString> before = shownText(field);
    QInputMethodEvent commit;
    commit.setCommitString(QString::fromStdString(text));
    QCoreApplication::sendEvent(field, &commit);
    if (!before) {
        // A field that does not say what it shows: its taking the event is
        // all there is to know.
        landed(commit.isAccepted());
        return true;
    }
    // A field that refused the text (full, or a validator's) shows what it
    // showed; the web editor's page tells of its new text a little later.
    const auto now = shownText(field);
    if (now && *now != *before) {
        landed(true);
        return true;
    }
    auto timer = new QTimer(QGuiApplication::instance());
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, started, field, before = *before, landed] {
        const auto now = field ? shownText(field) : std::nullopt;
        const bool shows = now && *now != before;
        if (!shows && field && started->elapsed() < TextInjector::ownFieldWaitMs) return;
        timer->stop();
        timer->deleteLater();
        landed(shows);
    });
    timer->start();
    return true;
}

}  // namespace injector_local

bool TextInjector::ownWindowFocused() { return QGuiApplication::focusWindow() != nullptr; }

void TextInjector::notePress() {
    QObject* focused = QGuiApplication::focusWindow() ? QGuiApplication::focusObject() : nullptr;
    injector_local::pressedField() = focused && injector_local::takesText(focused) ? focused : nullptr;
}

TextInjector::OwnTarget::OwnTarget(QObject* window, std::function<const QWindow*()> handle) : window_(window) {
    injector_local::ownTargets().push_back({window, std::move(handle)});
}

TextInjector::OwnTarget::~OwnTarget() {
    auto& targets = injector_local::ownTargets();
    const auto gone =
        std::find_if(targets.begin(), targets.end(), [this](const auto& t) { return t.window == window_; });
    if (gone != targets.end()) targets.erase(gone);
    targets.erase(std::remove_if(targets.begin(), targets.end(), [](const auto& t) { return t.window.isNull(); }),
                  targets.end());
}

void TextInjector::insert(const std::string& text, bool secure, const Keystrokes& keys, Done done, Target target) {
    if (text.empty()) return;
    auto ours = [keys] { return keys.ownWindowFocused && keys.ownWindowFocused(); };
    auto shownHere = [keys, text, done] {
        if (!keys.ownTargetFocused || !keys.ownTargetFocused()) return false;
        // The window shows the words itself (the setup wizard's test).
        Log::line("dictation shown in the Dadez window that has the focus (" +
                  std::to_string(vd::unicode::characterCount(text)) + " chars)");
        if (done) done(Delivery::shownHere);
        return true;
    };
    if (!ours()) {
        deliver(text, secure, keys, target, done);
        return;
    }
    if (shownHere()) return;
    const std::size_t characters = vd::unicode::characterCount(text);
    if (keys.ownField && keys.ownField(text, [done, characters](bool landed) {
            if (landed) {
                Log::line("dictation typed into the Dadez field that has the focus (" + std::to_string(characters) +
                          " chars)");
            } else {
                Log::line("text not delivered \u2014 the Dadez field with the focus took none of it (" +
                          std::to_string(characters) + " chars)");
            }
            if (done) done(landed ? Delivery::delivered : Delivery::notTaken);
        })) {
        return;
    }
    // A window of ours took the focus as it showed (a compositor that
    // focuses every new window): the paste would land in it. It may give
    // the focus back in a moment; the keystroke waits for that, briefly.
    auto timer = new QTimer(QGuiApplication::instance());
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, started, text, secure, keys, ours, done, target,
                                                      shownHere] {
        const bool stillOurs = ours();
        if (stillOurs && started->elapsed() < focusWaitMs) return;
        timer->stop();
        timer->deleteLater();
        if (stillOurs) {
            if (shownHere()) return;
            Log::line("text not delivered — a window of Dadez kept the keyboard focus for " +
                      std::to_string(focusWaitMs) + " ms (" + std::to_string(vd::unicode::characterCount(text)) +
                      " chars)");
            if (done) done(Delivery::ownWindowFocused);
            return;
        }
        deliver(text, secure, keys, target, done);
    });
    timer->start();
}

PasteWay TextInjector::pasteWay(const std::string& applicationName) {
    const std::string name = vd::unicode::lowercased(applicationName);
    // xterm's and rxvt's keys paste the PRIMARY selection, not the
    // clipboard.
    for (const char* primary : {"xterm", "uxterm", "rxvt", "urxvt"}) {
        if (name == primary || name.rfind(std::string(primary) + "-", 0) == 0) return PasteWay::primary;
    }
    return isTerminal(applicationName) ? PasteWay::controlShift : PasteWay::control;
}

void TextInjector::deliver(const std::string& text, bool secure, const Keystrokes& keys, const Target& target,
                           Done done) {
    const bool trusted = keys.trusted();
    const std::size_t characters = vd::unicode::characterCount(text);
    Log::line("inject " + std::to_string(characters) + " chars, accessibilityTrusted=" + (trusted ? "true" : "false"));
    // Typed: arrived once the desktop took the keys.
    auto typeIt = [&] {
        const bool typed = keys.type(text);
        if (!typed) {
            Log::line("text not delivered \u2014 the desktop took no typing (" + std::to_string(characters) +
                      " chars)");
        }
        if (done) done(typed ? Delivery::delivered : Delivery::notSent);
    };
    if (secure) {
        // A password field: typed, so the text is never readable on the
        // clipboard, not even for a moment.
        typeIt();
        return;
    }
    const auto app = target.named ? target.application : frontmostWithin(keys);
    PasteWay way = app ? pasteWay(*app) : PasteWay::control;
    if (target.terminal && way == PasteWay::control) way = PasteWay::controlShift;
    const bool terminal = way != PasteWay::control;
    if (!keys.toolkitClipboard || keys.toolkitClipboard()) {
        QClipboard* clipboard = QGuiApplication::clipboard();
        const bool primary = way == PasteWay::primary && keys.pastePrimary && clipboard->supportsSelection();
        if (way == PasteWay::primary && !primary) {
            // No selection to paste from: the app gets the keys themselves.
            typeIt();
            return;
        }
        const QClipboard::Mode mode = primary ? QClipboard::Selection : QClipboard::Clipboard;
        std::shared_ptr<QMimeData> saved;
        auto over = injector_local::takeOverToolkitRestore(mode);
        std::optional<std::shared_ptr<QMimeData>> ahead;
        if (mode == QClipboard::Clipboard) ahead = injector_local::takeAhead();
        if (over) {
            // The snapshot ahead, if any, held that earlier dictation.
            saved = std::move(*over);
        } else if (ahead) {
            saved = std::move(*ahead);
        } else {
            const QMimeData* current = clipboard->mimeData(mode);
            saved = current ? injector_local::copyOf(*current) : nullptr;
        }
        clipboard->clear(mode);
        auto reads = std::make_shared<std::atomic<int>>(0);
        auto* fresh = new injector_local::CountedMimeData(reads);
        fresh->setText(QString::fromStdString(text));
        // Clipboard history tools (KDE's Klipper and those that follow it)
        // keep nothing offered with this mark.
        fresh->setData(QString::fromLatin1(vd::input::kSecretHintType), QByteArrayLiteral("secret"));
        clipboard->setMimeData(fresh, mode);
        // A copy by another app from now on is the user's newest: the toolkit
        // says so (on X11 it hears the new owner through XFixes, and the
        // selection's loss as SelectionClear).
        auto taken = std::make_shared<bool>(false);
        auto watch = std::make_shared<QMetaObject::Connection>(
            QObject::connect(clipboard, &QClipboard::changed, clipboard, [taken, mode](QClipboard::Mode changed) {
                if (changed == mode) *taken = true;
            }));
        // Reads made as the text was set (the program's own watchers) are no
        // paste.
        const auto before = static_cast<std::uint64_t>(reads->load());
        const bool sent = primary ? keys.pastePrimary() : keys.paste(terminal);
        const bool x11 = QGuiApplication::platformName() == QLatin1String("xcb");
        auto stillOurs = [taken, mode, x11] {
            QClipboard* board = QGuiApplication::clipboard();
            return !*taken &&
                   (!x11 || (mode == QClipboard::Clipboard ? board->ownsClipboard() : board->ownsSelection()));
        };
        auto putBack = [saved, mode, watch] {
            QObject::disconnect(*watch);
            QClipboard* board = QGuiApplication::clipboard();
            board->clear(mode);
            if (saved) board->setMimeData(injector_local::copyOf(*saved).release(), mode);
        };
        if (!sent) {
            Log::line("the paste keys could not be sent \u2014 typing the text");
            putBack();
            typeIt();
            return;
        }
        injector_local::PendingRestore pending;
        pending.fetches = [reads, before] {
            return injector_local::fetchesBeyond(static_cast<std::uint64_t>(reads->load()), before);
        };
        pending.stillOurs = [stillOurs, watch] {
            const bool still = stillOurs();
            if (!still) QObject::disconnect(*watch);
            return still;
        };
        pending.done = done;
        pending.characters = characters;
        pending.mode = mode;
        pending.savedMime = saved;
        injector_local::restoreWhenLanded(std::move(pending), putBack);
        return;
    }
    const std::shared_ptr<vd::input::Clipboard> board = keys.clipboard ? keys.clipboard() : nullptr;
    if (!board || way == PasteWay::primary) {
        // No clipboard reaches the other app, or the app pastes none from
        // the keyboard: the text goes key by key.
        typeIt();
        return;
    }
    const vd::input::ClipboardContents saved = injector_local::takeOverRestore(*board);
    // A clipboard manager fetches each new selection too, before the app
    // or after it: only the focused app's fetch is the paste.
    board->expectPasteFrom(target.process);
    if (!board->write(vd::input::ClipboardContents::secretText(text))) {
        Log::line("clipboard refused the dictation — typing it");
        typeIt();
        // An earlier dictation may still be there: its clip still goes back.
        if (board->holdsLastWrite()) {
            injector_local::restoreDesktopClipboardWhenLanded(board, saved, board->readsOfLastWrite(), {}, 0);
        }
        return;
    }
    const std::uint64_t before = board->readsOfLastWrite();
    if (before > 0) {
        Log::line("clipboard fetched before the paste keys went out (" + std::to_string(before) +
                  " fetches) \u2014 not counted as the paste");
    }
    if (!keys.paste(terminal)) {
        Log::line("the paste keys could not be sent \u2014 typing the text");
        board->write(saved);
        typeIt();
        return;
    }
    injector_local::restoreDesktopClipboardWhenLanded(board, saved, before, done, characters);
}

}  // namespace vd::app
