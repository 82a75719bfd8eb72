#pragma once

// The trim sheet's state: the range the user is choosing on a stored
// meeting's whole recording, its limits, the preview of the kept part and
// saving it (or no trim, for the whole recording). The sheet itself writes
// nothing: saving goes through the page's callback.

#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/Meetings/Export/ExportInterfaces.hpp"
#include "app/Meetings/Library/LibraryInterfaces.hpp"
#include "app/MeetingWorkspace/Trim/TrimPreviewPlayer.hpp"
#include "app/core/UiDispatch.hpp"
#include "app/core/ViewModel.hpp"

namespace vd::app::workspace {

class RecordingTrimModel : public ViewModel {
    Q_OBJECT
public:
    struct Services {
        // The recordings folder.
        std::filesystem::path directory;
        // Builds the composition; blocking, run off the UI thread.
        std::function<MeetingPlaybackAsset::Result(const StoredMeeting&, const std::filesystem::path& directory,
                                                   const std::filesystem::path& audio)>
            buildAsset = MeetingPlaybackAsset::build;
        TrimPreviewPlayer::MakePlayer makePlayer;
        // Blocking, run off the UI thread; unset: no loudness drawn.
        std::function<std::optional<SpeechEnvelope>(const std::filesystem::path&)> loadEnvelope;
        // Stores the range (none: the whole recording); DONE runs on the UI
        // thread, with the error when nothing was stored.
        std::function<void(const std::optional<RecordingTrim>&, std::function<void(Outcome<void>)> done)> save;
    };

    using Save = decltype(Services::save);
    // Saving into the record of meeting ID through LIBRARY: the trim is
    // replaced (or removed) and the rest of the record kept.
    static Save savingTo(std::shared_ptr<StoredMeetings> library, std::string id);

    RecordingTrimModel(StoredMeeting meeting, Services services, QObject* parent = nullptr);
    ~RecordingTrimModel() override;

    const StoredMeeting& meeting() const { return meeting_; }
    double start() const { return start_; }
    double end() const { return end_; }
    double duration() const { return duration_; }
    bool hasVideo() const { return hasVideo_; }
    // The sheet's own message; once set, only a later one replaces it.
    const std::optional<QString>& error() const { return error_; }
    // What the warning row shows: the sheet's message, else the preview's.
    std::optional<QString> message() const;
    bool valid() const;
    bool saving() const { return saving_; }
    const std::optional<SpeechEnvelope>& envelope() const { return envelope_; }
    TrimPreviewPlayer& preview() { return preview_; }

    // Builds the preview of the whole recording (once, when the sheet shows).
    void load();
    // Stops the preview; a load still under way is ignored.
    void close();

    // Both clamp the value, then move the preview's range.
    void setStart(double seconds);
    void setEnd(double seconds);
    void startHere() { setStart(preview_.position()); }
    void endHere() { setEnd(preview_.position()); }
    void back() { preview_.seek(preview_.position() - 5); }
    void forward() { preview_.seek(preview_.position() + 5); }
    void restoreOriginal();
    // Offered whenever the recording has a length, an untrimmed one too: it
    // only moves the selection back to the whole recording, and Cancel keeps
    // the stored trim.
    bool canRestore() const { return duration_ > 0; }
    // Saves the range; finished() follows once it is stored.
    void keep();

    // "1:02:05", "0:59"; "—" for a time that is not finite.
    static QString stamp(double seconds);
    QString keptText() const;
    QString removedText() const;

signals:
    // The range was stored: the sheet closes.
    void finished();

private:
    void setError(const QString& message);

    StoredMeeting meeting_;
    Services services_;
    TrimPreviewPlayer preview_;
    double start_ = 0;
    double end_ = 1;
    double duration_ = 0;
    bool hasVideo_ = false;
    bool saving_ = false;
    std::optional<QString> error_;
    std::optional<SpeechEnvelope> envelope_;
    // The tracks the preview and the loudness read, held until the sheet
    // closes: compaction removes a replaced track only once it is let go.
    std::shared_ptr<const MeetingStore::AudioHold> tracks_;
    std::uint64_t generation_ = 0;  // moved on by close(): late loads are dropped
};

}  // namespace vd::app::workspace
