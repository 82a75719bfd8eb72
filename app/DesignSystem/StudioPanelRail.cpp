#include "app/DesignSystem/StudioPanelRail.hpp"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

#include "app/DesignSystem/Paint.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/Symbols.hpp"

namespace vd::app {
namespace {

constexpr int kTab = 36;

class RailTab : public QAbstractButton {
public:
    RailTab(const StudioPanelRail* rail, int index, QWidget* parent)
        : QAbstractButton(parent), rail_(rail), index_(index) {
        setFixedSize(kTab, kTab);
        setCursor(Qt::PointingHandCursor);
        paint::markOwnsCursor(this);
        const auto& item = rail_->items()[index_];
        setToolTip(item.label);
        setAccessibleName(StudioPanelRail::accessibilityLabel(item));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto& item = rail_->items()[index_];
        const bool selected = rail_->isSelected(index_);
        const int badge = StudioPanelRail::badge(item);
        if (selected) paint::fillRounded(p, rect(), 8, Studio::accent.withAlpha(0.15).resolve(this));
        const QColor ink = selected    ? Studio::accent.resolve(this)
                           : badge < 1 ? Studio::muted.resolve(this)
                                       : Studio::ink2.resolve(this);
        drawSymbol(p, rect(), item.icon, 14, Studio::Weight::medium, ink);
    }

private:
    const StudioPanelRail* rail_;
    int index_;
};

constexpr int kBadgeMargin = 10;

// The badges are drawn over the tabs' corners, past the tabs' own bounds.
class BadgeLayer : public QWidget {
public:
    BadgeLayer(StudioPanelRail* rail, QWidget* host) : QWidget(host), rail_(rail) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QFont f = Studio::font(9.5, Studio::Weight::semibold);
        for (int i = 0; i < rail_->items().size(); ++i) {
            if (!rail_->showsBadge(i)) continue;
            const auto& item = rail_->items()[i];
            const QString text = StudioPanelRail::badgeText(StudioPanelRail::badge(item));
            const double w = std::max(15.0, paint::textWidth(f, text) + 8);
            const double h = std::max(15.0, paint::lineHeight(f));
            const QRect tab(rail_->tabButton(i)->mapTo(rail_, QPoint(0, 0)) +
                                rail_->mapTo(parentWidget(), QPoint(0, 0)) - geometry().topLeft(),
                            QSize(kTab, kTab));
            // Centred on the tab's top-trailing corner, moved 3 right and 3 up.
            const QRectF badge(tab.right() + 1 + 3 - w / 2, tab.top() - 3 - h / 2, w, h);
            const bool unread = item.unread >= 1;
            paint::fillRounded(p, badge, h / 2, (unread ? Studio::record : Studio::chip).resolve(this));
            paint::drawLine(p, badge, text, f, unread ? QColor(Qt::white) : Studio::ink2.resolve(this),
                            Qt::AlignCenter);
        }
    }

private:
    StudioPanelRail* rail_;
};

}  // namespace

StudioPanelRail::StudioPanelRail(QList<Item> items, QVariant selection, std::function<void(const QVariant&)> onSelect,
                                 QWidget* parent)
    : QWidget(parent), items_(std::move(items)), selection_(std::move(selection)), onSelect_(std::move(onSelect)) {
    setFixedWidth(48);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(6, 8, 6, 8);
    stack->setSpacing(4);
    rebuild();
    paint::overlayBorder(this, Studio::panelRadius, Studio::surfaceEdge);
}

StudioPanelRail::~StudioPanelRail() { delete badges_.data(); }

void StudioPanelRail::rebuild() {
    auto* stack = static_cast<QVBoxLayout*>(layout());
    for (QWidget* b : buttons_) delete b;
    buttons_.clear();
    while (QLayoutItem* item = stack->takeAt(0)) delete item;
    for (int i = 0; i < items_.size(); ++i) {
        auto* tab = new RailTab(this, i, this);
        connect(tab, &QAbstractButton::clicked, this, [this, i] {
            if (onSelect_) onSelect_(items_[i].tab);
        });
        stack->addWidget(tab, 0, Qt::AlignHCenter);
        buttons_.append(tab);
    }
    stack->addStretch(1);
    placeBadges();
}

void StudioPanelRail::placeBadges() {
    QWidget* host = parentWidget() ? parentWidget() : this;
    if (!badges_ || badges_->parentWidget() != host) {
        delete badges_.data();
        badges_ = new BadgeLayer(this, host);
    }
    const QRect own = host == this ? rect() : geometry();
    badges_->setGeometry(host == this ? own : own.adjusted(-kBadgeMargin, -kBadgeMargin, kBadgeMargin, kBadgeMargin));
    badges_->setVisible(isVisible() || host == this);
    badges_->raise();
    badges_->update();
}

bool StudioPanelRail::event(QEvent* e) {
    const bool handled = QWidget::event(e);
    switch (e->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ParentChange: placeBadges(); break;
        default: break;
    }
    return handled;
}

void StudioPanelRail::setItems(QList<Item> items) {
    items_ = std::move(items);
    rebuild();
    update();
}

void StudioPanelRail::setSelection(const QVariant& selection) {
    selection_ = selection;
    update();
    for (QWidget* b : buttons_) b->update();
    if (badges_) badges_->update();
}

int StudioPanelRail::badge(const Item& item) { return item.unread >= 1 ? item.unread : item.count; }

QString StudioPanelRail::badgeText(int badge) { return badge < 100 ? QString::number(badge) : QStringLiteral("99+"); }

bool StudioPanelRail::isSelected(int index) const {
    return selection_.isValid() && index >= 0 && index < items_.size() && items_[index].tab == selection_;
}

bool StudioPanelRail::showsBadge(int index) const { return !isSelected(index) && badge(items_[index]) >= 1; }

QString StudioPanelRail::accessibilityLabel(const Item& item) {
    if (item.unread >= 1)
        return item.label + QStringLiteral(", ") + QString::number(item.unread) +
               QCoreApplication::translate("StudioPanelRail", " unread");
    return item.label;
}

QWidget* StudioPanelRail::tabButton(int index) const { return buttons_.value(index); }

QSize StudioPanelRail::sizeHint() const {
    return {48, int(16 + items_.size() * kTab + std::max<qsizetype>(0, items_.size() - 1) * 4)};
}

void StudioPanelRail::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paint::fillRounded(p, rect(), Studio::panelRadius, Studio::surface.resolve(this));
}

}  // namespace vd::app
