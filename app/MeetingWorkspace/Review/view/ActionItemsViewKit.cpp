/*
 * Holds the small widgets and helpers the review views are built from: labels, a tinted box, an
 * icon button, a busy mark and row taps. They keep no shared state; each helper hangs what it
 * creates on the widget it is given, so Qt's parent ownership frees it.
 */
#include "app/MeetingWorkspace/Review/view/ActionItemsViewKit.hpp"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/DesignSystem/PointerButton.hpp"
#include "app/DesignSystem/Spinner.hpp"
#include "app/DesignSystem/StudioButton.hpp"
#include "app/DesignSystem/Symbols.hpp"
#include "app/DesignSystem/TokenLabel.hpp"

namespace vd::app::workspace::reviewkit {

TokenLabel* label(const QString& text, double size, Studio::Weight weight, AdaptiveColor color, bool wrap,
                  QWidget* parent) {
    auto* out = new TokenLabel(text, Studio::font(size, weight), color, parent);
    out->setWordWrap(wrap);
    // Plain text is forced because QLabel would otherwise guess the format: a title such as
    // "<b>x</b>" is shown as typed and not rendered as markup.
    out->setTextFormat(Qt::PlainText);
    return out;
}

TintedBox::TintedBox(std::optional<AdaptiveColor> fill, double radius, std::optional<AdaptiveColor> border,
                     QWidget* parent)
    : QWidget(parent), fill_(fill), radius_(radius), border_(border) {}

void TintedBox::setFill(std::optional<AdaptiveColor> fill) {
    fill_ = fill;
    update();
}

void TintedBox::paintEvent(QPaintEvent*) {
    if (!fill_ && !border_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side, so a border 1 wide lies wholly inside the widget and isn't cut
    // at its edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Capped at half the inset height. A box 18 high leaves 17, so the cap is 8.5: a radius of 5
    // stays as it is and one of 12 becomes 8.5.
    const double radius = std::min(radius_, box.height() / 2);
    QPainterPath path;
    path.addRoundedRect(box, radius, radius);
    // Filled first, so the border is drawn over the fill's edge.
    if (fill_) painter.fillPath(path, fill_->resolve(this));
    if (border_) {
        painter.setPen(QPen(border_->resolve(this), 1));
        painter.drawPath(path);
    }
}

QAbstractButton* iconButton(const QString& symbol, double pointSize, AdaptiveColor color, const QString& tooltip,
                            QWidget* parent) {
    auto* button = new PointerButton(parent);
    button->setFlat(true);
    button->setIcon(QIcon(
        symbolPixmap(symbol, pointSize, Studio::Weight::regular, color.resolve(button), button->devicePixelRatioF())));
    button->setIconSize(QSize(int(pointSize) + 2, int(pointSize) + 2));
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; padding: 2px; }"));
    button->setToolTip(tooltip);
    // The button has no text, so the tooltip also gives screen readers a name for it.
    button->setAccessibleName(tooltip);
    return button;
}

// Call it once per button, after its text and font are set: the width is measured here, and
// nothing here takes the spinner away again.
void showBusy(StudioButton* button) {
    constexpr int side = 12;
    auto* spinner = new Spinner(button, side);
    // Centred from top to bottom: a button 34 high gives (34 - 12) / 2 = 11.
    spinner->move(int(button->horizontalPadding() / 2) - 2, int(button->buttonHeight() - side) / 2);
    button->setMinimumWidth(button->sizeHint().width() + side + 6);
    button->setAccessibleDescription(QStringLiteral("In progress"));
}

namespace {

class TapFilter : public QObject {
public:
    // The filter is a child of the widget it watches, so both go away together.
    TapFilter(QWidget* widget, std::function<void()> onTap) : QObject(widget), onTap_(std::move(onTap)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            auto* widget = static_cast<QWidget*>(watched);
            // A release outside the widget doesn't count, so the user can drag off the row to
            // cancel.
            if (mouse->button() == Qt::LeftButton && widget->rect().contains(mouse->position().toPoint())) onTap_();
        }
        // The event is never swallowed, so the widget still handles its own mouse release.
        return false;
    }

private:
    std::function<void()> onTap_;
};

}  // namespace

// TAP must hold a function, as calling an empty std::function throws. A second call adds a second
// handler and doesn't replace the first.
void onTap(QWidget* widget, std::function<void()> tap) {
    widget->installEventFilter(new TapFilter(widget, std::move(tap)));
}

VXTicketBarTone barTone(VXPriority priority) {
    switch (priority) {
        case VXPriority::low: return VXTicketBarTone::info;
        case VXPriority::normal: return VXTicketBarTone::neutral;
        case VXPriority::high: return VXTicketBarTone::warning;
        case VXPriority::urgent: return VXTicketBarTone::danger;
    }
    // Reached only by a value outside the four cases above.
    return VXTicketBarTone::neutral;
}

}  // namespace vd::app::workspace::reviewkit
