/*
 * Stacks the chips, a hairline, the note and the transcript in one companion window and fits that
 * window to whatever is currently unhidden. The views decide their own visibility; show() copies
 * it to the rows around them, measures the stack, then places the window or takes it down. It has
 * to be called again after a view is hidden, shown or resized, since nothing here listens for
 * that.
 */
#include "app/MeetingPanel/view/AttachedSurfaces.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/DesignSystem/DadezPanelSurface.hpp"
#include "app/DesignSystem/DadezStyle.hpp"
#include "app/DesignSystem/FloatingPanel.hpp"
#include "app/MeetingPanel/view/PanelWidgets.hpp"

namespace vd::app::panel {

namespace {

// VIEW inside a row that leaves 12 points on either side.
QWidget* insetRow(QWidget* view, QWidget* parent, int top, int bottom) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, top, 12, bottom);
    layout->setSpacing(0);
    layout->addWidget(view);
    return row;
}

}  // namespace

AttachedSurfaces::AttachedSurfaces(QWidget* chips, QWidget* note, QWidget* transcript)
    : window_(new FloatingPanel(FloatingPanel::Input::companion)),
      surface_(new DadezPanelSurface),
      chips_(chips),
      transcript_(transcript) {
    window_->setObjectName("meetingPanelSurfaces");
    surface_->setCornerRadiusOverride(14);
    auto* stack = new QVBoxLayout(surface_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    chipHost_ = insetRow(chips, surface_, 9, 9);
    divider_ = new QWidget(surface_);
    divider_->setFixedHeight(1);
    divider_->setAutoFillBackground(true);
    QPalette palette = divider_->palette();
    palette.setColor(QPalette::Window, darkColor(DadezStyle::hair));
    divider_->setPalette(palette);
    stack->addWidget(chipHost_);
    stack->addWidget(insetRow(divider_, surface_, 0, 0));
    stack->addWidget(insetRow(note, surface_, 0, 0));
    stack->addWidget(transcript);
    surface_->setFixedWidth(kWidth);
    window_->setContent(surface_);
    window_->setFixedWidth(kWidth);
}

AttachedSurfaces::~AttachedSurfaces() { delete window_; }

// A window still on screen but fading out has a target of zero and counts as not visible, so
// show() brings it back.
bool AttachedSurfaces::visible() const { return window_->isVisible() && window_->targetOpacity() > 0; }

void AttachedSurfaces::show(const QRect& panelFrame) {
    // isHidden() reads the view's own flag. isVisible() would be false for every view while the
    // window itself is down, and nothing could ever be shown.
    chipHost_->setVisible(!chips_->isHidden());
    // The hairline separates chips from transcript, so it needs both; the note alone does not
    // bring it up.
    divider_->parentWidget()->setVisible(!chipHost_->isHidden() && transcript_ && !transcript_->isHidden());
    for (auto* row : surface_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        // A row holding one view shows when its view does.
        if (row == chipHost_ || row == divider_->parentWidget() || row == transcript_) continue;
        const auto inner = row->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        if (inner.size() == 1) row->setVisible(!inner.front()->isHidden());
    }
    // The rows have just changed visibility, so the layout is brought up to date before its height
    // is read.
    surface_->layout()->activate();
    const int height = surface_->layout()->sizeHint().height();
    if (height <= 1) return takeDown();
    // A panel at y 100 and 60 high puts the window at 100 + 60 + 8 = 168.
    window_->setGeometry(panelFrame.x(), panelFrame.y() + panelFrame.height() + kGap, kWidth, height);
    window_->setFixedHeight(height);
    // When already up, the window has only been moved and resized; raising and fading it again on
    // each step of a drag would make it flicker.
    if (visible()) return;
    window_->orderFront();
    window_->fadeTo(1.0, kFadeInMs);
}

void AttachedSurfaces::takeDown() {
    if (!window_->isVisible()) return;
    window_->fadeTo(0.0, 0);
    window_->hide();
}

}  // namespace vd::app::panel
