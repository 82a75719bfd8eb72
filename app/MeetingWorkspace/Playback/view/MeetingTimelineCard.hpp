#pragma once

// A stored meeting's timeline card: a thumbnail of its screen video beside
// the transport (play or pause, elapsed and total time, back ten seconds,
// speed) and the timeline (topics, one lane per speaker, moments, the
// playhead). Topics, moments and a press or drag on a lane move playback;
// a name focuses that speaker on the page. The card drives the one
// playback controller; everything else comes from the page.

#include <QFrame>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/MeetingWorkspace/Playback/MeetingTimeline.hpp"

class QPushButton;
class QVBoxLayout;

namespace vd::app {
class StudioButton;
}

namespace vd::app::workspace {

class PlaybackController;
class PlaybackTimeLabel;
class TimelineLanes;
class VideoSurface;

class MeetingTimelineCard : public QFrame {
public:
    struct Inputs {
        // Shared, not copied: a new list is a new pointer.
        std::shared_ptr<const std::vector<timeline::Dadez>> voices;
        std::function<QColor(const std::string& key)> color;
        bool hasVideo = false;
        bool videoExpanded = false;
        std::function<void()> onToggleVideo;
        std::vector<timeline::Topic> topics;
        std::vector<timeline::Pin> pins;
        std::optional<std::string> focusedKey;
        std::function<void(const std::optional<std::string>&)> onFocus;
    };

    explicit MeetingTimelineCard(PlaybackController& playback, QWidget* parent = nullptr);

    void setInputs(Inputs inputs);
    bool expanded() const { return expanded_; }

    QPushButton* playButton() const { return play_; }
    StudioButton* backButton() const { return back_; }
    StudioButton* speedButton() const { return speed_; }
    QPushButton* foldButton() const { return fold_; }
    QPushButton* videoToggle() const { return videoToggle_; }
    TimelineLanes* lanes() const { return lanes_; }
    PlaybackTimeLabel* timeLabel() const { return time_; }
    QWidget* thumbnail() const { return thumbnail_; }

private:
    void render();
    void laneClicked(const timeline::Lane& lane);

    PlaybackController& playback_;
    Inputs inputs_;
    bool expanded_ = false;
    // The lanes of the voices they were made for, folded or not: made again
    // only for a new list, not at every change of the page.
    std::shared_ptr<const std::vector<timeline::Dadez>> lanesFor_;
    bool lanesExpanded_ = false;
    std::vector<timeline::Lane> lanesMade_;
    QWidget* thumbnail_;
    VideoSurface* thumbSurface_;
    QPushButton* videoToggle_;
    QPushButton* play_;
    PlaybackTimeLabel* time_;
    StudioButton* back_;
    StudioButton* speed_;
    TimelineLanes* lanes_;
    QWidget* lanesScroll_;
    QVBoxLayout* column_;
    QPushButton* fold_;
};

}  // namespace vd::app::workspace
