#pragma once

// The offer to record a meeting another application is holding: a heading
// naming the application, one line of explanation, "Record" and "Not now".

#include <QWidget>

#include "app/MeetingPanel/MeetingPanelInterfaces.hpp"

namespace vd::app {
class PanelButton;
}

namespace vd::app::panel {

class PanelLabel;

class PromptView : public QWidget {
    Q_OBJECT
public:
    explicit PromptView(MeetingPanelActions& actions, QWidget* parent = nullptr);
    // An empty name offers a meeting in general; a name of spaces is a name.
    void configure(const std::string& app);

    PanelLabel* heading() const { return heading_; }
    PanelLabel* sub() const { return sub_; }
    PanelButton* recordButton() const { return record_; }
    PanelButton* dismissButton() const { return dismiss_; }

private:
    PanelLabel* heading_;
    PanelLabel* sub_;
    PanelButton* record_;
    PanelButton* dismiss_;
};

}  // namespace vd::app::panel
