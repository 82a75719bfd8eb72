/*
 * Draws a row of equal tabs over a sliding highlight and reports taps on them. A tap only runs the
 * owner's callback; the highlight moves when the owner answers with setActive(), so the selection
 * is decided in one place. Tabs are placed by hand in layoutTabs(), which runs again whenever the
 * bar or its container changes size. Between two tabs the highlight travels by animation, and
 * layoutTabs() leaves it alone until that ends.
 */
#include "app/MeetingPanel/view/ModeBar.hpp"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPropertyAnimation>

#include "app/DesignSystem/DadezStyle.hpp"
#include "app/DesignSystem/PanelButton.hpp"
#include "app/DesignSystem/Paint.hpp"
#include "app/DesignSystem/Symbols.hpp"
#include "app/MeetingPanel/view/PanelAccessibility.hpp"
#include "app/MeetingPanel/view/PanelWidgets.hpp"

namespace vd::app::panel {

ModeSegment::ModeSegment(QString symbol, QString title, std::function<void()> onTap, QWidget* parent)
    : ClickableView(parent), symbol_(std::move(symbol)), title_(std::move(title)), onTap_(std::move(onTap)) {
    setAccessibleRole(this, QAccessible::Button, title_);
}

// Being active wins over hovering, so the pointer does not dim the open tab.
double ModeSegment::inkOpacity() const { return active_ ? 1.0 : hovering() ? 0.85 : 0.55; }

void ModeSegment::setActive(bool active) {
    active_ = active;
    setAccessibleValue(this, active ? "open" : "closed");
    update();
}

// Measured in the semibold font of the active state, so the hint stays the same when the tab is
// activated. The extra 30 holds the 12 px symbol, the 4 px gap and 14 px of side room.
QSize ModeSegment::sizeHint() const {
    return {static_cast<int>(paint::textWidth(Studio::font(11, Studio::Weight::semibold), title_)) + 30, 26};
}

void ModeSegment::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = darkColor(DadezStyle::inkOpacity(inkOpacity()));
    const QFont font = Studio::font(11, active_ ? Studio::Weight::semibold : Studio::Weight::medium);
    const double textWidth = paint::textWidth(font, title_);
    // Symbol, gap and text are centred as one block: in a tab 100 wide with text 40 wide the block
    // is 56, so the symbol starts at 22 and the text at 38.
    const double total = 12 + 4 + textWidth;
    const double x = (width() - total) / 2;
    drawSymbol(p, QRectF(x, (height() - 12) / 2.0, 12, 12), symbol_, 10.5,
               active_ ? Studio::Weight::bold : Studio::Weight::semibold, ink);
    paint::drawLine(p, QRectF(x + 16, 0, textWidth + 1, height()), title_, font, ink);
}

void ModeSegment::clicked() {
    if (onTap_) onTap_();
}

ModeBar::ModeBar(std::function<void(PanelMode)> onSelect, std::function<void()> onOpenAgenda, QWidget* parent)
    : QWidget(parent),
      container_(
          new RoundedBox(10, darkColor(DadezStyle::inkOpacity(0.05)), darkColor(DadezStyle::inkOpacity(0.08)), this)),
      thumb_(new RoundedBox(7, darkColor(DadezStyle::primary), Qt::transparent, container_)),
      agenda_(new PanelButton(PanelButton::Kind::icon, "", "arrow.up.forward.app", std::move(onOpenAgenda), this)),
      onSelect_(std::move(onSelect)),
      slide_(new QPropertyAnimation(thumb_, "geometry", this)) {
    setAccessibleRole(this, QAccessible::PageTabList, "Panel sections");
    agenda_->setAccessibleName("Open agenda in Vellumox");
    container_->setFixedHeight(32);
    // The tabs are not in a layout, so the container's own size changes must be heard to place
    // them again.
    container_->installEventFilter(this);
    thumb_->hide();
    slide_->setDuration(150);
    slide_->setEasingCurve(QEasingCurve::OutCubic);

    QPointer<ModeBar> self(this);
    const std::pair<PanelMode, std::pair<const char*, const char*>> tabs[] = {
        {PanelMode::note, {"square.and.pencil", "Note"}},
        {PanelMode::transcriptHidden, {"text.alignleft", "Transcript"}}};
    for (const auto& [mode, look] : tabs) {
        auto* segment = new ModeSegment(
            look.first, look.second,
            [self, mode = mode] {
                if (self && self->onSelect_) self->onSelect_(mode);
            },
            container_);
        segment->mode = mode;
        segments_.push_back(segment);
    }

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(container_, 1);
    row->addWidget(agenda_, 0, Qt::AlignVCenter);
}

ModeSegment* ModeBar::segmentFor(PanelMode mode) const {
    for (auto* s : segments_)
        if (s->mode == mode) return s;
    return nullptr;
}

bool ModeBar::thumbSliding() const { return slide_->state() == QAbstractAnimation::Running; }

// The same mode again changes nothing. A mode without a tab, such as none, hides the highlight.
void ModeBar::setActive(PanelMode mode) {
    if (mode == active_) return;
    const PanelMode previous = active_;
    active_ = mode;
    for (auto* s : segments_) s->setActive(s->mode == mode);
    auto* target = segmentFor(mode);
    if (!target) {
        slide_->stop();
        thumb_->hide();
        return;
    }
    // Coming from no tab there is nowhere to slide from, so the highlight appears in place.
    if (previous == PanelMode::none || thumb_->isHidden()) {
        slide_->stop();
        thumb_->setGeometry(target->geometry());
        thumb_->show();
    } else {
        slide_->stop();
        // Starts from where the highlight is now, so a slide interrupted halfway turns around
        // without a jump.
        slide_->setStartValue(thumb_->geometry());
        slide_->setEndValue(target->geometry());
        slide_->start();
    }
}

void ModeBar::layoutTabs() {
    const int n = static_cast<int>(segments_.size());
    // 3 px are kept free at each side: a container 206 wide gives two tabs of 100, at x 3 and 103.
    // The max() avoids a division by zero when there are no tabs.
    const double w = (container_->width() - 6) / double(std::max(n, 1));
    for (int i = 0; i < n; ++i)
        segments_[i]->setGeometry(QRect(3 + static_cast<int>(i * w), 3, static_cast<int>(w), container_->height() - 6));
    if (auto* target = segmentFor(active_)) {
        if (!thumbSliding()) thumb_->setGeometry(target->geometry());
    } else {
        thumb_->hide();
    }
    // The highlight shares its parent with the tabs and must stay beneath them, or it would cover
    // their text.
    thumb_->lower();
}

void ModeBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutTabs();
}

bool ModeBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == container_ && event->type() == QEvent::Resize) layoutTabs();
    return QWidget::eventFilter(watched, event);
}

}  // namespace vd::app::panel
