#pragma once

// The meeting page's state, one object on the UI thread that its views and
// the pieces placed on it observe through changed(): which meeting it shows
// (the one being set up, recorded or just stopped, or a stored one), its
// stage, the side panel's tab, the title and its commit, the notes'
// autosave and the markers, the recording's end and leaving the page, the
// recording error banner and the notice line; and what the page had
// before: the speakers on its lanes, who is talking now, the one focused
// speaker shared by the lanes and the timeline card, and the player's
// message.
//
// Fields other rooms read or write (each announced through changed()):
//   stage(), railTab()/selectRailTab(), railOpen(), leftPane()/setLeftPane(),
//   meetingId(), stored(), blocks(), clockSpanMs(), markers()/addMarker(),
//   destinationProjectId(), selectedAgenda(), pushedAgenda(),
//   sessionRecording(), liveNotesTarget(), pendingLiveProjectId(),
//   pendingLiveFolderId()/setPendingLiveDestination(), pushError()/
//   setPushError(), notesSaveError(); seeks go through playback(), the one
//   PlaybackController.

#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/MeetingPanel/MeetingPanelInterfaces.hpp"
#include "app/MeetingWorkspace/MeetingWorkspaceHelpers.hpp"
#include "app/MeetingWorkspace/MeetingWorkspaceInterfaces.hpp"
#include "app/MeetingWorkspace/Page/JottedNotes.hpp"
#include "app/MeetingWorkspace/Page/UnsavedNotes.hpp"
#include "app/Meetings/Library/LibraryInterfaces.hpp"
#include "app/Meetings/Session/SessionInterfaces.hpp"
#include "app/MeetingWorkspace/Playback/PlaybackInterfaces.hpp"
#include "app/core/FileReveal.hpp"
#include "app/core/Permissions.hpp"
#include "app/core/Subscription.hpp"
#include "app/core/UiDispatch.hpp"
#include "app/core/ViewModel.hpp"

namespace vd::app::workspace {

class MeetingWorkspaceModel : public ViewModel {
    Q_OBJECT
public:
    using Clock = std::chrono::steady_clock;
    using WallClock = std::chrono::system_clock;
    // Cancels delayed work that has not run yet; harmless once it has.
    using Cancel = std::function<void()>;

    // prepared: a live page whose recording is being set up; live: the
    // recording runs (or nothing is there to review yet); after: a stored
    // meeting to review. empty: no meeting shown.
    enum class Stage { empty, prepared, live, after };
    enum class RailTab { assistant, transcript, agenda };
    enum class LeftPane { notes, video };

    // The agenda whose notes are co-edited live, and the local meeting
    // whose memo keeps the room.
    struct LiveNotesTarget {
        std::string meetingId;
        std::string projectId;
        std::string agendaId;
        bool operator==(const LiveNotesTarget&) const = default;
    };
    struct PushedAgenda {
        std::string projectId;
        std::string agendaId;
        bool operator==(const PushedAgenda&) const = default;
    };

