// Makes the program's services and rooms and hands them to the shell's
// registry. It lives beside main() because it is the one place that links
// them all; each room binds its own parts.

#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <iostream>

#include "app/MeetingPanel/view/FloatingMeetingPanel.hpp"
#include "app/MeetingWorkspace/MeetingWorkspaceInterfaces.hpp"
#include "app/MeetingWorkspace/Notes/NotesInterfaces.hpp"
#include "app/MeetingWorkspace/Page/JottedNotes.hpp"
#include "app/MeetingWorkspace/Page/PageInterfaces.hpp"
#include "app/MeetingWorkspace/Page/UnsavedNotes.hpp"
#include "app/MeetingWorkspace/WebNotes/NotesLiveSync.hpp"
#include "app/MeetingWorkspace/Playback/PlaybackInterfaces.hpp"
#include "app/MeetingWorkspace/WebNotes/WebNotesInterfaces.hpp"
#include "app/MeetingWorkspace/WorkItems/WorkItemsInterfaces.hpp"
#include "app/Meetings/Capture/AudioCompressor.hpp"
#include "app/Meetings/Capture/CaptureEngine.hpp"
#include "app/Meetings/Capture/MicrophonePreview.hpp"
#include "app/Meetings/Capture/VideoCompactor.hpp"
#include "app/Meetings/Capture/view/ScreenSourceChooser.hpp"
#include "app/Meetings/Export/ExportMeetingCommand.hpp"
#include "app/Meetings/Library/MeetingLibraryActor.hpp"
#include "app/Meetings/Library/RecentMeetingsStore.hpp"
#include "app/Meetings/Export/MeetingExport.hpp"
#include "app/Meetings/Library/MeetingStore.hpp"
#include "app/Meetings/Pusher/MeetingPusher.hpp"
#include "app/Meetings/Service/MeetingsAPI.hpp"
#include "app/Meetings/Service/ShellMeetingsBridge.hpp"
#include "app/Meetings/Session/DesktopMeetingProbe.hpp"
#include "app/Meetings/Session/MeetingRecordingReminder.hpp"
#include "app/Meetings/Session/MeetingRecordingSession.hpp"
#include "app/Meetings/Session/view/RecordingReminderBannerView.hpp"
#include "app/Meetings/Transcription/FinalizeEngine.hpp"
#include "app/Meetings/Transcription/LiveEngine.hpp"
#include "app/Meetings/Transcription/MeetingBenchCommand.hpp"
#include "app/Meetings/Transcription/RefinalizeCommand.hpp"
#include "app/ScreenshotMarkup/ScreenshotInterfaces.hpp"
#include "app/core/AccountModel.hpp"
#include "app/core/LegalAcceptance.hpp"
#include "app/core/Log.hpp"
#include "app/core/Notifier.hpp"
#include "app/core/SettingsFile.hpp"
#include "app/core/SettingsStore.hpp"
#include "app/core/VellumoxClient.hpp"
#include "app/dictation/modes/Bench.hpp"
#include "app/dictation/modes/CommandParserCheck.hpp"
#include "app/dictation/modes/Longform.hpp"
#include "app/dictation/modes/MicrophoneDiagnostics.hpp"
#include "app/dictation/spine/DictationControllerImpl.hpp"
#include "app/dictation/stores/DictationFiles.hpp"
#include "app/dictation/view/overlays/DadezHUDController.hpp"
#include "app/dictation/view/overlays/SuggestionHUDController.hpp"
#include "app/dictation/view/overlays/TodoConfirmHUDController.hpp"
#include "app/dictation/view/setup/ModelSetupWindow.hpp"
#include "app/dictation/view/setup/SetupWizard.hpp"
#include "app/library/LibraryInterfaces.hpp"
#include "app/recognition/ModelCatalog.hpp"
#include "app/recognition/ModelPreparer.hpp"
#include "app/recognition/RecognitionEngine.hpp"
#include "app/shell/AppModel.hpp"
#include "app/shell/Registry.hpp"

