#pragma once

// The meeting library's files. Every meeting lies directly in the recordings
// folder as files named after its id: the record (id + ".meeting.json"),
// the transcript (".segments.json"), the marked items (".markers.json"),
// the notes (".notes.md", ".notes.html", ".notes.ystate",
// ".notes.sync.json", ".notes.pending.json"), beside the media files the record names; while a
// recording runs, its memo (".recording.json") until it is filed.
//
// JSON files are compact UTF-8 written atomically; dates are ISO 8601 in UTC
// with whole seconds. A record carries every member it does not know
// through unchanged, so a rewrite loses nothing another version stored.
//
// Every name a record gives (its id, its media files) is joined to the
// library folder, so each must be one plain file name: a record that names
// anything else is unreadable, whoever reads it, and no deletion,
// compaction or upload touches a file outside the library.
//
// The operations are plain functions over a folder; MeetingLibraryActor
// (app/Meetings/Library) is the program's one owner of the folder and runs
// them in order off the UI thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/Meetings/MeetingInterfaces.hpp"
#include "app/Meetings/Library/RecordingTrim.hpp"

namespace vd::app {

// ISO 8601 in UTC with whole seconds ("2026-07-17T19:00:00Z"), and back
// (also accepting a numeric offset such as "+02:00").
std::string iso8601(std::chrono::system_clock::time_point t);
std::optional<std::chrono::system_clock::time_point> parseIso8601(const std::string& text);

// "Meeting — " and the date (medium) and time (short) of the user's locale.
std::string defaultMeetingTitle(std::chrono::system_clock::time_point t);
// A byte count in decimal file-size units ("86 KB", "1.5 MB"), as the rest
// of the program writes sizes; "0 bytes" for none.
std::string formattedByteCount(std::int64_t bytes);

// A person a speaker key is linked to. JSON: "userId", "contactId", both
// optional.
struct SpeakerPerson {
    std::optional<std::string> userId;
    std::optional<std::string> contactId;
    bool operator==(const SpeakerPerson&) const = default;
    auto operator<=>(const SpeakerPerson&) const = default;
};
VD_JSON_RECORD(SpeakerPerson);

// The task details of a task marker, passed to the service as they stand.
// JSON: every key optional.
struct MarkerTaskFields {
    std::optional<std::string> boardId, details, assigneeUserId, assigneeContactId, dueDate, startDate, typeId,
        statusId, priorityId;
    std::optional<std::vector<std::string>> tagIds;
    std::optional<std::string> groupId, statusName, priorityName;
    bool operator==(const MarkerTaskFields&) const = default;
};
VD_JSON_RECORD(MarkerTaskFields);

// An item marked during or after a meeting (the ".markers.json" file holds
// an array of them). JSON: "id", "kind" ("task", "decision", "quote"),
// "text", "approved", "sent" required; "fields", "atMs" optional.
struct MeetingMarker {
    enum class Kind { task, decision, quote };
    std::string id;
    Kind kind = Kind::task;
    std::string text;
    bool approved = false;
    bool sent = false;
    std::optional<std::int64_t> atMs;
    std::optional<MarkerTaskFields> fields;
    bool operator==(const MeetingMarker&) const = default;
};
VD_JSON_RECORD(MeetingMarker);

// The notes co-editing memo (".notes.sync.json"): the room the notes were
// last synchronised in and the HTML last agreed with the service.
struct NotesSyncMemo {
    std::optional<std::string> room;
    std::optional<std::string> baseHTML;
    bool operator==(const NotesSyncMemo&) const = default;
};
VD_JSON_RECORD(NotesSyncMemo);

// Notes of a filed meeting that the service has not acknowledged
// (".notes.pending.json"): the agenda they go to. Written before the notes
// are and removed once the service has taken them, so that a kill or a
// refused save in between leaves them to be sent again.
struct PendingNotes {
    std::string projectId;
    std::string agendaId;
    bool operator==(const PendingNotes&) const = default;
};
VD_JSON_RECORD(PendingNotes);

// How far a filing into the service that has not finished got, beyond the
// ids a record keeps: what it asked the service to create (so that a reply
// lost to a time-out does not lead to a second one) and what the service
// acknowledged (so that a retry resumes after it). JSON (under "filing"):
// "agendaRef", "recordingRef", "uploadedFileKey" optional, "finalized"
// false when missing.
struct FilingProgress {
    // The client reference the meeting's agenda was asked for with: set
    // before the request, so the agenda was made for this meeting.
    std::optional<std::string> agendaRef;
    // The client reference the recording was (or is being) asked for with.
    std::optional<std::string> recordingRef;
    // The service took the final transcript of the recording.
    bool finalized = false;
    // The service took the audio under this key; attaching it is left.
    std::optional<std::string> uploadedFileKey;
    bool operator==(const FilingProgress&) const = default;
};
VD_JSON_RECORD(FilingProgress);

struct StoredMeeting {
    // "localOnly": kept only on this computer; "inVellumox": filed in the
    // service. Any other text makes the record unreadable.
    enum class State { localOnly, inVellumox };
    using Names = std::map<std::string, std::string>;
    using People = std::map<std::string, SpeakerPerson>;