    struct Services {
        // The recording session (its state and live transcript); may be null.
        RecordingSession* session = nullptr;
        // The program's one player; may be null (nothing then plays).
        PlaybackController* playback = nullptr;
        std::function<Clock::time_point()> now = Clock::now;
        std::function<WallClock::time_point()> wallNow = WallClock::now;
        // Runs WORK on the UI thread after DELAY; unset: a Qt timer.
        std::function<Cancel(std::chrono::milliseconds delay, std::function<void()> work)> after;
        // The name "mic" stands for.
        std::function<std::optional<std::string>()> accountName;
        // The transcript of the stored meeting of an id (blocking, run off
        // the UI thread); unset or empty: no lanes.
        std::function<std::vector<LiveSegment>(const std::string& id)> transcript;
        // Shows a file in the file manager; tells the second argument why
        // when nothing could show it.
        std::function<void(const std::filesystem::path&, RevealFailed)> reveal;
        // The recordings folder, where the page's clips and screen
        // recording are.
        std::filesystem::path directory;
        // The page's own files (notes, editor state, markers, the record),
        // each call run through FILES_QUEUE; unset: the page reads and
        // writes none.
        std::shared_ptr<MeetingPageFiles> files;
        PageFileQueue filesQueue;
        // Opens a screen recording for the sheet that plays it on its own;
        // unset: the page offers no such sheet.
        ScreenRecordingPlayback::Opener openRecording;
        // Offers the sheet that trims a stored meeting's recording; unset:
        // the page offers no trimming.
        std::function<void(const StoredMeeting&)> trimRecording;
        // Changes one stored record as it is on disk now (read, CHANGE,
        // write), so a page's older copy never undoes another writer's
        // fields; DONE gets false without a readable record. Unset: the
        // page writes no record.
        std::function<void(const std::string& id, std::function<void(StoredMeeting&)> change,
                           std::function<void(Outcome<bool>)> done)>
            updateRecord;
        // Clears the window's route: the page goes away.
        std::function<void()> leave;
        // Routes the window to MEETING as a stored meeting: the live page of
        // a recording whose review has ended shows it from there on. Unset:
        // such a page leaves instead.
        std::function<void(std::shared_ptr<const StoredMeeting> meeting)> openStored;
        // Opens the desktop's settings for a missing permission.
        std::function<void(Permissions::Kind)> openPrivacySettings;
        // Signed in to the service, and its web address.
        std::function<bool()> connected;
        std::function<std::string()> webBaseURL;
        // (Re)binds live co-editing of the notes to TARGET (none ends it);
        // called when the target changes and when the editor becomes ready.
        std::function<void(const std::optional<LiveNotesTarget>& target)> runLiveNotes;
        // The page goes away: ends co-editing when it is bound to this page.
        std::function<void()> stopLiveNotes;
        // Around each write of the notes HTML under a meeting's id: before
        // it, and once it is written (with what was written).
        std::function<void(const std::string& id)> notesWriting;
        std::function<void(const std::string& id, const std::string& html)> notesWritten;
        // Where notes whose write failed go once no page holds them (one
        // for every page); unset: the page keeps a list of its own.
        std::shared_ptr<UnsavedNotes> unsavedNotes;
        // Tells the user what the page can no longer show (a desktop
        // notification): notes that wait to be written.
        std::function<void(const std::string& title, const std::string& body)> notify;
        // After a recording filed in the service stops: each starts its own
        // push and reports its own failures.
        std::function<void(const StoredMeeting&)> sendApprovedTasks;
        std::function<void(const StoredMeeting&)> pushNotes;
        std::function<void(const StoredMeeting&)> pushSpeakerNames;
        // A transcript moment asked for before the page opened: taken (and
        // cleared) once when a page opens.
        std::function<std::optional<std::int64_t>()> takePendingSeekMs;
    };

    // What the page needs of the notes editor placed on it.
    struct NotesEditor {
        std::function<bool()> ready;
        // The notes as HTML, and as plain text (empty: no notes).
        std::function<std::string()> html;
        std::function<std::string()> plainText;
        // Puts a note jotted elsewhere into the notes (none: this editor
        // takes none).
        std::function<void(const std::string& text)> insertNote;
        // The notes in the native editor's own Markdown (none for an editor
        // without one), written beside the HTML made from them.
        std::function<std::string()> markdown;
    };

    // A speaker is talking now while its last segment arrived less than this
    // long ago.
    static constexpr std::chrono::seconds kTalkingWindow{4};
    // Notes are written this long after the last change, and never later
    // than kAutosaveMaxDelay after the first change not yet written, so
    // steady typing without a pause reaches the disk too.
    static constexpr std::chrono::milliseconds kAutosaveDelay{2000};
    static constexpr std::chrono::milliseconds kAutosaveMaxDelay{10000};
    // A notes write that failed (a full disk) is tried again this often
    // until it works, with no further edit: space that returns takes the
    // notes at once, and the message goes.
    static constexpr std::chrono::milliseconds kNotesRetryDelay{1000};

    explicit MeetingWorkspaceModel(Services services, QObject* parent = nullptr);
    ~MeetingWorkspaceModel() override;

    // ---- Which meeting ------------------------------------------------------

