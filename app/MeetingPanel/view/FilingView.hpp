#pragma once

// After a recording: "Where does this meeting belong?" over a scrolling list
// of suggested projects; a row files the meeting there, the keep button and
// the close button leave it where it is.

#include <QWidget>
#include <optional>

#include "app/MeetingPanel/MeetingPanelInterfaces.hpp"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace vd::app {
class PanelButton;
}

namespace vd::app::panel {

class DestinationRow;

class FilingView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinList = 36;
    static constexpr int kMaxList = 190;
    explicit FilingView(MeetingPanelActions& actions, QWidget* parent = nullptr);
    void configure(const FilingState& state);

    std::vector<DestinationRow*> rows() const;
    PanelButton* keepButton() const { return keep_; }
    PanelButton* closeButton() const { return close_; }
    QScrollArea* scroll() const { return scroll_; }
    QLabel* errorLabel() const { return error_; }

private:
    MeetingPanelActions& actions_;
    QScrollArea* scroll_;
    QWidget* list_;
    QVBoxLayout* listLayout_;
    QLabel* error_;
    PanelButton* keep_;
    PanelButton* close_;
    std::optional<FilingState> rendered_;
};

}  // namespace vd::app::panel
