#pragma once

// The meeting page put together, private to its view: one class whose
// builders bind the neighbouring rooms' parts into the page's slots. Its
// members are defined by place: the page and its route (MeetingPageHost),
// the notes pane and co-editing (Notes), the rail's tabs and chat (Rail),
// the destination, transcript and agenda parts (Destination), and the
// after stage's review and header (After).

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <string_view>

#include "app/DesignSystem/DadezAppearance.hpp"
#include "app/DesignSystem/StudioButton.hpp"
#include "app/MeetingWorkspace/AssistantTab/AssistantTabViewInterfaces.hpp"
#include "app/MeetingWorkspace/Live/LiveViewInterfaces.hpp"
#include "app/MeetingWorkspace/MeetingWorkspaceHelpers.hpp"
#include "app/MeetingWorkspace/Notes/NotesViewInterfaces.hpp"
#include "app/MeetingWorkspace/Page/JottedNotes.hpp"
#include "app/MeetingWorkspace/Page/PageInterfaces.hpp"
#include "app/MeetingWorkspace/Page/view/MeetingPageParts.hpp"
#include "app/MeetingWorkspace/Page/view/MeetingWorkspaceView.hpp"
#include "app/MeetingWorkspace/PageParts/PagePartsViewInterfaces.hpp"
#include "app/MeetingWorkspace/Playback/PlaybackViewInterfaces.hpp"
#include "app/MeetingWorkspace/Transcript/TranscriptViewInterfaces.hpp"
#include "app/MeetingWorkspace/Trim/TrimInterfaces.hpp"
#include "app/MeetingWorkspace/WebNotes/WebNotesViewInterfaces.hpp"
#include "app/MeetingPanel/MeetingPanelInterfaces.hpp"
#include "app/Meetings/Capture/CaptureInterfaces.hpp"
#include "app/Meetings/Export/ExportInterfaces.hpp"
#include "app/Meetings/Library/LibraryInterfaces.hpp"
#include "app/Meetings/Transcription/TranscriptionInterfaces.hpp"
#include "app/core/AccountModel.hpp"
#include "app/core/FileReveal.hpp"
#include "app/core/Log.hpp"
#include "app/core/Notifier.hpp"
#include "app/core/Permissions.hpp"
#include "app/core/PermissionsModel.hpp"
#include "app/core/RemoteImage.hpp"
#include "app/core/SettingsStore.hpp"
#include "app/core/UiDispatch.hpp"
#include "platform/net/NetError.hpp"
#include "platform/nl/WordTagger.hpp"

namespace vd::app::workspace::page {

// What the review page's recap and action items read of the page itself
// (the rest comes from parts that announce their changes).
struct ReviewSectionInputs {
    std::string title;
    std::shared_ptr<const StoredMeeting> stored;
    bool pushedAgenda = false;
    std::optional<std::string> destination;
    // The page's lanes by key and name, as a fingerprint: a meeting may
    // hold hundreds of thousands of them, not copied at each sync.
    std::uint64_t voices = 0;
    bool connected = false;
    bool operator==(const ReviewSectionInputs&) const = default;
};

// The main window's meeting page: owns its model, shows the meeting the
// window's route names, and is the one place that binds the page's
// services and fills its slots.
class MeetingPageHost : public QWidget {
public:
    explicit MeetingPageHost(MeetingPageServices pageServices, QWidget* parent);
    ~MeetingPageHost() override;

private:
    // Whether the navigation is still there: it goes with its owner.
    std::function<bool()> navigationAlive() const;

    // The trim sheet over the meeting's record; once a range is stored the
    // page shows the meeting as trimmed.
    void trim(const StoredMeeting& meeting, std::shared_ptr<StoredMeetings> library);

    // The setup card and the live header over the recording session.
    void buildLiveTop(SettingsStore* settings);

    // The native notes editor of the meeting shown, opened with OPENED,
    // the fallback where the web editor cannot run; its notes are kept as
    // HTML beside the meeting's files.
    QWidget* buildNotes(const workspace::notes_pane::EditorNotes& opened);

    void follow(const std::optional<WorkspaceRoute>& route);

