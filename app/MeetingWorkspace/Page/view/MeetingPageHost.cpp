#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <string_view>

#include "app/DesignSystem/DadezAppearance.hpp"
#include "app/DesignSystem/StudioButton.hpp"
#include "app/MeetingWorkspace/Insights/InsightsViewInterfaces.hpp"
#include "app/MeetingWorkspace/Live/LiveViewInterfaces.hpp"
#include "app/MeetingWorkspace/MeetingWorkspaceHelpers.hpp"
#include "app/MeetingWorkspace/Notes/NotesViewInterfaces.hpp"
#include "app/MeetingWorkspace/Page/JottedNotes.hpp"
#include "app/MeetingWorkspace/Page/PageInterfaces.hpp"
#include "app/MeetingWorkspace/Page/view/MeetingPageParts.hpp"
#include "app/MeetingWorkspace/Page/view/MeetingWorkspaceView.hpp"
#include "app/MeetingWorkspace/PageParts/PagePartsViewInterfaces.hpp"
#include "app/MeetingWorkspace/Playback/PlaybackViewInterfaces.hpp"
#include "app/MeetingWorkspace/Transcript/TranscriptViewInterfaces.hpp"
#include "app/MeetingWorkspace/Trim/TrimInterfaces.hpp"
#include "app/MeetingWorkspace/WebNotes/WebNotesViewInterfaces.hpp"
#include "app/MeetingPanel/MeetingPanelInterfaces.hpp"
#include "app/Meetings/Capture/CaptureInterfaces.hpp"
#include "app/Meetings/Export/ExportInterfaces.hpp"
#include "app/Meetings/Library/LibraryInterfaces.hpp"
#include "app/Meetings/Transcription/TranscriptionInterfaces.hpp"
#include "app/core/AccountModel.hpp"
#include "app/core/FileReveal.hpp"
#include "app/core/Log.hpp"
#include "app/core/Notifier.hpp"
#include "app/core/Permissions.hpp"
#include "app/core/PermissionsModel.hpp"
#include "app/core/RemoteImage.hpp"
#include "app/core/SettingsStore.hpp"
#include "app/core/UiDispatch.hpp"
#include "platform/net/NetError.hpp"
#include "platform/nl/WordTagger.hpp"

