/*
 * Builds two small widgets for the review's views and hands each back under the parent passed in;
 * with a null parent the caller owns the result.
 */
#include "app/MeetingWorkspace/Review/view/ReviewViewKit.hpp"

#include <QHBoxLayout>
#include <QLabel>

#include "app/DesignSystem/Hairline.hpp"
#include "app/DesignSystem/TokenLabel.hpp"

namespace vd::app::workspace::review {

QLabel* styledLabel(const QString& text, double size, Studio::Weight weight, const AdaptiveColor& color, bool wrap,
                    QWidget* parent) {
    // The colour is taken in the window's look each time the text is drawn.
    auto* label = new TokenLabel(text, Studio::font(size, weight), color, parent);
    label->setWordWrap(wrap);
    return label;
}

QWidget* divider(int horizontal, int vertical, QWidget* parent) {
    // The holder carries the margins so the line can stay 1 high: with a vertical of 8 the divider
    // asks for 8 + 1 + 8 = 17.
    auto* holder = new QWidget(parent);
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(horizontal, vertical, horizontal, vertical);
    auto* line = new Hairline(Qt::Horizontal, holder);
    line->setFixedHeight(1);
    layout->addWidget(line);
    return holder;
}

}  // namespace vd::app::workspace::review
