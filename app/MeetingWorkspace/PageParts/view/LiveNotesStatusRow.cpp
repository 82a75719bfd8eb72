/*
 * Shows the co-editing state as a coloured dot beside a short text. After construction the state
 * changes through setStatus, which stores it and derives visibility, dot colour, text, accessible
 * name and tooltip from it, so these stay in step. The project chip styling at the end is
 * independent of the row and works on a label the caller passes in.
 */
#include "app/MeetingWorkspace/PageParts/view/LiveNotesStatusRow.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "app/DesignSystem/Studio.hpp"

namespace vd::app::workspace::notes_pane {

class LiveNotesStatusRow::Dot : public QWidget {
public:
    explicit Dot(QWidget* parent) : QWidget(parent) { setFixedSize(6, 6); }
    bool live = false;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // The colour is looked up at each paint, so a new value of live shows only after an
        // update().
        p.setBrush(live ? Studio::successDot.resolve(this) : Studio::faint.resolve(this));
        p.drawEllipse(rect());
    }
};

LiveNotesStatusRow::LiveNotesStatusRow(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 16, 2);
    row->setSpacing(6);
    dot_ = new Dot(this);
    label_ = new QLabel(this);
    label_->setFont(Studio::font(11.5));
    row->addWidget(dot_, 0, Qt::AlignVCenter);
    row->addWidget(label_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    // Runs last because setStatus uses dot_ and label_; the row starts hidden.
    setStatus(Status::off);
}

QString LiveNotesStatusRow::text(Status status) {
    switch (status) {
        case Status::connecting: return QStringLiteral("Connecting to Vellumox…");
        case Status::live: return QStringLiteral("Live with Vellumox");
        case Status::offline: return QStringLiteral("Offline · will sync when connected");
        // Off has no text: it leaves the switch and gets the empty string below.
        case Status::off: break;
    }
    return {};
}

void LiveNotesStatusRow::setStatus(Status status) {
    status_ = status;
    // Off: nothing drawn and no space taken in the card.
    setVisible(status != Status::off);
    dot_->live = status == Status::live;
    dot_->update();
    label_->setText(text(status));
    // Works on a copy of the label's own palette so that its other colour roles are kept.
    QPalette palette = label_->palette();
    palette.setColor(QPalette::WindowText, Studio::muted.resolve(this));
    label_->setPalette(palette);
    setAccessibleName(text(status));
    setToolTip(status == Status::live
                   ? QStringLiteral("These notes are the agenda's notes in Vellumox. Anyone with the agenda open "
                                    "sees edits as they're typed.")
                   : QStringLiteral("Edits are kept on this computer and merge into the agenda when the "
                                    "connection is back."));
}

void styleProjectChip(QWidget* label, bool barChip) {
    if (!barChip) {
        label->setFont(Studio::font(13.5, Studio::Weight::semibold));
        label->setStyleSheet(QString());
        return;
    }
    label->setFont(Studio::font(12));
    label->setFixedHeight(22);
    // The style sheet needs plain numbers, so the fill is resolved once here; a change of look
    // reaches the chip's fill only through another call.
    const QColor fill = Studio::barButton.resolve(label);
    label->setStyleSheet(QStringLiteral("color: #DDE1EA; background: rgba(%1, %2, %3, %4); border-radius: 6px; "
                                        "padding: 0 8px;")
                             .arg(fill.red())
                             .arg(fill.green())
                             .arg(fill.blue())
                             .arg(fill.alpha()));
}

}  // namespace vd::app::workspace::notes_pane
