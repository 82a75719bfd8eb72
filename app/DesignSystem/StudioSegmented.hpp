#pragma once

#include <QList>
#include <QVariant>
#include <QWidget>

#include <optional>

namespace vd::app {

// A segmented selector: segments share the width equally on a rounded track.
// Tabs are any values comparable for equality (held in QVariant). It takes
// the keyboard focus (the arrow keys choose the segment beside, Home and End
// the first and last), and a screen reader meets it as a tab list whose
// tabs are chosen by their press action, as a click chooses them.
class StudioSegmented : public QWidget {
    Q_OBJECT
public:
    struct Item {
        QVariant tab;
        QString title;
        std::optional<QString> count;  // shown after the title in the accent colour
    };

    explicit StudioSegmented(QList<Item> items, bool inCard = false, QWidget* parent = nullptr);

    void setItems(QList<Item> items);
    const QList<Item>& items() const { return items_; }
    QVariant selection() const { return selection_; }
    // Sets the selection without emitting anything (the binding's value).
    void setSelection(const QVariant& tab);
    bool inCard() const { return inCard_; }
    bool isSelected(int index) const;

    double segmentHeight() const { return inCard_ ? 32 : 36; }
    // The rectangle of one segment.
    QRectF segmentRect(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Chooses segment INDEX as a click on it does.
    void activate(int index);

signals:
    // A segment was clicked: its tab has been written to the selection (also
    // when it was already selected).
    void selectionWritten(const QVariant& tab);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    int indexAt(const QPointF& pos) const;

    QList<Item> items_;
    QVariant selection_;
    bool inCard_;
    int pressed_ = -1;
};

}  // namespace vd::app
