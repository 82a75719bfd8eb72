// Plugs the subsystems built into this program into the shell's registry.
// It lives beside main() because it is the one place that links them all.

#include <algorithm>
#include <iostream>

#include "app/Meetings/ExportMeetingCommand.hpp"
#include "app/Meetings/Library/MeetingLibraryActor.hpp"
#include "app/Meetings/Library/RecentMeetingsStore.hpp"
#include "app/MeetingWorkspace/Playback/MeetingPlayer.hpp"
#include "app/Meetings/MeetingStore.hpp"
#include "app/Meetings/Capture/AudioCompressor.hpp"
#include "app/Meetings/Capture/CaptureEngine.hpp"
#include "app/Meetings/Capture/VideoCompactor.hpp"
#include "app/Meetings/Session/MeetingRecordingReminder.hpp"
#include "app/Meetings/Session/MeetingRecordingSession.hpp"
#include "app/Meetings/Session/view/RecordingSetupDialog.hpp"
#include "app/Meetings/Transcription/FinalizeEngine.hpp"
#include "app/Meetings/Transcription/LiveEngine.hpp"
#include "app/Meetings/Transcription/MeetingBenchCommand.hpp"
#include "app/Meetings/Transcription/RefinalizeCommand.hpp"
#include "app/Meetings/Capture/view/ScreenSourceChooser.hpp"
#include "app/Meetings/Service/ShellMeetingsBridge.hpp"
#include "app/ScreenshotMarkup/ScreenshotInterfaces.hpp"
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
#include "app/core/VellumoxClient.hpp"
#include "app/shell/Neighbours/Neighbours.hpp"

namespace vd::app {

namespace {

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
    registry.meetings.service = [](std::shared_ptr<VellumoxClient> refresher) {
        return meetings::ShellMeetingsBridge::make(std::move(refresher));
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
    registry.meetings.setupSheet = [](RecordingSession& session) { RecordingSetupDialog::present(session); };
    registry.meetings.recordingReminder = [settings = registry.settings]() -> std::unique_ptr<RecordingReminder> {
        return std::make_unique<MeetingRecordingReminder>(
            MeetingRecordingReminder::Services{[settings] { return settings()->current(); }});
    };
    auto recent = std::make_shared<std::weak_ptr<RecentMeetingsStore>>();
    registry.library.recentMeetings = [recent]() -> std::shared_ptr<RecentMeetings> {
        if (auto existing = recent->lock()) return existing;
        auto made = std::make_shared<RecentMeetingsStore>();
        *recent = made;
        return made;
    };
    registry.screenshots = [notifier] { return makeScreenshotTool(notifier); };
    registry.playbackController = []() -> std::unique_ptr<PlaybackController> {
        return std::make_unique<WorkspacePlayback>();
    };
    return registry;
}

}  // namespace vd::app
