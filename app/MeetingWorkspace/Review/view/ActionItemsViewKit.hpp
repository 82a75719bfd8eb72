#pragma once

// Small pieces the review's views share: labels in a design font and token
// colour, a rounded tinted box, a plain icon button, taps on a whole row,
// and the bar tone of a priority.

#include <QBoxLayout>
#include <QObject>
#include <QWidget>

#include <functional>

#include "app/MeetingWorkspace/Review/view/ReviewViewKit.hpp"
#include "app/DesignSystem/AdaptiveColor.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/VXVocabulary.hpp"

class QAbstractButton;

namespace vd::app {
class StudioButton;
class TokenLabel;
}  // namespace vd::app

namespace vd::app::workspace::reviewkit {

TokenLabel* label(const QString& text, double size, Studio::Weight weight, AdaptiveColor color, bool wrap,
                  QWidget* parent = nullptr);

// A box that paints a rounded fill, and a 1-point border inside it when
// given; its children lie on top. A radius of half the height gives a
// capsule.
class TintedBox : public QWidget {
public:
    TintedBox(std::optional<AdaptiveColor> fill, double radius, std::optional<AdaptiveColor> border = std::nullopt,
              QWidget* parent = nullptr);
    void setFill(std::optional<AdaptiveColor> fill);
    std::optional<AdaptiveColor> fill() const { return fill_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<AdaptiveColor> fill_;
    double radius_;
    std::optional<AdaptiveColor> border_;
};

// A flat button showing only SYMBOL in COLOR; the tooltip is also its name.
QAbstractButton* iconButton(const QString& symbol, double pointSize, AdaptiveColor color, const QString& tooltip,
                            QWidget* parent = nullptr);

// A row or column layout on OWNER without margins, SPACING apart.
template <class Layout>
Layout* flatLayout(QWidget* owner, int spacing) {
    auto* layout = new Layout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// A box whose size hint keeps a fixed width, for hosts that size a child
// by its hint.
class FixedWidthBox : public QWidget {
public:
    FixedWidthBox(int width, QWidget* parent = nullptr) : QWidget(parent), width_(width) { setFixedWidth(width); }
    QSize sizeHint() const override { return {width_, QWidget::sizeHint().height()}; }

private:
    int width_;
};

// A plain widget under PARENT holding such a layout, given in LAYOUT.
template <class Layout>
QWidget* flatBox(QWidget* parent, int spacing, Layout** layout) {
    auto* box = new QWidget(parent);
    *layout = flatLayout<Layout>(box, spacing);
    return box;
}

// The small spinner in BUTTON's leading padding, the button widened for it:
// the label of a button whose work is under way.
void showBusy(StudioButton* button);

// Calls ONTAP when a left click is released inside WIDGET.
void onTap(QWidget* widget, std::function<void()> onTap);

// The bar tone a ticket row takes from its priority.
VXTicketBarTone barTone(VXPriority priority);

using review::qs;

}  // namespace vd::app::workspace::reviewkit
