// Plugs the subsystems built into this program into the shell's registry.
// It lives beside main() because it is the one place that links them all.

#include <QPointer>
#include <QTextDocument>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <future>
#include <atomic>
#include <iostream>

#include <unistd.h>

#include <QClipboard>

#include <QGuiApplication>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QWidget>

#include "app/Meetings/ExportMeetingCommand.hpp"
#include "app/Meetings/Library/MeetingLibraryActor.hpp"
#include "app/Meetings/Library/RecentMeetingsStore.hpp"
#include "app/MeetingWorkspace/Playback/MeetingPlayer.hpp"
#include "app/Meetings/MeetingStore.hpp"
#include "app/Meetings/Capture/AudioCompressor.hpp"
#include "app/Meetings/Capture/CaptureEngine.hpp"
#include "app/Meetings/Capture/VideoCompactor.hpp"
#include "app/Meetings/Session/DesktopMeetingProbe.hpp"
#include "app/Meetings/Session/MeetingRecordingReminder.hpp"
#include "app/Meetings/Session/MeetingRecordingSession.hpp"
#include "app/MeetingWorkspace/Playback/PlaybackController.hpp"
#include "app/MeetingWorkspace/Notes/NotesEditorController.hpp"
#include "app/MeetingWorkspace/Notes/NotesInterfaces.hpp"
#include "app/MeetingWorkspace/Notes/view/NotesTextView.hpp"
#include "app/MeetingWorkspace/Page/MeetingWorkspaceModel.hpp"
#include "app/MeetingWorkspace/Page/view/MeetingWorkspaceView.hpp"
#include "app/MeetingWorkspace/Trim/RecordingTrimModel.hpp"
#include "app/MeetingWorkspace/Trim/view/RecordingTrimSheet.hpp"
#include "app/MeetingWorkspace/Live/LiveInterfaces.hpp"
#include "app/MeetingWorkspace/Live/view/LivePageTop.hpp"
#include "app/MeetingWorkspace/Info/InfoInterfaces.hpp"
#include "app/Meetings/Pusher/PusherInterfaces.hpp"
#include "app/MeetingWorkspace/WebNotes/WebNotesInterfaces.hpp"
#include "app/MeetingWorkspace/WebNotes/view/WebNotesEditor.hpp"
#include "app/DesignSystem/DadezAppearance.hpp"
#include "app/MeetingWorkspace/PageParts/PagePartsInterfaces.hpp"
#include "app/MeetingWorkspace/PageParts/view/LiveNotesStatusRow.hpp"
#include "app/MeetingWorkspace/PageParts/view/NotesCard.hpp"
#include "app/MeetingWorkspace/Chat/ChatInterfaces.hpp"
#include "app/MeetingWorkspace/MeetingWorkspaceHelpers.hpp"
#include "app/MeetingWorkspace/Playback/view/MeetingVideoView.hpp"
#include "app/Meetings/Service/MeetingChatController.hpp"
#include "app/Meetings/Transcription/SpeakerIdentity.hpp"
#include "app/MeetingWorkspace/Assistant/AssistantInterfaces.hpp"
#include "app/MeetingWorkspace/core/CoreInterfaces.hpp"
#include "app/MeetingWorkspace/Review/ReviewInterfaces.hpp"
#include "app/MeetingWorkspace/Transcript/TranscriptInterfaces.hpp"
#include "app/MeetingWorkspace/After/AfterInterfaces.hpp"
#include "app/MeetingWorkspace/After/view/AfterHeaderView.hpp"
#include "app/MeetingWorkspace/Info/view/AgendaTabView.hpp"
#include "app/MeetingWorkspace/Info/view/AgendaTopicsSection.hpp"
#include "app/MeetingWorkspace/Info/view/ProjectPickerChip.hpp"
#include "app/MeetingWorkspace/PageParts/PagePartsInterfaces.hpp"
#include "app/MeetingWorkspace/Transcript/AttendeeBindings.hpp"
#include "app/MeetingWorkspace/Transcript/view/MeetingAttendeesView.hpp"
#include "app/MeetingWorkspace/Transcript/view/SaveDialogs.hpp"
#include "app/MeetingWorkspace/Transcript/view/TranscriptTabView.hpp"
#include "app/MeetingWorkspace/Transcript/view/SpeakerNameViews.hpp"
#include "app/MeetingWorkspace/Transcript/view/VoicesSection.hpp"
#include "app/Meetings/MeetingExport.hpp"
#include "platform/nl/WordTagger.hpp"
#include "app/MeetingWorkspace/Info/view/InfoProjectTile.hpp"
#include "app/MeetingWorkspace/Review/view/MarkerEditorHost.hpp"
#include "app/MeetingWorkspace/Review/view/LookupView.hpp"
#include "app/MeetingWorkspace/Review/view/ActionItemsView.hpp"
#include "app/MeetingWorkspace/Review/view/RecapCardView.hpp"
#include "app/MeetingWorkspace/Review/view/ProjectStepView.hpp"
#include "app/MeetingWorkspace/Review/LookupViewModel.hpp"
#include "app/MeetingWorkspace/Review/PageActionItems.hpp"
#include "app/MeetingWorkspace/Insights/view/LiveInsightsTab.hpp"
#include "app/MeetingWorkspace/Insights/view/AssistantTab.hpp"
#include "app/MeetingWorkspace/Insights/InsightsInterfaces.hpp"
#include "app/Meetings/Capture/MicrophonePreview.hpp"
#include "app/Meetings/Transcription/FinalizeEngine.hpp"
#include "app/Meetings/Transcription/LiveEngine.hpp"
#include "app/Meetings/Transcription/MeetingBenchCommand.hpp"
#include "app/Meetings/Transcription/RefinalizeCommand.hpp"
#include "app/Meetings/Capture/view/ScreenSourceChooser.hpp"
#include "app/Meetings/Pusher/MeetingPusher.hpp"
#include "app/Meetings/Service/MeetingsAPI.hpp"
#include "app/Meetings/Service/ShellMeetingsBridge.hpp"
#include "app/Meetings/Service/AIBlock.hpp"
#include "app/Meetings/Service/MeetingsAPIError.hpp"
#include "app/MeetingPanel/view/FloatingMeetingPanel.hpp"
#include "app/core/RemoteImage.hpp"
#include "platform/screen/Screen.hpp"
#include "app/ScreenshotMarkup/ScreenshotInterfaces.hpp"
#include "app/library/History/view/RecentDictationsView.hpp"
#include "app/library/History/view/SpokenTodosView.hpp"
#include "app/library/view/LibraryViews.hpp"
#include "app/library/Root/view/RootView.hpp"
#include "app/library/ControlPanel/view/ControlPanelView.hpp"
#include "app/dictation/HotkeyCatalog.hpp"
#include "app/dictation/MicCheckSection.hpp"
#include "app/dictation/StyleProfile.hpp"
#include "app/shell/AppModel.hpp"
#include "app/core/AccountModel.hpp"
#include "app/core/PermissionsModel.hpp"
#include "app/core/UiDispatch.hpp"
#include "app/dictation/Bench.hpp"
#include "app/dictation/DadezHUDController.hpp"
#include "app/dictation/DictationControllerImpl.hpp"
#include "app/dictation/DictationFiles.hpp"
#include "app/dictation/Longform.hpp"
#include "app/dictation/MicSwitchTest.hpp"
#include "app/recognition/ModelCatalog.hpp"
#include "app/recognition/ModelPreparer.hpp"
#include "app/recognition/RecognitionEngine.hpp"
#include "app/dictation/ModelSetupWindow.hpp"
#include "app/core/Notifier.hpp"
#include "app/core/Permissions.hpp"
#include "app/dictation/RecordingReminderBannerView.hpp"
#include "app/dictation/SelfTest.hpp"
#include "app/dictation/SetupWizard.hpp"
#include "app/dictation/SuggestionHUDController.hpp"
#include "app/dictation/TodoConfirmHUDController.hpp"
#include "app/core/LegalAcceptance.hpp"
#include "app/core/Notifier.hpp"
#include "app/core/SettingsFile.hpp"
#include "app/core/SettingsStore.hpp"
#include "app/core/FileReveal.hpp"
#include "app/core/Log.hpp"
#include "app/core/VellumoxClient.hpp"
#include "app/shell/Neighbours/Neighbours.hpp"

