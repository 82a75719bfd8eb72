#pragma once

#include <QAbstractButton>

class QPainter;

namespace vd::app {

// The one button of the main windows, in ten kinds. Pressed: fill at 82 %;
// disabled: the whole button at 45 %; the pointing hand while enabled.
class StudioButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Kind { accent, dark, outline, dashed, record, stop, onBar, onBarLight, barIcon, quiet };

    StudioButton(Kind kind, double height, const QString& text = {}, QWidget* parent = nullptr);

    Kind kind() const { return kind_; }
    // A button whose look follows a state (outline once chosen, dashed
    // before).
    void setKind(Kind kind);
    double buttonHeight() const { return height_; }
    // Stretch to the width of the container.
    void setFullWidth(bool fullWidth);
    bool fullWidth() const { return fullWidth_; }
    // A symbol shown instead of text (barIcon buttons), or before it.
    void setSymbol(const QString& name);
    QString symbol() const { return symbol_; }

    double cornerRadius() const;
    double horizontalPadding() const;
    QFont labelFont() const;
    // The label and fill colours for the look this button is drawn in.
    QColor foregroundColor() const;
    QColor backgroundColor() const;

    // The same for a button of KIND drawn inside IN (for controls that take
    // a button's look around content of their own), and its frame: fill,
    // border and corners, pressed when DOWN.
    static QColor foregroundOf(Kind kind, const QWidget* in);
    static QColor backgroundOf(Kind kind, const QWidget* in);
    static double radiusOf(Kind kind, double height);
    static void paintFrame(QPainter& p, const QRectF& rect, Kind kind, double height, const QWidget* in, bool down);
    // The ring a control reached by the keyboard wears, so the one Space
    // acts on is plain to see: white inside a coloured fill (ON_FILL), the
    // accent at the edge of a light one.
    static void paintFocusRing(QPainter& p, const QRectF& rect, double radius, const QWidget* in, bool onFill);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void paintLook(QPainter& p) const;

    Kind kind_;
    double height_;
    bool fullWidth_ = false;
    QString symbol_;
};

}  // namespace vd::app
