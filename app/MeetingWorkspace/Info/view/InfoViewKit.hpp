#pragma once

// Small pieces the info room's widgets share: texts in the room's sizes
// and colours, buttons with the pointing hand, a labelled spinner, and
// emptying a layout before it is filled again.

#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QString>

#include <string>

#include "app/DesignSystem/AdaptiveColor.hpp"
#include "app/DesignSystem/PointerButton.hpp"

namespace vd::app::workspace::info {

QString qs(const std::string& text);
// A wrapping label of SIZE points in COLOR (secondary text when none),
// drawn in the look of the window that shows it.
QLabel* infoText(const QString& text, double size, QWidget* parent, const AdaptiveColor* color = nullptr,
                 int weight = 400);
PointerButton* infoButton(const QString& text, QWidget* parent, const QString& extraStyle = {});
// A small spinner beside TEXT.
QWidget* spinnerRow(const QString& text, QWidget* parent);
// A framed card (the card fill, a hairline border, corner radius 9).
QFrame* infoCard(QWidget* parent);
// Removes and deletes every item of LAYOUT (widgets included).
void clearLayout(QLayout* layout);

}  // namespace vd::app::workspace::info
