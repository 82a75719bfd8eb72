#pragma once

// The review of a meeting after (and, for its follow-ups, during) the
// recording: which review runs (the service's scan of a filed meeting's
// agenda, or a local summary of a meeting kept on this computer), what the
// review page shows of it, the filing of the ticked action items, and the
// approval of the task and decision markers of the notes.
//
// The meeting page owns what the review reads of it (signed in, its
// agenda and destination, its stored record, its title) and hands it in
// with setPage(); the review owns the markers it approves, files and
// removes, and the selection and errors of the action items. Everything
// runs on the UI thread; service calls go through the assistant, the
// lookup and the blocking Services, off the UI thread.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/Meetings/Library/LibraryInterfaces.hpp"
#include "app/MeetingWorkspace/Assistant/AssistantInterfaces.hpp"
#include "app/MeetingWorkspace/WorkItems/WorkItemsInterfaces.hpp"
#include "app/MeetingWorkspace/ReviewRules/ReviewRulesInterfaces.hpp"
#include "app/core/ViewModel.hpp"

namespace vd::app::workspace {

class ReviewModel : public ViewModel {
    Q_OBJECT
public:
    using Item = MeetingActionItems::Item;
    using Group = MeetingActionItems::Group;
    using Hit = meetings::VellumoxLookup::Hit;
    using Clock = std::chrono::system_clock;

    // Why a task cannot get a board yet: the user is signed out, or the
    // meeting has no project. The project is chosen in the page's header
    // (the Agenda tab only shows that none is chosen).
    static constexpr const char* kSignInForBoard = "Sign in to Vellumox to choose a board for this item.";
    static constexpr const char* kChooseProjectForBoard =
        "Choose the meeting\u2019s project at the top of the page, then choose a board for this item.";

    // The service agenda a filed meeting lives in.
    struct Agenda {
        std::string projectId;
        std::string agendaId;
        bool operator==(const Agenda&) const = default;
    };

    // What the review reads of the meeting page; the page hands in a new
    // one whenever any of it changes.
    struct Page {
        bool connected = false;                           // signed in to Vellumox
        std::optional<Agenda> pushedAgenda;               // filed in Vellumox
        std::optional<std::string> destinationProjectId;  // the project chosen on the page
        std::shared_ptr<const StoredMeeting> stored;      // none while live and unsaved
        // The library id the markers file is named by: the stored record's,
        // else the live meeting's once known; none writes nothing.
        std::optional<std::string> meetingId;
        std::string title;
        Clock::time_point startedAt{};
        std::int64_t trimStartMs = 0;  // cut from the front of the recording
        bool hasTranscript = false;    // the transcript has at least one block
        std::optional<std::string> titleSuggestion;
        // Marker id → milliseconds into the recording it was noted at.
        std::map<std::string, std::int64_t> markerTimes;
        bool operator==(const Page&) const = default;
    };

    struct Services {
        MeetingAssistantController* assistant = nullptr;
        VellumoxLookupController* lookup = nullptr;
        // The page's action items grouped for filing (the page action items).
        std::function<std::vector<Group>()> actionGroups;
        // Blocking, off the UI thread: the meeting filer's sending of the
        // approved task markers and its push of the notes.
        std::function<void(const StoredMeeting&)> sendApprovedTasks;
        std::function<StoredMeeting(const StoredMeeting&)> pushNotes;
        // The page's web notes brought up to date before a push (blocking;
        // throws when the editor is not ready) and whether saving them
        // locally failed.
        std::function<void()> synchronizeNotes;
        std::function<bool()> notesSaveFailed;
        // The markers file of a meeting: none when it is missing or does
        // not read; saving may throw. Both block on the disk and run only
        // as work of the page's file queue.
        std::function<std::optional<std::vector<MeetingMarker>>(const std::string& meetingId)> readMarkers;
        std::function<void(const std::string& meetingId, const std::vector<MeetingMarker>& markers)> saveMarkers;
        // Runs WORK after the page's file work queued before it, off the UI
        // thread, then DONE on the UI thread (the page's PageFileQueue).
        std::function<void(std::function<void()> work, std::function<void()> done)> filesQueue;
        // The sentence shown for a failed service call.
        std::function<std::string(const std::exception_ptr&)> userMessage;
        // The service's web address, read anew at each use.
        std::function<std::string()> webBase;
        std::function<void(const std::string& url)> openUrl;
        // Plays the recording from a transcript time in milliseconds.
        std::function<void(std::int64_t transcriptMs)> seek;
        // The transcript as "Speaker: text" lines, and the notes as plain
        // text, read when a local summary starts; the transcript is handed
        // to DONE on the UI thread once read (its file is read off it).
        std::function<void(std::function<void(std::string)> done)> transcriptText;
        std::function<std::string()> notesText;
        // The page stores a title the user took.
        std::function<void(const std::string& title)> commitTitle;
        // The page uploads the stored meeting to its target project.
        std::function<void(const StoredMeeting&)> save;
        // Left unset, these three are the user's locale and a random id:
        // "5 minutes ago" for a review time; a new marker id (an
        // upper-case UUID); medium date and short time for a link's note.
        std::function<std::string(Clock::time_point)> relativeTime;
        std::function<std::string()> newId;
        std::function<std::string(Clock::time_point)> mediumDateTime;
    };