namespace vd::app {

Registry builtRegistry(const std::vector<std::string>& args) {
    Registry registry;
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
            library = MeetingStore::directory();
        } catch (const std::exception&) {
            // No library folder: nothing to find in it.
        }
        // Ctrl+C or a SIGTERM cancels the export, which then removes its
        // unfinished file and says FAILED, rather than ending the process
        // with that file left behind.
        return ExportMeetingCommand::runCancellingOnSignals([&](const vd::exec::CancelToken& cancel) {
            return ExportMeetingCommand::run(id, folder, library, services, std::cout, cancel);
        });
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
            return std::make_shared<VellumoxClient>(settings, VellumoxClient::Services{settingsFile, terms});
        };
        return std::make_unique<DictationControllerImpl>(std::move(services));
    };
    registry.dictation.overlay = [] { return std::make_unique<DadezHUDController>(); };
    registry.dictation.suggestionPrompt = [] { return std::make_unique<SuggestionHUDController>(); };
    registry.dictation.todoConfirmCard = [] { return std::make_unique<TodoConfirmHUDController>(); };
    registry.meetings.reminderBanner = [] { return std::make_unique<RecordingReminderBannerView>(); };
    registry.dictation.stores = [dictation] { return std::make_unique<DictationFiles>(dictation->stores()); };

    registry.permissions = grantedPermissions;
    registry.dictation.modelSetupWindow = [](SpeechModelStatus& model, std::function<void(const std::string&)> onChoose,
                                             std::function<void()> onFinished) -> QWidget* {
        return new ModelSetupWindowController(model, std::move(onChoose), std::move(onFinished));
    };
    registry.dictation.setupWizard = [dictation, notifier](SetupModels models, WizardActions actions) -> QWidget* {
        DeviceSignIn::Services signIn;
        signIn.notifier = notifier;
        return new WizardWindowController(models, *dictation->settings(), std::move(actions), std::move(signIn));
    };
    // A model picked to replace the working one is prepared beside it.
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
    registry.warmUp = workspace::warmUpWebNotes;
    // The meeting pages' files, read and written in order off the UI
    // thread: the pages' own, co-editing's memos and marks, and the notes
    // jotted in the panel.
    const workspace::PageFileQueue pageFilesQueue = workspace::offUiPageFileQueue();
    registry.notesLiveSync = [meetingsClient, pageFilesQueue] {
        auto services = webnotes::notesLiveSyncServices(meetingsClient->lock());
        services.files = pageFilesQueue;
        return std::make_unique<webnotes::NotesLiveSync>(std::move(services));
    };
    auto jots = std::make_shared<workspace::JotRelay>(
        workspace::diskMeetingPageFiles([] { return MeetingStore::directory(); }), pageFilesQueue);
    registry.meetingPanel = [notifier, tokenClient, meetingsClient, jots, settings = registry.settings](
                                RecordingSession& session, std::function<std::optional<std::string>()> accountName,
                                std::function<bool()> windowIsFrontmost) -> std::unique_ptr<MeetingPanel> {
        return panel::FloatingMeetingPanel::make({session, meetingsClient->lock(), *tokenClient, settings, notifier,
                                                  std::move(accountName), std::move(windowIsFrontmost),
                                                  workspace::panelJots(jots, session, notifier)});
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
            services.agendaHTML = [](const std::string& markdown, const std::vector<MeetingMarker>& markers) {
                return notes::agendaHtml(QString::fromStdString(markdown), markers).toStdString();
            };
            services.taskBodies = [](const MeetingMarker& marker, const std::string& meetingTitle) {
                const auto draft = WorkItemDraft::fromMarker(marker, meetingTitle);
                return MeetingPusher::TaskBodies{draft.boardItemBody(), draft.taskCreateBody()};
            };
            *pusher = std::make_shared<MeetingPusher>(std::move(services));
        }
        return *pusher;
    };
    // The keeper of notes that could not be written, once the window has
    // made it: quitting asks first while it holds any.
    auto unwritten = std::make_shared<std::weak_ptr<workspace::UnsavedNotes>>();
    registry.unwrittenNotes = [unwritten] {
        const auto keeper = unwritten->lock();
        return keeper ? keeper->unwrittenTitles() : std::vector<std::string>{};
    };
    // The main window (the rail beside the control panel, the routed
    // meeting's page or the meetings library) over what the shell holds of
    // it; the meeting page's controllers call the service through the
    // meetings client and the one pusher.
    registry.windowContent = [library = registry.library.storedMeetings, settings = registry.settings, notifier,
                              meetingsClient, filing, jots, pageFilesQueue,
                              unwritten](library::WindowContent content,
                                              workspace::MeetingPageServices page) -> QWidget* {
        content.settings = settings;
        content.notifier = notifier;
        content.storedMeetings = library;
        content.version = VD_APP_VERSION;
        auto pages =
            dictationPanelPages(settings, content.permissions, content.actions.reloadSettings, content.speechModel);
        content.keyChoices = std::move(pages.keyChoices);
        content.styleSummary = std::move(pages.styleSummary);
        content.micCheck = std::move(pages.micCheck);
        content.permissionChecklist = std::move(pages.permissionChecklist);
        page.library = library;
        page.client = [meetingsClient] { return meetingsClient->lock(); };
        page.filing = filing;
        page.notifier = notifier;
        page.settings = settings().get();
        page.jots = jots;
        page.makeMicrophone = [] { return std::make_unique<MeetingMicrophonePreview>(); };
        page.exportMeeting = [](const StoredMeeting& meeting, const std::filesystem::path& folder,
                                const std::filesystem::path& to) {
            MeetingExport::run(meeting, folder, to, {FinalizeEngine::samples, FinalizeEngine::balanceGain});
        };
        page.exportFilename = [](const std::string& title, bool video) {
            return MeetingExport::filename(title,
                                           video ? MeetingExport::Plan::Kind::video : MeetingExport::Plan::Kind::audio);
        };
        page.filesQueue = pageFilesQueue;
        // One keeper, for every page, of notes whose write failed after their
        // page went: it writes them once there is room, a reopened meeting
        // shows them, and no older retry lands over newer notes.
        page.unsavedNotes = std::make_shared<workspace::UnsavedNotes>(workspace::UnsavedNotes::Services{
            workspace::diskMeetingPageFiles([] { return MeetingStore::directory(); }), pageFilesQueue, {},
            [notifier](const std::string& title, const std::string& body) { notifier->post(title, body); },
            [sync = QPointer<webnotes::NotesLiveSync>(page.liveSync)](const std::string& id, const std::string& html) {
                if (sync) sync->written(id, html);
            }});
        *unwritten = page.unsavedNotes;
        content.meetingPage = [page = std::move(page)] {
            workspace::MeetingPageServices made = page;
            // The folder is made on the page's file queue at its first use:
            // no disk work on the UI thread, and a folder that cannot be
            // made is the page's read error, not a throw out of the route.
            made.files =
                made.unsavedNotes->over(workspace::diskMeetingPageFiles([] { return MeetingStore::directory(); }));
            return workspace::makeMeetingPage(std::move(made));
        };
        return library::makeWindowContent(std::move(content));
    };
    registry.playbackController = [] {
        return std::make_unique<workspace::PlaybackController>(workspace::libraryPlaybackServices());
    };
    return registry;
}

}  // namespace vd::app
