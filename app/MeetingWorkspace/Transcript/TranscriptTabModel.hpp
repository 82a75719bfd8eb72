#pragma once

// The transcript tab of the meeting page: the meeting's transcript as
// speaker runs, searched and filtered, following the recording while it
// grows or plays, seeking from a row or a word, quoting a run into the
// notes, copying and saving the transcript, and saving the meeting as one
// media file. The names in it come from the page's speaker naming model.

#include <QString>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/MeetingPanel/MeetingPanelInterfaces.hpp"
#include "app/MeetingWorkspace/MeetingWorkspaceHelpers.hpp"
#include "app/MeetingWorkspace/Playback/PlaybackInterfaces.hpp"
#include "app/Meetings/Library/LibraryInterfaces.hpp"
#include "app/core/FileReveal.hpp"
#include "app/core/ViewModel.hpp"

namespace vd::app::workspace::transcript {

class SpeakerNamingModel;

class TranscriptTabModel : public ViewModel {
    Q_OBJECT
public:
    struct Services {
        // The page's speaker names and rename card; required.
        SpeakerNamingModel* naming = nullptr;
        // The page's speakers for a transcript and record keys, numbered
        // once for all its rooms; unset: the tab numbers them itself.
        std::function<SharedRoster(const panel::SharedBlocks&, const std::vector<std::string>&)> roster;
        // The program's one player; may be null (rows then do not seek).
        PlaybackController* playback = nullptr;
        // Shows the notes and inserts BLOCK there as a quote.
        std::function<void(const panel::TranscriptBlock&)> quoteIntoNotes;
        // Asks where to save (a save panel); none when the user cancels.
        std::function<std::optional<std::filesystem::path>(const QString& proposedName)> chooseTranscriptFile;
        std::function<std::optional<std::filesystem::path>(const StoredMeeting&)> chooseMediaFile;
        // Writes MEETING as one media file at the path; blocking, run off
        // the UI thread; throws what went wrong.
        std::function<void(const StoredMeeting&, const std::filesystem::path&)> exportMeeting;
        // Shows a written file in the file manager; the second argument
        // hears why nothing could.
        std::function<void(const std::filesystem::path&, RevealFailed)> reveal;
        // Puts plain text on the clipboard; unset: the system clipboard.
        // Answers whether the clipboard took the text; unset: the desktop's.
        std::function<bool(const QString&)> copyText;
        // The system log's line.
        std::function<void(const std::string&)> log;
        // Shows a line on the page's error line.
        std::function<void(const QString&)> showError;
        std::chrono::milliseconds copiedFeedback{1600};
    };

    explicit TranscriptTabModel(Services services, QObject* parent = nullptr);
    ~TranscriptTabModel() override;

    // ---- What the page hands over ----------------------------------------
    // A stored meeting with its transcript's blocks (kept as the page holds
    // them) and the transcript clock's length, its largest segment end.
    void showStored(std::shared_ptr<const StoredMeeting> meeting, panel::SharedBlocks blocks, double clockSpanMs);
    void showStored(const StoredMeeting& meeting, panel::SharedBlocks blocks, double clockSpanMs) {
        showStored(std::make_shared<const StoredMeeting>(meeting), std::move(blocks), clockSpanMs);
    }
    // The same from the meeting's segments.
    void showStored(const StoredMeeting& meeting, const std::vector<LiveSegment>& segments);
    // The meeting being recorded (its transcript follows through
    // setSegments). RECORDING: warming, recording or paused; SETUP: a
    // recording setup waits.
    void showLive(bool recording, bool setup);
    void setLiveState(bool recording, bool setup);
    // The recording has no live transcript (no recogniser loaded).
    void setLiveTranscriptOff(bool off);
    // A trimmed meeting whose lines all run past the kept range's start or
    // end: the tab lists none of them, and says why.
    void setLinesCutByTrim(bool cut);
    // Why a stored meeting's transcript file could not be read: the tab
    // says so rather than that the meeting has none.
    void setReadError(std::optional<std::string> error);
    // The whole transcript so far; merged incrementally, from scratch when
    // it shrank.
    void setSegments(const std::vector<LiveSegment>& segments);
    // A stored meeting saved again (a name, a trim).
    void setStored(std::shared_ptr<const StoredMeeting> meeting);
    void setStored(const std::optional<StoredMeeting>& meeting) {
        setStored(meeting ? std::make_shared<const StoredMeeting>(*meeting) : nullptr);
    }
    void setSpeakerFilter(const std::optional<std::string>& key);
    // A transcript time to reveal once, the next time the list appears.
    void setPendingScrollMs(std::optional<std::int64_t> ms) { pendingScrollMs_ = ms; }

