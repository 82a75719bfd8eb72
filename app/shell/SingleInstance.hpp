#pragma once

// One running program per user session. The first launch listens on a local
// socket in the user's private runtime folder; a later launch without a mode
// connects, asks the running one to come forward and exits, and a launch
// with --dictation-toggle (what a desktop's keyboard shortcut runs where no
// app may watch a held key) asks it to start or stop a dictation. The socket's
// folder must be the user's own and closed to others, and only a socket of
// this user is ever connected to or replaced; the server answers only
// clients of the same user.

#include <QObject>
#include <QString>

class QLocalServer;

namespace vd::app {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        primary,      // this process serves the socket
        secondary,    // another instance answered and was asked to come forward
        unavailable,  // no safe place for the socket: runs on its own
    };

    // FOLDER: where the socket lives (defaultFolder() when empty).
    explicit SingleInstance(QString folder = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Serves the socket, or asks the instance already serving it to come
    // forward. Call once, with the UI thread's event loop not yet running or
    // free (a secondary waits up to a few seconds for the answer).
    Role claim();

    // Asks the instance serving the socket to start or stop a dictation
    // (with the action key's to-do mode when ACTION); false when none
    // answers. Needs no event loop.
    bool requestDictationToggle(bool action);

    QString socketPath() const;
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

    QString folder_;
    QLocalServer* server_ = nullptr;
};

}  // namespace vd::app
