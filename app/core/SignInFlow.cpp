#include "app/core/SignInFlow.hpp"

#include "app/core/AccountModel.hpp"

namespace vd::app {

SignInFlow::SignInFlow(DeviceSignIn::Services services, AccountModel* account, QObject* signInOwner,
                       QObject* parent)
    : QObject(parent), services_(std::move(services)), account_(account), signInOwner_(signInOwner) {}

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
    auto* signIn = new DeviceSignIn(services_, signInOwner_ ? signInOwner_ : this);
    connect(signIn, &DeviceSignIn::finished, signIn, &QObject::deleteLater);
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
        // The new sign-in replaces the refused one; the account load that
        // the reload starts tells again.
        if (error.isEmpty() && account_) account_->setSessionRefused(false);
        emit finished(error.isEmpty());
    });
    signIn->start();
}

}  // namespace vd::app