namespace vd::app::workspace {

namespace {

using namespace page;

// What the review page's recap and action items read of the page itself
// (the rest comes from parts that announce their changes).
struct ReviewSectionInputs {
    std::string title;
    std::shared_ptr<const StoredMeeting> stored;
    bool pushedAgenda = false;
    std::optional<std::string> destination;
    // The page's lanes by key and name, as a fingerprint: a meeting may
    // hold hundreds of thousands of them, not copied at each sync.
    std::uint64_t voices = 0;
    bool connected = false;
    bool operator==(const ReviewSectionInputs&) const = default;
};

// A hash of every voice's key and name, in order (FNV-1a).
std::uint64_t voicesFingerprint(const std::vector<workspace::timeline::Dadez>& voices) {
    std::uint64_t hash = 14695981039346656037ull;
    const auto mix = [&hash](std::string_view text) {
        for (const unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
        hash = (hash ^ 0xffu) * 1099511628211ull;  // ends each text: "ab"+"c" is not "a"+"bc"
    };
    for (const auto& voice : voices) {
        mix(voice.key);
        mix(voice.name);
    }
    return hash ^ voices.size();
}

// The main window's meeting page: owns its model, shows the meeting the
// window's route names, and is the one place that binds the page's
// services and fills its slots.
class MeetingPageHost : public QWidget {
public:
    explicit MeetingPageHost(MeetingPageServices pageServices, QWidget* parent)
        : QWidget(parent), page_(std::move(pageServices)) {
        SettingsStore* settings = page_.settings;
        workspace::MeetingWorkspaceModel::Services services;
        services.session = page_.session;
        services.playback = page_.player;
        services.accountName = [account = QPointer<AccountModel>(page_.account)] { return vd::app::accountName(account); };
        services.transcript = [](const std::string& id) {
            try {
                return MeetingLibrary::loadSegments(MeetingLibrary::directory(), id);
            } catch (const std::exception&) {
                return std::vector<LiveSegment>{};
            }
        };
        services.reveal = [](const std::filesystem::path& file) { revealInFileManager(file); };
        services.directory = MeetingLibrary::directory();
        services.files = page_.files;
        services.filesQueue = page_.filesQueue;
        services.openRecording = workspace::ScreenRecordingPlayback::playerOpener();
        services.trimRecording = [this, library = page_.library](const StoredMeeting& meeting) {
            trim(meeting, library());
        };
        services.updateRecord = [library = page_.library](const std::string& id,
                                                          std::function<void(StoredMeeting&)> change,
                                                          std::function<void(Outcome<bool>)> done) {
            library()->update(id, std::move(change), std::move(done));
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
            services.connected = [settings] { return settings->current().signedIn(); };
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
        services.notesWritten = [this](const std::string& id, const std::string& html) {
            if (auto* sync = liveSync(); sync && liveBound_) sync->written(id, html);
        };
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
    ~MeetingPageHost() override {
        if (page_.jots) page_.jots->detach(model_.get());
        finishWebNotes();
        model_->pageClosing();
        dropNotesEditor();
        dropParts();
        delete view_;
    }

private:
    // Whether the navigation is still there: it goes with its owner.
    std::function<bool()> navigationAlive() const {
        return [app = page_.navigation, owner = QPointer<ViewModel>(page_.navigationModel),
                owned = page_.navigationModel != nullptr] { return app && (!owned || owner); };
    }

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
        // The page's player was paused for the sheet: however the sheet
        // goes, the meeting as stored now is in the player (a saved trim has
        // reloaded it already, and loading it again keeps it).
        connect(sheet, &QDialog::finished, this, [this] {
            if (auto* player = model_->playback(); player && model_->stored()) player->load(*model_->stored());
        });
        sheet->present();
    }

    // The setup card and the live header over the recording session.
    void buildLiveTop(SettingsStore* settings) {
        if (page_.makeMicrophone) microphone_ = page_.makeMicrophone();
        workspace::live::RecordingSetupModel::Services setup;
        setup.session = page_.session;
        setup.microphone = microphone_.get();
        PermissionsModel* permissions = page_.permissions;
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
        header.session = page_.session;
        header.accountName = [account = QPointer<AccountModel>(page_.account)] { return vd::app::accountName(account); };
        header.showFloatingPanel = page_.showFloatingPanel;
        header.openSettings = [](Permissions::Kind kind) { Permissions::openSettings(kind); };
        headerModel_ = std::make_unique<workspace::live::LiveHeaderModel>(std::move(header));
        auto* top = new workspace::live::LivePageTop(
            *setupModel_, *headerModel_,
            [model = model_.get()](const std::string& key) { return model->colorHex(key); });
        // The live header carries the page's way back, drawn for its bar.
        top->setBackButton(view_->makeBackButton(true));
        view_->setLiveTop(top);
    }

    // The native notes editor of the meeting shown, the fallback where the
    // web editor cannot run; its notes are kept as HTML beside the
    // meeting's files.
    QWidget* buildNotes() {
        workspace::MeetingWorkspaceModel* model = model_.get();
        // Saved notes that can't be read stay as they are, as with the web
        // editor: no editor opens over an older copy, so nothing it would
        // save on leaving replaces them, and the card says why.
        auto opened = workspace::notes_pane::editorNotes(model->directory(), model->meetingId());
        nativeReadError_ = opened.error;
        if (opened.error) {
            notesEditor_ = {[] { return false; }, nullptr, [] { return std::string(); }};
            return nullptr;
        }
        notes::NotesEditorController::Services services;
        auto html = [model](const QString& markdown) {
            return notes::agendaHtml(markdown, model->markers()).toStdString();
        };
        // Notes of a filed meeting also go to its agenda, as the web
        // editor's do, through the shell's sync.
        services.onChanged = [this, model, html](const QString& markdown) {
            const auto notes = html(markdown);
            model->notesChanged(notes, markdown.toStdString());
            if (parts_.coverage) parts_.coverage->notesChanged(notes, model->blocks());
            toAgenda(notes);
        };
        services.onFlush = [this, model, html](const QString& markdown) {
            const auto notes = html(markdown);
            model->saveNotes(notes, markdown.toStdString());
            toAgenda(notes);
        };
        services.onMarker = [model](MeetingMarker::Kind kind, const QString& text) {
            model->addMarker(kind, text.toStdString());
        };
        services.latestQuote = [this] { return latestNotesQuote(); };
        auto* controller = new notes::NotesEditorController(std::move(services));
        auto* editor = new notes::NotesTextView(controller, opened.markdown);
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
    std::shared_ptr<const StoredMeeting> currentRecord(const std::shared_ptr<const StoredMeeting>& meeting) const {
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
    bool leavesMeeting(const std::optional<WorkspaceRoute>& route) const {
        if (!route || !route_ || route->kind != route_->kind) return true;
        if (route->kind == WorkspaceRoute::Kind::live) return false;
        return !route->meeting || !route_->meeting || route->meeting->id != route_->meeting->id;
    }

    // The web editor of the meeting being left finishes on its own: what
    // its page still holds (the last keystrokes, their saved state) is
    // written to the meeting's files and handed to co-editing, whose
    // pending save goes to the service before its socket closes.
    void finishWebNotes() {
        webnotes::WebNotesController* controller = parts_.notes;
        const auto id = model_->meetingId();
        if (!webEditor_ || !controller || !controller->ready() || !id || model_->isDeleted()) return;
        if (!page_.files || !page_.filesQueue) return;
        auto library = page_.library ? page_.library() : nullptr;
        const bool coEdited = liveBound_;
        // Written through the page's files, after what the page queued
        // before it.
        controller->onChanged = [files = page_.files, queue = page_.filesQueue, id = *id, library,
                                 sync = QPointer(liveSync()), coEdited](const std::string& html) {
            auto written = std::make_shared<bool>(false);
            queue(
                [files, id, html, written] {
                    try {
                        files->saveNotesHTML(id, html);
                        *written = true;
                    } catch (const std::exception& error) {
                        Log::line("notes: couldn't save the notes of " + id + " as the page closed: " + error.what());
                    }
                },
                [id, html, written, library, sync, coEdited] {
                    if (!*written) return;
                    // Co-editing's last save takes what is now on disk.
                    if (coEdited && sync) sync->written(id, html);
                    if (library)
                        library->update(
                            id,
                            [name = id + ".notes.html"](StoredMeeting& m) {
                                if (!m.notesFile) m.notesFile = name;
                            },
                            [](Outcome<bool>) {});
                });
        };
        controller->onFlush = controller->onChanged;
        controller->onState = [files = page_.files, queue = page_.filesQueue, id = *id](const std::string& state) {
            queue(
                [files, id, state] {
                    try {
                        files->saveNotesState(id, state);
                    } catch (const std::exception& error) {
                        Log::line("notes: couldn't save the notes editor's state of " + id + ": " + error.what());
                    }
                },
                [] {});
        };
        controller->onStateRejected = nullptr;
        controller->onMarker = nullptr;
        controller->onSeek = nullptr;
        controller->latestQuote = nullptr;
        // The page and the model let go of it; the sync stays with it until
        // its last change is in.
        liveBound_ = false;
        parts_.notes = nullptr;
        model_->setNotesEditor({});
        notesEditor_ = {};
        webnotes::WebNotesEditor* editor = webEditor_;
        webEditor_ = nullptr;
        webnotes::WebNotesEditor::finishThenClose(editor, [sync = QPointer(liveSync()), controller, coEdited] {
            if (coEdited && sync) sync->stopFor(controller);
        });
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
        nativeNotes_ = !webNotesCanStart();
        nativeReadError_.reset();
        if (!nativeNotes_) {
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
        // The native editor has its notes at once (the web one reports them
        // when its page is ready): their headings are the agenda from the start.
        if (nativeNotes_ && notesEditor_.html) coverage->notesChanged(notesEditor_.html(), model->blocks());

        // The card's status, hint, error and video follow the page.
        auto refresh = [this, model, stack, card, controller, alive = notesAlive_] {
            if (!*alive) return;
            if (auto in = notesStatusInputs(*model)) {
                // Co-edited notes: a save the agenda refused shows, and
                // until the agenda has acknowledged an edit it is not synced.
                if (auto* sync = liveSync(); sync && liveBound_) {
                    if (sync->saveError()) in->agendaSaveError = QString::fromStdString(*sync->saveError());
                    in->agendaUnsent = sync->unsent();
                }
                in->notesNotOpen = nativeReadError_ || (controller && !controller->ready() && controller->error());
                card->setStatus(workspace::notes_pane::notesStatus(*in));
            }
            card->setFollowUps(workspace::followUpsLine(model->markers()));
            const bool after = model->stage() == workspace::MeetingWorkspaceModel::Stage::after;
            const bool ready = notesEditor_.ready && notesEditor_.ready();
            const bool hint = after && ready && notesEditor_.plainText && notesEditor_.plainText().empty();
            card->setEmptyHintShown(hint);
            // The hint invites typing already: the page's own line would say it twice.
            if (controller) controller->showPlaceholder(!hint);
            card->setError(controller && controller->error()
                               ? std::optional<QString>(QString::fromStdString(*controller->error()))
                               : nativeReadError_);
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
        // The page reports its notes after a pause in the edits (someone
        // else's sooner): they are written as they come, without waiting
        // again, so a remote edit is in the meeting's files within a second.
        controller->onChanged = [this, model](const std::string& html) {
            model->saveNotes(html);
            if (parts_.coverage) parts_.coverage->notesChanged(html, model->blocks());
        };
        controller->onFlush = [model](const std::string& html) { model->saveNotes(html); };
        controller->onState = [model](const std::string& state) { model->saveNotesState(state); };
        controller->onStateRejected = [model](const std::string& why) {
            model->setAsideNotesState(why, [](const std::string& line) { Log::line(line); });
        };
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
        webEditor_ = editor;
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
        auto account = [account = QPointer<AccountModel>(page_.account)] { return vd::app::accountName(account); };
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
        services.speakerName = [model, account](const std::string& key) {
            static const std::vector<std::string> noKeys;
            const auto roster =
                model->roster(model->sharedBlocks(), model->stored() ? model->stored()->speakerKeys : noKeys);
            const auto names = model->assignedSpeakerNames();
            return SpeakerIdentity::displayName(
                key, names.empty() ? std::nullopt : std::optional<SpeakerIdentity::Names>(names), roster->ordinals,
                account());
        };
        services.seek = [this](double ms) { seekNotesPart(ms); };
        services.addTask = [model](const std::string& text, std::optional<std::int64_t> atMs) {
            model->addMarker(MeetingMarker::Kind::task, text, atMs);
        };
        auto* conversation = new workspace::ConversationPanelModel(std::move(services), parts_.owner);
        // The page's transcript, speakers, chat conditions and focused lane.
        auto feed = [this, model, conversation] {
            conversation->setBlocks(model->sharedBlocks());
            std::vector<std::string> keys;
            for (const auto& voice : model->voices()) keys.push_back(voice.key);
            conversation->setSpeakerKeys(std::move(keys));
            const bool connected = page_.settings && page_.settings->current().signedIn();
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
        list->setSearchShown(false);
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
    webnotes::NotesLiveSync* liveSync() const { return page_.liveSync; }

    void runLiveNotes(const std::optional<workspace::MeetingWorkspaceModel::LiveNotesTarget>& target) {
        auto* sync = liveSync();
        if (!sync) return;
        if (!parts_.notes) {
            if (!nativeNotes_ || !notesEditor_.html) return;
            std::optional<webnotes::NotesLiveSync::Target> to;
            if (target) to = webnotes::NotesLiveSync::Target{target->meetingId, target->projectId, target->agendaId};
            liveBound_ = to.has_value();
            sync->runWithoutRoom(to, notesEditor_.html());
            showLiveNotesStatus();
            return;
        }
        webnotes::NotesLiveSync::User user;
        if (page_.account && page_.account->account()) {
            user.id = page_.account->account()->id.value_or("");
            user.name = page_.account->account()->name;
        }
        std::optional<webnotes::NotesLiveSync::Target> to;
        if (target) to = webnotes::NotesLiveSync::Target{target->meetingId, target->projectId, target->agendaId};
        liveBound_ = to.has_value();
        sync->run(to, parts_.notes, user);
        showLiveNotesStatus();
    }

    // An edit of the native editor, for the agenda while the sync runs for
    // it: not yet written, so not yet sent.
    void toAgenda(const std::string& html) {
        if (auto* sync = liveSync(); sync && liveBound_ && nativeNotes_) sync->edited(html);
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
            connect(source, &ViewModel::changed, owner, [this] {
                rail_.sectionsDirty = true;
                syncRail();
            });
        syncRail();
    }

    // The service's web address from the settings, read at each use.
    std::function<std::string()> webBase() const {
        return [settings = page_.settings]() -> std::string {
            return settings ? settings->current().webBaseURL() : std::string();
        };
    }

    std::optional<std::string> accountName() const { return vd::app::accountName(page_.account); }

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
                if (page->parts_.notes && page->parts_.notes->ready()) page->parts_.notes->synchronize(settle);
                else settle(std::nullopt);
            });
            if (result.wait_for(std::chrono::seconds(15)) != std::future_status::ready)
                throw std::runtime_error("The notes editor didn’t answer.");
            if (const auto error = result.get()) throw std::runtime_error(*error);
        };
        s.notesSaveFailed = [saveFailed] { return saveFailed->load(); };
        s.readMarkers = [model](const std::string& id) { return workspace::readMarkersFile(model->directory(), id); };
        // After the page's own marker writes queued before it, off the UI
        // thread; a failed write leaves the page as it is, as the review's
        // next change tries again.
        s.saveMarkers = [model = QPointer(model), files = page_.files, queue = page_.filesQueue](
                            const std::string& id, const std::vector<MeetingMarker>& markers) {
            if (!files || !queue) return;
            auto written = std::make_shared<bool>(false);
            queue(
                [files, id, markers, written] {
                    try {
                        files->saveMarkers(id, markers);
                        *written = true;
                    } catch (const std::exception& error) {
                        Log::line("markers: couldn't save the markers of " + id + ": " + error.what());
                    }
                },
                [model, id, markers, written] {
                    if (*written && model && model->meetingId() == id) model->markersSaved(markers);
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
        // A page that never got ready (or failed) holds nothing newer than
        // the files: the meeting is filed as they are, as with the native
        // editor.
        if (!parts_.notes || !parts_.notes->ready()) return push();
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
        if (panel::LiveInsights* insights = page_.insights) {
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
        s.library = page_.library ? page_.library() : nullptr;
        s.directory = [] { return MeetingLibrary::directory(); };
        s.accountName = [this] { return accountName(); };
        s.roster = [model](const panel::SharedBlocks& blocks, const std::vector<std::string>& keys) {
            return model->roster(blocks, keys);
        };
        s.signedIn = [settings = page_.settings] {
            return settings && settings->current().signedIn();
        };
        s.webBaseURL = webBase();
        if (page_.notifier)
            s.openUrl = [notifier = page_.notifier](const std::string& url) { notifier->openWebPage(url); };
        s.copyText = workspace::after::copyToClipboard;
        s.chooseSaveFile = [this](const std::string& name) {
            return workspace::after::chooseSaveFileWithDialog(window(), name);
        };
        s.exportMeeting = [exportMeeting = page_.exportMeeting](const StoredMeeting& meeting,
                                                                const std::filesystem::path& to) {
            if (exportMeeting) exportMeeting(meeting, MeetingLibrary::directory(), to);
        };
        s.exportFilename = [exportFilename = page_.exportFilename](const std::string& title, bool video) {
            return exportFilename ? exportFilename(title, video) : std::string();
        };
        s.stopPlayer = [model] {
            if (model->playback()) model->playback()->stop();
        };
        s.pausePlayer = [model] {
            if (auto* playback = model->playback(); playback && playback->playing()) playback->toggle();
        };
        s.loadIntoPlayer = [model](const StoredMeeting& meeting) {
            if (model->playback()) model->playback()->load(meeting);
        };
        s.meetingUpdated = [model](const StoredMeeting& meeting) { model->meetingUpdated(meeting); };
        s.voices = [model]() -> const std::vector<workspace::timeline::Dadez>& { return model->voices(); };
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
            // A page that failed does not hold the button: the notes go as
            // saved, as they do from the native editor.
            gate.editorReady = !parts_.notes || parts_.notes->ready() || parts_.notes->error().has_value();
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
        connect(rail_.afterModel, &ViewModel::changed, parts_.owner, [this] { rail_.sectionsDirty = true; });
        // The web editor gets ready (or fails) after the header is drawn:
        // the header reads its gate again then.
        if (webnotes::WebNotesController* notes = parts_.notes) {
            connect(notes, &ViewModel::changed, rail_.afterModel,
                    [header = rail_.afterModel.data(), notes, settled = false]() mutable {
                        const bool now = notes->ready() || notes->error().has_value();
                        if (now == settled) return;
                        settled = now;
                        emit header->changed();
                    });
        }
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
        connect(model, &ViewModel::changed, parts_.afterHeader, &workspace::after::AfterHeaderView::followColors);
    }

    // Feeds the rail's parts from the page and the review.
    void syncRail() {
        if (rail_.syncing) return;
        rail_.syncing = true;
        workspace::MeetingWorkspaceModel& model = *model_;
        if (rail_.afterModel) {
            rail_.afterModel->setMeeting(model.stored());
            rail_.afterModel->setTitle(model.title());
            rail_.afterModel->setBlocks(model.sharedBlocks());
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
        const bool connected = page_.settings && page_.settings->current().signedIn();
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
            // The step asks where the meeting belongs from the projects the
            // user has: they load with it, not only once the header's chip
            // is opened (the step showed an empty list until then).
            if (info && connected && !model.destinationProjectId() && info->projects().empty() &&
                !info->projectsLoading())
                QTimer::singleShot(0, info, [info = QPointer(info)] {
                    if (info) info->loadProjectsIfNeeded();
                });
            if (info) {
                step.candidates = rankedProjects(model, info->projects());
                step.loading = info->projectsLoading();
                step.saving = info->busy();
            }
            step.selectedId = model.destinationProjectId();
            step.canSave = connected && step.selectedId.has_value();
            rail_.projectStep->setState(std::move(step));
        }
        // The recap and the action items are built again only when what
        // they read changed: the review, assistant, lookup or header (each
        // says so), or the page's own values below; never on a tick of the
        // player.
        ReviewSectionInputs sectionInputs{
            model.title(), model.stored(), model.pushedAgenda().has_value(), model.destinationProjectId(), {},
            connected};
        sectionInputs.voices = voicesFingerprint(model.voices());
        if (!rail_.sectionsDirty && rail_.sectionInputs == sectionInputs) return;
        rail_.sectionsDirty = false;
        rail_.sectionInputs = std::move(sectionInputs);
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
        namingLibrary_ = page_.library ? page_.library() : nullptr;
        SettingsStore* settings = page_.settings;
        auto signedIn = [settings] { return settings && settings->current().signedIn(); };
        auto onSignIn = [app = page_.navigation, alive = navigationAlive()] {
            if (alive()) app->setSection(PanelSection::profile);
        };
        auto webBase = [settings]() -> std::string { return settings ? settings->current().webBaseURL() : ""; };
        auto speakerColor = [this](const std::string& key) { return fixedSpeakerColor(model_->colorHex(key)); };

        // Where the meeting is filed.
        auto* infoController = new info::MeetingInfoController(infoServices(api, namingFiling_), owner);
        infoController->onMeetingUpdated = [this](const StoredMeeting& meeting) { model_->meetingUpdated(meeting); };
        parts_.info = infoController;
        info::MeetingDestinationModel::Services destinationServices;
        destinationServices.session = page_.session;
        destinationServices.info = infoController;
        destinationServices.liveRoute = [this] { return model_->liveRoute(); };
        destinationServices.stored = [this]() -> const StoredMeeting* {
            return model_->stored() ? &*model_->stored() : nullptr;
        };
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
        namingServices.session = page_.session;
        namingServices.accountName = [account = QPointer<AccountModel>(page_.account)] { return vd::app::accountName(account); };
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
        tabServices.roster = [this](const panel::SharedBlocks& blocks, const std::vector<std::string>& keys) {
            return model_->roster(blocks, keys);
        };
        tabServices.playback = model_->playback();
        tabServices.quoteIntoNotes = [this](const panel::TranscriptBlock& block) {
            model_->setLeftPane(MeetingWorkspaceModel::LeftPane::notes);
            if (parts_.notes) parts_.notes->insertQuote(block);
        };
        tabServices.chooseTranscriptFile = transcript::transcriptSavePanel(this);
        tabServices.chooseMediaFile = [this](const StoredMeeting& meeting) {
            const bool video = meeting.screenClips && !meeting.screenClips->empty();
            const std::string name = page_.exportFilename ? page_.exportFilename(meeting.title, video) : std::string();
            return transcript::askSavePath(this, QStringLiteral("Save Meeting"), QString::fromStdString(name),
                                           video ? QStringLiteral("Video (*.mp4)") : QStringLiteral("Audio (*.m4a)"));
        };
        tabServices.exportMeeting = [directory = model_->directory(), exportMeeting = page_.exportMeeting](
                                        const StoredMeeting& meeting, const std::filesystem::path& to) {
            if (exportMeeting) exportMeeting(meeting, directory, to);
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
        auto* voices = new transcript::VoicesSection(*tab, speakerColor);
        connect(model_.get(), &ViewModel::changed, voices, &transcript::VoicesSection::followColors);
        agenda->setVoicesSection(voices);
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
        } else if (model_->stored() && model_->storedTranscriptRead() &&
                   model_->listedBlocks() != state.transcriptBlocks) {
            // The stored transcript has been read: the tab lists it.
            syncTranscript();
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
            // The tab lists the page's own transcript of the kept range,
            // once the page has read it: the page holds it once.
            if (state.transcriptFor != stored->id) {
                const bool stopped = state.transcriptLive;
                state.transcriptFor = stored->id;
                state.transcriptLive = false;
                state.liveTranscript.clear();
                state.transcriptBlocks.reset();
                // The names given while it recorded go to the service with it.
                if (stopped && stored->projectId && parts_.naming) parts_.naming->pushSpeakerNames(*stored);
            }
            if (model_->storedTranscriptRead() && state.transcriptBlocks != model_->listedBlocks()) {
                state.transcriptBlocks = model_->listedBlocks();
                tab->showStored(stored, model_->listedBlocks(), model_->clockSpanMs());
            } else if (state.transcriptBlocks) {
                tab->setStored(stored);
            }
            // The timeline shows the lines that overlap the kept range; the
            // tab lists only those wholly inside it.
            if (model_->storedTranscriptRead())
                tab->setLinesCutByTrim(model_->listedBlocks()->empty() && !model_->blocks().empty());
        } else if (model_->liveRoute() && page_.session && !state.transcriptLive) {
            RecordingSession* session = page_.session;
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
            state.liveTranscript.push_back(session->observe([guarded](const RecordingSnapshot& now) {
                if (guarded) guarded->setLiveTranscriptOff(now.liveTranscriptOff);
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
        const bool signedIn = page_.settings && page_.settings->current().signedIn();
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
            inputs.blocks = model_->sharedBlocks();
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
        // The page's transcript the tab was given for it.
        panel::SharedBlocks transcriptBlocks;
        std::shared_ptr<const StoredMeeting> stored;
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
    // The notes pane holds the native editor.
    bool nativeNotes_ = false;
    // Why the native editor did not open the saved notes.
    std::optional<QString> nativeReadError_;
    QPointer<workspace::notes_pane::NotesCard> notesCard_;
    QPointer<webnotes::WebNotesEditor> webEditor_;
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
        // What the recap and action items were last built from.
        bool sectionsDirty = true;
        std::optional<ReviewSectionInputs> sectionInputs;
    };
    RailState rail_;

    MeetingPageServices page_;
    PageParts parts_;
    std::unique_ptr<workspace::MeetingWorkspaceModel> model_;
    std::unique_ptr<MicrophoneTest> microphone_;
    std::unique_ptr<workspace::live::RecordingSetupModel> setupModel_;
    std::unique_ptr<workspace::live::LiveHeaderModel> headerModel_;
    workspace::MeetingWorkspaceView* view_;
    std::optional<WorkspaceRoute> route_;
    std::string notesFor_;
};

}  // namespace

QWidget* makeMeetingPage(MeetingPageServices services, QWidget* parent) {
    return new MeetingPageHost(std::move(services), parent);
}

void warmUpWebNotes() {
    if (webNotesCanStart()) webnotes::WebNotesEditor::warmUp();
}

}  // namespace vd::app::workspace
