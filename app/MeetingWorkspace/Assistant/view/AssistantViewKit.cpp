/*
 * Builds the fonts and symbol-led labels used by the review's widgets. symbolLabel takes its text
 * font from reviewFont and returns a plain row widget that owns the icon, the label and their
 * layout.
 */
#include "app/MeetingWorkspace/Assistant/view/AssistantViewKit.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>

#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/Symbols.hpp"
#include "app/DesignSystem/TokenLabel.hpp"

namespace vd::app::workspace {

QFont reviewFont(const QWidget* parent, double pointSize, QFont::Weight weight) {
    // Without a parent the application font stands in, so a null PARENT is allowed.
    QFont font = parent ? parent->font() : QApplication::font();
    font.setPointSizeF(pointSize);
    font.setWeight(weight);
    return font;
}

QWidget* symbolLabel(const QString& symbol, const QString& text, double pointSize, const QColor& color, bool wrap,
                     QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    auto* icon = new QLabel(row);
    icon->setPixmap(symbolPixmap(symbol, pointSize, Studio::Weight::medium, color, row->devicePixelRatioF()));
    auto* label = tokenLabel(text, reviewFont(row, pointSize), Studio::ink, row, wrap);
    // HexArgb keeps the alpha, which the default colour name drops: an alpha of 0.6 is written as
    // 99 ahead of the colour digits.
    label->setStyleSheet(QStringLiteral("color: %1").arg(color.name(QColor::HexArgb)));
    // Top alignment keeps the symbol beside the first line when the text wraps.
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addWidget(label, 1);
    row->setAccessibleName(text);
    return row;
}

}  // namespace vd::app::workspace
