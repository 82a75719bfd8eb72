#include "app/dictation/TextInjector.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <array>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>

#include "platform/text/UnicodeText.hpp"
#include "app/core/Log.hpp"
#include "platform/exec/Executor.hpp"
#include "platform/input/Desktop.hpp"

namespace vd::app {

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
    real.clipboard = [&desktop] { return desktop.clipboard(); };
    // The toolkit knows which of its windows has the keyboard, on X11 and
    // on Wayland alike; the floating surfaces never take it.
    real.ownWindowFocused = [] { return QGuiApplication::focusWindow() != nullptr; };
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

// The restore still waiting for its paste to fetch (main thread only). A
// dictation that comes meanwhile takes it over: the clipboard holds the
// earlier dictation then, and what goes back in the end is what it held
// before that one. Left running, the earlier restore would take the newer
// paste's fetch for its own and put its clip back under that paste.
struct PendingRestore {
    QTimer* timer = nullptr;
    std::shared_ptr<vd::input::Clipboard> board;
    vd::input::ClipboardContents saved;
};
std::optional<PendingRestore>& pendingRestore() {
    static std::optional<PendingRestore> pending;
    return pending;
}

// What a new dictation on BOARD is to put back once pasted: the clip a
// restore still pending would have put back, while the clipboard holds that
// earlier dictation, or else what BOARD holds now. Ends the pending restore.
vd::input::ClipboardContents takeOverRestore(vd::input::Clipboard& board) {
    auto& pending = pendingRestore();
    std::optional<vd::input::ClipboardContents> saved;
    if (pending) {
        if (pending->board->holdsLastWrite()) saved = std::move(pending->saved);
        pending->timer->stop();
        pending->timer->deleteLater();
        pending.reset();
    }
    // What cannot be read cannot be put back: the clipboard is left empty
    // then rather than holding the dictation.
    if (!saved) saved = board.read().value_or(vd::input::ClipboardContents{});
    return std::move(*saved);
}

// Puts SAVED back on BOARD once the paste has fetched what it offered, or
// after landedWaitMs when nothing fetches it. Only fetches beyond BEFORE,
// the count as the paste keys went out, are the paste's: a clipboard
// manager or a compositor that mirrors the selection may fetch it the
// moment it is set, and counting that let a busy app's late paste get the
// old clip back. 0.2 s go by first all the same. Once another client has
// copied something in the meantime, nothing goes back: that copy is the
// user's newest and the old clip would overwrite it.
void restoreWhenLanded(std::shared_ptr<vd::input::Clipboard> board, vd::input::ClipboardContents saved,
                       std::uint64_t before) {
    auto timer = new QTimer(QGuiApplication::instance());
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    timer->setInterval(20);
    pendingRestore() = PendingRestore{timer, board, saved};
    QObject::connect(timer, &QTimer::timeout, timer, [timer, started, board, saved, before] {
        const qint64 waited = started->elapsed();
        if (!board->holdsLastWrite()) {
            Log::line(takenLine);
        } else {
            const bool landed = board->readsOfLastWrite() > before;
            if (waited < TextInjector::restoreDelayMs || (!landed && waited < TextInjector::landedWaitMs)) return;
            if (!landed) Log::line("paste did not fetch the clipboard — restoring it anyway");
            board->write(saved);
        }
        if (pendingRestore() && pendingRestore()->timer == timer) pendingRestore().reset();
        timer->deleteLater();
        timer->stop();
    });
    timer->start();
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

void TextInjector::insert(const std::string& text, bool secure, const Keystrokes& keys, Done done, Target target) {
    if (text.empty()) return;
    auto ours = [keys] { return keys.ownWindowFocused && keys.ownWindowFocused(); };
    if (!ours()) {
        deliver(text, secure, keys, target);
        if (done) done(true);
        return;
    }
    // A window of ours took the focus as it showed (a compositor that
    // focuses every new window): the paste would land in it. It may give
    // the focus back in a moment; the keystroke waits for that, briefly.
    auto timer = new QTimer(QGuiApplication::instance());
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, started, text, secure, keys, ours, done, target] {
        const bool stillOurs = ours();
        if (stillOurs && started->elapsed() < focusWaitMs) return;
        timer->stop();
        timer->deleteLater();
        if (stillOurs) {
            Log::line("text not delivered — a window of Dadez kept the keyboard focus for " +
                      std::to_string(focusWaitMs) + " ms (" + std::to_string(vd::unicode::characterCount(text)) +
                      " chars)");
            if (done) done(false);
            return;
        }
        deliver(text, secure, keys, target);
        if (done) done(true);
    });
    timer->start();
}