namespace vd::app {

namespace {

// The shell's meeting panel over the floating panel.
class ShellMeetingPanel : public MeetingPanel {
public:
    ShellMeetingPanel(panel::MeetingPanelCoordinator::Services services, Notifier& notifier,
                      panel::PanelController::Services windows)
        : panel_(std::move(services), notifier, std::move(windows)) {}
    void showOffer(const std::optional<std::string>& app) override { panel_.coordinator().showOffer(app); }
    void render() override { panel_.coordinator().render(); }
    void setSuppressed(bool suppressed) override { panel_.coordinator().setSuppressed(suppressed); }
    // The live insights the panel fills; the meeting page shows them too.
    panel::LiveInsights& insights() { return panel_.coordinator().insights(); }
    void setOnSaveNote(std::function<void(const std::string&)> handler) {
        panel_.coordinator().setOnSaveNote(std::move(handler));
    }

private:
    panel::FloatingMeetingPanel panel_;
};

// The shell's one live co-editing sync; the meeting page reaches the
// working object through sync().
class ShellNotesLiveSync final : public NotesLiveSync {
public:
    explicit ShellNotesLiveSync(std::shared_ptr<meetings::MeetingsAPI> api) : sync_(services(std::move(api))) {}
    webnotes::NotesLiveSync& sync() { return sync_; }

private:
    static webnotes::NotesLiveSync::Services services(std::shared_ptr<meetings::MeetingsAPI> api) {
        webnotes::NotesLiveSync::Services s;
        s.agendaContent = [api](const std::string& project, const std::string& agenda) {
            return api->agendaContent(project, agenda);
        };
        s.webSocketToken = [api] { return api->webSocketToken(); };
        s.collabSocketURL = [api](const std::string& room, const std::string& token) {
            return api->collabSocketURL(room, token);
        };
        s.saveAgendaContent = [api](const std::string& project, const std::string& agenda, const std::string& html) {
            api->saveAgendaContent(project, agenda, html);
        };
        s.memo = [](const std::string& id) { return MeetingLibrary::notesSyncMemo(MeetingLibrary::directory(), id); };
        s.saveMemo = [](const std::string& id, const NotesSyncMemo& memo) {
            try {
                MeetingLibrary::saveNotesSyncMemo(MeetingLibrary::directory(), id, memo);
            } catch (const std::exception&) {
                // The next agreement writes it again.
            }
        };
        s.log = [](const std::string& line) { Log::line(line); };
        return s;
    }
    webnotes::NotesLiveSync sync_;
};

std::unique_ptr<MeetingPanel> makeMeetingPanel(RecordingSession& session, std::shared_ptr<meetings::MeetingsAPI> api,
                                               std::weak_ptr<VellumoxClient> tokens,
                                               std::function<std::shared_ptr<SettingsStore>()> settings,
                                               std::shared_ptr<Notifier> notifier,
                                               std::function<std::optional<std::string>()> accountName,
                                               std::function<bool()> windowIsFrontmost,
                                               std::shared_ptr<workspace::JotRelay> jots) {
    using meetings::MeetingsAPI;
    panel::MeetingPanelCoordinator::Services services{session, std::move(accountName), std::move(windowIsFrontmost)};
    services.spots = [api](const std::string& id, const std::string& tail, std::int64_t chars) {
        return api->localSpots(id, tail, chars);
    };
    services.signedIn = [settings] { return !settings()->current().vellumoxAccessToken.empty(); };
    services.sessionExpired = [tokens] {
        const auto client = tokens.lock();
        return client && client->sessionExpired();
    };
    services.recapSummary = [api](const std::string& project, const std::string& agenda) {
        return api->recapSummary(project, agenda);
    };
    services.refusalMessage = [](std::exception_ptr error) -> std::optional<std::string> {
        if (const auto block = meetings::AIBlock::from(error)) return block->message;
        return std::nullopt;
    };
    services.projects = [api] { return api->projects(); };
    services.folders = [api](const std::string& project) { return api->folders(project); };
    services.avatar = [image = std::make_shared<RemoteImage>()](const std::string& url) {
        return image->fetchPngBase64(url, 64);
    };
    services.lookUp = [api](const std::string& sessionId, const std::string& term, bool web,
                            const std::optional<std::string>& context) {
        return api->lookUpTerm({std::nullopt, sessionId}, term,
                               web ? MeetingsAPI::TermSource::web : MeetingsAPI::TermSource::workspace, context);
    };
    services.answer = [api](const std::string& sessionId, const std::string& question, const std::string& tail) {
        return api->answerQuestion({std::nullopt, sessionId}, question, tail);
    };
    services.failureStatus = [](std::exception_ptr error) {
        try {
            if (error) std::rethrow_exception(error);
        } catch (const meetings::APIError& failure) {
            return failure.status;
        } catch (...) {
        }
        return 0;
    };
    services.webBaseURL = [settings] { return settings()->current().webBaseURL(); };
    panel::PanelController::Services windows;
    windows.keepOnAllDesktops = [](QWidget* window) {
        try {
            if (QGuiApplication::platformName() == QLatin1String("xcb"))
                vd::screen::keepOnAllDesktopsAbove(window->winId());
        } catch (const vd::screen::ScreenError&) {
        }
    };
    auto made = std::make_unique<ShellMeetingPanel>(std::move(services), *notifier, std::move(windows));
    // A note jotted in the panel goes into the recording's notes.
    made->setOnSaveNote([&session, jots, notifier](const std::string& text) {
        const auto active = session.active();
        if (!active) return;
        try {
            jots->jot(MeetingLibrary::directory(), active->localId, text);
        } catch (const std::exception& error) {
            notifier->post("Couldn't keep the note", error.what());
        }
    });
    return made;
}

// The shell keeps the one playback controller for the life of the process
// and hands it to the main window's content; the rooms play through the
// workspace's controller it holds.
class WorkspacePlayback final : public PlaybackController {
public:
    static workspace::PlaybackController::Services services() {
        workspace::PlaybackController::Services services;
        try {
            services.directory = MeetingLibrary::directory();
        } catch (const std::filesystem::filesystem_error&) {
            // Left empty: every load then fails with the file's own error.
        }
        services.makePlayer = [](const PlaybackComposition& composition) {
            return std::make_unique<workspace::MeetingPlayer>(composition);
        };
        return services;
    }
    workspace::PlaybackController controller{services()};
};

// The meeting page's destination controller over the meetings client and
// the pusher, its record file in the library folder. A call made after the
// client or pusher is gone fails as cancelled.
[[maybe_unused]] workspace::info::MeetingInfoController::Services infoServices(
    std::weak_ptr<meetings::MeetingsAPI> client, std::weak_ptr<MeetingFiling> filing) {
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
    s.loadRecord = [](const std::string& id) { return MeetingLibrary::tryLoad(MeetingLibrary::directory(), id); };
    s.saveRecord = [](const StoredMeeting& meeting) { MeetingLibrary::update(MeetingLibrary::directory(), meeting); };
    return s;
}

// The workspace's controller behind the shell's, when the registry built it.
workspace::PlaybackController* workspaceController(PlaybackController* shellController) {
    auto* playback = dynamic_cast<WorkspacePlayback*>(shellController);
    return playback ? &playback->controller : nullptr;
}

// What the meeting page's parts are built from, once per page host: the
// meetings client and the one pusher (both may be gone: calls then fail as
// cancelled), the notifier and settings.
struct PageServices {
    std::function<std::shared_ptr<meetings::MeetingsAPI>()> client;
    std::function<std::shared_ptr<MeetingFiling>()> filing;
    std::shared_ptr<Notifier> notifier;
    SettingsStore* settings = nullptr;
    // Notes jotted in the floating panel reach the live page through here.
    std::shared_ptr<workspace::JotRelay> jots;
};

// The controllers one page identity (a meeting, or a new recording setup)
// shares between its parts. Each is made when the identity's parts are
// built and goes with them; any may be null while its part is not built.
// The parts reach one another only through here, at call time.
struct PageParts {
    // Notes pane: the web notes editor's controller and agenda coverage.
    webnotes::WebNotesController* notes = nullptr;
    webnotes::AgendaCoverageModel* coverage = nullptr;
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

// ---- Notes pane parts ------------------------------------------------------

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

// ---- Rail parts ------------------------------------------------------------

// The one set of live insights, when the shell's meeting panel fills it.
panel::LiveInsights* liveInsightsOf(MeetingPanel* shellPanel) {
    auto* shell = dynamic_cast<ShellMeetingPanel*>(shellPanel);
    return shell ? &shell->insights() : nullptr;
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
    page.trimStartMs = workspace::PageActionItems::trimStartMs(model.stored());
    page.hasTranscript = !model.blocks().empty();
    page.markerTimes = model.markerTimes();
    return page;
}

// The page's transcript as "Speaker: text" lines for a local summary: a
// trimmed meeting's kept segments, else the page's blocks.
std::string reviewTranscriptText(const workspace::MeetingWorkspaceModel& model,
                                 const std::optional<std::string>& accountName) {
    namespace rt = workspace::ReviewTranscript;
    const auto& stored = model.stored();
    std::vector<rt::Line> lines;
    if (stored && stored->trim) {
        try {
            lines = rt::keptLines(MeetingLibrary::loadSegments(model.directory(), stored->id), *stored->trim);
        } catch (const std::exception&) {
            // An unreadable transcript summarizes as none.
        }
    } else {
        for (const auto& block : model.blocks()) lines.push_back({block.speakerKey, block.text});
    }
    std::vector<std::string> keys;
    auto addKey = [&keys](const std::string& key) {
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
    };
    for (const auto& block : model.blocks()) addKey(block.speakerKey);
    if (stored)
        for (const auto& key : stored->speakerKeys) addKey(key);
    return rt::text(lines, stored ? stored->speakerNames : std::nullopt, keys, accountName);
}

// The page's action items as the assistant and the lookup hold them now.
std::vector<workspace::MeetingActionItems::Group> pageActionGroups(
    const workspace::MeetingWorkspaceModel& model, const workspace::MeetingAssistantController& assistant,
    const workspace::VellumoxLookupController& lookup, const std::vector<MeetingMarker>& markers) {
    namespace pai = workspace::PageActionItems;
    const pai::AssistantValues values{assistant.suggestions(), assistant.drafts(), assistant.localTodos(),
                                      assistant.defaultBoardId(), assistant.reference()};
    const pai::PageValues page{model.pushedAgenda().has_value(), model.destinationProjectId().has_value(), markers,
                               pai::trimStartMs(model.stored())};
    return pai::actionGroups(values, page, lookup.matches(), lookup.declined());
}

// ---- Destination, transcript and agenda parts ------------------------------

// A speaker's "#RRGGBB" as the same colour in both appearances.
AdaptiveColor fixedSpeakerColor(const QString& hex) {
    const std::uint32_t argb = QColor(hex).rgba();
    return {argb, argb};
}

// The agenda's topics as the coverage model has them, with the moment each
// was first reached.
std::vector<workspace::after_stage::ReachedTopic> reachedTopics(const webnotes::AgendaCoverageModel* coverage) {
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
    const webnotes::AgendaCoverageModel* coverage) {
    using Row = workspace::info::AgendaTopicsSection::Topic;
    std::vector<Row> rows;
    if (!coverage) return rows;
    const auto& topics = coverage->topics();
    const auto& states = coverage->coverage();
    for (std::size_t i = 0; i < topics.size(); ++i) {
        Row row{topics[i].title};
        if (i < states.size()) {
            row.state = states[i].state == webnotes::TopicState::now ? workspace::info::AgendaTopicsSection::State::now
                        : states[i].state == webnotes::TopicState::covered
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
void writeDestinationChoice(const StoredMeeting& chosen) {
    const auto folder = MeetingLibrary::directory();
    StoredMeeting record = MeetingLibrary::tryLoad(folder, chosen.id).value_or(chosen);
    record.targetProjectId = chosen.targetProjectId;
    record.targetFolderId = chosen.targetFolderId;
    record.targetAgenda = chosen.targetAgenda;
    MeetingLibrary::update(folder, record);
}

bool recordingRunsNow(RecordingState::Kind kind) {
    using K = RecordingState::Kind;
    return kind == K::warming || kind == K::recording || kind == K::paused;
}

// The main window's meeting page: owns its model, shows the meeting the
// window's route names, and is the one place that binds the page's
// services and fills its slots.
class MeetingPageHost : public QWidget {
public:
    MeetingPageHost(const RootViewInputs& inputs, std::function<std::shared_ptr<StoredMeetings>()> library,
                    SettingsStore* settings, PageServices pageServices)
        : inputs_(inputs), library_(std::move(library)), page_(std::move(pageServices)) {
        workspace::MeetingWorkspaceModel::Services services;
        services.session = inputs.session;
        // The program's one player, when the registry built the workspace's.
        services.playback = workspaceController(inputs.playback);
        services.accountName = [account = QPointer<AccountModel>(inputs.account)]() -> std::optional<std::string> {
            if (!account || !account->account()) return std::nullopt;
            return account->account()->name;
        };
        services.transcript = [](const StoredMeeting& meeting) {
            try {
                return MeetingLibrary::loadSegments(MeetingLibrary::directory(), meeting.id);
            } catch (const std::exception&) {
                return std::vector<LiveSegment>{};
            }
        };
        services.reveal = [](const std::filesystem::path& file) { revealInFileManager(file); };
        services.directory = MeetingLibrary::directory();
        services.openRecording = workspace::ScreenRecordingPlayback::playerOpener();
        services.trimRecording = [this, library = library_](const StoredMeeting& meeting) { trim(meeting, library()); };
        services.updateRecord = [library = library_](const std::string& id, std::function<void(StoredMeeting&)> change,
                                                     std::function<void(Outcome<bool>)> done) {
            library()->update(id, std::move(change), std::move(done));
        };
        services.leave = [app = QPointer<AppModel>(inputs.model)] {
            if (app) app->setWorkspaceRoute(std::nullopt);
        };
        services.openPrivacySettings = [](Permissions::Kind kind) { Permissions::openSettings(kind); };
        services.takePendingSeekMs = [app = QPointer<AppModel>(inputs.model)]() -> std::optional<std::int64_t> {
            if (!app) return std::nullopt;
            const auto ms = app->pendingSeekMs();
            if (ms) app->setPendingSeekMs(std::nullopt);
            return ms;
        };
        if (settings) {
            services.connected = [settings] { return !settings->current().vellumoxAccessToken.empty(); };
            services.webBaseURL = [settings] { return settings->current().webBaseURL(); };
        }
        // Live co-editing runs on the shell's one sync, bound to this page's
        // web notes editor.
        services.runLiveNotes = [this](const std::optional<workspace::MeetingWorkspaceModel::LiveNotesTarget>& target) {
            runLiveNotes(target);
        };
        services.stopLiveNotes = [this] { stopLiveNotes(); };
        // A stopped recording filed into the service sends its approved tasks,
        // notes and speaker names through the parts of the page that own them.
        services.sendApprovedTasks = [this](const StoredMeeting& meeting) {
            if (parts_.review) parts_.review->sendApprovedTasks(meeting);
        };
        services.pushNotes = [this](const StoredMeeting& meeting) {
            if (!parts_.review) return;
            parts_.review->pushNotes(meeting, [page = QPointer<MeetingPageHost>(this)](const StoredMeeting& stored) {
                if (page) page->model_->meetingUpdated(stored);
            });
        };
        services.pushSpeakerNames = [this](const StoredMeeting& meeting) {
            if (parts_.naming) parts_.naming->pushSpeakerNames(meeting);
        };
        model_ = std::make_unique<workspace::MeetingWorkspaceModel>(std::move(services));
        if (page_.jots) page_.jots->attach(model_.get());
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        view_ = new workspace::MeetingWorkspaceView(*model_, this);
        layout->addWidget(view_);
        if (inputs.session) buildLiveTop(inputs, settings);
        connect(model_.get(), &ViewModel::changed, this, [this] { syncNotes(); });
        if (AppModel* app = inputs.model) {
            connect(app, &ViewModel::changed, this, [this, app] { follow(app->workspaceRoute()); });
            follow(app->workspaceRoute());
        }
    }
    ~MeetingPageHost() override {
        if (page_.jots) page_.jots->detach(model_.get());
        model_->pageClosing();
        dropNotesEditor();
        dropParts();
        delete view_;
    }

private:
    // The trim sheet over the meeting's record; once a range is stored the
    // page shows the meeting as trimmed.
    void trim(const StoredMeeting& meeting, std::shared_ptr<StoredMeetings> library) {
        workspace::RecordingTrimModel::Services services;
        services.directory = MeetingLibrary::directory();
        services.makePlayer = [](const PlaybackComposition& composition) {
            return std::make_unique<workspace::MeetingPlayer>(composition);
        };
        services.loadEnvelope = SpeechEnvelope::load;
        services.save = [save = workspace::RecordingTrimModel::savingTo(std::move(library), meeting.id),
                         page = QPointer<MeetingPageHost>(this)](const std::optional<RecordingTrim>& range,
                                                                 std::function<void(Outcome<void>)> done) {
            save(range, [page, range, done = std::move(done)](Outcome<void> outcome) {
                if (outcome.ok() && page) page->model_->trimSaved(range);
                done(outcome);
            });
        };
        auto* model = new workspace::RecordingTrimModel(meeting, std::move(services));
        auto* sheet = new workspace::RecordingTrimSheet(*model, this);
        model->setParent(sheet);  // the sheet closes its model's preview as it goes
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->open();
    }

    // The setup card and the live header over the recording session.
    void buildLiveTop(const RootViewInputs& inputs, SettingsStore* settings) {
        microphone_ = std::make_unique<MeetingMicrophonePreview>();
        workspace::live::RecordingSetupModel::Services setup;
        setup.session = inputs.session;
        setup.microphone = microphone_.get();
        PermissionsModel* permissions = inputs.permissions;
        setup.permissions = [permissions] {
            if (!permissions) return PermissionFlags{};
            permissions->refresh();
            return permissions->flags();
        };
        setup.requestPermission = [](Permissions::Kind kind) { Permissions::request(kind); };
        setup.settings = settings;
        // The setup's way back leaves like the page's back button.
        setup.leave = [model = model_.get()] { model->leave(); };
        setupModel_ = std::make_unique<workspace::live::RecordingSetupModel>(std::move(setup));
        workspace::live::LiveHeaderModel::Services header;
        header.session = inputs.session;
        header.accountName = [account = QPointer<AccountModel>(inputs.account)]() -> std::optional<std::string> {
            if (!account || !account->account()) return std::nullopt;
            return account->account()->name;
        };
        header.showFloatingPanel = inputs.library.showFloatingPanel;
        header.openSettings = [](Permissions::Kind kind) { Permissions::openSettings(kind); };
        headerModel_ = std::make_unique<workspace::live::LiveHeaderModel>(std::move(header));
        view_->setLiveTop(new workspace::live::LivePageTop(
            *setupModel_, *headerModel_,
            [model = model_.get()](const std::string& key) { return model->colorHex(key); }));
    }

    // The native notes editor of the meeting shown, the fallback where the
    // web editor cannot run; its notes are kept as HTML beside the
    // meeting's files.
    QWidget* buildNotes() {
        workspace::MeetingWorkspaceModel* model = model_.get();
        notes::NotesEditorController::Services services;
        auto html = [model](const QString& markdown) {
            return notes::agendaHtml(markdown, model->markers()).toStdString();
        };
        services.onChanged = [model, html](const QString& markdown) {
            model->notesChanged(html(markdown), markdown.toStdString());
        };
        services.onFlush = [model, html](const QString& markdown) {
            model->saveNotes(html(markdown), markdown.toStdString());
        };
        services.onMarker = [model](MeetingMarker::Kind kind, const QString& text) {
            model->addMarker(kind, text.toStdString());
        };
        services.latestQuote = [this] { return latestNotesQuote(); };
        auto* controller = new notes::NotesEditorController(std::move(services));
        auto* editor = new notes::NotesTextView(
            controller, workspace::notes_pane::editorMarkdown(model->directory(), model->meetingId()));
        controller->setParent(editor);
        notesEditor_ = {
            [] { return true; }, [controller, html] { return html(controller->markdown()); },
            [controller] { return controller->markdown().trimmed().toStdString(); },
            [controller](const std::string& text) { controller->appendParagraph(QString::fromStdString(text)); },
            [controller] { return controller->markdown().toStdString(); }};
        return editor;
    }

    void follow(const std::optional<WorkspaceRoute>& route) {
        if (route == route_) return;
        model_->pageClosing();
        route_ = route;
        if (!route) model_->showNothing();
        else if (route->kind == WorkspaceRoute::Kind::live) model_->showLive();
        else if (route->meeting) model_->showStored(*route->meeting);
        syncNotes();
    }

    // Each page identity (a meeting, a new recording setup) gets an editor
    // of its own.
    void syncNotes() {
        const std::string identity = model_->identity();
        if (identity == notesFor_) return;
        notesFor_ = identity;
        dropNotesEditor();
        view_->setNotesPane(nullptr);
        dropParts();
        if (identity.empty()) return;
        parts_.owner = new QObject(this);
        buildNotesParts();
        buildRailParts();
        buildDestinationParts();
        linkConversationTranscript();
    }

    // The parts of the identity that goes: their slots emptied first, so no
    // widget outlives the controllers it shows.
    void dropParts() {
        for (auto tab :
             {workspace::MeetingWorkspaceView::RailTab::assistant, workspace::MeetingWorkspaceView::RailTab::transcript,
              workspace::MeetingWorkspaceView::RailTab::agenda}) {
            view_->setRailTab(tab, nullptr);
            view_->setAfterRailTab(tab, nullptr);
        }
        view_->setAfterHeader(nullptr);
        view_->setChatDock(nullptr);
        delete parts_.owner;
        parts_ = {};
    }

    // The notes pane's parts: the web notes editor in place of the native
    // one, agenda coverage, co-editing, the notes card, the chat dock.
    void buildNotesParts() {
        workspace::MeetingWorkspaceModel* model = model_.get();
        notesAlive_ = std::make_shared<bool>(true);
        auto* stack = new workspace::notes_pane::NotesStack;
        workspace::notes_pane::NotesCard* card = stack->card();
        webnotes::WebNotesController* controller = nullptr;
        if (webNotesCanStart()) {
            controller = buildWebNotes(*card);
        } else {
            card->setEditor(buildNotes());
        }
        // Agenda coverage follows the notes' headings and the transcript.
        auto* coverage = new webnotes::AgendaCoverageModel(parts_.owner);
        parts_.coverage = coverage;
        connect(coverage, &ViewModel::changed, card, [this, coverage, model] {
            if (parts_.notes)
                parts_.notes->setCoverage(coverage->coverage(),
                                          model->stage() == workspace::MeetingWorkspaceModel::Stage::after);
            const auto label = coverage->progressLabel();
            view_->setAgendaProgress(label ? std::optional<QString>(QString::fromStdString(*label)) : std::nullopt);
        });

        // The card's status, hint, error and video follow the page.
        auto refresh = [this, model, stack, card, controller, alive = notesAlive_] {
            if (!*alive) return;
            if (auto in = notesStatusInputs(*model)) {
                // Co-edited notes: a save the agenda refused shows.
                if (auto* sync = liveSync(); sync && liveBound_ && sync->saveError())
                    in->agendaSaveError = QString::fromStdString(*sync->saveError());
                card->setStatus(workspace::notes_pane::notesStatus(*in));
            }
            card->setFollowUps(workspace::followUpsLine(model->markers()));
            const bool after = model->stage() == workspace::MeetingWorkspaceModel::Stage::after;
            const bool ready = notesEditor_.ready && notesEditor_.ready();
            card->setEmptyHintShown(after && ready && notesEditor_.plainText && notesEditor_.plainText().empty());
            card->setError(controller && controller->error()
                               ? std::optional<QString>(QString::fromStdString(*controller->error()))
                               : std::nullopt);
            const bool clips = after && model->hasVideo() && model->playback() && model->stored();
            if (clips && !notesVideo_) {
                stack->setVideo(new workspace::MeetingVideoView(
                    *model->stored(), *model->playback(),
                    [model](const ScreenCaptureClip& clip) { model->revealClip(clip); }));
                notesVideo_ = true;
            }
            stack->showVideo(clips && model->leftPane() == workspace::MeetingWorkspaceModel::LeftPane::video);
        };
        notesVideo_ = false;
        connect(model, &ViewModel::changed, card, refresh);
        if (controller) connect(controller, &ViewModel::changed, card, refresh);

        // The transcript and the meeting's end reach the coverage.
        notesBlocks_ = {};
        notesFinished_ = false;
        connect(model, &ViewModel::changed, coverage, [this, model, coverage] {
            const auto& blocks = model->blocks();
            const BlocksSeen seen{blocks.size(), blocks.data(), blocks.empty() ? 0 : blocks.back().text.size()};
            if (!(seen == notesBlocks_)) {
                notesBlocks_ = seen;
                coverage->blocksChanged(blocks);
            }
            if (!notesFinished_ && model->stage() == workspace::MeetingWorkspaceModel::Stage::after) {
                notesFinished_ = true;
                coverage->finish();
            }
        });

        // Co-editing's status shows while it is bound to this page.
        notesCard_ = card;
        if (auto* sync = liveSync())
            connect(sync, &ViewModel::changed, card, [this, refresh] {
                showLiveNotesStatus();
                refresh();
            });
        showLiveNotesStatus();

        model->setNotesEditor(notesEditor_);
        view_->setNotesPane(stack);
        refresh();
        model->notesEditorReadyChanged();
        buildChat();
    }

    // The web notes editor in CARD, bound to the page model.
    webnotes::WebNotesController* buildWebNotes(workspace::notes_pane::NotesCard& card) {
        workspace::MeetingWorkspaceModel* model = model_.get();
        auto* controller = new webnotes::WebNotesController;
        parts_.notes = controller;
        controller->initialState = model->notesState();
        controller->onChanged = [this, model](const std::string& html) {
            model->notesChanged(html);
            if (parts_.coverage) parts_.coverage->notesChanged(html, model->blocks());
        };
        controller->onFlush = [model](const std::string& html) { model->saveNotes(html); };
        controller->onState = [model](const std::string& state) { model->saveNotesState(state); };
        controller->onStateRejected = [model](const std::string& why) { Log::line(model->setAsideNotesState(why)); };
        webnotes::WebNotesEditor::Services services;
        services.latestQuote = [this] { return latestNotesQuote(); };
        services.onMarker = [model](MeetingMarker::Kind kind, const std::string& text) {
            model->addMarker(kind, text);
        };
        services.onSeek = [this](double ms) { seekNotesPart(ms); };
        services.openLink = [this](const QUrl& url) { openNotesPartLink(url); };
        services.log = [](const std::string& line) { Log::line(line); };
        const auto initial = workspace::notes_pane::initialNotes(model->directory(), model->meetingId());
        auto* editor = new webnotes::WebNotesEditor(
            *controller, initial.html.toStdString(),
            initial.error ? std::optional<std::string>(initial.error->toStdString()) : std::nullopt,
            std::move(services));
        // The controller goes with its editor, after the editor let go of it.
        controller->setParent(editor);
        notesEditor_ = {[controller] { return controller->ready(); }, [controller] { return controller->html(); },
                        [controller] { return controller->text(); },
                        [controller](const std::string& text) {
                            panel::TranscriptBlock jotted;
                            jotted.text = text;
                            controller->insertQuote(jotted);
                        }};
        // Each time the editor (re)loads its page the page model hears of it
        // and the coverage reads the notes afresh.
        connect(controller, &ViewModel::changed, editor,
                [this, model, controller, alive = notesAlive_, ready = false]() mutable {
                    if (!*alive || controller->ready() == ready) return;
                    ready = controller->ready();
                    if (ready && parts_.coverage) parts_.coverage->notesChanged(controller->html(), model->blocks());
                    model->notesEditorReadyChanged();
                });
        // The editor's page follows the window's light or dark look.
        auto theme = [editor] { editor->setDark(DadezAppearance::effective(editor) == Appearance::dark); };
        connect(DadezAppearance::instance(), &DadezAppearance::changed, editor, theme);
        card.setEditor(editor);
        theme();
        return controller;
    }

    // The conversation panel with its chat dock, shown in the after stage.
    void buildChat() {
        workspace::MeetingWorkspaceModel* model = model_.get();
        auto* chat = new meetings::MeetingChatController(chatServices(page_.client), parts_.owner);
        auto account = [account = QPointer<AccountModel>(inputs_.account)]() -> std::optional<std::string> {
            if (!account || !account->account()) return std::nullopt;
            return account->account()->name;
        };
        auto inputs = [model, account] {
            workspace::ChatTranscriptInputs in;
            const auto names = model->assignedSpeakerNames();
            if (!names.empty()) in.names = names;
            in.orderedKeys = workspace::orderedBlockKeys(model->blocks());
            if (model->stored()) {
                in.orderedKeys.insert(in.orderedKeys.end(), model->stored()->speakerKeys.begin(),
                                      model->stored()->speakerKeys.end());
                if (model->stored()->trim) in.trimStartMs = model->stored()->trim->start * 1000;
            }
            in.accountName = account();
            return in;
        };
        workspace::ConversationPanelModel::Services services;
        services.title = [model] { return model->title(); };
        services.notes = [this] { return notesEditor_.plainText ? notesEditor_.plainText() : std::string(); };
        services.projectId = [model]() -> std::optional<std::string> {
            if (const auto agenda = model->pushedAgenda()) return agenda->projectId;
            return std::nullopt;
        };
        services.transcriptInputs = inputs;
        services.speakerName = [model, inputs](const std::string& key) {
            const auto in = inputs();
            return SpeakerIdentity::displayName(
                key, in.names,
                workspace::pageOrdinals(model->blocks(),
                                        model->stored() ? model->stored()->speakerKeys : std::vector<std::string>{}),
                in.accountName);
        };
        services.seek = [this](double ms) { seekNotesPart(ms); };
        services.addTask = [model](const std::string& text, std::optional<std::int64_t> atMs) {
            model->addMarker(MeetingMarker::Kind::task, text, atMs);
        };
        auto* conversation = new workspace::ConversationPanelModel(std::move(services), parts_.owner);
        // The page's transcript, speakers, chat conditions and focused lane.
        auto feed = [this, model, conversation] {
            if (conversation->blocks().size() != model->blocks().size() ||
                (!model->blocks().empty() && !(conversation->blocks().back() == model->blocks().back())))
                conversation->setBlocks(model->blocks());
            std::vector<std::string> keys;
            for (const auto& voice : model->voices()) keys.push_back(voice.key);
            conversation->setSpeakerKeys(std::move(keys));
            const bool connected = page_.settings && !page_.settings->current().vellumoxAccessToken.empty();
            const bool notes = notesEditor_.plainText && !notesEditor_.plainText().empty();
            conversation->setChatConditions(
                {connected, model->pushedAgenda().has_value(), !model->blocks().empty() || notes});
            if (model->focusedKey() != chatFocus_) {
                chatFocus_ = model->focusedKey();
                conversation->setSpeakerFilter(chatFocus_);
            }
        };
        chatFocus_ = std::nullopt;
        connect(model, &ViewModel::changed, conversation, feed);
        feed();

        workspace::ConversationPanel::Services panel;
        panel.speakerColor = [model](const std::string& key) { return QColor(model->colorHex(key)); };
        panel.openLink = [this](const QUrl& url) { openNotesPartLink(url); };
        panel.copy = [](const QString& text) { QGuiApplication::clipboard()->setText(text); };
        if (page_.notifier) {
            SettingsStore* settings = page_.settings;
            panel.notice = workspace::noticeServices(
                [settings] { return settings ? settings->current().webBaseURL() : std::string(); }, *page_.notifier);
        }
        // The transcript list is the transcript tab's; the panel shows
        // without one until it is handed over.
        parts_.conversationModel = conversation;
        parts_.conversation = new workspace::ConversationPanel(*conversation, *chat, std::move(panel));
        view_->setAfterRailTab(workspace::MeetingWorkspaceView::RailTab::transcript, parts_.conversation);
    }

    // After the meeting the conversation panel shows the transcript tab's
    // list, narrowed by the panel's search and people filter (the list's
    // own search field gives way to the panel's).
    void linkConversationTranscript() {
        if (!parts_.conversation || !parts_.conversationModel || !parts_.transcript) return;
        workspace::transcript::TranscriptTabModel* tab = parts_.transcript;
        workspace::ConversationPanelModel* conversation = parts_.conversationModel;
        auto* list = new workspace::transcript::TranscriptTabView(
            *tab, [this](const std::string& key) { return fixedSpeakerColor(model_->colorHex(key)); });
        list->searchField()->hide();
        parts_.conversation->setTranscriptList(list);
        auto follow = [tab, conversation] {
            const QString query = QString::fromStdString(conversation->searchQuery());
            if (tab->searchQuery() != query) tab->setSearchQuery(query);
            tab->setSpeakerFilter(conversation->speakerFilter());
        };
        connect(conversation, &ViewModel::changed, list, follow);
        follow();
    }

    // What the notes pane's parts share: the latest transcript block as a
    // quote, a seek of the one player to a transcript moment, and links
    // opened outside the program.
    std::optional<panel::TranscriptBlock> latestNotesQuote() const {
        if (model_->blocks().empty()) return std::nullopt;
        return model_->blocks().back();
    }
    void seekNotesPart(double ms) const {
        if (auto* playback = model_->playback()) playback->seekToTranscriptMs(ms, model_->clockSpanMs(), true);
    }
    void openNotesPartLink(const QUrl& url) const {
        if (page_.notifier) page_.notifier->openLink(url.toString().toStdString());
    }

    // Before the notes pane goes: the page model lets go of the editor, and
    // nothing the editor's teardown reports reaches the card being deleted.
    void dropNotesEditor() {
        // Co-editing bound to the editor that goes ends with it.
        stopLiveNotes();
        *notesAlive_ = false;
        model_->setNotesEditor({});
        notesEditor_ = {};
    }

    // The shell's one co-editing sync, when it was built.
    webnotes::NotesLiveSync* liveSync() const {
        auto* shell = dynamic_cast<ShellNotesLiveSync*>(inputs_.library.liveNotes);
        return shell ? &shell->sync() : nullptr;
    }

    void runLiveNotes(const std::optional<workspace::MeetingWorkspaceModel::LiveNotesTarget>& target) {
        auto* sync = liveSync();
        if (!sync || !parts_.notes) return;
        webnotes::NotesLiveSync::User user;
        if (inputs_.account && inputs_.account->account()) {
            user.id = inputs_.account->account()->id.value_or("");
            user.name = inputs_.account->account()->name;
        }
        std::optional<webnotes::NotesLiveSync::Target> to;
        if (target) to = webnotes::NotesLiveSync::Target{target->meetingId, target->projectId, target->agendaId};
        liveBound_ = to.has_value();
        sync->run(to, parts_.notes, user);
        showLiveNotesStatus();
    }

    void showLiveNotesStatus() {
        if (!notesCard_ || !*notesAlive_) return;
        auto* sync = liveSync();
        notesCard_->statusRow()->setStatus(sync && liveBound_ ? sync->status() : webnotes::NotesLiveSync::Status::off);
    }

    void stopLiveNotes() {
        if (!liveBound_) return;
        liveBound_ = false;
        if (auto* sync = liveSync()) sync->stop();
        showLiveNotesStatus();
    }

    // The rail's parts: the Assistant tab (live insights, follow-ups, the
    // review page after the meeting) and its badge, the after header.
    void buildRailParts() {
        rail_ = {};
        buildAfterHeader();
        const auto api = page_.client ? page_.client() : nullptr;
        if (!api || !page_.notifier) {
            syncRail();
            return;
        }
        QObject* owner = parts_.owner;
        parts_.assistant = new workspace::MeetingAssistantController(workspace::assistantServices(*api), owner);
        parts_.lookup = new workspace::VellumoxLookupController(workspace::lookupServices(*api), owner);
        rail_.notice = workspace::noticeServices(webBase(), *page_.notifier);
        parts_.review = new workspace::ReviewModel(reviewServices(), owner);
        buildAssistantTab();
        buildReviewPage();
        for (ViewModel* source : std::initializer_list<ViewModel*>{parts_.review, parts_.assistant, parts_.lookup})
            connect(source, &ViewModel::changed, owner, [this] { syncRail(); });
        syncRail();
    }

    // The service's web address from the settings, read at each use.
    std::function<std::string()> webBase() const {
        return [settings = page_.settings]() -> std::string {
            return settings ? settings->current().webBaseURL() : std::string();
        };
    }

    std::optional<std::string> accountName() const {
        if (!inputs_.account || !inputs_.account->account()) return std::nullopt;
        return inputs_.account->account()->name;
    }

    workspace::ReviewModel::Services reviewServices() {
        workspace::ReviewModel::Services s;
        workspace::MeetingWorkspaceModel* model = model_.get();
        s.assistant = parts_.assistant;
        s.lookup = parts_.lookup;
        s.actionGroups = [this, model] {
            if (!parts_.assistant || !parts_.lookup || !parts_.review)
                return std::vector<workspace::ReviewModel::Group>{};
            return pageActionGroups(*model, *parts_.assistant, *parts_.lookup, parts_.review->markers());
        };
        s.sendApprovedTasks = [filing = page_.filing](const StoredMeeting& meeting) {
            const auto pusher = filing ? filing() : nullptr;
            if (!pusher) throw vd::net::NetError(vd::net::NetErrorCode::cancelled, "the pusher is gone");
            pusher->sendApprovedTasks(meeting);
        };
        s.pushNotes = [filing = page_.filing](const StoredMeeting& meeting) {
            const auto pusher = filing ? filing() : nullptr;
            if (!pusher) throw vd::net::NetError(vd::net::NetErrorCode::cancelled, "the pusher is gone");
            return pusher->pushNotes(meeting);
        };
        // Called off the UI thread: the editor is brought up to date on it,
        // and this waits for the answer.
        auto saveFailed = std::make_shared<std::atomic<bool>>(false);
        s.synchronizeNotes = [page = QPointer<MeetingPageHost>(this), saveFailed] {
            auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
            auto result = answer->get_future();
            postToUi([page, answer, saveFailed] {
                if (!page) return answer->set_value(std::string("The meeting page has closed."));
                auto settle = [page, answer, saveFailed](std::optional<std::string> error) {
                    if (page && !error) page->model_->flushNotes();
                    saveFailed->store(page && page->model_->notesSaveError().has_value());
                    answer->set_value(std::move(error));
                };
                if (page->parts_.notes) page->parts_.notes->synchronize(settle);
                else settle(std::nullopt);
            });
            if (result.wait_for(std::chrono::seconds(15)) != std::future_status::ready)
                throw std::runtime_error("The notes editor didn’t answer.");
            if (const auto error = result.get()) throw std::runtime_error(*error);
        };
        s.notesSaveFailed = [saveFailed] { return saveFailed->load(); };
        s.readMarkers = [model](const std::string& id) { return workspace::readMarkersFile(model->directory(), id); };
        s.saveMarkers = [model](const std::string& id, const std::vector<MeetingMarker>& markers) {
            MeetingLibrary::saveMarkers(model->directory(), id, markers);
            QMetaObject::invokeMethod(model, [model, id, markers] {
                if (model->meetingId() == id) model->markersSaved(markers);
            });
        };
        s.userMessage = [](const std::exception_ptr& error) { return meetings::MeetingsAPI::userMessage(error); };
        s.webBase = webBase();
        s.openUrl = [notifier = page_.notifier](const std::string& url) { notifier->openWebPage(url); };
        s.seek = [model](std::int64_t ms) {
            if (model->playback()) model->playback()->seekToTranscriptMs(double(ms), model->clockSpanMs(), true);
        };
        s.transcriptText = [this, model] { return reviewTranscriptText(*model, accountName()); };
        s.notesText = [this, model] {
            if (parts_.notes) return parts_.notes->text();
            model->flushNotes();
            return workspace::notes_pane::editorMarkdown(model->directory(), model->meetingId()).toStdString();
        };
        s.commitTitle = [model](const std::string& title) { model->editTitle(title); };
        s.save = [this](const StoredMeeting& meeting) { saveToService(meeting); };
        return s;
    }

    // The page's save to the service: the editor brought up to date, the
    // notes written, then the info controller files the meeting where the
    // page says.
    void saveToService(const StoredMeeting& meeting) {
        auto push = [page = QPointer<MeetingPageHost>(this), identity = notesFor_, meeting] {
            if (!page || page->notesFor_ != identity || !page->parts_.info) return;
            page->model_->flushNotes();
            const auto mode = page->model_->infoMode();
            if (!mode.projectId) return;
            page->parts_.info->pushLocal(meeting, *mode.projectId, mode.folderId);
        };
        if (!parts_.notes) return push();
        parts_.notes->synchronize([page = QPointer<MeetingPageHost>(this), push](std::optional<std::string> error) {
            if (!error) return push();
            if (page)
                page->model_->setPushError(QStringLiteral("Couldn’t save the notes before the upload: %1")
                                               .arg(QString::fromStdString(*error)));
        });
    }

    // The Assistant tab of every stage: the live insights over the review's
    // follow-ups (which hold the assistant's panel once filed).
    void buildAssistantTab() {
        auto* tab = new workspace::insights::AssistantTab;
        if (panel::LiveInsights* insights = liveInsightsOf(inputs_.panel)) {
            workspace::insights::LiveInsightsTab::Services services;
            services.addToNotes = [this](const std::string& text) {
                model_->setLeftPane(workspace::MeetingWorkspaceModel::LeftPane::notes);
                if (parts_.notes) parts_.notes->insertQuote(workspace::insights::insightQuote(text));
            };
            services.openLink = [notifier = page_.notifier](const std::string& url) { notifier->openLink(url); };
            services.webBase = webBase();
            rail_.insights = insights;
            rail_.insightsTab = new workspace::insights::LiveInsightsTab(*insights, services, false);
            tab->setLiveInsights(rail_.insightsTab);
            connect(insights, &panel::LiveInsights::questionsChanged, parts_.owner, [this] { syncRail(); });
        }
        tab->setFollowUps(new workspace::FollowUpsView(*parts_.review, rail_.notice));
        rail_.assistantTab = tab;
        view_->setRailTab(workspace::MeetingWorkspaceView::RailTab::assistant, tab);
    }

    // The review page of the after stage: project step, recap card, action
    // items and related work over the review.
    void buildReviewPage() {
        workspace::ReviewModel* review = parts_.review;
        workspace::ProjectStepView::Callbacks step;
        step.onPick = [this](const meetings::ProjectSummary& project) {
            if (parts_.destination) parts_.destination->pickProject(project);
        };
        step.onSave = [review] { review->saveToProject(); };
        step.onJustMe = [review] { review->chooseJustMe(); };
        step.makeTile = [settings = page_.settings](const meetings::ProjectSummary& project, int side,
                                                    QWidget* parent) -> QWidget* {
            workspace::info::TileSource source;
            source.apiBase = settings ? settings->current().vellumoxBaseURL : std::string();
            source.fetch = [](const std::string& url) { return RemoteImage().fetch(url); };
            return new workspace::info::InfoProjectTile(project, side, source, parent);
        };
        rail_.projectStep = new workspace::ProjectStepView(std::move(step));

        workspace::RecapCardView::Callbacks recap;
        recap.onReview = [review] { review->runReview(); };
        recap.onSeek = [review](std::int64_t ms) { review->seekTo(ms); };
        recap.onRemoveDecision = [review](const workspace::RecapDecision& d) {
            review->removeDecision({d.id, d.text, d.atMs, d.mine});
        };
        rail_.recapCard = new workspace::RecapCardView(std::move(recap));

        workspace::ActionItemsView::Callbacks items;
        items.onEdit = [review](const workspace::ActionItemsView::Item& item) { review->editItem(item); };
        items.onSeek = [review](std::int64_t ms) { review->seekTo(ms); };
        items.onChangeBoard = [review](const std::string& board) { review->changeBoard(board); };
        items.onNewInstead = [review](const workspace::ActionItemsView::Item& item) { review->newInstead(item); };
        items.onOpen = [review](const workspace::ActionItemsView::Hit& hit) { review->open(hit); };
        items.onAddSelected = [review] { review->addSelectedItems(); };
        items.onDismissUnselected = [review] { review->dismissUnselectedItems(); };
        items.onAddItem = [review] { review->addItemByHand(); };
        items.onDeselectedChanged = [review](const std::set<std::string>& ids) { review->setDeselected(ids); };
        rail_.actionItems = new workspace::ActionItemsView(std::move(items));

        const auto projectId = model_->destinationProjectId();
        auto* lookupModel = new workspace::LookupViewModel(
            *parts_.lookup, parts_.info ? parts_.info->projectName(projectId) : std::nullopt,
            {[review](const std::string& query) { review->search(query); },
             [review](const workspace::LookupViewModel::Hit& hit) { review->open(hit); }});
        auto* lookup = new workspace::LookupView(*lookupModel);

        lookupModel->setParent(lookup);
        auto* page = new workspace::ReviewPageView(
            *review, {rail_.projectStep, rail_.recapCard, rail_.actionItems, lookup}, rail_.notice);
        // One marker editor per page; it goes with the review page, before
        // the review it edits.
        (new workspace::MarkerEditorHost(*review, this))->setParent(page);
        view_->setAfterRailTab(workspace::MeetingWorkspaceView::RailTab::assistant, page);
    }

    // The after stage's header bar over the stored meeting.
    void buildAfterHeader() {
        workspace::MeetingWorkspaceModel* model = model_.get();
        workspace::after::AfterHeaderModel::Services s;
        s.library = library_();
        s.directory = [] { return MeetingLibrary::directory(); };
        s.accountName = [this] { return accountName(); };
        s.signedIn = [settings = page_.settings] {
            return settings && !settings->current().vellumoxAccessToken.empty();
        };
        s.webBaseURL = webBase();
        if (page_.notifier)
            s.openUrl = [notifier = page_.notifier](const std::string& url) { notifier->openWebPage(url); };
        s.copyText = workspace::after::copyToClipboard;
        s.chooseSaveFile = [this](const std::string& name) {
            return workspace::after::chooseSaveFileWithDialog(window(), name);
        };
        s.exportMeeting = [](const StoredMeeting& meeting, const std::filesystem::path& to) {
            MeetingExport::run(meeting, MeetingLibrary::directory(), to,
                               {FinalizeEngine::samples, FinalizeEngine::balanceGain});
        };
        s.exportFilename = [](const std::string& title, bool video) {
            return MeetingExport::filename(title,
                                           video ? MeetingExport::Plan::Kind::video : MeetingExport::Plan::Kind::audio);
        };
        s.stopPlayer = [model] {
            if (model->playback()) model->playback()->stop();
        };
        s.loadIntoPlayer = [model](const StoredMeeting& meeting) {
            if (model->playback()) model->playback()->load(meeting);
        };
        s.meetingUpdated = [model](const StoredMeeting& meeting) { model->meetingUpdated(meeting); };
        s.voices = [model] { return model->voices(); };
        s.colorHex = [model](const std::string& key) { return model->colorHex(key); };
        s.showTrim = [model] { model->trimRecording(); };
        // Before anything is removed: the page writes nothing under the id.
        s.willDelete = [model] { model->meetingDeleted(); };
        s.leave = [model] { model->leave(); };
        s.pushError = [model](const QString& text) { model->setPushError(text); };
        s.loadProjectPeople = [this, model] {
            if (parts_.info) parts_.info->loadProjectsIfNeeded();
            if (const auto project = model->destinationProjectId(); project && parts_.assistant)
                parts_.assistant->loadReferenceIfNeeded(*project);
        };
        s.saveToService = [this](const StoredMeeting& meeting) { saveToService(meeting); };
        s.saveGate = [this] {
            workspace::after::AfterHeaderModel::SaveGate gate;
            gate.editorReady = !parts_.notes || parts_.notes->ready();
            gate.busy = parts_.info && parts_.info->busy();
            gate.resolvingAgenda = parts_.info && parts_.info->resolvingAgenda();
            return gate;
        };
        s.recap = [this] {
            workspace::after::AfterHeaderModel::RecapParts parts;
            if (parts_.assistant) parts.summary = parts_.assistant->summary();
            if (parts_.review) {
                if (parts.summary.empty()) parts.summary = parts_.review->summaryText();
                for (const auto& decision : parts_.review->recapDecisions()) parts.decisions.push_back(decision.text);
                if (parts_.assistant && parts_.lookup)
                    parts.groups =
                        pageActionGroups(*model_, *parts_.assistant, *parts_.lookup, parts_.review->markers());
            }
            return parts;
        };
        rail_.afterModel = new workspace::after::AfterHeaderModel(std::move(s), parts_.owner);
        workspace::after::AfterHeaderView::Hooks hooks;
        hooks.back = [model] { model->back(); };
        hooks.rename = [model](const std::string& title) { model->editTitle(title); };
        // The people list renames through the page's one rename card, which
        // saves the name on the meeting and pushes it; the list's own card
        // closes once that card is done.
        hooks.renameCard = [this](const std::string& key, std::function<void()> done, QWidget* parent) -> QWidget* {
            workspace::transcript::SpeakerNamingModel* naming = parts_.naming;
            if (!naming) return nullptr;
            naming->beginRename(key, QStringLiteral("header-people"));
            auto* card = new workspace::transcript::SpeakerRenameCard(*naming, parent);
            connect(naming, &ViewModel::changed, card, [naming, done = std::move(done)] {
                if (!naming->renamingKey() && done) done();
            });
            return card;
        };
        parts_.afterHeader = new workspace::after::AfterHeaderView(*rail_.afterModel, std::move(hooks));
        view_->setAfterHeader(parts_.afterHeader);
        connect(model, &ViewModel::changed, parts_.owner, [this] { syncRail(); });
    }

    // Feeds the rail's parts from the page and the review.
    void syncRail() {
        if (rail_.syncing) return;
        rail_.syncing = true;
        workspace::MeetingWorkspaceModel& model = *model_;
        if (rail_.afterModel) {
            rail_.afterModel->setMeeting(model.stored());
            rail_.afterModel->setTitle(model.title());
            rail_.afterModel->setBlocks(model.blocks());
            rail_.afterModel->setPageWidth(width());
        }
        if (workspace::ReviewModel* review = parts_.review) syncReview(model, *review);
        rail_.stage = model.stage();
        rail_.syncing = false;
    }

    // The projects by how often the meeting's title and transcript name
    // them; ranked again only when those or the projects change (the page
    // changes with every tick of the player).
    const std::vector<workspace::MeetingProjectRanking::Candidate>& rankedProjects(
        const workspace::MeetingWorkspaceModel& model, const std::vector<meetings::ProjectSummary>& projects) {
        std::string key = model.title() + '\n' + std::to_string(model.blocks().size());
        for (const auto& project : projects) key += '\n' + project.id;
        if (key != rail_.rankedFor) {
            std::string text = model.title();
            for (const auto& block : model.blocks()) text += '\n' + block.text;
            rail_.ranked = workspace::MeetingProjectRanking::rank(projects, text);
            rail_.rankedFor = std::move(key);
        }
        return rail_.ranked;
    }

    void syncReview(workspace::MeetingWorkspaceModel& model, workspace::ReviewModel& review) {
        using Stage = workspace::MeetingWorkspaceModel::Stage;
        const bool connected = page_.settings && !page_.settings->current().vellumoxAccessToken.empty();
        // The title suggestion is the destination part's to set; the page's
        // other values are the rail's.
        workspace::ReviewModel::Page page = reviewPageOf(model, connected);
        page.titleSuggestion = review.page().titleSuggestion;
        review.setPage(std::move(page));
        // The page's markers changed (loaded, or one added): the review
        // takes them and keeps the file in step.
        if (!rail_.markersFed || model.markers() != rail_.markers) {
            rail_.markers = model.markers();
            review.setMarkers(rail_.markers);
            // Loading writes nothing; an added marker is written with the
            // sent flags the filer stored meanwhile.
            if (rail_.markersFed) review.persistMarkers();
            rail_.markersFed = true;
        }
        const bool after = model.stage() == Stage::after;
        const auto agenda = model.pushedAgenda() ? std::optional(model.pushedAgenda()->agendaId) : std::nullopt;
        if (after && (rail_.stage != Stage::after || agenda != rail_.agenda)) {
            review.startAfterStage([page = QPointer<MeetingPageHost>(this)](bool pending) {
                if (!page || !pending) return;
                auto& m = *page->model_;
                if (!m.railOpen() || m.railTab() != workspace::MeetingWorkspaceModel::RailTab::assistant)
                    m.selectRailTab(workspace::MeetingWorkspaceModel::RailTab::assistant);
            });
        }
        rail_.agenda = agenda;
        // The review's failures show on the page's notice line.
        if (review.pushError() != rail_.reviewError) {
            rail_.reviewError = review.pushError();
            if (rail_.reviewError) model.setPushError(QString::fromStdString(*rail_.reviewError));
        }

        const bool reviewStage = after;
        const auto questions = rail_.insights ? rail_.insights->questions() : std::vector<panel::LiveInsights::Card>{};
        if (rail_.insightsTab)
            rail_.insightsTab->setRecording(
                workspace::insights::insightsRecording(model.liveRoute(), model.snapshot().state.kind));
        if (rail_.assistantTab)
            rail_.assistantTab->setState(
                {reviewStage, model.pushedAgenda().has_value(), !review.pendingMarkers().empty()});
        const bool tabSelected =
            model.railOpen() && model.railTab() == workspace::MeetingWorkspaceModel::RailTab::assistant;
        view_->setRailBadge(workspace::MeetingWorkspaceView::RailTab::assistant,
                            workspace::insights::assistantCount(
                                {review.markers(), reviewStage,
                                 workspace::MeetingAssistantController::pendingCount(review.assistant().suggestions()),
                                 questions, tabSelected}));
        if (!after) return;

        // The review page's sections.
        workspace::MeetingAssistantController& assistant = review.assistant();
        workspace::info::MeetingInfoController* info = parts_.info;
        if (rail_.projectStep) {
            workspace::ProjectStepState step;
            if (info) {
                step.candidates = rankedProjects(model, info->projects());
                step.loading = info->projectsLoading();
                step.saving = info->busy();
            }
            step.selectedId = model.destinationProjectId();
            step.canSave = connected && step.selectedId.has_value();
            rail_.projectStep->setState(std::move(step));
        }
        if (rail_.recapCard) {
            workspace::RecapCardState recap;
            recap.summary = review.summaryText();
            for (const auto& d : review.recapDecisions()) recap.decisions.push_back({d.id, d.text, d.atMs, d.mine});
            recap.reviewedLine = review.reviewedLine(!recap.summary.empty());
            recap.reviewing = review.reviewing();
            recap.canReview = review.canReview();
            recap.reviewTitle = review.reviewTitle();
            if (rail_.afterModel) recap.recap = rail_.afterModel->recapText();
            recap.recapSubject = model.title();
            rail_.recapCard->setState(std::move(recap));
        }
        if (rail_.actionItems) {
            workspace::ActionItemsState items;
            if (parts_.lookup) items.groups = pageActionGroups(model, assistant, *parts_.lookup, review.markers());
            items.boards = assistant.reference().boards;
            items.defaultBoardId = assistant.defaultBoardId();
            items.deselected = review.deselected();
            items.busy = review.addingItems();
            items.filesNow = review.filed() || review.justMe();
            items.errors = review.sendErrors();
            items.emptyText = review.actionsEmptyText();
            rail_.actionItems->setState(std::move(items));
        }
    }

    // Where the meeting goes and what was said: the transcript tab, the
    // agenda tab (destination, voices, attendees), the project chips, the
    // after stage's timeline topics and pins, the title suggestion.
    void buildDestinationParts() {
        using namespace workspace;
        using RailTab = MeetingWorkspaceView::RailTab;
        destinationState_ = {};
        QObject* owner = parts_.owner;
        const std::shared_ptr<meetings::MeetingsAPI> api = page_.client ? page_.client() : nullptr;
        namingFiling_ = page_.filing ? page_.filing() : nullptr;
        namingLibrary_ = library_ ? library_() : nullptr;
        SettingsStore* settings = page_.settings;
        auto signedIn = [settings] { return settings && !settings->current().vellumoxAccessToken.empty(); };
        auto onSignIn = [app = QPointer<AppModel>(inputs_.model)] {
            if (app) app->setSection(PanelSection::profile);
        };
        auto webBase = [settings]() -> std::string { return settings ? settings->current().webBaseURL() : ""; };
        auto speakerColor = [this](const std::string& key) { return fixedSpeakerColor(model_->colorHex(key)); };

        // Where the meeting is filed.
        auto* infoController = new info::MeetingInfoController(infoServices(api, namingFiling_), owner);
        infoController->onMeetingUpdated = [this](const StoredMeeting& meeting) { model_->meetingUpdated(meeting); };
        parts_.info = infoController;
        info::MeetingDestinationModel::Services destinationServices;
        destinationServices.session = inputs_.session;
        destinationServices.info = infoController;
        destinationServices.liveRoute = [this] { return model_->liveRoute(); };
        destinationServices.stored = [this] { return model_->stored(); };
        destinationServices.storedChanged = [this](const StoredMeeting& meeting) { model_->meetingUpdated(meeting); };
        destinationServices.writeRecord = writeDestinationChoice;
        destinationServices.setPushError = [this](std::optional<std::string> message) {
            model_->setPushError(message ? std::optional<QString>(QString::fromStdString(*message)) : std::nullopt);
        };
        auto* destination = new info::MeetingDestinationModel(std::move(destinationServices), owner);
        parts_.destination = destination;

        // The voices' names, shared by every speaker label of the page.
        transcript::SpeakerNamingModel::Services namingServices;
        namingServices.library = namingLibrary_.get();
        namingServices.filing = namingFiling_.get();
        namingServices.session = inputs_.session;
        namingServices.accountName = [account =
                                          QPointer<AccountModel>(inputs_.account)]() -> std::optional<std::string> {
            if (!account || !account->account()) return std::nullopt;
            return account->account()->name;
        };
        namingServices.loadPeople = [this, signedIn] {
            const auto projectId = parts_.destination ? parts_.destination->destinationProjectId() : std::nullopt;
            if (!signedIn() || !projectId) return;
            if (parts_.info) parts_.info->loadProjectsIfNeeded();
            if (parts_.assistant) parts_.assistant->loadReferenceIfNeeded(*projectId);
        };
        namingServices.storedChanged = [this](const StoredMeeting& meeting) { model_->meetingUpdated(meeting); };
        auto* naming = new transcript::SpeakerNamingModel(std::move(namingServices), owner);
        parts_.naming = naming;

        // The transcript tab.
        transcript::TranscriptTabModel::Services tabServices;
        tabServices.naming = naming;
        tabServices.playback = model_->playback();
        tabServices.quoteIntoNotes = [this](const panel::TranscriptBlock& block) {
            model_->setLeftPane(MeetingWorkspaceModel::LeftPane::notes);
            if (parts_.notes) parts_.notes->insertQuote(block);
        };
        tabServices.chooseTranscriptFile = transcript::transcriptSavePanel(this);
        tabServices.chooseMediaFile = [this](const StoredMeeting& meeting) {
            const bool video = meeting.screenClips && !meeting.screenClips->empty();
            const auto kind = video ? MeetingExport::Plan::Kind::video : MeetingExport::Plan::Kind::audio;
            return transcript::askSavePath(this, QStringLiteral("Save Meeting"),
                                           QString::fromStdString(MeetingExport::filename(meeting.title, kind)),
                                           video ? QStringLiteral("Video (*.mp4)") : QStringLiteral("Audio (*.m4a)"));
        };
        tabServices.exportMeeting = [directory = model_->directory()](const StoredMeeting& meeting,
                                                                      const std::filesystem::path& to) {
            MeetingExport::run(meeting, directory, to, {FinalizeEngine::samples, FinalizeEngine::balanceGain});
        };
        tabServices.reveal = [](const std::filesystem::path& file, RevealFailed failed) {
            revealInFileManager(file, std::move(failed));
        };
        tabServices.log = [](const std::string& line) { Log::systemLine(line); };
        tabServices.showError = [this](const QString& message) { model_->setPushError(message); };
        auto* tab = new transcript::TranscriptTabModel(std::move(tabServices), owner);
        parts_.transcript = tab;
        view_->setRailTab(RailTab::transcript, new transcript::TranscriptTabView(*tab, speakerColor));

        // The agenda tab: topics, destination, voices, attendees.
        info::AgendaTabView::Inputs agendaInputs;
        agendaInputs.signedIn = signedIn;
        agendaInputs.onSignIn = onSignIn;
        agendaInputs.webBase = webBase;
        agendaInputs.projectShown = [this](const std::string& projectId) {
            if (parts_.assistant) parts_.assistant->loadReferenceIfNeeded(projectId);
        };
        auto* agenda = new info::AgendaTabView(destination, infoController, std::move(agendaInputs));
        auto* topics = new info::AgendaTopicsSection;
        agenda->setTopicsSection(topics);
        destinationState_.topics = topics;
        agenda->setVoicesSection(new transcript::VoicesSection(*tab, speakerColor));
        if (api) {
            auto* attendees = new transcript::MeetingAttendeesView(
                transcript::attendeeServices(api),
                QString::fromStdString(info::attendeesUnavailableMessage(destination->facts(), webBase())), false);
            agenda->setAttendeesSection(attendees);
            destinationState_.attendees = attendees;
        }
        view_->setRailTab(RailTab::agenda, agenda);

        // The project chips: the after header's, and the setup card's and
        // live header's.
        info::ProjectPickerChip::Inputs chipInputs;
        chipInputs.signedIn = signedIn;
        chipInputs.onSignIn = onSignIn;
        chipInputs.pageWidth = [this] { return static_cast<double>(width()); };
        chipInputs.tiles = {settings ? settings->current().vellumoxBaseURL : std::string(),
                            [](const std::string& url) { return RemoteImage().fetch(url); }};
        if (parts_.afterHeader)
            parts_.afterHeader->setProjectChip(
                new info::ProjectPickerChip(info::ChipPlace::after, destination, infoController, chipInputs));
        if (auto* top = dynamic_cast<live::LivePageTop*>(view_->liveTop()))
            top->setProjectChips(
                new info::ProjectPickerChip(info::ChipPlace::setup, destination, infoController, chipInputs),
                new info::ProjectPickerChip(info::ChipPlace::live, destination, infoController, chipInputs));

        // What follows the page and the other parts.
        connect(destination, &ViewModel::changed, owner, [this] {
            followDestination();
            refreshCardPeople();
        });
        connect(infoController, &ViewModel::changed, owner, [this] { refreshCardPeople(); });
        connect(naming, &ViewModel::changed, owner, [this] {
            if (!parts_.naming || parts_.naming->pushError() == destinationState_.namingError) return;
            destinationState_.namingError = parts_.naming->pushError();
            if (destinationState_.namingError) model_->setPushError(destinationState_.namingError);
        });
        connect(model_.get(), &ViewModel::changed, owner, [this] { destinationPageChanged(); });
        destinationPageChanged();
        refreshCardPeople();
    }

    // Watches PART's changes once per identity (the parts other builders
    // make are read when they exist).
    void watchPart(QObject* part, void (MeetingPageHost::*refresh)()) {
        if (!part || !parts_.owner) return;
        for (const auto& seen : destinationState_.watched)
            if (seen == part) return;
        destinationState_.watched.emplace_back(part);
        if (auto* model = qobject_cast<ViewModel*>(part))
            connect(model, &ViewModel::changed, parts_.owner, [this, refresh] { (this->*refresh)(); });
    }

    void destinationPageChanged() {
        if (!parts_.destination) return;
        watchPart(parts_.coverage, &MeetingPageHost::refreshAgendaParts);
        watchPart(parts_.review, &MeetingPageHost::refreshAgendaParts);
        watchPart(parts_.assistant, &MeetingPageHost::refreshAssistantParts);
        auto& state = destinationState_;
        if (model_->stored() != state.stored || model_->liveRoute() != state.liveRoute) {
            // The recording's pending choice is in the record now.
            if (model_->stored() && !model_->pendingLiveProjectId() && parts_.destination->pendingLiveProjectId())
                parts_.destination->clearPendingLive();
            syncTranscript();
            state.stored = model_->stored();
            state.liveRoute = model_->liveRoute();
            parts_.naming->setStored(state.stored);
            parts_.destination->pageChanged();
        }
        if (parts_.transcript) {
            parts_.transcript->setSpeakerFilter(model_->focusedKey());
            if (const auto ms = model_->pendingScrollMs()) {
                parts_.transcript->setPendingScrollMs(ms);
                model_->setPendingScrollMs(std::nullopt);
            }
        }
        refreshAgendaParts();
    }

    // The transcript tab follows the recording while the page shows it,
    // then the stored meeting.
    void syncTranscript() {
        auto& state = destinationState_;
        workspace::transcript::TranscriptTabModel* tab = parts_.transcript;
        if (!tab) return;
        if (const auto& stored = model_->stored()) {
            if (state.transcriptFor == stored->id) {
                tab->setStored(stored);
                return;
            }
            const bool stopped = state.transcriptLive;
            state.transcriptFor = stored->id;
            state.transcriptLive = false;
            state.liveTranscript.clear();
            runOffUi(
                tab,
                [meeting = *stored] {
                    try {
                        return MeetingLibrary::loadSegments(MeetingLibrary::directory(), meeting.id);
                    } catch (const std::exception&) {
                        return std::vector<LiveSegment>{};
                    }
                },
                [tab = QPointer<workspace::transcript::TranscriptTabModel>(tab),
                 meeting = *stored](Outcome<std::vector<LiveSegment>> segments) {
                    if (tab) tab->showStored(meeting, segments.value.value_or(std::vector<LiveSegment>{}));
                });
            // The names given while it recorded go to the service with it.
            if (stopped && stored->projectId && parts_.naming) parts_.naming->pushSpeakerNames(*stored);
        } else if (model_->liveRoute() && inputs_.session && !state.transcriptLive) {
            RecordingSession* session = inputs_.session;
            state.transcriptLive = true;
            state.transcriptFor.reset();
            tab->showLive(recordingRunsNow(session->snapshot().state.kind), session->setup() != nullptr);
            const QPointer<workspace::transcript::TranscriptTabModel> guarded(tab);
            state.liveTranscript.push_back(session->observeSegments([guarded](const std::vector<LiveSegment>& all) {
                if (guarded) guarded->setSegments(all);
            }));
            state.liveTranscript.push_back(session->observeState([guarded, session](const RecordingState& now) {
                if (guarded) guarded->setLiveState(recordingRunsNow(now.kind), session->setup() != nullptr);
            }));
        }
    }

    // A choice made on the live page before the meeting has a record is the
    // page's pending destination, which the stop saves into the record.
    void followDestination() {
        workspace::info::MeetingDestinationModel* destination = parts_.destination;
        if (!destination) return;
        if (model_->liveRoute() && !model_->stored() &&
            (destination->pendingLiveProjectId() != model_->pendingLiveProjectId() ||
             destination->pendingLiveFolderId() != model_->pendingLiveFolderId()))
            model_->setPendingLiveDestination(destination->pendingLiveProjectId(), destination->pendingLiveFolderId());
        if (destinationState_.attendees) {
            const std::string web = page_.settings ? page_.settings->current().webBaseURL() : std::string();
            std::optional<workspace::transcript::MeetingAttendeesView::Target> target;
            if (const auto agenda = workspace::info::attendeeTarget(destination->facts(), web))
                target = workspace::transcript::MeetingAttendeesView::Target{agenda->projectId, agenda->agendaId};
            destinationState_.attendees->setTarget(target);
        }
    }

    // The rename card's people: the destination project's members and
    // contacts from the assistant's reference.
    void refreshCardPeople() {
        if (!parts_.naming || !parts_.destination) return;
        workspace::transcript::SpeakerNamingModel::CardPeople people;
        people.projectId = parts_.destination->destinationProjectId();
        if (parts_.info) people.projectName = parts_.info->projectName(people.projectId);
        if (const auto* assistant = parts_.assistant) {
            people.members = assistant->reference().members;
            people.contacts = assistant->reference().contacts;
            people.loading = people.projectId && assistant->referenceLoading();
            people.error = assistant->referenceError();
        }
        const auto& was = parts_.naming->cardPeople();
        if (was.projectId == people.projectId && was.projectName == people.projectName &&
            was.loading == people.loading && was.error == people.error && was.members.size() == people.members.size() &&
            was.contacts.size() == people.contacts.size())
            return;
        parts_.naming->setCardPeople(std::move(people));
    }

    void refreshAssistantParts() {
        refreshCardPeople();
        refreshAgendaParts();
    }

    // The agenda's topics (the agenda tab's rows, the timeline's bands), the
    // marker pins, the related-work lookup and the title suggestion.
    void refreshAgendaParts() {
        using Stage = workspace::MeetingWorkspaceModel::Stage;
        auto& state = destinationState_;
        const webnotes::AgendaCoverageModel* coverage = parts_.coverage;
        const bool over = model_->stage() == Stage::after;
        if (state.topics) {
            auto rows = agendaTopicRows(coverage);
            auto progress = coverage ? coverage->progressLabel() : std::nullopt;
            if (!sameTopicRows(rows, state.topicRows) || progress != state.topicProgress || over != state.meetingOver) {
                state.topicRows = rows;
                state.topicProgress = progress;
                state.meetingOver = over;
                workspace::info::AgendaTopicsSection::Inputs inputs;
                inputs.topics = std::move(rows);
                inputs.progressLabel = std::move(progress);
                inputs.meetingOver = over;
                inputs.playFrom = [this](double ms) {
                    if (auto* playback = model_->playback())
                        playback->seekToTranscriptMs(ms, model_->clockSpanMs(), true);
                };
                state.topics->setInputs(std::move(inputs));
            }
        }
        if (!over) return;
        const auto reached = reachedTopics(coverage);
        const auto& stored = model_->stored();
        workspace::after_stage::TimelineClock clock;
        clock.durationSeconds = model_->playback() ? model_->playback()->durationSeconds() : 0;
        clock.clockSpanMs = model_->clockSpanMs();
        clock.trim = stored ? stored->trim : std::nullopt;
        model_->setTimelineMarks(workspace::after_stage::timelineTopics(reached, clock),
                                 workspace::after_stage::timelinePins(model_->markers(), clock));
        lookUpRelatedWork();
        suggestTitle(reached);
    }

    // Looks up existing work for the review's items while signed in; only
    // a changed set of items or project asks again.
    void lookUpRelatedWork() {
        const bool signedIn = page_.settings && !page_.settings->current().vellumoxAccessToken.empty();
        if (!signedIn || !parts_.lookup || !parts_.assistant || !parts_.destination) return;
        const workspace::MeetingAssistantController& assistant = *parts_.assistant;
        const auto projectId = parts_.destination->destinationProjectId();
        const std::int64_t offsetMs = parts_.review ? parts_.review->page().trimStartMs : 0;
        const auto items = workspace::MeetingActionItems::items(
            assistant.suggestions(), assistant.drafts(), model_->markers(), assistant.localTodos(),
            assistant.defaultBoardId(), assistant.reference(), offsetMs);
        auto probes = workspace::after_stage::lookupProbes(items, projectId.has_value());
        if (probes.empty() || (probes == destinationState_.probes && projectId == destinationState_.probeProject))
            return;
        destinationState_.probes = probes;
        destinationState_.probeProject = projectId;
        parts_.lookup->lookUp(probes, projectId);
    }

    // A title from what was said, offered by the review while the meeting
    // keeps the title it was given; the tagger reads its word lists off the
    // UI thread.
    void suggestTitle(const std::vector<workspace::after_stage::ReachedTopic>& reached) {
        auto& state = destinationState_;
        if (!parts_.review) return;
        const std::string summary = parts_.review->summaryText();
        const std::string key = workspace::after_stage::titleSuggestionKey(reached, summary, model_->blocks().size());
        if (key != state.titleKey) {
            state.titleKey = key;
            workspace::after_stage::TitleInputs inputs;
            inputs.title = model_->title();
            inputs.topics = reached;
            inputs.summary = summary;
            inputs.blocks = model_->blocks();
            for (const auto& voice : model_->voices()) inputs.people.push_back(voice.name);
            if (!titleTagger_) titleTagger_ = vd::nl::wordNetTagger();
            runOffUi(
                parts_.owner,
                [inputs = std::move(inputs), tagger = titleTagger_] {
                    return workspace::after_stage::suggestTitle(inputs, *tagger);
                },
                [this, key](Outcome<std::optional<std::optional<std::string>>> result) {
                    if (key != destinationState_.titleKey || !result.value || !*result.value) return;
                    destinationState_.titleSuggestion = **result.value;
                    offerTitle();
                });
        }
        offerTitle();
    }

    void offerTitle() {
        if (!parts_.review || parts_.review->page().titleSuggestion == destinationState_.titleSuggestion) return;
        auto page = parts_.review->page();
        page.titleSuggestion = destinationState_.titleSuggestion;
        parts_.review->setPage(std::move(page));
    }

    // Destination, transcript and agenda parts: what they last took from
    // the page, so a page change that leaves them alone redraws nothing.
    struct DestinationState {
        std::vector<Subscription> liveTranscript;
        bool transcriptLive = false;
        std::optional<std::string> transcriptFor;
        std::optional<StoredMeeting> stored;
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
    QPointer<workspace::notes_pane::NotesCard> notesCard_;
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
    };
    RailState rail_;

    RootViewInputs inputs_;
    std::function<std::shared_ptr<StoredMeetings>()> library_;
    PageServices page_;
    PageParts parts_;
    std::unique_ptr<workspace::MeetingWorkspaceModel> model_;
    std::unique_ptr<MeetingMicrophonePreview> microphone_;
    std::unique_ptr<workspace::live::RecordingSetupModel> setupModel_;
    std::unique_ptr<workspace::live::LiveHeaderModel> headerModel_;
    workspace::MeetingWorkspaceView* view_;
    std::optional<WorkspaceRoute> route_;
    std::string notesFor_;
};

// Shows MEETING's page, or the live page without one.
void routeTo(AppModel* app, const std::optional<StoredMeeting>& meeting) {
    if (!app) return;
    if (meeting)
        app->setWorkspaceRoute(
            WorkspaceRoute{WorkspaceRoute::Kind::stored, std::make_shared<const StoredMeeting>(*meeting)});
    else app->setWorkspaceRoute(WorkspaceRoute{WorkspaceRoute::Kind::live, nullptr});
}

// Pictures for avatars, fetched off the UI thread; DONE gets an empty image
// on failure.
controlpanel::InitialsAvatar::ImageLoader avatarImageLoader() {
    return [](const std::string& url, std::function<void(const QImage&)> done) {
        runOffUi(
            qApp, [url] { return RemoteImage().fetch(url); },
            [done = std::move(done)](Outcome<QImage> image) { done(image.value.value_or(QImage())); });
    };
}

// The window's navigation and the session and player, as the root model
// follows them.
library::RootModel::Services rootServices(const RootViewInputs& inputs) {
    library::RootModel::Services s;
    AppModel* app = inputs.model;
    s.navigation = app;
    if (app) {
        s.showingSettings = [app] { return app->showingSettings(); };
        s.setShowingSettings = [app](bool v) { app->setShowingSettings(v); };
        s.section = [app] { return app->section(); };
        s.selectSection = [app](PanelSection v) { app->setSection(v); };
        s.lastDadezSection = [app] { return app->lastDadezSection(); };
        s.routed = [app] { return app->workspaceRoute().has_value(); };
        s.openRoute = [app](const std::optional<StoredMeeting>& meeting) { routeTo(app, meeting); };
        s.openMeetings = [app] { app->openMeetings(); };
        s.updateAvailable = [app] { return app->update().has_value(); };
    }
    if (DictationStores* stores = inputs.stores) {
        s.observeSuggestionCount = [stores](std::function<void(int)> handler) {
            return stores->observePendingSuggestionCount(std::move(handler));
        };
    }
    s.account = inputs.account;
    s.session = inputs.session;
    s.playback = workspaceController(inputs.playback);
    return s;
}

// The control panel and its pages over the program's stores and models.
controlpanel::ControlPanelView::Inputs controlPanelInputs(const RootViewInputs& inputs,
                                                          std::shared_ptr<SettingsStore> settings,
                                                          std::shared_ptr<Notifier> notifier) {
    controlpanel::ControlPanelView::Inputs in;
    AppModel* app = inputs.model;
    auto& panel = in.panel;
    panel.navigation = app;
    if (app) {
        panel.section = [app] { return app->section(); };
        panel.selectSection = [app](PanelSection v) { app->setSection(v); };
        panel.offeredUpdate = [app]() -> std::optional<std::string> {
            if (!app->update()) return std::nullopt;
            return app->update()->version;
        };
    }
    panel.dictation = inputs.dictation;
    panel.speechModel = inputs.speechModel;
    panel.account = inputs.account;
    panel.actions = inputs.actions;
    panel.version = VD_APP_VERSION;
    in.dictionary.stores = inputs.stores;
    in.snippets.stores = inputs.stores;
    auto& page = in.settings;
    page.settings = settings.get();
    page.keyChoices = HotkeyCatalog::choices();
    page.videoBytes = [] {
        try {
            return MeetingLibrary::totalVideoBytes(MeetingLibrary::directory());
        } catch (const std::exception&) {
            return std::int64_t{0};
        }
    };
    if (ScreenshotCoordinator* shots = inputs.screenshots) {
        page.desktopShortcutsOn = [shots] { return shots->desktopShortcutsOn(); };
        page.presentShortcutGuide = [shots] { shots->showShortcutGuide(); };
        in.screenshots = [shots] { return shots->makeLibraryPage(nullptr); };
    }
    // The desktop's keyboard settings hold its own screenshot keys.
    page.openKeyboardShortcuts = [] { Permissions::openSettings(Permissions::Kind::inputMonitoring); };
    page.version = VD_APP_VERSION;
    in.profile.settings = settings.get();
    in.profile.account = inputs.account;
    in.profile.notifier = std::move(notifier);
    in.avatarImage = avatarImageLoader();
    in.insights.dictation = inputs.dictation;
    in.insights.styleSummary = [](const std::vector<DictationEntry>& history) {
        return StyleProfile::from(history).summary();
    };
    in.micCheck = [settings, permissions = QPointer<PermissionsModel>(inputs.permissions),
                   reload = inputs.actions.reloadSettings]() -> QWidget* {
        MicCheckSection::Hooks hooks;
        hooks.microphoneAllowed = [permissions] { return !permissions || permissions->microphone(); };
        hooks.refreshPermissions = [permissions] {
            if (permissions) permissions->refresh();
        };
        hooks.reloadSettings = reload;
        return new MicCheckSection(*settings, std::move(hooks));
    };
    in.recent = [dictation = inputs.dictation, speechModel = inputs.speechModel]() -> QWidget* {
        history::RecentDictationsView::Inputs recent;
        recent.model.dictation = dictation;
        recent.speechModel = speechModel;
        return new history::RecentDictationsView(std::move(recent));
    };
    in.assistant = [dictation = inputs.dictation, account = inputs.account, app]() -> QWidget* {
        history::SpokenTodosView::Inputs todos;
        todos.dictation = dictation;
        todos.account = account;
        todos.openProfile = [app = QPointer<AppModel>(app)] {
            if (app) app->setSection(PanelSection::profile);
        };
        return new history::SpokenTodosView(std::move(todos));
    };
    return in;
}

// The meetings library, made afresh each time the window comes back to it:
// the list is read again, and TRANSCRIPTS reads again each transcript that
// changed.
QWidget* makeLibrarySurface(const RootViewInputs& inputs, std::shared_ptr<StoredMeetings> store,
                            std::shared_ptr<library::TranscriptShelf> transcripts,
                            const std::function<std::shared_ptr<SettingsStore>()>& settings,
                            std::shared_ptr<Notifier> notifier) {
    auto* root = new QWidget;
    library::MeetingsLibraryModel::Services services;
    services.store = std::move(store);
    services.transcripts = std::move(transcripts);
    services.session = inputs.session;
    services.notifier = notifier;
    services.webBaseURL = [settings] { return settings()->current().webBaseURL(); };
    AccountModel* account = inputs.account;
    services.accountName = [account]() -> std::optional<std::string> {
        if (!account || !account->account()) return std::nullopt;
        return account->account()->name;
    };
    AppModel* app = inputs.model;
    services.open = [app](const StoredMeeting& meeting) { routeTo(app, meeting); };
    services.setPendingSeek = [app](std::int64_t ms) {
        if (app) app->setPendingSeekMs(ms);
    };
    services.clearDetection = [app] {
        if (app) app->setDetectedMeeting(std::nullopt);
    };
    services.ignoreDetection = inputs.library.ignoreDetection;
    services.reveal = [](const std::filesystem::path& file) { revealInFileManager(file); };
    services.playback = workspaceController(inputs.playback);
    services.posterFrame = library::moviePoster;
    PermissionsModel* permissions = inputs.permissions;
    services.enableMeetingAudio = [root, permissions] {
        runOffUi(
            root, [] { return Permissions::request(Permissions::Kind::systemAudio); },
            [permissions](auto) {
                if (permissions) permissions->refresh();
            });
    };
    auto* model = new library::MeetingsLibraryModel(std::move(services), root);
    const auto follow = [model, app, permissions, account] {
        model->setDetectedMeeting(app && app->detectedMeeting() ? std::optional(app->detectedMeeting()->friendlyName)
                                                                : std::nullopt);
        model->setConnected(account && account->connected());
        // Meeting audio needs the default output's monitor source.
        model->setScreenRecording(!permissions || permissions->systemAudio());
    };
    follow();
    if (app) QObject::connect(app, &ViewModel::changed, model, follow);
    if (permissions) QObject::connect(permissions, &ViewModel::changed, model, follow);
    if (account) QObject::connect(account, &ViewModel::changed, model, follow);
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new library::MeetingsLibraryView(*model, root));
    return root;
}

}  // namespace

neighbours::Registry builtRegistry(const std::vector<std::string>& args) {
    neighbours::Registry registry;
    // The settings file with the desktop's keychain: every writer of the
    // program saves through it, so the settings store hears of each save.
    const auto settingsFile = std::make_shared<SettingsFile>(
        SettingsFile::Services{nullptr, [](const std::string& id) { return ModelCatalog::isDownloaded(id); }});
    const auto notifier = std::make_shared<DesktopNotifier>();
    registry.notifier = notifier;
    // One terms gate for both service clients; it prompts with a
    // notification and the acceptance page.
    const auto terms =
        std::make_shared<LegalAcceptance>(LegalAcceptance::Services{LegalAcceptance::notifying(notifier), {}});
    registry.terms = terms;

    auto& modes = registry.modes;
    modes.selfTest = [] { return SelfTest::run(std::cout); };
    modes.micTestCleanup = [] { return MicSwitchTest::runCleanup(std::cout); };
    modes.micTestAggregate = [] { return MicSwitchTest::runAggregateSweep(std::cout); };
    const bool speak = std::find(args.begin(), args.end(), "--speak") != args.end();
    modes.micTest = [speak] { return MicSwitchTest::runMicTest(std::cout, speak); };
    modes.refinalize = [settingsFile](const std::vector<std::string>& ids) {
        return RefinalizeMeetings::run(ids, settingsFile->load().model, std::cout);
    };
    modes.benchMeetings = [settingsFile](const std::string& directory) {
        return BenchMeetings::run(directory, settingsFile->load().model, std::cout);
    };
    modes.exportMeeting = [](const std::string& id, const std::string& folder) {
        const MeetingExport::Services services{FinalizeEngine::samples, FinalizeEngine::balanceGain};
        std::filesystem::path library;
        try {
            library = MeetingLibrary::directory();
        } catch (const std::exception&) {
            // No library folder: nothing to find in it.
        }
        return ExportMeetingCommand::run(id, folder, library, services, std::cout);
    };
    modes.bench = [] { return Bench::run(std::cout); };
    const bool quick = std::find(args.begin(), args.end(), "--quick") != args.end();
    modes.longform = [quick](const std::string& path) { return Longform::run(std::cout, path, quick); };

    // One loaded copy of each speech model for the whole program: dictation,
    // the model preparer and the meeting engines take their models from it.
    const auto loadedModels = std::make_shared<LoadedModels>();
    // One settings store for the program, made on first use; the shell, the
    // dictation pipeline and the wizard share it and the dictation stores.
    auto settingsStore = std::make_shared<std::shared_ptr<SettingsStore>>();
    registry.settings = [settingsStore, settingsFile] {
        if (!*settingsStore) *settingsStore = std::make_shared<SettingsStore>(settingsFile);
        return *settingsStore;
    };
    auto dictation = std::make_shared<DictationShared>(registry.settings);
    registry.dictation.controller = [dictation, loadedModels, settingsFile, notifier, terms] {
        auto services = DictationControllerImpl::Services::defaults(dictation->settings(), dictation->stores());
        services.recognizer = makeTranscriberRecognizer(loadedModels);
        services.notifier = notifier;
        services.makeClient = [settingsFile, terms](const Settings& settings) {
            return std::make_shared<VellumoxClient>(settings, VellumoxClient::Services{settingsFile, terms, {}});
        };
        return std::make_unique<DictationControllerImpl>(std::move(services));
    };
    registry.dictation.overlay = [] { return std::make_unique<DadezHUDController>(); };
    registry.dictation.suggestionPrompt = [] { return std::make_unique<SuggestionHUDController>(); };
    registry.dictation.todoConfirmCard = [] { return std::make_unique<TodoConfirmHUDController>(); };
    registry.dictation.reminderBanner = [] { return std::make_unique<RecordingReminderBannerView>(); };
    registry.dictation.stores = [dictation] { return std::make_unique<DictationFiles>(dictation->stores()); };

    registry.recognition.isModelDownloaded = [](const std::string& id) { return ModelCatalog::isDownloaded(id); };
    // The model's screen-recording flag is the screen-capture check.
    registry.permissionGranted = [](neighbours::PermissionKind kind) {
        using K = neighbours::PermissionKind;
        switch (kind) {
            case K::accessibility: return Permissions::isGranted(Permissions::Kind::accessibility);
            case K::inputMonitoring: return Permissions::isGranted(Permissions::Kind::inputMonitoring);
            case K::microphone: return Permissions::isGranted(Permissions::Kind::microphone);
            case K::screenRecording: return Permissions::screenCaptureAvailable();
            case K::systemAudio: return Permissions::isGranted(Permissions::Kind::systemAudio);
        }
        return false;
    };
    registry.meetings.audioCapture = [] { return std::make_unique<CaptureEngine>(); };
    registry.meetings.screenRecorder = []() -> std::unique_ptr<MeetingScreenCapture> { return makeScreenRecorder(); };
    registry.dictation.modelSetupWindow = [](SpeechModelStatus& model, std::function<void(const std::string&)> onChoose,
                                             std::function<void()> onFinished) -> QWidget* {
        return new ModelSetupWindowController(model, std::move(onChoose), std::move(onFinished));
    };
    registry.dictation.setupWizard = [dictation, notifier](SetupModels models, WizardActions actions) -> QWidget* {
        DeviceSignIn::Services signIn;
        signIn.notifier = notifier;
        return new WizardWindowController(models, *dictation->settings(), std::move(actions), std::move(signIn));
    };
    // Without the dictation controller the chosen model is prepared here.
    registry.recognition.modelPreparer = [loadedModels] {
        return std::make_unique<TranscriberModelPreparer>(loadedModels);
    };
    // The meetings client: the account, the setup wizard's recording-consent
    // step and the meeting features reach the service through it.
    auto tokenClient = std::make_shared<std::weak_ptr<VellumoxClient>>();
    // The client the shell owns, seen here without keeping it alive: the
    // meeting views' service calls end as cancelled once it is gone.
    auto meetingsClient = std::make_shared<std::weak_ptr<meetings::MeetingsAPI>>();
    registry.meetings.service = [tokenClient, meetingsClient](std::shared_ptr<VellumoxClient> refresher) {
        *tokenClient = refresher;
        auto made = meetings::ShellMeetingsBridge::make(std::move(refresher));
        *meetingsClient = static_cast<meetings::ShellMeetingsBridge&>(*made).client();
        return made;
    };
    // The web notes editor's engine with a hidden page, started once the
    // program is up and idle, so the first meeting page opens its editor
    // at once.
    registry.warmUp = [] {
        if (webNotesCanStart()) webnotes::WebNotesEditor::warmUp();
    };
    registry.notesLiveSync = [](ServiceRequests& api) -> std::unique_ptr<NotesLiveSync> {
        auto* bridge = dynamic_cast<meetings::ShellMeetingsBridge*>(&api);
        if (!bridge) return nullptr;
        return std::make_unique<ShellNotesLiveSync>(bridge->client());
    };
    auto jots = std::make_shared<workspace::JotRelay>();
    registry.meetingPanel = [notifier, tokenClient, jots, settings = registry.settings](
                                RecordingSession& session, ServiceRequests& api,
                                std::function<std::optional<std::string>()> accountName,
                                std::function<bool()> windowIsFrontmost) -> std::unique_ptr<MeetingPanel> {
        auto* bridge = dynamic_cast<meetings::ShellMeetingsBridge*>(&api);
        if (!bridge) return nullptr;
        return makeMeetingPanel(session, bridge->client(), *tokenClient, settings, notifier, std::move(accountName),
                                std::move(windowIsFrontmost), jots);
    };
    // The one owner of the recordings folder; its launch upkeep repairs
    // interrupted tracks and compacts with the capture room's coders.
    auto storedMeetings = std::make_shared<std::shared_ptr<MeetingLibraryActor>>();
    registry.library.storedMeetings = [storedMeetings,
                                       settings = registry.settings]() -> std::shared_ptr<StoredMeetings> {
        if (!*storedMeetings) {
            MeetingLibraryActor::Services services;
            services.repairTracks = [](const std::filesystem::path& folder) {
                CaptureEngine::repairInterruptedTracks(folder);
            };
            services.codecs.compressAudio = [](const std::filesystem::path& source, bool mix) {
                return AudioCompressor::compress(source,
                                                 mix ? AudioCompressor::Role::mix : AudioCompressor::Role::track);
            };
            services.codecs.compactVideo = [](const std::filesystem::path& clip) {
                return VideoCompactor::compact(clip);
            };
            services.videoRetentionDays = [settings] {
                return static_cast<int>(settings()->current().meetingVideoRetentionDays);
            };
            *storedMeetings = std::make_shared<MeetingLibraryActor>(std::move(services));
        }
        return *storedMeetings;
    };
    // The recording session records on this computer only: it makes no
    // service call, so it does not use the meetings client.
    registry.meetings.recordingSession = [library = registry.library.storedMeetings, settings = registry.settings,
                                          loadedModels,
                                          notifier](ServiceRequests&) -> std::unique_ptr<RecordingSession> {
        MeetingRecordingSession::Services services;
        services.capture = std::make_unique<CaptureEngine>();
        services.live = std::make_unique<LiveEngine>(loadedModels);
        services.finalizer = std::make_unique<FinalizeEngine>(loadedModels);
        services.screenRecorder = makeScreenRecorder();
        services.settings = [settings] { return settings()->current(); };
        services.library = library();
        services.notify = [notifier](const std::string& title, const std::string& body) {
            notifier->post(title, body);
        };
        return std::make_unique<MeetingRecordingSession>(std::move(services));
    };
    // The live meeting page shows the setup as its card; no separate sheet.
    registry.meetings.setupSheet = {};
    registry.meetings.recordingReminder = [settings = registry.settings]() -> std::unique_ptr<RecordingReminder> {
        return std::make_unique<MeetingRecordingReminder>(
            MeetingRecordingReminder::Services{[settings] { return settings()->current(); }});
    };
    registry.meetings.meetingDetector = []() -> std::unique_ptr<MeetingDetector> {
        return std::make_unique<DesktopMeetingDetector>(
            DesktopMeetingDetector::Services{std::make_shared<DesktopMeetingProbe>()});
    };
    auto recent = std::make_shared<std::weak_ptr<RecentMeetingsStore>>();
    registry.library.recentMeetings = [recent]() -> std::shared_ptr<RecentMeetings> {
        if (auto existing = recent->lock()) return existing;
        auto made = std::make_shared<RecentMeetingsStore>();
        *recent = made;
        return made;
    };
    registry.screenshots = [notifier] { return makeScreenshotTool(notifier); };
    // The main window: the rail beside the control panel, the routed
    // meeting's page or the meetings library.
    // The one meeting pusher, made on first use over the shell's client, so
    // two filings of one meeting never overlap.
    auto filing = [meetingsClient, settingsFile,
                   pusher = std::make_shared<std::shared_ptr<MeetingPusher>>()]() -> std::shared_ptr<MeetingFiling> {
        const auto api = meetingsClient->lock();
        if (!api) return nullptr;
        if (!*pusher) {
            MeetingPusher::Services services;
            services.api = api;
            services.webOrigin = [settingsFile] { return settingsFile->load().webBaseURL(); };
            services.decodeAudio = AudioCompressor::decodeToWAV;
            *pusher = std::make_shared<MeetingPusher>(std::move(services));
        }
        return *pusher;
    };
    registry.rootView = [library = registry.library.storedMeetings, settings = registry.settings, notifier,
                         meetingsClient, filing, jots](const RootViewInputs& inputs) -> QWidget* {
        library::RootView::Surfaces surfaces;
        // One shelf for every rebuild of the library, so a search after coming
        // back reads only the transcripts that changed.
        auto shelf = std::make_shared<std::shared_ptr<library::TranscriptShelf>>();
        surfaces.library = [inputs, library, settings, notifier, shelf] {
            if (!*shelf) *shelf = std::make_shared<library::TranscriptShelf>(MeetingLibrary::directory());
            return makeLibrarySurface(inputs, library(), *shelf, settings, notifier);
        };
        // The meeting page's controllers call the service through the
        // meetings client and the one pusher.
        surfaces.meetingPage = [inputs, library, settings, notifier, meetingsClient, filing, jots]() -> QWidget* {
            PageServices page;
            page.client = [meetingsClient] { return meetingsClient->lock(); };
            page.filing = filing;
            page.notifier = notifier;
            page.settings = settings().get();
            page.jots = jots;
            return new MeetingPageHost(inputs, library, settings().get(), std::move(page));
        };
        surfaces.controlPanel = [inputs, settings, notifier]() -> QWidget* {
            return new controlpanel::ControlPanelView(controlPanelInputs(inputs, settings(), notifier));
        };
        auto* model = new library::RootModel(rootServices(inputs));
        auto* view = new library::RootView(*model, std::move(surfaces), avatarImageLoader());
        model->setParent(view);
        return view;
    };
    registry.playbackController = []() -> std::unique_ptr<PlaybackController> {
        return std::make_unique<WorkspacePlayback>();
    };
    return registry;
}

}  // namespace vd::app
