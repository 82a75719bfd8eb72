#pragma once

// The pieces of the markup editor's toolbar: icon glyphs for the tools and
// the history commands, colour swatches, stroke weights, the clipboard
// status and the flash pill that replaces it for a moment, and the plain
// bars the toolbar and the hint line sit on.

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>

#include "app/DesignSystem/StudioPill.hpp"
#include "app/ScreenshotMarkup/core/Markup.hpp"

class QGraphicsOpacityEffect;
class QVariantAnimation;

namespace vd::app::shots {

// A surface-coloured strip with a hairline along its top or bottom edge.
class EditorBar : public QWidget {
    Q_OBJECT
public:
    enum class Edge { top, bottom };
    EditorBar(Edge hairline, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    Edge edge_;
};

// A 29 × 30 icon button: accent-tinted on a soft accent when checked, a chip
// background while hovered, drawn at 35 % when disabled. Icon-only, so its
// accessible name is set apart from the tooltip.
class ToolbarGlyph : public QAbstractButton {
    Q_OBJECT
public:
    ToolbarGlyph(const QString& symbol, const QString& accessibleName, const QString& help, QWidget* parent = nullptr);

    QString symbol() const { return symbol_; }
    bool hovering() const { return hovering_; }
    QSize sizeHint() const override { return {29, 30}; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void changeEvent(QEvent* e) override;
    // Checked only as the model says: a click asks, it does not toggle.
    void nextCheckState() override {}

private:
    QString symbol_;
    bool hovering_ = false;
};

// One colour choice: an 18-point dot (white and black with a muted ring)
// inside a 24-point ring that is the accent when chosen.
class ColorSwatch : public QAbstractButton {
    Q_OBJECT
public:
    ColorSwatch(MarkupColor color, QWidget* parent = nullptr);
    MarkupColor color() const { return color_; }
    QSize sizeHint() const override { return {24, 24}; }

protected:
    void paintEvent(QPaintEvent* e) override;
    bool hitButton(const QPoint& pos) const override;
    void nextCheckState() override {}

private:
    MarkupColor color_;
};

// One stroke weight: a 16-wide capsule 2.5, 4 or 7 high in a 28 × 30 cell.
class WeightGlyph : public QAbstractButton {
    Q_OBJECT
public:
    WeightGlyph(MarkupWeight weight, QWidget* parent = nullptr);
    MarkupWeight weight() const { return weight_; }
    QSize sizeHint() const override { return {28, 30}; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void nextCheckState() override {}

private:
    MarkupWeight weight_;
};

// Whether the clipboard holds the current edit, does not, or is about to:
// a symbol and a line of text, or the symbol alone when the toolbar has no
// room for the text.
class ClipboardStatus : public QWidget {
    Q_OBJECT
public:
    enum class State { current, behind, copying };

    explicit ClipboardStatus(QWidget* parent = nullptr);

    void setState(State state);
    State state() const { return state_; }
    QString text() const;
    QString symbol() const;
    // Whether the text is shown beside the symbol at the current width.
    bool showsText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    State state_ = State::current;
};

// The transient message ("Copied", "Saved to …") as a success pill with a
// check; clickable when it reveals a saved file. It fades in when shown and
// out before it is hidden.
class FlashPill : public QAbstractButton {
    Q_OBJECT
public:
    explicit FlashPill(QWidget* parent = nullptr);

    // Shows TEXT (fading in when it was hidden).
    void showText(const QString& text);
    // Fits the pill within ROOM: the whole text where it fits, else the
    // text cut short, else the check alone (the accessible name keeps the
    // whole text).
    void fitTo(int room);
    // Fades out, then hides; DONE runs once it is hidden.
    void fadeOut(std::function<void()> done);
    QString pillText() const { return text_; }
    // What the pill shows of it.
    QString shownText() const { return pill_->text(); }
    double opacity() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override {}

private:
    // An animation (not started) from the current opacity to OPACITY; it
    // replaces one still running.
    QVariantAnimation* fadeTo(double opacity);

    void fit();

    StudioPill* pill_ = nullptr;
    QString text_;
    QSize ideal_;        // with the whole text
    int room_ = 1 << 20;
    QGraphicsOpacityEffect* effect_ = nullptr;
    QPointer<QVariantAnimation> fade_;
    bool leaving_ = false;
};

// The toolbar's status slot: the clipboard status, or the flash pill over
// it, both at the slot's right end. Whatever the flash says, it takes only
// the slot's room: the rest of the toolbar keeps its size.
class StatusSlot : public QWidget {
public:
    StatusSlot(ClipboardStatus* status, FlashPill* pill, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* e) override;

private:
    void layOut();
    ClipboardStatus* status_;
    FlashPill* pill_;
};

}  // namespace vd::app::shots