    // The library's record of MEETING as it stands now. A route keeps the
    // record it was opened with, from before the page trimmed, renamed or
    // linked it; a page made again over it (back from Settings) shows what
    // is stored.
    // The route's own record when it is still what is stored.
    std::shared_ptr<const StoredMeeting> currentRecord(const std::shared_ptr<const StoredMeeting>& meeting) const;

    // Whether ROUTE shows another meeting than the page does (its notes
    // editor goes).
    bool leavesMeeting(const std::optional<WorkspaceRoute>& route) const;

    // The web editor of the meeting being left finishes on its own: what
    // its page still holds (the last keystrokes, their saved state) is
    // written to the meeting's files and handed to co-editing, whose
    // pending save goes to the service before its socket closes.
    void finishWebNotes();

    // Each page identity (a meeting, a new recording setup) gets an editor
    // of its own.
    void syncNotes();

    // The parts of the identity that goes: their slots emptied first, so no
    // widget outlives the controllers it shows.
    void dropParts();

    // The notes pane's parts: the web notes editor in place of the native
    // one, agenda coverage, co-editing, the notes card, the chat dock.
    void buildNotesParts();

    // The web notes editor's controller, bound to the page model; its
    // editor comes once the notes are read.
    webnotes::WebNotesController* buildWebNotes();
    // The web notes editor in CARD over CONTROLLER, opened with FILES.
    void openWebNotes(workspace::notes_pane::NotesCard& card, webnotes::WebNotesController& controller,
                      const workspace::notes_pane::NotesFiles& files);

    // Reads the notes files of the meeting shown through the page's file
    // queue, after the writes queued before, then OPEN with them on the UI
    // thread, unless the page shows another identity by then. With
    // AGENDA_READ (a number from startAgendaRead) the same read answers
    // the footer's question whether the agenda holds the notes.
    void readNotesFiles(std::function<void(const workspace::notes_pane::NotesFiles&)> open,
                        std::optional<std::uint64_t> agendaRead = std::nullopt);
    // Reads, through the page's file queue, what tells whether the agenda
    // holds the shown meeting's notes (the notes as written, co-editing's
    // memo, the pending mark), for the footer.
    void readAgendaCopy();
    // The footer's agenda read about to be made for the stored meeting
    // shown, by number; none when there is nothing to read.
    std::optional<std::uint64_t> startAgendaRead();
    // What the agenda holds of the notes, as far as the files and record
    // read tell (co-editing's own knowledge aside).
    workspace::notes_pane::AgendaCopy agendaCopy() const;
    // The page wrote HTML as the notes of meeting ID.
    void notesWrittenFor(const std::string& id, const std::string& html);
    // Puts the jots held while the notes were read into the opened editor,
    // or (none taking notes yet, or the pane going) appends them to the
    // meeting's files.
    void placeHeldJots();

    // The conversation panel with its chat dock, shown in the after stage.
    void buildChat();

    // After the meeting the conversation panel shows the transcript tab's
    // list, narrowed by the panel's search and people filter (the list's
    // own search field gives way to the panel's).
    void linkConversationTranscript();

    // What the notes pane's parts share: the latest transcript block as a
    // quote, a seek of the one player to a transcript moment, and links
    // opened outside the program.
    std::optional<panel::TranscriptBlock> latestNotesQuote() const;
    void seekNotesPart(double ms) const;
    void openNotesPartLink(const QUrl& url) const;

    // Before the notes pane goes: the page model lets go of the editor, and
    // nothing the editor's teardown reports reaches the card being deleted.
    void dropNotesEditor();

    // The shell's one co-editing sync, when it was built.
    webnotes::NotesLiveSync* liveSync() const;

    void runLiveNotes(const std::optional<workspace::MeetingWorkspaceModel::LiveNotesTarget>& target);

    // An edit of the native editor, for the agenda while the sync runs for
    // it: not yet written, so not yet sent.
    void toAgenda(const std::string& html);

    void showLiveNotesStatus();

    void stopLiveNotes();

    // The rail's parts: the Assistant tab (live insights, follow-ups, the
    // review page after the meeting) and its badge, the after header.
    void buildRailParts();

    // The service's web address from the settings, read at each use.
    std::function<std::string()> webBase() const;

