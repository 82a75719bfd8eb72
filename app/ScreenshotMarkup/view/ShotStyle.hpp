#pragma once

// The accent of the screenshot tool's windows: selection outlines, handle
// rings, the overlay's hovered window.

#include <QColor>

namespace vd::app::shots {

inline QColor shotAccent() { return QColor(79, 99, 255); }

}  // namespace vd::app::shots
