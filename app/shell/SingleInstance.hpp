#pragma once

// One running program per user session. The first launch listens on a local
// socket in the user's private runtime folder; a later launch without a mode
// connects, asks the running one to come forward and exits, and a launch
// with --dictation-toggle (what a desktop's keyboard shortcut runs where no
// app may watch a held key) asks it to start or stop a dictation. The socket's
// folder must be the user's own and closed to others, and only a socket of
// this user is ever connected to or replaced; the server answers only
// clients of the same user. A connection that has not said its line within
// a bound is closed, and at most maxConnections are open at once (a new one
// beyond that closes the oldest), so a flood of connections costs a bounded
// amount of memory, which is given back once they have gone.

#include <QObject>
#include <QString>

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>

class QLocalServer;
class QLocalSocket;
class QLockFile;

namespace vd::app {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        primary,      // this process serves the socket
        secondary,    // another instance answered and was asked to come forward
        unavailable,  // no safe place for the socket: runs on its own
        busy,         // another instance runs but did not answer: start nothing
    };

    // FOLDER: where the socket lives (defaultFolder() when empty).
    explicit SingleInstance(QString folder = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Serves the socket, or asks the instance already serving it to come
    // forward. Call once, with the UI thread's event loop not yet running or
    // free (a secondary waits up to 3 s for the answer, 10 s while the
    // instance that serves it still runs). A socket that does not answer is
    // replaced only once the instance that served it is gone: one still
    // running (busy, or stopped) keeps it, and two programs never share the
    // user's library and settings.
    Role claim();

    // Asks the instance serving the socket to start or stop a dictation
    // (with the action key's to-do mode when ACTION); false when none
    // answers. Needs no event loop.
    bool requestDictationToggle(bool action);

    QString socketPath() const;

    // Connections open at most at once.
    static constexpr std::size_t maxConnections = 64;
    // How long a connection may stay without saying its line (10 s unless
    // set; a real client writes it as soon as it connects).
    void setIdleLimit(std::chrono::milliseconds limit) { idleLimit_ = limit; }
    // Connections open now.
    std::size_t openConnections() const { return open_.size(); }
    // $XDG_RUNTIME_DIR, else "vellumox-dadez-<uid>" in the temporary folder
    // (made private to the user).
    static QString defaultFolder();

signals:
    // Another launch asked this instance to come forward.
    void activationRequested();
    // Another launch asked for a tap of the dictation key (ACTION: the
    // action key's).
    void dictationToggleRequested(bool action);

private:
    void serveConnection();
    void forget(QLocalSocket* socket);

    QString folder_;
    QLocalServer* server_ = nullptr;
    // Held while this instance serves: a lock whose holder has died is
    // taken over, one whose holder lives says an instance runs.
    std::unique_ptr<QLockFile> running_;
    std::chrono::milliseconds idleLimit_{10000};
    // Open connections, oldest first.
    std::deque<QLocalSocket*> open_;
    // Connections served since the heap was last given back.
    std::size_t servedSinceTrim_ = 0;
};

}  // namespace vd::app