    // The page shows the meeting being set up or recorded (fresh page state).
    void showLive();
    // The page shows MEETING (fresh page state) and loads it into the player.
    void showStored(std::shared_ptr<const StoredMeeting> meeting);
    void showStored(const StoredMeeting& meeting) { showStored(std::make_shared<const StoredMeeting>(meeting)); }
    // Before the page goes or shows another meeting: saves the notes and
    // lets go of live co-editing.
    void pageClosing();
    // The removal of the shown meeting has begun: the page holds its notes,
    // editor state and markers writes (none lands beside files being
    // removed) until the removal answers.
    void deletionStarts();
    // The removal failed: the meeting stays, and what the page held is
    // written now.
    void deletionFailed();
    // The shown meeting's files are gone: a pending autosave and what the
    // page held are dropped and nothing of the page (notes, editor state,
    // markers, record) is written under its id any more, until the page
    // shows another meeting.
    void meetingDeleted();
    // A removal has begun and not answered yet.
    bool deletionRunning() const { return page_.deleting.has_value(); }
    void showNothing();

    bool liveRoute() const { return route_ == Route::live; }
    // Signed in to the service (what answers the page's live questions).
    bool connected() const { return services_.connected && services_.connected(); }
    // The live page's setup is starting its recording: the page ignores
    // input until it has.
    bool startingSetup() const;
    // The page's identity: a stored meeting's id, or the recording
    // session's setup (a new setup on the live route is a fresh page).
    std::string identity() const;
    Stage stage() const;
    bool showsReviewBar() const;
    bool hasReviewVideo() const;
    // The id that names the meeting's files; none on a live page before the
    // recording has one.
    std::optional<std::string> meetingId() const;
    // The meeting is being deleted: nothing is written under its id.
    bool isDeleted() const { return page_.deleted; }
    // The stored meeting shown, shared with the page's rooms: a change
    // replaces it with a new record, so a room that keeps the pointer tells
    // a change by it without comparing records of 200,000 speakers.
    const std::shared_ptr<const StoredMeeting>& stored() const { return page_.stored; }
    // Kept for the page's older callers: the stored meeting shown.
    const std::shared_ptr<const StoredMeeting>& meeting() const { return page_.stored; }
    const RecordingSnapshot& snapshot() const { return page_.snapshot; }
    PlaybackController* playback() const { return services_.playback; }
    const std::filesystem::path& directory() const { return services_.directory; }

    // ---- Derived values other rooms read ------------------------------------

    // A recording runs (warming, recording or paused).
    bool sessionRecording() const;
    std::optional<std::string> destinationProjectId() const;
    std::optional<meetings::AgendaDestination> selectedAgenda() const;
    std::optional<PushedAgenda> pushedAgenda() const;
    std::optional<LiveNotesTarget> liveNotesTarget() const;
    // Where the meeting info tab files the meeting, as its mode: a live
    // local recording (its target project and folder), a live recording in
    // the service (its project), a stored local meeting (its target), a
    // stored meeting in the service (its project).
    struct InfoMode {
        enum class Kind { liveLocal, liveStreamed, storedLocal, storedPushed };
        Kind kind = Kind::liveLocal;
        std::optional<std::string> projectId;
        std::optional<std::string> folderId;
        bool operator==(const InfoMode&) const = default;
    };
    InfoMode infoMode() const;
    // The destination cannot change: INFO_BUSY (the info controller saves),
    // a record filed in an agenda, or a recording running in the service.
    bool destinationLocked(bool infoBusy) const;
    // Speaker key → name in force: the stored meeting's, else the live
    // session's.
    std::map<std::string, std::string> assignedSpeakerNames() const { return speakerNames(); }
    const std::optional<std::string>& pendingLiveProjectId() const { return page_.pendingLiveProjectId; }
    const std::optional<std::string>& pendingLiveFolderId() const { return page_.pendingLiveFolderId; }
    // A project (and folder) picked on a live page before the meeting has a
    // record; the session files the recording there.
    void setPendingLiveDestination(const std::optional<std::string>& projectId,
                                   const std::optional<std::string>& folderId);

    // ---- Side panel ---------------------------------------------------------

    RailTab railTab() const { return railTab_; }
    bool railOpen() const { return page_.railOpen; }
    // The selected tab of an open panel closes it; any other tab opens the
    // panel on that tab.
    void selectRailTab(RailTab tab);
    void closeRail();
    LeftPane leftPane() const { return page_.leftPane; }
    void setLeftPane(LeftPane pane);
    // The panel's title for TAB; AGENDA_PROGRESS is the covered/total label
    // of the agenda, when known.
    QString railTitle(RailTab tab, const std::optional<QString>& agendaProgress = std::nullopt) const;
    QString railLabel(RailTab tab) const;

    // ---- Title --------------------------------------------------------------

