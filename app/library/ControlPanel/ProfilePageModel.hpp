#pragma once

// The profile page: whether the program is signed in to the service, the
// signed-in account, the browser-approval sign-in and sign-out.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/core/AccountInfo.hpp"
#include "app/core/DeviceSignIn.hpp"
#include "app/core/SettingsStore.hpp"
#include "app/core/Subscription.hpp"
#include "app/core/ViewModel.hpp"

namespace vd::app {
class AccountModel;
class Notifier;
class SignInFlow;
}  // namespace vd::app

namespace vd::app::controlpanel {

class ProfilePageModel : public ViewModel {
    Q_OBJECT
public:
    struct Services {
        SettingsStore* settings = nullptr;
        // The signed-in account as the program knows it (may lag behind).
        AccountModel* account = nullptr;
        // Opens the approval page in the browser.
        std::shared_ptr<Notifier> notifier;
        SignInOptions signInOptions;
        std::function<void()> reloadSettings;
    };

    explicit ProfilePageModel(Services services, QObject* parent = nullptr);
    ~ProfilePageModel() override;

    // Reads whether the settings hold a sign-in, then follows them: a
    // session the program ended (its refresh turned down) leaves the page.
    void load();

    // The signed-in card shows: the settings hold a sign-in that the
    // service has not refused.
    bool connected() const;
    bool connecting() const;
    // The line under the sign-in button: the sign-in's own status, else why
    // a sign-in is needed again.
    std::string connectStatus() const;
    // The approval address and code while a sign-in waits for them to be
    // used; empty otherwise. They show whatever a browser did.
    std::string verificationURL() const;
    std::string userCode() const;
    std::optional<AccountInfo> account() const;
    std::string signInButtonText() const;

    // Starts a sign-in unless one is running.
    void connectVellumox();
    // Forgets every credential, the older single token included.
    void signOut();

private:
    bool refused() const;

    Services services_;
    Subscription settingsWatch_;
    bool loaded_ = false;
    bool connected_ = false;
    SignInFlow* signIn_ = nullptr;  // made on the first sign-in
};

}  // namespace vd::app::controlpanel
