#include "app/MeetingWorkspace/Review/view/ReviewViewKit.hpp"

#include <QHBoxLayout>
#include <QLabel>

#include "app/DesignSystem/Hairline.hpp"

namespace vd::app::workspace::review {

QLabel* styledLabel(const QString& text, double size, Studio::Weight weight, const AdaptiveColor& color, bool wrap,
                    QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(Studio::font(size, weight));
    label->setWordWrap(wrap);
    label->setTextFormat(Qt::PlainText);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color.resolve(label));
    label->setPalette(palette);
    return label;
}

QWidget* divider(int horizontal, int vertical, QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(horizontal, vertical, horizontal, vertical);
    auto* line = new Hairline(Qt::Horizontal, holder);
    line->setFixedHeight(1);
    layout->addWidget(line);
    return holder;
}

}  // namespace vd::app::workspace::review
