#pragma once

// The composition root of the running application: builds the long-lived
// objects from the registry it is given, wires them together at launch in a
// fixed order, owns the status item with its menu, the main menu and the
// main window, and keeps the application alive when the last window closes.
// Main thread only.

#include <QAction>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/core/AccountModel.hpp"
#include "app/core/DictationStatusModel.hpp"
#include "app/core/PermissionsModel.hpp"
#include "app/core/SettingsStore.hpp"
#include "app/recognition/SpeechModelStatus.hpp"
#include "app/shell/AppModel.hpp"
#include "app/shell/Registry.hpp"

class QAction;
class QIcon;
class QMenu;
class QMenuBar;
class QSystemTrayIcon;
class QWidget;

namespace vd::app {

class MainWindow;
class UpdateController;
class VellumoxClient;

class AppDelegate : public QObject {
    Q_OBJECT
public:
    struct Options {
        std::string feedURL;        // the update feed; empty: none
        std::string version = "0";  // this program's version
        bool startUpdater = true;   // begin the scheduled update checks
    };

    AppDelegate(Options options, Registry registry, QObject* parent = nullptr);
    ~AppDelegate() override;

    // The start-up sequence.
    void applicationDidFinishLaunching();
    // A second launch or a click on the program's icon: the window comes back.
    void applicationShouldHandleReopen();
    // A desktop shortcut's tap of the dictation key (the action key's when
    // ACTION), through another launch.
    void toggleDictation(bool action);
    void applicationDidBecomeActive();
    // Hears out the filings of to-dos still on their way, for at most
    // kTodoQuitWaitMs, so what they file is in the history the program
    // leaves. Runs as the application quits.
    void letTodosArrive();
    static constexpr int kTodoQuitWaitMs = 10000;

    void loadAccount();
    void startPermissionPolling();
    void applyScreenshotSettings();
    // The settings reload routine (wizard, main window).
    void reloadSettings();
    void chooseModel(const std::string& model);
    // Prepares the chosen model, through the dictation controller.
    void prepareChosenModel();
    // What the status line says while no dictation is under way: the speech
    // model's real state.
    QString idleStatusText() const;

    // Menus and status item.
    void setUpMainMenu();
    void setUpStatusItem();
    void menuWillOpen();
    // Shows and names the screenshot commands of a menu as it opens.
    void refreshScreenshotItems(QAction* area, QAction* screen, QAction* markUp);
    void refreshMeetingItem();
    void refreshRecentMenuItems(QMenu* menu);
    void fileRecentMeeting();

    // Menu actions.
    void toggleMeetingAction();
    void captureAreaAction();
    void captureScreenAction();
    void editLastScreenshot();
    // The main window on its profile page, where the account is signed in.
    void openProfile();
    void showWindowAction();
    // The status line: the model picker while the model is not ready.
    void statusLineAction();
    void openSettings();
    void checkForUpdatesAction();
    // Ends the program; while notes that could not be written wait in
    // memory, a card asks first, and Cancel keeps the program running.
    void quit();
    // That card, while it is open.
    QWidget* quitQuestion() const { return quitQuestion_; }
    void openRecentMeeting(QAction* sender);
    // The library's "ignore" of a call detected in another program: no
    // prompt for it for ten minutes.
    void ignoreDetection();

    // Dictation wiring.
    void wireController();
    void render(const DictationState& state);
    void driveHUD(const DictationState& state);
    void acceptSuggestion(const std::string& word);
    void acceptCorrection(const std::string& heard, const std::string& corrected);
    void submitTodo(const TodoDraft& draft);
    // Shows DRAFT on the confirm card, in place of what it shows, with NOTE
    // under it when not empty.
    void presentTodo(const TodoDraft& draft, const std::string& note = {});
    // Shows the to-do whose filing failed on the card again, unless a
    // recording or a newer to-do is on show.
    void offerTodoAgain();
    // As long as the overlay shows a message.
    static constexpr int kOfferTodoAgainAfterMs = 2400;

    // The main window and what its views are given.
    void setUpWindow();
    PanelActions panelActions();
    void openModelSetup();
    void toggleTodo();

    // Software updates.
    void updaterDidFindValidUpdate(const std::string& displayVersion);
    void updaterDidNotFindUpdate();

    // Read access for the views and for tests.
    AppModel& model() { return *model_; }
    PermissionsModel& permissions() { return *permissions_; }
    AccountModel& account() { return *account_; }
    DictationStatusModel& dictation() { return *dictation_; }
    SpeechModelStatus& speechModel() { return *speechModel_; }
    MainWindow* window() const { return window_; }
    QSystemTrayIcon* statusItem() const { return statusItem_; }
    QMenu* statusMenu() const { return statusMenu_; }
    QMenuBar* mainMenu() const;
    UpdateController* updater() const { return updater_; }
    QWidget* setupWizard() const { return setupWizard_; }
    QWidget* modelSetupWindow() const { return modelSetupWindow_; }
    // The About box while it is open.
    QWidget* aboutBox() const { return aboutBox_; }
    void showAboutBox();
    // The symbol name last shown by the status item.
    const QString& statusSymbol() const { return statusSymbol_; }

