/*
 * Draws a window-modal yes-or-no question as a card of fixed width. The constructor lays out the
 * badge, the texts and the two buttons and wires these to accept() and reject(), so the caller
 * learns the answer from the dialog's result. Focus decides what Return does: it starts on Cancel,
 * and the key handler accepts only when the action button holds it.
 */
#include "app/MeetingWorkspace/After/view/ConfirmDialog.hpp"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "app/DesignSystem/DadezTheme.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/StudioButton.hpp"
#include "app/DesignSystem/Symbols.hpp"
#include "app/DesignSystem/TokenLabel.hpp"

namespace vd::app::workspace::after {

namespace {

// The warning mark, in the red of the action, on a faint disc of it;
// painted in the look of the dialog as it is drawn.
class WarningBadge : public QWidget {
public:
    explicit WarningBadge(QWidget* parent) : QWidget(parent) { setFixedSize(38, 38); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor disc = Studio::record.resolve(this);
        disc.setAlphaF(0.16);
        p.setPen(Qt::NoPen);
        p.setBrush(disc);
        p.drawEllipse(QRectF(rect()));
        const QPixmap mark = symbolPixmap(QStringLiteral("exclamationmark.triangle.fill"), 15, Studio::Weight::semibold,
                                          Studio::record.resolve(this), devicePixelRatioF());
        // The size in logical pixels, which the painter works in: a mark of 30 device pixels at
        // ratio 2 counts as 15 and lands (38 - 15) / 2 = 11.5 from the edges.
        const QSizeF size = QSizeF(mark.size()) / mark.devicePixelRatio();
        p.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), mark);
    }
};

}  // namespace

ConfirmDialog::ConfirmDialog(const QString& title, const QString& message, const QString& action, QWidget* parent)
    : QDialog(parent) {
    setWindowModality(Qt::WindowModal);
    setWindowTitle(title);
    setAccessibleName(title);
    // With the width fixed, the wrapped texts decide the height.
    setFixedWidth(420);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    // Held at the top so that it stays beside the title when a long message wraps.
    header->addWidget(new WarningBadge(this), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    title_ = new TokenLabel(title, Studio::font(15, Studio::Weight::semibold), Studio::ink, this);
    title_->setWordWrap(true);
    texts->addWidget(title_);
    message_ = new TokenLabel(message, Studio::font(12.5), Studio::muted, this);
    message_->setWordWrap(true);
    texts->addWidget(message_);
    header->addLayout(texts, 1);
    column->addLayout(header);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    cancel_ = new StudioButton(StudioButton::Kind::outline, 32, QStringLiteral("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("cancel"));
    confirm_ = new StudioButton(StudioButton::Kind::stop, 32, action, this);
    confirm_->setObjectName(QStringLiteral("confirm"));
    buttons->addWidget(cancel_);
    buttons->addWidget(confirm_);
    column->addLayout(buttons);
    connect(cancel_, &QAbstractButton::clicked, this, &QDialog::reject);
    connect(confirm_, &QAbstractButton::clicked, this, &QDialog::accept);
    cancel_->setFocus();
}

void ConfirmDialog::keyPressEvent(QKeyEvent* event) {
    // Return presses the button with the focus: Cancel at first, as the
    // default of a destructive question is; the action wants its own press.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // With the focus anywhere but on the action, Return rejects. The event ends here, so
        // QDialog's own handling of a default button does not run.
        if (confirm_->hasFocus()) accept();
        else reject();
        return;
    }
    // Escape gets here, and QDialog turns it into reject().
    QDialog::keyPressEvent(event);
}

void ConfirmDialog::paintEvent(QPaintEvent*) {
    // The ground is resolved at each paint, so a change of look shows at the next repaint.
    QPainter(this).fillRect(rect(), DadezTheme::card.resolve(this));
}

}  // namespace vd::app::workspace::after
