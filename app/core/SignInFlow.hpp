#pragma once

// A sign-in screen's device sign-in (the setup wizard's and the profile
// page's): whether one runs, the line under its button, the approval address
// and code while the user needs them, and its end. A sign-in belongs to the
// application, not to its screen: one under way when the screen closes or
// goes completes, stores the tokens, clears the account's refusal of the
// old session and tells the application (SIGNED_IN), before finished()
// tells the screen, if it is still there.

#include <QObject>
#include <QString>

#include <functional>

#include "app/core/DeviceSignIn.hpp"

namespace vd::app {

class AccountModel;

class SignInFlow : public QObject {
    Q_OBJECT
public:
    // SIGNED_IN runs on the UI thread after each sign-in that stored its
    // tokens, whatever became of the screen: it has the application take
    // them up. ACCOUNT may be null.
    SignInFlow(DeviceSignIn::Services services, AccountModel* account, std::function<void()> signedIn,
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
    std::function<void()> signedIn_;
    bool running_ = false;
    bool approved_ = false;
    QString status_;
    QString verificationURL_;
    QString userCode_;
};

}  // namespace vd::app
