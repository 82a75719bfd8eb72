#pragma once

#include <QWidget>

#include <array>

#include "app/DesignSystem/AdaptiveColor.hpp"

namespace vd::app {

// A five-bar audio level meter with a caption under it.
class StudioLevelBars : public QWidget {
    Q_OBJECT
public:
    struct Bar {
        bool lit = false;
        double height = 0;  // points, at least 4
    };
    // Relative heights of the five bars, left to right.
    static constexpr std::array<double, 5> profile{0.45, 0.8, 1.0, 0.65, 0.35};

    StudioLevelBars(float level, AdaptiveColor color, const QString& caption, QWidget* parent = nullptr);

    void setLevel(float level);
    float level() const { return level_; }
    QString caption() const { return caption_; }

    // The bars for a level (0…1); a level that is not a finite number counts
    // as 0.
    static std::array<Bar, 5> bars(float level);
    // The whole percentage announced for a level (truncated toward zero; 0
    // for a non-finite level).
    static long long percent(float level);
    // "<caption> level" and "<n> percent".
    QString accessibilityLabel() const;
    QString accessibilityValue() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void updateAccessibility();

    float level_;
    AdaptiveColor color_;
    QString caption_;
};

}  // namespace vd::app
