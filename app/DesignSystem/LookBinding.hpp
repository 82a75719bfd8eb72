#pragma once

// Colours that a widget takes once (its palette, a style sheet) rather than
// resolving at every paint: bound here, they are taken again whenever the
// widget's look may have changed (the user's choice applied, the desktop's
// scheme changing, the widget put into a window of another look). A colour
// resolved once at construction keeps the look of that moment, and a widget
// built before it is placed resolves for no window at all.
//
// Prefer a widget that resolves its tokens as it paints (tokenLabel, the
// Studio controls); these are for stock widgets that draw from their palette
// or their style sheet.

#include <QString>

#include <functional>

#include "app/DesignSystem/AdaptiveColor.hpp"

class QLineEdit;
class QWidget;

namespace vd::app {

// Runs APPLY(widget, look) now and whenever the widget's look differs from
// the one it last ran for. APPLY must not depend on anything else that
// changes (it is not run again for that).
void followLook(QWidget* widget, std::function<void(QWidget*, Appearance)> apply);

// The widget's text (window text, text and button text)
// in COLOR.
void tintText(QWidget* widget, AdaptiveColor color);
// The widget's own ground, filled with COLOR (the window role, auto-filled).
void tintGround(QWidget* widget, AdaptiveColor color);
// SHEET, made for the look, as the widget's style sheet.
void tokenStyleSheet(QWidget* widget, std::function<QString(Appearance)> sheet);

// A field drawn on the ground it sits on: no frame and no fill of its own,
// its text in TEXT and its placeholder in PLACEHOLDER. (A style sheet on a
// field takes its placeholder from the palette of the moment it was
// polished, often the desktop's: black on a dark ground.)
void plainField(QLineEdit* field, AdaptiveColor text, AdaptiveColor placeholder);

}  // namespace vd::app