    // Service objects, made on first use.
    ServiceRequests* meetingsAPI();
    RecordingSession* meetings();
    MeetingPanel* meetingPanel();
    webnotes::NotesLiveSync* liveNotes();

signals:
    // The program is about to end at the user's word.
    void quitting();

private:
    void quitNow();
    void prepareCandidate(const std::string& model);
    void handleRecordingState(const RecordingState& state);
    void handleSegments(const std::vector<LiveSegment>& segments);
    void sweepOrphanedFiles();
    void resendPendingNotes();
    // Runs the registry's warm-up once the program has been up a while.
    void scheduleWarmUp();
    static constexpr int kWarmUpDelayMs = 3000;
    QAction* statusAction(int tag) const;
    void bringWindowForward();

    Options options_;
    Registry registry_;
    std::shared_ptr<SettingsStore> settingsStore_;
    std::shared_ptr<Notifier> notifier_;
    std::shared_ptr<LegalAcceptance> terms_;
    SettingsStore& settings_;
    Subscription settingsWatch_;

    QSystemTrayIcon* statusItem_ = nullptr;
    QMenu* statusMenu_ = nullptr;
    QMenuBar* pendingMenuBar_ = nullptr;
    MainWindow* window_ = nullptr;
    std::unique_ptr<DictationStores> stores_;
    std::unique_ptr<DictationController> controller_;
    // Prepares a model picked to replace a working one, beside it.
    std::unique_ptr<ModelPreparer> candidatePreparer_;
    DictationState lastDictationState_ = DictationState::idle();
    bool launched_ = false;
    // The account's refusal as last seen, to tell when it ends.
    bool refusalSeen_ = false;
    std::unique_ptr<MeetingDetector> meetingDetector_;
    std::shared_ptr<ServiceRequests> meetingsAPI_;
    std::unique_ptr<webnotes::NotesLiveSync> liveNotes_;
    std::unique_ptr<RecordingSession> meetings_;
    std::unique_ptr<MeetingPanel> meetingPanel_;
    std::unique_ptr<workspace::PlaybackController> playback_;
    Subscription meetingStateWatch_;
    Subscription recentsWatch_;
    std::shared_ptr<RecentMeetings> recentMeetings_;
    std::vector<RecentMeeting> recentList_;
    Subscription recentListWatch_;
    Subscription segmentsWatch_;
    std::unique_ptr<RecordingReminder> recordingReminder_;
    std::unique_ptr<RecordingReminderBanner> reminderBanner_;
    std::unique_ptr<DictationOverlay> hud_;
    std::unique_ptr<SuggestionPrompt> suggestionHUD_;
    std::unique_ptr<TodoConfirmCard> todoHUD_;
    // Confirmed to-dos whose filing failed, with why, in the order they are
    // to come back on the card; the one the card last showed again.
    struct TodoAgain {
        TodoDraft draft;
        std::string note;
    };
    std::deque<TodoAgain> todosToOfferAgain_;
    std::optional<TodoAgain> todoOfferedAgain_;
    std::unique_ptr<ScreenshotCoordinator> screenshots_;
    const Settings& freshSettings();
    void applySettingsToModels(const Settings& settings);
    SetupModels setupModels();

    std::unique_ptr<AppModel> model_;
    std::unique_ptr<PermissionsModel> permissions_;
    std::unique_ptr<AccountModel> account_;
    // The sign-in whose account load is under way (its refresh token, or
    // its access token where it has none): a sign-in stores its tokens
    // (which the settings watch hears) and then reloads the settings, and
    // both ask for the account; the service is asked once.
    std::optional<std::string> accountLoading_;
    std::unique_ptr<DictationStatusModel> dictation_;
    std::unique_ptr<SpeechModelStatus> speechModel_;
    UpdateController* updater_ = nullptr;
    QPointer<QWidget> modelSetupWindow_;
    QPointer<QWidget> setupWizard_;
    QPointer<QWidget> aboutBox_;
    QPointer<QWidget> quitQuestion_;
    std::vector<QAction*> recentMenuItems_;
    // The main menu's meeting command, which names what Ctrl+R does there.
    QPointer<QAction> mainMeetingItem_;
    // The main menu's screenshot commands: the status menu's, for desktops
    // that show no tray.
    QPointer<QAction> mainCaptureArea_, mainCaptureScreen_, mainMarkUp_;
    // The titles of the stored meetings by id: a recent entry shows its
    // meeting's title as it is now (renamed on its page), not the one filed.
    std::map<std::string, std::string> meetingTitles_;
    // The ids of the library's meetings as last listed.
    std::set<std::string> storedMeetingIds_;
    Subscription meetingTitlesWatch_;
    // While the recordings folder cannot be read, its empty list says
    // nothing of what is gone.
    bool meetingListingFailed_ = false;
    Subscription meetingListingWatch_;
    QString statusSymbol_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Names the application so that its user defaults (QSettings, e.g. the
// appearance choice) are kept in the settings folder; also gives it its
// display name, version, desktop entry name and window icon. Call right
// after the application object exists.
void setApplicationIdentity();

// The program's icon: the application mark, or a drawn stand-in without it.
QIcon applicationIcon();

// The status item's image of a symbol: the glyph in the desktop's ink with a
// rim in the opposite tone, visible on dark and light panels alike.
QIcon statusSymbolIcon(const QString& symbol, double pointSize);

// The normal launch: the application object, the delegate and the event
// loop. Returns the loop's exit status.
int runApplication(int& argc, char** argv, Registry registry);

// The to-do confirm card on its own with the sample to-do (EDIT: in its
// edit form). Runs until the card closes.
int runTodoPreview(int& argc, char** argv, bool edit, const Registry& registry);

}  // namespace vd::app
