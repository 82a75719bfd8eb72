#include "app/MeetingWorkspace/Page/view/MeetingPageHost.hpp"

#include <QPointer>

#include <stdexcept>
#include <tuple>

namespace vd::app::workspace::page {

// The projects by how often the meeting's title and transcript name
// them; ranked again only when those or the projects change (the page
// changes with every tick of the player).
const std::vector<workspace::MeetingProjectRanking::Candidate>& MeetingPageHost::rankedProjects(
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

namespace {

// What of the info controller the rail shows: a save under way and how it
// went, an agenda being resolved, and the load of the projects.
auto infoShown(const workspace::info::MeetingInfoController& info) {
    return std::tuple{info.busy(), info.resolvingAgenda(), info.busyLine(), info.actionError(),
                      info.projectsLoading(), info.projectsError(), info.authExpired(), info.projects().size()};
}

}  // namespace

// Where the meeting goes and what was said: the transcript tab, the
// agenda tab (destination, voices, attendees), the project chips, the
// after stage's timeline topics and pins, the title suggestion.
void MeetingPageHost::buildDestinationParts() {
    using namespace workspace;
    using RailTab = MeetingWorkspaceView::RailTab;
    destinationState_ = {};
    QObject* owner = parts_.owner;
    const std::shared_ptr<meetings::MeetingsAPI> api = page_.client ? page_.client() : nullptr;
    namingFiling_ = page_.filing ? page_.filing() : nullptr;
    namingLibrary_ = page_.library ? page_.library() : nullptr;
    SettingsStore* settings = page_.settings;
    const auto readSignedIn = signedInReader();
    auto onSignIn = [app = page_.navigation, alive = navigationAlive()] {
        if (alive()) app->setSection(PanelSection::profile);
    };
    auto webBase = [settings]() -> std::string { return settings ? settings->current().webBaseURL() : ""; };
    auto speakerColor = [this](const std::string& key) { return fixedSpeakerColor(model_->colorHex(key)); };

    // Where the meeting is filed.
    auto* infoController = new info::MeetingInfoController(
        infoServices(api, namingFiling_, page_.files, page_.filesQueue), owner);
    infoController->onMeetingUpdated = [this](const StoredMeeting& meeting) { model_->meetingUpdated(meeting); };
    parts_.info = infoController;
    // The header's Save button and the review's project step read the
    // controller's state: they hear when a save starts or ends, a failed
    // one too, or they would go on saying "Saving…" after it gave up.
    // A save that failed says so on the page's notice line too, whichever
    // tab is open, not only on the Agenda tab that offers its retry.
    connect(infoController, &ViewModel::changed, owner,
            [this, infoController, account = QPointer<AccountModel>(page_.account),
             shown = infoShown(*infoController), told = infoController->actionError()]() mutable {
                // The service refused the stored sign-in even after the
                // client renewed it: the whole program hears so, as from the
                // account's own load, and its pages (the profile's sign-in
                // button too) show what they show signed out, not a sign-in
                // this page alone asks for while the profile says connected.
                if (infoController->authExpired() && account && !account->sessionRefused()) {
                    account->setSessionRefused(true);
                    account->setAccount(std::nullopt);
                }
                if (infoController->actionError() != told) {
                    told = infoController->actionError();
                    if (told) model_->setPushError(QString::fromStdString(*told));
                }
                // The review's project step lists the projects: it follows
                // their load as the header follows a save.
                const auto now = infoShown(*infoController);
                if (now == shown) return;
                shown = now;
                if (rail_.afterModel) emit rail_.afterModel->changed();
                syncRail();
            });
    info::MeetingDestinationModel::Services destinationServices;
    destinationServices.session = page_.session;
    destinationServices.info = infoController;
    destinationServices.liveRoute = [this] { return model_->liveRoute(); };
    destinationServices.stored = [this]() -> const StoredMeeting* {
        return model_->stored() ? &*model_->stored() : nullptr;
    };
    destinationServices.storedChanged = [this](const StoredMeeting& meeting) { model_->meetingUpdated(meeting); };
    destinationServices.writeRecord = [files = page_.files](const StoredMeeting& chosen) {
        if (!files) throw std::runtime_error("The meeting's files are not open on this page.");
        writeDestinationChoice(*files, chosen);
    };
    destinationServices.records = page_.filesQueue;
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
    namingServices.accountName = [account = QPointer<AccountModel>(page_.account)] {
        return vd::app::accountName(account);
    };
    namingServices.loadPeople = [this] {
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
    auto* transcriptView = new transcript::TranscriptTabView(*tab, speakerColor);
    view_->setRailTab(RailTab::transcript, transcriptView);
    connect(model_.get(), &ViewModel::changed, transcriptView, &transcript::TranscriptTabView::followColors);

    // The agenda tab: topics, destination, voices, attendees.
    info::AgendaTabView::Inputs agendaInputs;
    agendaInputs.signedIn = readSignedIn;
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
    chipInputs.signedIn = readSignedIn;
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

void MeetingPageHost::destinationPageChanged() {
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

// A choice made on the live page before the meeting has a record is the
// page's pending destination, which the stop saves into the record.
void MeetingPageHost::followDestination() {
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

// Looks up existing work for the review's items while signed in; only
// a changed set of items or project asks again.
void MeetingPageHost::lookUpRelatedWork() {
    if (!signedIn() || !parts_.lookup || !parts_.assistant || !parts_.destination) return;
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

}  // namespace vd::app::workspace::page
