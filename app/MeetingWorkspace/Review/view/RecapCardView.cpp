/*
 * Builds the recap card from a state value. A new state goes through setState into render, which
 * throws away the whole content and builds it again, so a part's pointer holds good only until the
 * next render. Clicks leave through the callbacks, while the share menu's two entries are handled
 * here from the recap text in the state. The timestamp chip is a widget of its own that turns a
 * click into a time for its seek callback.
 */
#include "app/MeetingWorkspace/Review/view/RecapCardView.hpp"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QUrl>

#include "app/DesignSystem/PointerButton.hpp"
#include "app/DesignSystem/StudioButton.hpp"
#include "app/DesignSystem/Symbols.hpp"
#include "app/DesignSystem/TokenLabel.hpp"
#include "app/DesignSystem/VXColors.hpp"
#include "app/MeetingWorkspace/MeetingWorkspaceHelpers.hpp"
#include "app/MeetingWorkspace/Review/view/ActionItemsViewKit.hpp"
#include "app/core/Clipboard.hpp"

namespace vd::app::workspace {

using reviewkit::label;
using reviewkit::qs;
using reviewkit::TintedBox;
using W = Studio::Weight;

// The chip is a flat button with a tinted box laid over it, which holds the icon and the time. The
// button has no text of its own, so its width and its accessible name have to be set by hand.
TimestampChip::TimestampChip(std::int64_t ms, std::function<void(std::int64_t)> onSeek, QWidget* parent)
    : QWidget(parent) {
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* button = new PointerButton(this);
    button->setFlat(true);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; padding: 0; }"));
    button->setToolTip(QStringLiteral("Play from here"));
    button->setFixedHeight(20);
    auto* box = new TintedBox(Studio::accentWash, 6, std::nullopt, button);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(6, 0, 6, 0);
    row->setSpacing(3);
    auto* icon = new QLabel(box);
    icon->setPixmap(
        symbolPixmap(QStringLiteral("play.fill"), 7, W::regular, Studio::accentInk.resolve(this), devicePixelRatioF()));
    const QString time = blockStamp(double(ms));
    auto* text = new TokenLabel(time, Studio::mono(11), Studio::accentInk, box);
    row->addWidget(icon);
    row->addWidget(text);
    // The box covers the button, so without this it would take the clicks and hovers meant for the
    // button.
    box->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* inner = new QHBoxLayout(button);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->addWidget(box);
    // A push button works out its size from its own text and icon and ignores its layout, so the
    // width comes from the box. This has to follow the filling of the row, or the hint would miss
    // the icon and the time.
    button->setMinimumWidth(box->sizeHint().width());
    button->setAccessibleName(time);
    button->setAccessibleDescription(QStringLiteral("Play from here"));
    outer->addWidget(button);
    button_ = button;
    // The time is passed on as the raw milliseconds, not read back from the rounded text. An empty
    // callback makes the click do nothing.
    connect(button, &QAbstractButton::clicked, this, [ms, onSeek = std::move(onSeek)] {
        if (onSeek) onSeek(ms);
    });
}

// The visible text sits in a label that is not kept, so the accessible name, set from the same
// string, answers for it.
QString TimestampChip::timeText() const { return button_->accessibleName(); }

RecapCardView::RecapCardView(Callbacks callbacks, QWidget* parent)
    : QWidget(parent), callbacks_(std::move(callbacks)), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(16, 16, 16, 16);
    layout_->setSpacing(14);
    render();
}

void RecapCardView::setState(RecapCardState state) {
    // An equal state leaves the widgets alone, so a text selection in the summary or an open share
    // menu survives it.
    if (rendered_ && state == state_) return;
    state_ = std::move(state);
    render();
}