    const std::string& title() const { return page_.title; }
    bool titleEdited() const { return page_.titleEdited; }
    // The user changed the title: it is committed at once.
    void editTitle(const std::string& title);
    // Commits the title, trimmed, where it belongs now: the open setup, the
    // running recording, or the stored record. A blank title is never
    // committed.
    void commitTitle();

    // ---- Notes and markers --------------------------------------------------

    void setNotesEditor(NotesEditor editor);
    // The editor reported its notes (HTML): written kAutosaveDelay after the
    // last change, or kAutosaveMaxDelay after the first unwritten one.
    // MARKDOWN, when given, is the editor's own form the HTML was made from.
    void notesChanged(const std::string& html, const std::optional<std::string>& markdown = std::nullopt);
    // Writes HTML (and MARKDOWN beside it) under the meeting's id now (when
    // the editor is ready).
    void saveNotes(const std::string& html, const std::optional<std::string>& markdown = std::nullopt);
    // Writes the editor's notes now and drops a pending autosave.
    void flushNotes();
    // The editor loaded (or reloaded) its page.
    void notesEditorReadyChanged();
    void saveNotesState(const std::string& state);
    // The editor could not use the saved state: the file is set aside under
    // a numbered ".bad" name (never overwritten) before a new state is
    // written. SAID gets what happened, for the log.
    void setAsideNotesState(const std::string& reason, std::function<void(std::string)> said);
    const std::optional<QString>& notesSaveError() const { return page_.notesSaveError; }
    const std::vector<MeetingMarker>& markers() const { return page_.markers; }
    // Another part (the review) wrote MARKERS as the meeting's markers: the
    // page takes them, so a marker it removed is not written back.
    void markersSaved(const std::vector<MeetingMarker>& markers);
    // The record's count of approved or sent action items follows MARKERS.
    void syncActionsCount();
    const std::map<std::string, std::int64_t>& markerTimes() const { return page_.markerTimes; }
    // A marker made while recording gets the moment it was made; otherwise
    // AT_MS.
    void addMarker(MeetingMarker::Kind kind, const std::string& text, std::optional<std::int64_t> atMs = std::nullopt);
    // A note jotted in the floating panel for meeting ID: taken into this
    // page's editor (and markers) when the page shows that meeting live with
    // a ready editor. Returns whether it was taken.
    bool takeJottedNote(const std::string& id, const JottedNote& note);

    // ---- Recording end and leaving ------------------------------------------

    // The live page's recording has been stored: the page becomes that
    // meeting's page and sends what is due to the service.
    void recordingStopped();
    // The back button: asks first while the page's recording runs.
    void back();
    bool showLeaveConfirm() const { return page_.showLeaveConfirm; }
    void stay();
    void confirmLeave();
    void leave();

    // ---- Banner and notices -------------------------------------------------

    // Why the live page's recording did not start; none otherwise.
    std::optional<std::string> recordingError() const;
    static bool isMicrophoneProblem(const std::string& message);
    void tryAgain();
    void openMicrophoneSettings();
    const std::optional<QString>& pushError() const { return page_.pushError; }
    void setPushError(const std::optional<QString>& message);
    // The notice lines, top to bottom: the page's, then (after stage) the
    // player's.
    std::vector<QString> notices() const;

    // ---- Transcript, lanes, video -------------------------------------------