    std::optional<std::string> accountName() const;
    // Signed in now: a sign-in is stored and the service has not refused
    // it, so a refused session offers what signed out does.
    bool signedIn() const;
    // signedIn() for the parts that ask it at each use; it holds the
    // settings and the account, not the page.
    std::function<bool()> signedInReader() const;

    workspace::ReviewModel::Services reviewServices();

    // The page's save to the service: the editor brought up to date, the
    // notes written, then the info controller files the meeting where the
    // page says.
    void saveToService(const StoredMeeting& meeting);

    // The Assistant tab of every stage: the live insights over the review's
    // follow-ups (which hold the assistant's panel once filed).
    void buildAssistantTab();

    // The review page of the after stage: project step, recap card, action
    // items and related work over the review.
    void buildReviewPage();

    // The after stage's header bar over the stored meeting.
    void buildAfterHeader();

    // Feeds the rail's parts from the page and the review.
    void syncRail();

    // The projects by how often the meeting's title and transcript name
    // them; ranked again only when those or the projects change (the page
    // changes with every tick of the player).
    const std::vector<workspace::MeetingProjectRanking::Candidate>& rankedProjects(
        const workspace::MeetingWorkspaceModel& model, const std::vector<meetings::ProjectSummary>& projects);

    void syncReview(workspace::MeetingWorkspaceModel& model, workspace::ReviewModel& review);

    // Where the meeting goes and what was said: the transcript tab, the
    // agenda tab (destination, voices, attendees), the project chips, the
    // after stage's timeline topics and pins, the title suggestion.
    void buildDestinationParts();

    // Watches PART's changes once per identity (the parts other builders
    // make are read when they exist).
    void watchPart(QObject* part, void (MeetingPageHost::*refresh)());

    void destinationPageChanged();

    // The transcript tab follows the recording while the page shows it,
    // then the stored meeting.
    void syncTranscript();

    // A choice made on the live page before the meeting has a record is the
    // page's pending destination, which the stop saves into the record.
    void followDestination();

    // The rename card's people: the destination project's members and
    // contacts from the assistant's reference.
    void refreshCardPeople();

    void refreshAssistantParts();

    // The agenda's topics (the agenda tab's rows, the timeline's bands), the
    // marker pins, the related-work lookup and the title suggestion.
    void refreshAgendaParts();

    // Looks up existing work for the review's items while signed in; only
    // a changed set of items or project asks again.
    void lookUpRelatedWork();

    // A title from what was said, offered by the review while the meeting
    // keeps the title it was given; the tagger reads its word lists off the
    // UI thread.
    void suggestTitle(const std::vector<workspace::after_stage::ReachedTopic>& reached);

    void offerTitle();

    // Destination, transcript and agenda parts: what they last took from
    // the page, so a page change that leaves them alone redraws nothing.
    struct DestinationState {
        std::vector<Subscription> liveTranscript;
        bool transcriptLive = false;
        std::optional<std::string> transcriptFor;
        // The page's transcript the tab was given for it.
        panel::SharedBlocks transcriptBlocks;
        std::shared_ptr<const StoredMeeting> stored;
        bool liveRoute = false;
        std::optional<QString> namingError;
        std::vector<workspace::info::AgendaTopicsSection::Topic> topicRows;
        std::optional<std::string> topicProgress;
        bool meetingOver = false;
        std::vector<workspace::VellumoxLookupController::Probe> probes;
        std::optional<std::string> probeProject;
        std::string titleKey;
        std::optional<std::string> titleSuggestion;
        std::vector<QPointer<QObject>> watched;
        QPointer<workspace::info::AgendaTopicsSection> topics;
        QPointer<workspace::transcript::MeetingAttendeesView> attendees;
    };
    DestinationState destinationState_;
    std::shared_ptr<StoredMeetings> namingLibrary_;
    std::shared_ptr<MeetingFiling> namingFiling_;
    std::shared_ptr<const vd::nl::WordTagger> titleTagger_;

