#pragma once

// One transcript block drawn for the transcript: with the read-along
// highlight while it is the block being followed, plain otherwise. It is
// redrawn at every change of the clock it is given: the controller's clock
// for the followed block, the still clock for every other, so a tick
// repaints one row only.

#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

#include "app/MeetingPanel/MeetingPanelInterfaces.hpp"
#include "app/MeetingWorkspace/Playback/PlaybackViewRules.hpp"

namespace vd::app::workspace {

class PlaybackClock;
class TranscriptTextView;

class ReadAlongText : public QWidget {
public:
    ReadAlongText(PlaybackClock& clock, bool following, panel::TranscriptBlock block, bool emphasized,
                  std::function<std::optional<playback_rules::ReadAlongPosition>()> position,
                  std::function<void(std::int64_t)> onClickCharacter, QWidget* parent = nullptr);

    TranscriptTextView* text() const { return text_; }
    // Shows another block in this same widget (a list reusing its rows);
    // only for a row that does not follow the clock.
    void setBlock(panel::TranscriptBlock block, bool emphasized);
    bool following() const { return following_; }

private:
    void render();

    bool following_;
    panel::TranscriptBlock block_;
    bool emphasized_;
    std::function<std::optional<playback_rules::ReadAlongPosition>()> position_;
    TranscriptTextView* text_;
};

}  // namespace vd::app::workspace
