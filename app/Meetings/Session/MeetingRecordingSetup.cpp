/*
 * Holds the editable choices made before a recording starts, seeded from a requested destination
 * and the preferred microphone in the settings. Setters funnel through one helper that emits
 * changed() on a real change; destination() and audioOptions() then turn the fields into the
 * values a start takes.
 */
#include "app/Meetings/Session/MeetingRecordingSetup.hpp"

#include "platform/crypto/Uuid.hpp"

#include <QString>

namespace vd::app {

// A missing title or project is held as an empty string, which destination() turns back into "not
// given".
MeetingRecordingSetup::MeetingRecordingSetup(const RecordingDestination& destination, const Settings& settings,
                                             QObject* parent)
    : QObject(parent),
      id_(vd::crypto::Uuid::random().uuidString()),
      title_(destination.title.value_or("")),
      projectId_(destination.projectId.value_or("")),
      folderId_(destination.folderId),
      agenda_(destination.agenda),
      microphoneUID_(settings.preferredMicUID) {}

// Handlers of changed() already see the new value. Setting an equal value, such as the same error
// text twice, emits nothing, so a handler that writes the same value back does not loop.
template <typename T>
void MeetingRecordingSetup::assign(T& field, T value) {
    if (field == value) return;
    field = std::move(value);
    emit changed();
}

void MeetingRecordingSetup::setTitle(const std::string& v) { assign(title_, v); }
void MeetingRecordingSetup::setProjectId(const std::string& v) { assign(projectId_, v); }
void MeetingRecordingSetup::setFolderId(std::optional<std::string> v) { assign(folderId_, std::move(v)); }
void MeetingRecordingSetup::setAgenda(std::optional<meetings::AgendaDestination> v) { assign(agenda_, std::move(v)); }
void MeetingRecordingSetup::setMicrophoneUID(const std::string& v) { assign(microphoneUID_, v); }
void MeetingRecordingSetup::setIncludeSystemAudio(bool v) { assign(includeSystemAudio_, v); }
void MeetingRecordingSetup::setIncludeScreen(bool v) { assign(includeScreen_, v); }
void MeetingRecordingSetup::setQuality(ScreenRecordingQuality v) { assign(quality_, v); }
void MeetingRecordingSetup::setStarting(bool v) { assign(starting_, v); }
void MeetingRecordingSetup::setError(std::optional<std::string> v) { assign(error_, std::move(v)); }

// A title of "  " is left out, while " Standup " goes through with its spaces.
RecordingDestination MeetingRecordingSetup::destination() const {
    RecordingDestination d;
    if (!projectId_.empty()) d.projectId = projectId_;
    d.folderId = folderId_;
    // White space and line breaks only decide whether there is a title.
    if (!QString::fromStdString(title_).trimmed().isEmpty()) d.title = title_;
    d.agenda = agenda_;
    return d;
}

MeetingAudioOptions MeetingRecordingSetup::audioOptions() const {
    // One choice drives both flags, so they are on or off together.
    return {microphoneUID_, includeSystemAudio_, includeSystemAudio_};
}

}  // namespace vd::app
