#pragma once

#include <QWidget>

#include "app/DesignSystem/AdaptiveColor.hpp"

namespace vd::app {

// A small capsule label with an optional dot and symbol, in seven tones. Its
// height is the label size + 10.5 points.
class StudioPill : public QWidget {
    Q_OBJECT
public:
    enum class Tone { success, warn, accent, neutral, gold, barSuccess, barWarn };

    StudioPill(const QString& text, Tone tone, QWidget* parent = nullptr);

    void setText(const QString& text);
    void setIcon(const QString& symbolName);  // empty: none
    void setTone(Tone tone);
    void setDot(bool dot);
    void setSize(double size);  // label font size (default 11)

    QString text() const { return text_; }
    Tone tone() const { return tone_; }
    double size() const { return size_; }

    static AdaptiveColor dotColor(Tone tone);
    static AdaptiveColor textColor(Tone tone);
    static AdaptiveColor fillColor(Tone tone);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    Tone tone_;
    QString icon_;
    bool dot_ = false;
    double size_ = 11;
};

}  // namespace vd::app
