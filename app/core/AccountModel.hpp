#pragma once

// The signed-in account as the menus, the profile page and the meeting
// features show it, and whether the program holds a sign-in at all.

#include <optional>
#include <string>

#include "app/core/AccountInfo.hpp"
#include "app/core/ViewModel.hpp"

namespace vd::app {

class AccountModel : public ViewModel {
    Q_OBJECT
public:
    using ViewModel::ViewModel;

    const std::optional<AccountInfo>& account() const { return account_; }
    void setAccount(std::optional<AccountInfo> account) { assign(account_, std::move(account)); }
    // Whether the settings hold a service sign-in (an access token).
    bool connected() const { return connected_; }
    void setConnected(bool connected) { assign(connected_, connected); }
    // Whether the service refused the stored sign-in (it answered 401 even
    // after the token refresh, or turned the refresh down): a new sign-in
    // is needed. A loaded account or a new sign-in clears it.
    bool sessionRefused() const { return sessionRefused_; }
    void setSessionRefused(bool refused) { assign(sessionRefused_, refused); }
    // Whether the service has answered for the stored sign-in: its account
    // load came back (with the account, a refusal or a failure). False at
    // launch and again from each new sign-in until that load answers; a
    // renewed token is the same sign-in. What would only carry a sign-in
    // the service may refuse to it waits for this.
    bool checked() const { return checked_; }
    void setChecked(bool checked) { assign(checked_, checked); }
    // Signed in as every page shows it and every service action assumes it:
    // a sign-in is stored and the service has not refused it.
    bool signedIn() const { return signedInWith(connected_, this); }
    // The same rule for a page that keeps the stored half itself (it
    // follows the settings, or has just stored a new sign-in): STORED
    // stands unless ACCOUNT knows the service refused it.
    static bool signedInWith(bool stored, const AccountModel* account) {
        return stored && !(account && account->sessionRefused_);
    }

private:
    std::optional<AccountInfo> account_;
    bool connected_ = false;
    bool sessionRefused_ = false;
    bool checked_ = false;
};

// The signed-in account's name as ACCOUNT shows it; none without an
// account (or without ACCOUNT).
inline std::optional<std::string> accountName(const AccountModel* account) {
    if (!account || !account->account()) return std::nullopt;
    return account->account()->name;
}

}  // namespace vd::app
