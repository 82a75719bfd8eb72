#pragma once

#include <QColor>
#include <QWidget>

#include <optional>

namespace vd::app {

// The rounded, bordered dark background of the floating panels: #10131A at
// 97 % with a 1-point #2A2F3D border, radius 14 unless overridden.
class DadezPanelSurface : public QWidget {
    Q_OBJECT
public:
    explicit DadezPanelSurface(QWidget* parent = nullptr);

    void setCornerRadiusOverride(std::optional<double> radius);
    std::optional<double> cornerRadiusOverride() const { return radiusOverride_; }
    double cornerRadius() const { return radiusOverride_.value_or(14.0); }
    // The border: the surface's own edge colour, or COLOR, WIDTH points wide.
    void setEdge(std::optional<QColor> color, double width = 1.0);
    QColor edgeColor() const;
    double edgeWidth() const { return edgeWidth_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<double> radiusOverride_;
    std::optional<QColor> edge_;
    double edgeWidth_ = 1.0;
};

}  // namespace vd::app
