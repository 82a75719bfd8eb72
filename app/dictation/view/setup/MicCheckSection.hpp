#pragma once

// "Check your microphone": shows whether a microphone is available, lets
// the user pick the microphone dictation uses (saved as preferredMicUID and
// preferredMicName) and runs a two-second test through the dictation
// recorder that tells whether audio arrived.

#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/core/MicDevices.hpp"
#include "app/recognition/RecognitionInterfaces.hpp"

class QComboBox;
class QLabel;

namespace vd::app {

class AudioRecorder;
class SettingsStore;
class StudioButton;
class StudioPill;
class TokenLabel;

class MicCheckSection : public QWidget {
    Q_OBJECT
public:
    // What the section needs of its owner (the app-wide model and the
    // control panel's actions).
    struct Hooks {
        // Whether a microphone is there, as last read (never blocking); unset:
        // the sound server is asked, off the UI thread.
        std::function<bool()> microphoneAllowed;
        std::function<void()> refreshPermissions;
        std::function<void()> reloadSettings;
        // The speech model's state: a microphone that works is not yet
        // dictation that works. Unset: taken as ready.
        std::function<ModelPrepareState()> speechModel;
        // Tells of input devices coming and going (MicDevices::watch);
        // blocking, run off the UI thread. Null: the list is read when the
        // section shows, tests and the program comes to the front.
        std::function<Subscription(std::function<void()>)> watchDevices = &MicDevices::watch;
        // Opens the desktop's sound settings; false when no program for
        // them is installed. Starts a program: run off the UI thread.
        std::function<bool()> openSettings;
    };

    enum class Result { none, testing, heard, failed, silent };

    // A test hears the microphone when its peak is strictly above this.
    static constexpr float silenceThreshold = 0.0015f;

    // SETTINGS holds the chosen microphone; the section reads and changes it
    // there.
    MicCheckSection(SettingsStore& settings, Hooks hooks, QWidget* parent = nullptr);
    ~MicCheckSection() override;

    // The picker's rows after "System default": the connected inputs, plus
    // "Saved microphone (not connected)" when the saved choice is missing.
    std::vector<MicDevice> pickerDevices() const;
    const std::vector<MicDevice>& devices() const { return devices_; }
    const QString& selectedUID() const { return selectedUID_; }
    // As if the user chose the row with UID in the picker.
    void choose(const QString& uid);

    // Lists the inputs off the main thread, then applies them (devicesLoaded).
    void loadDevices();
    // An input device came or went: the picker and the pill follow.
    void devicesChanged();
    // Whether word of devices coming and going reaches the section.
    bool watchingDevices() const { return static_cast<bool>(deviceWatch_); }
    // Starts a test; testFinished() follows after the test duration. The
    // recorder starts off the UI thread (it asks the sound server); the
    // latest press wins, and a start that comes back after its press was
    // replaced or given up on stops its own stream.
    void runTest();
    // Opens the desktop's sound settings off the UI thread; where there are
    // none, says what to do instead (settingsHelp()) once that is known.
    void openMicPrivacyPane();
    QString settingsHelp() const;

    Result result() const { return result_; }
    float heardPeak() const { return heardPeak_; }
    const QString& failureMessage() const { return failureMessage_; }
    float level() const { return level_; }
    const std::optional<QString>& testedDevice() const { return testedDevice_; }
    // The text of the result area: the headline, and for a failed or silent
    // test a line feed and the recovery steps.
    QString verdictText() const;
    static QString recoverySteps();

    void setTestDuration(std::chrono::milliseconds duration) { testDuration_ = duration; }

    // Re-reads the permission flag into the pill.
    void refreshPermissionPill();
    // Says the result again, after the speech model's state changed.
    void refreshVerdict();

signals:
    void devicesLoaded();
    void testFinished();

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Press;
    SettingsStore& settings_;
    void started(std::uint64_t press);
    void giveUpOnStart(std::uint64_t press);
    void evaluate();
    bool serverSilentFailure() const;
    void applyDevices(std::vector<MicDevice> devices);
    void watchDevices();
    void rebuildPicker();
    void onPicked(int index);
    void setResult(Result result);
    void showPermission(bool allowed);
    ModelPrepareState speechModelState() const;

    Hooks hooks_;
    std::vector<MicDevice> devices_;
    QString selectedUID_;
    Result result_ = Result::none;
    float heardPeak_ = 0;
    QString failureMessage_;
    float level_ = 0;
    std::optional<QString> testedDevice_;
    // Shared with the start in flight, which may outlive the section.
    std::shared_ptr<AudioRecorder> tester_;
    std::shared_ptr<Press> press_;
    std::uint64_t presses_ = 0;
    // The test's time is up and waits for its recorder's start.
    bool evaluationDue_ = false;
    std::chrono::milliseconds testDuration_{2000};
    Subscription deviceWatch_;

    StudioPill* pill_;
    QComboBox* picker_;
    StudioButton* testButton_;
    QWidget* levelBar_;
    QLabel* verdictIcon_;
    TokenLabel* verdict_;
    TokenLabel* settingsHelp_;
    QLabel* steps_;
};

}  // namespace vd::app
