#include "app/DesignSystem/ConfirmCard.hpp"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "app/DesignSystem/DadezTheme.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/StudioButton.hpp"
#include "app/DesignSystem/Symbols.hpp"
#include "app/DesignSystem/TokenLabel.hpp"

namespace vd::app {

namespace {

// The trash mark in the red of loss on a faint disc of it, resolved in the
// look of the card as it is drawn.
class LossBadge : public QWidget {
public:
    explicit LossBadge(QWidget* parent) : QWidget(parent) { setFixedSize(38, 38); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor red = Studio::record.resolve(this);
        QColor disc = red;
        disc.setAlphaF(0.16);
        p.setPen(Qt::NoPen);
        p.setBrush(disc);
        p.drawEllipse(QRectF(rect()));
        drawSymbol(p, QRectF(rect()), QStringLiteral("trash"), 15, Studio::Weight::medium, red);
    }
};

}  // namespace

ConfirmCard::ConfirmCard(const Question& question, QWidget* parent) : QDialog(parent), kind_(question.kind) {
    setWindowModality(Qt::WindowModal);
    setWindowTitle(question.title);
    setAccessibleName(question.title);
    setAccessibleDescription(question.message);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    header->addWidget(new LossBadge(this), 0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title = new TokenLabel(question.title, Studio::font(15, Studio::Weight::semibold), Studio::ink, this);
    title->setWordWrap(true);
    takeRowWidth(title);
    title_ = title;
    titles->addWidget(title_);
    if (!question.subject.isEmpty()) {
        // The whole subject stays the label's text (a screen reader reads it
        // all); only its drawing is cut to the card.
        auto* subject = new TokenLabel(question.subject, Studio::font(11.5), Studio::muted, this);
        subject->setElided(true);
        subject_ = subject;
        titles->addWidget(subject_);
    }
    header->addLayout(titles, 1);
    column->addLayout(header);

    auto* message = new TokenLabel(question.message, Studio::font(12.5), Studio::muted, this);
    message->setWordWrap(true);
    takeRowWidth(message);
    message_ = message;
    column->addWidget(message_);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch(1);
    cancel_ = new StudioButton(StudioButton::Kind::outline, 32, QStringLiteral("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("cancel"));
    const bool primary = question.kind == Action::primary;
    action_ = new StudioButton(primary ? StudioButton::Kind::accent : StudioButton::Kind::stop, 32, question.action,
                               this);
    action_->setObjectName(QStringLiteral("confirm"));
    action_->setSymbol(QStringLiteral("trash"));
    buttons->addWidget(cancel_);
    buttons->addWidget(action_);
    column->addLayout(buttons);
    setTabOrder(cancel_, action_);

    connect(cancel_, &QAbstractButton::clicked, this, &QDialog::reject);
    connect(action_, &QAbstractButton::clicked, this, &QDialog::accept);
    (primary ? action_ : cancel_)->setFocus();

    // Exactly as tall as the wrapped texts need at the card's width: a
    // window's own layout sizes it by the labels' one-line hints, which cuts
    // a long message short.
    setFixedSize(420, column->totalHeightForWidth(420));
}

void ConfirmCard::keyPressEvent(QKeyEvent* event) {
    // Return presses the button with the focus, the one that wears the ring
    // (with neither focused, the one that had it at first); the card's own
    // buttons are not push buttons, so the dialog's default-button handling
    // would press nothing.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        const bool acts = action_->hasFocus() || (!cancel_->hasFocus() && kind_ == Action::primary);
        if (acts) accept();
        else reject();
        return;
    }
    QDialog::keyPressEvent(event);
}

void ConfirmCard::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), DadezTheme::card.resolve(this)); }

}  // namespace vd::app