    // A decision of the recap: one of the user's decision markers, or a
    // key point of the review ("kp-" and its index).
    struct Decision {
        std::string id;
        std::string text;
        std::optional<std::int64_t> atMs;  // from the start of the kept recording
        bool mine = false;
        bool operator==(const Decision&) const = default;
    };

    explicit ReviewModel(Services services, QObject* parent = nullptr);

    // A new destination project loads its reference data.
    void setPage(Page page);
    const Page& page() const { return page_; }
    // The markers as the page loaded them (from the file or the notes).
    void setMarkers(std::vector<MeetingMarker> markers);
    const std::vector<MeetingMarker>& markers() const { return markers_; }
    MeetingAssistantController& assistant() const { return *services_.assistant; }
    VellumoxLookupController& lookup() const { return *services_.lookup; }

    // ---- The review page ----------------------------------------------------

    bool filed() const { return page_.pushedAgenda.has_value(); }
    bool justMe() const { return justMe_; }
    bool reviewAfterSave() const { return reviewAfterSave_; }
    bool needsProjectStep() const;
    bool canSummarizeLocal() const;
    // The summary shown, whether a review is running, whether one has a result.
    std::string summaryText() const;
    bool reviewing() const;
    bool hasResult() const;
    bool canReview() const;
    std::string reviewTitle() const;  // "Re-run" or "Review with AI"
    std::vector<Decision> recapDecisions() const;
    std::optional<std::string> reviewedLine(bool hasSummary) const;
    std::string reviewHint() const;
    bool showsReviewHint() const;
    std::string actionsEmptyText() const;
    // The pending items of every group but the changes to existing work.
    int pendingActionCount() const;
    // "Name it “…”?" while the suggestion applies, else none.
    std::optional<std::string> titleSuggestionLine() const;

    void runReview();
    // The review panel's own local summary, whatever the page's mode.
    void summarizeLocal();
    // The project step's save: review once the upload has filed the meeting.
    void saveToProject();
    void chooseJustMe();
    void useTitleSuggestion();
    void dismissTitleSuggestion();
    // The page's automatic start in its after stage: load the agenda's
    // saved review, and scan once after a save that asked for one. DONE
    // gets whether pending suggestions wait (the page may open its rail).
    void startAfterStage(std::function<void(bool pendingSuggestions)> done = {});
    // The reference of the destination project, when there is one (and
    // not loaded or loading already).
    void loadReference();

    // Plays from T milliseconds into the kept recording.
    void seekTo(std::int64_t t) const;
    // Opens HIT's page in the service; nothing without a path.
    void open(const Hit& hit) const;
    void changeBoard(const std::string& boardId);
    void newInstead(const Item& item);
    void search(const std::string& query);
    // Removes the decision marker behind D (a key point has none).
    void removeDecision(const Decision& d);

    // ---- Filing the action items ----------------------------------------------

    const std::set<std::string>& deselected() const { return deselected_; }
    void setDeselected(std::set<std::string> ids);
    bool addingItems() const { return addingItems_; }
    const std::vector<std::string>& sendErrors() const { return sendErrors_; }