    // Notes pane parts: what the page model knows of the notes editor, the
    // transcript the coverage last saw, whether co-editing is bound to this
    // page, and the lane the chat's people filter follows.
    struct BlocksSeen {
        std::size_t count = 0;
        const void* data = nullptr;
        std::size_t lastText = 0;
        bool operator==(const BlocksSeen&) const = default;
    };
    workspace::MeetingWorkspaceModel::NotesEditor notesEditor_;
    std::shared_ptr<bool> notesAlive_ = std::make_shared<bool>(false);
    BlocksSeen notesBlocks_;
    bool notesFinished_ = false;
    bool notesVideo_ = false;
    bool liveBound_ = false;
    // The notes pane holds the native editor.
    bool nativeNotes_ = false;
    // Why the native editor did not open the saved notes, and the
    // Markdown copy it read then (the notes for a local summary).
    std::optional<QString> nativeReadError_;
    std::string unopenedMarkdown_;
    // Notes jotted in the floating panel while the notes are read (by
    // meeting id), for the editor that opens with them.
    std::vector<std::pair<std::string, std::string>> heldJots_;
    // The notes were read and the pane's editor (if any) opened.
    bool notesOpen_ = false;
    // What was read for the footer's agenda status: the notes as in the
    // meeting's files (kept up with the page's writes), co-editing's memo,
    // the pending mark, and the record's filing as it was when read.
    struct AgendaRead {
        bool read = false;
        std::optional<std::string> html;
        std::string markdown;
        std::vector<MeetingMarker> markers;
        std::optional<NotesSyncMemo> memo;
        bool pending = false;
    };
    // The notes as read for the editor, with co-editing's memo and the
    // pending mark of meeting ID read beside them (blocks on the disk).
    static AgendaRead agendaReadOf(const workspace::notes_pane::NotesFiles& notes, const std::string& id);
    struct AgendaFiling {
        StoredMeeting::State state = StoredMeeting::State::localOnly;
        std::optional<std::string> agendaId;
        std::optional<std::chrono::system_clock::time_point> pushedAt;
        std::optional<std::string> pushedHTML;
        bool operator==(const AgendaFiling&) const = default;
    };
    AgendaRead agendaRead_;
    std::optional<AgendaFiling> agendaReadFor_;
    std::uint64_t agendaReads_ = 0;
    // The notes card's refresh, for what is read after the page built it.
    std::function<void()> notesRefresh_;
    QPointer<workspace::notes_pane::NotesCard> notesCard_;
    QPointer<webnotes::WebNotesEditor> webEditor_;
    std::optional<std::string> chatFocus_;

    // Rail parts: the pieces the rail's sync feeds (each goes with the
    // page identity; the pointers null themselves when it goes).
    struct RailState {
        QPointer<workspace::after::AfterHeaderModel> afterModel;
        QPointer<workspace::insights::AssistantTab> assistantTab;
        QPointer<workspace::insights::LiveInsightsTab> insightsTab;
        QPointer<workspace::ProjectStepView> projectStep;
        QPointer<workspace::RecapCardView> recapCard;
        QPointer<workspace::ActionItemsView> actionItems;
        panel::LiveInsights* insights = nullptr;  // the program's one, outlives the page
        workspace::AIBlockNotice::Services notice;
        // What the review was last handed: the page's markers, its stage
        // and agenda (a change of the two starts the after stage's review).
        std::vector<MeetingMarker> markers;
        bool markersFed = false;
        std::string rankedFor;
        std::vector<workspace::MeetingProjectRanking::Candidate> ranked;
        std::optional<workspace::MeetingWorkspaceModel::Stage> stage;
        std::optional<std::string> agenda;
        std::optional<std::string> reviewError;
        bool syncing = false;
        // What the recap and action items were last built from.
        bool sectionsDirty = true;
        std::optional<ReviewSectionInputs> sectionInputs;
    };
    RailState rail_;

    MeetingPageServices page_;
    PageParts parts_;
    std::unique_ptr<workspace::MeetingWorkspaceModel> model_;
    std::unique_ptr<MicrophoneTest> microphone_;
    std::unique_ptr<workspace::live::RecordingSetupModel> setupModel_;
    std::unique_ptr<workspace::live::LiveHeaderModel> headerModel_;
    workspace::MeetingWorkspaceView* view_;
    std::optional<WorkspaceRoute> route_;
    std::string notesFor_;
};

}  // namespace vd::app::workspace::page