    // Required: id, title, startedAt, durationSeconds, speakerKeys,
    // sizeBytes, state, micFile.
    std::string id;
    std::string title;
    std::chrono::system_clock::time_point startedAt;
    double durationSeconds = 0;
    std::optional<std::string> quote;
    // The meeting's speakers in order of first appearance.
    std::vector<std::string> speakerKeys;
    std::optional<std::int64_t> actionsCount;
    // Bytes of every media file the record names.
    std::int64_t sizeBytes = 0;
    State state = State::localOnly;
    // File names in the library folder.
    std::string micFile;
    std::optional<std::string> systemFile;
    // Whether the call's audio was recorded beside the microphone, silent
    // or not (a microphone-only recording keeps an empty system track);
    // none in records written before this was kept.
    std::optional<bool> systemAudio;
    std::optional<std::string> mixFile;
    std::optional<std::string> screenFile;
    std::optional<std::vector<ScreenCaptureClip>> screenClips;
    std::optional<std::string> notesFile;
    // Where the meeting is filed in the service.
    std::optional<std::string> projectId;
    std::optional<std::string> agendaId;
    std::optional<std::string> recordingId;
    std::optional<std::string> noteId;
    std::optional<std::string> webOrigin;
    std::optional<std::chrono::system_clock::time_point> notesPushedAt;
    std::optional<std::string> notesPushedHTML;
    // Speaker key → the name the user gave, and as last pushed.
    std::optional<Names> speakerNames;
    std::optional<Names> speakerNamesPushed;
    std::optional<People> speakerPeople;
    std::optional<People> speakerPeoplePushed;
    // Where the user chose to file it.
    std::optional<std::string> targetProjectId;
    std::optional<std::string> targetFolderId;
    std::optional<RecordingTrim> trim;
    std::optional<meetings::AgendaDestination> targetAgenda;
    // An unfinished filing's progress; none before the first push and once
    // the meeting is filed.
    std::optional<FilingProgress> filing;
    // Members this version does not know, as stored (a JSON object's text).
    std::string otherMembers = "{}";

    bool operator==(const StoredMeeting&) const = default;

