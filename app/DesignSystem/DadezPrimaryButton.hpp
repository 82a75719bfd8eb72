#pragma once

#include <QAbstractButton>

namespace vd::app {

// The filled primary button of the setup and meeting pages: white label,
// 14 × 9 points of padding, #3547E0 fill (80 % while pressed) with radius 10,
// drawn at 45 % when disabled, the pointing hand while enabled, a white ring
// inside the fill while it has the keyboard focus. It keeps the font of its
// surroundings.
class DadezPrimaryButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit DadezPrimaryButton(const QString& text, QWidget* parent = nullptr);

    QColor fillColor() const;  // as currently shown
    // The label as drawn: text() with "&&" shown as "&".
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
};

}  // namespace vd::app
