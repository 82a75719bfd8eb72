#include "app/shell/AppDelegate.hpp"
#include "app/shell/StatusMenu.hpp"
#include "platform/crypto/Uuid.hpp"

#include <clocale>
#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QIcon>
#include <QKeySequence>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QPainter>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QUrl>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <iostream>

#include "app/DesignSystem/ApplicationStyle.hpp"
#include "app/DesignSystem/DadezAppearance.hpp"
#include "app/MeetingWorkspace/Playback/PlaybackInterfaces.hpp"
#include "app/MeetingWorkspace/WebNotes/WebNotesInterfaces.hpp"
#include "app/DesignSystem/DadezTheme.hpp"
#include "app/DesignSystem/PointerCursor.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/Symbols.hpp"
#include "app/DesignSystem/VXAvatar.hpp"
#include "app/core/LegalAcceptance.hpp"
#include "app/core/Log.hpp"
#include "app/shell/MainWindow.hpp"
#include "app/shell/Modes.hpp"
#include "app/core/Notifier.hpp"
#include "app/core/SettingsFile.hpp"
#include "platform/exec/Executor.hpp"
#include "app/core/ServiceRequests.hpp"
#include "app/core/Settings.hpp"
#include "app/shell/SingleInstance.hpp"
#include "app/core/UiDispatch.hpp"
#include "app/shell/UpdateController.hpp"
#include "app/core/VellumoxClient.hpp"
#include "platform/json/Json.hpp"
#include "platform/net/Url.hpp"

