/*
 * Builds a signed-in card and a sign-in card once, then keeps both in step with the model, which
 * decides which of them shows. Clicks on the sign-in and sign-out buttons go straight to the model
 * and change no widget here; the page follows when the model signals a change and render runs.
 * Render refreshes texts and visibility in place, while renderAccount throws away and rebuilds the
 * account line, and only when the account differs from the one last drawn. The constructor must
 * finish both cards before its first render, which uses their widgets without null checks.
 */
#include "app/library/ControlPanel/view/ProfilePageView.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/DesignSystem/BuddyMark.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/Symbols.hpp"
#include "app/DesignSystem/TokenSymbol.hpp"
#include "app/library/ControlPanel/view/EditingRows.hpp"

namespace vd::app::controlpanel {

using Studio::Weight;

// The model is a child of the page, so it goes when the page does. The image loader is kept as a
// member because avatars are made later, each time the account line is rebuilt.
ProfilePageView::ProfilePageView(ProfilePageModel::Services services, InitialsAvatar::ImageLoader avatarImage,
                                 QWidget* parent)
    : StudioPage(parent),
      model_(new ProfilePageModel(std::move(services), this)),
      avatarImage_(std::move(avatarImage)) {
    auto* group = new StudioGroup(QStringLiteral("Vellumox account"));
    auto* holder = new QWidget;
    // One card at a time, and the group only as tall as the one shown: a
    // stack would keep the taller sign-in card's room around the account.
    cards_ = new QVBoxLayout(holder);
    cards_->setContentsMargins(0, 0, 0, 0);
    cards_->setSpacing(0);

    // Signed in.
    signedIn_ = new QWidget;
    auto* inLine = new QHBoxLayout(signedIn_);
    inLine->setContentsMargins(0, 6, 0, 0);
    inLine->setSpacing(16);
    // The stretch is the first item for now. The account line is later inserted ahead of it, so
    // the stretch ends up between the two and holds the sign-out button at the far end.
    inLine->addStretch(1);
    signOut_ = new StudioButton(StudioButton::Kind::outline, 34, QStringLiteral("Sign out"));
    connect(signOut_, &QAbstractButton::clicked, model_, &ProfilePageModel::signOut);
    inLine->addWidget(signOut_);
    cards_->addWidget(signedIn_);

    // Signed out.
    signInCard_ = new QWidget;
    auto* column = new QVBoxLayout(signInCard_);
    column->setContentsMargins(0, 6, 0, 0);
    column->setSpacing(14);
    auto* head = new QHBoxLayout;
    head->setSpacing(14);
    head->addWidget(new BuddyMark(40, true));
    auto* heading = new QVBoxLayout;
    heading->setSpacing(2);
    heading->addWidget(
        new TokenLabel(QStringLiteral("Sign in to Vellumox"), Studio::font(17, Weight::semibold), Studio::ink));
    heading->addWidget(new TokenLabel(QStringLiteral("One click — approve in your browser and you're done."),
                                      Studio::font(13), Studio::muted));
    head->addLayout(heading, 1);
    column->addLayout(head);
    column->addWidget(makeText(QStringLiteral("Signing in files meeting recordings into your workspace, unlocks "
                                              "speak-a-to-do, and uses your Vellumox context to improve dictation. "
                                              "Nothing is ever created without your confirm."),
                               13.5, Studio::ink2));
    auto* action = new QHBoxLayout;
    action->setSpacing(12);
    signIn_ = new StudioButton(StudioButton::Kind::accent, 40, QStringLiteral("Sign in to Vellumox"));
    connect(signIn_, &QAbstractButton::clicked, model_, &ProfilePageModel::connectVellumox);
    status_ = new TokenLabel(QString(), Studio::font(12.5), Studio::muted);
    // Wrapping lets a long status run over several lines in the width left beside the button.
    status_->setWordWrap(true);
    // At the card's leading edge, with or without the status beside it.
    action->addWidget(signIn_, 0, Qt::AlignLeft);
    action->addWidget(status_, 1);
    column->addLayout(action);
    // While a sign-in waits: the address to open and the code to enter.
    verification_ = new QWidget;
    auto* codeLine = new QHBoxLayout(verification_);
    codeLine->setContentsMargins(0, 0, 0, 0);
    codeLine->setSpacing(12);
    address_ = new TokenLabel(QString(), Studio::font(13), Studio::ink);
    address_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    code_ = new TokenLabel(QString(), Studio::mono(17, Weight::semibold), Studio::ink);
    code_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    code_->setAccessibleName(QStringLiteral("Sign-in code"));
    auto* copy = new StudioButton(StudioButton::Kind::outline, 32, QStringLiteral("Copy"));
    copy->setAccessibleName(QStringLiteral("Copy the sign-in code"));
    // The code is read from the model at the click, so the clipboard gets the current code even if
    // it has changed since the button was made.
    connect(copy, &QAbstractButton::clicked, this,
            [this] { QGuiApplication::clipboard()->setText(QString::fromStdString(model_->userCode())); });
    copyCode_ = copy;
    codeLine->addWidget(address_);
    codeLine->addWidget(code_);
    codeLine->addWidget(copy);
    codeLine->addStretch(1);
    column->addWidget(verification_);
    cards_->addWidget(signInCard_);

    group->body()->addWidget(holder);
    addBlock(group);

    // Connected before the load, so that a change signalled during it is not missed. The render
    // after it fills the page even if the load signals nothing.
    connect(model_, &ViewModel::changed, this, &ProfilePageView::render);
    model_->load();
    render();
}

// Asks for the card's own hidden flag. isVisible would also be false while the page or a parent
// has not been shown yet, whichever card was chosen.
bool ProfilePageView::showsSignedInCard() const { return !signedIn_->isHidden(); }

void ProfilePageView::render() {
    // The two conditions are opposites, so exactly one card is showing after each render.
    signedIn_->setVisible(model_->connected());
    signInCard_->setVisible(!model_->connected());
    signIn_->setText(QString::fromStdString(model_->signInButtonText()));
    signIn_->setEnabled(!model_->connecting());
    status_->setText(QString::fromStdString(model_->connectStatus()));
    status_->setVisible(!model_->connectStatus().empty());
    // The address governs the whole line; the code and its copy button also need a code. With an
    // address but no code, the address stands alone.
    verification_->setVisible(!model_->verificationURL().empty());
    code_->setVisible(!model_->userCode().empty());
    copyCode_->setVisible(!model_->userCode().empty());
    address_->setText(QString::fromStdString(model_->verificationURL()));
    code_->setText(QString::fromStdString(model_->userCode()));
    renderAccount();
}

void ProfilePageView::renderAccount() {
    const auto account = model_->account();
    // Render runs on every model change, so an unchanged account keeps its widgets and its avatar
    // is not made again. The flag matters on the first run: shownAccount_ starts empty, and a
    // missing account would compare equal to it and leave no line built at all.
    if (accountShown_ && account == shownAccount_) return;
    accountShown_ = true;
    shownAccount_ = account;
    // Deleting the old line takes its child widgets along and removes it from the card's layout,
    // so the three pointers into it are cleared at once. On the first run account_ is null and the
    // delete does nothing.
    delete account_;
    avatar_ = nullptr;
    name_ = nullptr;
    email_ = nullptr;
    account_ = new QWidget;
    auto* line = new QHBoxLayout(account_);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(16);
    if (account) {
        avatar_ = new InitialsAvatar(QString::fromStdString(account->name), 56, account->imageURL, avatarImage_);
        line->addWidget(avatar_);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(3);
        // The lines sit together, centred beside the taller avatar: the
        // room left over goes above and below them, not between them.
        texts->addStretch(1);
        name_ = new TokenLabel(QString::fromStdString(account->name), Studio::font(18, Weight::semibold), Studio::ink);
        texts->addWidget(name_);
        email_ = new TokenLabel(QString::fromStdString(account->email), Studio::font(13), Studio::muted);
        texts->addWidget(email_);
        if (account->workspace) {
            // The workspace as a label: its building symbol, then its name.
            auto* workspace = new QHBoxLayout;
            workspace->setSpacing(6);
            auto* building = new TokenSymbol(QStringLiteral("building.2"), 13, Studio::muted);
            building->setObjectName(QStringLiteral("workspaceSymbol"));
            workspace->addWidget(building);
            workspace->addWidget(
                new TokenLabel(QString::fromStdString(*account->workspace), Studio::font(13), Studio::muted));
            workspace->addStretch(1);
            texts->addLayout(workspace);
        }
        texts->addStretch(1);
        line->addLayout(texts);
    } else {
        // Without a known account there is a plain symbol and one line of text; avatar_ and email_
        // stay null, so callers must check them. This line is also built while signed out, hidden
        // along with its card.
        auto* person = new QLabel;
        person->setPixmap(symbolPixmap(QStringLiteral("person.crop.circle.fill"), 40, Weight::regular,
                                       Studio::muted.resolve(this), devicePixelRatioF()));
        line->addWidget(person);
        name_ = new TokenLabel(QStringLiteral("Connected to Vellumox"), Studio::font(15, Weight::medium), Studio::ink);
        line->addWidget(name_);
    }
    // Index 0 gives the order account, stretch, sign-out button on each rebuild. The cast holds
    // because the constructor gives this card a QHBoxLayout.
    static_cast<QHBoxLayout*>(signedIn_->layout())->insertWidget(0, account_);
}

}  // namespace vd::app::controlpanel
