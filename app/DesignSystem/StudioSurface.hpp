#pragma once

#include <QWidget>

namespace vd::app {

// A rounded surface behind its content: the main windows' card, the bar that
// stays dark in both looks (its content is drawn in the dark look), or the
// meeting pages' card. It adds no padding: the content's layout brings it.
class StudioSurface : public QWidget {
    Q_OBJECT
public:
    enum class Kind { studioCard, studioBar, dadezCard };

    StudioSurface(Kind kind, double radius, QWidget* parent = nullptr);

    Kind kind() const { return kind_; }
    double radius() const { return radius_; }
    void setRadius(double radius);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Kind kind_;
    double radius_;
};

// Shorthands that wrap a content widget (which keeps its own margins).
StudioSurface* studioCard(QWidget* content, double radius, QWidget* parent = nullptr);
StudioSurface* studioBar(QWidget* content, double radius, QWidget* parent = nullptr);
StudioSurface* dadezCard(QWidget* content, double radius, QWidget* parent = nullptr);

}  // namespace vd::app
