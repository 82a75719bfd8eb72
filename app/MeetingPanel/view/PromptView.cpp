/*
 * Lays out an icon beside two lines of text, with two buttons below that pass their clicks
 * straight to the panel's actions. The view keeps no state of its own: configure() rewrites both
 * lines from the application's name and can be called again whenever the offer changes.
 */
#include "app/MeetingPanel/view/PromptView.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/DesignSystem/DadezStyle.hpp"
#include "app/DesignSystem/PanelButton.hpp"
#include "app/DesignSystem/Symbols.hpp"
#include "app/MeetingPanel/view/PanelAccessibility.hpp"
#include "app/MeetingPanel/view/PanelWidgets.hpp"

namespace vd::app::panel {

// Both buttons hold a reference to the actions object, which must therefore outlive the view. The
// heading is empty until configure() fills it.
PromptView::PromptView(MeetingPanelActions& actions, QWidget* parent)
    : QWidget(parent),
      heading_(new PanelLabel("", 13, Studio::Weight::semibold, labelColor(), this)),
      sub_(new PanelLabel("Record it to your notes?", 12, Studio::Weight::regular, secondaryLabelColor(), this)),
      record_(new PanelButton(
          PanelButton::Kind::primary, "Record", "record.circle", [&actions] { actions.record(); }, this)),
      dismiss_(new PanelButton(
          PanelButton::Kind::quiet, "Not now", "", [&actions] { actions.dismiss(); }, this)) {
    setAccessibleRole(this, QAccessible::Grouping, "Meeting detected");

    auto* icon = new QLabel(this);
    icon->setFixedSize(34, 34);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(symbolPixmap("waveform.circle.fill", 30, Studio::Weight::regular, darkColor(DadezStyle::accentInk),
                                 devicePixelRatioF()));

    // The two lines sit in a layout of their own, so the icon is centred against both together.
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    text->setContentsMargins(0, 2, 0, 0);
    text->addWidget(heading_);
    text->addWidget(sub_);

    auto* top = new QHBoxLayout;
    top->setSpacing(10);
    top->addWidget(icon, 0, Qt::AlignVCenter);
    top->addLayout(text, 1);

    // "Record" takes all the width that "Not now" leaves, since it alone may expand and has the
    // row's stretch.
    record_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    dismiss_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addWidget(record_, 1);
    buttons->addWidget(dismiss_, 0);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addLayout(top);
    column->addLayout(buttons);
}

void PromptView::configure(const std::string& app) {
    // Each branch sets both labels, so no line from an earlier offer is left beside a new one.
    if (app.empty()) {
        heading_->setFullText("Record a meeting?");
        sub_->setFullText("Audio and live transcript, saved to your notes.");
    } else {
        heading_->setFullText(QString::fromStdString(app) + " meeting detected");
        sub_->setFullText("Record it to your notes?");
    }
}

}  // namespace vd::app::panel
