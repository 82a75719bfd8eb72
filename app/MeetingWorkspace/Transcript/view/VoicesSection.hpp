#pragma once

// The VOICES section of the meeting page: one row per voice with its
// avatar, its name (which opens the rename card), its number of lines and
// "Rename", for the first few hundred voices, and a count of the rest.
// Hidden while the meeting has no voices. The rows are laid out when the
// section is on screen: behind another tab, a meeting of hundreds of
// thousands of voices costs nothing on opening or on a tick of the player.

#include <QWidget>

#include <functional>
#include <cstdint>
#include <string>
#include <vector>

#include "app/DesignSystem/AdaptiveColor.hpp"
#include "app/MeetingWorkspace/Transcript/TranscriptTabModel.hpp"

class QLabel;
class QVBoxLayout;

namespace vd::app {
class StudioButton;
}

namespace vd::app::workspace::transcript {

class SpeakerNameControl;

class VoicesSection : public QWidget {
    Q_OBJECT
public:
    explicit VoicesSection(TranscriptTabModel& model,
                           std::function<AdaptiveColor(const std::string& key)> speakerColor = {},
                           QWidget* parent = nullptr);

    const std::vector<SpeakerNameControl*>& controls() const { return controls_; }
    const std::vector<StudioButton*>& renameButtons() const { return renames_; }
    // "3 lines" of each row, in order.
    std::vector<QString> lineCounts() const;
    // The line under the rows counting the voices not laid out ("and 12
    // more"); empty when every voice has its row.
    QString moreText() const;
    // Lays the rows out again when a voice's colour has changed since.
    void followColors();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void render();
    std::vector<std::uint64_t> colorsOf(const std::vector<std::string>& keys) const;

    TranscriptTabModel& model_;
    std::function<AdaptiveColor(const std::string&)> speakerColor_;
    std::vector<std::string> keys_;      // the voices laid out
    std::vector<std::uint64_t> colors_;  // their colours then, in both looks
    QWidget* rows_;
    QVBoxLayout* rowsLayout_;
    std::vector<SpeakerNameControl*> controls_;
    std::vector<StudioButton*> renames_;
    std::vector<QWidget*> counts_;
    QLabel* more_ = nullptr;
    std::vector<std::pair<std::string, QString>> shown_;
    // A change came while the section was not on screen.
    bool stale_ = false;
};

}  // namespace vd::app::workspace::transcript
