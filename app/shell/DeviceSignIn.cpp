/*
 * Runs the sign-in on a detached thread and posts its results back to the application's thread.
 * Each attempt has its own cancel token, which a new start, cancel() or the destructor trips.
 */
#include "app/shell/DeviceSignIn.hpp"

#include <QCoreApplication>
#include <QPointer>
#include <thread>

#include "app/shell/Notifier.hpp"
#include "app/shell/Settings.hpp"
#include "app/shell/VellumoxAuth.hpp"

namespace vd::app {

DeviceSignIn::DeviceSignIn(QObject* parent) : QObject(parent) {}

DeviceSignIn::~DeviceSignIn() { cancel_.cancel(); }

void DeviceSignIn::cancel() { cancel_.cancel(); }

void DeviceSignIn::start() {
    // The old attempt is cancelled before its token is replaced; afterwards nothing here could
    // reach it.
    cancel_.cancel();
    cancel_ = vd::net::CancelToken();
    running_ = true;
    const std::string base = Settings::load().vellumoxBaseURL;
    const vd::net::CancelToken token = cancel_;
    // The thread may outlive this object, so the posted work checks self where it runs, on the
    // application's thread.
    QPointer<DeviceSignIn> self(this);
    auto toMain = [](std::function<void()> work) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
    };
    std::thread([self, base, token, toMain] {
        QString error;
        try {
            const DeviceTokens tokens = VellumoxAuth::connect(
                base,
                [self, toMain](const std::string& url) {
                    toMain([self, url] {
                        if (openWebPage(url) && self) emit self->verificationOpened(QString::fromStdString(url));
                    });
                },
                token);
            // Checked before the tokens are stored, so a cancellation seen here leaves the saved
            // settings untouched.
            if (token.isCancelled()) throw SignInCancelled();
            Settings::update([&](Settings& s) {
                s.vellumoxAccessToken = tokens.accessToken;
                s.vellumoxRefreshToken = tokens.refreshToken;
            });
            // Signed in only when the credential store really kept the pair.
            const Settings stored = Settings::load();
            if (stored.vellumoxAccessToken != tokens.accessToken ||
                stored.vellumoxRefreshToken != tokens.refreshToken) {
                error = "Couldn't connect.";
            }
        } catch (const VellumoxAuthError& e) {
            error = QString::fromStdString(e.message());
        } catch (const std::exception&) {
            error = "Couldn't connect.";
        }
        // Posted after success and failure alike; an empty error means the sign-in succeeded.
        toMain([self, error] {
            if (!self) return;
            self->running_ = false;
            emit self->finished(error);
        });
    }).detach();
}

}  // namespace vd::app