    const std::vector<panel::TranscriptBlock>& blocks() const { return *page_.blocks; }
    // The same blocks, for a part that keeps them: the page holds its
    // transcript once, and a new transcript is a new pointer.
    const panel::SharedBlocks& sharedBlocks() const { return page_.blocks; }
    // The speakers of BLOCKS (the page's transcript, whole, kept or
    // listed) with RECORD_KEYS, numbered once for all the page's rooms: a
    // stored transcript's are worked out off the UI thread as it is read.
    SharedRoster roster(const panel::SharedBlocks& blocks, const std::vector<std::string>& recordKeys);
    // A stored meeting's whole transcript, its kept range or not:
    // blocks() itself when the meeting is not trimmed. Empty until the
    // stored transcript is read.
    const panel::SharedBlocks& wholeBlocks() const { return page_.wholeBlocks; }
    // What the transcript tab lists of a stored meeting: the lines wholly
    // inside its kept range, as its review and the service take them (a
    // line across the cut is not listed); the whole transcript without a
    // trim. The same object while it reads the same.
    const panel::SharedBlocks& listedBlocks() const { return page_.listedBlocks; }
    // The stored meeting's transcript has been read (it may be empty).
    bool storedTranscriptRead() const { return page_.storedTranscriptRead; }
    // Why the stored meeting's transcript could not be read, once its read failed.
    const std::optional<std::string>& storedTranscriptError() const { return page_.storedTranscriptError; }
    // The block and the screen clip under the playhead (after stage).
    const std::optional<std::size_t>& playingBlockIndex() const { return page_.playingBlockIndex; }
    const std::optional<std::string>& currentClipFile() const { return page_.currentClipFile; }
    // The moment the transcript list is to scroll to; cleared by its taker.
    const std::optional<std::int64_t>& pendingScrollMs() const { return page_.pendingScrollMs; }
    void setPendingScrollMs(std::optional<std::int64_t> ms) { assign(page_.pendingScrollMs, ms); }
    // The trim sheet stored a new kept range: the transcript and the player
    // take it; the rest of the page stays as it is.
    void trimSaved(const std::optional<RecordingTrim>& trim);
    // Another room changed the stored record (its destination, a push): the
    // page takes it, with its own record changes not yet written laid over
    // it, and reads the markers again.
    void meetingUpdated(const StoredMeeting& meeting);
    double clockSpanMs() const { return page_.clockSpanMs; }
    // The speakers so far (live) or of the stored meeting, in the order they
    // first speak.
    const std::vector<timeline::Dadez>& voices() const { return *page_.voices; }
    // The same lanes, shared: a view holds them without a copy of its own.
    using SharedVoices = std::shared_ptr<const std::vector<timeline::Dadez>>;
    const SharedVoices& sharedVoices() const { return page_.voices; }
    // Changes with each new list of voices (a meeting may have hundreds of
    // thousands: a view copies them only when this has changed).
    std::uint64_t voicesRevision() const { return voicesRevision_; }
    // The live speaker talking now, or none.
    std::optional<std::string> speakingKey() const;
    // Each speaker's "#RRGGBB"; a voice the page has not heard yet takes
    // the colour it will have as the next voice.
    QString colorHex(const std::string& key) const;

    const std::optional<std::string>& focusedKey() const { return page_.focusedKey; }
    void setFocus(const std::optional<std::string>& key);

    bool hasVideo() const;
    // The screen recording shows in the notes' place.
    bool videoExpanded() const { return page_.leftPane == LeftPane::video; }
    void toggleVideo();
    const std::vector<timeline::Topic>& topics() const { return topics_; }
    const std::vector<timeline::Pin>& pins() const { return pins_; }
    // The topic bands and marker pins the timeline card draws (after stage).
    void setTimelineMarks(std::vector<timeline::Topic> topics, std::vector<timeline::Pin> pins);

    // The player's message for the shown meeting, if any.
    std::optional<QString> error() const;
    // Shows the file in the file manager; the notice line says why when
    // none could.
    void revealClip(const ScreenCaptureClip& clip);
    void reveal(const std::filesystem::path& file);
    // The shown meeting's whole screen recording, when it has one and the
    // page can play it.
    std::optional<std::filesystem::path> screenRecording() const;
    const ScreenRecordingPlayback::Opener& recordingOpener() const { return services_.openRecording; }
    // Whether the shown meeting's recording can be trimmed here.
    bool canTrim() const { return stage() == Stage::after && page_.stored && services_.trimRecording; }
    void trimRecording() const {
        if (canTrim()) services_.trimRecording(*page_.stored);
    }

