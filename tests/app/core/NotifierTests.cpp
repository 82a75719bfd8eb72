// The desktop notifier against a notification service of the test's own on
// a private session bus: what arrives there is what a desktop would show.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QStringList>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/core/Notifier.hpp"
#include "tests/app/core/CoreApp.hpp"
#include "tests/support/EmptyBus.hpp"
#include "tests/support/QtWait.hpp"

namespace vd::app {
namespace {

// org.freedesktop.Notifications as a daemon answers it, keeping the bytes of
// every notification's summary and body as they arrived.
class NotificationServer : public QDBusVirtualObject {
public:
    // None: the service answers GetCapabilities with an error.
    std::optional<QStringList> capabilities;
    struct Arrived {
        std::string summary, body;  // the UTF-8 bytes
    };
    std::vector<Arrived> arrived;

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != QStringLiteral("org.freedesktop.Notifications")) return false;
        QDBusMessage reply = message.createReply();
        if (message.member() == QStringLiteral("GetCapabilities")) {
            if (!capabilities)
                reply = message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                                 QStringLiteral("no capabilities here"));
            else
                reply << *capabilities;
        } else if (message.member() == QStringLiteral("Notify") && message.arguments().size() == 8) {
            arrived.push_back({message.arguments()[3].toString().toUtf8().toStdString(),
                               message.arguments()[4].toString().toUtf8().toStdString()});
            reply << static_cast<uint>(arrived.size());
        } else if (message.member() == QStringLiteral("GetServerInformation")) {
            reply << QStringLiteral("test") << QStringLiteral("vd") << QStringLiteral("1") << QStringLiteral("1.2");
        } else {
            return false;
        }
        connection.send(reply);
        return true;
    }
};

// The server under the well-known name on the bus at ADDRESS while it lives.
class NotificationServerOnBus {
public:
    NotificationServer server;

    explicit NotificationServerOnBus(const std::string& address)
        : bus_(QDBusConnection::connectToBus(QString::fromStdString(address), QStringLiteral("fake-notifications"))) {
        registered_ = bus_.isConnected() &&
                      bus_.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), &server) &&
                      bus_.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }
    ~NotificationServerOnBus() {
        bus_.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        bus_.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-notifications"));
    }
    bool registered() const { return registered_; }

private:
    QDBusConnection bus_;
    bool registered_ = false;
};

TEST(DesktopNotifier, ABodyGoesAsPlainTextWhateverTheServiceReads) {
    if (!vd::test::EmptyBus::installed()) GTEST_SKIP() << "dbus-daemon is not installed";
    vd::test::coreApp();
    vd::test::EmptyBus bus;
    const std::string address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    NotificationServerOnBus daemon(address);
    ASSERT_TRUE(daemon.registered());
    DesktopNotifier notifier(address);

    // Text from the service, as a failed filing reports it.
    const std::string raw = R"(HTTP 500: <a href="https://x.test/?a=1&b=2">Tom & Jerry</a> <b>)";
    const std::string title = "Couldn't add <todo> & co";
    const struct {
        const char* name;
        std::optional<QStringList> capabilities;
        std::string body;
        std::string arrives;
    } cases[] = {
        {"reads markup", QStringList{"body", "body-markup", "body-hyperlinks"}, raw,
         R"(HTTP 500: &lt;a href="https://x.test/?a=1&amp;b=2"&gt;Tom &amp; Jerry&lt;/a&gt; &lt;b&gt;)"},
        {"shows text as it is", QStringList{"body", "actions"}, raw, raw},
        {"no body", QStringList{"body", "body-markup"}, "", ""},
        {"nothing to escape", QStringList{"body-markup"}, "Caf\u00e9 \u2014 \"quoted\" it's",
         "Caf\u00e9 \u2014 \"quoted\" it's"},
        // What it reads is unknown: markup it does not read would show.
        {"does not say what it reads", std::nullopt, raw, raw},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        daemon.server.capabilities = c.capabilities;
        const std::size_t before = daemon.server.arrived.size();
        notifier.post(title, c.body);
        VD_WAIT_TRUE(daemon.server.arrived.size() == before + 1, 5000);
        EXPECT_EQ(daemon.server.arrived.back().body, c.arrives);
        // The summary is plain text in every service: it goes unchanged.
        EXPECT_EQ(daemon.server.arrived.back().summary, title);
    }

    // Notifications posted together arrive in the order they were posted.
    daemon.server.arrived.clear();
    for (const char* body : {"first", "second", "third"}) notifier.post("Vellumox Dadez", body);
    VD_WAIT_TRUE(daemon.server.arrived.size() == 3, 5000);
    EXPECT_EQ(daemon.server.arrived[0].body, "first");
    EXPECT_EQ(daemon.server.arrived[1].body, "second");
    EXPECT_EQ(daemon.server.arrived[2].body, "third");
}

}  // namespace
}  // namespace vd::app
