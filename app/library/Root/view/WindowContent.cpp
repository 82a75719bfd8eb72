/*
 * Assembles the main window's widget tree from the pointers and factories in a WindowContent. The
 * root model is given closures that query the navigation on demand, and the root view is given one
 * factory per surface, so a surface's models and widgets exist only once that surface is asked
 * for. Requests to open a meeting go back through the navigation as a workspace route. The library
 * surface copies outside state into its model once at the start and again on every change signal,
 * while its transcript shelf is kept across rebuilds.
 */
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include "app/Meetings/Library/LibraryInterfaces.hpp"
#include "app/ScreenshotMarkup/ScreenshotInterfaces.hpp"
#include "app/core/AccountModel.hpp"
#include "app/core/FileReveal.hpp"
#include "app/core/Permissions.hpp"
#include "app/core/PermissionsModel.hpp"
#include "app/core/RemoteImage.hpp"
#include "app/core/SettingsStore.hpp"
#include "app/core/UiDispatch.hpp"
#include "app/dictation/DictationInterfaces.hpp"
#include "app/library/ControlPanel/view/ControlPanelView.hpp"
#include "app/library/ControlPanel/view/PageKit.hpp"
#include "app/library/ControlPanel/view/SetupCards.hpp"
#include "app/library/History/view/RecentDictationsView.hpp"
#include "app/library/History/view/SpokenTodosView.hpp"
#include "app/library/LibraryInterfaces.hpp"
#include "app/library/MeetingsLibraryModel.hpp"
#include "app/library/Root/view/RootView.hpp"
#include "app/library/view/LibraryViews.hpp"
#include "app/recognition/SpeechModelStatus.hpp"

