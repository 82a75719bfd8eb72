#pragma once

// The device sign-in as the setup wizard and the profile page run it: the
// sign-in runs off the UI thread, the verification page opens in the
// browser, and on success the two tokens are stored in the settings. The
// result arrives on the UI thread through finished(), only while this
// object lives; destroying it stops the polling.

#include <QObject>
#include <QString>
#include <memory>

#include "app/core/VellumoxAuth.hpp"
#include "platform/exec/CancelToken.hpp"

namespace vd::app {

class Notifier;
class SettingsFile;

class DeviceSignIn : public QObject {
    Q_OBJECT
public:
    struct Services {
        // The service's address is read from it at each start; the tokens
        // are saved through it. Unset: the program's file and keychain.
        std::shared_ptr<SettingsFile> settings;
        // Opens the verification page. Unset: the desktop's browser.
        std::shared_ptr<Notifier> notifier;
        SignInOptions options;
    };

    explicit DeviceSignIn(Services services, QObject* parent = nullptr);
    ~DeviceSignIn() override;

    // Starts a sign-in below the settings' API base; a running one is
    // cancelled first and reports nothing.
    void start();
    // Stops a running sign-in; it finishes with "Couldn't connect.".
    void cancel();
    bool isRunning() const { return running_; }

signals:
    // The verification page the browser was asked to open.
    void verificationOpened(const QString& url);
    // Where to approve the sign-in: the page, the code it asks for (empty when
    // the service gave none) and whether a browser opened it. Without a
    // browser the user has to open the page by hand.
    void verification(const QString& url, const QString& userCode, bool opened);
    // The service approved; the tokens are being stored, which waits while
    // the desktop's keyring asks the user to unlock it.
    void storingCredentials();
    // Empty on success (the tokens are saved), else the message to show.
    void finished(const QString& error);

private:
    Services services_;
    vd::exec::CancelToken cancel_;
    bool running_ = false;
};

}  // namespace vd::app
