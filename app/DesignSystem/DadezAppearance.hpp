#pragma once

#include <QObject>
#include <QPalette>

#include <optional>

#include "app/DesignSystem/AdaptiveColor.hpp"

class QWidget;

namespace vd::app {

// The user's appearance choice, kept in the user defaults (QSettings of the
// application) under "dadezAppearance": "system" (the default, follow the
// desktop), "light" or "dark"; any other value counts as "system".
//
// Resolution of adaptive colours for a widget: the nearest override on the
// widget or an ancestor, across parent windows too (bars force dark, windows
// carry the choice they were given, and a dialog or popup takes the look of
// the window it belongs to), else the application's appearance, else the
// desktop's colour scheme (xdg-desktop-portal "color-scheme", or the palette's
// lightness where no portal answers).
//
// Stock widgets (scroll bars, plain buttons, combo boxes, progress bars,
// menus, dialogs) draw from their window's palette, so every window is given
// the palette of its look, built from the tokens, when it is first polished
// and again whenever its look may have changed.
class DadezAppearance : public QObject {
    Q_OBJECT
public:
    static constexpr const char* settingsKey = "dadezAppearance";

    // The appearance of the stored choice; none for "system". Reads the
    // settings on every call.
    static std::optional<Appearance> current();
    // Stores a choice string ("system", "light", "dark") without applying it.
    static void store(const QString& choice);
    // The stored string, "system" when absent.
    static QString storedChoice();

    // Applies the stored choice to the application and to every open window
    // (clearing their own appearance for "system"), repaints them and emits
    // changed().
    static void apply();

    // The appearance the widget is drawn in (see above). With no widget: the
    // application's, else the desktop's.
    static Appearance effective(const QWidget* widget = nullptr);
    // The application-wide appearance set by apply(); none follows the desktop.
    static std::optional<Appearance> applicationAppearance();

    // Gives a window (or any widget subtree) its own appearance, or clears it.
    static void setAppearance(QWidget* widget, std::optional<Appearance> appearance);
    // Makes a window of the desktop's own surfaces (the status item's menu)
    // take the desktop's colour scheme whatever the user's choice.
    static void followDesktop(QWidget* window);
    static std::optional<Appearance> ownAppearance(const QWidget* widget);

    // The desktop's colour scheme, read once from the portal (and kept up to
    // date by its change signal), else the application palette's lightness.
    static Appearance systemAppearance();

    // The palette stock widgets draw with in the given look: window, text,
    // fields, buttons and separators from the design tokens; selections and
    // progress in the brand colour.
    static QPalette palette(Appearance appearance);
    // Gives a window (and what it holds) the palette of its current look.
    static void restyle(QWidget* window);

    // Emits changed() whenever the resolved appearance may have changed.
    static DadezAppearance* instance();

signals:
    void changed();

private:
    explicit DadezAppearance(QObject* parent = nullptr);
};

}  // namespace vd::app
