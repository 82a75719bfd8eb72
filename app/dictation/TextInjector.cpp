#include "app/dictation/TextInjector.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>

#include <algorithm>
#include <array>
#include <mutex>

#include "platform/text/UnicodeText.hpp"
#include "app/core/Log.hpp"
#include "platform/input/Input.hpp"

namespace vd::app {

TextInjector::Keystrokes TextInjector::desktopKeystrokes() {
    TextInjector::Keystrokes real;
    real.trusted = [] { return vd::input::syntheticInputAvailable(); };
    real.paste = [](bool terminal) {
        return vd::input::postPaste(terminal ? vd::input::PasteChord::controlShift : vd::input::PasteChord::control);
    };
    real.type = [](const std::string& text) { return vd::input::typeText(text); };
    real.frontmostApplication = []() -> std::optional<std::string> {
        const auto window = vd::input::activeWindow();
        if (!window) return std::nullopt;
        if (window->applicationName) return window->applicationName;
        if (!window->instanceName.empty()) return window->instanceName;
        return std::nullopt;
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

}  // namespace injector_local

std::unique_ptr<QMimeData> TextInjector::snapshot() {
    const QMimeData* current = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    return current ? injector_local::copyOf(*current) : nullptr;
}

void TextInjector::insert(const std::string& text, bool secure) { insert(text, secure, desktopKeystrokes()); }

void TextInjector::insert(const std::string& text, bool secure, const Keystrokes& keys) {
    if (text.empty()) return;
    const bool trusted = keys.trusted();
    Log::line("inject " + std::to_string(vd::unicode::characterCount(text)) +
              " chars, accessibilityTrusted=" + (trusted ? "true" : "false"));
    if (secure) {
        // A password field: typed, so the text is never readable on the
        // clipboard, not even for a moment.
        keys.type(text);
        return;
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    std::shared_ptr<QMimeData> saved = snapshot();
    clipboard->clear(QClipboard::Clipboard);
    auto* fresh = new QMimeData;
    fresh->setText(QString::fromStdString(text));
    clipboard->setMimeData(fresh, QClipboard::Clipboard);
    const auto app = keys.frontmostApplication();
    keys.paste(app && isTerminal(*app));
    QTimer::singleShot(restoreDelayMs, QGuiApplication::instance(), [saved] {
        QClipboard* board = QGuiApplication::clipboard();
        board->clear(QClipboard::Clipboard);
        if (!saved) return;
        board->setMimeData(injector_local::copyOf(*saved).release(), QClipboard::Clipboard);
    });
}

}  // namespace vd::app
