#pragma once

// The dialog in which the user sets up a meeting recording before it
// starts: its title, the microphone, whether the call audio and the screen
// are recorded (the screen or window through the source chooser) and at
// which size. It edits the session's pending setup, shows the setup's
// error, and closes once the setup is gone (started or cancelled).

#include <QDialog>
#include <QPointer>

#include <functional>
#include <string>
#include <vector>

#include "app/Meetings/Session/SessionInterfaces.hpp"
#include "app/core/MicDevices.hpp"
#include "app/core/Subscription.hpp"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

namespace vd::app {

class RecordingSetupDialog : public QDialog {
    Q_OBJECT
public:
    // INPUTS lists the microphones (the system's inputs by default).
    explicit RecordingSetupDialog(RecordingSession& session,
                                  std::function<std::vector<MicDevice>()> inputs = &MicDevices::inputs,
                                  QWidget* parent = nullptr);

    // Shows the dialog of SESSION's pending setup, raising the one already
    // open; it deletes itself when closed.
    static RecordingSetupDialog* present(RecordingSession& session);

    QLineEdit* titleField() const { return title_; }
    QComboBox* microphoneBox() const { return microphone_; }
    QCheckBox* callAudioBox() const { return callAudio_; }
    QCheckBox* screenBox() const { return screen_; }
    QAbstractButton* chooseScreenButton() const { return chooseScreen_; }
    QComboBox* qualityBox() const { return quality_; }
    QLabel* sourceLabel() const { return source_; }
    QLabel* errorLabel() const { return error_; }
    QAbstractButton* startButton() const { return start_; }
    QAbstractButton* cancelButton() const { return cancel_; }

protected:
    void reject() override;

private:
    void render();

    RecordingSession& session_;
    QPointer<QObject> bound_;
    QLineEdit* title_ = nullptr;
    QComboBox* microphone_ = nullptr;
    QCheckBox* callAudio_ = nullptr;
    QCheckBox* screen_ = nullptr;
    QAbstractButton* chooseScreen_ = nullptr;
    QComboBox* quality_ = nullptr;
    QLabel* source_ = nullptr;
    QLabel* error_ = nullptr;
    QAbstractButton* start_ = nullptr;
    QAbstractButton* cancel_ = nullptr;
    Subscription watch_;
};

}  // namespace vd::app
