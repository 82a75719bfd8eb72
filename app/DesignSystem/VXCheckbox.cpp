/*
 * Shows a checked, mixed or empty box whose on state lives in a BoolBinding, not in the button. A
 * click flips the binding, and the binding's changed signal leads back to refresh, which updates
 * the accessible text and repaints. The mixed flag is held here, and on takes precedence over it
 * in both the glyph and the spoken value.
 */
#include "app/DesignSystem/VXCheckbox.hpp"

#include <QCoreApplication>
#include <QPainter>

#include <cmath>

#include "app/DesignSystem/BoolBinding.hpp"
#include "app/DesignSystem/Paint.hpp"
#include "app/DesignSystem/Symbols.hpp"
#include "app/DesignSystem/VXColors.hpp"

namespace vd::app {

VXCheckbox::VXCheckbox(BoolBinding* isOn, bool isMixed, double size, double radius, const QString& label,
                       QWidget* parent)
    : QAbstractButton(parent), isOn_(isOn), mixed_(isMixed), size_(size), radius_(radius) {
    setFixedSize(int(std::ceil(size)), int(std::ceil(size)));
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    paint::markOwnsCursor(this);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // Without a binding a click changes nothing and the box reads as off. The mixed flag is
        // left as it was; clearing it is up to the caller.
        if (isOn_) isOn_->setValue(!isOn_->value());
    });
    if (isOn_) connect(isOn_, &BoolBinding::changed, this, [this] { refresh(); });
    refresh();
}

void VXCheckbox::setMixed(bool mixed) {
    mixed_ = mixed;
    refresh();
}

bool VXCheckbox::isOn() const { return isOn_ && isOn_->value(); }

QString VXCheckbox::glyph() const {
    if (!filled()) return {};
    return mixed_ && !isOn() ? QStringLiteral("minus") : QStringLiteral("checkmark");
}

QString VXCheckbox::accessibilityValue() const {
    const char* key = mixed_ && !isOn() ? "mixed" : isOn() ? "checked" : "unchecked";
    return QCoreApplication::translate("VXCheckbox", key);
}

void VXCheckbox::refresh() {
    setAccessibleDescription(accessibilityValue());
    update();
}

QSize VXCheckbox::sizeHint() const { return {int(std::ceil(size_)), int(std::ceil(size_))}; }

void VXCheckbox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Uses the exact size, while the widget's is rounded up: 17.5 is painted inside an 18-pixel
    // square.
    const QRectF r(0, 0, size_, size_);
    if (filled()) paint::fillRounded(p, r, radius_, VXColors::primary.resolve(this));
    paint::strokeInside(p, r, radius_, (filled() ? VXColors::primary : VXColors::borderStrong).resolve(this), 1.75);
    if (filled()) drawSymbol(p, r, glyph(), size_ * 0.6, Studio::Weight::heavy, Qt::white);
}

}  // namespace vd::app
