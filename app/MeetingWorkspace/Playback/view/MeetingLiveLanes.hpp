#pragma once

// The speaker lanes of the meeting being recorded: one row per speaker
// with a dot that glows while they talk, the stretches they talked so far
// and their talk time; five or more speakers fold the quiet ones into one
// lane. A name focuses that speaker on the page. No playback.

#include <QFrame>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/MeetingWorkspace/Playback/MeetingTimeline.hpp"

class QPushButton;

namespace vd::app::workspace {

class TimelineLanes;

class MeetingLiveLanes : public QFrame {
public:
    struct Inputs {
        std::vector<timeline::Dadez> voices;
        std::function<QColor(const std::string& key)> color;
        std::optional<std::string> speakingKey;
        std::optional<std::string> focusedKey;
        std::function<void(const std::optional<std::string>&)> onFocus;
    };

    explicit MeetingLiveLanes(QWidget* parent = nullptr);

    void setInputs(Inputs inputs);
    bool expanded() const { return expanded_; }
    TimelineLanes* lanes() const { return lanes_; }
    QPushButton* foldButton() const { return fold_; }

private:
    void render();

    Inputs inputs_;
    bool expanded_ = false;
    TimelineLanes* lanes_;
    QPushButton* fold_;
};

}  // namespace vd::app::workspace
