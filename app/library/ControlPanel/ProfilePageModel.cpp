#include "app/library/ControlPanel/ProfilePageModel.hpp"

#include "app/core/AccountModel.hpp"
#include "app/core/SignInFlow.hpp"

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
        if (!connecting()) assign(connected_, s.signedIn());
    });
    emit changed();
}

bool ProfilePageModel::refused() const { return connected_ && !connected(); }

bool ProfilePageModel::connected() const { return AccountModel::signedInWith(connected_, services_.account); }

std::string ProfilePageModel::connectStatus() const {
    // The service's refusal of the stored sign-in. This page is where the
    // user signs in again, so it points at its own button, not elsewhere.
    const std::string status = signIn_ ? signIn_->status().toStdString() : std::string();
    if (status.empty() && !connecting() && refused()) return "Your Vellumox session expired. Sign in again.";
    return status;
}

bool ProfilePageModel::connecting() const { return signIn_ && signIn_->running(); }

std::string ProfilePageModel::verificationURL() const {
    return signIn_ ? signIn_->verificationURL().toStdString() : std::string();
}

std::string ProfilePageModel::userCode() const { return signIn_ ? signIn_->userCode().toStdString() : std::string(); }

std::string ProfilePageModel::signInButtonText() const {
    return connecting() ? signIn_->busyButtonText().toStdString() : "Sign in to Vellumox";
}

std::optional<AccountInfo> ProfilePageModel::account() const {
    return services_.account ? services_.account->account() : std::nullopt;
}

void ProfilePageModel::connectVellumox() {
    if (connecting() || !services_.settings) return;
    if (!signIn_) {
        // The sign-in belongs to the application, not the page: one under
        // way when the page goes still completes, stores the tokens and has
        // the application take them up.
        signIn_ = new SignInFlow(
            DeviceSignIn::Services{services_.settings->file(), services_.notifier, services_.signInOptions},
            services_.account, services_.reloadSettings, this);
        connect(signIn_, &SignInFlow::changed, this, &ViewModel::changed);
        connect(signIn_, &SignInFlow::finished, this, [this](bool signedIn) {
            if (signedIn) connected_ = true;
            emit changed();
        });
    }
    signIn_->start();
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