    // Every media file the record names: the tracks, the mix, the screen
    // recording and each clip, in that order.
    std::vector<std::string> mediaFiles() const;
    // The audio files: microphone, system, mix (those present).
    std::vector<std::string> audioFiles() const;
    // The video files: the screen recording, then each clip.
    std::vector<std::string> videoFiles() const;
    // The meeting's page in the service's web application (WEBORIGIN or
    // FALLBACK_ORIGIN + "/note/agenda/" + noteId); none without a note.
    std::optional<std::string> vellumoxURL(const std::string& fallbackOrigin) const;
};

// What a recording under way has been given so far (its title, start and
// destination, its speakers' names), kept beside its tracks as the file
// ID + ".recording.json" while it runs, under the id its tracks carry
// ("mic_<ID>.wav"), which is also the meeting's id. A recording the program
// never filed (it was killed, crashed or lost its power) is filed with it
// at the next launch. JSON: "title", "startedAt" required, the rest
// optional.
struct RecordingMemo {
    std::string title;
    std::chrono::system_clock::time_point startedAt;
    std::optional<std::string> targetProjectId;
    std::optional<std::string> targetFolderId;
    std::optional<meetings::AgendaDestination> targetAgenda;
    std::optional<std::map<std::string, std::string>> speakerNames;
    std::optional<std::map<std::string, SpeakerPerson>> speakerPeople;
    // The screen clips it has finished, and the one under way (its end then
    // the recording's, as far as its tracks tell).
    std::optional<std::vector<ScreenCaptureClip>> screenClips;
    std::optional<ScreenCaptureClip> runningScreenClip;
    bool operator==(const RecordingMemo&) const = default;
};
VD_JSON_RECORD(RecordingMemo);

// A record file of the folder that did not read (larger than the library
// reads, not JSON, a required key missing, not a regular file). Its meeting
// is still there, its audio and notes beside it: the library lists it as
// one that could not be read, dated by when the file was last written.
struct UnreadableRecord {
    std::string id;  // the file's name without ".meeting.json"
    std::filesystem::path file;
    // The file's last write; none when that cannot be told.
    std::optional<std::chrono::system_clock::time_point> written;
    bool operator==(const UnreadableRecord&) const = default;
};

void to_json(nlohmann::json& j, const StoredMeeting& value);
// Throws vd::json::JsonError, also for an id or media name that is not a
// plain file name.
void from_json(const nlohmann::json& j, StoredMeeting& value);

class MeetingStore {
public:
    // The library folder ("VellumoxDadez/recordings" in the
    // application-support folder), created with mode 0700 when missing and
    // tightened to it when wider. Throws std::filesystem::filesystem_error.
    static std::filesystem::path directory();
    // Where that folder is, without making it or touching the disk: for
    // what only reads it later, off the UI thread.
    static std::filesystem::path directoryPath();

    // The most bytes the library reads of one file. Anything the folder holds
    // beside regular files (a FIFO, a device, a link to one) is refused like
    // an unreadable file, without waiting on it.
    static constexpr std::uintmax_t kMaxRecordBytes = 16u << 20;       // records, markers, memo
    static constexpr std::uintmax_t kMaxTranscriptBytes = 256u << 20;  // transcripts
    static constexpr std::uintmax_t kMaxNotesBytes = 256u << 20;       // notes and the editor's state

    static std::string recordFileName(const std::string& id) { return id + ".meeting.json"; }
    static std::string segmentsFileName(const std::string& id) { return id + ".segments.json"; }
    static std::string recordingMemoFileName(const std::string& id) { return id + ".recording.json"; }
    // The recording a track's name belongs to: "mic_<U>.wav", "system_<U>.wav"
    // and "mix_<U>.m4a" give U; none for any other name or a U that is not a
    // plain name.
    static std::optional<std::string> recordingOfTrack(const std::string& name);
    // The files named after a meeting's id, record first.
    static std::vector<std::string> meetingFileNames(const std::string& id);

    // Whether NAME can be joined to the library folder and stay in it: one
    // path component, not empty, no "/", no "..", no NUL. The rule for ids
    // and for the media names records give.
    static bool isPlainName(const std::string& name);
    // Whether a file's extension is one of the two audio extensions ("wav",
    // "m4a"), in any case.
    static bool isAudioFile(const std::filesystem::path& file);
    // Whether FILE is the temporary a compression writes before its output
    // takes the track's name ("mic_<U>.partial.m4a" for "mic_<U>.m4a"): left
    // by a compression cut short, it is no recording's track.
    static bool isCompressionTemporary(const std::filesystem::path& file);

    // ---- Records ------------------------------------------------------------

    // Reads the record of the file ID + ".meeting.json". The meeting keeps
    // ID whatever the record says: files are found by their names, so a
    // rewrite lands where it was read from. Throws the file's or the JSON's
    // error, and std::invalid_argument for an ID that is not a plain name.
    static StoredMeeting load(const std::filesystem::path& folder, const std::string& id);
    // The record, or nothing when it is missing or does not read.
    static std::optional<StoredMeeting> tryLoad(const std::filesystem::path& folder, const std::string& id);
    // Reads a transcript. Throws the file's or the JSON's error.
    static std::vector<LiveSegment> loadSegments(const std::filesystem::path& folder, const std::string& id);

