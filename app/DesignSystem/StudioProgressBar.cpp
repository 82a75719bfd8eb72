#include "app/DesignSystem/StudioProgressBar.hpp"

#include <QPainter>

#include <algorithm>
#include <cmath>

#include "app/DesignSystem/DadezTheme.hpp"
#include "app/DesignSystem/Paint.hpp"
#include "app/DesignSystem/Studio.hpp"

namespace vd::app {

StudioProgressBar::StudioProgressBar(QWidget* parent) : QWidget(parent) {
    setFixedHeight(6);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Progress"));
}

void StudioProgressBar::setFraction(double fraction) {
    fraction_ = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
    setAccessibleDescription(QString::number(std::lround(fraction_ * 100)) + QStringLiteral("%"));
    update();
}

void StudioProgressBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track(rect());
    const double radius = track.height() / 2.0;
    paint::fillRounded(p, track, radius, Studio::track.resolve(this));
    if (fraction_ <= 0) return;
    QRectF done = track;
    done.setWidth(std::max(track.height(), track.width() * fraction_));
    paint::fillRounded(p, done, radius, DadezTheme::brand.resolve(this));
}

}  // namespace vd::app
