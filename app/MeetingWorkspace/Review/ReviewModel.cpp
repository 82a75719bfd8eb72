#include "app/MeetingWorkspace/Review/ReviewModel.hpp"

#include <QPointer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>

#include "app/MeetingWorkspace/MeetingWorkspaceHelpers.hpp"
#include "app/core/UiDispatch.hpp"
#include "platform/crypto/Uuid.hpp"
#include "platform/text/LocaleText.hpp"
#include "platform/text/UnicodeText.hpp"

namespace vd::app::workspace {

namespace {

using Suggestion = meetings::Suggestion;
using Destination = MeetingActionItems::Destination;
using SourceKind = MeetingActionItems::Source::Kind;

bool hasBoard(const MeetingMarker& m) { return m.fields && m.fields->boardId; }

}  // namespace

// What one add run has collected so far.
struct FilingRun {
    std::vector<std::string> errors;
    std::vector<Suggestion> accept;
    std::vector<Suggestion> dismiss;
};

ReviewModel::ReviewModel(Services services, QObject* parent) : ViewModel(parent), services_(std::move(services)) {
    if (!services_.relativeTime)
        services_.relativeTime = [](Clock::time_point t) { return vd::unicode::formatRelative(t, Clock::now()); };
    if (!services_.mediumDateTime)
        services_.mediumDateTime = [](Clock::time_point t) { return vd::unicode::formatMediumDateShortTime(t); };
    if (!services_.newId) services_.newId = [] { return vd::crypto::Uuid::random().uuidString(); };
    connect(services_.assistant, &ViewModel::changed, this, &ViewModel::changed);
    connect(services_.lookup, &ViewModel::changed, this, &ViewModel::changed);
}

void ReviewModel::setPage(Page page) {
    const bool newProject = page.destinationProjectId != page_.destinationProjectId;
    assign(page_, std::move(page));
    // The boards, members and fields of the project items are filed to.
    if (newProject) loadReference();
}

void ReviewModel::setMarkers(std::vector<MeetingMarker> markers) { assign(markers_, std::move(markers)); }

void ReviewModel::setMarkerList(std::vector<MeetingMarker> markers) { assign(markers_, std::move(markers)); }

// ---- The review page ----------------------------------------------------------

bool ReviewModel::needsProjectStep() const {
    return page_.connected && !page_.pushedAgenda && page_.stored &&
           page_.stored->state == StoredMeeting::State::localOnly && !justMe_;
}

bool ReviewModel::canSummarizeLocal() const {
    // Notes of nothing but spaces count as content.
    return page_.hasTranscript || !services_.notesText().empty();
}

std::string ReviewModel::summaryText() const { return filed() ? assistant().summary() : assistant().localSummary(); }

bool ReviewModel::reviewing() const { return filed() ? assistant().scanning() : assistant().localScanning(); }

bool ReviewModel::hasResult() const {
    return filed() ? !assistant().summary().empty() || !assistant().suggestions().empty() : assistant().localLoaded();
}

bool ReviewModel::canReview() const { return page_.connected && (filed() || (justMe_ && canSummarizeLocal())); }

std::string ReviewModel::reviewTitle() const { return hasResult() ? "Re-run" : "Review with AI"; }

std::vector<ReviewModel::Decision> ReviewModel::recapDecisions() const {
    std::vector<Decision> out;
    for (const auto& m : markers_) {
        if (m.kind != MeetingMarker::Kind::decision) continue;
        std::optional<std::int64_t> at;
        if (m.atMs) at = std::max<std::int64_t>(0, *m.atMs - page_.trimStartMs);
        out.push_back({m.id, m.text, at, true});
    }
    if (filed()) {
        const auto& points = assistant().keyPoints();
        for (std::size_t i = 0; i < points.size(); ++i)
            out.push_back({"kp-" + std::to_string(i), points[i], std::nullopt, false});
    }
    return out;
}

std::optional<std::string> ReviewModel::reviewedLine(bool hasSummary) const {
    const auto& at = assistant().reviewedAt();
    if (!at) return hasSummary ? std::optional<std::string>("Vellumox AI review") : std::nullopt;
    return "Vellumox AI \u00B7 reviewed " + services_.relativeTime(*at);
}

std::string ReviewModel::reviewHint() const {
    if (!page_.connected)
        return "Sign in to Vellumox to review this meeting. The recording, transcript and notes stay on this "
               "computer.";
    if (needsProjectStep()) return "Choose the project above, or Just me, and the review starts from there.";
    if (filed())
        return "Review with AI reads the transcript and your notes for a summary, the decisions, and the action "
               "items for this project.";
    if (canSummarizeLocal())
        return "Review with AI sends the transcript and notes to Vellumox for a summary and to-dos. The audio stays "
               "on this computer.";
    return "Nothing to review yet \u2014 no transcript or notes.";
}

bool ReviewModel::showsReviewHint() const { return summaryText().empty() && !reviewing() && !assistant().block(); }

std::string ReviewModel::actionsEmptyText() const {
    // The notes' own way to mark a follow-up, which both editors file as
    // Return ends the line.
    if (!filed())
        return "Start a line of your notes with \u201CTask:\u201D, or add one here. The review adds what it finds.";
    if (assistant().loaded())
        return "No action items. Add one, start a line of your notes with \u201CTask:\u201D, or ask about the "
               "meeting.";
    return "Review with AI to find the action items, or add your own.";
}

int ReviewModel::pendingActionCount() const {
    int count = 0;
    for (const auto& g : services_.actionGroups())
        if (g.destination.kind != Destination::Kind::updates) count += static_cast<int>(g.pending().size());
    return count;
}

std::optional<std::string> ReviewModel::titleSuggestionLine() const {
    if (!page_.titleSuggestion || titleSuggestionDismissed_ || !MeetingTitleSuggestion::isDefault(page_.title))
        return std::nullopt;
    return "Name it \u201C" + *page_.titleSuggestion + "\u201D?";
}

void ReviewModel::runReview() {
    if (const auto& agenda = page_.pushedAgenda) {
        assistant().scan(agenda->projectId, agenda->agendaId);
        return;
    }
    summarizeLocal();
}

void ReviewModel::summarizeLocal() {
    auto notes = services_.notesText();
    // A transcript that comes back once the page shows another meeting
    // starts no summary there.
    services_.transcriptText(
        [self = QPointer<ReviewModel>(this), id = page_.meetingId, notes = std::move(notes)](std::string text) {
            if (!self || self->page_.meetingId != id) return;
            self->assistant().summarizeLocal(text, notes);
        });
}

void ReviewModel::saveToProject() {
    if (!page_.stored) return;
    assign(reviewAfterSave_, true);
    if (page_.stored->targetProjectId && services_.save) services_.save(*page_.stored);
}

void ReviewModel::chooseJustMe() {
    assign(justMe_, true);
    if (!assistant().localLoaded() && canSummarizeLocal()) runReview();
}

void ReviewModel::useTitleSuggestion() {
    if (!page_.titleSuggestion) return;
    const auto title = *page_.titleSuggestion;
    page_.title = title;
    emit changed();
    if (services_.commitTitle) services_.commitTitle(title);
}

void ReviewModel::dismissTitleSuggestion() { assign(titleSuggestionDismissed_, true); }

void ReviewModel::startAfterStage(std::function<void(bool)> done) {
    if (!page_.connected || !page_.pushedAgenda) return;
    const auto agenda = *page_.pushedAgenda;
    assistant().loadIfNeeded(agenda.projectId, agenda.agendaId, [this, agenda, done = std::move(done)] {
        auto& a = assistant();
        if (reviewAfterSave_ && a.summary().empty() && a.suggestions().empty()) {
            assign(reviewAfterSave_, false);
            a.scan(agenda.projectId, agenda.agendaId);
        }
        if (done) done(MeetingAssistantController::pendingCount(a.suggestions()) > 0);
    });
}

void ReviewModel::loadReference() {
    if (page_.destinationProjectId) assistant().loadReferenceIfNeeded(*page_.destinationProjectId);
}

void ReviewModel::seekTo(std::int64_t t) const {
    if (services_.seek) services_.seek(t + page_.trimStartMs);
}

void ReviewModel::open(const Hit& hit) const {
    const auto path = hit.webPath();
    if (!path) return;
    // openUrl refuses anything that is not an http or https address.
    services_.openUrl(services_.webBase() + *path);
}

void ReviewModel::changeBoard(const std::string& boardId) {
    if (page_.destinationProjectId) assistant().chooseDefaultBoard(boardId, *page_.destinationProjectId);
}

void ReviewModel::newInstead(const Item& item) {
    auto declined = lookup().declined();
    declined.insert(item.id());
    lookup().setDeclined(std::move(declined));
}

void ReviewModel::search(const std::string& query) { lookup().search(query, page_.destinationProjectId); }

void ReviewModel::removeDecision(const Decision& d) {
    const auto it = std::find_if(markers_.begin(), markers_.end(), [&](const auto& m) { return m.id == d.id; });
    if (it != markers_.end()) remove(*it);
}

// ---- Filing ------------------------------------------------------------------------

void ReviewModel::setDeselected(std::set<std::string> ids) { assign(deselected_, std::move(ids)); }

std::vector<ReviewModel::Item> ReviewModel::candidates(bool selected) const {
    std::vector<Item> out;
    for (const auto& group : services_.actionGroups()) {
        // Changes to existing work go one at a time, through editItem.
        if (group.destination.kind == Destination::Kind::updates) continue;
        for (auto& item : group.pending())
            if ((deselected_.count(item.id()) == 0) == selected) out.push_back(std::move(item));
    }
    return out;
}

const Suggestion* ReviewModel::suggestion(const std::string& id) const {
    const auto& all = assistant().suggestions();
    const auto it = std::find_if(all.begin(), all.end(), [&](const Suggestion& s) { return s.id == id; });
    return it == all.end() ? nullptr : &*it;
}

void ReviewModel::drop(const Item& item, std::vector<Suggestion>& dismiss) {
    const auto& id = item.source.id;
    switch (item.source.kind) {
        case SourceKind::suggestion:
            if (const auto* s = suggestion(id)) dismiss.push_back(*s);
            break;
        case SourceKind::marker: {
            const auto it = std::find_if(markers_.begin(), markers_.end(), [&](const auto& m) { return m.id == id; });
            if (it != markers_.end()) remove(MeetingMarker(*it));
            break;
        }
        case SourceKind::todo: {
            const auto& todos = assistant().localTodos();
            if (std::any_of(todos.begin(), todos.end(), [&](const LocalTodo& t) { return t.id == id; }))
                assistant().markLocalTodo(id, LocalTodo::State::dismissed);
            break;
        }
    }
}

std::string ReviewModel::linkNote(const Item& item) const {
    std::string note =
        "Discussed in \u201C" + page_.title + "\u201D (" + services_.mediumDateTime(page_.startedAt) + ")";
    if (item.atMs) note += " at " + blockStamp(static_cast<double>(*item.atMs)).toStdString();
    note += ": " + item.title;
    if (page_.stored) {
        if (const auto url = page_.stored->vellumoxURL(services_.webBase())) note += "\n" + *url;
    }
    return note;
}

void ReviewModel::addSelectedItems() {
    auto selected = candidates(true);
    if (selected.empty() || addingItems_) return;
    assign(addingItems_, true);
    assign(sendErrors_, std::vector<std::string>{});
    fileNext(std::move(selected), std::make_shared<FilingRun>());
}

void ReviewModel::fileNext(std::vector<Item> remaining, std::shared_ptr<FilingRun> run) {
    if (remaining.empty()) {
        finishFiling(std::move(run));
        return;
    }
    const Item item = remaining.front();
    remaining.erase(remaining.begin());
    auto next = [this, remaining, run]() mutable { fileNext(std::move(remaining), std::move(run)); };

    if (item.match && item.match->kind == Hit::Kind::todo) {
        // Already on the user's list: nothing to create or link.
        drop(item, run->dismiss);
        next();
        return;
    }
    if (item.match) {
        const Hit hit = *item.match;
        runOffUi(
            this, [link = lookup().services().link, hit, note = linkNote(item)] { link(hit, note); },
            [this, item, hit, run, next](Outcome<void> outcome) mutable {
                if (outcome.ok()) {
                    drop(item, run->dismiss);
                } else {
                    run->errors.push_back("Couldn\u2019t link " + hit.code + ": " +
                                          services_.userMessage(outcome.error));
                }
                next();
            });
        return;
    }
    switch (item.source.kind) {
        case SourceKind::suggestion:
            if (const auto* s = suggestion(item.source.id)) run->accept.push_back(*s);
            next();
            return;
        case SourceKind::marker:
            if (auto message = approveForFiling(item.source.id)) run->errors.push_back(std::move(*message));
            next();
            return;
        case SourceKind::todo: {
            const auto& todos = assistant().localTodos();
            const auto it =
                std::find_if(todos.begin(), todos.end(), [&](const LocalTodo& t) { return t.id == item.source.id; });
            if (it == todos.end()) {
                next();
                return;
            }
            const LocalTodo todo = *it;
            assistant().addTodo(todo);
            whenAssistantIdle(todo.id, [this, run, next]() mutable {
                if (const auto& error = assistant().error()) run->errors.push_back(*error);
                next();
            });
            return;
        }
    }
}

void ReviewModel::whenAssistantIdle(const std::string& id, std::function<void()> done) {
    if (!assistant().busy().count(id)) {
        done();
        return;
    }
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(services_.assistant, &ViewModel::changed, this, [this, id, connection, done] {
        if (assistant().busy().count(id)) return;
        disconnect(*connection);
        done();
    });
}

void ReviewModel::sendWritten(std::shared_ptr<FilingRun> run) {
    const auto& stored = page_.stored;
    const bool queued = std::any_of(markers_.begin(), markers_.end(), [](const MeetingMarker& m) {
        return m.kind == MeetingMarker::Kind::task && m.approved && !m.sent;
    });
    auto finish = [this, run] {
        assign(sendErrors_, run->errors);
        assign(addingItems_, false);
    };
    if (!stored || stored->state != StoredMeeting::State::inVellumox || !queued) {
        finish();
        return;
    }
    runOffUi(
        this, [send = services_.sendApprovedTasks, meeting = *stored] { send(meeting); },
        [this, run, finish, id = stored->id](Outcome<void> outcome) {
            if (outcome.ok()) {
                reloadMarkers(id);
            } else {
                run->errors.push_back("Couldn\u2019t create some board items \u2014 they stay queued. " +
                                      services_.userMessage(outcome.error));
            }
            finish();
        });
}

void ReviewModel::finishFiling(std::shared_ptr<FilingRun> run) {
    // The filer reads the markers file: it is sent to only once the
    // approvals of this run have landed there, or it finds nothing queued.
    auto sendQueued = [this, run] { persistMarkers([this, run] { sendWritten(run); }); };
    auto dismissStep = [this, run, sendQueued] {
        if (!page_.pushedAgenda || run->dismiss.empty()) {
            sendQueued();
            return;
        }
        const auto agenda = *page_.pushedAgenda;
        // A failed dismissal is not reported: the suggestion stays listed.
        assistant().dismissMany(run->dismiss, agenda.projectId, agenda.agendaId,
                                [sendQueued](std::vector<std::string>) { sendQueued(); });
    };
    if (!page_.pushedAgenda || run->accept.empty()) {
        dismissStep();
        return;
    }
    const auto agenda = *page_.pushedAgenda;
    assistant().acceptMany(run->accept, agenda.projectId, agenda.agendaId,
                           [run, dismissStep](std::vector<std::string> problems) {
                               for (auto& p : problems) run->errors.push_back(std::move(p));
                               dismissStep();
                           });
}

void ReviewModel::dismissUnselectedItems() {
    const auto unselected = candidates(false);
    if (unselected.empty()) return;
    std::vector<Suggestion> dismiss;
    for (const auto& item : unselected) drop(item, dismiss);
    auto ids = deselected_;
    for (const auto& item : unselected) ids.erase(item.id());
    setDeselected(std::move(ids));
    if (!page_.pushedAgenda || dismiss.empty()) return;
    assistant().dismissMany(dismiss, page_.pushedAgenda->projectId, page_.pushedAgenda->agendaId);
}

std::optional<WorkItemDraft> ReviewModel::draftFor(const MeetingMarker& marker) const {
    auto draft = WorkItemDraft::fromMarker(marker, page_.title);
    if (!draft.boardId) draft.boardId = assistant().defaultBoardId();
    return draft;
}

void ReviewModel::editItem(const Item& item) {
    switch (item.source.kind) {
        case SourceKind::suggestion: {
            const auto* s = suggestion(item.source.id);
            if (!s) return;
            if (item.kind == MeetingActionItems::Kind::update) {
                if (page_.pushedAgenda)
                    assistant().accept(*s, page_.pushedAgenda->projectId, page_.pushedAgenda->agendaId);
                return;
            }
            assistant().setEditing(assistant().preparedDraft(*s));
            return;
        }
        case SourceKind::marker: {
            const auto it =
                std::find_if(markers_.begin(), markers_.end(), [&](const auto& m) { return m.id == item.source.id; });
            if (it != markers_.end()) assign(editingMarkerDraft_, draftFor(*it));
            return;
        }
        case SourceKind::todo: return;
    }
}

void ReviewModel::addItemByHand() {
    MeetingMarker marker;
    marker.id = services_.newId();
    marker.kind = MeetingMarker::Kind::task;
    assign(newMarker_, marker);
    assign(editingMarkerDraft_, draftFor(marker));
}

// ---- Markers, approvals and sending ---------------------------------------------------

void ReviewModel::clearPushError() { assign(pushError_, std::nullopt); }

std::optional<std::string> ReviewModel::approveForFiling(const std::string& id) {
    auto markers = markers_;
    const auto it = std::find_if(markers.begin(), markers.end(), [&](const auto& m) { return m.id == id; });
    if (it == markers.end()) return std::nullopt;
    if (!hasBoard(*it)) {
        const auto& board = assistant().defaultBoardId();
        if (!board) return "\u201C" + it->text + "\u201D needs a board \u2014 choose the meeting\u2019s project first.";
        auto fields = it->fields.value_or(MarkerTaskFields{});
        fields.boardId = *board;
        it->fields = std::move(fields);
    }
    it->approved = true;
    setMarkerList(std::move(markers));
    return std::nullopt;
}

namespace {

// The filer marks what it sent in the file: a marker it sent stays sent
// (and approved) in MARKERS, so a save of an older list never clears that
// and the next send never files those tasks again.
void keepSentFlags(std::vector<MeetingMarker>& markers, const std::vector<MeetingMarker>& sentOnes) {
    for (auto& m : markers) {
        const auto it =
            std::find_if(sentOnes.begin(), sentOnes.end(), [&](const auto& d) { return d.id == m.id; });
        if (it != sentOnes.end() && it->sent && !m.sent) {
            m.sent = true;
            m.approved = true;
        }
    }
}

// What another writer added to the file since MARKERS was read stays: each
// marker of THEIRS that MARKERS lacks is added, unless the review REMOVED
// it.
void keepOthersMarkers(std::vector<MeetingMarker>& markers, const std::vector<MeetingMarker>& theirs,
                       const std::set<std::string>& removed) {
    for (const auto& m : theirs)
        if (!removed.count(m.id) &&
            std::none_of(markers.begin(), markers.end(), [&](const MeetingMarker& x) { return x.id == m.id; }))
            markers.push_back(m);
}

}  // namespace

void ReviewModel::persistMarkers(std::function<void()> written) {
    if (!page_.meetingId || !services_.filesQueue) {
        if (written) written();
        return;
    }
    const auto id = *page_.meetingId;
    // Read, kept and written in one piece of the page's file work, so it
    // lands after what was queued before it, also once the page has gone.
    auto list = std::make_shared<std::vector<MeetingMarker>>(markers_);
    services_.filesQueue(
        [read = services_.readMarkers, save = services_.saveMarkers, id, list, removed = removedMarkers_] {
            if (const auto onDisk = read(id)) {
                keepSentFlags(*list, *onDisk);
                keepOthersMarkers(*list, *onDisk, removed);
            }
            try {
                save(id, *list);
            } catch (...) {
                // A marker file that cannot be written leaves the page as
                // it is; the next change tries again.
            }
        },
        [self = QPointer<ReviewModel>(this), id, list, written = std::move(written)] {
            if (!self) return;
            if (self->page_.meetingId == id) {
                auto markers = self->markers_;
                keepSentFlags(markers, *list);
                keepOthersMarkers(markers, *list, self->removedMarkers_);
                self->setMarkerList(std::move(markers));
            }
            if (written) written();
        });
}

void ReviewModel::remove(const MeetingMarker& marker) {
    removedMarkers_.insert(marker.id);
    auto markers = markers_;
    std::erase_if(markers, [&](const MeetingMarker& m) { return m.id == marker.id; });
    setMarkerList(std::move(markers));
    persistMarkers();
}

void ReviewModel::reloadMarkers(const std::string& meetingId) {
    // An unreadable file keeps the list: an empty reload must never be
    // saved over the markers the filer just marked sent.
    if (!services_.filesQueue) return;
    auto read = std::make_shared<std::optional<std::vector<MeetingMarker>>>();
    services_.filesQueue([readMarkers = services_.readMarkers, meetingId, read] { *read = readMarkers(meetingId); },
                         [self = QPointer<ReviewModel>(this), meetingId, read] {
                             if (!self || self->page_.meetingId != meetingId || !*read) return;
                             self->setMarkerList(std::move(**read));
                         });
}

std::string ReviewModel::clipped(const std::string& description) {
    if (vd::unicode::characterCount(description) <= 120) return description;
    return vd::unicode::firstCharacters(description, 120) + "\u2026";
}

void ReviewModel::sendApprovedTasks(const StoredMeeting& meeting) {
    assign(sendErrors_, std::vector<std::string>{});
    runOffUi(
        this, [send = services_.sendApprovedTasks, meeting] { send(meeting); },
        [this, id = meeting.id](Outcome<void> outcome) {
            if (outcome.ok()) {
                reloadMarkers(id);
                return;
            }
            auto errors = sendErrors_;
            errors.push_back("Couldn't create the approved board items \u2014 they stay queued. " +
                             clipped(outcome.message()));
            assign(sendErrors_, std::move(errors));
        });
}

void ReviewModel::pushNotes(const StoredMeeting& meeting, std::function<void(const StoredMeeting&)> pushed) {
    runOffUi(
        this,
        [sync = services_.synchronizeNotes, saveFailed = services_.notesSaveFailed, push = services_.pushNotes,
         meeting]() -> std::optional<StoredMeeting> {
            sync();
            if (saveFailed && saveFailed()) return std::nullopt;
            return push(meeting);
        },
        [this, pushed = std::move(pushed)](Outcome<std::optional<StoredMeeting>> outcome) {
            if (!outcome.ok()) {
                assign(pushError_, "Couldn't add the notes to the meeting page. " + clipped(outcome.message()));
                return;
            }
            if (*outcome.value && pushed) pushed(**outcome.value);
        });
}

void ReviewModel::setApproved(const MeetingMarker& marker, bool approved) {
    if (approved && marker.kind == MeetingMarker::Kind::task && !hasBoard(marker)) {
        // Signed out, the project chooser at the top only offers to sign in.
        if (!page_.connected) {
            assign(pushError_, std::string(kSignInForBoard));
            return;
        }
        if (!page_.destinationProjectId) {
            assign(pushError_, std::string(kChooseProjectForBoard));
            return;
        }
        assign(editingMarkerDraft_, WorkItemDraft::fromMarker(marker, page_.title));
        return;
    }
    auto markers = markers_;
    const auto it = std::find_if(markers.begin(), markers.end(), [&](const auto& m) { return m.id == marker.id; });
    if (it == markers.end()) return;
    it->approved = approved;
    setMarkerList(std::move(markers));
    persistMarkers();
}

void ReviewModel::approveReady() {
    for (const auto& m : pendingMarkers())
        if (m.kind == MeetingMarker::Kind::decision || hasBoard(m)) setApproved(m, true);
}

void ReviewModel::skipAll() {
    for (const auto& m : pendingMarkers()) remove(m);
}

void ReviewModel::startEditing(const MeetingMarker& marker) {
    // The text first: the field is built when the id changes.
    assign(editingText_, marker.text);
    assign(editingMarkerId_, marker.id);
}

void ReviewModel::setEditingText(std::string text) { assign(editingText_, std::move(text)); }

void ReviewModel::commitMarkerEdit(const MeetingMarker& marker) {
    auto markers = markers_;
    const auto it = std::find_if(markers.begin(), markers.end(), [&](const auto& m) { return m.id == marker.id; });
    if (it == markers.end()) return;
    if (auto text = vd::unicode::trimWhitespace(editingText_); !text.empty()) it->text = std::move(text);
    setMarkerList(std::move(markers));
    assign(editingMarkerId_, std::nullopt);
    assign(editingText_, std::string());
    persistMarkers();
}

void ReviewModel::editMarkerFields(const MeetingMarker& marker) {
    assign(editingMarkerDraft_, WorkItemDraft::fromMarker(marker, page_.title));
}

void ReviewModel::commitMarkerDraft(const WorkItemDraft& draft) {
    assign(editingMarkerDraft_, std::nullopt);
    if (newMarker_ && newMarker_->id == draft.sourceId) {
        const auto marker = *newMarker_;
        assign(newMarker_, std::nullopt);
        if (!draft.isValid()) return;
        auto markers = markers_;
        markers.push_back(draft.appliedTo(marker));
        setMarkerList(std::move(markers));
        persistMarkers();
        return;
    }
    if (!draft.isValid()) return;
    auto markers = markers_;
    const auto it = std::find_if(markers.begin(), markers.end(), [&](const auto& m) { return m.id == draft.sourceId; });
    if (it == markers.end() || it->sent) return;  // a filed marker is never changed
    *it = draft.appliedTo(*it);
    setMarkerList(std::move(markers));
    persistMarkers();
}

void ReviewModel::cancelMarkerDraft() {
    assign(editingMarkerDraft_, std::nullopt);
    assign(newMarker_, std::nullopt);
}

std::string ReviewModel::originText(const MeetingMarker& marker) const {
    const auto it = page_.markerTimes.find(marker.id);
    if (it == page_.markerTimes.end() || it->second < 0) return "FROM NOTES";
    const auto ms = it->second;
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "FROM %lld:%02lld", static_cast<long long>(ms / 60000),
                  static_cast<long long>((ms / 1000) % 60));
    return buffer;
}

std::vector<MeetingMarker> ReviewModel::approvableMarkers() const { return approvable(markers_); }

std::vector<MeetingMarker> ReviewModel::pendingMarkers() const {
    auto list = approvableMarkers();
    std::erase_if(list, [](const MeetingMarker& m) { return m.approved; });
    return list;
}

}  // namespace vd::app::workspace
