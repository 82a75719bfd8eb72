#pragma once

// What every floating overlay (the dictation overlays, the meeting
// recording's banner) is made of: the dark pill surface,
// the borderless always-on-top panel that carries it without taking focus
// from the application the user works in, the draining timer bar and the
// overlays' pill buttons.

#include <QColor>
#include <QFont>
#include <QString>
#include <QElapsedTimer>
#include <QWidget>

#include "app/DesignSystem/FloatingPanel.hpp"

#include <functional>
#include <optional>

class QPropertyAnimation;
class QTimer;

namespace vd::app {

class PointerButton;

// The overlays' fixed colours (sRGB).
namespace HUDPalette {
QColor ink();        // #F2F4F8
QColor todo();       // #9AA6FF
QColor errorFill();  // #3A1418 at 0.97
QColor brand();      // red 0.29, green 0.23, blue 1.0: prominent buttons
}  // namespace HUDPalette

// The width TEXT takes in FONT: the font's real advance rounded up, so a
// label that wide shows it whole.
int textWidth(const QFont& font, const QString& text);
// TEXT for a label WIDTH wide: whole when it fits, elided only beyond.
QString fittedText(const QFont& font, const QString& text, int width);

// The rounded pill surface: dark fill with a 1-point edge, or red-tinted
// while it carries an error.
class HUDPillView : public QWidget {
    Q_OBJECT
public:
    explicit HUDPillView(QWidget* parent = nullptr);

    std::optional<double> cornerRadiusOverride;
    bool errorTint() const { return errorTint_; }
    void setErrorTint(bool tint);
    // min(height / 2, 28) unless overridden.
    double cornerRadius() const;
    QColor fillColor() const;
    QColor edgeColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool errorTint_ = false;
};

// The thin bar along a pill's bottom that drains over a lifetime.
class TimerBar : public QWidget {
    Q_OBJECT
public:
    // Placed 16 from the pill's left edge, WIDTH wide, its centre 6 above the
    // pill's bottom; drains from full to empty over LIFETIME_MS.
    TimerBar(QWidget* pill, int width, int lifetimeMs);
    // 1 at the start, 0 at the end of the lifetime (and after it).
    double fraction() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int lifetimeMs_;
    QElapsedTimer clock_;
    QTimer* tick_;
};

// An overlay button: a pointer-cursor button without border, 7-point
// corners, design font 11 semibold, the brand fill when PROMINENT, a faint
// white otherwise.
PointerButton* pillButton(const QString& title, bool prominent, int height, int minimumWidth, QWidget* parent);

}  // namespace vd::app