    struct Listing {
        std::vector<StoredMeeting> meetings;              // newest first
        int unreadable = 0;                               // record files that did not read
        std::vector<UnreadableRecord> unreadableRecords;  // the same, last written first
        std::error_code openError;                        // why FOLDER would not open, if it did not
        // Why the listing stopped partway (an I/O error, the folder taken
        // away while it was read): the meetings and counts above are then
        // of the entries read before it, not of the folder.
        std::error_code readError;
        // Every entry of the folder was read.
        bool whole() const { return !openError && !readError; }
        // Why not, when it was not.
        std::error_code error() const { return openError ? openError : readError; }
    };
    // Every readable record of FOLDER; an unreadable folder lists nothing
    // (and says why in openError), one that fails partway says why in
    // readError.
    static Listing list(const std::filesystem::path& folder);

    // Writes the transcript, then the record, each atomically: a record is
    // never newer than the transcript it describes. Throws the first
    // failure (std::filesystem::filesystem_error, vd::json::JsonError for a
    // number that is not finite), std::invalid_argument for a meeting whose
    // names are not plain.
    static void save(const std::filesystem::path& folder, const StoredMeeting& meeting,
                     const std::vector<LiveSegment>& segments);
    // Writes the record exactly as given. Throws as save().
    static void writeWholeRecord(const std::filesystem::path& folder, const StoredMeeting& meeting);
    // Writes the record, keeping the media fields (tracks, mix, size, screen
    // recording, clips) of the record on disk, which compaction rewrites in
    // the background; without a readable record on disk, writes MEETING.
    static void update(const std::filesystem::path& folder, const StoredMeeting& meeting);
    // Reads the record of ID as it is on disk now, lets CHANGE set what the
    // caller owns, writes it (media fields kept as update() keeps them) and
    // returns what was written, all under the lock every record write
    // takes: what another writer changed meanwhile stays. Without a
    // readable record, CHANGE works on FALLBACK when given; none otherwise
    // (nothing written). Throws the write's error.
    static std::optional<StoredMeeting> modify(const std::filesystem::path& folder, const std::string& id,
                                               const std::function<void(StoredMeeting&)>& change,
                                               const std::optional<StoredMeeting>& fallback = std::nullopt);

    // Removes a meeting: the media its record names, then its own files and
    // the unreadable copies its saves kept aside. Without a record file
    // there is nothing to know of its media: its other files go. Throws,
    // naming the files, when the record does not read (nothing removed) or
    // a file stays; a media file that stays keeps the record, so the
    // meeting is still listed and removing it again takes what is left.
    static void remove(const std::filesystem::path& folder, const std::string& id);
    // Removes the meeting's screen recording and clips, then rewrites its
    // record without those that are gone (a file already missing counts as
    // gone); returns the bytes freed (0 without a readable record or
    // without video). Throws, naming them, when files stay (the record
    // then still names them), or the record's write error.
    static std::int64_t removeVideo(const std::filesystem::path& folder, const std::string& id);

    // ---- Notes --------------------------------------------------------------

    // The ".notes.md" text; empty when missing or unreadable.
    static std::string notes(const std::filesystem::path& folder, const std::string& id);
    // The ".notes.html" text; none when the file does not exist. Throws
    // when it exists and cannot be read.
    static std::optional<std::string> notesHTML(const std::filesystem::path& folder, const std::string& id);
    static void saveNotesHTML(const std::filesystem::path& folder, const std::string& id, const std::string& html);
    // Writes the ".notes.md" text: the native editor's own form of the notes
    // its HTML was made from, read back exactly where the HTML is not.
    // The saves of the notes text, the editor's state and the two memos keep
    // a file there that does not read (not well-formed UTF-8, not the memo's
    // JSON) as "<name>.bad" ("…-2", … when taken) rather than write over it,
    // and log where it went; the copies go when the meeting is deleted.
    static void saveNotes(const std::filesystem::path& folder, const std::string& id, const std::string& markdown);
    static void saveNotesState(const std::filesystem::path& folder, const std::string& id, const std::string& state);
    // The web editor's saved document state; none when the file is missing
    // or does not read.
    static std::optional<std::string> notesState(const std::filesystem::path& folder, const std::string& id);

