#pragma once

#include <QWidget>

namespace vd::app {

// A 1-point separator line in the hairline token of its look (never the
// style's black): horizontal unless made vertical.
class Hairline : public QWidget {
public:
    explicit Hairline(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);
    QColor color() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace vd::app
