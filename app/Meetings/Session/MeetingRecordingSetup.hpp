#pragma once

// The model behind the pre-recording setup sheet: the meeting's title and
// project, the microphone, whether the call audio and the screen are
// recorded and at which size. The recording session creates it from the
// requested destination and the settings, the setup view binds to its
// properties, and on confirmation the session reads back the destination
// and the audio choices. UI thread only.

#include <QObject>
#include <string>

#include <optional>
#include <string>

#include "app/Meetings/Service/ServiceInterfaces.hpp"
#include "app/Meetings/Capture/CaptureInterfaces.hpp"
#include "app/core/Settings.hpp"

namespace vd::app {

class MeetingRecordingSetup : public QObject {
    Q_OBJECT
public:
    // Only the microphone comes from the settings; call audio starts on,
    // the screen off, the size automatic.
    MeetingRecordingSetup(const RecordingDestination& destination, const Settings& settings, QObject* parent = nullptr);

    const std::string& id() const { return id_; }

    const std::string& title() const { return title_; }
    void setTitle(const std::string& v);
    const std::string& projectId() const { return projectId_; }
    void setProjectId(const std::string& v);
    const std::optional<std::string>& folderId() const { return folderId_; }
    void setFolderId(std::optional<std::string> v);
    const std::optional<meetings::AgendaDestination>& agenda() const { return agenda_; }
    void setAgenda(std::optional<meetings::AgendaDestination> v);
    const std::string& microphoneUID() const { return microphoneUID_; }
    void setMicrophoneUID(const std::string& v);
    bool includeSystemAudio() const { return includeSystemAudio_; }
    void setIncludeSystemAudio(bool v);
    bool includeScreen() const { return includeScreen_; }
    void setIncludeScreen(bool v);
    ScreenRecordingQuality quality() const { return quality_; }
    void setQuality(ScreenRecordingQuality v);
    bool starting() const { return starting_; }
    void setStarting(bool v);
    const std::optional<std::string>& error() const { return error_; }
    void setError(std::optional<std::string> v);

    // The destination as it stands: no project for an empty one, no title
    // for one of white space only (otherwise the title exactly as typed);
    // folder and agenda as requested.
    RecordingDestination destination() const;

    // The capture engine's choices: system audio is required exactly when
    // it is included.
    MeetingAudioOptions audioOptions() const;

signals:
    // Any published property changed.
    void changed();

private:
    template <typename T>
    void assign(T& field, T value);

    const std::string id_;
    std::string title_;
    std::string projectId_;
    std::optional<std::string> folderId_;
    std::optional<meetings::AgendaDestination> agenda_;
    std::string microphoneUID_;
    bool includeSystemAudio_ = true;
    bool includeScreen_ = false;
    ScreenRecordingQuality quality_ = ScreenRecordingQuality::automatic;
    bool starting_ = false;
    std::optional<std::string> error_;
};

}  // namespace vd::app
