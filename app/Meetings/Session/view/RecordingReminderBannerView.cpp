/*
 * Shows one reminder banner at a time, built afresh for each reminder. panel_ marks the current
 * banner: it is cleared before a fade-out starts, so the buttons of a fading panel no longer act.
 * The stop callback is held beside it and is given up on replacement, dismissal or use, which is
 * why it can run once at most.
 */
#include "app/Meetings/Session/view/RecordingReminderBannerView.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/DesignSystem/PointerButton.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/HUDPillView.hpp"

namespace vd::app {

// The panel is created without a parent, so it is deleted here; if it is already gone the pointer
// is null and the delete does nothing.
RecordingReminderBannerView::~RecordingReminderBannerView() { delete panel_.data(); }

void RecordingReminderBannerView::present(std::int64_t minutesSilent, std::function<void()> onStop) {
    onStop_ = nullptr;
    // The old panel is hidden first because deleteLater() waits for the event loop, and until then
    // two banners would overlap.
    if (panel_) {
        panel_->hide();
        panel_->deleteLater();
        panel_ = nullptr;
    }
    onStop_ = std::move(onStop);

    auto* panel = new FloatingPanel(FloatingPanel::Input::clicks);
    panel->setObjectName("RecordingReminderBanner");
    auto* pill = new HUDPillView;
    panel->setContent(pill);
    auto* row = new QHBoxLayout(pill);
    row->setContentsMargins(16, 0, 12, 0);
    row->setSpacing(14);

    auto* dot = new QWidget(pill);
    dot->setFixedSize(8, 8);
    // A radius of half the 8-pixel side turns the square into a circle.
    dot->setStyleSheet(QStringLiteral("background: #FF3B30; border-radius: 4px;"));
    auto* title = new QLabel(QStringLiteral("Still recording"), pill);
    title->setFont(Studio::font(13, Studio::Weight::semibold));
    title->setStyleSheet(QStringLiteral("color: %1;").arg(HUDPalette::ink().name()));
    // With minutesSilent at 12 this reads "Quiet for 12 min — did you forget to stop?".
    auto* subtitle = new QLabel(
        QStringLiteral("Quiet for %1 min \u2014 did you forget to stop?").arg(static_cast<qlonglong>(minutesSilent)),
        pill);
    subtitle->setFont(Studio::font(11, Studio::Weight::regular));
    subtitle->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 153);"));
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    column->addWidget(title);
    column->addWidget(subtitle);
    auto* left = new QHBoxLayout;
    left->setSpacing(9);
    left->addWidget(dot, 0, Qt::AlignVCenter);
    left->addLayout(column);
    row->addLayout(left);
    row->addStretch(1);

    auto* keep = pillButton(QStringLiteral("Keep Recording"), false, 26, 48, pill);
    auto* stop = pillButton(QStringLiteral("Stop & Save"), true, 26, 48, pill);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    buttons->addWidget(keep);
    buttons->addWidget(stop);
    row->addLayout(buttons);
    // A click on a banner already fading out belongs to nobody.
    QObject::connect(keep, &QPushButton::clicked, panel, [this, panel] {
        if (panel_ == panel) keepTapped();
    });
    QObject::connect(stop, &QPushButton::clicked, panel, [this, panel] {
        if (panel_ == panel) stopTapped();
    });

    panel_ = panel;
    subtitle_ = subtitle;
    panel->placeTopCentre({width, height});
    panel->orderFront();
    panel->fadeTo(1.0, 180);
}

void RecordingReminderBannerView::dismiss(bool animated) {
    onStop_ = nullptr;
    if (!panel_) return;
    FloatingPanel* panel = panel_.data();
    // Cleared before the fade, so a present() during those 160 ms builds its own panel and leaves
    // this one to finish and delete itself.
    panel_ = nullptr;
    if (animated) {
        panel->fadeTo(0.0, 160, [panel] { panel->deleteLater(); });
    } else {
        panel->hide();
        panel->deleteLater();
    }
}

void RecordingReminderBannerView::stopTapped() {
    // The callback is taken out first because dismiss() clears onStop_. It runs last, when the
    // view's state is settled, so it may present another banner; a second call finds nothing to
    // run.
    auto taken = std::move(onStop_);
    onStop_ = nullptr;
    dismiss(true);
    if (taken) taken();
}

void RecordingReminderBannerView::keepTapped() { dismiss(true); }

}  // namespace vd::app
