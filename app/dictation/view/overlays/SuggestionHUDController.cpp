/*
 * Builds a fresh panel for every prompt and forgets it as soon as it is dismissed, even while it
 * still fades. present() clears the previous prompt before it stores the new callback. The button,
 * the timeout and outside callers all end in dismiss(), which drops the callback, so accept() has
 * to take it out first.
 */
#include "app/dictation/view/overlays/SuggestionHUDController.hpp"

#include <QLabel>
#include <QTimer>

#include <algorithm>

#include "app/DesignSystem/PointerButton.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/HUDPillView.hpp"

namespace vd::app {

// The guarded pointer is null if the panel is already gone, and deleting null does nothing.
SuggestionHUDController::~SuggestionHUDController() { delete panel_.data(); }

void SuggestionHUDController::present(const std::string& word, const std::optional<std::string>& message,
                                      std::function<void()> onAccept) {
    // Has to come before onAccept_ is set, because dismissing clears it.
    dismiss(false);
    onAccept_ = std::move(onAccept);
    const QString text =
        message ? QString::fromStdString(*message)
                : QStringLiteral("Add \u201C") + QString::fromStdString(word) + QStringLiteral("\u201D to dictionary?");

    auto* panel = new FloatingPanel(FloatingPanel::Input::clicks);
    panel->setObjectName("SuggestionPrompt");
    auto* pill = new HUDPillView;
    panel->setContent(pill);
    auto* label = new QLabel(pill);
    label->setFont(Studio::font(12, Studio::Weight::medium));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, HUDPalette::ink());
    label->setPalette(palette);
    const int natural = textWidth(label->font(), text);
    // The 84 is the left margin 14, the gap 10, the button 48 and the right margin 12. A text 300
    // wide gives a pill of 384 and a label of exactly 300.
    const int width = std::clamp(natural + 84, 200, 440);
    constexpr int height = 40;
    pill->resize(width, height);
    auto* add = pillButton(QStringLiteral("Add"), true, 22, 48, pill);
    add->setFixedWidth(48);
    add->move(width - 12 - 48, (height - 22) / 2 + 1);
    const int labelWidth = add->x() - 10 - 14;
    label->setGeometry(14, 1, labelWidth, height);
    label->setText(fittedText(label->font(), text, labelWidth));
    label->setToolTip(text);
    // A click on a prompt already fading out belongs to nobody.
    QObject::connect(add, &QPushButton::clicked, panel, [this, panel] {
        if (panel_ == panel) accept();
    });

    panel->placeBottomCentre({width, height});
    panel->orderFront();
    panel->fadeTo(1.0, 160);
    bar_ = new TimerBar(pill, width - 32, lifetimeMs);
    // As a child of the panel, the timer is deleted with it.
    auto* timer = new QTimer(panel);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, panel, [this] { dismiss(true); });
    timer->start(lifetimeMs);

    panel_ = panel;
    label_ = label;
    add_ = add;
    hideTimer_ = timer;
}

void SuggestionHUDController::dismiss(bool animated) {
    if (hideTimer_) hideTimer_->stop();
    hideTimer_ = nullptr;
    if (!panel_) return;
    FloatingPanel* panel = panel_.data();
    // Cleared before the fade, so a prompt on its way out no longer counts as the current one.
    panel_ = nullptr;
    onAccept_ = nullptr;
    if (!animated) {
        panel->hide();
        // Deleted later because this can run inside a signal from one of the panel's own children.
        panel->deleteLater();
        return;
    }
    panel->fadeTo(0.0, 160, [panel] { panel->deleteLater(); });
}

void SuggestionHUDController::accept() {
    auto taken = std::move(onAccept_);
    onAccept_ = nullptr;
    dismiss(true);
    // Called last, on a local copy, so the callback may present a new prompt without this call
    // closing it.
    if (taken) taken();
}

}  // namespace vd::app
