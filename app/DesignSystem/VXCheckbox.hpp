#pragma once

#include <QAbstractButton>

namespace vd::app {

class BoolBinding;

// A small square checkbox bound to a caller's Boolean, with an optional mixed
// look (the caller's partial selection; the box never changes it). Clicking
// flips the binding.
class VXCheckbox : public QAbstractButton {
    Q_OBJECT
public:
    VXCheckbox(BoolBinding* isOn, bool isMixed, double size, double radius, const QString& label,
               QWidget* parent = nullptr);

    void setMixed(bool mixed);
    bool isMixed() const { return mixed_; }
    bool isOn() const;
    bool filled() const { return isOn() || mixed_; }
    // "minus" while mixed and not on, "checkmark" when filled otherwise, "" when empty.
    QString glyph() const;
    // "mixed", "checked" or "unchecked".
    QString accessibilityValue() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    BoolBinding* isOn_;
    bool mixed_;
    double size_;
    double radius_;
};

}  // namespace vd::app
