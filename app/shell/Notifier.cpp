/*
 * Shows desktop notifications over the D-Bus session bus and opens web pages in the user's
 * browser. A page address must parse as http or https before anything is opened; it then goes to
 * the installed replacement opener, or else to Qt's desktop services. That opener is state shared
 * by the whole process, read and written under one mutex.
 */
#include "app/shell/Notifier.hpp"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QMetaObject>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <mutex>

#include "app/shell/Log.hpp"
#include "app/shell/UiDispatch.hpp"
#include "platform/net/Url.hpp"

namespace vd::app {

void Notifier::post(const std::string& title, const std::string& body) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        Log::systemLine(title + " " + body);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                       "org.freedesktop.Notifications", "Notify");
    // Argument order and types follow the Notify signature: the unsigned 0 replaces no earlier
    // notification, and -1 leaves the expiry to the notification server.
    call << QString("Vellumox Dadez") << 0u << QString() << QString::fromStdString(title)
         << QString::fromStdString(body) << QStringList() << QVariantMap() << -1;
    // Sent without waiting for a reply, so an error from the notification server is not seen here.
    bus.call(call, QDBus::NoBlock);
}

namespace {
std::mutex& openerLock() {
    static std::mutex m;
    return m;
}
std::function<void(const std::string&)>& opener() {
    static std::function<void(const std::string&)> o;
    return o;
}
}  // namespace

void setWebPageOpener(std::function<void(const std::string&)> o) {
    std::lock_guard guard(openerLock());
    opener() = std::move(o);
}

bool openWebPage(const std::string& url) {
    const auto parsed = vd::net::Url::parse(url);
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) {
        Log::line("refused to open a non-web address: " + url);
        return false;
    }
    // Copied under the lock but called after its release, so a replacement may itself call
    // setWebPageOpener without deadlocking.
    std::function<void(const std::string&)> replacement;
    {
        std::lock_guard guard(openerLock());
        replacement = opener();
    }
    if (replacement) {
        replacement(url);
        return true;
    }
    const QUrl address(QString::fromStdString(url), QUrl::StrictMode);
    if (!address.isValid()) return false;
    auto open = [address] { QDesktopServices::openUrl(address); };
    if (QCoreApplication::instance()) {
        postToUi(open);
    } else {
        open();
    }
    return true;
}

}  // namespace vd::app
