#pragma once

// What every window of the first run is checked for on the screen: text
// contrast against what it is drawn on, fitting the screen, an icon; and the
// screenshots kept for a person to look at.

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class QWidget;

namespace vd::test {

inline constexpr int kScreenWidth = 1024;
inline constexpr int kScreenHeight = 600;

struct TextContrast {
    QString text;
    double ratio = 0;
};

// Every shown, enabled text of WINDOW (labels, buttons, combo boxes, fields)
// with the contrast of its drawn glyphs against the colour around them.
// Texts in a scrolling area are scrolled into view first.
std::vector<TextContrast> textContrasts(QWidget* window);

// The texts below MINIMUM, one "ratio: text" line each.
QStringList lowContrastTexts(QWidget* window, double minimum = 4.5);

// The texts that run past the right edge of their scrolling area or window
// (cut off, or hidden under a scroll bar), and pages wider than their view.
QStringList cutOffTexts(QWidget* window);

// Whether the window's frame lies inside the free area of its screen.
bool fitsScreen(const QWidget* window);
// Whether WIDGET is shown entirely on the screen (not cut off by the
// window's edge or the screen's).
bool wholeOnScreen(const QWidget* widget);

// Saves the window as <screenshots>/<name>.png.
void saveScreenshot(QWidget* window, const QString& name);

// Lets the event loop run until DONE or the time runs out.
bool waitUntil(const std::function<bool()>& done, int ms = 10000);

}  // namespace vd::test
