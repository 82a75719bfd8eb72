#pragma once

// A sign-in screen's device sign-in (the setup wizard's and the profile
// page's): whether one runs, the line under its button, the approval address
// and code while the user needs them, and its end. On success the account's
// refusal of the old session is cleared before finished() tells the screen,
// which then reloads the settings.

#include <QObject>
#include <QString>

#include "app/core/DeviceSignIn.hpp"

namespace vd::app {

class AccountModel;

class SignInFlow : public QObject {
    Q_OBJECT
public:
    // Each sign-in's worker is made under SIGNINOWNER: the application when a
    // sign-in must complete and store the tokens after its screen is gone,
    // else the screen. ACCOUNT may be null.
    SignInFlow(DeviceSignIn::Services services, AccountModel* account, QObject* signInOwner,
               QObject* parent = nullptr);

    // Starts a sign-in unless one is running.
    void start();

    bool running() const { return running_; }
    // The service approved; the tokens are being stored (the keyring may be
    // asking the user to unlock it).
    bool approved() const { return approved_; }
    // "Opening browser…", where to approve, the keyring wait, or why the
    // last sign-in failed; empty after a success.
    const QString& status() const { return status_; }
    const QString& verificationURL() const { return verificationURL_; }
    const QString& userCode() const { return userCode_; }
    // The sign-in button's words while a sign-in runs.
    QString busyButtonText() const;

signals:
    // Progress while a sign-in runs.
    void changed();
    // The sign-in ended: signed in (the tokens are stored) or not (status()
    // says why).
    void finished(bool signedIn);

private:
    DeviceSignIn::Services services_;
    AccountModel* account_;
    QObject* signInOwner_;
    bool running_ = false;
    bool approved_ = false;
    QString status_;
    QString verificationURL_;
    QString userCode_;
};

}  // namespace vd::app
