#pragma once

// What the meeting page's parts share while the page binds them: the
// controllers of the page identity shown, and the values each part takes
// from the page model and the others.

#include <QObject>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/DesignSystem/AdaptiveColor.hpp"
#include "app/MeetingWorkspace/After/AfterViewInterfaces.hpp"
#include "app/MeetingWorkspace/Assistant/AssistantInterfaces.hpp"
#include "app/MeetingWorkspace/Chat/ChatInterfaces.hpp"
#include "app/MeetingWorkspace/Info/InfoViewInterfaces.hpp"
#include "app/MeetingWorkspace/Page/MeetingWorkspaceModel.hpp"
#include "app/MeetingWorkspace/PageParts/PagePartsInterfaces.hpp"
#include "app/MeetingWorkspace/Review/ReviewInterfaces.hpp"
#include "app/MeetingWorkspace/Review/ReviewViewInterfaces.hpp"
#include "app/MeetingWorkspace/Transcript/TranscriptInterfaces.hpp"
#include "app/MeetingWorkspace/WebNotes/WebNotesInterfaces.hpp"
#include "app/MeetingWorkspace/ReviewRules/ReviewRulesInterfaces.hpp"
#include "app/Meetings/Pusher/PusherInterfaces.hpp"
#include "app/Meetings/Service/MeetingsClientInterfaces.hpp"

namespace vd::app::workspace::page {

// The meeting page's destination controller over the meetings client and
// the pusher, its record read and written through the page's FILES as work
// of QUEUE. A call made after the client or pusher is gone fails as
// cancelled; a record call without FILES finds none and fails to write.
workspace::info::MeetingInfoController::Services infoServices(std::weak_ptr<meetings::MeetingsAPI> client,
                                                              std::weak_ptr<MeetingFiling> filing,
                                                              std::shared_ptr<workspace::MeetingPageFiles> files,
                                                              workspace::PageFileQueue queue);

// The controllers one page identity (a meeting, or a new recording setup)
// shares between its parts. Each is made when the identity's parts are
// built and goes with them; any may be null while its part is not built.
// The parts reach one another only through here, at call time.
struct PageParts {
    // Notes pane: the web notes editor's controller and agenda coverage.
    webnotes::WebNotesController* notes = nullptr;
    workspace::info::AgendaCoverageModel* coverage = nullptr;
    // Rail: the assistant, related-work lookup and review.
    workspace::MeetingAssistantController* assistant = nullptr;
    workspace::VellumoxLookupController* lookup = nullptr;
    workspace::ReviewModel* review = nullptr;
    // Destination, transcript and agenda.
    workspace::info::MeetingInfoController* info = nullptr;
    workspace::info::MeetingDestinationModel* destination = nullptr;
    workspace::transcript::SpeakerNamingModel* naming = nullptr;
    workspace::transcript::TranscriptTabModel* transcript = nullptr;
    // The after stage's header, where the destination's project chip goes.
    workspace::after::AfterHeaderView* afterHeader = nullptr;
    // After the meeting: the conversation panel and its model, which show
    // the transcript tab's list.
    workspace::ConversationPanel* conversation = nullptr;
    workspace::ConversationPanelModel* conversationModel = nullptr;
    // Everything made for this identity, deleted with it.
    QObject* owner = nullptr;
};

// Whether the web notes editor can run here: its page is installed, and the
// web engine's sandbox, which refuses to start as root, is turned off there.
// Otherwise the page keeps the native editor.
bool webNotesCanStart();

// The notes card's save status for the page's stage; none on an empty page.
std::optional<workspace::notes_pane::StatusInputs> notesStatusInputs(const workspace::MeetingWorkspaceModel& model);

// The meeting chat over the meetings client; a question asked once the
// client is gone fails as cancelled.
meetings::MeetingChatController::Services chatServices(std::function<std::shared_ptr<meetings::MeetingsAPI>()> client);

// What the review reads of the page, taken afresh from its model.
workspace::ReviewModel::Page reviewPageOf(const workspace::MeetingWorkspaceModel& model, bool connected);

// What the page's transcript for a local summary is made of, taken on the
// UI thread: a trimmed meeting's kept segments are read from FOLDER.
struct ReviewTranscriptSource {
    std::filesystem::path folder;
    std::optional<StoredMeeting> stored;
    std::vector<workspace::ReviewTranscript::Line> blockLines;
    std::vector<std::string> keys;
    std::optional<std::string> accountName;
    bool readsSegments() const { return stored && stored->trim; }
};
ReviewTranscriptSource reviewTranscriptSource(const workspace::MeetingWorkspaceModel& model,
                                              const std::optional<std::string>& accountName);
// The transcript as "Speaker: text" lines: a trimmed meeting's kept
// segments (blocking on the disk when SOURCE reads them), else the
// page's blocks.
std::string reviewTranscriptText(const ReviewTranscriptSource& source);
// The transcript of SOURCE handed to DONE on the UI thread: kept segments
// are read as work of QUEUE, after the page's file work queued before it;
// the page's blocks are handed over at once.
void readReviewTranscript(ReviewTranscriptSource source, const workspace::PageFileQueue& queue,
                          std::function<void(std::string)> done);

// The page's action items as the assistant and the lookup hold them now.
std::vector<workspace::MeetingActionItems::Group> pageActionGroups(
    const workspace::MeetingWorkspaceModel& model, const workspace::MeetingAssistantController& assistant,
    const workspace::VellumoxLookupController& lookup, const std::vector<MeetingMarker>& markers);

// How many times this process built the page's action groups: a figure
// for the benchmarks, which show a tick of the player builds none.
std::size_t actionGroupBuilds();

// A speaker's "#RRGGBB" as the same colour in both appearances.
AdaptiveColor fixedSpeakerColor(const QString& hex);

// The agenda's topics as the coverage model has them, with the moment each
// was first reached.
std::vector<workspace::after_stage::ReachedTopic> reachedTopics(const workspace::info::AgendaCoverageModel* coverage);

// The agenda tab's topic rows from the coverage model.
std::vector<workspace::info::AgendaTopicsSection::Topic> agendaTopicRows(
    const workspace::info::AgendaCoverageModel* coverage);

bool sameTopicRows(const std::vector<workspace::info::AgendaTopicsSection::Topic>& a,
                   const std::vector<workspace::info::AgendaTopicsSection::Topic>& b);

// Writes the destination fields of CHOSEN onto the record as FILES hold it
// now, so the page's older copy never undoes what the pusher wrote since.
// Blocking: run as the page's file work.
void writeDestinationChoice(workspace::MeetingPageFiles& files, const StoredMeeting& chosen);

bool recordingRunsNow(RecordingState::Kind kind);

}  // namespace vd::app::workspace::page
