#pragma once

#include <QWidget>

#include <optional>

#include "app/DesignSystem/AdaptiveColor.hpp"

namespace vd::app {

// A rounded box behind its content, its fill and 1-point border tokens
// resolved as it paints (a style sheet would keep one look's colours and
// take its children out of their window's palette).
class TokenBox : public QWidget {
    Q_OBJECT
public:
    TokenBox(AdaptiveColor fill, double radius, std::optional<AdaptiveColor> border = std::nullopt,
             QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AdaptiveColor fill_;
    double radius_;
    std::optional<AdaptiveColor> border_;
};

}  // namespace vd::app
