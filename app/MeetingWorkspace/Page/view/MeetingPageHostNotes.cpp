#include "app/MeetingWorkspace/Page/view/MeetingPageHost.hpp"

#include <QCoreApplication>

#include "app/DesignSystem/MeetingAudioPermissionHelp.hpp"
#include "app/MeetingWorkspace/Notes/NotesInterfaces.hpp"

namespace vd::app::workspace::page {

namespace {

// The notes files of ID. A notes HTML file that does not read as notes
// (bytes damaged on the disk, something else's file) is unreadable: no
// editor opens over it and saves its mangled reading over what is left.
workspace::notes_pane::NotesFiles readMeetingNotes(MeetingPageFiles& files, const std::string& id) {
    auto read = workspace::notes_pane::readNotesFiles(files, id);
    if (read.html && !notes::readsAsNotesHtml(*read.html)) {
        read.html.reset();
        read.htmlUnreadable = true;
        read.htmlError = "the notes file is not UTF-8 text";
    }
    return read;
}

}  // namespace

// The setup card and the live header over the recording session.
void MeetingPageHost::buildLiveTop(SettingsStore* settings) {
    if (page_.makeMicrophone) microphone_ = page_.makeMicrophone();
    workspace::live::RecordingSetupModel::Services setup;
    setup.session = page_.session;
    setup.microphone = microphone_.get();
    // The program's shared grants, read off the UI thread and polled; the
    // card reads its own only where none is given.
    setup.grants = page_.grants;
    // Both run off the UI thread: they ask the sound server, and a request
    // may start the sound settings. The reading is for a page made without
    // the shared grants: only the card's two, straight from the server.
    setup.permissions = [] {
        PermissionFlags flags;
        flags.microphone = Permissions::isGranted(Permissions::Kind::microphone);
        flags.systemAudio = Permissions::isGranted(Permissions::Kind::systemAudio);
        return flags;
    };
    // Meeting audio still missing after the ask opens its walk-through
    // beside the sound settings, as it does from the checklist.
    setup.requestPermission = [](Permissions::Kind kind) { return MeetingAudioPermissionHelp::request(kind); };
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

// The native notes editor of the meeting shown, opened with OPENED, the
// fallback where the web editor cannot run; its notes are kept as HTML
// beside the meeting's files.
QWidget* MeetingPageHost::buildNotes(const workspace::notes_pane::EditorNotes& opened) {
    workspace::MeetingWorkspaceModel* model = model_.get();
    // Saved notes that can't be read stay as they are, as with the web
    // editor: no editor opens over an older copy, so nothing it would
    // save on leaving replaces them, and the card says why.
    nativeReadError_ = opened.error;
    if (opened.error) {
        unopenedMarkdown_ = opened.markdown.toStdString();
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
    // The card's "No notes were taken" follows the notes as they are typed
    // and emptied, not the page model's next change (the save after the
    // pause).
    connect(controller, &ViewModel::changed, editor,
            [this, controller, alive = notesAlive_, empty = controller->isEmpty()]() mutable {
                if (!*alive || controller->isEmpty() == empty) return;
                empty = controller->isEmpty();
                if (notesRefresh_) notesRefresh_();
            });
    notesEditor_ = {
        [] { return true; }, [controller, html] { return html(controller->markdown()); },
        [controller] { return controller->markdown().trimmed().toStdString(); },
        [controller](const std::string& text) { controller->appendParagraph(QString::fromStdString(text)); },
        [controller] { return controller->markdown().toStdString(); }};
    return editor;
}

// The web editor of the meeting being left finishes on its own: what
// its page still holds (the last keystrokes, their saved state) is
// written to the meeting's files and handed to co-editing, whose
// pending save goes to the service before its socket closes.
void MeetingPageHost::finishWebNotes() {
    webnotes::WebNotesController* controller = parts_.notes;
    const auto id = model_->meetingId();
    if (!webEditor_ || !controller || !controller->ready() || !id || model_->isDeleted()) return;
    auto library = page_.library ? page_.library() : nullptr;
    const bool coEdited = liveBound_;
    // Written through the page's files, after what the page queued
    // before it.
    controller->onChanged = [files = page_.files, queue = page_.filesQueue, id = *id, library,
                             sync = QPointer(liveSync()), coEdited](const std::string& html) {
        if (!files || !queue) return;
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
        if (!files || !queue) return;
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
    // Notes jotted meanwhile are appended after its last notes.
    auto jotsWait = page_.jots ? page_.jots->holdWhileClosing(*id) : std::function<void()>();
    webnotes::WebNotesEditor::finishThenClose(editor, [sync = QPointer(liveSync()), held = QPointer(controller),
                                                       coEdited, queue = page_.filesQueue, jots = page_.jots,
                                                       jotsWait] {
        if (jotsWait) jotsWait();
        if (!coEdited || !sync || !held || !queue) {
            if (coEdited && sync) sync->stopFor(held);
            return;
        }
        // Co-editing stops once the editor's last notes are in the
        // meeting's files, its last save taking them from there; the
        // controller it works with stays until then.
        held->setParent(nullptr);
        queue([] {},
              [sync, held] {
                  if (sync && held) sync->stopFor(held);
                  if (held) held->deleteLater();
              });
    });
}

// Each page identity (a meeting, a new recording setup) gets an editor
// of its own.
void MeetingPageHost::syncNotes() {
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
void MeetingPageHost::dropParts() {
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
void MeetingPageHost::buildNotesParts() {
    workspace::MeetingWorkspaceModel* model = model_.get();
    notesAlive_ = std::make_shared<bool>(true);
    auto* stack = new workspace::notes_pane::NotesStack;
    workspace::notes_pane::NotesCard* card = stack->card();
    webnotes::WebNotesController* controller = nullptr;
    nativeNotes_ = !webNotesCanStart();
    nativeReadError_.reset();
    unopenedMarkdown_.clear();
    if (!nativeNotes_) controller = buildWebNotes();
    // Agenda coverage follows the notes' headings and the transcript.
    auto* coverage = new workspace::info::AgendaCoverageModel(parts_.owner);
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
        // A filing or push that changed the record changes what the agenda
        // is known to hold: read again.
        if (const auto& stored = model->stored(); stored && *alive) {
            const AgendaFiling filing{stored->state, stored->agendaId, stored->notesPushedAt, stored->notesPushedHTML};
            if (agendaReadFor_ != filing) readAgendaCopy();
        }
        if (auto in = notesStatusInputs(*model)) {
            // Filed notes are synced only once the service holds them.
            in->agendaCopy = agendaCopy();
            // Co-edited notes: a save the agenda refused shows, and
            // until the agenda has acknowledged an edit it is not synced.
            if (auto* sync = liveSync(); sync && liveBound_) {
                if (sync->saveError()) in->agendaSaveError = QString::fromStdString(*sync->saveError());
                const bool unsent = sync->unsent();
                // Out of the room's reach an edit waits: "Saving…" would
                // stay for as long as the service can't be reached.
                in->agendaUnsent = unsent && sync->status() != webnotes::NotesLiveSync::Status::offline;
                if (unsent) in->agendaCopy = workspace::notes_pane::AgendaCopy::behind;
                else if (sync->inStep()) in->agendaCopy = workspace::notes_pane::AgendaCopy::held;
                // Out of reach, nothing was refused: the notes are kept
                // here and wait (the row above says so), none failed.
                const bool waiting = sync->status() == webnotes::NotesLiveSync::Status::offline && !sync->saveError();
                in->sentAgain = sync->sendsAgain() && !waiting;
            }
            in->notesNotOpen = nativeReadError_ || (controller && !controller->ready() && controller->error());
            card->setStatus(workspace::notes_pane::notesStatus(*in));
        }
        card->setFollowUps(workspace::followUpsLine(model->markers()));
        const bool after = model->stage() == workspace::MeetingWorkspaceModel::Stage::after;
        const bool ready = notesOpen_ && notesEditor_.ready && notesEditor_.ready();
        // The web page tells whether its notes are empty with the edit that
        // changes it, ahead of their text.
        const bool empty = controller ? controller->isEmpty()
                                      : notesEditor_.plainText && notesEditor_.plainText().empty();
        const bool hint = after && ready && empty;
        card->setEmptyHintShown(hint);
        // The hint invites typing already: the editor's own line would say it twice.
        if (controller) controller->showPlaceholder(!hint);
        if (auto* text = dynamic_cast<notes::NotesTextView*>(card->findChild<QTextEdit*>())) {
            text->setGhostHintAllowed(!hint);
            text->refreshGhostHint();
        }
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
    agendaRead_ = {};
    agendaReadFor_.reset();
    // A filed meeting's footer asks whether the agenda holds its notes: the
    // read that opens them answers it, so they are read once.
    const auto openingAgendaRead = startAgendaRead();
    notesRefresh_ = refresh;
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

    view_->setNotesPane(stack);
    refresh();
    buildChat();

    // The editor opens once the notes are read. Until then the pane holds
    // none: nothing can be typed that the notes would then replace, and the
    // page has no notes of an editor to save over the files. A note jotted
    // meanwhile is held for the editor: appended to the files, it would
    // land behind the read and the editor's first save would go over it.
    // The web editor's page loads the notes after that, and its saves come
    // from what it loaded: its jots are held until it has them.
    notesOpen_ = false;
    heldJots_.clear();
    const workspace::MeetingWorkspaceModel::NotesEditor holding{
        [] { return true; }, nullptr, [] { return std::string(); },
        [this](const std::string& text) {
            if (const auto id = model_->meetingId()) heldJots_.emplace_back(*id, text);
        }};
    notesEditor_ = holding;
    model->setNotesEditor(notesEditor_);
    readNotesFiles(
        [this, model, card, controller, coverage, refresh, holding](const workspace::notes_pane::NotesFiles& files) {
            if (controller) {
                openWebNotes(*card, *controller, files);
            } else {
                card->setEditor(buildNotes(workspace::notes_pane::editorNotes(files)));
                // The native editor has its notes at once (the web one reports
                // them when its page is ready): their headings are the agenda
                // from the start.
                if (notesEditor_.html) coverage->notesChanged(notesEditor_.html(), model->blocks());
            }
            notesOpen_ = true;
            model->setNotesEditor(controller && !controller->ready() ? holding : notesEditor_);
            placeHeldJots();
            refresh();
            model->notesEditorReadyChanged();
        },
        openingAgendaRead);
}

// Held jots go into the editor once it has its notes, or to the meeting's
// files once the pane has gone (an editor that never loaded saves nothing).
void MeetingPageHost::placeHeldJots() {
    if (heldJots_.empty()) return;
    const bool open = *notesAlive_ && notesOpen_ && notesEditor_.insertNote && notesEditor_.ready &&
                      notesEditor_.ready();
    if (!open && *notesAlive_ && (!notesOpen_ || (parts_.notes && !parts_.notes->ready()))) return;
    auto jots = std::move(heldJots_);
    heldJots_.clear();
    if (open) {
        for (const auto& jot : jots) notesEditor_.insertNote(jot.second);
        return;
    }
    // As the floating panel's relay does with a note no page takes (its
    // marker is already the page's).
    if (!page_.files || !page_.filesQueue) return;
    for (const auto& [id, text] : jots) {
        auto error = std::make_shared<std::optional<std::string>>();
        page_.filesQueue(
            [files = page_.files, id, note = JottedNote{text, std::nullopt}, error] {
                try {
                    appendJottedNote(*files, id, note);
                } catch (const std::exception& e) {
                    *error = e.what();
                }
            },
            [error, notifier = page_.notifier] {
                if (*error && notifier) notifier->post("Couldn't keep the note", **error);
            });
    }
}

std::optional<std::uint64_t> MeetingPageHost::startAgendaRead() {
    const auto& stored = model_->stored();
    if (!model_->meetingId() || !stored || !page_.files || !page_.filesQueue) return std::nullopt;
    agendaReadFor_ = AgendaFiling{stored->state, stored->agendaId, stored->notesPushedAt, stored->notesPushedHTML};
    return ++agendaReads_;
}

MeetingPageHost::AgendaRead MeetingPageHost::agendaReadOf(const workspace::notes_pane::NotesFiles& notes,
                                                          const std::string& id) {
    AgendaRead found;
    // Notes that don't read are not known to be in the agenda.
    if (notes.htmlUnreadable) {
        Log::line("notes: couldn't read whether the notes of " + id + " are in the agenda: " + notes.htmlError);
        return found;
    }
    try {
        const auto folder = MeetingStore::directory();
        found.memo = MeetingStore::notesSyncMemo(folder, id);
        found.pending = MeetingStore::pendingNotes(folder, id).has_value();
    } catch (const std::exception& error) {
        Log::line("notes: couldn't read whether the notes of " + id + " are in the agenda: " + error.what());
        return found;
    }
    found.html = notes.html;
    found.markdown = notes.markdown;
    found.markers = notes.markers;
    found.read = true;
    return found;
}

void MeetingPageHost::readAgendaCopy() {
    const auto id = model_->meetingId();
    const auto read = startAgendaRead();
    if (!read) return;
    auto found = std::make_shared<AgendaRead>();
    page_.filesQueue(
        [files = page_.files, id = *id, found] {
            try {
                *found = agendaReadOf(readMeetingNotes(*files, id), id);
            } catch (const std::exception& error) {
                Log::line("notes: couldn't read whether the notes of " + id + " are in the agenda: " + error.what());
            }
        },
        [this, alive = notesAlive_, identity = notesFor_, read = *read, found] {
            if (!*alive || notesFor_ != identity || agendaReads_ != read) return;
            agendaRead_ = std::move(*found);
            if (notesRefresh_) notesRefresh_();
        });
}

workspace::notes_pane::AgendaCopy MeetingPageHost::agendaCopy() const {
    const auto& stored = model_->stored();
    if (!stored || !agendaRead_.read) return workspace::notes_pane::AgendaCopy::unknown;
    return workspace::notes_pane::agendaCopy(*stored, agendaRead_.html, agendaRead_.markdown, agendaRead_.markers,
                                             agendaRead_.memo, agendaRead_.pending);
}

void MeetingPageHost::notesWrittenFor(const std::string& id, const std::string& html) {
    if (!*notesAlive_ || !agendaRead_.read || model_->meetingId() != id) return;
    agendaRead_.html = html;
    if (notesRefresh_) notesRefresh_();
}

void MeetingPageHost::readNotesFiles(std::function<void(const workspace::notes_pane::NotesFiles&)> open,
                                     std::optional<std::uint64_t> agendaRead) {
    const auto id = model_->meetingId();
    // No meeting yet (a new recording's setup), or no files to read: the
    // editor opens empty, as there is nothing it could write over.
    if (!id || !page_.files || !page_.filesQueue) return open({});
    auto read = std::make_shared<workspace::notes_pane::NotesFiles>();
    auto found = agendaRead ? std::make_shared<AgendaRead>() : nullptr;
    page_.filesQueue(
        [files = page_.files, id = *id, read, found] {
            try {
                *read = readMeetingNotes(*files, id);
            } catch (const std::exception& error) {
                // Nothing opens over notes that could not be read.
                Log::line("notes: couldn't read the notes of " + id + ": " + error.what());
                *read = {};
                read->htmlUnreadable = true;
                return;
            }
            if (found) *found = agendaReadOf(*read, id);
        },
        // The pane asked for goes with its identity (and the page):
        // notes read for it open nowhere else.
        [this, alive = notesAlive_, identity = notesFor_, read, found, agendaRead, open = std::move(open)] {
            if (!*alive || notesFor_ != identity) return;
            if (found && agendaReads_ == *agendaRead) agendaRead_ = std::move(*found);
            open(*read);
        });
}

// The web notes editor's controller, bound to the page model; its editor
// comes once the notes are read (until then it goes with the page's parts).
webnotes::WebNotesController* MeetingPageHost::buildWebNotes() {
    workspace::MeetingWorkspaceModel* model = model_.get();
    auto* controller = new webnotes::WebNotesController(parts_.owner);
    parts_.notes = controller;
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
    return controller;
}

// The web notes editor in CARD over CONTROLLER, opened with FILES.
void MeetingPageHost::openWebNotes(workspace::notes_pane::NotesCard& card, webnotes::WebNotesController& controller,
                                   const workspace::notes_pane::NotesFiles& files) {
    workspace::MeetingWorkspaceModel* model = model_.get();
    controller.initialState = files.state;
    webnotes::WebNotesEditor::Services services;
    services.latestQuote = [this] { return latestNotesQuote(); };
    services.onMarker = [model](MeetingMarker::Kind kind, const std::string& text) {
        model->addMarker(kind, text);
    };
    services.onSeek = [this](double ms) { seekNotesPart(ms); };
    services.openLink = [this](const QUrl& url) { openNotesPartLink(url); };
    services.log = [](const std::string& line) { Log::line(line); };
    const auto initial = workspace::notes_pane::initialNotes(files);
    auto* editor = new webnotes::WebNotesEditor(
        controller, initial.html.toStdString(),
        initial.error ? std::optional<std::string>(initial.error->toStdString()) : std::nullopt,
        std::move(services));
    // The controller goes with its editor, after the editor let go of it.
    controller.setParent(editor);
    webEditor_ = editor;
    auto* c = &controller;
    notesEditor_ = {[c] { return c->ready(); }, [c] { return c->html(); }, [c] { return c->text(); },
                    [c](const std::string& text) {
                        panel::TranscriptBlock jotted;
                        jotted.text = text;
                        c->insertQuote(jotted);
                    }};
    // Each time the editor (re)loads its page the page model hears of it
    // and the coverage reads the notes afresh.
    connect(c, &ViewModel::changed, editor, [this, model, c, alive = notesAlive_, ready = false]() mutable {
        if (!*alive || c->ready() == ready) return;
        ready = c->ready();
        // Loaded, it takes the notes jotted meanwhile and those to come.
        if (ready && parts_.notes == c) {
            model->setNotesEditor(notesEditor_);
            placeHeldJots();
        }
        if (ready && parts_.coverage) parts_.coverage->notesChanged(c->html(), model->blocks());
        model->notesEditorReadyChanged();
    });
    // A quit ends the event loop the page answers through before the page
    // goes: the keystrokes of the last pause are handed over and written
    // while it still runs.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, editor, [this, c, alive = notesAlive_] {
        if (!*alive || parts_.notes != c || !page_.filesQueue) return;
        webnotes::WebNotesEditor::handOverBeforeQuit(*c, [queue = page_.filesQueue](std::function<void()> done) {
            queue([] {}, std::move(done));
        });
    });
    // The editor's page follows the window's light or dark look.
    auto theme = [editor] { editor->setDark(DadezAppearance::effective(editor) == Appearance::dark); };
    connect(DadezAppearance::instance(), &DadezAppearance::changed, editor, theme);
    card.setEditor(editor);
    theme();
}

// What the notes pane's parts share: the latest transcript block as a
// quote, a seek of the one player to a transcript moment, and links
// opened outside the program.
std::optional<panel::TranscriptBlock> MeetingPageHost::latestNotesQuote() const {
    if (model_->blocks().empty()) return std::nullopt;
    return model_->blocks().back();
}

void MeetingPageHost::seekNotesPart(double ms) const {
    if (auto* playback = model_->playback()) playback->seekToTranscriptMs(ms, model_->clockSpanMs(), true);
}

void MeetingPageHost::openNotesPartLink(const QUrl& url) const {
    if (page_.notifier) page_.notifier->openLink(url.toString().toStdString());
}

// Before the notes pane goes: the page model lets go of the editor, and
// nothing the editor's teardown reports reaches the card being deleted.
void MeetingPageHost::dropNotesEditor() {
    // Co-editing bound to the editor that goes ends with it.
    stopLiveNotes();
    // Jots held for an editor that never had its notes go to the meeting's
    // files.
    *notesAlive_ = false;
    placeHeldJots();
    model_->setNotesEditor({});
    notesEditor_ = {};
}

// The shell's one co-editing sync, when it was built.
webnotes::NotesLiveSync* MeetingPageHost::liveSync() const { return page_.liveSync; }

void MeetingPageHost::runLiveNotes(const std::optional<workspace::MeetingWorkspaceModel::LiveNotesTarget>& target) {
    auto* sync = liveSync();
    // Co-editing binds to the editor that opens with the notes read (the
    // web one once its page has loaded them).
    if (!sync || !notesOpen_ || (parts_.notes && !parts_.notes->ready())) return;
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
void MeetingPageHost::toAgenda(const std::string& html) {
    if (auto* sync = liveSync(); sync && liveBound_ && nativeNotes_) sync->edited(html);
}

void MeetingPageHost::showLiveNotesStatus() {
    if (!notesCard_ || !*notesAlive_) return;
    auto* sync = liveSync();
    notesCard_->statusRow()->setStatus(sync && liveBound_ ? sync->status() : webnotes::NotesLiveSync::Status::off);
}

void MeetingPageHost::stopLiveNotes() {
    if (!liveBound_) return;
    liveBound_ = false;
    if (auto* sync = liveSync()) {
        // Once what the page queued for the meeting's files is written: the
        // last notes are sent from there. A sync bound anew meanwhile is
        // left alone.
        auto stop = [sync = QPointer(sync), binding = sync->binding()] {
            if (sync && sync->binding() == binding) sync->stop();
        };
        if (page_.filesQueue) page_.filesQueue([] {}, std::move(stop));
        else stop();
    }
    showLiveNotesStatus();
}

}  // namespace vd::app::workspace::page