namespace vd::app {

using namespace status_menu;

AppDelegate::AppDelegate(Options options, Registry registry, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      registry_(std::move(registry)),
      settingsStore_(registry_.settings()),
      notifier_(registry_.notifier),
      terms_(registry_.terms),
      settings_(*settingsStore_) {
    stores_ = registry_.dictation.stores();
    recentMeetings_ = registry_.library.recentMeetings();
    recentListWatch_ = recentMeetings_->observe([this](const std::vector<RecentMeeting>& list) { recentList_ = list; });
    controller_ = registry_.dictation.controller();
    meetingDetector_ = registry_.meetings.meetingDetector();
    playback_ = registry_.playbackController();
    recordingReminder_ = registry_.meetings.recordingReminder();
    reminderBanner_ = registry_.meetings.reminderBanner();
    hud_ = registry_.dictation.overlay();
    suggestionHUD_ = registry_.dictation.suggestionPrompt();
    todoHUD_ = registry_.dictation.todoConfirmCard();
    screenshots_ = registry_.screenshots();
    model_ = std::make_unique<AppModel>();
    PermissionsModel::Services permissionServices;
    permissionServices.probe = registry_.permissions;
    permissions_ = std::make_unique<PermissionsModel>(std::move(permissionServices));
    account_ = std::make_unique<AccountModel>();
    speechModel_ = std::make_unique<SpeechModelStatus>();
    DictationStatusModel::Services dictationServices;
    DictationStores* stores = stores_.get();
    dictationServices.saveHistory = [stores](const std::vector<DictationEntry>& h) { stores->saveHistory(h); };
    dictationServices.observePendingSuggestions = [stores](std::function<void(int)> handler) {
        return stores->observePendingSuggestionCount(std::move(handler));
    };
    dictationServices.keyDesktop = [] { return KeyDesktop::current(); };
    dictation_ = std::make_unique<DictationStatusModel>(std::move(dictationServices), stores_->loadHistory());
}

AppDelegate::~AppDelegate() {
    *alive_ = false;
    meetingTitlesWatch_.reset();
    meetingStateWatch_.reset();
    recentsWatch_.reset();
    segmentsWatch_.reset();
    delete statusMenu_;
    delete pendingMenuBar_;
    delete window_;
    delete modelSetupWindow_.data();
    delete setupWizard_.data();
}

const Settings& AppDelegate::freshSettings() {
    // Everything in this program saves through the one settings file, so
    // the store is current for its own changes; another process (a
    // command-line mode) or a hand edit is read again when the menu opens.
    settings_.reload();
    return settings_.current();
}

void AppDelegate::applySettingsToModels(const Settings& settings) {
    dictation_->applySettings(settings);
    speechModel_->setModelName(settings.model);
    account_->setConnected(settings.signedIn());
}

SetupModels AppDelegate::setupModels() {
    SetupModels models{*permissions_, *speechModel_, *dictation_};
    models.account = account_.get();
    return models;
}

// ---- Service objects, made on first use -----------------------------------

ServiceRequests* AppDelegate::meetingsAPI() {
    if (!meetingsAPI_) {
        auto refresher =
            std::make_shared<VellumoxClient>(settings_.current(), VellumoxClient::Services{settings_.file(), terms_});
        meetingsAPI_ = std::shared_ptr<ServiceRequests>(registry_.meetings.service(refresher));
    }
    return meetingsAPI_.get();
}

RecordingSession* AppDelegate::meetings() {
    if (!meetings_) meetings_ = registry_.meetings.recordingSession(*meetingsAPI());
    return meetings_.get();
}

MeetingPanel* AppDelegate::meetingPanel() {
    if (!meetingPanel_) {
        // The panel calls the service through the meetings client: made first.
        meetingsAPI();
        QPointer<AppDelegate> self(this);
        meetingPanel_ = registry_.meetingPanel(
            *meetings(),
            [self]() -> std::optional<std::string> { return self ? accountName(self->account_.get()) : std::nullopt; },
            [self] {
                return self && self->window_ && QApplication::activeWindow() != nullptr && self->window_->isVisible() &&
                       !self->window_->isMinimized();
            });
        meetingPanel_->setShowMainWindow([self] {
            if (!self || !self->window_) return;
            self->window_->showNormal();
            self->window_->bringForward();
        });
    }
    return meetingPanel_.get();
}

webnotes::NotesLiveSync* AppDelegate::liveNotes() {
    if (!liveNotes_) {
        meetingsAPI();  // the sync's client
        liveNotes_ = registry_.notesLiveSync();
    }
    return liveNotes_.get();
}

// ---- Start-up ------------------------------------------------------------

void AppDelegate::applicationDidFinishLaunching() {
    // Closing the main window leaves the program running in the status area.
    QApplication::setQuitOnLastWindowClosed(false);
    // The design system's fonts, once, and the app-wide pointer cursor;
    // the user's stored appearance applies from the start.
    Studio::registration();
    PointerCursor::shared().install();
    DadezAppearance::apply();
    // The recording session and its setup requests: the live page shows
    // the setup as its card.
    {
        QPointer<AppDelegate> self(this);
        meetings()->setSetupRequestHandler([self] {
            if (!self) return;
            self->model_->setShowingSettings(false);
            self->model_->setWorkspaceRoute(WorkspaceRoute{WorkspaceRoute::Kind::live, nullptr});
            self->bringWindowForward();
        });
    }
    // A refusal that ends by a call the service took again (a to-do filed
    // from the card that came back after a 401) leaves the account it had
    // cleared: it is loaded again, so the pages show whose it is.
    connect(account_.get(), &ViewModel::changed, this, [this] {
        const bool ended = refusalSeen_ && !account_->sessionRefused();
        refusalSeen_ = account_->sessionRefused();
        if (ended && launched_ && account_->connected() && !account_->account()) loadAccount();
    });
    // The app-wide model starts from the stored settings and the current grants.
    settingsWatch_ = settings_.observe([this](const Settings& s) {
        // The credentials arrive after the start (read off the UI thread):
        // the account follows them.
        const bool signedIn = s.signedIn() && !account_->connected();
        // A new sign-in: unchecked until its account load answers.
        if (signedIn) account_->setChecked(false);
        applySettingsToModels(s);
        if (signedIn && launched_) loadAccount();
    });
    permissions_->refresh();
    // Menus, status item and window exist before the controller is wired: its
    // state changes are drawn into them.
    setUpMainMenu();
    setUpStatusItem();
    // The status line follows the speech model while no dictation runs.
    connect(speechModel_.get(), &SpeechModelStatus::changed, this, [this] {
        if (lastDictationState_.kind == DictationState::Kind::idle) render(lastDictationState_);
    });
    setUpWindow();
    wireController();
    // Dictation starts once its callbacks are in place; it prepares the
    // chosen model.
    controller_->start();
    // A detected meeting is offered through the floating panel.
    {
        QPointer<AppDelegate> self(this);
        meetingDetector_->setEnabled(settings_.current().meetingDetection);
        meetingDetector_->start([self](const MeetingDetector::Detected& detected) {
            if (!self) return;
            self->meetingPanel()->showOffer(detected.friendlyName);
            self->model_->setDetectedMeeting(detected);
        });
    }
    applyScreenshotSettings();
    // The floating panel is made before the session is watched here.
    meetingPanel();
    // The session drives the menu, the silence reminder and the list of
    // recent meetings.
    {
        RecordingSession* session = meetings();
        QPointer<AppDelegate> self(this);
        meetingStateWatch_ = session->observeState([self](const RecordingState& s) {
            if (self) self->handleRecordingState(s);
        });
        segmentsWatch_ = session->observeSegments([self](const std::vector<LiveSegment>& segments) {
            if (self) self->handleSegments(segments);
        });
        auto remind = [self] {
            if (!self) return;
            self->reminderBanner_->present(self->settings_.current().silenceReminderMinutes, [self] {
                if (self) self->meetings_->stop([] {});
            });
        };
        auto autoStop = [self](const RecordingReminder::AutoStopReason& reason) {
            if (!self) return;
            self->reminderBanner_->dismiss(true);
            const std::string body =
                reason.kind == RecordingReminder::AutoStopReason::Kind::silence
                    ? "Auto-stopped after a long silence. Your meeting is saved."
                    : "Reached the " + std::to_string(reason.hours) +
                          "-hour limit. Your meeting is saved — start a new recording to keep going.";
            // Only a running recording is stopped and saved: one still
            // warming up goes on, and a stop already under way tells for
            // itself.
            const auto kind = self->meetings_->state().kind;
            if (kind != RecordingState::Kind::recording && kind != RecordingState::Kind::paused) return;
            // Say the meeting is saved only once the save has run.
            self->meetings_->stop([self, body] {
                if (!self) return;
                const auto status = self->meetings_->snapshot().statusLine;
                const bool failed = status && status->starts_with(kLibrarySaveFailedStatus);
                self->notifier_->post("Recording stopped", failed ? *status : body);
            });
        };
        recordingReminder_->setHandlers(std::move(remind), std::move(autoStop));
        recentsWatch_ = session->observeState([self](const RecordingState& s) {
            if (self && s.kind == RecordingState::Kind::reviewing) self->fileRecentMeeting();
        });
        // Told before each list it explains, so the list's handler knows.
        meetingListingWatch_ = registry_.library.storedMeetings()->observeListingFailure(
            [self](const std::optional<ListingFailure>& failure) {
                if (self) self->meetingListingFailed_ = failure.has_value();
            });
        meetingTitlesWatch_ =
            registry_.library.storedMeetings()->observeMeetings([self](const std::vector<StoredMeeting>& list) {
                if (!self) return;
                // A folder that could not be read lists nothing: no meeting
                // is gone from the recent list for it.
                if (self->meetingListingFailed_) return;
                const auto titlesBefore = std::exchange(self->meetingTitles_, {});
                std::set<std::string> ids;
                for (const auto& meeting : list) {
                    ids.insert(meeting.id);
                    if (!meeting.title.empty()) self->meetingTitles_[meeting.id] = meeting.title;
                }
                // A meeting gone from the library (deleted) goes from the
                // recent list too, rather than staying under the title it was
                // filed with and opening nothing.
                for (const auto& id : self->storedMeetingIds_) {
                    if (ids.contains(id)) continue;
                    const auto titled = titlesBefore.find(id);
                    self->recentMeetings_->forget(id, titled != titlesBefore.end() ? titled->second : std::string());
                }
                self->storedMeetingIds_ = std::move(ids);
            });
    }
    launched_ = true;
    loadAccount();
    startPermissionPolling();
    sweepOrphanedFiles();
    resendPendingNotes();
    scheduleWarmUp();
    // First launch: the setup wizard.
    if (!settings_.current().hasChosenModel) {
        QPointer<AppDelegate> self(this);
        WizardActions actions;
        actions.chooseModel = [self](const std::string& m) {
            if (self) self->chooseModel(m);
        };
        actions.reload = [self] {
            if (self) self->reloadSettings();
        };
        actions.finish = [self] {
            if (self && self->setupWizard_) self->setupWizard_->close();
        };
        actions.consentStatus = [self](std::function<void(std::optional<bool>)> answer) {
            if (!self || !self->settings_.current().signedIn()) {
                answer(std::nullopt);
                return;
            }
            self->meetingsAPI();
            auto api = self->meetingsAPI_;
            runOffUi(
                self, [api] { return VellumoxAccountCalls::recordingConsentAcknowledged(*api); },
                [answer](Outcome<bool> acknowledged) { answer(acknowledged.value); });
        };
        actions.acknowledgeConsent = [self](std::function<void(bool)> answer) {
            if (!self) {
                answer(false);
                return;
            }
            self->meetingsAPI();
            auto api = self->meetingsAPI_;
            runOffUi(
                self, [api] { VellumoxAccountCalls::acknowledgeRecordingConsent(*api); },
                [answer](Outcome<void> done) { answer(done.ok()); });
        };
        setupWizard_ = registry_.dictation.setupWizard(setupModels(), actions);
        centreOnScreen(setupWizard_);
        setupWizard_->show();
        setupWizard_->raise();
        setupWizard_->activateWindow();
    }
    // The update controller, last.
    updater_ = new UpdateController(options_.feedURL, options_.version, options_.startUpdater, notifier_, this);
    {
        QPointer<AppDelegate> self(this);
        updater_->didFindValidUpdate = [self](const AppcastItem& item) {
            const std::string version = item.displayVersion;  // taken now, on the checking thread
            postToUi([self, version] {
                if (self) self->updaterDidFindValidUpdate(version);
            });
        };
        updater_->didNotFindUpdate = [self] {
            postToUi([self] {
                if (self) self->updaterDidNotFindUpdate();
            });
        };
    }
    if (window_) window_->activateWindow();
}

void AppDelegate::toggleDictation(bool action) {
    if (!controller_) return;
    // A tap: it ends a recording under way, whatever started it.
    const DictationState state = controller_->state();
    if (state.kind == DictationState::Kind::recording) {
        controller_->finishRecording(state.mode);
        return;
    }
    const Settings settings = controller_->settings();
    controller_->handlePress(action ? settings.actionKeyCode : settings.dictationKeyCode);
}

void AppDelegate::applicationShouldHandleReopen() {
    bringWindowForward();
    // An open setup wizard stays in front of the main window.
    if (setupWizard_ && setupWizard_->isVisible()) {
        setupWizard_->raise();
        setupWizard_->activateWindow();
    }
}

void AppDelegate::applicationDidBecomeActive() { permissions_->refresh(); }

void AppDelegate::bringWindowForward() {
    if (window_) window_->bringForward();
}

void AppDelegate::handleRecordingState(const RecordingState& state) {
    using K = RecordingState::Kind;
    switch (state.kind) {
        case K::idle:
            meetingDetector_->setPrompted(false);
            recordingReminder_->recordingStopped();
            reminderBanner_->dismiss(true);
            break;
        case K::warming:
        case K::recording:
            meetingDetector_->setPrompted(true);
            recordingReminder_->recordingStarted();
            model_->setDetectedMeeting(std::nullopt);
            break;
        case K::paused:
            recordingReminder_->setPaused(true);
            reminderBanner_->dismiss(true);
            break;
        case K::finalizing:
        case K::reviewing:
        case K::error:
            recordingReminder_->recordingStopped();
            reminderBanner_->dismiss(true);
            break;
    }
    refreshMeetingItem();
}

void AppDelegate::handleSegments(const std::vector<LiveSegment>& segments) {
    if (segments.empty()) return;
    recordingReminder_->speechHeard();
    reminderBanner_->dismiss(true);
}

void AppDelegate::fileRecentMeeting() {
    if (!meetings_) return;
    const auto active = meetings_->active();
    if (!active) return;
    // Every meeting that reached review: one filed in the service opens its
    // notes there, one kept on this computer its page in the main window.
    const bool filed = !active->agendaId.empty() && !active->projectId.empty();
    if (!filed && active->localId.empty()) return;
    RecentMeeting entry;
    entry.id = filed ? active->agendaId : active->localId;
    entry.noteId = filed ? active->noteId : std::nullopt;
    entry.projectId = active->projectId;
    if (!active->localId.empty()) entry.meetingId = active->localId;
    const auto titled = meetingTitles_.find(active->localId);
    entry.title = titled != meetingTitles_.end() ? titled->second : recentTitle(active->startedAt).toStdString();
    entry.recordedAt = active->startedAt;
    recentMeetings_->add(entry);
}

void AppDelegate::loadAccount() {
    const Settings settings = settings_.current();
    if (!settings.signedIn()) {
        account_->setAccount(std::nullopt);
        return;
    }
    // One load for one sign-in: its answer serves every ask made meanwhile.
    // A sign-in is its refresh token (a renewal on the way changes the access
    // token, not the sign-in); one made with an access token alone is that.
    const std::string signIn =
        settings.vellumoxRefreshToken.empty() ? settings.vellumoxAccessToken : settings.vellumoxRefreshToken;
    if (accountLoading_ == signIn) return;
    accountLoading_ = signIn;
    // The account comes from the meetings client.
    meetingsAPI();
    auto api = meetingsAPI_;
    runOffUi(
        this, [api] { return VellumoxAccountCalls::account(*api); },
        [this, signIn](Outcome<AccountInfo> account) {
            if (accountLoading_ == signIn) accountLoading_.reset();
            // Whatever it was, the service has answered for this sign-in;
            // told last, once the refusal and the account are in place.
            struct Answered {
                AccountModel& model;
                ~Answered() { model.setChecked(true); }
            } answered{*account_};
            if (account.value) {
                // The account first: the refusal ending finds it in place.
                account_->setAccount(*account.value);
                account_->setSessionRefused(false);
                return;
            }
            // The account stays as it was, except after a refusal; either
            // way the log says which call failed and why (the service's
            // words, cut short; no credential is in them).
            const std::string call = std::string("GET ") + VellumoxAccountCalls::accountPath;
            try {
                std::rethrow_exception(account.error);
            } catch (const ServiceRequestError& e) {
                const std::string why = replyBodyText(e.what());
                if (e.status() == 0) {
                    Log::line("account: " + call + " failed: " + why);
                    return;
                }
                // Answered, but with nothing the client could decode.
                if (e.status() >= 200 && e.status() < 300) {
                    Log::line("account: the reply to " + call + " could not be read: HTTP " +
                              std::to_string(e.status()) + " (" + why + ")");
                    return;
                }
                Log::line("account: " + call + " failed: HTTP " + std::to_string(e.status()) + " (" + why + ")");
                // A 401 here comes after the client's own renewal: the
                // service refuses this sign-in, and the pages say so; the
                // account it showed is no longer vouched for.
                if (e.status() == 401) {
                    account_->setSessionRefused(true);
                    account_->setAccount(std::nullopt);
                }
            } catch (const std::exception& e) {
                Log::line("account: the reply to " + call + " could not be read: " + replyBodyText(e.what()));
            } catch (...) {
                Log::line("account: " + call + " failed");
            }
        });
}

void AppDelegate::startPermissionPolling() {
    // Beat and probe run off the UI thread: only a changed grant wakes it.
    permissions_->startPolling(std::chrono::milliseconds(2000));
}

void AppDelegate::applyScreenshotSettings() {
    const Settings s = settings_.current();
    screenshots_->setWatcherEnabled(s.screenshotMarkup);
    if (!s.screenshotMarkup) screenshots_->dismissThumbnail(true);
    screenshots_->setShortcutsEnabled(s.screenshotMarkup && s.screenshotShortcuts);
}

void AppDelegate::reloadSettings() {
    controller_->reloadSettings();
    settings_.reload();
    meetingDetector_->setEnabled(settings_.current().meetingDetection);
    applyScreenshotSettings();
    loadAccount();
}

void AppDelegate::chooseModel(const std::string& model) {
    const Settings& current = settings_.current();
    // A working model stays in use until its replacement is ready: a failed
    // switch must not leave the user with nothing to dictate with.
    const bool replacesWorking = current.hasChosenModel && model != current.model &&
                                 speechModel_->state().kind == ModelPrepareState::Kind::ready;
    if (replacesWorking) {
        prepareCandidate(model);
        return;
    }
    if (!speechModel_->candidate().empty()) speechModel_->clearCandidate();
    settings_.update([&](Settings& s) {
        s.model = model;
        s.hasChosenModel = true;
    });
    prepareChosenModel();
}

void AppDelegate::prepareCandidate(const std::string& model) {
    if (!candidatePreparer_) candidatePreparer_ = registry_.recognition.modelPreparer();
    speechModel_->setCandidate(model, {ModelPrepareState::Kind::preparing, 0, {}});
    QPointer<AppDelegate> self(this);
    candidatePreparer_->prepare(model, [self, model](const ModelPrepareState& state) {
        // A later choice (or going back to the working model) drops this one.
        if (!self || self->speechModel_->candidate() != model) return;
        self->speechModel_->setCandidate(model, state);
        if (state.kind != ModelPrepareState::Kind::ready) return;
        self->settings_.update([&](Settings& s) {
            s.model = model;
            s.hasChosenModel = true;
        });
        self->speechModel_->clearCandidate();
        self->prepareChosenModel();
    });
}

QString AppDelegate::idleStatusText() const {
    const ModelPrepareState& state = speechModel_->state();
    switch (state.kind) {
        case ModelPrepareState::Kind::ready: return "Ready";
        case ModelPrepareState::Kind::downloading:
            return QStringLiteral("Downloading speech model… %1%").arg(std::llround(state.progress * 100.0));
        case ModelPrepareState::Kind::preparing: return "Preparing speech model…";
        case ModelPrepareState::Kind::failed: return QString::fromStdString("Speech model not ready: " + state.message);
        case ModelPrepareState::Kind::notChosen: break;
    }
    return "No speech model chosen";
}

void AppDelegate::prepareChosenModel() { controller_->reloadSettings(); }

void AppDelegate::scheduleWarmUp() {
    // A few seconds after the tray is up, then at the first moment the
    // event queue is empty.
    QTimer::singleShot(kWarmUpDelayMs, this, [this] {
        QTimer::singleShot(0, this, [this] {
            if (auto warmUp = std::exchange(registry_.warmUp, nullptr)) warmUp();
        });
    });
}

void AppDelegate::sweepOrphanedFiles() {
    // The library's launch upkeep runs in the background and logs itself.
    auto library = registry_.library.storedMeetings();
    library->runMaintenance([library] {});
}

void AppDelegate::resendPendingNotes() {
    // Notes of filed meetings that a kill or a refused save left without the
    // service's acknowledgement go to their agendas once more.
    if (auto* sync = liveNotes()) sync->resendPending();
}

// ---- Entry points ----------------------------------------------------

void setApplicationIdentity() {
    // The user defaults (QSettings) then live in the settings folder:
    // ~/.config/vellumox-dadez/vellumox-dadez.conf.
    QCoreApplication::setOrganizationName(QStringLiteral("vellumox-dadez"));
    QCoreApplication::setApplicationName(QStringLiteral("vellumox-dadez"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Vellumox Dadez"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VD_APP_VERSION));
    // Task switchers and docks match the windows to the installed desktop
    // entry and show the mark on every window.
    QGuiApplication::setDesktopFileName(QStringLiteral("vellumox-dadez"));
    QGuiApplication::setWindowIcon(applicationIcon());
    // Qt has just set the C library's locale from the user's. Its numbers
    // stay in the C form: printf and strtod (ours and FFmpeg's, libtorch's,
    // curl's) would read and write "0,5" under de_DE where files, filters
    // and the service have "0.5". Qt's own formatting of numbers for the
    // window follows QLocale, which this does not touch.
    std::setlocale(LC_NUMERIC, "C");
}

QIcon applicationIcon() {
    const QImage mark = DadezTheme::logo();
    if (!mark.isNull()) return QIcon(QPixmap::fromImage(mark));
    // Without the resource: the microphone symbol on the brand colour.
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(DadezTheme::fill.resolve(Appearance::light));
    p.drawEllipse(pixmap.rect());
    drawSymbol(p, QRectF(14, 14, 36, 36), QStringLiteral("mic.fill"), 36, Studio::Weight::regular, Qt::white);
    p.end();
    return QIcon(pixmap);
}

int runApplication(int& argc, char** argv, Registry registry) {
    // In a Wayland session the windows go through Xwayland where it runs,
    // unless QT_QPA_PLATFORM asks for Wayland itself. Either way the pill
    // and its cards float on the layer shell where the compositor has one
    // (sway, KWin); GNOME's Wayland has none, and on its Xwayland the pill
    // shows as on X11, without taking the focus.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        !qEnvironmentVariableIsEmpty("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    QApplication app(argc, argv);
    setApplicationIdentity();
    // One program per session: a second launch brings this one forward.
    SingleInstance instance;
    const SingleInstance::Role role = instance.claim();
    if (role == SingleInstance::Role::secondary) {
        std::cout << "Vellumox Dadez is already running; brought it forward." << std::endl;
        return 0;
    }
    if (role == SingleInstance::Role::busy) {
        std::cerr << "Vellumox Dadez is already running but did not answer; try again in a moment." << std::endl;
        return 1;
    }
    // Stock widgets draw from the palettes of the design tokens.
    QApplication::setStyle(new vd::app::ApplicationStyle);
    // Closing the main window leaves the program in the status area.
    QApplication::setQuitOnLastWindowClosed(false);
    const char* feed = std::getenv("VD_UPDATE_FEED_URL");
    AppDelegate::Options options;
    options.feedURL = feed != nullptr ? feed : VD_UPDATE_FEED_URL;
    options.version = VD_APP_VERSION;
    AppDelegate delegate(options, std::move(registry));
    QObject::connect(&app, &QGuiApplication::applicationStateChanged, &delegate, [&delegate](Qt::ApplicationState s) {
        if (s == Qt::ApplicationActive) delegate.applicationDidBecomeActive();
    });
    QObject::connect(&instance, &SingleInstance::activationRequested, &delegate,
                     [&delegate] { delegate.applicationShouldHandleReopen(); });
    QObject::connect(&instance, &SingleInstance::dictationToggleRequested, &delegate,
                     [&delegate](bool action) { delegate.toggleDictation(action); });
    // A session that ends sends SIGTERM: the program then quits as from its
    // menu, so what it bound on the desktop (sway's key bindings, a portal's
    // shortcuts) is unbound on the way out.
    static int terminate[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> quitOnTerm;
    if (::pipe2(terminate, O_CLOEXEC | O_NONBLOCK) == 0) {
        struct sigaction action {};
        action.sa_handler = [](int) {
            const char byte = 1;
            [[maybe_unused]] const auto n = ::write(terminate[1], &byte, 1);
        };
        ::sigemptyset(&action.sa_mask);
        ::sigaction(SIGTERM, &action, nullptr);
        quitOnTerm = std::make_unique<QSocketNotifier>(terminate[0], QSocketNotifier::Read);
        QObject::connect(quitOnTerm.get(), &QSocketNotifier::activated, &app, [] {
            Log::line("quitting: the session asked");
            QCoreApplication::quit();
        });
    }
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, [&delegate] { delegate.letTodosArrive(); });
    delegate.applicationDidFinishLaunching();
    return app.exec();
}

int runTodoPreview(int& argc, char** argv, bool edit, const Registry& registry) {
    QApplication app(argc, argv);
    setApplicationIdentity();
    QApplication::setQuitOnLastWindowClosed(false);
    auto card = registry.dictation.todoConfirmCard();
    card->dismiss(false);
    card->setDraft(sampleTodo());
    // The preview ends with its card (confirmed, cancelled or timed out).
    card->setHandlers([](const TodoDraft& draft) { std::cout << "confirmed: " << describeTodo(draft) << std::endl; },
                      [] { QCoreApplication::quit(); });
    card->showConfirmContent();
    if (edit) card->showEditContent();
    return app.exec();
}

}  // namespace vd::app
