#include "app/shell/AppDelegate.hpp"
#include "platform/crypto/Uuid.hpp"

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
#include <QStyleFactory>
#include <QSystemTrayIcon>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <iostream>

#include "app/DesignSystem/DadezAppearance.hpp"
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
#include "app/core/Settings.hpp"
#include "app/shell/SingleInstance.hpp"
#include "app/core/UiDispatch.hpp"
#include "app/shell/UpdateController.hpp"
#include "app/core/VellumoxClient.hpp"
#include "platform/json/Json.hpp"
#include "platform/net/Url.hpp"

namespace vd::app {

namespace {

constexpr int kTagStatus = 1;
constexpr int kTagMeeting = 2;
constexpr int kTagDictationKey = 3;
constexpr int kTagSignIn = 4;
constexpr int kTagMarkUp = 5;
constexpr int kTagCaptureArea = 6;
constexpr int kTagCaptureScreen = 7;
constexpr int kTagModel = 8;

// Symbols in the desktop's own surfaces (the status area and its menu)
// follow the desktop's colour scheme rather than the program's choice.
QColor desktopSymbolColor() { return Studio::ink.resolve(DadezAppearance::systemAppearance()); }

// The design system's image of a symbol at one and two device pixels per
// point; a null icon when it has none.
QIcon symbolIcon(const QString& symbol, double pointSize) {
    const QColor color = desktopSymbolColor();
    QIcon icon;
    for (const double ratio : {1.0, 2.0}) {
        const QPixmap px = symbolPixmap(symbol, pointSize, Studio::Weight::regular, color, ratio);
        if (!px.isNull()) icon.addPixmap(px);
    }
    return icon;
}

}  // namespace

QIcon statusSymbolIcon(const QString& symbol, double pointSize) {
    // The panel's own colour is unknown (a light desktop may have a dark
    // panel): the glyph in the desktop's ink gets a rim in the opposite tone,
    // so one of the two stands out on any panel.
    const Appearance desktop = DadezAppearance::systemAppearance();
    const QColor ink = Studio::ink.resolve(desktop);
    const QColor rim = Studio::canvas.resolve(desktop);
    constexpr double kRim = 1.0;  // points
    QIcon icon;
    for (const double ratio : {1.0, 2.0}) {
        const double glyphPoints = pointSize - 2 * kRim;
        const QPixmap glyph = symbolPixmap(symbol, glyphPoints, Studio::Weight::regular, ink, ratio);
        const QPixmap rimGlyph = symbolPixmap(symbol, glyphPoints, Studio::Weight::regular, rim, ratio);
        if (glyph.isNull() || rimGlyph.isNull()) continue;
        const int side = static_cast<int>(std::ceil(pointSize * ratio));
        QImage canvas(side, side, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        canvas.setDevicePixelRatio(ratio);
        {
            QPainter p(&canvas);
            const QPointF origin(kRim, kRim);
            for (int dx = -1; dx <= 1; ++dx) {
                for (int dy = -1; dy <= 1; ++dy) {
                    if (dx != 0 || dy != 0) p.drawPixmap(origin + QPointF(dx * kRim, dy * kRim), rimGlyph);
                }
            }
            p.drawPixmap(origin, glyph);
        }
        icon.addPixmap(QPixmap::fromImage(canvas));
    }
    return icon;
}

namespace {

// The status item always needs an image: a symbol the design system cannot
// draw is shown by its nearest relative, and the plain microphone last.
QIcon statusIcon(const QString& symbol) {
    static const std::pair<const char*, const char*> nearest[] = {
        {"mic.badge.plus", "mic"},
        {"checklist", "list.bullet"},
        {"exclamationmark.triangle", "exclamationmark"},
    };
    constexpr double kStatusPoints = 22;
    QIcon icon = statusSymbolIcon(symbol, kStatusPoints);
    for (const auto& [name, stand] : nearest) {
        if (icon.isNull() && symbol == QLatin1String(name))
            icon = statusSymbolIcon(QLatin1String(stand), kStatusPoints);
    }
    if (icon.isNull()) icon = statusSymbolIcon(QStringLiteral("mic"), kStatusPoints);
    return icon;
}

QString recentTitle(std::chrono::system_clock::time_point startedAt) {
    const QDateTime when = QDateTime::fromSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::seconds>(startedAt.time_since_epoch()).count());
    const QLocale locale;
    return "Meeting — " + locale.toString(when.date(), QLocale::ShortFormat) + ", " +
           locale.toString(when.time(), QLocale::ShortFormat);
}

}  // namespace

AppDelegate::AppDelegate(Options options, neighbours::Registry registry, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      registry_(std::move(registry)),
      settingsStore_(registry_.settings
                         ? registry_.settings()
                         : std::make_shared<SettingsStore>(std::make_shared<SettingsFile>(
                               SettingsFile::Services{nullptr, registry_.recognition.isModelDownloaded}))),
      notifier_(registry_.notifier ? registry_.notifier : std::make_shared<DesktopNotifier>()),
      terms_(registry_.terms ? registry_.terms
                             : std::make_shared<LegalAcceptance>(
                                   LegalAcceptance::Services{LegalAcceptance::notifying(notifier_), {}})),
      settings_(*settingsStore_) {
    if (registry_.dictation.stores) stores_ = registry_.dictation.stores();
    if (registry_.library.recentMeetings) {
        recentMeetings_ = registry_.library.recentMeetings();
        recentListWatch_ =
            recentMeetings_->observe([this](const std::vector<RecentMeeting>& list) { recentList_ = list; });
    }
    if (registry_.dictation.controller) controller_ = registry_.dictation.controller();
    if (!controller_ && registry_.recognition.modelPreparer) preparer_ = registry_.recognition.modelPreparer();
    if (registry_.meetings.meetingDetector) {
        meetingDetector_ = registry_.meetings.meetingDetector();
    }
    if (registry_.playbackController) playback_ = registry_.playbackController();
    if (registry_.meetings.recordingReminder) recordingReminder_ = registry_.meetings.recordingReminder();
    if (registry_.dictation.reminderBanner) reminderBanner_ = registry_.dictation.reminderBanner();
    if (registry_.dictation.overlay) hud_ = registry_.dictation.overlay();
    if (registry_.dictation.suggestionPrompt) suggestionHUD_ = registry_.dictation.suggestionPrompt();
    if (registry_.dictation.todoConfirmCard) todoHUD_ = registry_.dictation.todoConfirmCard();
    if (registry_.screenshots) screenshots_ = registry_.screenshots();
    model_ = std::make_unique<AppModel>();
    PermissionsModel::Services permissionServices;
    if (const auto& granted = registry_.permissionGranted) {
        using K = neighbours::PermissionKind;
        permissionServices.probe = [granted] {
            PermissionFlags flags;
            flags.accessibility = granted(K::accessibility);
            flags.inputMonitoring = granted(K::inputMonitoring);
            flags.microphone = granted(K::microphone);
            flags.screenRecording = granted(K::screenRecording);
            flags.systemAudio = granted(K::systemAudio);
            return flags;
        };
    }
    permissions_ = std::make_unique<PermissionsModel>(std::move(permissionServices));
    account_ = std::make_unique<AccountModel>();
    speechModel_ = std::make_unique<SpeechModelStatus>();
    DictationStatusModel::Services dictationServices;
    std::vector<DictationEntry> history;
    if (stores_) {
        DictationStores* stores = stores_.get();
        dictationServices.saveHistory = [stores](const std::vector<DictationEntry>& h) { stores->saveHistory(h); };
        dictationServices.observePendingSuggestions = [stores](std::function<void(int)> handler) {
            return stores->observePendingSuggestionCount(std::move(handler));
        };
        history = stores_->loadHistory();
    }
    dictation_ = std::make_unique<DictationStatusModel>(std::move(dictationServices), std::move(history));
}

AppDelegate::~AppDelegate() {
    *alive_ = false;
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
    account_->setConnected(!settings.vellumoxAccessToken.empty());
}

SetupModels AppDelegate::setupModels() { return SetupModels{*permissions_, *speechModel_, *dictation_}; }

// ---- Lazy service objects ------------------------------------------------

ServiceRequests* AppDelegate::meetingsAPI() {
    if (!meetingsAPITried_) {
        meetingsAPITried_ = true;
        if (registry_.meetings.service) {
            auto refresher = std::make_shared<VellumoxClient>(settings_.current(),
                                                              VellumoxClient::Services{settings_.file(), terms_, {}});
            meetingsAPI_ = std::shared_ptr<ServiceRequests>(registry_.meetings.service(refresher));
        }
    }
    return meetingsAPI_.get();
}

RecordingSession* AppDelegate::meetings() {
    if (!meetingsTried_) {
        meetingsTried_ = true;
        if (registry_.meetings.recordingSession && meetingsAPI())
            meetings_ = registry_.meetings.recordingSession(*meetingsAPI_);
    }
    return meetings_.get();
}

MeetingPanel* AppDelegate::meetingPanel() {
    if (!meetingPanelTried_) {
        meetingPanelTried_ = true;
        if (registry_.meetingPanel && meetings() && meetingsAPI()) {
            QPointer<AppDelegate> self(this);
            meetingPanel_ = registry_.meetingPanel(
                *meetings_, *meetingsAPI_,
                [self]() -> std::optional<std::string> {
                    if (!self || !self->account_->account()) return std::nullopt;
                    return self->account_->account()->name;
                },
                [self] {
                    return self && self->window_ && QApplication::activeWindow() != nullptr &&
                           self->window_->isVisible() && !self->window_->isMinimized();
                });
        }
    }
    return meetingPanel_.get();
}

NotesLiveSync* AppDelegate::liveNotes() {
    if (!liveNotesTried_) {
        liveNotesTried_ = true;
        if (registry_.notesLiveSync && meetingsAPI()) liveNotes_ = registry_.notesLiveSync(*meetingsAPI_);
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
    // The recording session and its setup requests.
    if (auto* session = meetings()) {
        QPointer<AppDelegate> self(this);
        session->setSetupRequestHandler([self] {
            if (!self) return;
            self->model_->setShowingSettings(false);
            self->model_->setWorkspaceRoute(WorkspaceRoute{WorkspaceRoute::Kind::live, nullptr});
            self->bringWindowForward();
            if (self->registry_.meetings.setupSheet && self->meetings_)
                self->registry_.meetings.setupSheet(*self->meetings_);
        });
    }
    // The app-wide model starts from the stored settings and the current grants.
    settingsWatch_ = settings_.observe([this](const Settings& s) {
        // The credentials arrive after the start (read off the UI thread):
        // the account follows them.
        const bool signedIn = !s.vellumoxAccessToken.empty() && !account_->connected();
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
    // chosen model. Without it the model is still prepared, so the windows
    // show its real state.
    if (controller_) {
        controller_->start();
    } else if (settings_.current().hasChosenModel) {
        prepareChosenModel();
    }
    // A detected meeting is offered through the floating panel.
    if (meetingDetector_) {
        QPointer<AppDelegate> self(this);
        meetingDetector_->setEnabled(settings_.current().meetingDetection);
        meetingDetector_->start([self](const MeetingDetector::Detected& detected) {
            if (!self) return;
            if (auto* panel = self->meetingPanel()) panel->showOffer(detected.friendlyName);
            self->model_->setDetectedMeeting(detected);
        });
    }
    applyScreenshotSettings();
    // The panel exists before the session is watched: the first state
    // enables the meeting command only when there is a panel to start from.
    meetingPanel();
    // The session drives the menu, the silence reminder and the list of
    // recent meetings.
    if (auto* session = meetings()) {
        QPointer<AppDelegate> self(this);
        meetingStateWatch_ = session->observeState([self](const RecordingState& s) {
            if (self) self->handleRecordingState(s);
        });
        segmentsWatch_ = session->observeSegments([self](const std::vector<LiveSegment>& segments) {
            if (self) self->handleSegments(segments);
        });
        if (recordingReminder_) {
            auto remind = [self] {
                if (!self || !self->reminderBanner_) return;
                self->reminderBanner_->present(self->settings_.current().silenceReminderMinutes, [self] {
                    if (self && self->meetings_) self->meetings_->stop([] {});
                });
            };
            auto autoStop = [self](const RecordingReminder::AutoStopReason& reason) {
                if (!self) return;
                if (self->reminderBanner_) self->reminderBanner_->dismiss(true);
                const std::string body =
                    reason.kind == RecordingReminder::AutoStopReason::Kind::silence
                        ? "Auto-stopped after a long silence. Your meeting is saved."
                        : "Reached the " + std::to_string(reason.hours) +
                              "-hour limit. Your meeting is saved — start a new recording to keep going.";
                if (!self->meetings_) return;
                // Only a running recording is stopped and saved: one still
                // warming up goes on, and a stop already under way tells
                // for itself.
                const auto kind = self->meetings_->state().kind;
                if (kind != RecordingState::Kind::recording && kind != RecordingState::Kind::paused) return;
                // Say the meeting is saved only once the save has run.
                self->meetings_->stop([self, body] {
                    if (!self || !self->meetings_) return;
                    const auto status = self->meetings_->snapshot().statusLine;
                    const bool failed = status && status->starts_with(kLibrarySaveFailedStatus);
                    self->notifier_->post("Recording stopped", failed ? *status : body);
                });
            };
            recordingReminder_->setHandlers(std::move(remind), std::move(autoStop));
        }
        recentsWatch_ = session->observeState([self](const RecordingState& s) {
            if (self && s.kind == RecordingState::Kind::reviewing) self->fileRecentMeeting();
        });
    }
    launched_ = true;
    loadAccount();
    startPermissionPolling();
    sweepOrphanedFiles();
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
            if (!self || self->settings_.current().vellumoxAccessToken.empty() || !self->meetingsAPI()) {
                answer(std::nullopt);
                return;
            }
            auto api = self->meetingsAPI_;
            runOffUi(
                self, [api] { return VellumoxAccountCalls::recordingConsentAcknowledged(*api); },
                [answer](Outcome<bool> acknowledged) { answer(acknowledged.value); });
        };
        actions.acknowledgeConsent = [self](std::function<void(bool)> answer) {
            if (!self || !self->meetingsAPI()) {
                answer(false);
                return;
            }
            auto api = self->meetingsAPI_;
            runOffUi(
                self, [api] { VellumoxAccountCalls::acknowledgeRecordingConsent(*api); },
                [answer](Outcome<void> done) { answer(done.ok()); });
        };
        if (registry_.dictation.setupWizard) {
            setupWizard_ = registry_.dictation.setupWizard(setupModels(), actions);
        } else {
            setupWizard_ =
                makeEmptyState("Set Up Vellumox Dadez", "The setup assistant is not available in this build.");
        }
        if (setupWizard_) {
            centreOnScreen(setupWizard_);
            setupWizard_->show();
            setupWizard_->raise();
            setupWizard_->activateWindow();
        }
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
            if (meetingDetector_) {
                meetingDetector_->setPrompted(false);
            }
            if (recordingReminder_) recordingReminder_->recordingStopped();
            if (reminderBanner_) reminderBanner_->dismiss(true);
            break;
        case K::warming:
        case K::recording:
            if (meetingDetector_) meetingDetector_->setPrompted(true);
            if (recordingReminder_) recordingReminder_->recordingStarted();
            model_->setDetectedMeeting(std::nullopt);
            break;
        case K::paused:
            if (recordingReminder_) recordingReminder_->setPaused(true);
            if (reminderBanner_) reminderBanner_->dismiss(true);
            break;
        case K::finalizing:
        case K::reviewing:
        case K::error:
            if (recordingReminder_) recordingReminder_->recordingStopped();
            if (reminderBanner_) reminderBanner_->dismiss(true);
            break;
    }
    refreshMeetingItem();
}

void AppDelegate::handleSegments(const std::vector<LiveSegment>& segments) {
    if (segments.empty()) return;
    if (recordingReminder_) {
        recordingReminder_->speechHeard();
    }
    if (reminderBanner_) reminderBanner_->dismiss(true);
}

void AppDelegate::fileRecentMeeting() {
    if (!meetings_) return;
    const auto active = meetings_->active();
    // The recent list holds meetings filed in the service; one kept on this
    // computer only has no page there to open.
    if (!active || active->agendaId.empty() || active->projectId.empty()) return;
    RecentMeeting entry;
    entry.id = active->agendaId;
    entry.noteId = active->noteId;
    entry.projectId = active->projectId;
    entry.title = recentTitle(active->startedAt).toStdString();
    entry.recordedAt = active->startedAt;
    if (recentMeetings_) recentMeetings_->add(entry);
}

void AppDelegate::loadAccount() {
    const Settings settings = settings_.current();
    if (settings.vellumoxAccessToken.empty()) {
        account_->setAccount(std::nullopt);
        return;
    }
    // The account comes from the meetings client; without it the shown
    // account stays as it is.
    if (!meetingsAPI()) return;
    auto api = meetingsAPI_;
    runOffUi(
        this, [api] { return VellumoxAccountCalls::account(*api); },
        [this](Outcome<AccountInfo> account) {
            if (account.value) account_->setAccount(*account.value);
        });
}

void AppDelegate::startPermissionPolling() {
    if (!permissionTimer_) {
        permissionTimer_ = new QTimer(this);
        connect(permissionTimer_, &QTimer::timeout, this, [this] { permissions_->refreshInBackground(); });
    }
    permissionTimer_->start(2000);
}

void AppDelegate::applyScreenshotSettings() {
    if (!screenshots_) return;
    const Settings s = settings_.current();
    screenshots_->setWatcherEnabled(s.screenshotMarkup);
    if (!s.screenshotMarkup) screenshots_->dismissThumbnail(true);
    screenshots_->setShortcutsEnabled(s.screenshotMarkup && s.screenshotShortcuts);
}

void AppDelegate::reloadSettings() {
    if (controller_) controller_->reloadSettings();
    settings_.reload();
    if (meetingDetector_) meetingDetector_->setEnabled(settings_.current().meetingDetection);
    applyScreenshotSettings();
    loadAccount();
}

void AppDelegate::chooseModel(const std::string& model) {
    const Settings& current = settings_.current();
    // A working model stays in use until its replacement is ready: a failed
    // switch must not leave the user with nothing to dictate with.
    const bool replacesWorking = current.hasChosenModel && model != current.model &&
                                 speechModel_->state().kind == ModelPrepareState::Kind::ready &&
                                 registry_.recognition.modelPreparer;
    if (replacesWorking) {
        prepareCandidate(model);
        return;
    }
    if (!speechModel_->candidate().empty()) speechModel_->clearCandidate();
    settings_.update([&](Settings& s) {
        s.model = model;
        s.hasChosenModel = true;
    });
    if (controller_) {
        controller_->reloadSettings();
    } else {
        prepareChosenModel();
    }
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

void AppDelegate::prepareChosenModel() {
    if (controller_) {
        controller_->reloadSettings();
        return;
    }
    if (!preparer_) {
        speechModel_->setState({ModelPrepareState::Kind::failed, 0, "Speech models are not available in this build."});
        return;
    }
    QPointer<AppDelegate> self(this);
    preparer_->prepare(settings_.current().model, [self](const ModelPrepareState& state) {
        if (self) self->speechModel_->setState(state);
    });
}

void AppDelegate::scheduleWarmUp() {
    if (!registry_.warmUp) return;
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
    if (!registry_.library.storedMeetings) return;
    if (auto library = registry_.library.storedMeetings()) library->runMaintenance([library] {});
}

// ---- Menus and status item -------------------------------------------

void AppDelegate::setUpMainMenu() {
    auto* bar = new QMenuBar();
    auto* appMenu = bar->addMenu("Vellumox Dadez");
    appMenu->addAction("About Vellumox Dadez", this, [this] {
        QMessageBox::about(window_, "About Vellumox Dadez",
                           QString::fromStdString("Vellumox Dadez " + options_.version));
    });
    appMenu->addAction("Check for Updates…", this, [this] { checkForUpdatesAction(); });
    appMenu->addSeparator();
    appMenu->addAction("Hide Vellumox Dadez", QKeySequence("Ctrl+H"), this, [this] {
        if (window_) window_->hide();
    });
    appMenu->addSeparator();
    appMenu->addAction("Quit Vellumox Dadez", QKeySequence("Ctrl+Q"), this, [this] { quit(); });

    // The edit commands go to whatever editor has the focus.
    auto* edit = bar->addMenu("Edit");
    auto forward = [](const char* slot) {
        return [slot] {
            if (QWidget* w = QApplication::focusWidget()) QMetaObject::invokeMethod(w, slot);
        };
    };
    edit->addAction("Undo", QKeySequence("Ctrl+Z"), this, forward("undo"));
    edit->addAction("Redo", QKeySequence("Ctrl+Shift+Z"), this, forward("redo"));
    edit->addSeparator();
    edit->addAction("Cut", QKeySequence("Ctrl+X"), this, forward("cut"));
    edit->addAction("Copy", QKeySequence("Ctrl+C"), this, forward("copy"));
    edit->addAction("Paste", QKeySequence("Ctrl+V"), this, forward("paste"));
    edit->addAction("Select All", QKeySequence("Ctrl+A"), this, forward("selectAll"));
    bar->setObjectName("mainMenu");
    // The bar belongs to the main window once it exists.
    if (window_) {
        window_->setMenuBar(bar);
    } else {
        pendingMenuBar_ = bar;
    }
}

QMenuBar* AppDelegate::mainMenu() const { return window_ ? window_->menuBar() : nullptr; }

QAction* AppDelegate::statusAction(int tag) const {
    if (!statusMenu_) return nullptr;
    for (QAction* a : statusMenu_->actions()) {
        if (a->data().toInt() == tag && !a->data().isNull() && a->data().typeId() == QMetaType::Int) return a;
    }
    return nullptr;
}

void AppDelegate::setUpStatusItem() {
    statusItem_ = new QSystemTrayIcon(this);
    statusMenu_ = new QMenu();
    statusMenu_->setObjectName("statusMenu");
    DadezAppearance::followDesktop(statusMenu_);

    auto add = [this](const QString& title, int tag, void (AppDelegate::*action)(), const QKeySequence& keys) {
        QAction* a = statusMenu_->addAction(title);
        if (tag != 0) a->setData(tag);
        if (!keys.isEmpty()) a->setShortcut(keys);
        if (action) {
            connect(a, &QAction::triggered, this, action);
        } else {
            a->setEnabled(false);
        }
        return a;
    };
    // The information lines are enabled (a disabled line is drawn too faint
    // to read) and lead where their subject is changed.
    add("Ready", kTagStatus, &AppDelegate::statusLineAction, {});
    add("Dictate: hold a key", kTagDictationKey, &AppDelegate::openSettings, {});
    add("Choose Speech Model…", kTagModel, &AppDelegate::openModelSetup, {});
    statusMenu_->addSeparator();
    add("Record a Meeting", kTagMeeting, &AppDelegate::toggleMeetingAction, QKeySequence("Ctrl+R"));
    statusMenu_->addSeparator();
    // The keys the screenshot tool registers on the desktop, shown beside
    // their commands; the menu itself binds none of them.
    add("Capture Area or Window\tShift+Super+4", kTagCaptureArea, &AppDelegate::captureAreaAction, {});
    add("Capture Screen\tShift+Super+3", kTagCaptureScreen, &AppDelegate::captureScreenAction, {});
    add("Mark Up Last Screenshot", kTagMarkUp, &AppDelegate::editLastScreenshot, {});
    statusMenu_->addSeparator();
    add("Open Vellumox Dadez", 0, &AppDelegate::showWindowAction, QKeySequence("Ctrl+O"));
    add("Settings…", 0, &AppDelegate::openSettings, QKeySequence("Ctrl+,"));
    add("Check for Updates…", 0, &AppDelegate::checkForUpdatesAction, {});
    statusMenu_->addSeparator();
    add("Not signed in", kTagSignIn, nullptr, {});
    add("Quit Vellumox Dadez", 0, &AppDelegate::quit, QKeySequence("Ctrl+Q"));

    // The icon and the status line as they stand.
    render(DictationState::idle());
    connect(statusMenu_, &QMenu::aboutToShow, this, &AppDelegate::menuWillOpen);
    // A click on the status icon brings the window back, as a click on the
    // program's icon would.
    connect(statusItem_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) applicationShouldHandleReopen();
    });
    statusItem_->setContextMenu(statusMenu_);
    statusItem_->show();
}

void AppDelegate::menuWillOpen() {
    refreshMeetingItem();
    const bool markup = screenshots_ && screenshots_->watcherEnabled();
    if (auto* a = statusAction(kTagMarkUp)) a->setVisible(markup && screenshots_->sessionCount() > 0);
    if (auto* a = statusAction(kTagCaptureArea)) a->setVisible(markup);
    if (auto* a = statusAction(kTagCaptureScreen)) a->setVisible(markup);

    const Settings settings = freshSettings();
    if (auto* a = statusAction(kTagDictationKey)) {
        a->setText(QString::fromStdString("Dictate: hold " + DictationStatusModel::keyName(settings.dictationKeyCode)));
    }
    if (auto* a = statusAction(kTagSignIn)) {
        a->disconnect(this);
        if (!settings.vellumoxAccessToken.empty()) {
            QString text = "Signed in to Vellumox";
            if (const auto& account = account_->account()) {
                text = QString::fromStdString(account->name + " — " + account->workspace.value_or(account->email));
            }
            a->setText(text);
            a->setEnabled(true);
            connect(a, &QAction::triggered, this, &AppDelegate::openSettings);
        } else {
            a->setText("Sign In to Vellumox…");
            a->setEnabled(true);
            connect(a, &QAction::triggered, this, &AppDelegate::openSettings);
        }
    }
    refreshRecentMenuItems(statusMenu_);
}

void AppDelegate::refreshMeetingItem() {
    QAction* item = statusAction(kTagMeeting);
    if (!item) return;
    const RecordingState state = meetings_ ? meetings_->state() : RecordingState{};
    using K = RecordingState::Kind;
    switch (state.kind) {
        case K::warming: item->setText("Starting Meeting…"); break;
        case K::recording:
        case K::paused: item->setText("Stop Meeting Recording"); break;
        default: item->setText("Record a Meeting"); break;
    }
    // Without the recording subsystem there is nothing to start.
    item->setEnabled(meetings_ != nullptr);
}

void AppDelegate::refreshRecentMenuItems(QMenu* menu) {
    for (QAction* a : recentMenuItems_) {
        menu->removeAction(a);
        a->deleteLater();
    }
    recentMenuItems_.clear();
    QAction* meetingItem = nullptr;
    for (QAction* a : menu->actions()) {
        if (a->data().typeId() == QMetaType::Int && a->data().toInt() == kTagMeeting) meetingItem = a;
    }
    if (!meetingItem) return;
    auto list = recentList_;
    if (list.size() > 3) list.resize(3);
    if (list.empty()) return;

    const auto actions = menu->actions();
    const auto at = std::find(actions.begin(), actions.end(), meetingItem);
    QAction* before = (at + 1 != actions.end()) ? *(at + 1) : nullptr;
    auto insert = [&](QAction* a) {
        menu->insertAction(before, a);
        recentMenuItems_.push_back(a);
    };
    auto* header = new QAction("Recent", menu);
    header->setEnabled(false);
    insert(header);

    const std::string web = settings_.current().webBaseURL();
    const auto now = std::chrono::system_clock::now();
    for (const auto& entry : list) {
        auto* item = new QAction(
            QString::fromStdString(entry.title + " · " + RecentMeeting::relative(entry.recordedAt, now)), menu);
        item->setIcon(symbolIcon(QStringLiteral("waveform"), 16));
        item->setProperty("indentationLevel", 1);
        std::optional<std::string> address;
        if (entry.noteId) {
            const std::string candidate = web + "/note/agenda/" + *entry.noteId;
            if (vd::net::Url::parse(candidate)) address = candidate;
        }
        if (address) {
            item->setData(QString::fromStdString(*address));
            connect(item, &QAction::triggered, this, [this, item] { openRecentMeeting(item); });
        } else {
            item->setEnabled(false);
        }
        insert(item);
    }
}

void AppDelegate::toggleMeetingAction() {
    if (meetings_) {
        using K = RecordingState::Kind;
        const auto kind = meetings_->state().kind;
        if (kind == K::idle || kind == K::error || kind == K::reviewing) {
            // Until the floating panel offers it, the setup comes straight up.
            if (auto* panel = meetingPanel()) {
                panel->showOffer(std::nullopt);
            } else {
                meetings_->requestSetup({});
            }
        } else if (kind == K::recording || kind == K::paused) {
            QPointer<AppDelegate> self(this);
            meetings_->stop([self] {
                if (self) self->refreshMeetingItem();
            });
        }
    }
    refreshMeetingItem();
}

void AppDelegate::captureAreaAction() {
    QPointer<AppDelegate> self(this);
    QTimer::singleShot(200, this, [self] {
        if (self && self->screenshots_) self->screenshots_->captureArea();
    });
}

void AppDelegate::captureScreenAction() {
    QPointer<AppDelegate> self(this);
    QTimer::singleShot(300, this, [self] {
        if (self && self->screenshots_) self->screenshots_->captureScreen();
    });
}

void AppDelegate::editLastScreenshot() {
    if (screenshots_) screenshots_->editLastSession();
}

void AppDelegate::showWindowAction() { bringWindowForward(); }

void AppDelegate::statusLineAction() {
    if (speechModel_->state().kind == ModelPrepareState::Kind::ready) {
        bringWindowForward();
    } else {
        openModelSetup();
    }
}

void AppDelegate::openSettings() {
    model_->setSection(PanelSection::settings);
    bringWindowForward();
}

void AppDelegate::checkForUpdatesAction() {
    if (updater_) updater_->checkForUpdates();
}

void AppDelegate::quit() { QCoreApplication::quit(); }

void AppDelegate::openRecentMeeting(QAction* sender) {
    if (!sender) return;
    const QString address = sender->data().toString();
    if (!address.isEmpty()) notifier_->openWebPage(address.toStdString());
}

// ---- Dictation wiring ------------------------------------------------

void AppDelegate::wireController() {
    if (!controller_) return;
    QPointer<AppDelegate> self(this);
    DictationController::Events events;
    events.onStateChange = [self](const DictationState& state) {
        if (!self) return;
        self->render(state);
        self->driveHUD(state);
        DictationStatusModel::Activity activity;
        switch (state.kind) {
            case DictationState::Kind::recording:
                activity.kind = DictationStatusModel::Activity::Kind::listening;
                break;
            case DictationState::Kind::error:
                activity.kind = DictationStatusModel::Activity::Kind::error;
                activity.message = state.message;
                break;
            case DictationState::Kind::working:
                activity.kind = DictationStatusModel::Activity::Kind::transcribing;
                break;
            case DictationState::Kind::idle: activity.kind = DictationStatusModel::Activity::Kind::idle; break;
        }
        self->dictation_->setActivity(activity);
        const bool recording = state.kind == DictationState::Kind::recording;
        self->dictation_->setTodoListening(recording && state.mode == DictationMode::todo);
        if (self->meetingDetector_) self->meetingDetector_->setDictating(recording);
    };
    events.onAudioLevel = [self](float level) {
        postToUi([self, level] {
            if (self && self->hud_) self->hud_->update(level);
        });
    };
    events.onModelStateChange = [self](const ModelPrepareState& state) {
        if (self) self->speechModel_->setState(state);
    };
    events.onTranscript = [self](const DictationEntry& entry) {
        if (self) self->dictation_->record(entry);
    };
    events.onSuggestion = [self](const std::string& word) {
        QTimer::singleShot(350, self.data(), [self, word] {
            if (!self || !self->suggestionHUD_) return;
            self->suggestionHUD_->present(word, std::nullopt, [self, word] {
                if (self) self->acceptSuggestion(word);
            });
        });
    };
    events.onMicProblem = [self] {
        postToUi([self] {
            if (!self) return;
            self->permissions_->refresh();
            self->model_->setSection(PanelSection::micCheck);
            self->bringWindowForward();
        });
    };
    events.onCorrection = [self](const std::string& heard, const std::string& corrected) {
        if (!self || !self->suggestionHUD_) return;
        const std::string message =
            "You fixed \u201C" + heard + "\u201D \u2192 \u201C" + corrected + "\u201D — learn it?";
        self->suggestionHUD_->present(corrected, message, [self, heard, corrected] {
            if (self) self->acceptCorrection(heard, corrected);
        });
    };
    events.onTodoProposal = [self](const TodoDraft& draft) {
        QTimer::singleShot(350, self.data(), [self, draft] {
            if (!self || !self->todoHUD_) return;
            self->todoHUD_->dismiss(false);
            self->todoHUD_->setDraft(draft);
            self->todoHUD_->setHandlers(
                [self](const TodoDraft& edited) {
                    if (self) self->submitTodo(edited);
                },
                {});
            self->todoHUD_->showConfirmContent();
        });
    };
    controller_->setEvents(std::move(events));
}

void AppDelegate::render(const DictationState& state) {
    lastDictationState_ = state;
    QString symbol, text;
    switch (state.kind) {
        case DictationState::Kind::recording:
            switch (state.mode) {
                case DictationMode::dictate: symbol = "mic.fill", text = "Dictating…"; break;
                case DictationMode::command: symbol = "mic.badge.plus", text = "Command…"; break;
                case DictationMode::todo: symbol = "checklist", text = "Todo…"; break;
            }
            break;
        case DictationState::Kind::error:
            symbol = "exclamationmark.triangle";
            text = QString::fromStdString(state.message);
            break;
        case DictationState::Kind::idle:
            text = idleStatusText();
            symbol = speechModel_->state().kind == ModelPrepareState::Kind::failed ? "exclamationmark.triangle" : "mic";
            break;
        case DictationState::Kind::working: symbol = "waveform", text = "Working…"; break;
    }
    statusSymbol_ = symbol;
    if (statusItem_) {
        statusItem_->setIcon(statusIcon(symbol));
        statusItem_->setToolTip(text);
    }
    if (auto* line = statusAction(kTagStatus)) line->setText(text);
}

void AppDelegate::driveHUD(const DictationState& state) {
    switch (state.kind) {
        case DictationState::Kind::recording: {
            if (suggestionHUD_) suggestionHUD_->dismiss(true);
            if (todoHUD_) todoHUD_->dismiss(true);
            if (!hud_) return;
            const auto look = state.mode == DictationMode::dictate   ? DictationOverlay::Look::dictate
                              : state.mode == DictationMode::command ? DictationOverlay::Look::command
                                                                     : DictationOverlay::Look::todo;
            hud_->show(look);
            break;
        }
        case DictationState::Kind::error:
            if (hud_) hud_->flashMessage(state.message);
            break;
        case DictationState::Kind::working:
            if (hud_) hud_->show(DictationOverlay::Look::working);
            break;
        case DictationState::Kind::idle:
            if (hud_) hud_->hide();
            break;
    }
}

namespace {
bool equalsIgnoringCase(const std::string& a, const std::string& b) {
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}
}  // namespace

void AppDelegate::acceptSuggestion(const std::string& word) {
    if (!stores_) return;
    DictionaryData data = stores_->loadDictionary();
    const bool known = std::any_of(data.vocabulary.begin(), data.vocabulary.end(),
                                   [&](const std::string& w) { return equalsIgnoringCase(w, word); });
    if (!known) data.vocabulary.push_back(word);
    stores_->saveDictionary(data);
    stores_->acceptSuggestion(word);
    if (controller_) controller_->reloadDictionary();
}

void AppDelegate::acceptCorrection(const std::string& heard, const std::string& corrected) {
    if (!stores_) return;
    DictionaryData data = stores_->loadDictionary();
    const bool known = std::any_of(data.vocabulary.begin(), data.vocabulary.end(),
                                   [&](const std::string& w) { return equalsIgnoringCase(w, corrected); });
    if (stores_->isWorthy(corrected) && !known) data.vocabulary.push_back(corrected);
    auto rule = std::find_if(data.fixes.begin(), data.fixes.end(),
                             [&](const FixRule& f) { return equalsIgnoringCase(f.from, heard); });
    if (rule != data.fixes.end()) {
        rule->to = corrected;
    } else {
        data.fixes.push_back({vd::crypto::Uuid::random().uuidString(), heard, corrected});
    }
    stores_->saveDictionary(data);
    stores_->acceptSuggestion(corrected);
    if (controller_) controller_->reloadDictionary();
}

void AppDelegate::submitTodo(const TodoDraft& draft) {
    if (!controller_) return;
    QPointer<AppDelegate> self(this);
    controller_->submitTodo(draft, [self](std::optional<std::string> title, std::optional<std::string> error) {
        if (!self) return;
        if (title) {
            if (self->todoHUD_) self->todoHUD_->flashAdded(*title);
            return;
        }
        self->notifier_->post("Couldn't add todo", error.value_or(""));
        if (self->hud_) self->hud_->flashMessage("Couldn't add the todo — try again");
    });
}

// ---- Main window ---------------------------------------------------------

void AppDelegate::setUpWindow() {
    RootViewInputs inputs;
    inputs.model = model_.get();
    inputs.permissions = permissions_.get();
    inputs.account = account_.get();
    inputs.dictation = dictation_.get();
    inputs.speechModel = speechModel_.get();
    inputs.session = meetings();
    inputs.playback = playback_.get();
    inputs.panel = meetingPanel();
    inputs.actions = panelActions();
    liveNotes();
    inputs.library = libraryActions();
    inputs.stores = stores_.get();
    inputs.screenshots = screenshots_.get();
    QWidget* content = registry_.rootView ? registry_.rootView(inputs) : nullptr;
    if (!content) {
        content = makeEmptyState("Vellumox Dadez",
                                 "Meetings, dictation history and the control panel are not available in this build.");
    }
    window_ = new MainWindow(content);
    if (pendingMenuBar_) window_->setMenuBar(std::exchange(pendingMenuBar_, nullptr));
    window_->bringForward();
}

PanelActions AppDelegate::panelActions() {
    QPointer<AppDelegate> self(this);
    PanelActions a;
    a.openSettings = [self] {
        if (self) self->openSettings();
    };
    a.openModelSetup = [self] {
        if (self) self->openModelSetup();
    };
    a.reloadSettings = [self] {
        if (self) self->reloadSettings();
    };
    a.refreshDictionary = [self] {
        if (self && self->controller_) self->controller_->reloadDictionary();
    };
    a.checkForUpdates = [self] {
        if (self) self->checkForUpdatesAction();
    };
    a.recordMeeting = [self] {
        if (!self) return;
        if (auto* panel = self->meetingPanel()) {
            panel->showOffer(std::nullopt);
        } else if (auto* session = self->meetings()) {
            session->requestSetup({});
        }
    };
    a.quit = [self] {
        if (self) self->quit();
    };
    a.toggleTodo = [self] {
        if (self) self->toggleTodo();
    };
    return a;
}

LibraryActions AppDelegate::libraryActions() {
    QPointer<AppDelegate> self(this);
    LibraryActions a;
    a.ignoreDetection = [self] {
        if (!self) return;
        if (self->meetingDetector_) self->meetingDetector_->dismiss(10);
        self->model_->setDetectedMeeting(std::nullopt);
    };
    a.showFloatingPanel = [self] {
        if (!self) return;
        if (auto* panel = self->meetingPanel()) {
            panel->setSuppressed(false);
            panel->render();
        }
        if (self->window_) self->window_->showMinimized();
    };
    a.createTodo = [self](const std::string& title, std::function<void(std::optional<std::string>)> done) {
        if (!self) {
            done(std::string("cancelled"));
            return;
        }
        if (!self->meetingsAPI()) {
            done(std::string("Vellumox is not available in this build."));
            return;
        }
        auto api = self->meetingsAPI_;
        runOffUi(
            self, [api, title] { VellumoxAccountCalls::createTodo(*api, title); },
            [done](Outcome<void> created) {
                done(created.ok() ? std::nullopt : std::optional<std::string>(created.message()));
            });
    };
    a.liveNotes = liveNotes_.get();
    return a;
}

void AppDelegate::openModelSetup() {
    if (!modelSetupWindow_) {
        QPointer<AppDelegate> self(this);
        if (registry_.dictation.modelSetupWindow) {
            modelSetupWindow_ = registry_.dictation.modelSetupWindow(
                *speechModel_,
                [self](const std::string& m) {
                    if (self) self->chooseModel(m);
                },
                [self] {
                    if (self && self->modelSetupWindow_) self->modelSetupWindow_->close();
                });
        } else {
            modelSetupWindow_ =
                makeEmptyState("Speech Model", "Choosing a speech model is not available in this build.");
        }
    }
    if (modelSetupWindow_) {
        centreOnScreen(modelSetupWindow_);
        modelSetupWindow_->show();
        modelSetupWindow_->raise();
        modelSetupWindow_->activateWindow();
    }
}

void AppDelegate::toggleTodo() {
    if (!controller_) return;
    const DictationState state = controller_->state();
    if (state.kind == DictationState::Kind::idle) {
        const Settings s = controller_->settings();
        if (s.actionKeyCode == s.dictationKeyCode) {
            controller_->surfaceActionNotConfigured();
        } else {
            controller_->handlePress(s.actionKeyCode);
        }
    } else if (state.kind == DictationState::Kind::recording && state.mode == DictationMode::todo) {
        controller_->finishRecording(DictationMode::todo);
    }
}

// ---- Software updates ------------------------------------------------

void AppDelegate::updaterDidFindValidUpdate(const std::string& displayVersion) {
    model_->setUpdate(AppUpdate{displayVersion});
}

void AppDelegate::updaterDidNotFindUpdate() { model_->setUpdate(std::nullopt); }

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

int runApplication(int& argc, char** argv, neighbours::Registry registry) {
    QApplication app(argc, argv);
    setApplicationIdentity();
    // One program per session: a second launch brings this one forward.
    SingleInstance instance;
    if (instance.claim() == SingleInstance::Role::secondary) {
        std::cout << "Vellumox Dadez is already running; brought it forward." << std::endl;
        return 0;
    }
    // Stock widgets draw from the palettes of the design tokens.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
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
    delegate.applicationDidFinishLaunching();
    return app.exec();
}

int runTodoPreview(int& argc, char** argv, bool edit, const neighbours::Registry& registry) {
    QApplication app(argc, argv);
    setApplicationIdentity();
    QApplication::setQuitOnLastWindowClosed(false);
    if (!registry.dictation.todoConfirmCard) {
        std::cout << "todo-hud-preview: not available in this build" << std::endl;
        return 1;
    }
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
