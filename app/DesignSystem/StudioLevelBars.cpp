/*
 * Turns an audio level into five bars of varying height with a caption beneath, and into a spoken
 * percentage. The raw level is stored as given; bars and percent each replace a non-finite value
 * by 0 when they use it. A new level refreshes the accessible texts and then schedules a repaint,
 * which computes the bars afresh.
 */
#include "app/DesignSystem/StudioLevelBars.hpp"

#include <QCoreApplication>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/DesignSystem/Paint.hpp"
#include "app/DesignSystem/Studio.hpp"

namespace vd::app {
namespace {
constexpr double kBarWidth = 3;
constexpr double kBarSpacing = 2;
constexpr double kBarsHeight = 20;
constexpr double kStackSpacing = 4;

float finiteLevel(float level) { return std::isfinite(level) ? level : 0.0f; }
}  // namespace

StudioLevelBars::StudioLevelBars(float level, AdaptiveColor color, const QString& caption, QWidget* parent)
    : QWidget(parent), level_(level), color_(color), caption_(caption) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    updateAccessibility();
}

void StudioLevelBars::setLevel(float level) {
    level_ = level;
    updateAccessibility();
    update();
}

std::array<StudioLevelBars::Bar, 5> StudioLevelBars::bars(float level) {
    const float l = finiteLevel(level);
    std::array<Bar, 5> out{};
    for (int i = 0; i < 5; ++i) {
        // Bars light up from the left once the level passes 0, 0.16, 0.32, 0.48 and 0.64. The
        // comparison is strict, so silence lights none.
        const bool lit = l * 5.0f > float(i) * 0.8f;
        // Lit bars grow with the level from 0.45 of their height to full at 0.625. At level 0.5
        // four bars are lit at scale 0.8, and the middle one is 16 high; the unlit fifth would be
        // 2.8 and is raised to 4.
        const float scale = lit ? std::min(1.0f, std::max(0.45f, l * 1.6f)) : 0.4f;
        out[size_t(i)] = {lit, std::max(profile[size_t(i)] * kBarsHeight * double(scale), 4.0)};
    }
    return out;
}

long long StudioLevelBars::percent(float level) {
    // The product is taken in single precision, as the level itself is.
    const float p = finiteLevel(level) * 100.0f;
    if (std::isnan(p)) return 0;
    // Clamp before converting so that huge values cannot overflow.
    constexpr float limit = 9.0e18f;
    // A huge finite level can become infinite when multiplied by 100. The limit lies just below
    // the largest long long, so the conversion stays defined.
    return static_cast<long long>(std::clamp(p, -limit, limit));
}

QString StudioLevelBars::accessibilityLabel() const { return caption_ + QStringLiteral(" level"); }

QString StudioLevelBars::accessibilityValue() const {
    return QCoreApplication::translate("StudioLevelBars", "%1 percent").arg(percent(level_));
}

void StudioLevelBars::updateAccessibility() {
    setAccessibleName(accessibilityLabel());
    setAccessibleDescription(accessibilityValue());
}

QSize StudioLevelBars::sizeHint() const {
    const QFont f = Studio::font(10);
    // Five bars of 3 and four gaps of 2 make 23; a wider caption sets the width instead.
    const double barsW = 5 * kBarWidth + 4 * kBarSpacing;
    const double w = std::max(barsW, paint::textWidth(f, caption_));
    return {int(std::ceil(w)), int(std::ceil(kBarsHeight + kStackSpacing + paint::lineHeight(f)))};
}

void StudioLevelBars::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFont f = Studio::font(10);
    const double total = kBarsHeight + kStackSpacing + paint::lineHeight(f);
    // Bars and caption are centred as one block, with the same total height as in sizeHint.
    const double top = (height() - total) / 2;
    const double barsW = 5 * kBarWidth + 4 * kBarSpacing;
    double x = (width() - barsW) / 2;
    const auto list = bars(level_);
    for (const Bar& bar : list) {
        // Subtracting each bar's height makes them all stand on one common base line.
        const QRectF r(x, top + kBarsHeight - bar.height, kBarWidth, bar.height);
        paint::fillRounded(p, r, 1.5, (bar.lit ? color_ : Studio::meterOff).resolve(this));
        x += kBarWidth + kBarSpacing;
    }
    paint::drawLine(p, QRectF(0, top + kBarsHeight + kStackSpacing, width(), paint::lineHeight(f)), caption_, f,
                    Studio::barMuted.resolve(this), Qt::AlignHCenter | Qt::AlignVCenter);
}

}  // namespace vd::app
