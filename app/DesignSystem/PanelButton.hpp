#pragma once

#include <QAbstractButton>

#include <functional>

class QPainter;

namespace vd::app {

// The themed button of the floating panels and overlays, in four kinds,
// titled (30 points high, its content width + 26) or glyph-only (26 × 26,
// when created with an empty title). Hover lightens and pressing darkens its
// fill; disabled it is drawn at 40 %; the pointing hand shows while the
// pointer is over it, enabled or not.
class PanelButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Kind { primary, quiet, icon, destructive };

    PanelButton(Kind kind, const QString& title, const QString& symbol, std::function<void()> action,
                QWidget* parent = nullptr);

    // Replaces the symbol (12-point semibold); an unknown name keeps the old one.
    void setSymbol(const QString& name);

    Kind kind() const { return kind_; }
    bool glyphOnly() const { return glyphOnly_; }
    bool hovering() const { return hovering_; }
    bool pressed() const { return pressed_; }
    QString symbol() const { return symbol_; }
    double symbolPointSize() const { return symbolSize_; }

    // Colours of this kind and form: at rest, and as currently shown.
    QColor restBackground() const;
    QColor shownBackground() const;
    QColor borderColor() const;  // transparent for titled buttons
    QColor foreground() const;
    double cornerRadius() const { return glyphOnly_ ? 8 : 9; }
    // The opacity the whole button is drawn at: 1 enabled, 0.4 disabled.
    double drawOpacity() const { return isEnabled() ? 1.0 : 0.4; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void cursorUpdate();
    // The button as it looks enabled, drawn by P.
    void paintLook(QPainter& p) const;

    Kind kind_;
    bool hovering_ = false;
    bool pressed_ = false;
    bool glyphOnly_;
    std::function<void()> onAction_;
    QString symbol_;
    double symbolSize_;
};

}  // namespace vd::app
