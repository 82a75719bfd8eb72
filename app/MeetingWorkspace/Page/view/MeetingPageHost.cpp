#include "app/MeetingWorkspace/Page/view/MeetingPageHost.hpp"

#include <stdexcept>

namespace vd::app::workspace::page {

MeetingPageHost::MeetingPageHost(MeetingPageServices pageServices, QWidget* parent)
    : QWidget(parent), page_(std::move(pageServices)) {
    SettingsStore* settings = page_.settings;
    workspace::MeetingWorkspaceModel::Services services;
    services.session = page_.session;
    services.playback = page_.player;
    services.accountName = [account = QPointer<AccountModel>(page_.account)] { return vd::app::accountName(account); };
    // A meeting without a transcript file has none; one whose file does
    // not read fails, so the page says so instead of showing it as empty.
    services.transcript = [](const std::string& id) {
        const std::filesystem::path folder = MeetingStore::directory();
        const std::filesystem::path file = folder / MeetingStore::segmentsFileName(id);
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec))) return std::vector<LiveSegment>{};
        try {
            return MeetingStore::loadSegments(folder, id);
        } catch (const std::exception& e) {
            throw std::runtime_error(file.filename().string() + " (" + e.what() + ")");
        }
    };
    services.reveal = [](const std::filesystem::path& file, RevealFailed failed) {
        revealInFileManager(file, std::move(failed));
    };
    services.directory = MeetingStore::directoryPath();
    services.files = page_.files;
    services.filesQueue = page_.filesQueue;
    services.unsavedNotes = page_.unsavedNotes;
    services.notify = [notifier = page_.notifier](const std::string& title, const std::string& body) {
        if (notifier) notifier->post(title, body);
    };
    services.openRecording = workspace::ScreenRecordingPlayback::playerOpener();
    services.trimRecording = [this, library = page_.library](const StoredMeeting& meeting) {
        trim(meeting, library());
    };
    // A page made without the library writes no record.
    if (page_.library)
        services.updateRecord = [library = page_.library](const std::string& id,
                                                          std::function<void(StoredMeeting&)> change,
                                                          std::function<void(Outcome<bool>)> done) {
            const std::shared_ptr<StoredMeetings> held = library();
            if (!held) {
                if (done) done({std::nullopt, std::make_exception_ptr(std::runtime_error("the library is closed"))});
                return;
            }
            held->update(id, std::move(change), std::move(done));
        };
    services.leave = [app = page_.navigation, alive = navigationAlive()] {
        if (alive()) app->setWorkspaceRoute(std::nullopt);
    };
    services.openStored = [app = page_.navigation, alive = navigationAlive()](
                              std::shared_ptr<const StoredMeeting> meeting) {
        if (alive()) app->setWorkspaceRoute(WorkspaceRoute{WorkspaceRoute::Kind::stored, std::move(meeting)});
    };
    services.openPrivacySettings = [](Permissions::Kind kind) { Permissions::openSettings(kind); };
    services.takePendingSeekMs = [app = page_.navigation,
                                  alive = navigationAlive()]() -> std::optional<std::int64_t> {
        if (!alive()) return std::nullopt;
        const auto ms = app->pendingSeekMs();
        if (ms) app->setPendingSeekMs(std::nullopt);
        return ms;
    };
    if (settings) {
        // Signed in as the rest of the page counts it: a session the
        // service refused co-edits nothing.
        services.connected = signedInReader();
        services.webBaseURL = [settings] { return settings->current().webBaseURL(); };
    }
    // Live co-editing runs on the shell's one sync, bound to this page's
    // web notes editor.
    services.runLiveNotes = [this](const std::optional<workspace::MeetingWorkspaceModel::LiveNotesTarget>& target) {
        runLiveNotes(target);
    };
    services.stopLiveNotes = [this] { stopLiveNotes(); };
    // Co-editing sends only notes that are in the meeting's files.
    services.notesWriting = [this](const std::string& id) {
        if (auto* sync = liveSync(); sync && liveBound_) sync->writing(id);
    };
    // Written off the UI thread, possibly after the page let go of the sync
    // as it closed: what reached the files is still the sync's to send
    // while it works with that meeting.
    services.notesWritten = [sync = QPointer(page_.liveSync), page = QPointer<MeetingPageHost>(this)](
                                const std::string& id, const std::string& html) {
        if (sync) sync->written(id, html);
        // The footer's agenda status follows the notes as written.
        if (page) page->notesWrittenFor(id, html);
    };
    // A stopped recording filed into the service sends its approved tasks,
    // notes and speaker names through the parts of the page that own them.
    services.sendApprovedTasks = [this](const StoredMeeting& meeting) {
        if (parts_.review) parts_.review->sendApprovedTasks(meeting);
    };
    services.pushNotes = [this](const StoredMeeting& meeting) {
        if (!parts_.review) return;
        parts_.review->pushNotes(meeting, [page = QPointer<MeetingPageHost>(this)](const StoredMeeting& stored) {
            if (!page) return;
            page->model_->meetingUpdated(stored);
            // A co-edited push changes the memo, not the record.
            page->readAgendaCopy();
        });
    };
    services.pushSpeakerNames = [this](const StoredMeeting& meeting) {
        if (parts_.naming) parts_.naming->pushSpeakerNames(meeting);
    };
    model_ = std::make_unique<workspace::MeetingWorkspaceModel>(std::move(services));
    // Signed in (or out) with the page open: the lanes rename the
    // microphone's speaker as the transcript does.
    if (page_.account)
        connect(page_.account, &ViewModel::changed, this, [this] {
            if (model_) model_->accountChanged();
        });
    if (page_.jots) page_.jots->attach(model_.get());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new workspace::MeetingWorkspaceView(*model_, this);
    layout->addWidget(view_);
    if (page_.session) buildLiveTop(settings);
    connect(model_.get(), &ViewModel::changed, this, [this] { syncNotes(); });
    if (PageNavigation* app = page_.navigation) {
        if (page_.navigationModel)
            connect(page_.navigationModel, &ViewModel::changed, this,
                    [this, app] { follow(app->workspaceRoute()); });
        follow(app->workspaceRoute());
    }
}

