#include "app/core/FileReveal.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "app/core/Log.hpp"

namespace vd::app {

bool openFolderWithDesktop(const std::filesystem::path& folder) {
    return QProcess::startDetached(QStringLiteral("xdg-open"), {QString::fromStdString(folder.string())});
}

void revealInFileManager(const std::filesystem::path& file,
                         std::function<bool(const std::filesystem::path&)> openFolder) {
    const std::filesystem::path folder = file.parent_path();
    auto fallBack = [folder, openFolder = std::move(openFolder)] {
        if (openFolder && !openFolder(folder)) Log::line("reveal: couldn't open " + folder.string());
    };
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        fallBack();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(QString::fromStdString(file.string())).toString(QUrl::FullyEncoded)}
         << QString();
    // Asynchronous: a file manager that is slow to start must not hold the
    // window still.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [fallBack = std::move(fallBack)](QDBusPendingCallWatcher* done) {
                         if (done->isError()) fallBack();
                         done->deleteLater();
                     });
}

}  // namespace vd::app
