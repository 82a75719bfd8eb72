#pragma once

#include <QWidget>

#include "app/DesignSystem/AdaptiveColor.hpp"
#include "app/DesignSystem/Studio.hpp"

namespace vd::app {

// A symbol of the design system tinted by a token, resolved as it paints,
// so it follows the look; a square of the symbol's point size.
class TokenSymbol : public QWidget {
    Q_OBJECT
public:
    TokenSymbol(const QString& name, double pointSize, AdaptiveColor color, QWidget* parent = nullptr,
                Studio::Weight weight = Studio::Weight::regular);
    const QString& name() const { return name_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
    double pointSize_;
    AdaptiveColor color_;
    Studio::Weight weight_;
};

}  // namespace vd::app