    // A lane's name for a speaker key (asked once per speaker).
    using LaneNames = std::function<std::string(const std::string& key)>;
    // The live lanes from transcript blocks: every block's spans (or, for a
    // block without spans, up to the next block, 3 s for the last),
    // credited to its speaker as fractions of the latest time spoken.
    static std::vector<timeline::Dadez> liveVoices(const std::vector<panel::TranscriptBlock>& blocks,
                                                   const LaneNames& names);
    // A stored meeting's lanes: its blocks' spans as fractions of the kept
    // range.
    static std::vector<timeline::Dadez> storedVoices(const std::vector<panel::TranscriptBlock>& blocks,
                                                     const StoredMeeting& meeting, double durationSeconds,
                                                     const LaneNames& names);
    // The signed-in account changed: the microphone's lane and colour take
    // its name, as the transcript does, and co-editing follows whether the
    // user is still signed in.
    void accountChanged();

private:
    enum class Route { none, live, stored };
    // The shown record to change: a copy of its own, which replaces the
    // one the rooms share.
    StoredMeeting& editStored();
    // A stored meeting's transcript as read off the UI thread: every
    // block, the kept range's (the same pointer without a trim), and the
    // largest segment end.
    struct StoredTranscript {
        panel::SharedBlocks whole = panel::TranscriptBlocks::none();
        panel::SharedBlocks kept = panel::TranscriptBlocks::none();
        panel::SharedBlocks listed = panel::TranscriptBlocks::none();
        double spanMs = 0;
        // The speakers of each, numbered with the record's keys.
        SharedKeys recordKeys;
        SharedRoster wholeRoster, keptRoster, listedRoster;
        // The kept speakers' colours, and what they were made from.
        speaker_palette::Palette palette;
        std::optional<StoredMeeting::Names> paletteNames;
        std::optional<std::string> paletteAccount;
    };
    static speaker_palette::Palette paletteOf(const SpeakerRoster& who,
                                              const std::optional<StoredMeeting::Names>& names,
                                              const std::optional<std::string>& account);

    void resetPage();
    void beginLive();
    // The page shows MEETING, the recording as filed: its record, player and
    // stored transcript.
    void showFiled(const StoredMeeting& meeting);
    // The session's meeting as it was filed; none when there is none, or it
    // was not filed, which the session's line then says on the page.
    // THEN gets it once read, off the UI thread, while the page shows it.
    void loadFiled(std::function<void(std::optional<StoredMeeting>)> then);
    // The live page's recording was filed as COPY: the page becomes its.
    void takeStopped(StoredMeeting copy);
    // A page made anew over a recording already in review (the window came
    // back from another section) shows it as filed, as the page that saw it
    // stop did, and sends nothing to the service again.
    void reviewFiled();
    void sessionChanged(const RecordingSnapshot& snapshot);
    // A live page whose session runs nothing (no setup, no recording, no
    // review) shows no session: soon after, it shows the meeting it
    // reviewed as stored, or goes.
    void settleEndedSession();
    bool settling_ = false;
    void mergeSegments(const std::vector<LiveSegment>& segments);
    void refreshStoredVoices();
    // Each lane named as the transcript names its speaker: a given name,
    // the account's for the microphone, else "Speaker" and its number.
    LaneNames laneNames();
    void recolor();
    void syncPlayhead();
    void takePendingSeek();
    void readStoredTranscript();
    void refreshLiveNotes();
    void runLiveNotes();
    void persistMarkers();
    // Reads the markers of ID into the page (COUNT_ACTIONS: and the record's
    // count of action items follows them).
    void readMarkers(const std::string& id, bool countActions);
    // Runs WORK over the page's files through their queue; DONE gets its
    // outcome (and a failure in words) on the UI thread, while the page
    // lives.
    template <typename Work, typename Done>
    void withFiles(Work work, Done done);
    // Writes CHANGE into the stored record of ID; a failure goes to the
    // notice line, prefixed by WHAT.
    void writeRecord(const std::string& id, std::function<void(StoredMeeting&)> change, QString what);
    Cancel schedule(std::chrono::milliseconds delay, std::function<void()> work);
    std::map<std::string, std::string> speakerNames() const;

    Services services_;
    Route route_ = Route::none;
    MeetingRecordingSetup* watchedSetup_ = nullptr;
    QMetaObject::Connection setupWatch_;
    bool renewing_ = false;
    RailTab railTab_ = RailTab::assistant;
    // The notes files whose last write failed (NotesFile bits).
    enum class NotesFile : unsigned { html = 1, state = 2 };
    void notesWriteFailed(NotesFile file, const std::string& failure);
    // The notes HTML of ID was written (or FAILURE says why not) while the
    // page still shows it.
    void notesSaved(const std::string& id, const std::string& html, const std::optional<std::string>& failure);
    void notesWritten(NotesFile file);
    void retryNotesWrites();
    NotesEditor editor_;
    static const SharedVoices& noVoices();
    void setVoices(std::vector<timeline::Dadez> voices);

