#pragma once

// The recording setup card's state: the pending setup of the recording
// session, the microphones, the two grants a recording needs and the
// microphone test, with what blocks the start and what the status row
// says. The card edits the setup and calls the session; it never moves the
// recording state itself. UI thread only.

#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/Meetings/Capture/CaptureInterfaces.hpp"
#include "app/Meetings/Session/SessionInterfaces.hpp"
#include "app/core/MicDevices.hpp"
#include "app/core/Permissions.hpp"
#include "app/core/PermissionsModel.hpp"
#include "app/core/Subscription.hpp"
#include "app/core/ViewModel.hpp"

namespace vd::app {
class SettingsStore;
}

namespace vd::app::workspace::live {

class RecordingSetupModel : public ViewModel {
    Q_OBJECT
public:
    struct Services {
        RecordingSession* session = nullptr;
        // The microphone test the audio panel runs; may be null.
        MicrophoneTest* microphone = nullptr;
        // The input devices; blocking, run off the UI thread.
        std::function<std::vector<MicDevice>()> devices = &MicDevices::inputs;
        // Tells of input devices coming and going (MicDevices::watch);
        // blocking, run off the UI thread. Null: devices are read on
        // activation only.
        std::function<Subscription(std::function<void()>)> watchDevices = &MicDevices::watch;
        // The program's shared grants, which the card follows when given:
        // they are read off the UI thread and polled already. Unset, the
        // card reads its own through `permissions`.
        PermissionsModel* grants = nullptr;
        // The grants as they stand, read without asking; blocking (it asks
        // the sound server), run off the UI thread.
        std::function<PermissionFlags()> permissions;
        // Asks for a grant (or opens its settings); returns once answered.
        // Blocking, run off the UI thread.
        std::function<Permissions::RequestOutcome(Permissions::Kind)> requestPermission;
        // The saved microphone; may be null.
        SettingsStore* settings = nullptr;
        // Leaves the page after the setup was given up.
        std::function<void()> leave;
    };

    // The one warning of the status row.
    struct Warning {
        QString text;
        // Pressing it opens the audio panel.
        bool opensAudio = false;
        bool operator==(const Warning&) const = default;
    };

    explicit RecordingSetupModel(Services services, QObject* parent = nullptr);
    ~RecordingSetupModel() override;

    // The pending setup; none once the session dropped it.
    MeetingRecordingSetup* draft() const;
    const RecordingSnapshot& snapshot() const { return snapshot_; }
    MicrophoneTest* microphone() const { return services_.microphone; }
    const std::vector<MicDevice>& devices() const { return devices_; }
    bool microphoneAllowed() const { return microphoneAllowed_; }
    bool systemAllowed() const { return systemAllowed_; }
    // Whether the grants have been read yet: before that nothing is said
    // to be missing.
    bool grantsKnown() const { return grantsKnown_; }
    // The sound server did not answer the last reading.
    bool soundServerSilent() const { return soundServerSilent_; }
    const std::optional<std::string>& missingMicName() const { return missingMicName_; }
    // Why asking for a grant changed nothing: no settings program to open.
    // Shown while that grant is still missing (not while the sound server
    // does not answer: then nothing is known missing).
    std::optional<QString> settingsHelp() const;
    bool showAudio() const { return showAudio_; }
    // Whether word of devices coming and going reaches the model.
    bool watchingDevices() const { return static_cast<bool>(deviceWatch_); }

    // What keeps the recording from starting, first match only.
    std::optional<QString> blocker() const;
    bool ready() const;
    bool starting() const;
    // The chosen device's name, "System default mic" for the default or a
    // device not in the list.
    QString micName() const;
    // The chosen source's name cut to 24 characters, or "Record a window".
    QString sourceLabel() const;
    // What will be recorded, one line; none while the audio asked for has
    // nothing to be recorded from (the warning says what is missing).
    std::optional<QString> audioSummary() const;
    std::optional<Warning> warning() const;
    // The start button's tooltip.
    QString startHelp() const;

    // The microphone picker: "System default" (""), every device, and the
    // chosen one while the list lacks it.
    struct MicChoice {
        QString title;
        std::string uid;
        bool operator==(const MicChoice&) const = default;
    };
    std::vector<MicChoice> microphoneChoices() const;

    // Intents.
    // Reads the grants again off the UI thread; the latest reading wins.
    void refreshPermissions();
    // Loads the devices off the UI thread and falls back to the system
    // default when the saved microphone is not among them.
    void loadDevices();
    // The application came to the front: a grant given or a device plugged
    // in meanwhile shows.
    void activated();
    // An input device came or went (or the sound server did): the list, the
    // microphone check and the fallback follow.
    void devicesChanged();
    void setShowAudio(bool show);
    void toggleAudio();
    // The status warning was pressed.
    void pressWarning();
    void selectMicrophone(const std::string& uid);
    void setIncludeSystemAudio(bool include);
    void chooseScreen();
    void removeScreen();
    void start();
    // Gives the setup up and leaves the page.
    void back();
    void requestPermission(Permissions::Kind kind);
    // The microphone test's main button: start, or stop and play.
    void toggleMicTest();
    // The card went away.
    void closed();

private:
    void bindDraft();
    void applyDevices(std::vector<MicDevice> devices);
    void applyPermissions(const PermissionFlags& flags);
    bool allowed(Permissions::Kind kind) const;
    void watchDevices();
    void followGrants();

    Services services_;
    RecordingSnapshot snapshot_;
    QPointer<MeetingRecordingSetup> draft_;
    QMetaObject::Connection draftWatch_;
    std::vector<MicDevice> devices_;
    bool microphoneAllowed_ = false;
    bool systemAllowed_ = false;
    bool grantsKnown_ = false;
    bool soundServerSilent_ = false;
    std::optional<std::string> missingMicName_;
    // What asking for a grant of this kind could not do.
    std::optional<std::pair<Permissions::Kind, QString>> settingsHelp_;
    // Readings of the grants asked for; only the latest one is applied.
    std::uint64_t permissionReads_ = 0;
    bool showAudio_ = false;
    Subscription sessionWatch_;
    Subscription microphoneWatch_;
    Subscription deviceWatch_;
};

}  // namespace vd::app::workspace::live
