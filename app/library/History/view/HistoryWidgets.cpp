#include "app/library/History/view/HistoryWidgets.hpp"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/DesignSystem/Accessible.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/StudioButton.hpp"
#include "app/DesignSystem/StudioPill.hpp"
#include "app/DesignSystem/Symbols.hpp"

namespace vd::app::history {

using Studio::Weight;

namespace {

void fillRounded(QPainter& p, const QRectF& r, double radius, const QColor& fill, const QColor& stroke = {}) {
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    p.fillPath(path, fill);
    if (stroke.isValid()) {
        p.setPen(QPen(stroke, 1));
        QPainterPath inner;
        inner.addRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
        p.drawPath(inner);
    }
}

// A label in FONT, smaller than TEXT_FONT beside it, set on that text's
// first baseline rather than centred on the row.
TokenLabel* onTextBaseline(const QString& words, const QFont& font, const QFont& textFont) {
    auto* label = new TokenLabel(words, font, Studio::muted);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setContentsMargins(0, QFontMetrics(textFont).ascent() - QFontMetrics(font).ascent(), 0, 0);
    return label;
}

}  // namespace

CopyButton::CopyButton(QWidget* parent) : QAbstractButton(parent) {
    setToolTip(QStringLiteral("Copy"));
    setAccessibleName(QStringLiteral("Copy"));
    setCursor(Qt::PointingHandCursor);
    setFixedSize(28, 26);
}

void CopyButton::setCopied(bool copied) {
    if (copied_ == copied) return;
    copied_ = copied;
    setAccessibleName(copied ? QStringLiteral("Copied") : QStringLiteral("Copy"));
    update();
}

void CopyButton::setShown(bool shown) {
    if (shown_ == shown) return;
    shown_ = shown;
    update();
}

void CopyButton::paintEvent(QPaintEvent*) {
    // Shown on the row's hover or choice, and whenever Tab brings it the
    // focus, which must never land on nothing to see.
    if (!shown_ && !hasFocus()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    fillRounded(p, rect(), 7, Studio::surface.resolve(this), Studio::hairline.resolve(this));
    if (hasFocus()) StudioButton::paintFocusRing(p, rect(), 7, this, false);
    drawSymbol(p, rect(), copied_ ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"), 12, Weight::semibold,
               (copied_ ? Studio::successInk : Studio::ink2).resolve(this));
}

FilterChip::FilterChip(const QString& label, QWidget* parent) : QAbstractButton(parent) {
    setText(label);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setFont(Studio::font(12.5, Weight::medium));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void FilterChip::setOn(bool on) {
    if (on_ == on) return;
    on_ = on;
    setFont(Studio::font(12.5, on ? Weight::semibold : Weight::medium));
    updateGeometry();
    update();
}

QSize FilterChip::sizeHint() const { return {QFontMetrics(font()).horizontalAdvance(text()) + 22, 28}; }

void FilterChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    fillRounded(p, rect(), height() / 2.0, (on_ ? Studio::accentSoft : Studio::chip).resolve(this));
    if (hasFocus()) StudioButton::paintFocusRing(p, rect(), height() / 2.0, this, false);
    p.setPen((on_ ? Studio::accentInk : Studio::ink2).resolve(this));
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, text());
}

HistoryRow::HistoryRow(const QString& time, const QString& text, const QString& modePill, const QString& app,
                       Handlers handlers, QWidget* parent)
    : QWidget(parent), handlers_(std::move(handlers)) {
    setCursor(Qt::PointingHandCursor);
    // Tab reaches each dictation, and Return or Space opens it as a click
    // does; a click itself leaves the keyboard where it was.
    setFocusPolicy(Qt::TabFocus);
    // A screen reader reads the dictation and opens it as a click does.
    setAccessibleFace(this, {QAccessible::Button, [this] {
                                 if (handlers_.click) handlers_.click();
                             }});
    setAccessibleName(time + QStringLiteral(", ") + text);
    auto* line = new QHBoxLayout(this);
    // 4 outside the fill, 12 inside it.
    line->setContentsMargins(16, 9, 16, 9);
    line->setSpacing(14);
    const QFont textFont = Studio::font(14);
    // All of the line sits on the text's first baseline. A mode pill draws
    // its word centred in its own height, which puts that word lower than
    // the text's: the rest of the line comes down to meet it (the pill's
    // top stays on the row's padding).
    auto* pill = modePill.isEmpty() ? nullptr : new StudioPill(modePill, StudioPill::Tone::accent);
    const QFontMetricsF pillWord(Studio::font(11, Weight::semibold));
    const double pillBaseline = pill ? (pill->sizeHint().height() - pillWord.height()) / 2 + pillWord.ascent() : 0;
    const int rise = std::max(0, int(std::lround(pillBaseline - QFontMetricsF(textFont).ascent())));
    const auto lowered = [rise](TokenLabel* label) {
        const QMargins m = label->contentsMargins();
        label->setContentsMargins(m.left(), m.top() + rise, m.right(), m.bottom());
        return label;
    };
    // Muted, not faint: faint text reads at 3.1–3.9:1 on the rows' grounds.
    auto* timeLabel = lowered(onTextBaseline(time, Studio::font(12.5, Weight::medium), textFont));
    timeLabel->setFixedWidth(62);
    line->addWidget(timeLabel, 0, Qt::AlignTop);
    text_ = new TokenLabel(text, textFont, Studio::ink);
    text_->setWordWrap(true);
    text_->setTextFormat(Qt::PlainText);
    text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    takeRowWidth(text_);
    // In a layout of its own, so that its two-line cap is the text's alone.
    auto* textPlace = new QVBoxLayout;
    textPlace->setContentsMargins(0, rise, 0, 0);
    textPlace->addWidget(text_, 0, Qt::AlignTop);
    line->addLayout(textPlace, 1);
    auto* cluster = new QHBoxLayout;
    cluster->setSpacing(6);
    if (pill) cluster->addWidget(pill, 0, Qt::AlignTop);
    if (!app.isEmpty()) {
        // As the time is, not centred on the taller copy button beside it.
        app_ = lowered(onTextBaseline(app, Studio::font(12.5), textFont));
        cluster->addWidget(app_, 0, Qt::AlignTop);
    }
    copy_ = new CopyButton;
    connect(copy_, &QAbstractButton::clicked, this, [this] {
        if (handlers_.copy) handlers_.copy();
    });
    cluster->addWidget(copy_, 0, Qt::AlignTop);
    line->addLayout(cluster);
    line->setAlignment(cluster, Qt::AlignTop);
    setLook(false, false, false);
}

void HistoryRow::setLook(bool chosen, bool hovered, bool copied) {
    const bool unfold = chosen != chosen_ || text_->maximumHeight() == QWIDGETSIZE_MAX;
    chosen_ = chosen;
    if (hovered_ != hovered) {
        hovered_ = hovered;
        update();
    }
    if (unfold) {
        // Two lines unless chosen.
        text_->setMaximumHeight(chosen ? QWIDGETSIZE_MAX - 1 : QFontMetrics(text_->font()).lineSpacing() * 2);
        update();
    }
    copy_->setShown(chosen || hovered);
    copy_->setCopied(copied);
}

void HistoryRow::enterEvent(QEnterEvent*) {
    if (handlers_.entered) handlers_.entered();
}

void HistoryRow::leaveEvent(QEvent*) {
    if (handlers_.left) handlers_.left();
}

void HistoryRow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && handlers_.click)
        handlers_.click();
}

void HistoryRow::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            if (handlers_.click) handlers_.click();
            return;
        default: QWidget::keyPressEvent(event);
    }
}

void HistoryRow::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
}

void HistoryRow::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

void HistoryRow::paintEvent(QPaintEvent*) {
    if (!chosen_ && !hovered_ && !hasFocus()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF body = QRectF(rect()).adjusted(4, 0, -4, 0);
    if (chosen_ || hovered_) fillRounded(p, body, 9, (chosen_ ? Studio::selectedRow : Studio::soft).resolve(this));
    if (hasFocus()) StudioButton::paintFocusRing(p, body, 9, this, false);
}

}  // namespace vd::app::history
