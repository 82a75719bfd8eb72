#include "app/core/DeviceSignIn.hpp"

#include <QPointer>

#include "app/core/Log.hpp"
#include "app/core/Notifier.hpp"
#include "app/core/Settings.hpp"
#include "app/core/SettingsFile.hpp"
#include "app/core/UiDispatch.hpp"
#include "app/core/VellumoxAuth.hpp"

namespace vd::app {

DeviceSignIn::DeviceSignIn(Services services, QObject* parent) : QObject(parent), services_(std::move(services)) {
    if (!services_.settings) services_.settings = std::make_shared<SettingsFile>();
    if (!services_.notifier) services_.notifier = std::make_shared<DesktopNotifier>();
}

DeviceSignIn::~DeviceSignIn() { cancel_.cancel(); }

void DeviceSignIn::cancel() { cancel_.cancel(); }

void DeviceSignIn::start() {
    cancel_.cancel();
    cancel_ = vd::exec::CancelToken();
    running_ = true;
    const vd::exec::CancelToken token = cancel_;
    QPointer<DeviceSignIn> self(this);
    runOffUi(
        this,
        [self, file = services_.settings, notifier = services_.notifier, options = services_.options,
         token]() -> QString {
            // The address alone: the keyring is not asked (a locked one would
            // hold the sign-in before it starts, with nothing said); it is
            // needed only once the service approves.
            const std::string base = file->loadWithoutCredentials().vellumoxBaseURL;
            try {
                // Only an http or https page with a host reaches this
                // handler, and openWebPage refuses anything else as well.
                const DeviceTokens tokens = VellumoxAuth::connect(
                    base,
                    [self, notifier](const DeviceVerification& v) {
                        postToUi([self, notifier, v] {
                            const bool opened = notifier->openWebPage(v.url);
                            if (!self) return;
                            const QString url = QString::fromStdString(v.url);
                            if (opened) emit self->verificationOpened(url);
                            emit self->verification(url, QString::fromStdString(v.userCode.value_or("")), opened);
                        });
                    },
                    token, options);
                if (token.isCancelled()) throw SignInCancelled();
                postToUi([self] {
                    if (self) emit self->storingCredentials();
                });
                // Reloaded, so a setting changed during the wait survives.
                file->update([&](Settings& s) {
                    s.vellumoxAccessToken = tokens.accessToken;
                    s.vellumoxRefreshToken = tokens.refreshToken;
                });
                // Saving never reports failure; signed in only when the
                // credential store really kept the pair.
                const Settings stored = file->load();
                if (stored.vellumoxAccessToken != tokens.accessToken ||
                    stored.vellumoxRefreshToken != tokens.refreshToken) {
                    Log::line("sign-in: the tokens could not be stored");
                    return "Couldn't connect.";
                }
                return {};
            } catch (const VellumoxAuthError& e) {
                return QString::fromStdString(e.message());
            }
        },
        [this, token](Outcome<QString> outcome) {
            // A sign-in replaced by a newer one reports nothing.
            if (!(token == cancel_)) return;
            running_ = false;
            emit finished(outcome.value ? *outcome.value : QStringLiteral("Couldn't connect."));
        });
}

}  // namespace vd::app
