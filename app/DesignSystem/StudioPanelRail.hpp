#pragma once

#include <QList>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <functional>

namespace vd::app {

// A narrow vertical strip of icon tabs with badges, 48 points wide. It never
// changes the selection itself: a click calls onSelect with the tab, also
// for the tab already selected.
class StudioPanelRail : public QWidget {
    Q_OBJECT
public:
    struct Item {
        QVariant tab;
        QString label;  // tooltip and accessible name
        QString icon;   // symbol name
        int unread = 0;
        int count = 0;
    };

    StudioPanelRail(QList<Item> items, QVariant selection, std::function<void(const QVariant&)> onSelect,
                    QWidget* parent = nullptr);
    ~StudioPanelRail() override;

    void setItems(QList<Item> items);
    void setSelection(const QVariant& selection);  // an invalid variant: none
    QVariant selection() const { return selection_; }
    const QList<Item>& items() const { return items_; }

    // The badge number of an item (its unread count when there is any, else
    // its count), and the badge's text: the number below 100, else "99+".
    static int badge(const Item& item);
    static QString badgeText(int badge);
    // Whether an item shows a badge (not selected and a badge of 1 or more).
    bool showsBadge(int index) const;
    bool isSelected(int index) const;
    // The accessible name: the label, plus ", <n> unread" when unread.
    static QString accessibilityLabel(const Item& item);
    QWidget* tabButton(int index) const;

    QSize sizeHint() const override;

    // Badges poke out past the rail's edge, so they are drawn on a layer
    // above the rail in its parent (or inside the rail when it has none).
    QWidget* badgeLayer() const { return badges_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    void rebuild();
    void placeBadges();

    QList<Item> items_;
    QVariant selection_;
    std::function<void(const QVariant&)> onSelect_;
    QList<QWidget*> buttons_;
    QPointer<QWidget> badges_;
};

}  // namespace vd::app
