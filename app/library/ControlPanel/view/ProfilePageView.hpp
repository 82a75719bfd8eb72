#pragma once

#include <QWidget>

#include "app/library/ControlPanel/ProfilePageModel.hpp"
#include "app/library/ControlPanel/view/PageKit.hpp"

class QVBoxLayout;

class QLabel;

namespace vd::app::controlpanel {

// The profile page over its own model, made afresh each time it is shown.
class ProfilePageView : public StudioPage {
    Q_OBJECT
public:
    ProfilePageView(ProfilePageModel::Services services, InitialsAvatar::ImageLoader avatarImage,
                    QWidget* parent = nullptr);

    ProfilePageModel& model() { return *model_; }
    bool showsSignedInCard() const;
    QAbstractButton* signInButton() const { return signIn_; }
    QAbstractButton* signOutButton() const { return signOut_; }
    TokenLabel* connectStatus() const { return status_; }
    // The approval address, its code and the button that copies the code.
    QLabel* verificationAddress() const { return address_; }
    QLabel* verificationCode() const { return code_; }
    QAbstractButton* copyCodeButton() const { return copyCode_; }
    InitialsAvatar* avatar() const { return avatar_; }
    TokenLabel* accountName() const { return name_; }
    // The account's e-mail line; none without a known account.
    TokenLabel* accountEmail() const { return email_; }

private:
    void render();
    void renderAccount();

    ProfilePageModel* model_;
    InitialsAvatar::ImageLoader avatarImage_;
    QVBoxLayout* cards_;
    QWidget* signedIn_;
    QWidget* signInCard_;
    QWidget* account_ = nullptr;
    InitialsAvatar* avatar_ = nullptr;
    TokenLabel* name_ = nullptr;
    TokenLabel* email_ = nullptr;
    std::optional<AccountInfo> shownAccount_;
    bool accountShown_ = false;
    QAbstractButton* signIn_;
    QAbstractButton* signOut_;
    TokenLabel* status_;
    QWidget* verification_ = nullptr;
    QLabel* address_ = nullptr;
    QLabel* code_ = nullptr;
    QAbstractButton* copyCode_ = nullptr;
};

}  // namespace vd::app::controlpanel
