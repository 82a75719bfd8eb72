#include "app/DesignSystem/StudioSegmented.hpp"

#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include <cmath>
#include <map>

#include "app/DesignSystem/Paint.hpp"
#include "app/DesignSystem/Studio.hpp"

namespace vd::app {
namespace {
constexpr double kInset = 4;
constexpr double kSegmentSpacing = 4;
constexpr double kTitleGap = 5;

// Marks a segmented control for the accessibility factory, which is asked
// about objects without type information too (Qt WebEngine's): never cast.
constexpr const char* kSegmentedMark = "vdSegmented";

// One segment as a screen reader meets it: a tab, selected while chosen,
// that its press action chooses.
class SegmentAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    SegmentAccessible(StudioSegmented* bar, int index) : bar_(bar), index_(index) {}

    bool isValid() const override { return bar_ && index_ < bar_->items().size(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return bar_ ? parent()->window() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(bar_.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::PageTab; }
    void setText(QAccessible::Text, const QString&) override {}

    QString text(QAccessible::Text t) const override {
        if (!isValid() || t != QAccessible::Name) return {};
        const auto& item = bar_->items()[index_];
        return item.count ? item.title + QLatin1Char(' ') + *item.count : item.title;
    }
    QRect rect() const override {
        if (!isValid()) return {};
        const QRect r = bar_->segmentRect(index_).toAlignedRect();
        return {bar_->mapToGlobal(r.topLeft()), r.size()};
    }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        s.selectable = true;
        s.focusable = true;
        s.selected = bar_->isSelected(index_);
        s.focused = s.selected && bar_->hasFocus();
        s.invisible = !bar_->isVisible();
        s.disabled = !bar_->isEnabled();
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    QStringList actionNames() const override {
        return isValid() && bar_->isEnabled() ? QStringList{pressAction()} : QStringList{};
    }
    void doAction(const QString& name) override {
        if (name == pressAction() && isValid() && bar_->isEnabled()) bar_->activate(index_);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<StudioSegmented> bar_;
    int index_;
};

// The control as a tab list of its segments.
class SegmentedAccessible : public QAccessibleWidget {
public:
    explicit SegmentedAccessible(StudioSegmented* bar) : QAccessibleWidget(bar, QAccessible::PageTabList) {}
    ~SegmentedAccessible() override {
        for (const auto& [index, id] : ids_) QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override { return int(bar()->items().size()); }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        auto found = ids_.find(index);
        if (found != ids_.end()) return QAccessible::accessibleInterface(found->second);
        auto* segment = new SegmentAccessible(bar(), index);
        ids_[index] = QAccessible::registerAccessibleInterface(segment);
        return segment;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (const auto& [index, id] : ids_)
            if (QAccessible::accessibleInterface(id) == child) return index < childCount() ? index : -1;
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        const QPointF at = bar()->mapFromGlobal(QPoint(x, y));
        for (int i = 0; i < childCount(); ++i)
            if (bar()->segmentRect(i).contains(at)) return child(i);
        return nullptr;
    }

private:
    StudioSegmented* bar() const { return static_cast<StudioSegmented*>(widget()); }
    mutable std::map<int, QAccessible::Id> ids_;
};

QAccessibleInterface* segmentedFactory(const QString&, QObject* object) {
    if (!object || !object->isWidgetType() || !object->property(kSegmentedMark).toBool()) return nullptr;
    return new SegmentedAccessible(static_cast<StudioSegmented*>(object));
}

}  // namespace

StudioSegmented::StudioSegmented(QList<Item> items, bool inCard, QWidget* parent)
    : QWidget(parent), items_(std::move(items)), inCard_(inCard) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(segmentedFactory);
        return true;
    }();
    (void)factoryInstalled;
    setProperty(kSegmentedMark, true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Reached by Tab, as the buttons are: a click takes no focus, so no
    // keyboard ring is left on the segment the mouse chose.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    paint::markOwnsCursor(this);
}

void StudioSegmented::setItems(QList<Item> items) {
    items_ = std::move(items);
    updateGeometry();
    update();
}

void StudioSegmented::setSelection(const QVariant& tab) {
    if (selection_ == tab) return;
    selection_ = tab;
    update();
    if (QAccessible::isActive()) {
        for (int i = 0; i < items_.size(); ++i) {
            if (!isSelected(i)) continue;
            QAccessibleEvent event(this, hasFocus() ? QAccessible::Focus : QAccessible::Selection);
            event.setChild(i);
            QAccessible::updateAccessibility(&event);
        }
    }
}

void StudioSegmented::activate(int index) {
    if (index < 0 || index >= items_.size()) return;
    setSelection(items_[index].tab);
    emit selectionWritten(selection_);
}

void StudioSegmented::keyPressEvent(QKeyEvent* event) {
    int current = -1;
    for (int i = 0; i < items_.size(); ++i)
        if (isSelected(i)) current = i;
    const int last = int(items_.size()) - 1;
    int next = -1;
    switch (event->key()) {
        case Qt::Key_Left: next = current < 0 ? 0 : std::max(0, current - 1); break;
        case Qt::Key_Right: next = current < 0 ? 0 : std::min(last, current + 1); break;
        case Qt::Key_Home: next = 0; break;
        case Qt::Key_End: next = last; break;
        case Qt::Key_Space:
        case Qt::Key_Select: next = std::max(current, 0); break;
        default: QWidget::keyPressEvent(event); return;
    }
    if (next >= 0 && next <= last && (next != current || event->key() == Qt::Key_Space)) activate(next);
}

void StudioSegmented::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
}

void StudioSegmented::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

bool StudioSegmented::isSelected(int index) const {
    return index >= 0 && index < items_.size() && selection_.isValid() && items_[index].tab == selection_;
}

QRectF StudioSegmented::segmentRect(int index) const {
    const int n = int(items_.size());
    if (n == 0) return {};
    const double inner = width() - 2 * kInset - kSegmentSpacing * (n - 1);
    const double w = inner / n;
    return {kInset + index * (w + kSegmentSpacing), kInset, w, segmentHeight()};
}

QSize StudioSegmented::sizeHint() const {
    double widest = 0;
    for (const Item& item : items_) {
        const QFont f = Studio::font(13.5, Studio::Weight::semibold);
        double w = paint::textWidth(f, item.title);
        if (item.count) w += kTitleGap + paint::textWidth(f, *item.count);
        widest = std::max(widest, w + 24);
    }
    const int n = int(items_.size());
    return {int(std::ceil(2 * kInset + n * widest + kSegmentSpacing * std::max(0, n - 1))),
            int(std::lround(segmentHeight() + 2 * kInset))};
}

QSize StudioSegmented::minimumSizeHint() const { return {0, sizeHint().height()}; }

int StudioSegmented::indexAt(const QPointF& pos) const {
    for (int i = 0; i < items_.size(); ++i)
        if (segmentRect(i).contains(pos)) return i;
    return -1;
}

void StudioSegmented::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton ? indexAt(event->position()) : -1;
}

