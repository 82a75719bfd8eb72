/*
 * The face shown after a meeting: a Transcript/Summary switch with a sliding thumb, a loading row
 * and a scrolling summary box. configure() stores the state in rendered_, sizes the box, then has
 * applySummaryVisibility() show the right parts and refreshActive() place the thumb. A tap on
 * Summary either folds the text through collapsed_ or, when there is none, asks the coordinator
 * for one. The segments and the thumb sit in no layout, so layoutSwitch() places them whenever
 * their container is resized.
 */
#include "app/MeetingPanel/view/PostActionsView.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/DesignSystem/DadezStyle.hpp"
#include "app/DesignSystem/PanelButton.hpp"
#include "app/DesignSystem/Spinner.hpp"
#include "app/MeetingPanel/view/ModeBar.hpp"
#include "app/MeetingPanel/view/PanelAccessibility.hpp"
#include "app/MeetingPanel/view/PanelWidgets.hpp"

namespace vd::app::panel {

PostActionsView::PostActionsView(MeetingPanelActions& actions, std::function<void()> onTranscriptToggle,
                                 QWidget* parent)
    : QWidget(parent),
      actions_(actions),
      container_(
          new RoundedBox(10, darkColor(DadezStyle::inkOpacity(0.05)), darkColor(DadezStyle::inkOpacity(0.08)), this)),
      thumb_(new RoundedBox(7, darkColor(DadezStyle::primary), Qt::transparent, container_)),
      transcriptSegment_(new ModeSegment("text.alignleft", "Transcript", std::move(onTranscriptToggle), container_)),
      summarySegment_(nullptr),
      loadingRow_(new QWidget(this)),
      spinner_(new Spinner(loadingRow_, 12)),
      summaryBox_(
          new RoundedBox(9, darkColor(DadezStyle::inkOpacity(0.06)), darkColor(DadezStyle::inkOpacity(0.08)), this)),
      summaryScroll_(new QScrollArea(summaryBox_)),
      summaryLabel_(new QLabel),
      openFull_(new PanelButton(
          PanelButton::Kind::quiet, "Open in Vellumox", "", [&actions] { actions.openAgenda(); }, this)),
      open_(new PanelButton(
          PanelButton::Kind::icon, "", "arrow.up.forward.app", [&actions] { actions.openAgenda(); }, this)),
      slide_(new QPropertyAnimation(thumb_, "geometry", this)) {
    setAccessibleRole(this, QAccessible::Grouping, "Meeting actions");
    transcriptSegment_->setAccessibleName("Show transcript");
    // The callback holds a guarded pointer, so a tap that arrives after this view is gone does
    // nothing.
    QPointer<PostActionsView> self(this);
    // The summary segment's tap goes through the face, which knows the state.
    summarySegment_ = new ModeSegment(
        "sparkles", "Summary",
        [self] {
            if (self) self->summaryTapped();
        },
        container_);
    summarySegment_->setAccessibleName("Generate summary");
    open_->setAccessibleName("Open in Vellumox");
    openFull_->setAccessibleName("Open the full summary in Vellumox");
    slide_->setDuration(150);
    slide_->setEasingCurve(QEasingCurve::OutCubic);
    thumb_->hide();
    container_->setFixedHeight(32);
    // The container has no layout for its children; its resize events, caught in eventFilter(),
    // trigger their placement.
    container_->installEventFilter(this);

    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    top->addWidget(container_, 1);
    top->addWidget(open_, 0, Qt::AlignVCenter);

    auto* loadingLayout = new QHBoxLayout(loadingRow_);
    loadingLayout->setContentsMargins(0, 0, 0, 0);
    loadingLayout->setSpacing(7);
    loadingLayout->addWidget(spinner_);
    loadingLayout->addWidget(
        new PanelLabel("Generating summary…", 12, Studio::Weight::regular, secondaryLabelColor(), loadingRow_));
    loadingLayout->addStretch(1);
    loadingRow_->hide();

    // Any markup in a summary is shown literally, not interpreted.
    summaryLabel_->setTextFormat(Qt::PlainText);
    summaryLabel_->setWordWrap(true);
    summaryLabel_->setFont(Studio::font(12));
    summaryLabel_->setMaximumWidth(318);
    QPalette palette = summaryLabel_->palette();
    palette.setColor(QPalette::WindowText, labelColor());
    summaryLabel_->setPalette(palette);
    auto* document = new QWidget;
    auto* documentLayout = new QVBoxLayout(document);
    documentLayout->setContentsMargins(8, 8, 8, 8);
    documentLayout->addWidget(summaryLabel_);
    // Takes up the spare height, so a short text stays at the top of the box.
    documentLayout->addStretch(1);
    setClearDocument(summaryScroll_, document);
    auto* boxLayout = new QVBoxLayout(summaryBox_);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    boxLayout->addWidget(summaryScroll_);
    summaryBox_->setFixedHeight(60);
    summaryBox_->hide();
    openFull_->hide();
    open_->hide();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addLayout(top);
    column->addWidget(loadingRow_);
    column->addWidget(summaryBox_);
    column->addWidget(openFull_, 0, Qt::AlignLeft);
}

// Empty both before the first configure() and when the state carries no summary; callers needn't
// tell the two apart.
std::string PostActionsView::summary() const {
    return rendered_ && rendered_->summary ? *rendered_->summary : std::string();
}

bool PostActionsView::loading() const { return rendered_ && rendered_->summaryLoading; }

bool PostActionsView::thumbSliding() const { return slide_->state() == QAbstractAnimation::Running; }

void PostActionsView::configure(const PostActionsState& state) {
    if (rendered_ && *rendered_ == state) return;
    // Must be read before rendered_ is replaced, since summary() reads from it.
    const bool wasEmpty = summary().empty();
    rendered_ = state;
    loadingRow_->setVisible(state.summaryLoading);
    const std::string text = summary();
    if (!text.empty()) {
        // A summary that arrives where there was none opens the box. A changed text leaves the
        // user's choice to fold it alone.
        if (wasEmpty) collapsed_ = false;
        summaryLabel_->setText(QString::fromStdString(text));
        // Before the first layout the label's width may mean nothing, so it is held between 100
        // and 318 for measuring.
        const int width = std::min(318, std::max(summaryLabel_->width(), 100));
        const int fitting = summaryLabel_->heightForWidth(width);
        // The 16 are the document's top and bottom margins. Text 90 high gives a box of 106; 20
        // gives 36, raised to 44; 300 gives 316, held at 160 with the rest reached by scrolling.
        // Without a usable measure the box is 60.
        summaryBox_->setFixedHeight(std::clamp(fitting > 0 ? fitting + 16 : 60, 44, 160));
    }
    applySummaryVisibility();
    refreshActive();
}

void PostActionsView::applySummaryVisibility() {
    // An earlier summary is hidden too while a new one is loading, leaving the loading row in its
    // place.
    const bool hidden = !rendered_ || loading() || summary().empty() || collapsed_;
    // Only a meeting with an agenda page has one to open.
    const bool opens = rendered_ && rendered_->agendaOpens;
    summaryBox_->setVisible(!hidden);
    openFull_->setVisible(!hidden && opens);
    open_->setVisible(opens);
}

ModeSegment* PostActionsView::segmentFor(ActiveSurface surface) const {
    return surface == ActiveSurface::transcript ? transcriptSegment_
           : surface == ActiveSurface::summary  ? summarySegment_
                                                : nullptr;
}

// Picks the one segment to highlight. An open transcript wins, even with the summary unfolded
// below; then a summary that is loading or unfolded; otherwise none.
void PostActionsView::refreshActive() {
    const ActiveSurface next = transcriptOpen                      ? ActiveSurface::transcript
                               : loading()                         ? ActiveSurface::summary
                               : !summary().empty() && !collapsed_ ? ActiveSurface::summary
                                                                   : ActiveSurface::none;
    // Nothing to do only if the thumb's visibility fits as well. isHidden() tells whether the
    // thumb itself was hidden, so the test holds even while the whole panel is not on screen,
    // where isVisible() would be false.
    if (next == active_ && thumb_->isHidden() == (next == ActiveSurface::none)) return;
    const ActiveSurface previous = active_;
    active_ = next;
    transcriptSegment_->setActive(transcriptOpen);
    summarySegment_->setActive(next == ActiveSurface::summary);
    auto* target = segmentFor(next);
    if (!target) {
        slide_->stop();
        thumb_->hide();
        return;
    }
    const bool animated = previous != ActiveSurface::none;
    // A running slide would go on overwriting the geometry set below.
    slide_->stop();
    if (thumb_->isHidden() || !animated) {
        // Coming from no highlight there is nowhere to slide from, so the thumb appears in place.
        thumb_->setGeometry(target->geometry());
        thumb_->show();
    } else {
        // Starts from where the thumb is now, so a slide interrupted halfway turns around without
        // a jump.
        slide_->setStartValue(thumb_->geometry());
        slide_->setEndValue(target->geometry());
        slide_->start();
    }
}

void PostActionsView::summaryTapped() {
    // Taps are ignored while a summary is loading, so they can't request another.
    if (!rendered_ || loading()) return;
    if (!summary().empty()) {
        collapsed_ = !collapsed_;
        applySummaryVisibility();
        refreshActive();
        // Called last, so that whoever refits the panel measures it with the box already shown or
        // hidden.
        if (heightChanged) heightChanged();
    } else {
        actions_.summaryRequested();
    }
}

// Splits the container into two equal halves inside a 3-pixel margin. At 300 by 32 each is 147 by
// 26, the second starting at x = 150; an odd width leaves its spare pixel at the right.
void PostActionsView::layoutSwitch() {
    const int w = (container_->width() - 6) / 2;
    const int h = container_->height() - 6;
    transcriptSegment_->setGeometry(3, 3, w, h);
    summarySegment_->setGeometry(3 + w, 3, w, h);
    // During a slide the animation sets the thumb's geometry itself, so it is left alone here.
    if (auto* target = segmentFor(active_); target && !thumbSliding()) thumb_->setGeometry(target->geometry());
    // Keeps the thumb behind the segments, so it doesn't cover their labels.
    thumb_->lower();
}

bool PostActionsView::eventFilter(QObject* watched, QEvent* event) {
    // The container already has its new size when this event arrives, so layoutSwitch() can read
    // it. The event is then passed on, not swallowed.
    if (watched == container_ && event->type() == QEvent::Resize) layoutSwitch();
    return QWidget::eventFilter(watched, event);
}

}  // namespace vd::app::panel
