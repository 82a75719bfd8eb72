#pragma once

// The readability of every text a window paints, for the tests and walks
// that open the program's windows and pages.
//
// A window is painted twice: once as it looks (the pixels behind each text)
// and once into a recording device that keeps every run of text with the
// colour it is drawn in, the widget that drew it and where it lands. Each
// text's colour is then held against what lies behind it (the most frequent
// colour of the grab under the text), so custom-painted widgets, field
// placeholders, buttons and labels are measured alike. Texts of disabled
// controls and runs without a letter or digit (icons, dots, emoji) are left
// out.
//
// The web notes page is measured by a script run in it (webContrastScript):
// every element that shows text, with its colour and the colours behind it
// composited as the page draws them.

#include <QColor>
#include <QRect>
#include <QString>
#include <QVariant>

#include <functional>
#include <vector>

class QWidget;

namespace vd::test {

// One run of text as painted.
struct PaintedText {
    QString text;
    QString widget;  // the widget that painted it, with its place (describeWidget)
    QWidget* painter = nullptr;
    QRect area;           // in the window's coordinates, the part that shows
    QRgb foreground = 0;  // 0xRRGGBB as drawn over the background (its alpha applied)
    QRgb background = 0;  // 0xRRGGBB
    double ratio = 21;
};

// Every text WINDOW paints now (it must be shown and laid out).
std::vector<PaintedText> paintedTexts(QWidget* window);

// The texts of WINDOW below MINIMUM.
std::vector<PaintedText> contrastFaults(QWidget* window, double minimum = 4.5);
// The texts below MINIMUM in every visible top-level window of the program
// (popups and floating panels included).
std::vector<PaintedText> contrastFaultsInAllWindows(double minimum = 4.5);

// "1.12:1 'Type your notes' painted by QLabel "Microphone" in X > Y", one a
// line, for a failure message.
QString describeFaults(const std::vector<PaintedText>& faults);
// A widget by its class, object name or accessible name, and its ancestors.
QString describeWidget(const QWidget* widget);

// A script that measures every text of a web page the same way and answers
// a JSON array of its faults ({"element", "text", "ratio", "fg", "bg"}).
// BACKDROP is what shows where the page paints nothing of its own.
QString webContrastScript(double minimum = 4.5, QRgb backdrop = 0xFFFFFF);
// The faults from the script's answer (an error entry when it does not read).
std::vector<PaintedText> webContrastFaults(const QVariant& scriptAnswer);
// Runs the script through EVALUATE (a page's script runner, which calls back
// with the answer) and waits for the answer, up to TIMEOUT_MS; a page that
// does not answer is one fault.
std::vector<PaintedText> webContrastFaults(
    const std::function<void(const QString&, std::function<void(const QVariant&)>)>& evaluate, double minimum = 4.5,
    QRgb backdrop = 0xFFFFFF, int timeoutMs = 10000);

}  // namespace vd::test
