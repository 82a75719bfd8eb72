/*
 * Shared pieces for the panel's faces: layout and scroll-area helpers, the dark label colours, a
 * label and a box. PanelLabel keeps the whole string in full_ and gives QLabel a version cut to
 * the current width, so each resize or text change cuts afresh from full_. RoundedBox repaints
 * only when a colour really changes.
 */
#include "app/MeetingPanel/view/PanelWidgets.hpp"

#include <QLayout>
#include <QPainter>
#include <QScrollArea>

#include "app/DesignSystem/DadezStyle.hpp"
#include "app/DesignSystem/Paint.hpp"

namespace vd::app::panel {

void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Deletion waits for the event loop, so without hide() the old widget would stay
            // visible until then.
            widget->hide();
            widget->deleteLater();
        }
        // takeAt() hands the item to the caller. Deleting it frees only the layout's wrapper, not
        // the widget inside it.
        delete item;
    }
}

void setClearDocument(QScrollArea* scroll, QWidget* document) {
    // The document draws nothing of its own, so the panel's ground shows
    // under it. Marking it translucent instead would clear its whole area in
    // the window, panel ground and all: the desktop would show through the
    // list, and where nothing composites the window is cut to the text.
    scroll->setWidget(document);
    document->setAutoFillBackground(false);  // which setWidget turns on
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet("QScrollArea { background: transparent; }");
    scroll->viewport()->setAutoFillBackground(false);
}

// The top byte is dropped and the colour is opaque: 0xFF102030 gives red 0x10, green 0x20, blue
// 0x30.
QColor rgbColor(std::uint32_t rgb) { return QColor::fromRgb(rgb & 0xFFFFFFu); }
QColor labelColor() { return darkColor(DadezStyle::ink); }
QColor secondaryLabelColor() { return darkColor(DadezStyle::inkDim); }

PanelLabel::PanelLabel(const QString& text, double size, Studio::Weight weight, const QColor& color, QWidget* parent)
    : QLabel(parent), full_(text) {
    setFont(Studio::font(size, weight));
    setColor(color);
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    QLabel::setText(text);
}

void PanelLabel::setFullText(const QString& text) {
    if (text == full_) return;
    full_ = text;
    elide();
    updateGeometry();
}

void PanelLabel::setColor(const QColor& color) {
    QPalette p = palette();
    p.setColor(QPalette::WindowText, color);
    setPalette(p);
}

// Measured from full_, not from the text shown: a cut label that reported its cut width could
// never grow back.
QSize PanelLabel::sizeHint() const {
    const QFontMetrics m(font());
    return {m.horizontalAdvance(full_) + 1, m.height()};
}

// Zero width lets a layout squeeze the label below its text, which is when elide() has something
// to cut.
QSize PanelLabel::minimumSizeHint() const { return {0, QFontMetrics(font()).height()}; }

void PanelLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void PanelLabel::elide() { QLabel::setText(QFontMetrics(font()).elidedText(full_, Qt::ElideRight, width())); }

RoundedBox::RoundedBox(double radius, QColor fill, QColor border, QWidget* parent)
    : QWidget(parent), radius_(radius), fill_(fill), border_(border) {}

void RoundedBox::setBorder(const QColor& border) {
    if (border == border_) return;
    border_ = border;
    update();
}

void RoundedBox::setFill(const QColor& fill) {
    if (fill == fill_) return;
    fill_ = fill;
    update();
}

void RoundedBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect());
    paint::fillRounded(p, r, radius_, fill_);
    // A fully transparent border, such as Qt::transparent, means no border at all.
    if (border_.alpha() > 0) paint::strokeInside(p, r, radius_, border_);
}

}  // namespace vd::app::panel