    // The marked items; none when the file is missing or does not read.
    // A save keeps a file that does not read as "<id>.markers.json.bad"
    // ("…-2", … when taken), which goes when the meeting is deleted.
    static std::vector<MeetingMarker> markers(const std::filesystem::path& folder, const std::string& id);
    static void saveMarkers(const std::filesystem::path& folder, const std::string& id,
                            const std::vector<MeetingMarker>& markers);
    // Reads the markers of ID as they are now, lets CHANGE set what the
    // caller owns and, when it says it changed something, saves them as
    // saveMarkers() does, all under the records' lock; returns the list as
    // it now stands. Throws the save's error.
    static std::vector<MeetingMarker> modifyMarkers(const std::filesystem::path& folder, const std::string& id,
                                                    const std::function<bool(std::vector<MeetingMarker>&)>& change);
    // The co-editing memo; none when the file is missing or does not read.
    static std::optional<NotesSyncMemo> notesSyncMemo(const std::filesystem::path& folder, const std::string& id);
    static void saveNotesSyncMemo(const std::filesystem::path& folder, const std::string& id,
                                  const NotesSyncMemo& memo);
    // The pending mark of a meeting's notes; none when it is missing or
    // does not read. Removing a missing one is no error.
    static std::optional<PendingNotes> pendingNotes(const std::filesystem::path& folder, const std::string& id);
    static void savePendingNotes(const std::filesystem::path& folder, const std::string& id, const PendingNotes& mark);
    static void removePendingNotes(const std::filesystem::path& folder, const std::string& id);
    // Every meeting of FOLDER with a readable pending mark.
    static std::vector<std::pair<std::string, PendingNotes>> allPendingNotes(const std::filesystem::path& folder);

    // The memo of the recording ID under way; none when it is missing or
    // does not read. Its save keeps one there that does not read as
    // "<id>.recording.json.bad" ("…-2", …), as the notes' saves do.
    static std::optional<RecordingMemo> recordingMemo(const std::filesystem::path& folder, const std::string& id);
    static void saveRecordingMemo(const std::filesystem::path& folder, const std::string& id,
                                  const RecordingMemo& memo);
    // Once the recording has its record; a missing memo is no failure. One
    // that does not read is kept aside as the save keeps it, never removed:
    // it may be all that tells the meeting's title and destination. Throws
    // nothing: a memo that cannot be moved is logged and left in place.
    static void removeRecordingMemo(const std::filesystem::path& folder, const std::string& id);
    // The live transcript of the recording ID under way, written over its
    // transcript file as it grows: a recording cut off before it is filed
    // is filed with it at the next launch. Throws the write's error.
    static void saveLiveTranscript(const std::filesystem::path& folder, const std::string& id,
                                   const std::vector<LiveSegment>& segments);

    // What a record says of its transcript: the first of its longest texts
    // (counted in user-perceived characters), and its speakers in the order
    // they first speak.
    static std::optional<std::string> longestQuote(const std::vector<LiveSegment>& segments);
    static std::vector<std::string> speakersInOrder(const std::vector<LiveSegment>& segments);

    // ---- Media --------------------------------------------------------------

    // The playable audio: the mix, else the microphone track, else (all
    // that a delete that failed part way may leave) the far end; each as
    // named, or its twin of the other audio extension when that exists and
    // the named file does not. The microphone track's location when none
    // is there.
    static std::filesystem::path audioURL(const std::filesystem::path& folder, const StoredMeeting& meeting);
    // FILE's twin in FOLDER under the other audio extension, when it exists.
    static std::optional<std::filesystem::path> siblingEncode(const std::filesystem::path& folder,
                                                              const std::filesystem::path& file);

    // A reader's hold on a meeting's tracks. Compaction writes a WAV track's
    // compressed twin, names it in the record, then removes the WAV: a
    // reader that found the WAV a moment before would open nothing, or only
    // its header. While a hold names a file, that removal waits; the file
    // goes once the last hold on it is released (on the shared executor,
    // never on the releasing thread). A file waiting so is handed to no new
    // hold: a new reader takes the twin that replaced it.
    class AudioHold {
    public:
        ~AudioHold();
        AudioHold(const AudioHold&) = delete;
        AudioHold& operator=(const AudioHold&) = delete;

        // The meeting with each track named as it was found (its twin where
        // the named file was gone), so that every read through it reads a
        // held file. A mix not found is left out; where neither the mix nor
        // the microphone track was found and the far end was, the far end
        // is its one track (named as the microphone's, with no far end).
        const StoredMeeting& meeting() const { return meeting_; }
        // Its playable audio: the mix, else the microphone track, as found.
        const std::filesystem::path& audio() const { return audio_; }

