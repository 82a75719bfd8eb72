#include "app/library/ControlPanel/ProfilePageModel.hpp"

#include <QCoreApplication>

#include "app/core/AccountModel.hpp"

namespace vd::app::controlpanel {

ProfilePageModel::ProfilePageModel(Services services, QObject* parent)
    : ViewModel(parent), services_(std::move(services)) {
    if (services_.account) connect(services_.account, &ViewModel::changed, this, &ViewModel::changed);
}

ProfilePageModel::~ProfilePageModel() = default;

void ProfilePageModel::load() {
    if (loaded_ || !services_.settings) return;
    loaded_ = true;
    connected_ = services_.settings->current().signedIn();
    // The credentials may arrive after the page (the keyring answers off the
    // UI thread), and a refresh the service turns down empties them.
    settingsWatch_ = services_.settings->observe([this](const Settings& s) {
        if (!connecting_) assign(connected_, s.signedIn());
    });
    emit changed();
}

bool ProfilePageModel::refused() const { return connected_ && !connected(); }

bool ProfilePageModel::connected() const { return AccountModel::signedInWith(connected_, services_.account); }

std::string ProfilePageModel::connectStatus() const {
    // The service's refusal of the stored sign-in, in the sign-in's words for it.
    if (connectStatus_.empty() && !connecting_ && refused()) return VellumoxAuthError::rejected().message();
    return connectStatus_;
}

std::optional<AccountInfo> ProfilePageModel::account() const {
    return services_.account ? services_.account->account() : std::nullopt;
}

void ProfilePageModel::connectVellumox() {
    if (connecting_ || !services_.settings) return;
    connecting_ = true;
    connectStatus_ = "Opening browser…";
    emit changed();
    // The sign-in belongs to the application, not the page: one under way
    // when the page goes still completes and stores the tokens.
    auto* signIn = new DeviceSignIn(
        DeviceSignIn::Services{services_.settings->file(), services_.notifier, services_.signInOptions},
        QCoreApplication::instance());
    connect(signIn, &DeviceSignIn::finished, signIn, &QObject::deleteLater);
    // The address and code show at once beside any browser attempt: a
    // browser that was started may never show the page.
    connect(signIn, &DeviceSignIn::verification, this, [this](const QString& url, const QString& code, bool opened) {
        if (!connecting_) return;
        verificationURL_ = url.toStdString();
        userCode_ = code.toStdString();
        connectStatus_ = opened ? "Your browser should open the sign-in page. If it doesn't, open this address in a "
                                  "browser to approve:"
                                : "No browser opened the sign-in page. Open this address in a browser to approve:";
        emit changed();
    });
    connect(signIn, &DeviceSignIn::storingCredentials, this, [this] {
        if (!connecting_) return;
        verificationURL_.clear();
        userCode_.clear();
        connectStatus_ =
            "Approved. Saving your sign-in to the keyring — if your desktop asks to unlock it, unlock it "
            "to finish.";
        emit changed();
    });
    connect(signIn, &DeviceSignIn::finished, this, [this](const QString& error) {
        connecting_ = false;
        verificationURL_.clear();
        userCode_.clear();
        if (error.isEmpty()) {
            connected_ = true;
            connectStatus_.clear();
            // The new sign-in replaces the refused one; the account load
            // that follows tells again.
            if (services_.account) services_.account->setSessionRefused(false);
        } else {
            connectStatus_ = error.toStdString();
        }
        emit changed();
        if (error.isEmpty() && services_.reloadSettings) services_.reloadSettings();
    });
    signIn->start();
}

void ProfilePageModel::signOut() {
    if (!services_.settings) return;
    services_.settings->update([](Settings& s) {
        s.vellumoxToken.clear();
        s.vellumoxAccessToken.clear();
        s.vellumoxRefreshToken.clear();
    });
    assign(connected_, false);
    if (services_.reloadSettings) services_.reloadSettings();
}

}  // namespace vd::app::controlpanel
