/*
 * Draws the list of term chips and passes taps and dismissals to the actions object. configure()
 * compares the new chips with those last rendered and, when they differ, throws the widgets away
 * and builds a fresh set, so a ChipView never changes its chip and its state can be read once in
 * the constructor. Each chip asks for the actions object through a function at the moment of a
 * click, which lets the list's owner set or clear it at any time.
 */
#include "app/MeetingPanel/view/ChipListView.hpp"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include "app/DesignSystem/DadezStyle.hpp"
#include "app/DesignSystem/Paint.hpp"
#include "app/DesignSystem/PointerButton.hpp"
#include "app/DesignSystem/Spinner.hpp"
#include "app/DesignSystem/Symbols.hpp"
#include "app/MeetingPanel/view/PanelAccessibility.hpp"
#include "app/MeetingPanel/view/PanelWidgets.hpp"

namespace vd::app::panel {

namespace {

// The spoken label tells the state in words, since spinner, dot and colour say nothing to a screen
// reader. The last return covers a value outside the enum.
QString chipLabel(const Chip& chip) {
    const QString term = QString::fromStdString(chip.term);
    const QString summary = QString::fromStdString(chip.summary);
    switch (chip.state) {
        case ChipState::offer: return term + ". Tap for context.";
        case ChipState::loading: return term + ". Looking up.";
        case ChipState::answered: return term + ": " + summary;
        case ChipState::empty: return term + ". " + summary;
    }
    return term;
}

class Dot : public QWidget {
public:
    Dot(QColor color, QWidget* parent) : QWidget(parent), color_(color) { setFixedSize(6, 6); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        paint::fillEllipse(p, QRectF(rect()), color_);
    }

private:
    QColor color_;
};

}  // namespace

ChipView::ChipView(Chip chip, std::function<MeetingPanelActions*()> actionsProvider, QWidget* parent)
    : ClickableView(parent),
      chip_(std::move(chip)),
      actions_(std::move(actionsProvider)),
      dismiss_(new PointerButton("✕", this)) {
    // The parameter has been moved from by now, so the body reads chip_ and not chip.
    setAccessibleRole(this, QAccessible::Button, chipLabel(chip_));
    const bool workspace = chip_.source == "workspace";
    icon_ = workspace ? "rectangle.split.3x1" : "sparkle";

    auto* icon = new QLabel(this);
    icon->setFixedWidth(22);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(
        symbolPixmap(icon_, 13, Studio::Weight::medium, darkColor(DadezStyle::accentInk), devicePixelRatioF()));

    auto* term = new PanelLabel(QString::fromStdString(chip_.term), 12, Studio::Weight::semibold, labelColor(), this);
    auto* summary = new PanelLabel(chip_.summary.empty() ? "Explore this topic" : QString::fromStdString(chip_.summary),
                                   10.5, Studio::Weight::regular, secondaryLabelColor(), this);
    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    column->addWidget(term);
    column->addWidget(summary);

    // An offered or empty chip gets no badge; badge_ then stays null and the row below leaves its
    // place out.
    if (chip_.state == ChipState::loading) {
        auto* spinner = new Spinner(this, 11);
        spinner->setColor(DadezStyle::gold);
        badge_ = spinner;
    } else if (chip_.state == ChipState::answered) {
        badge_ = new Dot(darkColor(workspace ? DadezStyle::primary : DadezStyle::inkDim), this);
        badge_->setToolTip(workspace ? "Answered from your workspace" : "Answered from the web");
    }

    dismiss_->setFlat(true);
    dismiss_->setFixedWidth(16);
    dismiss_->setFont(Studio::font(9, Studio::Weight::bold));
    dismiss_->setStyleSheet(QString("QPushButton { border: none; background: transparent; color: %1; padding: 0; }")
                                .arg(darkColor(DadezStyle::inkFaint).name(QColor::HexArgb)));
    dismiss_->setToolTip("I knew this — don't offer it again");
    dismiss_->setAccessibleName("Dismiss " + QString::fromStdString(chip_.term) + ", I already knew it");
    connect(dismiss_, &QPushButton::clicked, this, [this] {
        // A dismissal hands on the term, while a tap hands on the chip's id. Without an actions
        // object the click does nothing.
        if (auto* a = actions_()) a->chipDismissed(chip_.term);
    });

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 9, 10, 9);
    row->setSpacing(8);
    row->addWidget(icon, 0, Qt::AlignVCenter);
    row->addLayout(column, 1);
    if (badge_) row->addWidget(badge_, 0, Qt::AlignVCenter);
    row->addWidget(dismiss_, 0, Qt::AlignVCenter);
    // The arrow goes with takesClicks(), which refuses clicks in the same state.
    setCursor(chip_.state == ChipState::loading ? Qt::ArrowCursor : Qt::PointingHandCursor);
}

