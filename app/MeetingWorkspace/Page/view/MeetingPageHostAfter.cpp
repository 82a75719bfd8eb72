#include "app/MeetingWorkspace/Page/view/MeetingPageHost.hpp"

namespace vd::app::workspace::page {

namespace {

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

}  // namespace

workspace::ReviewModel::Services MeetingPageHost::reviewServices() {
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
    // Both run as the page's file work, after what it queued before.
    s.readMarkers = [folder = model->directory()](const std::string& id) {
        return workspace::readMarkersFile(folder, id);
    };
    // A failed write leaves the page as it is, as the review's next change
    // tries again.
    s.saveMarkers = [model = QPointer(model), files = page_.files](const std::string& id,
                                                                  const std::vector<MeetingMarker>& markers) {
        if (!files) return;
        try {
            files->saveMarkers(id, markers);
        } catch (const std::exception& error) {
            Log::line("markers: couldn't save the markers of " + id + ": " + error.what());
            return;
        }
        postToUi([model, id, markers] {
            if (model && model->meetingId() == id) model->markersSaved(markers);
        });
    };
    s.filesQueue = page_.filesQueue;
    s.userMessage = [](const std::exception_ptr& error) { return meetings::MeetingsAPI::userMessage(error); };
    s.webBase = webBase();
    s.openUrl = [notifier = page_.notifier](const std::string& url) { notifier->openWebPage(url); };
    s.seek = [model](std::int64_t ms) {
        if (model->playback()) model->playback()->seekToTranscriptMs(double(ms), model->clockSpanMs(), true);
    };
    // A trimmed meeting's kept segments are read as the page's file work.
    s.transcriptText = [this, model, queue = page_.filesQueue](std::function<void(std::string)> done) {
        readReviewTranscript(reviewTranscriptSource(*model, accountName()), queue, std::move(done));
    };
    // The notes as the pane holds them: what the editor shows, else the
    // Markdown copy read for an editor that could not open (nothing is read
    // on the UI thread; none while the notes are still being read).
    s.notesText = [this] {
        if (parts_.notes) return parts_.notes->text();
        if (notesEditor_.markdown) return notesEditor_.markdown();
        return unopenedMarkdown_;
    };
    s.commitTitle = [model](const std::string& title) { model->editTitle(title); };
    s.save = [this](const StoredMeeting& meeting) { saveToService(meeting); };
    return s;
}

// The page's save to the service: the editor brought up to date, the
// notes written, then the info controller files the meeting where the
// page says.
void MeetingPageHost::saveToService(const StoredMeeting& meeting) {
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

// The review page of the after stage: project step, recap card, action
// items and related work over the review.
void MeetingPageHost::buildReviewPage() {
    workspace::ReviewModel* review = parts_.review;
    workspace::ProjectStepView::Callbacks step;
    step.onPick = [this](const meetings::ProjectSummary& project) {
        if (parts_.destination) parts_.destination->pickProject(project);
    };
    step.onSave = [review] { review->saveToProject(); };
    step.onJustMe = [review] { review->chooseJustMe(); };
    step.onRetry = [this] {
        if (parts_.info) parts_.info->loadProjects();
    };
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
    recap.onCopyFailed = [this] {
        model_->setPushError(workspace::after::AfterHeaderModel::copyFailedNotice("recap"));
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
void MeetingPageHost::buildAfterHeader() {
    workspace::MeetingWorkspaceModel* model = model_.get();
    workspace::after::AfterHeaderModel::Services s;
    s.library = page_.library ? page_.library() : nullptr;
    s.directory = [] { return MeetingStore::directory(); };
    s.accountName = [this] { return accountName(); };
    s.roster = [model](const panel::SharedBlocks& blocks, const std::vector<std::string>& keys) {
        return model->roster(blocks, keys);
    };
    s.signedIn = signedInReader();
    s.webBaseURL = webBase();
    if (page_.notifier)
        s.openUrl = [notifier = page_.notifier](const std::string& url) { notifier->openWebPage(url); };
    s.copyText = workspace::after::copyToClipboard;
    s.chooseSaveFile = [this](const std::string& name) {
        return workspace::after::chooseSaveFileWithDialog(window(), name);
    };
    s.exportMeeting = [exportMeeting = page_.exportMeeting](const StoredMeeting& meeting,
                                                            const std::filesystem::path& to) {
        if (exportMeeting) exportMeeting(meeting, MeetingStore::directory(), to);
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
    s.deleting = [model] { model->deletionStarts(); };
    s.deleteFailed = [model] { model->deletionFailed(); };
    // Once the files are gone: the page writes nothing under the id.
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

void MeetingPageHost::syncReview(workspace::MeetingWorkspaceModel& model, workspace::ReviewModel& review) {
    using Stage = workspace::MeetingWorkspaceModel::Stage;
    const bool connected = signedIn();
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
            workspace::insights::insightsRecording(model.liveRoute(), model.snapshot().state.kind),
            !model.snapshot().liveTranscriptOff, model.connected());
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
        // A load that failed waits for the step's "Try again".
        if (info && connected && !model.destinationProjectId() && info->projects().empty() &&
            !info->projectsLoading() && !info->projectsError() && !info->authExpired())
            QTimer::singleShot(0, info, [info = QPointer(info)] {
                if (info) info->loadProjectsIfNeeded();
            });
        if (info) {
            step.candidates = rankedProjects(model, info->projects());
            step.loading = info->projectsLoading();
            step.saving = info->busy();
            if (info->authExpired()) step.error = "Your Vellumox session expired. Reconnect in Settings.";
            else step.error = info->projectsError();
            step.busyLine = info->busyLine();
            step.actionError = info->actionError();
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

// A title from what was said, offered by the review while the meeting
// keeps the title it was given; the tagger reads its word lists off the
// UI thread.
void MeetingPageHost::suggestTitle(const std::vector<workspace::after_stage::ReachedTopic>& reached) {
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

void MeetingPageHost::offerTitle() {
    if (!parts_.review || parts_.review->page().titleSuggestion == destinationState_.titleSuggestion) return;
    auto page = parts_.review->page();
    page.titleSuggestion = destinationState_.titleSuggestion;
    parts_.review->setPage(std::move(page));
}

}  // namespace vd::app::workspace::page
