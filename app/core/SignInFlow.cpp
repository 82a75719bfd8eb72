#include "app/core/SignInFlow.hpp"

#include <QCoreApplication>
#include <QPointer>

#include "app/core/AccountModel.hpp"

namespace vd::app {

SignInFlow::SignInFlow(DeviceSignIn::Services services, AccountModel* account, std::function<void()> signedIn,
                       QObject* parent)
    : QObject(parent), services_(std::move(services)), account_(account), signedIn_(std::move(signedIn)) {}

QString SignInFlow::busyButtonText() const {
    // Once approved nothing waits on the browser any more, only on the
    // keyring.
    return approved_ ? QStringLiteral("Saving your sign-in…") : QStringLiteral("Waiting for approval…");
}

void SignInFlow::start() {
    if (running_) return;
    running_ = true;
    approved_ = false;
    status_ = QStringLiteral("Opening browser…");
    verificationURL_.clear();
    userCode_.clear();
    emit changed();
    auto* signIn = new DeviceSignIn(services_, QCoreApplication::instance());
    connect(signIn, &DeviceSignIn::finished, signIn, &QObject::deleteLater);
    // The application's part of the end, first and whether or not the
    // screen is still there: the new sign-in replaces a refused one, which
    // is then unchecked until the account load the reload starts answers.
    connect(signIn, &DeviceSignIn::finished, signIn,
            [account = QPointer<AccountModel>(account_), signedIn = signedIn_](const QString& error) {
                if (!error.isEmpty()) return;
                if (account && account->sessionRefused()) {
                    account->setChecked(false);
                    account->setSessionRefused(false);
                }
                if (signedIn) signedIn();
            });
    // The address and code show at once beside any browser attempt: a
    // browser that was started may never show the page.
    connect(signIn, &DeviceSignIn::verification, this, [this](const QString& url, const QString& code, bool opened) {
        if (!running_ || approved_) return;
        verificationURL_ = url;
        userCode_ = code;
        status_ = opened ? QStringLiteral("Your browser should open the sign-in page. If it doesn't, open this "
                                          "address in a browser to approve:")
                         : QStringLiteral("No browser opened the sign-in page. Open this address in a browser to "
                                          "approve:");
        emit changed();
    });
    connect(signIn, &DeviceSignIn::storingCredentials, this, [this] {
        if (!running_) return;
        approved_ = true;
        verificationURL_.clear();
        userCode_.clear();
        status_ = QStringLiteral(
            "Approved. Saving your sign-in to the keyring — if your desktop asks to unlock it, unlock it to "
            "finish.");
        emit changed();
    });
    connect(signIn, &DeviceSignIn::finished, this, [this](const QString& error) {
        running_ = false;
        approved_ = false;
        verificationURL_.clear();
        userCode_.clear();
        status_ = error;
        emit finished(error.isEmpty());
    });
    signIn->start();
}

}  // namespace vd::app
