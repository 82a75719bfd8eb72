#include "app/MeetingWorkspace/Page/view/MeetingPageHost.hpp"

#include "app/core/AccountModel.hpp"

namespace vd::app::workspace::page {

// The conversation panel with its chat dock, shown in the after stage.
void MeetingPageHost::buildChat() {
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
        // Signed in as the rest of the page counts it: a session the
        // service refused offers no chat.
        const bool connected = signedIn();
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
    // A refusal, or the sign-in that follows it, changes the account only.
    if (page_.account) connect(page_.account, &ViewModel::changed, conversation, feed);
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
void MeetingPageHost::linkConversationTranscript() {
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
    // Its rows take the page's colours whenever the page colours its
    // speakers anew (a speaker named, the account's name come), as the
    // transcript tab's own list does.
    connect(model_.get(), &ViewModel::changed, list, &workspace::transcript::TranscriptTabView::followColors);
    follow();
}

// The rail's parts: the Assistant tab (live insights, follow-ups, the
// review page after the meeting) and its badge, the after header.
void MeetingPageHost::buildRailParts() {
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

// The Assistant tab of every stage: the live insights over the review's
// follow-ups (which hold the assistant's panel once filed).
void MeetingPageHost::buildAssistantTab() {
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

// Feeds the rail's parts from the page and the review.
void MeetingPageHost::syncRail() {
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

// The transcript tab follows the recording while the page shows it,
// then the stored meeting.
void MeetingPageHost::syncTranscript() {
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
        if (model_->storedTranscriptRead()) {
            tab->setLinesCutByTrim(model_->listedBlocks()->empty() && !model_->blocks().empty());
            tab->setReadError(model_->storedTranscriptError());
        }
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

// The rename card's people: the destination project's members and
// contacts from the assistant's reference.
void MeetingPageHost::refreshCardPeople() {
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

void MeetingPageHost::refreshAssistantParts() {
    refreshCardPeople();
    refreshAgendaParts();
}

// The agenda's topics (the agenda tab's rows, the timeline's bands), the
// marker pins, the related-work lookup and the title suggestion.
void MeetingPageHost::refreshAgendaParts() {
    using Stage = workspace::MeetingWorkspaceModel::Stage;
    auto& state = destinationState_;
    const workspace::info::AgendaCoverageModel* coverage = parts_.coverage;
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

}  // namespace vd::app::workspace::page
