#pragma once

// Whether a review section shows its buttons whole at the width it is given.

#include <QWidget>

#include <string>

#include "app/DesignSystem/StudioButton.hpp"

namespace vd::test {

// The texts of WIDGET's shown buttons that do not lie whole inside it (cut
// by its edge, or narrower than their text); empty when none.
inline std::string cutControls(QWidget* widget) {
    std::string out;
    for (auto* button : widget->findChildren<app::StudioButton*>()) {
        if (!button->isVisibleTo(widget)) continue;
        const QRect at(button->mapTo(widget, QPoint(0, 0)), button->size());
        if (!widget->rect().contains(at) || button->width() < button->sizeHint().width())
            out += button->text().toStdString() + "; ";
    }
    return out;
}

}  // namespace vd::test