MeetingPageHost::~MeetingPageHost() {
    if (page_.jots) page_.jots->detach(model_.get());
    finishWebNotes();
    model_->pageClosing();
    dropNotesEditor();
    dropParts();
    delete view_;
}

// Whether the navigation is still there: it goes with its owner.
std::function<bool()> MeetingPageHost::navigationAlive() const {
    return [app = page_.navigation, owner = QPointer<ViewModel>(page_.navigationModel),
            owned = page_.navigationModel != nullptr] { return app && (!owned || owner); };
}

// The trim sheet over the meeting's record; once a range is stored the
// page shows the meeting as trimmed.
void MeetingPageHost::trim(const StoredMeeting& meeting, std::shared_ptr<StoredMeetings> library) {
    workspace::RecordingTrimModel::Services services;
    services.directory = MeetingStore::directoryPath();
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
    // The page's player was paused for the sheet: however the sheet
    // goes, the meeting as stored now is in the player (a saved trim has
    // reloaded it already, and loading it again keeps it).
    connect(sheet, &QDialog::finished, this, [this] {
        if (auto* player = model_->playback(); player && model_->stored()) player->load(*model_->stored());
    });
    sheet->present();
}

void MeetingPageHost::follow(const std::optional<WorkspaceRoute>& route) {
    if (route == route_) return;
    if (leavesMeeting(route)) finishWebNotes();
    model_->pageClosing();
    route_ = route;
    if (!route) model_->showNothing();
    else if (route->kind == WorkspaceRoute::Kind::live) model_->showLive();
    else if (route->meeting) model_->showStored(currentRecord(route->meeting));
    syncNotes();
}

// The library's record of MEETING as it stands now. A route keeps the
// record it was opened with, from before the page trimmed, renamed or
// linked it; a page made again over it (back from Settings) shows what
// is stored.
// The route's own record when it is still what is stored.
std::shared_ptr<const StoredMeeting> MeetingPageHost::currentRecord(
    const std::shared_ptr<const StoredMeeting>& meeting) const {
    const auto library = page_.library ? page_.library() : nullptr;
    if (!library) return meeting;
    std::shared_ptr<const StoredMeeting> current = meeting;
    // The current list comes at once; the subscription ends here.
    library->observeMeetings([&](const std::vector<StoredMeeting>& meetings) {
        const auto it = std::find_if(meetings.begin(), meetings.end(),
                                     [&](const StoredMeeting& m) { return m.id == meeting->id; });
        if (it != meetings.end() && *it != *meeting) current = std::make_shared<const StoredMeeting>(*it);
    });
    return current;
}

// Whether ROUTE shows another meeting than the page does (its notes
// editor goes).
bool MeetingPageHost::leavesMeeting(const std::optional<WorkspaceRoute>& route) const {
    if (!route || !route_ || route->kind != route_->kind) return true;
    if (route->kind == WorkspaceRoute::Kind::live) return false;
    return !route->meeting || !route_->meeting || route->meeting->id != route_->meeting->id;
}

// The service's web address from the settings, read at each use.
std::function<std::string()> MeetingPageHost::webBase() const {
    return [settings = page_.settings]() -> std::string {
        return settings ? settings->current().webBaseURL() : std::string();
    };
}

std::optional<std::string> MeetingPageHost::accountName() const { return vd::app::accountName(page_.account); }

bool MeetingPageHost::signedIn() const { return signedInReader()(); }

std::function<bool()> MeetingPageHost::signedInReader() const {
    return [settings = page_.settings, account = QPointer<AccountModel>(page_.account)] {
        return AccountModel::signedInWith(settings && settings->current().signedIn(), account.data());
    };
}

// Watches PART's changes once per identity (the parts other builders
// make are read when they exist).
void MeetingPageHost::watchPart(QObject* part, void (MeetingPageHost::*refresh)()) {
    if (!part || !parts_.owner) return;
    for (const auto& seen : destinationState_.watched)
        if (seen == part) return;
    destinationState_.watched.emplace_back(part);
    if (auto* model = qobject_cast<ViewModel*>(part))
        connect(model, &ViewModel::changed, parts_.owner, [this, refresh] { (this->*refresh)(); });
}

}  // namespace vd::app::workspace::page

namespace vd::app::workspace {

QWidget* makeMeetingPage(MeetingPageServices services, QWidget* parent) {
    return new page::MeetingPageHost(std::move(services), parent);
}

void warmUpWebNotes() {
    if (page::webNotesCanStart()) webnotes::WebNotesEditor::warmUp();
}

}  // namespace vd::app::workspace
