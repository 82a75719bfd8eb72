#include "app/MeetingWorkspace/Info/view/InfoViewKit.hpp"

#include <QHBoxLayout>
#include <QPalette>

#include "app/DesignSystem/LookBinding.hpp"
#include "app/DesignSystem/DadezTheme.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/Spinner.hpp"
#include "app/DesignSystem/TokenLabel.hpp"

namespace vd::app::workspace::info {

QString qs(const std::string& text) { return QString::fromStdString(text); }

QLabel* infoText(const QString& text, double size, QWidget* parent, const AdaptiveColor* color, int weight) {
    // The page's face in design sizes, as every other text of the page.
    const QFont font = Studio::font(size, Studio::weightOf(weight));
    // The colour is resolved as the text is drawn, in the look of the
    // window it ends up in: a label is made before its card is placed, when
    // only the application's look is known. Without a colour of its own the
    // text is the muted ink.
    auto* label = new TokenLabel(text, font, color ? *color : Studio::muted, parent);
    label->setWordWrap(true);
    return label;
}

PointerButton* infoButton(const QString& text, QWidget* parent, const QString& extraStyle) {
    auto* button = new PointerButton(literalAmpersands(text), parent);
    // Drawn in the tokens of the window's look, not the desktop's palette
    // (a light button on a dark tab).
    tokenStyleSheet(button, [extraStyle](Appearance look) {
        return QString(
                   "QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: 7px; "
                   "padding: 5px 10px; %6 }"
                   "QPushButton:hover { background: %4; }"
                   "QPushButton:disabled { color: %5; }"
                   "QPushButton:flat { background: transparent; border: none; }"
                   "QPushButton:flat:hover { background: %4; }")
            .arg(Studio::soft.resolve(look).name(), Studio::ink.resolve(look).name(),
                 Studio::hairline.resolve(look).name(), Studio::chip.resolve(look).name(),
                 Studio::muted.resolve(look).name(), extraStyle);
    });
    return button;
}

QWidget* spinnerRow(const QString& text, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(7);
    layout->addWidget(new Spinner(row, 12));
    layout->addWidget(infoText(text, 11.5, row));
    layout->addStretch();
    row->setAccessibleName(text);
    return row;
}

QFrame* infoCard(QWidget* parent) {
    auto* frame = new QFrame(parent);
    frame->setObjectName("infoCard");
    tokenStyleSheet(frame, [](Appearance look) {
        return QString("QFrame#infoCard { background: %1; border: 1px solid %2; border-radius: 9px; }")
            .arg(DadezTheme::card.resolve(look).name(), DadezTheme::hairline.resolve(look).name());
    });
    return frame;
}

void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        if (QLayout* inner = item->layout()) clearLayout(inner);
        delete item;
    }
}

}  // namespace vd::app::workspace::info
