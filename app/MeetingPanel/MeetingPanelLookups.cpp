// The coordinator's calls to the service beyond polling: the projects with
// their pictures and an offer's folders, filing after the meeting, chip
// look-ups and the answers to questions heard.

#include <QPointer>
#include <QUrl>
#include <QUuid>
#include <algorithm>
#include <unordered_set>

#include "app/MeetingPanel/MeetingPanelCoordinator.hpp"
#include "app/core/UiDispatch.hpp"
#include "platform/text/UnicodeText.hpp"

namespace vd::app::panel {

namespace {

constexpr const char* kAnswering = "Answering…";
// This text is also a mark: together with the loading phase it means that a question waits for its
// answer to be started, so it must differ from kAnswering.
constexpr const char* kLooking = "Looking…";

// A project icon that names a picture to fetch: an absolute web address.
std::optional<std::string> avatarAddress(const std::optional<std::string>& icon) {
    if (!icon) return std::nullopt;
    const std::string trimmed = vd::unicode::trimSpacesAndTabs(*icon);
    // Turns away emoji and other plain text before the costlier parse.
    if (!trimmed.starts_with("http")) return std::nullopt;
    const QUrl url(QString::fromStdString(trimmed), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    return trimmed;
}

LiveInsights::Phase cardPhase(Resolution::Phase phase) {
    // There is no default case, so a compiler that warns about switches can point out a phase
    // added later.
    switch (phase) {
        case Resolution::Phase::loading: return LiveInsights::Phase::loading;
        case Resolution::Phase::answered: return LiveInsights::Phase::answered;
        case Resolution::Phase::empty: return LiveInsights::Phase::empty;
        case Resolution::Phase::failed: return LiveInsights::Phase::failed;
    }
    return LiveInsights::Phase::offer;
}

// True for a question still in the queue. One already being answered is loading too, but its
// summary reads kAnswering, which keeps it from being started twice.
bool pendingQuestion(const LiveInsights::Card& card) {
    return card.phase == LiveInsights::Phase::loading && card.summary == kLooking;
}

}  // namespace

// ---- Projects, pictures and folders ---------------------------------------------

void MeetingPanelCoordinator::loadProjectsIfNeeded() {
    if (!services_.projects) return;
    runOffUi(
        this, [fetch = services_.projects] { return fetch(); },
        [this](Outcome<std::vector<meetings::ProjectSummary>> outcome) {
            // A failure leaves the list empty, so the next offer or
            // recording asks again.
            if (!outcome.value) return;
            projectOptions.clear();
            for (const auto& project : *outcome.value) projectOptions.push_back(destinationFor(project));
            render();
            // Runs after the render, so the project names show at once and the pictures follow.
            fetchAvatars(std::move(*outcome.value));
        });
}

// The loop skips projects that need no fetch, starts one fetch and returns; the reply calls this
// method again with the rest. With A an emoji and B and C pictures, A is skipped, B is fetched,
// its reply fetches C, and C's reply comes back with an empty list, which ends the loop and fills
// in the icons.
void MeetingPanelCoordinator::fetchAvatars(std::vector<meetings::ProjectSummary> pending) {
    // One picture at a time, in the projects' order.
    while (!pending.empty()) {
        const meetings::ProjectSummary project = pending.front();
        pending.erase(pending.begin());
        const auto url = avatarAddress(project.icon);
        // The cache holds failures as well, so a picture that could not be had is not asked for
        // again.
        if (!url || avatarCache_.count(project.id) || !services_.avatar) continue;
        runOffUi(
            this, [fetch = services_.avatar, url = *url] { return fetch(url); },
            [this, id = project.id, pending = std::move(pending)](Outcome<std::optional<std::string>> outcome) {
                avatarCache_[id] = outcome.value ? *outcome.value : std::nullopt;
                fetchAvatars(pending);
            });
        return;
    }
    // Reached once nothing is left to fetch. Every option is set from the cache, since a reloaded
    // project list starts without the pictures fetched earlier.
    for (auto& option : projectOptions) {
        const auto cached = avatarCache_.find(option.id);
        option.iconData = cached == avatarCache_.end() ? std::nullopt : cached->second;
    }
    render();
}

void MeetingPanelCoordinator::loadOfferFolders(const std::string& projectId) {
    if (!services_.folders) return;
    runOffUi(
        this, [fetch = services_.folders, projectId] { return fetch(projectId); },
        [this, projectId](Outcome<std::vector<meetings::FolderInfo>> outcome) {
            // A reply for a project no longer chosen is dropped.
            if (!outcome.value || offerProjectId_ != projectId) return;
            offerFolders = std::move(*outcome.value);
            render();
        });
}

void MeetingPanelCoordinator::fileTo(const std::string& projectId) {
    // A second choice made while the first is still being filed is ignored.
    if (!services_.session.active() || fileInFlight_) return;
    fileInFlight_ = true;
    // The session may call back after this object is gone; the QPointer is null by then and the
    // reply is dropped.
    QPointer<MeetingPanelCoordinator> self(this);
    services_.session.moveTo(projectId, [self](bool moved) {
        if (!self) return;
        self->filingDone_ = moved;
        // A choice that was not filed says why, in the session's words
        // when it has them.
        if (moved) {
            self->filingError_.reset();
        } else {
            const auto status = self->services_.session.snapshot().statusLine;
            self->filingError_ = status && !status->empty() ? *status : std::string("Couldn't file this meeting.");
        }
        self->render();
        self->fileInFlight_ = false;
    });
}

// ---- Chip look-ups ------------------------------------------------------------------

void MeetingPanelCoordinator::resolveChip(const std::string& id, bool presentDetail) {
    // The detail opens before the checks below, so tapping a chip that is already answered still
    // shows it. Past them, a term is looked up when it has no result yet or its last look-up
    // failed; loading, answered and empty results are left alone.
    if (!services_.session.active()) return;
    if (presentDetail) showDetail(id);
    const auto known = resolutions.find(id);
    if (known != resolutions.end() && known->second.phase != Resolution::Phase::failed) return;
    if (resolveInFlight_.count(id) || !services_.lookUp) return;
    const auto context = shelf.context(id);
    // Both marks are set before anything is drawn or started, so another tap on the same chip
    // meanwhile starts nothing.
    resolveInFlight_.insert(id);
    resolutions[id] = Resolution::started();
    render();
    const auto entry =
        std::find_if(shelf.terms.begin(), shelf.terms.end(), [&](const auto& e) { return e.term == id; });
    // A term the service matched in the workspace is only looked up there.
    const bool workOnly = entry != shelf.terms.end() && entry->kind == "work";
    // The number of replies to wait for, set before the first look-up starts because each reply
    // counts it down: 1 for the workspace alone, 2 with the web.
    lookUpsLeft_[id] = workOnly ? 1 : 2;
    lookUp(id, context, false);
    if (!workOnly) lookUp(id, context, true);
}

void MeetingPanelCoordinator::lookUp(const std::string& id, const std::optional<std::string>& context, bool web) {
    const auto active = services_.session.active();
    if (!active) return;
    runOffUi(
        this,
        [fetch = services_.lookUp, session = sessionId(*active), id, context, web] {
            return fetch(session, id, web, context);
        },
        [this, id, web, generation = recordingGeneration_](Outcome<meetings::ResolvedTerm> outcome) {
            // A reply from an earlier recording must not touch the counts either, as the same term
            // may be under way again in the new one.
            if (generation != recordingGeneration_) return;
            if (outcome.value) {
                lookUpArrived(id, resolutionFrom(*outcome.value, services_.webBaseURL()));
            } else if (!web) {
                const auto stored = resolutions.find(id);
                if (stored != resolutions.end() && stored->second.phase == Resolution::Phase::loading)
                    stored->second = Resolution::lookUpFailed();
            }
            // The first of two replies brings the count from 2 to 1 and stops here; the last one
            // brings it to 0 and settles the term.
            if (--lookUpsLeft_[id] > 0) return;
            lookUpsLeft_.erase(id);
            resolveInFlight_.erase(id);
            const auto stored = resolutions.find(id);
            // Still loading after the last reply means that no look-up answered and the workspace
            // one did not fail.
            if (stored != resolutions.end() && stored->second.phase == Resolution::Phase::loading) {
                stored->second = Resolution::nothingFound();
                if (services_.detailShowing() == id) showDetail(id);
            }
            render();
        });
}

// Merges one reply into the stored result. A reply that found nothing is dropped, leaving the term
// loading for lookUp to settle once all replies are in. The workspace wins in either order: a web
// answer that came first is replaced whole, and one that comes second gives just its links.
void MeetingPanelCoordinator::lookUpArrived(const std::string& id, const Resolution& found) {
    if (found.phase != Resolution::Phase::answered) return;
    auto stored = resolutions.find(id);
    if (stored != resolutions.end() && stored->second.phase == Resolution::Phase::answered &&
        stored->second.source == "workspace") {
        // A workspace answer stays; a later answer only adds its links.
        if (found.links.empty()) return;
        for (const auto& link : found.links) {
            const auto& links = stored->second.links;
            // Links are told apart by address, so a page both look-ups found is listed once.
            if (std::none_of(links.begin(), links.end(), [&](const auto& l) { return l.url == link.url; }))
                stored->second.links.push_back(link);
        }
    } else {
        resolutions[id] = found;
    }
    if (services_.detailShowing() == id) showDetail(id);
    render();
}

void MeetingPanelCoordinator::showDetail(const std::string& term) {
    const auto entry =
        std::find_if(shelf.terms.begin(), shelf.terms.end(), [&](const auto& e) { return e.term == term; });
    // A term that has left the shelf has no context to show, so the window is left as it is.
    if (entry == shelf.terms.end()) return;
    // Starts out as loading, because resolveChip shows the detail before it stores any result for
    // a new term.
    ChipDetailContent content{entry->term, entry->context, "workspace", "", std::nullopt, {}, true};
    const auto found = resolutions.find(term);
    if (found != resolutions.end()) {
        const Resolution& r = found->second;
        content.source = r.source;
        content.body = r.full.empty() ? r.summary : r.full;
        content.attribution = r.detail;
        content.links = r.links;
        content.loading = r.phase == Resolution::Phase::loading;
    }
    services_.presentDetail(content);
}

// ---- Questions ------------------------------------------------------------------------

void MeetingPanelCoordinator::logQuestions(const std::vector<meetings::SpottedTerm>& questions) {
    // Each title's key is made once: comparing every new question with
    // every card grew with the square of the questions.
    std::unordered_set<std::string> logged;
    for (const auto& card : questionLog) logged.insert(questionKey(card.title));
    for (const auto& question : questions) {
        // The limit counts the whole log, not this batch: with 499 logged, one more new question
        // gets in and the rest are dropped.
        if (questionLog.size() >= kQuestionLogLimit) break;
        const std::string title = vd::unicode::trimWhitespace(question.term);
        if (title.empty()) continue;
        // The insert tests and records in one step, so a question repeated within this batch is
        // dropped like one logged before.
        if (!logged.insert(questionKey(title)).second) continue;
        LiveInsights::Card card;
        card.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
        card.title = title;
        card.context = question.quote.value_or(question.context);
        // The loading phase with kLooking as summary puts the card in the queue that
        // answerPendingQuestions reads.
        card.phase = LiveInsights::Phase::loading;
        card.source = "workspace";
        card.summary = kLooking;
        card.askedAt = services_.now();
        questionLog.push_back(std::move(card));
    }
    answerPendingQuestions();
    // Needed for the cards that stay queued; those just started were already published by
    // updateQuestion.
    publishInsights();
}

// Fills the free answer slots from the oldest waiting question on. With five waiting, the first
// two start and each reply frees a slot for the next. Without an answering service the questions
// stay queued.
void MeetingPanelCoordinator::answerPendingQuestions() {
    const auto active = services_.session.active();
    if (!active || !services_.answer) return;
    for (std::size_t i = 0; i < questionLog.size() && answersInFlight_ < 2; ++i) {
        if (!pendingQuestion(questionLog[i])) continue;
        ++answersInFlight_;
        // A copy, since updateQuestion changes the card in the log and calls out to listeners
        // before the title is used below.
        const LiveInsights::Card card = questionLog[i];
        // Takes the card out of the queue before the call starts, so neither this loop nor a later
        // call picks it up again.
        updateQuestion(card.id, [](LiveInsights::Card& c) { c.summary = kAnswering; });
        // The transcript tail is taken here on the UI thread, so the answer sees what had been
        // said when its turn came, not when the question was heard.
        runOffUi(
            this,
            [fetch = services_.answer, session = sessionId(*active), title = card.title,
             tail = SpotsPolling::spokenTail(feed_.blocks()).tail] { return fetch(session, title, tail); },
            [this, id = card.id](Outcome<meetings::ResolvedTerm> outcome) {
                if (outcome.value) {
                    const Resolution answer = answerFrom(*outcome.value, services_.webBaseURL());
                    updateQuestion(id, [&](LiveInsights::Card& c) {
                        // An answer that is anything but answered counts as empty, which is not
                        // offered for retry.
                        c.phase = answer.phase == Resolution::Phase::answered ? LiveInsights::Phase::answered
                                                                              : LiveInsights::Phase::empty;
                        c.source = answer.source;
                        c.summary = answer.summary;
                        c.attribution = answer.detail;
                        c.links = answer.links;
                        c.answer = answer.full.empty() ? answer.summary : answer.full;
                    });
                } else {
                    // HTTP 429 means too many requests. It changes only the wording; both failures
                    // can be retried.
                    const bool limited = services_.failureStatus(outcome.error) == 429;
                    updateQuestion(id, [&](LiveInsights::Card& c) {
                        c.phase = LiveInsights::Phase::failed;
                        c.summary = limited ? "Answer limit reached for now — click to try again later"
                                            : "Couldn't answer that — click to retry";
                    });
                }
                // The slot is freed whatever the outcome, even when the card is no longer in the
                // log and the update above did nothing.
                --answersInFlight_;
                answerPendingQuestions();
            });
    }
}

void MeetingPanelCoordinator::updateQuestion(const std::string& id,
                                             const std::function<void(LiveInsights::Card&)>& change) {
    const auto card = std::find_if(questionLog.begin(), questionLog.end(), [&](const auto& c) { return c.id == id; });
    if (card == questionLog.end()) return;
    change(*card);
    publishInsights();
    // The detail window reports what it shows by title, not by id, so that is what is compared.
    if (services_.detailShowing() == card->title) presentQuestion(*card);
    // After the recording the insights and an open detail still follow the answer, but the panel
    // is not redrawn for it.
    if (recordingOrPaused()) render();
}

void MeetingPanelCoordinator::presentQuestion(const LiveInsights::Card& card) {
    // Until there is an answer, the body is the summary, which carries the progress or failure
    // text.
    services_.presentDetail({card.title, card.context, card.source, card.answer.empty() ? card.summary : card.answer,
                             card.attribution, card.links, card.phase == LiveInsights::Phase::loading});
}

void MeetingPanelCoordinator::retryQuestion(const std::string& id) {
    if (!services_.session.active()) return;
    const auto card = std::find_if(questionLog.begin(), questionLog.end(), [&](const auto& c) { return c.id == id; });
    if (card == questionLog.end() || card->phase != LiveInsights::Phase::failed) return;
    // Puts the card back in the queue. It starts at once if a slot is free, otherwise when a
    // running answer ends; the publish below shows the waiting state in that case.
    card->phase = LiveInsights::Phase::loading;
    card->summary = kLooking;
    answerPendingQuestions();
    publishInsights();
}

void MeetingPanelCoordinator::showQuestion(const std::string& chipId) {
    // A question's chip id is its card id behind two extra characters. The bound keeps substr from
    // throwing on a shorter id, which gives an empty string and matches no card.
    const std::string id = chipId.substr(std::min<std::size_t>(2, chipId.size()));
    auto card = std::find_if(questionLog.begin(), questionLog.end(), [&](const auto& c) { return c.id == id; });
    if (card == questionLog.end()) return;
    if (card->phase == LiveInsights::Phase::failed) retryQuestion(id);
    // Looked for again because a retry calls out to the panel and the listeners, so the earlier
    // iterator is not relied on. The detail then shows the retried state.
    card = std::find_if(questionLog.begin(), questionLog.end(), [&](const auto& c) { return c.id == id; });
    if (card != questionLog.end()) presentQuestion(*card);
}

// Rebuilds both lists from the shelf, the results and the log. It can be called after any change,
// since LiveInsights ignores a list equal to the one it has.
void MeetingPanelCoordinator::publishInsights() {
    std::vector<LiveInsights::Card> terms;
    for (const auto& chip : termChips(shelf, resolutions)) {
        LiveInsights::Card card;
        card.id = chip.id;
        card.title = chip.term;
        card.context = shelf.context(chip.term).value_or("");
        card.source = chip.source;
        card.summary = chip.summary;
        card.attribution = chip.detail;
        const auto found = resolutions.find(chip.term);
        if (found != resolutions.end()) {
            card.answer = found->second.full;
            card.links = found->second.links;
        }
        // A failed look-up leaves its chip as a plain offer, so the failure is read from the
        // stored result. For example, an offer chip with a failed result becomes a failed card,
        // and one with no result stays an offer.
        card.phase = chip.state == ChipState::offer
                         ? (found != resolutions.end() && found->second.phase == Resolution::Phase::failed
                                ? LiveInsights::Phase::failed
                                : LiveInsights::Phase::offer)
                         : cardPhase(found != resolutions.end() ? found->second.phase : Resolution::Phase::loading);
        terms.push_back(std::move(card));
    }
    // The log grows at its end, so reading it backwards puts the newest question first.
    std::vector<LiveInsights::Card> questions(questionLog.rbegin(), questionLog.rend());
    insights_.setTerms(std::move(terms));
    insights_.setQuestions(std::move(questions));
}

}  // namespace vd::app::panel