void StudioSegmented::mouseReleaseEvent(QMouseEvent* event) {
    const int index = indexAt(event->position());
    if (event->button() == Qt::LeftButton && index >= 0 && index == pressed_) activate(index);
    pressed_ = -1;
}

void StudioSegmented::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paint::fillRounded(p, rect(), inCard_ ? 12 : 14, (inCard_ ? Studio::trackInCard : Studio::track).resolve(this));
    const double radius = inCard_ ? 9 : 10;
    for (int i = 0; i < items_.size(); ++i) {
        const QRectF r = segmentRect(i);
        const bool on = isSelected(i);
        if (on) {
            // A soft one-point shadow under the selected segment.
            paint::fillRounded(p, r.translated(0, 1), radius, QColor(0, 0, 0, int(0.08 * 255)));
            paint::fillRounded(p, r, radius, Studio::segmentOn.resolve(this));
            if (hasFocus()) paint::strokeInside(p, r, radius, Studio::accent.resolve(this), 1.5);
        }
        const QFont f = Studio::font(13.5, on ? Studio::Weight::semibold : Studio::Weight::medium);
        const Item& item = items_[i];
        const double titleW = paint::textWidth(f, item.title);
        const double countW = item.count ? kTitleGap + paint::textWidth(f, *item.count) : 0;
        const double total = std::min(r.width(), titleW + countW);
        const double x = r.center().x() - total / 2;
        paint::drawLine(p, QRectF(x, r.top(), std::min(titleW, total - countW) + 1, r.height()), item.title, f,
                        (on ? Studio::ink : Studio::ink2).resolve(this));
        if (item.count)
            paint::drawLine(p, QRectF(x + total - countW + kTitleGap, r.top(), countW, r.height()), *item.count, f,
                            Studio::accent.resolve(this));
    }
}

}  // namespace vd::app