void TextInjector::deliver(const std::string& text, bool secure, const Keystrokes& keys, const Target& target) {
    const bool trusted = keys.trusted();
    Log::line("inject " + std::to_string(vd::unicode::characterCount(text)) +
              " chars, accessibilityTrusted=" + (trusted ? "true" : "false"));
    if (secure) {
        // A password field: typed, so the text is never readable on the
        // clipboard, not even for a moment.
        keys.type(text);
        return;
    }
    const auto app = target.named ? target.application : frontmostWithin(keys);
    const bool terminal = target.terminal || (app && isTerminal(*app));
    if (!keys.toolkitClipboard || keys.toolkitClipboard()) {
        QClipboard* clipboard = QGuiApplication::clipboard();
        auto ahead = injector_local::takeAhead();
        std::shared_ptr<QMimeData> saved = ahead ? std::move(*ahead) : snapshot();
        clipboard->clear(QClipboard::Clipboard);
        auto* fresh = new QMimeData;
        fresh->setText(QString::fromStdString(text));
        // Clipboard history tools (KDE's Klipper and those that follow it)
        // keep nothing offered with this mark.
        fresh->setData(QString::fromLatin1(vd::input::kSecretHintType), QByteArrayLiteral("secret"));
        clipboard->setMimeData(fresh, QClipboard::Clipboard);
        // A copy by another app from now on is the user's newest: the toolkit
        // says so (on X11 it hears the new owner through XFixes, and the
        // selection's loss as SelectionClear).
        auto taken = std::make_shared<bool>(false);
        auto watch = std::make_shared<QMetaObject::Connection>(
            QObject::connect(clipboard, &QClipboard::changed, clipboard, [taken](QClipboard::Mode mode) {
                if (mode == QClipboard::Clipboard) *taken = true;
            }));
        keys.paste(terminal);
        QTimer::singleShot(restoreDelayMs, QGuiApplication::instance(), [saved, taken, watch] {
            QObject::disconnect(*watch);
            QClipboard* board = QGuiApplication::clipboard();
            const bool x11 = QGuiApplication::platformName() == QLatin1String("xcb");
            if (*taken || (x11 && !board->ownsClipboard())) {
                Log::line(injector_local::takenLine);
                return;
            }
            board->clear(QClipboard::Clipboard);
            if (!saved) return;
            board->setMimeData(injector_local::copyOf(*saved).release(), QClipboard::Clipboard);
        });
        return;
    }
    const std::shared_ptr<vd::input::Clipboard> board = keys.clipboard ? keys.clipboard() : nullptr;
    if (!board) {
        // No clipboard reaches the other app: the text goes key by key.
        keys.type(text);
        return;
    }
    const vd::input::ClipboardContents saved = injector_local::takeOverRestore(*board);
    // A clipboard manager fetches each new selection too, before the app
    // or after it: only the focused app's fetch is the paste.
    board->expectPasteFrom(target.process);
    if (!board->write(vd::input::ClipboardContents::secretText(text))) {
        Log::line("clipboard refused the dictation — typing it");
        keys.type(text);
        // An earlier dictation may still be there: its clip still goes back.
        if (board->holdsLastWrite()) injector_local::restoreWhenLanded(board, saved, board->readsOfLastWrite());
        return;
    }
    const std::uint64_t before = board->readsOfLastWrite();
    if (before > 0) {
        Log::line("clipboard fetched before the paste keys went out (" + std::to_string(before) +
                  " fetches) \u2014 not counted as the paste");
    }
    keys.paste(terminal);
    injector_local::restoreWhenLanded(board, saved, before);
}

}  // namespace vd::app
