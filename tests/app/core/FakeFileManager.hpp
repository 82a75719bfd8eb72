#pragma once

// A file manager on its own connection to the session bus: it answers
// FileManager1's ShowItems and keeps the addresses it was asked to show.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QStringList>

namespace vd::test {

class FakeFileManager : public QDBusVirtualObject {
public:
    QStringList shown;
    int calls = 0;

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != QStringLiteral("org.freedesktop.FileManager1") ||
            message.member() != QStringLiteral("ShowItems"))
            return false;
        ++calls;
        shown = message.arguments().value(0).toStringList();
        connection.send(message.createReply());
        return true;
    }
};

// The fake registered under the well-known name while it lives; check
// registered() (false without a session bus).
class FakeFileManagerOnBus {
public:
    FakeFileManager manager;

    FakeFileManagerOnBus()
        : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-file-manager"))) {
        registered_ = bus_.isConnected() &&
                      bus_.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager) &&
                      bus_.registerService(QStringLiteral("org.freedesktop.FileManager1"));
    }
    ~FakeFileManagerOnBus() {
        bus_.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
        bus_.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-file-manager"));
    }
    bool registered() const { return registered_; }

private:
    QDBusConnection bus_;
    bool registered_ = false;
};

}  // namespace vd::test
