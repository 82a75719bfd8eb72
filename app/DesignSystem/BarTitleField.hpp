#pragma once

#include <QLineEdit>

namespace vd::app {

// The meeting title as an editable line on a dark header bar: no frame, a
// clear background, the bar's ink in the text font at POINT_SIZE semibold,
// "Untitled meeting" while empty.
QLineEdit* barTitleField(double pointSize, QWidget* parent = nullptr);

}  // namespace vd::app