    void addSelectedItems();
    void dismissUnselectedItems();
    void editItem(const Item& item);
    // A new task by hand: opens the editor card on an empty marker.
    void addItemByHand();
    // "Discussed in “title” (date) at 0:12: item" and the meeting's address.
    std::string linkNote(const Item& item) const;

    // ---- Markers, approvals and sending ---------------------------------------

    const std::optional<WorkItemDraft>& editingMarkerDraft() const { return editingMarkerDraft_; }
    const std::optional<MeetingMarker>& newMarker() const { return newMarker_; }
    const std::optional<std::string>& editingMarkerId() const { return editingMarkerId_; }
    const std::string& editingText() const { return editingText_; }
    const std::optional<std::string>& pushError() const { return pushError_; }
    void clearPushError();

    // Approves the task marker ID for filing, giving it the default board
    // when it has none; a message when it cannot. Does not save.
    std::optional<std::string> approveForFiling(const std::string& id);
    // Writes the markers under the page's meeting id. The sent flags the
    // filer wrote meanwhile are kept. WRITTEN, when given, runs on the UI
    // thread once the write has landed (at once when there is nothing to
    // write), while the review is still there.
    void persistMarkers(std::function<void()> written = nullptr);
    void remove(const MeetingMarker& marker);
    // After a recording is saved into a project: the queued task markers
    // and the notes go to the service.
    void sendApprovedTasks(const StoredMeeting& meeting);
    void pushNotes(const StoredMeeting& meeting, std::function<void(const StoredMeeting&)> pushed = {});

    void setApproved(const MeetingMarker& marker, bool approved);
    void approveReady();
    void skipAll();
    void startEditing(const MeetingMarker& marker);
    void setEditingText(std::string text);
    void commitMarkerEdit(const MeetingMarker& marker);
    void editMarkerFields(const MeetingMarker& marker);
    void commitMarkerDraft(const WorkItemDraft& draft);
    void cancelMarkerDraft();

    // "FROM 2:05" for a marker noted 125 s in, else "FROM NOTES".
    std::string originText(const MeetingMarker& marker) const;
    std::vector<MeetingMarker> approvableMarkers() const;
    std::vector<MeetingMarker> pendingMarkers() const;

    // The first line of an error's own text, cut to 120 characters and "…".
    static std::string clipped(const std::string& description);

private:
    std::vector<Item> candidates(bool selected) const;
    const meetings::Suggestion* suggestion(const std::string& id) const;
    void drop(const Item& item, std::vector<meetings::Suggestion>& dismiss);
    void fileNext(std::vector<Item> remaining, std::shared_ptr<struct FilingRun> run);
    void finishFiling(std::shared_ptr<struct FilingRun> run);
    // The queued task markers go to the filer, once their approvals are on disk.
    void sendWritten(std::shared_ptr<struct FilingRun> run);
    // Runs DONE once the assistant no longer works on ID.
    void whenAssistantIdle(const std::string& id, std::function<void()> done);
    // Replaces the markers after the filer sent some; an unreadable file
    // leaves them as they are.
    void reloadMarkers(const std::string& meetingId);
    void setMarkerList(std::vector<MeetingMarker> markers);
    std::optional<WorkItemDraft> draftFor(const MeetingMarker& marker) const;

    Services services_;
    Page page_;
    std::vector<MeetingMarker> markers_;
    // Ids of the markers this review removed: a marker the file holds that
    // the list lacks is another writer's (a note jotted to the meeting's
    // files) unless it is one of these, and a save keeps it.
    std::set<std::string> removedMarkers_;
    bool justMe_ = false;
    bool reviewAfterSave_ = false;
    bool titleSuggestionDismissed_ = false;
    std::set<std::string> deselected_;
    bool addingItems_ = false;
    std::vector<std::string> sendErrors_;
    std::optional<WorkItemDraft> editingMarkerDraft_;
    std::optional<MeetingMarker> newMarker_;
    std::optional<std::string> editingMarkerId_;
    std::string editingText_;
    std::optional<std::string> pushError_;
};

}  // namespace vd::app::workspace
