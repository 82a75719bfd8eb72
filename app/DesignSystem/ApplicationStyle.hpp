#pragma once

// The style every window of the program draws its stock widgets with: the
// desktop-neutral Fusion style, with scroll bars drawn in the tokens of the
// look they are in (a slim rounded handle on nothing, never Fusion's light
// groove) and not drawn at all while there is nothing to scroll.

#include <QProxyStyle>

namespace vd::app {

class ApplicationStyle : public QProxyStyle {
public:
    ApplicationStyle();

    // The breadth of a scroll bar, in points.
    static constexpr int kScrollBarExtent = 10;

    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
    // A scroll bar has no arrow buttons: the handle runs its whole length.
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                         const QWidget* widget = nullptr) const override;
};

}  // namespace vd::app
