/*
 * Sends notifications over D-Bus and opens links in external programs. A notification takes two
 * calls: the service is asked for its capabilities, and its reply decides whether the body is
 * escaped before Notify is sent. Opening also has two stages: the public methods check the
 * address, then openCheckedWebPage looks for a browser and starts a program. With an application
 * object, the waiting and starting go through postToUi; without one, they run on the calling
 * thread.
 */
#include "app/core/Notifier.hpp"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QMetaObject>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <atomic>

#include "app/core/Log.hpp"
#include "app/core/OutsideLinks.hpp"
#include "app/core/UiDispatch.hpp"
#include "platform/net/Url.hpp"

namespace vd::app {

namespace {

constexpr int kCapabilitiesTimeoutMs = 2000;

QDBusMessage notificationsCall(const char* method) {
    return QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                          "org.freedesktop.Notifications", QLatin1String(method));
}

bool readsBodyMarkup(const QDBusMessage& capabilitiesReply) {
    // An error reply, a timeout or a reply without arguments counts as no markup support, so the
    // body then goes out unescaped.
    if (capabilitiesReply.type() != QDBusMessage::ReplyMessage || capabilitiesReply.arguments().isEmpty()) return false;
    return capabilitiesReply.arguments().first().toStringList().contains(QStringLiteral("body-markup"));
}

void notify(QDBusConnection bus, const std::string& title, const std::string& body, bool markup) {
    QDBusMessage call = notificationsCall("Notify");
    // The 0 replaces no earlier notification and the -1 leaves the display time to the service.
    // The argument types form the D-Bus signature, so the zero must stay unsigned.
    call << QString("Vellumox Dadez") << 0u << QString() << QString::fromStdString(title)
         << QString::fromStdString(markup ? escapedForMarkup(body) : body) << QStringList() << QVariantMap() << -1;
    bus.call(call, QDBus::NoBlock);
}

}  // namespace

std::string escapedForMarkup(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // One pass over the input, so the ampersand that begins an entity is not escaped again. Bytes
    // of multi-byte UTF-8 characters match no case and pass unchanged.
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

void DesktopNotifier::post(const std::string& title, const std::string& body) {
    // Qt keeps connections by name: with the address in the name, later posts to the same bus
    // reuse its connection and another address gets its own.
    QDBusConnection bus = busAddress_.empty()
                              ? QDBusConnection::sessionBus()
                              : QDBusConnection::connectToBus(QString::fromStdString(busAddress_),
                                                              QString::fromStdString("vd-notifier " + busAddress_));
    if (!bus.isConnected()) {
        Log::systemLine(title + " " + body);
        return;
    }
    // Without an event loop nothing waits on this thread: ask in place.
    if (!QCoreApplication::instance()) {
        notify(bus, title, body, readsBodyMarkup(bus.call(notificationsCall("GetCapabilities"), QDBus::Block,
                                                          kCapabilitiesTimeoutMs)));
        return;
    }
    // The answer is awaited on the UI thread's loop, never by blocking a
    // thread; the notifications go out in the order they were posted.
    postToUi([bus, title, body] {
        auto* watcher =
            new QDBusPendingCallWatcher(bus.asyncCall(notificationsCall("GetCapabilities"), kCapabilitiesTimeoutMs));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                         [bus, title, body](QDBusPendingCallWatcher* answered) {
                             notify(bus, title, body, readsBodyMarkup(answered->reply()));
                             // Deleted later, not here, because the watcher is still emitting the
                             // signal this handler runs in.
                             answered->deleteLater();
                         });
    });
}

bool DesktopNotifier::serviceAnswers() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    return bus.call(notificationsCall("GetServerInformation"), QDBus::Block, 3000).type() ==
           QDBusMessage::ReplyMessage;
}

namespace {
// Browser programs looked for by name, most general first.
constexpr const char* kBrowserPrograms[] = {"x-www-browser", "sensible-browser", "firefox",       "firefox-esr",
                                            "chromium",      "chromium-browser", "google-chrome", "epiphany",
                                            "falkon",        "konqueror"};

// Whether this desktop has something that opens web pages: a BROWSER
// setting, a handler registered for https, or a browser program. Without
// one the desktop's open call would succeed and show nothing.
bool browserAvailable() {
    // Only success is remembered: a browser installed while the program runs is found by the next
    // call, but one removed still counts. Atomic because callers may be on different threads.
    static std::atomic<bool> found{false};
    if (found) return true;
    if (!qEnvironmentVariableIsEmpty("BROWSER")) return found = true;
    if (!QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty()) {
        QProcess query;
        query.start(QStringLiteral("xdg-mime"),
                    {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("x-scheme-handler/https")});
        // The output is checked too, since a query that succeeds but prints nothing names no
        // handler.
        if (query.waitForFinished(2000) && query.exitCode() == 0 && !query.readAllStandardOutput().trimmed().isEmpty())
            return found = true;
    }
    for (const char* program : kBrowserPrograms) {
        if (!QStandardPaths::findExecutable(QLatin1String(program)).isEmpty()) return found = true;
    }
    return false;
}
}  // namespace

bool Notifier::openWebPage(const std::string& url) {
    const auto parsed = vd::net::Url::parse(url);
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) {
        Log::line("refused to open a non-web address: " + url);
        return false;
    }
    return openCheckedWebPage(url);
}

bool Notifier::openLink(const std::string& url) {
    if (!opensOutside(url)) {
        Log::line("refused to open a link: " + url);
        return false;
    }
    return openCheckedWebPage(url);
}

bool DesktopNotifier::openCheckedWebPage(const std::string& url) {
    const QUrl address(QString::fromStdString(url), QUrl::StrictMode);
    if (!address.isValid()) return false;
    if (!browserAvailable()) {
        Log::line("no web browser to open " + url);
        return false;
    }
    // The desktop's opener (xdg-open, which follows the user's default
    // browser), else the BROWSER setting, else the first browser found.
    auto open = [address] {
        const QString target = address.toString(QUrl::FullyEncoded);
        QStringList programs{QStringLiteral("xdg-open")};
        const QString browser = qEnvironmentVariable("BROWSER");
        // BROWSER may list several programs: "firefox:chromium" gives the order xdg-open, firefox,
        // chromium, then the built-in names.
        if (!browser.isEmpty()) programs << browser.split(QLatin1Char(':'), Qt::SkipEmptyParts);
        for (const char* program : kBrowserPrograms) programs << QLatin1String(program);
        for (const QString& program : programs) {
            const QString path = QStandardPaths::findExecutable(program);
            // The first program that starts ends the search; what it does with the address
            // afterwards is not seen here. The address is passed as one argument, without a shell.
            if (!path.isEmpty() && QProcess::startDetached(path, {target})) return;
        }
        Log::line("could not start a web browser for " + target.toStdString());
    };
    if (QCoreApplication::instance()) {
        postToUi(open);
    } else {
        open();
    }
    // True means a browser was found and the opening handed on. A failure to start any program is
    // only logged, as the caller may have returned by then.
    return true;
}

}  // namespace vd::app
