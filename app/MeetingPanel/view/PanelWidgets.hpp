#pragma once

// The small building blocks the panel's faces share: its colours (the
// panels are always dark), a one-line label that truncates at its tail, and
// a rounded box with a fill and a border.

#include <QLabel>
#include <QWidget>

class QLayout;
class QScrollArea;

#include "app/DesignSystem/AdaptiveColor.hpp"
#include "app/DesignSystem/Studio.hpp"

namespace vd::app::panel {

// Takes every item out of LAYOUT; its widgets go once control returns to
// the event loop, so a row may clear the list it sits in from its own click.
void clearLayout(QLayout* layout);

// Makes SCROLL a frameless, see-through scroller of DOCUMENT that scrolls
// only up and down, the document as wide as the view, from its top.
void setClearDocument(QScrollArea* scroll, QWidget* document);

inline QColor darkColor(const AdaptiveColor& color) { return color.resolve(Appearance::dark); }
QColor rgbColor(std::uint32_t rgb);
// The desktop's label and secondary-label colours of the dark look.
QColor labelColor();
QColor secondaryLabelColor();

// One line, cut with "…" at its tail when narrower than its text; the full
// text stays in text().
class PanelLabel : public QLabel {
    Q_OBJECT
public:
    PanelLabel(const QString& text, double size, Studio::Weight weight, const QColor& color, QWidget* parent = nullptr);
    void setFullText(const QString& text);
    QString fullText() const { return full_; }
    void setColor(const QColor& color);
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();
    QString full_;
};

// A rounded rectangle with a fill and a one-point border, under its children.
class RoundedBox : public QWidget {
    Q_OBJECT
public:
    RoundedBox(double radius, QColor fill, QColor border, QWidget* parent = nullptr);
    void setBorder(const QColor& border);
    void setFill(const QColor& fill);
    QColor border() const { return border_; }
    QColor fill() const { return fill_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double radius_;
    QColor fill_;
    QColor border_;
};

}  // namespace vd::app::panel
