#pragma once

#include <QWidget>

class QPainter;

namespace vd::app {

// The program's round mascot mark: a pale face with two eyes in a blue ring,
// optionally glowing; drawn from vectors at any size (a 36-unit design grid).
class BuddyMark : public QWidget {
    Q_OBJECT
public:
    explicit BuddyMark(double size = 36, bool glow = false, QWidget* parent = nullptr);

    double markSize() const { return size_; }
    bool glow() const { return glow_; }
    void setGlow(bool glow);

    // Paints the mark into the square of side size at the painter's origin.
    static void paint(QPainter& painter, double size, bool glow);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double size_;
    bool glow_;
};

}  // namespace vd::app
