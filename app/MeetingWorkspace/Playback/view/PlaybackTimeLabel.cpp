/*
 * Writes the controller's two time labels into one rich-text line and writes it again whenever the
 * controller, its clock or the window's look changes.
 */
#include "app/MeetingWorkspace/Playback/view/PlaybackTimeLabel.hpp"

#include "app/DesignSystem/LookBinding.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/MeetingWorkspace/Playback/PlaybackController.hpp"

namespace vd::app::workspace {

PlaybackTimeLabel::PlaybackTimeLabel(PlaybackController& controller, QWidget* parent)
    : QLabel(parent), controller_(controller) {
    setFont(Studio::mono(13));
    // Set outright, so that Qt does not have to guess from the text whether it is markup.
    setTextFormat(Qt::RichText);
    connect(&controller_, &PlaybackController::changed, this, &PlaybackTimeLabel::render);
    connect(&controller_.clock(), &PlaybackClock::progressChanged, this, &PlaybackTimeLabel::render);
    // Its colours are the window's look: drawn again when that changes.
    followLook(this, [this](QWidget*, Appearance) { render(); });
    render();
}

QString PlaybackTimeLabel::plainText() const {
    return controller_.elapsedLabel() + QStringLiteral(" / ") + controller_.totalLabel();
}

void PlaybackTimeLabel::render() {
    // The colours go into the markup as fixed names, so they are resolved afresh at each drawing;
    // the times are escaped so that no character in them is read as a tag.
    const QString ink = Studio::ink.resolve(this).name();
    const QString muted = Studio::muted.resolve(this).name();
    setText(QStringLiteral("<span style=\"color:%1\">%2</span><span style=\"color:%3\"> / %4</span>")
                .arg(ink, controller_.elapsedLabel().toHtmlEscaped(), muted, controller_.totalLabel().toHtmlEscaped()));
}

}  // namespace vd::app::workspace