    private:
        friend class MeetingStore;
        AudioHold() = default;
        StoredMeeting meeting_;
        std::filesystem::path audio_;
        std::vector<std::filesystem::path> held_;
    };
    // MEETING's tracks in FOLDER as they are found now, held until the
    // result goes. Blocking: it looks for each file.
    static std::shared_ptr<const AudioHold> holdAudio(const std::filesystem::path& folder,
                                                      const StoredMeeting& meeting);
    // Removes FILE at once when no hold names it, else once the last hold
    // on it goes (and only the file that was there when this was asked: one
    // written anew under its name stays). Failures are ignored.
    static void removeWhenUnheld(const std::filesystem::path& file);
    // Whether FILE must be decoded to 16 kHz WAV before an upload: every
    // M4A file, a readable WAV file not at 16,000 Hz.
    static bool needsUploadDecode(const std::filesystem::path& file);

    struct UploadAudio {
        std::filesystem::path url;
        bool temporary = false;  // the caller removes it (and its folder) after use
    };
    // The audio to upload for MEETING: its trimmed range when it has one,
    // decoded to 16 kHz mono 16-bit WAV when needed (DECODE writes it). New
    // files go to a private folder (0700, files 0600) that every failure
    // removes. Blocking; throws the export's or the decoder's error.
    static UploadAudio uploadReadyAudio(
        const std::filesystem::path& folder, const StoredMeeting& meeting,
        const std::function<void(const std::filesystem::path&, const std::filesystem::path&)>& decode);

    // ---- Room on the disk ---------------------------------------------------

    // Bytes a writer may still put on FOLDER's disk; none when that cannot
    // be told.
    static std::optional<std::uintmax_t> freeBytes(const std::filesystem::path& folder);
    // Takes BYTES of FOLDER's disk with a hidden file of its own, so that a
    // recording that fills the disk still leaves room for its meeting's
    // record and transcript once the file is given back. The name
    // (".recording-reserve.tmp-<pid>-…") is one the sweep of interrupted
    // writes removes should the program die. None when the room is not
    // there.
    static std::optional<std::filesystem::path> reserveSpace(const std::filesystem::path& folder, std::uintmax_t bytes);
    static void releaseSpace(const std::filesystem::path& reserve);

    // ---- Sizes --------------------------------------------------------------

    // Seconds of audio in FILE (frames ÷ rate); none when it does not open
    // or has no rate.
    static std::optional<double> trackSeconds(const std::filesystem::path& file);
    // Bytes of FILE; 0 when it cannot be read.
    static std::int64_t fileSize(const std::filesystem::path& file);
    static std::int64_t videoBytes(const std::filesystem::path& folder, const StoredMeeting& meeting);
    static std::int64_t recordedBytes(const std::filesystem::path& folder, const StoredMeeting& meeting);
    // The screen video of every meeting in FOLDER; 0 when there is no
    // folder yet. Throws std::filesystem::filesystem_error when the folder
    // cannot be read whole.
    static std::int64_t totalVideoBytes(const std::filesystem::path& folder);
    struct Stats {
        int meetingCount = 0;
        std::int64_t totalBytes = 0;
        int localOnlyCount = 0;
        bool operator==(const Stats&) const = default;
    };
    static Stats stats(const std::vector<StoredMeeting>& meetings);
    // Whether some screen clip is not yet marked compacted.
    static bool needsVideoCompaction(const StoredMeeting& meeting);

    // ---- Search -------------------------------------------------------------

    // Whether QUERY (trimmed of spaces and tabs, not of line breaks) occurs,
    // case-insensitively, in the title, the quote or a transcript segment's
    // text; an empty query matches every meeting. Reads the transcript only
    // when the title and quote do not match.
    static bool matches(const std::filesystem::path& folder, const StoredMeeting& meeting, const std::string& query);

    // ---- Write failures in words ---------------------------------------------

    // Whether ERROR is a write that failed for want of space (a full disk or
    // a used-up quota).
    static bool isDiskFull(const std::exception& error);
    // What a failed write into FOLDER means for people: "The disk that holds
    // the recordings folder (~/…/recordings) is full.", "… can't be written
    // to.", never the raw "filesystem error:" text or a temporary file's
    // name; other errors give the system's reason and the folder.
    static std::string writeFailureInWords(const std::exception& error, const std::filesystem::path& folder);

