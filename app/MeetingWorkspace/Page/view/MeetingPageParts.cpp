#include "app/MeetingWorkspace/Page/view/MeetingPageParts.hpp"

#include <QColor>

#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "app/MeetingWorkspace/WebNotes/WebNotesViewInterfaces.hpp"
#include "app/Meetings/Library/LibraryInterfaces.hpp"
#include "platform/net/NetError.hpp"

namespace vd::app::workspace::page {

// The meeting page's destination controller over the meetings client and
// the pusher, its record read and written through the page's files.
workspace::info::MeetingInfoController::Services infoServices(std::weak_ptr<meetings::MeetingsAPI> client,
                                                              std::weak_ptr<MeetingFiling> filing,
                                                              std::shared_ptr<workspace::MeetingPageFiles> files,
                                                              workspace::PageFileQueue queue) {
    const auto api = [client] {
        if (auto held = client.lock()) return held;
        throw vd::net::NetError(vd::net::NetErrorCode::cancelled, "the meetings client is gone");
    };
    workspace::info::MeetingInfoController::Services s;
    s.projects = [api] { return api()->projects(); };
    s.folders = [api](const std::string& project) { return api()->folders(project); };
    s.push = [filing](const StoredMeeting& meeting) {
        const auto held = filing.lock();
        if (!held) throw vd::net::NetError(vd::net::NetErrorCode::cancelled, "the pusher is gone");
        return held->push(meeting);
    };
    s.fileMeeting = [api](const std::string& agenda, const std::string& project) {
        api()->fileMeeting(agenda, project);
    };
    s.agendaNotes = [api](const std::string& project) { return api()->agendaNotes(project); };
    s.resolveAgenda = [api](const std::string& project, const std::string& note) {
        return api()->resolveAgenda(project, note);
    };
    s.loadRecord = [files](const std::string& id) -> std::optional<StoredMeeting> {
        if (!files) return std::nullopt;
        return files->record(id);
    };
    s.saveRecord = [files](const StoredMeeting& meeting) {
        if (!files) throw std::runtime_error("The meeting's files are not open on this page.");
        files->saveRecord(meeting);
    };
    s.records = std::move(queue);
    return s;
}

// Whether the web notes editor can run here: its page is installed, and the
// web engine's sandbox, which refuses to start as root, is turned off there.
// Otherwise the page keeps the native editor.
bool webNotesCanStart() {
    if (!webnotes::WebNotesEditor::installedPageFolder()) return false;
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX") &&
        !qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").contains(QStringLiteral("--no-sandbox")))
        return false;
    // The web engine module opens on this first use (or at the warm-up).
    return !webnotes::WebNotesEditor::openEngine();
}

// The notes card's save status for the page's stage; none on an empty page.
std::optional<workspace::notes_pane::StatusInputs> notesStatusInputs(const workspace::MeetingWorkspaceModel& model) {
    using Stage = workspace::MeetingWorkspaceModel::Stage;
    using Phase = workspace::notes_pane::Phase;
    workspace::notes_pane::StatusInputs in;
    switch (model.stage()) {
        case Stage::empty: return std::nullopt;
        case Stage::prepared: in.phase = Phase::prepared; break;
        case Stage::live: in.phase = Phase::live; break;
        case Stage::after: in.phase = Phase::after; break;
    }
    in.saveError = model.notesSaveError();
    const auto& active = model.snapshot().active;
    in.recordingToService = active && !active->isLocal;
    in.storedInVellumox = model.stored() && model.stored()->state == StoredMeeting::State::inVellumox;
    return in;
}

// The meeting chat over the meetings client; a question asked once the
// client is gone fails as cancelled.
meetings::MeetingChatController::Services chatServices(std::function<std::shared_ptr<meetings::MeetingsAPI>()> client) {
    const auto api = [client = std::move(client)] {
        if (auto held = client ? client() : nullptr) return held;
        throw vd::net::NetError(vd::net::NetErrorCode::cancelled, "the meetings client is gone");
    };
    meetings::MeetingChatController::Services s;
    s.stream = [api](const std::string& message, const std::optional<std::string>& conversation,
                     const std::optional<std::string>& project, const vd::exec::CancelToken& cancel) {
        return api()->chatStream(message, conversation, project, cancel);
    };
    s.stop = [api](const std::string& job) {
        try {
            api()->stopChat(job);
        } catch (const std::exception&) {
            // Nothing to stop without the client.
        }
    };
    return s;
}

// What the review reads of the page, taken afresh from its model.
workspace::ReviewModel::Page reviewPageOf(const workspace::MeetingWorkspaceModel& model, bool connected) {
    workspace::ReviewModel::Page page;
    page.connected = connected;
    if (const auto pushed = model.pushedAgenda())
        page.pushedAgenda = workspace::ReviewModel::Agenda{pushed->projectId, pushed->agendaId};
    page.destinationProjectId = model.destinationProjectId();
    page.stored = model.stored();
    page.meetingId = model.meetingId();
    page.title = model.title();
    if (model.stored()) page.startedAt = model.stored()->startedAt;
    else if (model.snapshot().active) page.startedAt = model.snapshot().active->startedAt;
    page.trimStartMs = workspace::PageActionItems::trimStartMs(model.stored().get());
    page.hasTranscript = !model.blocks().empty();
    page.markerTimes = model.markerTimes();
    return page;
}

// What the page's transcript for a local summary is made of.
ReviewTranscriptSource reviewTranscriptSource(const workspace::MeetingWorkspaceModel& model,
                                              const std::optional<std::string>& accountName) {
    ReviewTranscriptSource source;
    source.folder = model.directory();
    if (model.stored()) source.stored = *model.stored();
    source.accountName = accountName;
    if (!source.readsSegments())
        for (const auto& block : model.blocks()) source.blockLines.push_back({block.speakerKey, block.text});
    auto addKey = [&keys = source.keys](const std::string& key) {
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
    };
    for (const auto& block : model.blocks()) addKey(block.speakerKey);
    if (source.stored)
        for (const auto& key : source.stored->speakerKeys) addKey(key);
    return source;
}

// The page's transcript as "Speaker: text" lines for a local summary: a
// trimmed meeting's kept segments, else the page's blocks.
std::string reviewTranscriptText(const ReviewTranscriptSource& source) {
    namespace rt = workspace::ReviewTranscript;
    std::vector<rt::Line> lines = source.blockLines;
    if (source.readsSegments()) {
        try {
            lines = rt::keptLines(MeetingStore::loadSegments(source.folder, source.stored->id), *source.stored->trim);
        } catch (const std::exception&) {
            // An unreadable transcript summarizes as none.
        }
    }
    return rt::text(lines, source.stored ? source.stored->speakerNames : std::nullopt, source.keys,
                    source.accountName);
}

void readReviewTranscript(ReviewTranscriptSource source, const workspace::PageFileQueue& queue,
                          std::function<void(std::string)> done) {
    if (!source.readsSegments() || !queue) return done(reviewTranscriptText(source));
    auto text = std::make_shared<std::string>();
    queue([source = std::move(source), text] { *text = reviewTranscriptText(source); },
          [done = std::move(done), text] { done(std::move(*text)); });
}

// The page's action items as the assistant and the lookup hold them now.
namespace {
std::size_t builtActionGroups = 0;  // UI thread only
}  // namespace

std::size_t actionGroupBuilds() { return builtActionGroups; }

std::vector<workspace::MeetingActionItems::Group> pageActionGroups(
    const workspace::MeetingWorkspaceModel& model, const workspace::MeetingAssistantController& assistant,
    const workspace::VellumoxLookupController& lookup, const std::vector<MeetingMarker>& markers) {
    namespace pai = workspace::PageActionItems;
    ++builtActionGroups;
    const pai::AssistantValues values{assistant.suggestions(), assistant.drafts(), assistant.localTodos(),
                                      assistant.defaultBoardId(), assistant.reference()};
    const pai::PageValues page{model.pushedAgenda().has_value(), model.destinationProjectId().has_value(), markers,
                               pai::trimStartMs(model.stored().get())};
    return pai::actionGroups(values, page, lookup.matches(), lookup.declined());
}

// A speaker's "#RRGGBB" as the same colour in both appearances.
AdaptiveColor fixedSpeakerColor(const QString& hex) {
    const std::uint32_t argb = QColor(hex).rgba();
    return {argb, argb};
}

// The agenda's topics as the coverage model has them, with the moment each
// was first reached.
std::vector<workspace::after_stage::ReachedTopic> reachedTopics(const workspace::info::AgendaCoverageModel* coverage) {
    std::vector<workspace::after_stage::ReachedTopic> reached;
    if (!coverage) return reached;
    const auto& topics = coverage->topics();
    const auto& states = coverage->coverage();
    for (std::size_t i = 0; i < topics.size(); ++i)
        reached.push_back({topics[i].title, i < states.size() ? states[i].firstMs : std::nullopt});
    return reached;
}

// The agenda tab's topic rows from the coverage model.
std::vector<workspace::info::AgendaTopicsSection::Topic> agendaTopicRows(
    const workspace::info::AgendaCoverageModel* coverage) {
    using Row = workspace::info::AgendaTopicsSection::Topic;
    std::vector<Row> rows;
    if (!coverage) return rows;
    const auto& topics = coverage->topics();
    const auto& states = coverage->coverage();
    for (std::size_t i = 0; i < topics.size(); ++i) {
        Row row{topics[i].title};
        if (i < states.size()) {
            row.state = states[i].state == workspace::info::TopicState::now
                            ? workspace::info::AgendaTopicsSection::State::now
                        : states[i].state == workspace::info::TopicState::covered
                            ? workspace::info::AgendaTopicsSection::State::covered
                            : workspace::info::AgendaTopicsSection::State::upcoming;
            row.firstMs = states[i].firstMs;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

bool sameTopicRows(const std::vector<workspace::info::AgendaTopicsSection::Topic>& a,
                   const std::vector<workspace::info::AgendaTopicsSection::Topic>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.title == y.title && x.state == y.state && x.firstMs == y.firstMs;
    });
}

// Writes the destination fields of CHOSEN onto the record as stored now,
// so the page's older copy never undoes what the pusher wrote since.
void writeDestinationChoice(workspace::MeetingPageFiles& files, const StoredMeeting& chosen) {
    StoredMeeting record = files.record(chosen.id).value_or(chosen);
    record.targetProjectId = chosen.targetProjectId;
    record.targetFolderId = chosen.targetFolderId;
    record.targetAgenda = chosen.targetAgenda;
    files.saveRecord(record);
}

bool recordingRunsNow(RecordingState::Kind kind) {
    using K = RecordingState::Kind;
    return kind == K::warming || kind == K::recording || kind == K::paused;
}

}  // namespace vd::app::workspace::page