    // ---- State -------------------------------------------------------------
    const std::vector<panel::TranscriptBlock>& blocks() const { return *blocks_; }
    const std::vector<std::size_t>& visibleRows() const { return visible_; }
    const QString& searchQuery() const { return query_; }
    const std::optional<std::string>& speakerFilter() const { return filter_; }
    const std::optional<std::size_t>& selectedBlock() const { return selected_; }
    const std::optional<std::size_t>& playingBlock() const { return playing_; }
    const std::shared_ptr<const StoredMeeting>& stored() const { return stored_; }
    bool followTail() const { return followTail_; }
    bool transcriptCopied() const { return copied_; }
    bool exportingVideo() const { return exporting_; }
    double clockSpanMs() const { return clockSpanMs_; }
    const std::optional<QString>& error() const { return error_; }
    SpeakerNamingModel& naming() const { return *services_.naming; }
    PlaybackController* playback() const { return services_.playback; }

    // ---- Derived texts -------------------------------------------------------
    // Shown when no row is visible.
    QString emptyText() const;
    // Shown under the last row; empty: nothing is.
    QString endNote() const;
    QString dadezCount() const;
    // The distinct speakers of the blocks, in display order.
    const std::vector<std::string>& dadezKeys() const { return roster_->keys; }
    // The ordinals the names are numbered by.
    const SpeakerIdentity::Ordinals& ordinals() const { return roster_->ordinals; }
    QString speakerName(const std::string& key) const;
    // The row's time, less the start of a kept range.
    QString rowStamp(std::size_t index) const;
    bool showsNameButton(const std::string& key) const;
    bool hasMediaButton() const { return stored_ != nullptr; }
    QString mediaButtonTitle() const;
    // Every block as "[m:ss] Name: text" lines, whatever is searched.
    QString transcriptText() const;
    // The read-along position of the played row at the player's time.
    std::optional<SpokenPosition> readAlongPosition(const panel::TranscriptBlock& block) const;

    // ---- Intents -------------------------------------------------------------
    void setSearchQuery(const QString& query);
    // The end of the list came on screen or left it.
    void setTailVisible(bool visible);
    // The list appeared: reveals a pending time (selects its row, then asks
    // the list to centre it).
    void listAppeared();
    // A click on row INDEX: plays from its start; selects it or clears the
    // selection.
    void clickRow(std::size_t index);
    // A click on a character of row INDEX: plays from that word.
    void clickCharacter(std::size_t index, std::int64_t character);
    void quoteInNotes(std::size_t index);
    void rename(std::size_t index);
    void copyAll();
    void saveTranscript();
    void saveMedia();

signals:
    // The list scrolls its end to the bottom edge, without animation.
    void scrollToTail();
    // The list centres row INDEX.
    void scrollToRow(std::size_t index, bool animated);

private:
    // Speakers and numbering after the blocks changed, then the rows shown.
    void recompute();
    // The rows shown after the search or the filter changed.
    void refilter();
    // After changed() is handled, so the list scrolls to the end that holds
    // the new rows or note. FOLLOW is whether the tail was followed before:
    // the list, laying out what changed, finds its end off screen and says
    // so before it is asked to scroll there.
    void blocksChanged(std::size_t oldCount, bool follow);
    // BEFORE: the end note before the state changed; a note that appears is
    // scrolled into view as a new row is.
    void endNoteChanged(const QString& before, bool follow);
    // CHANGE (to the recording's live state), then changed(), then the end
    // note it made appear scrolled into view.
    void changeLiveState(const std::function<void()>& change);
    bool followsTail() const;
    void updatePlaying();
    void setError(const QString& message);
    Pace pace() const;
    bool renaming() const;

    Services services_;
    // How many of the live transcript's segments the blocks hold.
    std::size_t segmentCount_ = 0;
    panel::SharedBlocks blocks_ = panel::TranscriptBlocks::none();
    std::vector<std::size_t> visible_;
    BlockSearch search_;
    SharedRoster roster_ = speakerRoster({}, {});
    QString query_;
    std::optional<std::string> filter_;
    std::optional<std::size_t> selected_;
    std::optional<std::size_t> playing_;
    std::optional<std::int64_t> pendingScrollMs_;
    std::shared_ptr<const StoredMeeting> stored_;
    bool live_ = false;
    bool recording_ = false;
    bool liveTranscriptOff_ = false;
    bool linesCutByTrim_ = false;
    std::optional<std::string> readError_;
    bool setup_ = false;
    bool followTail_ = true;
    bool copied_ = false;
    bool exporting_ = false;
    double clockSpanMs_ = 0;
    std::optional<QString> error_;
};

}  // namespace vd::app::workspace::transcript