    // ---- Upkeep (blocking; run on the shared executor) ----------------------

    // Removes the temporary files interrupted writes left in FOLDER
    // (".<name>.tmp-<pid>-…": the writer was killed between writing and
    // renaming) and the folders of that form a video compaction left with
    // its part of a copy, those of processes that are gone or older than a
    // day; never another live process's write in progress. Returns how many.
    static int sweepTemporaries(const std::filesystem::path& folder,
                                std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

    // The meetings started more than DAYS days before NOW that have video;
    // none for DAYS below 1.
    static std::vector<StoredMeeting> videoPastRetention(int days, std::chrono::system_clock::time_point now,
                                                         const std::vector<StoredMeeting>& meetings);

    // What the orphan sweep finds: audio files no readable record names.
    struct Orphans {
        // Twins of named tracks (a WAV left beside its compressed copy, an
        // unrecorded compressed copy) and temporaries of compressions cut
        // short, older than the grace: safe to delete.
        std::vector<std::filesystem::path> twins;
        // The tracks of recordings that never got a record, by the UUID
        // their names share ("mic_<U>.wav", "system_<U>.wav", "mix_<U>…").
        std::map<std::string, std::vector<std::filesystem::path>> unrecorded;
        // Whether any record was unreadable (then nothing is reported).
        bool stoodDown = false;
    };
    // Files in IN_USE (the current recording's tracks) are never reported.
    static Orphans orphanedAudio(const std::filesystem::path& folder, std::chrono::system_clock::time_point now,
                                 double graceSeconds, const std::set<std::string>& inUse = {});

    struct Reclaimed {
        int files = 0;
        std::int64_t bytes = 0;
        // Records made for recordings that had none.
        std::vector<std::string> adopted;
    };
    // Deletes the twins older than 48 hours and makes a "localOnly" record
    // for each unrecorded recording whose tracks have not been written for
    // fifteen seconds (its title, start and destination from its memo, else
    // a title from the time the recording began; its duration from the
    // tracks; the notes written under its id; no transcript), removing the
    // memo; a memo whose recording has its record is removed, one without
    // tracks after 48 hours. Tracks last written before
    // WRITERS_GONE_BEFORE (the start of the running program: whoever wrote
    // them has ended) need no such wait. Stands down while a record is
    // unreadable.
    static Reclaimed reclaimOrphanedAudio(
        const std::filesystem::path& folder, std::chrono::system_clock::time_point now,
        const std::set<std::string>& inUse = {},
        std::optional<std::chrono::system_clock::time_point> writersGoneBefore = std::nullopt);

    // The compressors the compaction passes use (the capture room's).
    struct Codecs {
        // Writes the source's name with ".m4a" beside it and returns it;
        // MIX: the meeting's mixdown rather than one track.
        std::function<std::filesystem::path(const std::filesystem::path& source, bool mix)> compressAudio;
        // A smaller copy of a clip in a temporary folder of its own beside
        // it, or none when not worth keeping.
        std::function<std::optional<std::filesystem::path>(const std::filesystem::path& clip)> compactVideo;
        // Runs a step that re-reads and rewrites records where the
        // library's other writes run, so none is lost between the two;
        // false when it could not (the library is gone). Unset: in place.
        std::function<bool(const std::function<void()>& step)> withRecords;
    };
    // Replaces the meeting's WAV files (64 KiB or more) by smaller M4A
    // files and rewrites the record; returns the bytes freed (0 when the
    // meeting is gone or its record could not be written: the outputs are
    // then removed).
    static std::int64_t compactAudio(const std::filesystem::path& folder, const std::string& id, const Codecs& codecs);
    // Re-encodes the clips not yet compacted, swaps each smaller copy in
    // under the clip's name and marks them; returns the bytes freed. At
    // most one pass per meeting runs at a time in the process.
    static std::int64_t compactVideo(const std::filesystem::path& folder, const std::string& id, const Codecs& codecs);
    // Removes the video of meetings past RETENTION_DAYS, then compacts every
    // clip not yet compacted; logs what it freed.
    static void maintainVideo(const std::filesystem::path& folder, int retentionDays, const Codecs& codecs);
};

}  // namespace vd::app
