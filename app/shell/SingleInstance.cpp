#include "app/shell/SingleInstance.hpp"

#include <malloc.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QTimer>

#include <algorithm>

#include "app/core/Log.hpp"
#include "app/shell/ToggleClient.hpp"

namespace vd::app {
namespace {

constexpr const char* kSocketName = toggle::kSocketName;
constexpr const char* kLockName = "vellumox-dadez.lock";
constexpr const char* kRunningLockName = "vellumox-dadez.running.lock";
constexpr const char* kActivate = "activate\n";
constexpr const char* kToggle = toggle::kToggleLine;
constexpr const char* kToggleAction = toggle::kToggleActionLine;
constexpr const char* kAnswer = toggle::kAnswerLine;
// Every message is one short line: a client that sends more than this
// without ending its line is not one of ours, and is not buffered further.
constexpr qint64 kMaxMessageBytes = 64 * 1024;
// After this many connections, the memory they took is handed back to the
// system once the last of them has gone: freed, it would stay with the
// process, scattered between what is still in use.
constexpr std::size_t kTrimAfterConnections = 64;

// A folder only this user can enter and write: the user's own, a real
// folder (not a link), no write or search access for anyone else.
bool privateFolder(const QString& path) { return toggle::privateFolder(QFile::encodeName(path).toStdString()); }

// The user id at the other end of a connected local socket.
bool peerIsThisUser(qintptr descriptor) {
    struct ucred cred {};
    socklen_t length = sizeof cred;
    if (::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return false;
    return cred.uid == ::getuid();
}

enum class Existing { none, ourSocket, ourOtherFile, foreign };

Existing inspect(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return Existing::none;
    if (st.st_uid != ::getuid()) return Existing::foreign;
    return S_ISSOCK(st.st_mode) ? Existing::ourSocket : Existing::ourOtherFile;
}

}  // namespace

SingleInstance::SingleInstance(QString folder, QObject* parent)
    : QObject(parent), folder_(folder.isEmpty() ? defaultFolder() : std::move(folder)) {}

SingleInstance::~SingleInstance() {
    // The sockets go with the server; none reports its end to this.
    for (QLocalSocket* socket : open_) socket->disconnect(this);
    open_.clear();
}

QString SingleInstance::socketPath() const { return folder_ + QLatin1Char('/') + QLatin1String(kSocketName); }

QString SingleInstance::defaultFolder() {
    // The same folder the toggle's client looks in.
    const std::string folder = toggle::defaultFolder();
    if (!toggle::privateFolder(folder)) ::mkdir(folder.c_str(), 0700);  // kept when it exists; checked by claim()
    return QFile::decodeName(QByteArray::fromStdString(folder));
}

SingleInstance::Role SingleInstance::claim() {
    if (!privateFolder(folder_)) {
        Log::line("single instance: " + folder_.toStdString() + " is not a private folder; running on its own");
        return Role::unavailable;
    }
    // Two launches at once take turns, so only one of them serves.
    QLockFile lock(folder_ + QLatin1Char('/') + QLatin1String(kLockName));
    if (!lock.tryLock(5000)) {
        Log::line("single instance: could not take the launch lock; running on its own");
        return Role::unavailable;
    }
    // Whether an instance still runs, whatever its socket does: its lock's
    // holder is alive (a lock left by a crash is taken over here).
    auto running = std::make_unique<QLockFile>(folder_ + QLatin1Char('/') + QLatin1String(kRunningLockName));
    running->setStaleLockTime(0);
    const bool alone = running->tryLock(0);
    const bool anotherRuns = !alone && running->error() == QLockFile::LockFailedError;
    const QString path = socketPath();
    switch (inspect(path)) {
        case Existing::foreign:
            Log::line("single instance: " + path.toStdString() + " belongs to another user; running on its own");
            return Role::unavailable;
        case Existing::ourOtherFile: QFile::remove(path); break;
        case Existing::ourSocket: {
            QLocalSocket socket;
            socket.connectToServer(path);
            if (socket.waitForConnected(1000)) {
                if (!peerIsThisUser(socket.socketDescriptor())) {
                    Log::line("single instance: the socket's server is another user; running on its own");
                    return Role::unavailable;
                }
                socket.write(kActivate);
                socket.flush();
                // One that still runs may be building its windows, which
                // a launch clicked twice meets: it is given longer.
                const bool answered = socket.waitForReadyRead(anotherRuns ? 10000 : 3000) &&
                                      socket.readLine() == kAnswer;
                if (answered) return Role::secondary;
            }
            if (anotherRuns) {
                // Busy, or stopped: a second program beside it would share
                // its library and settings.
                Log::line("single instance: the running instance did not answer; not starting another");
                return Role::busy;
            }
            if (socket.state() == QLocalSocket::ConnectedState)
                Log::line("single instance: the running instance did not answer; starting anew");
            // Nobody serves it any more: a stale socket of ours.
            QLocalServer::removeServer(path);
            break;
        }
        case Existing::none: break;
    }
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path)) {
        Log::line("single instance: cannot listen on " + path.toStdString() + ": " +
                  server_->errorString().toStdString());
        delete server_;
        server_ = nullptr;
        return Role::unavailable;
    }
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::serveConnection);
    if (alone) running_ = std::move(running);
    return Role::primary;
}

bool SingleInstance::requestDictationToggle(bool action) {
    return toggle::send(QFile::encodeName(folder_).toStdString(), action);
}

void SingleInstance::forget(QLocalSocket* socket) {
    const auto it = std::find(open_.begin(), open_.end(), socket);
    if (it == open_.end()) return;
    open_.erase(it);
    socket->deleteLater();
    if (open_.empty() && servedSinceTrim_ >= kTrimAfterConnections) {
        servedSinceTrim_ = 0;
        // Once the sockets are deleted, at the next pass of the event loop.
        QTimer::singleShot(0, this, [this] {
            if (open_.empty()) ::malloc_trim(0);
        });
    }
}

void SingleInstance::serveConnection() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        if (!peerIsThisUser(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // The oldest gives way: a launch writes its line at once, so it is
        // answered long before a flood of new connections reaches it.
        if (open_.size() >= maxConnections) {
            QLocalSocket* oldest = open_.front();
            oldest->abort();
            forget(oldest);
        }
        open_.push_back(socket);
        ++servedSinceTrim_;
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] { forget(socket); });
        socket->setReadBufferSize(kMaxMessageBytes + 1);
        QTimer::singleShot(idleLimit_, socket, [this, socket] {
            socket->abort();
            forget(socket);
        });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kMaxMessageBytes) {
                    Log::line("single instance: refused a message of more than 64 KB");
                    socket->abort();
                    forget(socket);
                }
                return;
            }
            const QByteArray line = socket->readLine(64);
            if (line != kActivate && line != kToggle && line != kToggleAction) {
                socket->abort();
                forget(socket);
                return;
            }
            socket->write(kAnswer);
            socket->flush();
            socket->disconnectFromServer();
            if (line == kActivate) {
                emit activationRequested();
            } else {
                emit dictationToggleRequested(line == kToggleAction);
            }
        });
    }
}

}  // namespace vd::app