bool ChipView::workspaceAnswer() const { return chip_.state == ChipState::answered && chip_.source == "workspace"; }

QColor ChipView::fillColor() const {
    // Loading is tested first, so a chip that takes no clicks does not light up under the pointer
    // either. A workspace answer lies 0.06 stronger: 0.13 at rest, 0.22 hovered, 0.28 pressed.
    const double x = chip_.state == ChipState::loading ? 0.07 : pressed() ? 0.22 : hovering() ? 0.16 : 0.07;
    if (workspaceAnswer()) return darkColor(DadezStyle::primary.withAlpha(x + 0.06));
    return darkColor(DadezStyle::inkOpacity(x));
}

QColor ChipView::borderColor() const {
    // A workspace answer keeps its tinted border at rest and under the pointer; the loading test
    // below cannot concern it, as such a chip is already answered.
    if (workspaceAnswer()) return darkColor(DadezStyle::primary.withAlpha(hovering() ? 0.44 : 0.3));
    if (chip_.state == ChipState::loading) return Qt::transparent;
    return hovering() ? darkColor(DadezStyle::inkOpacity(0.22)) : darkColor(DadezStyle::hair);
}

void ChipView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paint::fillRounded(p, QRectF(rect()), 10, fillColor());
    const QColor border = borderColor();
    if (border.alpha() > 0) paint::strokeInside(p, QRectF(rect()), 10, border);
}

void ChipView::clicked() {
    if (auto* a = actions_()) a->chipTapped(chip_.id);
}

ChipListView::ChipListView(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(7);
    // Builds the heading for an empty list. The empty chips equal the empty rendered_, so it is
    // the null heading_ that gets this first call past the early return.
    configure({});
    heading_->show();
}

std::vector<ChipView*> ChipListView::chipViews() const {
    std::vector<ChipView*> out;
    // The heading sits in the same layout and fails the cast, which leaves the chips in the order
    // shown.
    for (int i = 0; i < layout_->count(); ++i)
        if (auto* chip = qobject_cast<ChipView*>(layout_->itemAt(i)->widget())) out.push_back(chip);
    return out;
}

void ChipListView::configure(const std::vector<Chip>& chips) {
    // An unchanged list keeps its widgets, so a hover, a press or a running spinner is not
    // interrupted by a repeated call. The whole list is compared: a change in a fifth chip, which
    // is not shown, still rebuilds.
    if (heading_ && chips == rendered_) return;
    rendered_ = chips;
    clearLayout(layout_);
    heading_ = new PanelLabel("MEETING CONTEXT", 9, Studio::Weight::bold, secondaryLabelColor(), this);
    layout_->addWidget(heading_);
    heading_->show();
    // The chips' function may outlive the list's own members during teardown; with the guarded
    // pointer it then yields null, which both click handlers check for.
    QPointer<ChipListView> self(this);
    for (std::size_t i = 0; i < std::min(chips.size(), kShown); ++i) {
        auto* view = new ChipView(
            chips[i], [self]() -> MeetingPanelActions* { return self ? self->actions : nullptr; }, this);
        layout_->addWidget(view);
        // Shown explicitly because the list may already be on screen, where Qt does not show new
        // children by itself straight away.
        view->show();
    }
}

}  // namespace vd::app::panel