// Order matters: the old widgets go first, then the part pointers are cleared, then the parts this
// state calls for are built.
void RecapCardView::render() {
    rendered_ = true;
    while (auto* item = layout_->takeAt(0)) {
        // Hidden at once: until it goes, the old card would draw under the new one.
        if (auto* widget = item->widget()) {
            widget->hide();
            // Deleted later, not here, because a render can be set off from the click of one of
            // these very buttons, which must outlive its own signal.
            widget->deleteLater();
        }
        delete item;
    }
    // Parts that this state leaves out are not assigned again below, so without the reset their
    // accessors would return deleted widgets.
    status_ = nullptr;
    share_ = review_ = nullptr;
    summary_ = nullptr;
    decisionRows_.clear();

    auto* header = new QWidget(this);
    auto* headerRow = reviewkit::flatLayout<QHBoxLayout>(header, 8);
    auto* badge = new TintedBox(Studio::accentWash, 7, std::nullopt, header);
    badge->setFixedSize(22, 22);
    auto* badgeIcon = new QLabel(badge);
    badgeIcon->setPixmap(
        symbolPixmap(QStringLiteral("sparkles"), 11, W::semibold, Studio::accent.resolve(this), devicePixelRatioF()));
    badgeIcon->setAlignment(Qt::AlignCenter);
    badgeIcon->setGeometry(0, 0, 22, 22);
    headerRow->addWidget(badge);
    auto* status = label(qs(state_.statusText()), 12.5, W::regular, Studio::muted, false, header);
    // The line gives way to the buttons beside it: cut short where the rail
    // is narrow, whole in its tooltip, never wider than the rail.
    status->setElided(true);
    status->setToolTip(qs(state_.statusText()));
    status_ = status;
    headerRow->addWidget(status_, 1);
    if (state_.offersShare()) {
        // No system share sheet here: the menu copies the recap or hands it
        // to the mail program.
        share_ = new StudioButton(StudioButton::Kind::outline, 28, QStringLiteral("Share recap"), header);
        share_->setFont(Studio::font(12, W::medium));
        share_->setToolTip(QStringLiteral("Send or copy a recap: summary, decisions and action items"));
        // The menu is a child of the button and goes with it at the next render.
        auto* menu = new QMenu(share_);
        menu->addAction(QStringLiteral("Copy Recap"), this, &RecapCardView::copyRecap);
        menu->addAction(QStringLiteral("Email Recap…"), this, &RecapCardView::emailRecap);
        // The point (0, height) is the button's lower left corner, so the menu opens right beneath
        // it. popup returns at once and does not block as exec would.
        connect(share_, &QAbstractButton::clicked, this,
                [this, menu] { menu->popup(share_->mapToGlobal(QPoint(0, share_->height()))); });
        headerRow->addWidget(share_);
    }
    if (state_.canReview) {
        const auto kind = state_.reviewIsAccent() ? StudioButton::Kind::accent : StudioButton::Kind::outline;
        review_ = new StudioButton(kind, 28, state_.reviewing ? QStringLiteral("Reviewing…") : qs(state_.reviewTitle),
                                   header);
        review_->setFont(Studio::font(12, W::medium));
        // While a review runs the button stays in place but is disabled, so a second one can't be
        // started from here.
        review_->setEnabled(!state_.reviewing);
        if (state_.reviewing) {
            reviewkit::showBusy(review_);
        }
        connect(review_, &QAbstractButton::clicked, this, [this] {
            if (callbacks_.onReview) callbacks_.onReview();
        });
        headerRow->addWidget(review_);
    }
    layout_->addWidget(header);

    // An empty summary drops the heading too, and summary_ stays null.
    if (!state_.summary.empty()) {
        auto* section = new QWidget(this);
        auto* column = reviewkit::flatLayout<QVBoxLayout>(section, 6);
        column->addWidget(label(QStringLiteral("Summary"), 14.5, W::semibold, Studio::ink, false, section));
        summary_ = label(qs(state_.summary), 14, W::regular, Studio::body, true, section);
        summary_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        column->addWidget(summary_);
        layout_->addWidget(section);
    }
    if (!state_.decisions.empty()) {
        auto* section = new QWidget(this);
        auto* column = reviewkit::flatLayout<QVBoxLayout>(section, 8);
        column->addWidget(label(QStringLiteral("Decisions"), 14.5, W::semibold, Studio::ink, false, section));
        for (const auto& decision : state_.decisions) {
            auto* row = decisionRow(decision);
            column->addWidget(row);
            // Rows are added in the order of the state, so the row at index i shows
            // state_.decisions[i].
            decisionRows_ << row;
        }
        layout_->addWidget(section);
    }
    // Takes up the spare height, so the sections stay together at the top.
    layout_->addStretch(1);
}

// The row carries the decision's id as its object name, and its bar is named and coloured by
// whether the decision is "mine". Only those get a remove button.
QWidget* RecapCardView::decisionRow(const RecapDecision& decision) {
    auto* row = new QWidget(this);
    row->setObjectName(qs(decision.id));
    auto* line = reviewkit::flatLayout<QHBoxLayout>(row, 10);
    auto* bar = new TintedBox(decision.mine ? VXColors::gold : VXColors::success, 2, std::nullopt, row);
    bar->setObjectName(decision.mine ? QStringLiteral("mine") : QStringLiteral("review"));
    bar->setFixedSize(3, 14);
    line->addWidget(bar, 0, Qt::AlignTop);
    line->addWidget(label(qs(decision.text), 13.5, W::regular, Studio::ink2, true, row), 1);
    // This asks whether a time is present, not whether it is above zero, so a decision at 0 ms
    // gets its chip as well.
    if (decision.atMs) {
        line->addWidget(new TimestampChip(*decision.atMs, callbacks_.onSeek, row), 0, Qt::AlignTop);
    }
    if (decision.mine) {
        auto* remove = reviewkit::iconButton(QStringLiteral("xmark"), 9, Studio::muted,
                                             QStringLiteral("Remove this decision"), row);
        // The decision is captured by value: the callback may lead to a new state, which replaces
        // the list that the reference points into.
        connect(remove, &QAbstractButton::clicked, this, [this, decision] {
            if (callbacks_.onRemoveDecision) callbacks_.onRemoveDecision(decision);
        });
        line->addWidget(remove, 0, Qt::AlignTop);
    }
    return row;
}

// A copyText callback replaces the system clipboard entirely, with no second try there if it
// returns false. Success is silent; failure goes to onCopyFailed.
void RecapCardView::copyRecap() {
    const bool took =
        callbacks_.copyText ? callbacks_.copyText(state_.recap) : copyTextToClipboard(qs(state_.recap));
    if (!took && callbacks_.onCopyFailed) callbacks_.onCopyFailed();
}

// For example, the subject "Q&A + notes" becomes "Q%26A%20%2B%20notes". The encoded text is pure
// ASCII, so reading it as Latin-1 loses nothing.
QUrl RecapCardView::mailURL(const std::string& subject, const std::string& body) {
    // Every reserved character encoded, so an "&" or "+" of the recap stays text.
    const auto encoded = [](const std::string& text) { return QString::fromLatin1(QUrl::toPercentEncoding(qs(text))); };
    return QUrl(QStringLiteral("mailto:?subject=") + encoded(subject) + QStringLiteral("&body=") + encoded(body),
                QUrl::StrictMode);
}

void RecapCardView::emailRecap() { QDesktopServices::openUrl(mailURL(state_.recapSubject, state_.recap)); }

}  // namespace vd::app::workspace
