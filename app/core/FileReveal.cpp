/*
 * Asks the session bus's file manager to select a file, and hands the containing folder to a
 * replaceable opener when the bus is absent or the call ends in an error. The default opener runs
 * xdg-open as a child process. Both functions return before the outcome is known, so they need the
 * Qt application object and a running event loop. A failure reason passes from the opener to the
 * fallback, which logs it, and then to the caller's callback.
 */
#include "app/core/FileReveal.hpp"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <memory>

#include "app/core/Log.hpp"

namespace vd::app {

namespace {

// An opener still running after this long shows the folder itself (the
// generic desktop's opener waits for the program it starts).
constexpr int kOpenerSettles = 5000;

// xdg-open's documented exit statuses, in words.
std::string openerFailure(int status) {
    switch (status) {
        case 2: return "the folder is not there any more";
        case 3: return "the desktop has no program that opens folders";
        case 4: return "the program that opens folders failed";
        default: return "xdg-open ended with status " + std::to_string(status);
    }
}

}  // namespace

void openFolderWithDesktop(const std::filesystem::path& folder, RevealFailed failed) {
    auto* opener = new QProcess(QCoreApplication::instance());
    opener->setProgram(QStringLiteral("xdg-open"));
    opener->setArguments({QString::fromStdString(folder.string())});
    opener->setStandardOutputFile(QProcess::nullDevice());
    opener->setStandardErrorFile(QProcess::nullDevice());
    // Whichever comes first answers: the opener's end, its failure to
    // start, or its settling.
    auto answered = std::make_shared<bool>(false);
    // Copies of this lambda share one flag through the pointer. If the opener settles at 5000 ms
    // and exits with status 4 later, the settling has already answered and the late failure stays
    // unreported.
    auto answer = [answered, failed](const std::string& why) {
        if (*answered) return;
        *answered = true;
        if (!why.empty() && failed) failed(why);
    };
    // A crash also raises errorOccurred, but finished follows it and gives the answer. A failed
    // start has no finished signal, so the reply and the deletion must happen here.
    QObject::connect(opener, &QProcess::errorOccurred, opener, [opener, answer](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart) return;
        answer("xdg-open, the desktop's opener, is not installed");
        opener->deleteLater();
    });
    QObject::connect(opener, &QProcess::finished, opener, [opener, answer](int status, QProcess::ExitStatus how) {
        if (how != QProcess::NormalExit) answer("xdg-open stopped before it opened the folder");
        else answer(status == 0 ? std::string() : openerFailure(status));
        opener->deleteLater();
    });
    QTimer::singleShot(kOpenerSettles, opener, [answer] { answer({}); });
    opener->start();
}

void revealInFileManager(const std::filesystem::path& file, RevealFailed failed, FolderOpener openFolder) {
    const std::filesystem::path folder = file.parent_path();
    auto fallBack = [folder, failed = std::move(failed), openFolder = std::move(openFolder)] {
        if (!openFolder) return;
        // The folder and the callback are captured again because the opener may report after the
        // watcher, and the outer lambda it holds, are gone.
        openFolder(folder, [folder, failed](const std::string& why) {
            Log::line("reveal: couldn't open " + folder.string() + ": " + why);
            if (failed) failed(why);
        });
    };
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        fallBack();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // The address must be encoded: a space in the file name goes out as %20.
    call << QStringList{QUrl::fromLocalFile(QString::fromStdString(file.string())).toString(QUrl::FullyEncoded)}
         << QString();
    // Asynchronous: a file manager that is slow to start must not hold the
    // window still.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [fallBack = std::move(fallBack)](QDBusPendingCallWatcher* done) {
                         // No reply within 5000 ms counts as an error too, so a hung file manager
                         // also leads to the folder being opened.
                         if (done->isError()) fallBack();
                         done->deleteLater();
                     });
}

}  // namespace vd::app
