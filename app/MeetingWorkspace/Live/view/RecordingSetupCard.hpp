#pragma once

// The recording setup card at the head of the live meeting page: the
// meeting's title, the Audio button with its panel (microphone, test, call
// audio, grants), the screen or window button and the start button, over a
// status row (the first warning, the chosen source with "Remove", and what
// will be recorded).

#include <QFrame>
#include <QPointer>
#include <QWidget>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;

namespace vd::app {
class Popover;
class StudioButton;
class StudioProgressBar;
}  // namespace vd::app

namespace vd::app::workspace::live {

class RecordingSetupModel;

// The Audio panel: microphone picker, microphone test, "Include meeting
// audio" and a row per missing grant.
class AudioOptionsPanel : public QFrame {
public:
    explicit AudioOptionsPanel(RecordingSetupModel& model, QWidget* parent = nullptr);

    QComboBox* microphoneBox() const { return microphone_; }
    QAbstractButton* testButton() const { return test_; }
    QAbstractButton* playButton() const { return play_; }
    QLabel* hint() const { return hint_; }
    QLabel* testError() const { return error_; }
    QCheckBox* callAudioBox() const { return callAudio_; }
    QLabel* callAudioCaption() const { return caption_; }
    QWidget* microphoneRow() const { return micRow_; }
    QWidget* callAudioRow() const { return systemRow_; }
    QLabel* settingsHelp() const { return settingsHelp_; }

private:
    void render();
    QWidget* permissionRow(const QString& title, int kind);

    RecordingSetupModel& model_;
    QComboBox* microphone_;
    QAbstractButton* test_;
    StudioProgressBar* level_;
    QAbstractButton* play_;
    QLabel* hint_;
    QLabel* error_;
    QWidget* micRow_;
    QCheckBox* callAudio_;
    QLabel* caption_;
    QWidget* systemRow_;
    QLabel* settingsHelp_;
    bool rendering_ = false;
};

class RecordingSetupCard : public QWidget {
public:
    explicit RecordingSetupCard(RecordingSetupModel& model, QWidget* parent = nullptr);

    // Narrow pages show the Audio and screen buttons as symbols.
    void setCompact(bool compact);

    StudioButton* backButton() const { return back_; }
    QLineEdit* titleField() const { return title_; }
    StudioButton* audioButton() const { return audio_; }
    StudioButton* screenButton() const { return screen_; }
    StudioButton* startButton() const { return start_; }
    QAbstractButton* warningButton() const { return warning_; }
    QLabel* sourceLabel() const { return source_; }
    QAbstractButton* removeButton() const { return remove_; }
    QLabel* summary() const { return summary_; }
    // The Audio panel's popup window.
    Popover* audioPopup() const { return popup_; }
    // The page's project picker, after the title in the control row;
    // replaces the one before.
    void setProjectControl(QWidget* control);
    AudioOptionsPanel* audioPanel() const { return panel_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Fits the open Audio panel to its rows.
    void refitAudio();
    void render();

    // Between the chosen window and the audio line.
    QLabel* summaryDot_ = nullptr;
    RecordingSetupModel& model_;
    bool compact_ = false;
    QWidget* controls_;
    StudioButton* back_;
    QLineEdit* title_;
    StudioButton* audio_;
    StudioButton* screen_;
    StudioButton* start_;
    QAbstractButton* warning_;
    QWidget* sourceRow_;
    QLabel* source_;
    QAbstractButton* remove_;
    QLabel* summary_;
    Popover* popup_;
    QHBoxLayout* controlRow_ = nullptr;
    QPointer<QWidget> project_;
    AudioOptionsPanel* panel_;
};

}  // namespace vd::app::workspace::live
