#pragma once

#include <QPushButton>

namespace vd::app {

// TEXT for a button's label with every "&" kept as itself: a single one
// would be taken as the mark of a keyboard mnemonic, hidden from the label
// and dropped from the name a screen reader hears.
inline QString literalAmpersands(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }

// A plain push button whose only addition is the pointing-hand cursor while
// the pointer is over it and it is enabled (the arrow otherwise). Its users
// style it.
class PointerButton : public QPushButton {
    Q_OBJECT
public:
    explicit PointerButton(QWidget* parent = nullptr);
    explicit PointerButton(const QString& text, QWidget* parent = nullptr);

protected:
    void enterEvent(QEnterEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void pointerOver();
};

}  // namespace vd::app