    // What the page holds of the meeting it shows: a new page (another
    // meeting, a fresh live page, none) replaces it whole.
    struct Page {
        Subscription segmentsWatch;
        Subscription snapshotWatch;
        bool haveSnapshot = false;
        RecordingSnapshot snapshot;
        std::string workspaceId;
        bool deleted = false;
        // While a removal runs: the writes it holds back (the latest of
        // each), written if it fails.
        struct HeldWrites {
            std::optional<std::pair<std::string, std::optional<std::string>>> notes;  // html, markdown
            std::optional<std::string> state;
            bool markers = false;
        };
        std::optional<HeldWrites> deleting;
        // The page's record changes queued and not yet answered, in order:
        // a record another room hands over is shown with them laid over it.
        std::vector<std::pair<std::uint64_t, std::function<void(StoredMeeting&)>>> unwrittenRecordChanges;
        std::shared_ptr<const StoredMeeting> stored;
        std::optional<std::string> liveId;
        std::string title;
        bool titleEdited = false;
        bool railOpen = true;
        LeftPane leftPane = LeftPane::notes;
        std::vector<MeetingMarker> markers;
        std::map<std::string, std::int64_t> markerTimes;
        // The marker writes queued and not yet done.
        int markersPending = 0;
        // The reads of the filed record queued and not yet done: a review
        // that ends meanwhile routes to the meeting once it has been read.
        int filedReadsPending = 0;
        std::optional<QString> pushError;
        std::optional<QString> notesSaveError;
        // The notes whose write failed last, until a later one lands:
        // handed to the unsaved notes when the page goes.
        struct UnwrittenNotes {
            std::string id;
            std::string title;
            std::uint64_t number = 0;
            std::string html;
            std::optional<std::string> markdown;
            std::string failure;
        };
        std::optional<UnwrittenNotes> unwrittenNotes;
        unsigned notesFilesFailed = 0;
        Cancel notesRetry;
        // The editor's state whose write failed, written again with the
        // retry.
        std::optional<std::string> unwrittenState;
        bool showLeaveConfirm = false;
        std::optional<std::string> pendingLiveProjectId;
        std::optional<std::string> pendingLiveFolderId;
        Cancel autosave;
        // When the oldest change not yet written was made; none when the
        // notes on disk are the editor's.
        std::optional<Clock::time_point> firstUnsavedAt;
        std::optional<LiveNotesTarget> lastTarget;
        panel::SharedBlocks blocks = panel::TranscriptBlocks::none();
        panel::SharedBlocks wholeBlocks = panel::TranscriptBlocks::none();
        panel::SharedBlocks listedBlocks = panel::TranscriptBlocks::none();
        bool storedTranscriptRead = false;
        std::optional<std::string> storedTranscriptError;
        std::optional<std::size_t> playingBlockIndex;
        std::optional<std::string> currentClipFile;
        std::optional<std::int64_t> pendingScrollMs;
        std::size_t mergedThrough = 0;
        double clockSpanMs = 0;
        SharedVoices voices = noVoices();
        std::optional<std::string> focusedKey;
        std::optional<std::string> lastKey;
        double storedDuration = -1;
    };
    Page page_;
    // Hands the page's unwritten notes on before the page goes.
    void handOverUnwrittenNotes();
    std::shared_ptr<UnsavedNotes> unsaved_;

    // The stored lanes' latest tally off the UI thread: an older one that
    // comes later is dropped.
    std::uint64_t voicesTally_ = 0;
    std::uint64_t voicesRevision_ = 0;
    // The account name the lanes were last named with.
    std::optional<std::string> lanesAccount_;
    SpeakerRosters rosters_;
    speaker_palette::Palette colors_;
    // What the colours were made from.
    struct ColoredFor {
        SharedRoster roster;
        std::optional<StoredMeeting::Names> names;
        std::optional<std::string> account;
    } coloredFor_;
    std::vector<timeline::Topic> topics_;
    std::vector<timeline::Pin> pins_;
    Clock::time_point lastAt_{};
    std::uint64_t generation_ = 0;
    // Each page shown anew: what the files bring for an earlier page is
    // not this page's.
    std::uint64_t pageGeneration_ = 0;
    // The latest read of the markers.
    std::uint64_t markersRead_ = 0;
    // Numbers the page's record changes.
    std::uint64_t recordChanges_ = 0;
    QTimer talkingExpiry_;
};

}  // namespace vd::app::workspace
