/*
 * Paints a filled circle with initials centred on it. The fill is worked out from the name
 * whenever it is needed, while the initials are settled once, at construction.
 */
#include "app/DesignSystem/VXAvatar.hpp"

#include <QPainter>

#include "app/DesignSystem/DadezTheme.hpp"
#include "app/DesignSystem/Paint.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/core/AccountInfo.hpp"

namespace vd::app {

// Initials passed in are used as they are, even an empty string; only nullopt has them derived
// from the name.
VXAvatar::VXAvatar(const QString& name, VXAvatarSize size, std::optional<QString> initials, QWidget* parent)
    : QWidget(parent), name_(name), size_(size), initials_(initials ? *initials : initialsFor(name)) {
    setFixedSize(int(rawValue(size)), int(rawValue(size)));
    setAccessibleName(name_);
}

QString VXAvatar::initialsFor(const QString& name) {
    return QString::fromStdString(AccountInfo::initials(name.toStdString()));
}

QColor VXAvatar::fillColor() const { return colorFromHex(avatarColorHex(name_)).resolve(this); }

QSize VXAvatar::sizeHint() const { return {int(rawValue(size_)), int(rawValue(size_))}; }

void VXAvatar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const double d = rawValue(size_);
    // Centred in the widget, so the circle keeps its diameter if the widget is given another size.
    const QRectF circle((width() - d) / 2, (height() - d) / 2, d, d);
    paint::fillEllipse(p, circle, fillColor());
    paint::drawLine(p, circle, initials_, Studio::font(initialsFontSize(size_), Studio::Weight::bold),
                    DadezTheme::avatarInk.resolve(this), Qt::AlignCenter);
}

}  // namespace vd::app