namespace vd::app::library {

namespace {

// Shows MEETING's page, or the live page without one.
void routeTo(WindowNavigation* app, const std::optional<StoredMeeting>& meeting) {
    // Without a navigation object the request is dropped, so callers may pass their pointer on
    // untested.
    if (!app) return;
    // The route gets its own shared, constant copy of the meeting, so the caller's reference need
    // not outlive this call.
    if (meeting)
        app->setWorkspaceRoute(
            WorkspaceRoute{WorkspaceRoute::Kind::stored, std::make_shared<const StoredMeeting>(*meeting)});
    else app->setWorkspaceRoute(WorkspaceRoute{WorkspaceRoute::Kind::live, nullptr});
}

// Pictures for avatars, fetched off the UI thread; DONE gets an empty image
// on failure.
controlpanel::InitialsAvatar::ImageLoader avatarImageLoader() {
    return [](const std::string& url, std::function<void(const QImage&)> done) {
        // The application is the context here, not the avatar that asked, so nothing in this call
        // ties the answer to that avatar's life. A fetch without a value is turned into a null
        // QImage, so DONE has a single case to test.
        runOffUi(
            qApp, [url] { return RemoteImage().fetch(url); },
            [done = std::move(done)](Outcome<QImage> image) { done(image.value.value_or(QImage())); });
    };
}

// The window's navigation and the session and player, as the root model
// follows them.
RootModel::Services rootServices(const WindowContent& inputs) {
    RootModel::Services s;
    WindowNavigation* app = inputs.navigation;
    s.navigation = inputs.navigationModel;
    // With no navigation these functions stay empty. With one, each call asks the navigation
    // again, so no answer is a stale copy from when the window was built.
    if (app) {
        s.showingSettings = [app] { return app->showingSettings(); };
        s.setShowingSettings = [app](bool v) { app->setShowingSettings(v); };
        s.section = [app] { return app->section(); };
        s.selectSection = [app](PanelSection v) { app->setSection(v); };
        s.lastDadezSection = [app] { return app->lastDadezSection(); };
        s.routed = [app] { return app->workspaceRoute().has_value(); };
        // Narrower than routed: a stored meeting's route makes routed true and this false, and no
        // route at all makes both false.
        s.liveRouted = [app] {
            const auto route = app->workspaceRoute();
            return route && route->kind == WorkspaceRoute::Kind::live;
        };
        s.openRoute = [app](const std::optional<StoredMeeting>& meeting) { routeTo(app, meeting); };
        s.openMeetings = [app] { app->openMeetings(); };
        s.updateAvailable = [app] { return app->offeredUpdateVersion().has_value(); };
    }
    // Left unset without stores. Otherwise the handler is handed on, and whatever the stores
    // return for the observation goes back to the caller.
    if (DictationStores* stores = inputs.stores) {
        s.observeSuggestionCount = [stores](std::function<void(int)> handler) {
            return stores->observePendingSuggestionCount(std::move(handler));
        };
    }
    s.account = inputs.account;
    s.session = inputs.session;
    s.playback = inputs.playback;
    return s;
}

// The control panel and its pages over the program's stores and models.
controlpanel::ControlPanelView::Inputs controlPanelInputs(const WindowContent& inputs,
                                                          std::shared_ptr<SettingsStore> settings,
                                                          std::shared_ptr<Notifier> notifier) {
    controlpanel::ControlPanelView::Inputs in;
    WindowNavigation* app = inputs.navigation;
    auto& panel = in.panel;
    panel.navigation = inputs.navigationModel;
    if (app) {
        panel.section = [app] { return app->section(); };
        panel.selectSection = [app](PanelSection v) { app->setSection(v); };
        panel.offeredUpdate = [app] { return app->offeredUpdateVersion(); };
    }
    panel.dictation = inputs.dictation;
    panel.speechModel = inputs.speechModel;
    panel.account = inputs.account;
    panel.actions = inputs.actions;
    panel.version = inputs.version;
    in.dictionary.stores = inputs.stores;
    in.snippets.stores = inputs.stores;
    auto& page = in.settings;
    page.settings = settings.get();
    page.account = inputs.account;
    page.keyChoices = inputs.keyChoices;
    // A folder that cannot be read says no amount, rather than none.
    page.videoBytes = [] { return MeetingStore::totalVideoBytes(MeetingStore::directory()); };
    // Without a coordinator the shortcut hooks and the screenshots page factory all stay empty.
    if (ScreenshotCoordinator* shots = inputs.screenshots) {
        page.desktopShortcutsOn = [shots] { return shots->desktopShortcutsOn(); };
        page.presentShortcutGuide = [shots] { shots->showShortcutGuide(); };
        in.screenshots = [shots] { return shots->makeLibraryPage(nullptr); };
    }
    // The desktop's keyboard settings hold its own screenshot keys.
    page.openKeyboardShortcuts = [] { return Permissions::openSettings(Permissions::Kind::inputMonitoring); };
    page.version = inputs.version;
    in.profile.settings = settings.get();
    in.profile.account = inputs.account;
    in.profile.notifier = std::move(notifier);
    in.avatarImage = avatarImageLoader();
    in.insights.dictation = inputs.dictation;
    in.insights.styleSummary = inputs.styleSummary;
    in.micCheck = inputs.micCheck;
    // This runs long after the function has returned, so it captures the single members by value
    // and never the INPUTS reference. The permissions model is held through a QPointer, which
    // reads as null once that model is destroyed.
    in.recent = [dictation = inputs.dictation, speechModel = inputs.speechModel,
                 openModelSetup = inputs.actions.openModelSetup, permissions = QPointer<PermissionsModel>(inputs.permissions),
                 checklist = inputs.permissionChecklist]() -> QWidget* {
        history::RecentDictationsView::Inputs recent;
        recent.model.dictation = dictation;
        recent.speechModel = speechModel;
        // Above the history while the model is not ready: what it is doing,
        // or the way to choose one.
        if (speechModel) {
            recent.modelStatusCard = [speechModel, openModelSetup]() -> QWidget* {
                return new controlpanel::ModelStatusCard({speechModel, {}, openModelSetup});
            };
        }
        // And while a grant dictation needs is missing or the model is not
        // ready: the checklist, to grant what is missing from here.
        if (permissions && checklist) {
            // The checklist is asked for anew whenever a card is made, so a rebuilt card does not
            // show the earlier one's content.
            recent.permissionsCard = [checklist] { return new controlpanel::PermissionsCard(checklist()); };
            recent.readiness = permissions;
            // A missing speech model counts as ready, and a permissions model that has gone counts
            // as all granted. With accessibility and input monitoring granted but the microphone
            // refused, the answer is false even when the model is ready.
            recent.allReady = [permissions, speechModel] {
                const bool modelReady = !speechModel || speechModel->state().kind == ModelPrepareState::Kind::ready;
                return !permissions || (permissions->accessibility() && permissions->inputMonitoring() &&
                                        permissions->microphone() && modelReady);
            };
        }
        return new history::RecentDictationsView(std::move(recent));
    };
    // APP is a plain pointer that cannot tell when its object is gone, so the navigation model,
    // watched by a QPointer, stands in for it. If that model is null or destroyed, openProfile
    // does nothing.
    in.assistant = [dictation = inputs.dictation, account = inputs.account, app,
                    owner = QPointer<ViewModel>(inputs.navigationModel)]() -> QWidget* {
        history::SpokenTodosView::Inputs todos;
        todos.dictation = dictation;
        todos.account = account;
        todos.openProfile = [app, owner] {
            if (app && owner) app->setSection(PanelSection::profile);
        };
        return new history::SpokenTodosView(std::move(todos));
    };
    return in;
}

// The meetings library, made afresh each time the window comes back to it:
// the list is read again, and TRANSCRIPTS reads again each transcript that
// changed.
QWidget* makeLibrarySurface(const WindowContent& inputs, std::shared_ptr<StoredMeetings> store,
                            std::shared_ptr<TranscriptShelf> transcripts,
                            const std::function<std::shared_ptr<SettingsStore>()>& settings,
                            std::shared_ptr<Notifier> notifier) {
    // Everything made below hangs from this widget, so deleting it ends the model, the view and
    // their connections together.
    auto* root = new QWidget;
    MeetingsLibraryModel::Services services;
    services.store = std::move(store);
    services.transcripts = std::move(transcripts);
    services.session = inputs.session;
    services.notifier = notifier;
    // The provider is called at each use, so a base URL changed in the settings applies without
    // rebuilding the library.
    services.webBaseURL = [settings] { return settings()->current().webBaseURL(); };
    AccountModel* account = inputs.account;
    services.accountName = [account] { return accountName(account); };
    WindowNavigation* app = inputs.navigation;
    // routeTo tests APP itself; the two closures after this one have to do so on their own.
    services.open = [app](const StoredMeeting& meeting) { routeTo(app, meeting); };
    services.setPendingSeek = [app](std::int64_t ms) {
        if (app) app->setPendingSeekMs(ms);
    };
    services.clearDetection = [app] {
        if (app) app->clearDetectedMeeting();
    };
    services.ignoreDetection = inputs.ignoreDetection;
    services.reveal = [](const std::filesystem::path& file, RevealFailed failed) {
        revealInFileManager(file, std::move(failed));
    };
    services.playback = inputs.playback;
    services.posterFrame = moviePoster;
    PermissionsModel* permissions = inputs.permissions;
    // The request runs off the UI thread and its result is ignored. The refresh reads the grants
    // again, and the model hears of a new one through the permissions model's change signal and
    // the follow function below.
    services.enableMeetingAudio = [root, permissions] {
        runOffUi(
            root, [] { return Permissions::request(Permissions::Kind::systemAudio); },
            [permissions](auto) {
                if (permissions) permissions->refresh();
            });
    };
    auto* model = new MeetingsLibraryModel(std::move(services), root);
    // Sets all three values whichever source changed, so one function serves every signal. The
    // fallbacks differ: without an account the model is not connected, but without a permissions
    // model the audio grant is taken as given.
    const auto follow = [model, app, permissions, account] {
        model->setDetectedMeeting(app ? app->detectedMeetingName() : std::nullopt);
        // A sign-in the service refused offers what none does: its actions would fail.
        model->setConnected(account && account->signedIn());
        // Meeting audio needs the default output's monitor source.
        model->setScreenRecording(!permissions || permissions->systemAudio());
    };
    // The signals only report later changes, so the first values are set by hand, before the view
    // is built on the model.
    follow();
    // The library's model is the context of these connections, so they end with it. Otherwise each
    // rebuilt library would leave behind a connection calling into a deleted model.
    if (ViewModel* navigation = inputs.navigationModel)
        QObject::connect(navigation, &ViewModel::changed, model, follow);
    if (permissions) QObject::connect(permissions, &ViewModel::changed, model, follow);
    if (account) QObject::connect(account, &ViewModel::changed, model, follow);
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new MeetingsLibraryView(*model, root);
    // The slot is found by its object name. If the view renames it or gives it no layout, the
    // status pill is left out without any error.
    if (auto* slot = view->findChild<QWidget*>(QStringLiteral("dictationStatusSlot")); slot && slot->layout())
        slot->layout()->addWidget(new controlpanel::StatusPillView(inputs.dictation, inputs.speechModel, slot));
    layout->addWidget(view);
    return root;
}

}  // namespace

// Returns a widget without a parent, which the caller must take over. CONTENT is copied into the
// surface factories, but the objects behind its plain pointers are not, so they have to outlive
// the returned view.
QWidget* makeWindowContent(WindowContent content) {
    RootView::Surfaces surfaces;
    // One shelf for every rebuild of the library, so a search after coming
    // back reads only the transcripts that changed.
    auto shelf = std::make_shared<std::shared_ptr<TranscriptShelf>>();
    // The outer pointer is a box shared by all copies of this closure, and it lets a closure with
    // constant captures fill in the shelf. The first visit to the library makes the shelf; the
    // second finds the box full and reuses it.
    surfaces.library = [content, shelf]() -> QWidget* {
        // The shelf only reads, off the UI thread: the folder is not made here.
        if (!*shelf) *shelf = std::make_shared<TranscriptShelf>(MeetingStore::directoryPath());
        // The meetings provider is optional and yields a null store when unset. The settings
        // provider is called without a test, so it must be set.
        return makeLibrarySurface(content, content.storedMeetings ? content.storedMeetings() : nullptr, *shelf,
                                  content.settings, content.notifier);
    };
    surfaces.meetingPage = content.meetingPage;
    surfaces.controlPanel = [content]() -> QWidget* {
        return new controlpanel::ControlPanelView(controlPanelInputs(content, content.settings(), content.notifier));
    };
    // The view takes the model by reference in its constructor, so the model has to be made first,
    // without a parent. Giving it to the view afterwards makes the view its owner, and the caller
    // has only one object to delete.
    auto* model = new RootModel(rootServices(content));
    auto* view = new RootView(*model, std::move(surfaces), avatarImageLoader());
    model->setParent(view);
    return view;
}

}  // namespace vd::app::library
