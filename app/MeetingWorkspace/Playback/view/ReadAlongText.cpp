/*
 * Hands its block to a text view, styled anew at each tick of the given clock and at each
 * setBlock(). The position callback is asked at drawing time, so the highlight comes from the
 * current position and not from a stored one.
 */
#include "app/MeetingWorkspace/Playback/view/ReadAlongText.hpp"

#include <QVBoxLayout>

#include "app/MeetingWorkspace/Playback/PlaybackController.hpp"
#include "app/MeetingWorkspace/Playback/view/TranscriptTextView.hpp"

namespace vd::app::workspace {

ReadAlongText::ReadAlongText(PlaybackClock& clock, bool following, panel::TranscriptBlock block, bool emphasized,
                             std::function<std::optional<playback_rules::ReadAlongPosition>()> position,
                             std::function<void(std::int64_t)> onClickCharacter, QWidget* parent)
    : QWidget(parent),
      following_(following),
      block_(std::move(block)),
      emphasized_(emphasized),
      position_(std::move(position)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    text_ = new TranscriptTextView(this);
    text_->setClickHandler(std::move(onClickCharacter));
    layout->addWidget(text_);
    connect(&clock, &PlaybackClock::progressChanged, this, &ReadAlongText::render);
    render();
}

// Replaces only the block and its emphasis; the clock, the position callback and the click handler
// stay those given at construction.
void ReadAlongText::setBlock(panel::TranscriptBlock block, bool emphasized) {
    block_ = std::move(block);
    emphasized_ = emphasized;
    render();
}

void ReadAlongText::render() {
    // Only the followed row asks where speech is.
    const auto position = following_ && position_ ? position_() : std::nullopt;
    text_->setStyled(TranscriptTextView::attributed(block_, position, emphasized_));
}

}  // namespace vd::app::workspace
