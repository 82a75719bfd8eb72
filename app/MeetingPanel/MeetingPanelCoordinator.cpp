/*
 * Turns the recording session's state, segments and levels, together with the user's taps, into
 * the state the meeting panel shows. Observers and actions change the fields held here, and render
 * rebuilds the whole panel state from them and hands it to the services. While a meeting records
 * or is paused, a timer polls for spotted terms; the replies fill the question log and the chip
 * shelf, from which buildState makes the chips. Slow requests run off the UI thread and hand their
 * outcome back to this object. Entering recording from warming clears what the previous meeting
 * left.
 */
#include "app/MeetingPanel/MeetingPanelCoordinator.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <algorithm>
#include <utility>

#include "app/core/Log.hpp"
#include "app/core/UiDispatch.hpp"
#include "platform/text/UnicodeText.hpp"

namespace vd::app::panel {

namespace {

using Kind = app::RecordingState::Kind;

double millisSince1970(std::chrono::system_clock::time_point at) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count());
}

// Until the recording pauses or ends, a microphone line ahead of the far end
// may still turn out to be an echo.
bool releasesHeldLines(Kind kind) {
    return kind == Kind::paused || kind == Kind::finalizing || kind == Kind::reviewing;
}

}  // namespace

MeetingPanelCoordinator::MeetingPanelCoordinator(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
    wireActions();
    // The insights callbacks go through this guarded pointer, which turns null once the
    // coordinator is destroyed, so a late call does nothing.
    QPointer<MeetingPanelCoordinator> self(this);
    insights_.setOnResolve([self](const std::string& id) {
        if (self) self->resolveChip(id, false);
    });
    insights_.setOnRetryQuestion([self](const std::string& id) {
        if (self) self->retryQuestion(id);
    });
    spotsTimer_.setInterval(SpotsPolling::kInterval);
    connect(&spotsTimer_, &QTimer::timeout, this, &MeetingPanelCoordinator::pollSpots);
    RecordingSession& session = services_.session;
    subscriptions_.push_back(session.observeState([this](const app::RecordingState& state) {
        // Only a change of kind is a transition; another state of the same kind must not run
        // stateChanged again, or its resets would repeat.
        if (state.kind != previousState_) stateChanged(state);
    }));
    subscriptions_.push_back(session.observeSegments([this](const std::vector<LiveSegment>& segments) {
        // The list is kept so that stateChanged can feed it again when a pause or the end releases
        // held lines, with no new segment arriving.
        segments_ = segments;
        feedTranscript(releasesHeldLines(services_.session.state().kind));
    }));
    subscriptions_.push_back(session.observeLevels([this](std::pair<float, float> levels) {
        // Levels take a short path of their own: the visible panel gets just the two numbers,
        // without a full render. They are stored as well, so that the next buildState carries the
        // latest ones.
        levels_ = levels;
        if (panelIsVisible()) services_.updateLevels(levels.first, levels.second);
    }));
    // The snapshot passed in is ignored, because buildState takes a fresh one from the session.
    subscriptions_.push_back(session.observe([this](const RecordingSnapshot&) { render(); }));
    // A draft in the note box belongs to the meeting being stopped, by
    // whichever stop: the panel's own, the main window's, the menu's, a
    // shortcut, a limit. The session asks before the recording leaves its
    // state, while the meeting's page still takes notes.
    subscriptions_.push_back(session.beforeStop([this] { services_.fileDraftNote(); }));
    // Installed on the application rather than on one window, the filter sees the events of every
    // window, and so notices when another one comes forward or goes back.
    if (auto* app = QCoreApplication::instance()) app->installEventFilter(this);
    render();
}

MeetingPanelCoordinator::~MeetingPanelCoordinator() {
    if (auto* app = QCoreApplication::instance()) app->removeEventFilter(this);
    // The session observers hold a bare this, so their subscriptions are dropped before the
    // members they use are destroyed.
    subscriptions_.clear();
}

bool MeetingPanelCoordinator::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::ApplicationStateChange:
        case QEvent::WindowActivate:
        case QEvent::WindowDeactivate:
        case QEvent::WindowStateChange:
        case QEvent::Close: focusChanged(); break;
        default: break;
    }
    // The event is only observed: the base filter returns false, so it still reaches its receiver.
    return QObject::eventFilter(watched, event);
}

void MeetingPanelCoordinator::focusChanged() {
    // The window's new state settles only after the event has been handled.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Outside recording and pause the focus does not decide whether the panel shows, so
            // there is nothing to redraw. The state is read here, in the queued call, as it may
            // have changed since the event.
            if (recordingOrPaused()) render();
        },
        Qt::QueuedConnection);
}

bool MeetingPanelCoordinator::recordingOrPaused() const {
    const auto kind = services_.session.state().kind;
    return kind == Kind::recording || kind == Kind::paused;
}

// While a meeting records or is paused, only the main window's place counts: the panel shows
// whenever that window is not in front, whatever suppressed_ says. In the other states suppressed_
// alone decides.
bool MeetingPanelCoordinator::panelIsVisible() const {
    if (recordingOrPaused()) return !services_.windowIsFrontmost();
    return !suppressed_;
}

void MeetingPanelCoordinator::showOffer(const std::optional<std::string>& app) {
    // A meeting just stopped and still in review is in the library already:
    // asked to record (the menu's "Record a Meeting"), its review gives way,
    // as it does to a recording set up from the library.
    if (services_.session.state().kind == Kind::reviewing) services_.session.dismissReview();
    // Read again, because dismissing the review above may have changed it. An offer is made only
    // from idle or after an error; in any other state the request is ignored.
    const auto kind = services_.session.state().kind;
    if (kind != Kind::idle && kind != Kind::error) return;
    // Must follow the dismissal above: a session that goes idle passes through stateChanged, which
    // sets suppressed_ to true and would hide the new offer.
    suppressed_ = false;
    prompt_ = PromptState{app.value_or("")};
    // A project or folder picked in an earlier offer must not carry over into this one.
    offerProjectId_.reset();
    offerFolderId_.reset();
    offerFolders.clear();
    if (projectOptions.empty()) loadProjectsIfNeeded();
    render();
}

void MeetingPanelCoordinator::showPanel() {
    suppressed_ = false;
    render();
}

// Nothing is redrawn here; the new value takes effect at the next render.
void MeetingPanelCoordinator::setSuppressed(bool suppressed) { suppressed_ = suppressed; }

void MeetingPanelCoordinator::stateChanged(const app::RecordingState& state) {
    // The new kind is stored before anything else, so that a further notice of the same kind
    // arriving during this call is not taken for a second transition.
    const Kind previous = std::exchange(previousState_, state.kind);
    switch (state.kind) {
        case Kind::idle:
            spotsTimer_.stop();
            suppressed_ = true;
            break;
        case Kind::warming:
            // The offer has been answered, so it goes and the panel hides until recording starts,
            // when panelIsVisible goes by the window instead.
            if (prompt_) {
                prompt_.reset();
                suppressed_ = true;
            }
            break;
        case Kind::recording:
            // A resume from pause keeps everything.
            if (previous == Kind::warming) {
                // The reset comes before polling starts, because the first poll reads the tail of
                // feed_ and would otherwise send words of the previous meeting.
                resetForRecording();
                if (projectOptions.empty()) loadProjectsIfNeeded();
                startSpotsPolling();
            }
            break;
        case Kind::paused:
        case Kind::finalizing: break;
        case Kind::reviewing:
            // The timer keeps running through a pause and through finalizing, where pollSpots
            // itself decides whether to ask; it stops here for good, until the next recording
            // starts it.
            spotsTimer_.stop();
            filingDone_ = false;
            filingError_.reset();
            break;
        case Kind::error:
            spotsTimer_.stop();
            suppressed_ = true;
            break;
    }
    // A change of state brings no segments of its own, so the stored list is fed once more to let
    // the held microphone lines through.
    if (releasesHeldLines(state.kind)) feedTranscript(true);
    render();
}

void MeetingPanelCoordinator::resetForRecording() {
    // A new shelf also forgets the dismissed terms, so one turned down in the last meeting can be
    // offered again in this one.
    shelf = ChipShelf{};
    dumpedThisRecording_ = false;
    questionLog.clear();
    resolutions.clear();
    resolveInFlight_.clear();
    lookUpsLeft_.clear();
    ++recordingGeneration_;
    feed_.reset();
    notesCaptured_ = 0;
    latestNote_.reset();
    summary_.reset();
    filingDone_ = false;
    filingError_.reset();
    summaryLoading_ = false;
    polling.newRecording();
}

void MeetingPanelCoordinator::startSpotsPolling() {
    if (!services_.spots) return;
    polling.started();
    spotsTimer_.start();
    // The timer first fires only after a whole interval, so the first request is made by hand.
    pollSpots();
}

void MeetingPanelCoordinator::pollSpots() {
    if (!recordingOrPaused()) return;
    const auto active = services_.session.active();
    if (!active) return;
    // Even without a request the shelf is settled, so that waiting terms can take places and stale
    // ones retire. The same holds below when beginRequest refuses.
    if (!services_.signedIn()) return settleShelf({});
    const auto tail = SpotsPolling::spokenTail(feed_.blocks());
    if (!polling.beginRequest(services_.now(), tail.spokenChars)) return settleShelf({});
    // The work gets its own copies of the function, the session id and the tail, so it touches no
    // member of the coordinator while the UI thread may be changing them.
    runOffUi(
        this,
        [spots = services_.spots, sessionId = sessionId(*active), tail] {
            return spots(sessionId, tail.tail, tail.spokenChars);
        },
        [this](Outcome<meetings::SpotResult> outcome) {
            if (outcome.value) spotsArrived(std::move(*outcome.value));
            else spotsFailed(outcome.error);
        });
}

void MeetingPanelCoordinator::spotsArrived(meetings::SpotResult result) {
    polling.replied(result.settled);
    std::vector<meetings::SpottedTerm> questions;
    std::vector<meetings::SpottedTerm> terms;
    for (auto& term : result.terms) {
        (term.kind == "question" ? questions : terms).push_back(std::move(term));
    }
    // Questions go into the log before the shelf is settled, because settleShelf looks there to
    // decide whether an open detail belongs to a question. A term without a kind is not a question
    // and goes to the shelf, where it counts as a concept.
    logQuestions(questions);
    settleShelf(terms, true);
}

void MeetingPanelCoordinator::spotsFailed(std::exception_ptr error) {
    // A 401 comes after the client's own renewal: the service refuses the
    // sign-in, as when it turns the renewal down, and asking again every
    // minute of the meeting changes nothing until the user signs in anew.
    const bool refused = services_.failureStatus(error) == 401;
    // The renewal's verdict is the token client's; asking may wait on a
    // renewal under way.
    runOffUi(
        this, [expired = services_.sessionExpired] { return expired(); },
        [this, refused](Outcome<bool> outcome) {
            // If the expiry check itself fails, the outcome holds no value and the 401 alone
            // decides. Any other failure leaves the timer running, so a later tick may ask again.
            if (refused || (outcome.value && *outcome.value)) {
                Log::line("meeting spots: Vellumox session expired — polling stopped until reconnect");
                spotsTimer_.stop();
                polling.sessionOver = true;
                settleShelf({});
                polling.inFlight = false;
                return;
            }
            polling.failed(services_.now());
            // Questions still waiting get their answer slots.
            logQuestions({});
            settleShelf({}, true);
        });
}

// Uses the microphone file's name without its folder, cut to 128 characters, so the polls of one
// recording carry the same id.
std::string MeetingPanelCoordinator::sessionId(const ActiveMeeting& active) const {
    return vd::unicode::firstCharacters(active.micURL.filename().string(), 128);
}

std::optional<std::string> MeetingPanelCoordinator::agendaURL(const ActiveMeeting& active) const {
    if (active.agendaId.empty() || !services_.openURL) return std::nullopt;
    // Trailing slashes are taken off so that the path below, which begins with one, does not
    // double it. A base that is empty, or made of slashes alone, gives no page.
    std::string base = services_.webBaseURL();
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (base.empty()) return std::nullopt;
    return base + "/note/agenda/" + active.agendaId;
}

void MeetingPanelCoordinator::generateSummary() {
    static const std::string kFailed = "Couldn't generate a summary — the full recap lives on the agenda page.";
    static const std::string kLocalOnly = "No summary: this meeting is kept on this computer only, not in Vellumox.";
    // What every page says of a sign-in the service refuses.
    static const std::string kRefused = "Your Vellumox session expired. Reconnect in Settings.";
    const auto active = services_.session.active();
    // One request at a time: a second tap while the first is loading is ignored, and the flag
    // falls again on success and on failure alike.
    if (!active || summaryLoading_) return;
    // A meeting kept only here has no agenda to summarise: no request can
    // name it, and there is no agenda page to point to; say so at once.
    if (active->projectId.empty() || active->agendaId.empty()) {
        summary_ = kLocalOnly;
        render();
        return;
    }
    if (!services_.recapSummary) {
        summary_ = kFailed;
        render();
        return;
    }
    summaryLoading_ = true;
    render();
    runOffUi(
        this,
        [fetch = services_.recapSummary, projectId = active->projectId, agendaId = active->agendaId] {
            return fetch(projectId, agendaId);
        },
        [this](Outcome<std::string> outcome) {
            // The summary field carries the failures too, so the panel has one text to show. An
            // empty reply counts as not ready yet, a 401 as a refused sign-in, and other errors
            // use the service's own message if there is one.
            if (outcome.value)
                summary_ = outcome.value->empty() ? "No summary yet — try again in a moment." : *outcome.value;
            else if (services_.failureStatus(outcome.error) == 401) summary_ = kRefused;
            else summary_ = services_.refusalMessage(outcome.error).value_or(kFailed);
            summaryLoading_ = false;
            render();
        });
}

void MeetingPanelCoordinator::settleShelf(const std::vector<meetings::SpottedTerm>& adding, bool afterPoll) {
    // A chip being looked up or read is neither pushed off nor retired.
    std::set<std::string> keeping = resolveInFlight_;
    const auto showing = services_.detailShowing();
    if (showing) keeping.insert(*showing);
    // A pause retires nothing, but its time still counts: a chip shown for 200 seconds before a
    // pause of 150 has an age of 350 afterwards, over the limit of 300, and goes at the next
    // settle unless it is kept.
    const bool ageing = services_.session.state().kind != Kind::paused;
    if (!shelf.settle(adding, keeping, services_.now(), ageing)) return;
    std::set<std::string> live;
    for (const auto& entry : shelf.terms) live.insert(entry.term);
    // The looked-up answer goes with its chip, so a term that returns later starts as a fresh
    // offer.
    std::erase_if(resolutions, [&](const auto& item) { return !live.count(item.first); });
    if (showing && !live.count(*showing)) {
        // Questions are not kept on the shelf, so their titles are missing from live even while
        // their chips show. After a poll the log is therefore consulted before the detail is
        // closed.
        const bool question = afterPoll && std::any_of(questionLog.begin(), questionLog.end(),
                                                       [&](const auto& card) { return card.title == *showing; });
        if (!question) services_.dismissDetail();
    }
    render();
}

void MeetingPanelCoordinator::feedTranscript(bool releaseAll) {
    if (feed_.feed(segments_, releaseAll, services_.accountName())) render();
}

// The insights are published even while the panel is hidden; the panel itself then gets the empty
// state. An open detail is placed only after the new state has been applied, and is closed when
// the panel is hidden, so it does not stay behind alone.
void MeetingPanelCoordinator::render() {
    publishInsights();
    const bool visible = panelIsVisible();
    lastApplied_ = visible ? buildState() : PanelState::empty;
    services_.apply(lastApplied_);
    if (visible) {
        dumpedThisRecording_ = true;
        if (services_.detailShowing()) services_.placeDetail();
    } else if (services_.detailShowing()) {
        services_.dismissDetail();
    }
}

std::vector<Chip> MeetingPanelCoordinator::termChips(const ChipShelf& shelf,
                                                     const std::map<std::string, Resolution>& resolutions) {
    std::vector<Chip> chips;
    chips.reserve(shelf.terms.size());
    for (const auto& entry : shelf.terms) {
        // The term serves as both id and title, which is how a tap or a dismissal leads back to
        // the shelf entry and its resolution.
        Chip chip{entry.term, entry.term};
        const auto found = resolutions.find(entry.term);
        const Resolution* resolution = found == resolutions.end() ? nullptr : &found->second;
        // A failed look-up falls to the branch below with a term never looked up: both are offers
        // that a tap resolves, and only the summary tells them apart.
        if (resolution && resolution->phase != Resolution::Phase::failed) {
            chip.summary = resolution->summary;
            chip.source = resolution->source;
            chip.detail = resolution->detail;
            chip.state = resolution->phase == Resolution::Phase::loading    ? ChipState::loading
                         : resolution->phase == Resolution::Phase::answered ? ChipState::answered
                                                                            : ChipState::empty;
        } else {
            chip.state = ChipState::offer;
            chip.source = entry.kind == "work" ? "workspace" : "web";
            chip.summary = resolution ? "Couldn't look that up — tap to retry" : entry.context;
        }
        chips.push_back(std::move(chip));
    }
    return chips;
}

std::vector<Chip> MeetingPanelCoordinator::questionChips(const std::vector<LiveInsights::Card>& questions,
                                                         std::chrono::system_clock::time_point now) {
    const auto window = std::chrono::duration<double>(kQuestionChipSeconds);
    std::vector<const LiveInsights::Card*> recent;
    for (const auto& card : questions) {
        if (now - card.askedAt < window) recent.push_back(&card);
    }
    std::vector<Chip> chips;
    // Walks back from the end of the log and stops at two chips, so with three recent cards the
    // first of them is left out.
    for (auto it = recent.rbegin(); it != recent.rend() && chips.size() < 2; ++it) {
        const auto& card = **it;
        ChipState state = ChipState::offer;
        switch (card.phase) {
            // A card in the offer phase is drawn as loading too; of the phases here, only a failed
            // one gives a chip in the offer state.
            case LiveInsights::Phase::offer:
            case LiveInsights::Phase::loading: state = ChipState::loading; break;
            case LiveInsights::Phase::answered: state = ChipState::answered; break;
            case LiveInsights::Phase::empty: state = ChipState::empty; break;
            case LiveInsights::Phase::failed:
                state = ChipState::offer;  // a tap retries it
                break;
        }
        // The prefix keeps question ids apart from plain terms; chipTapped tests for it to choose
        // between showing a question and looking up a term.
        chips.push_back({"q:" + card.id, card.title, card.summary, card.source, state, card.attribution});
    }
    return chips;
}

PanelState MeetingPanelCoordinator::buildState() const {
    PanelState state;
    state.prompt = prompt_;
    if (prompt_) {
        state.projectPicker = ProjectPicker{offerProjectId_.value_or(""), projectOptions};
        // Folders belong to a project, so their picker appears only once one has been chosen.
        if (offerProjectId_) state.folderPicker = folderPicker(offerFolders, offerFolderId_);
    }

    const RecordingSnapshot snapshot = services_.session.snapshot();
    if (!snapshot.active) return state;
    const ActiveMeeting& active = *snapshot.active;
    // A meeting kept on this computer has no service project of its own:
    // the project chosen for it is the one it will be filed in.
    const std::string projectId =
        !active.projectId.empty() ? active.projectId : snapshot.localDestination.projectId.value_or("");
    switch (snapshot.state.kind) {
        case Kind::recording:
        case Kind::paused: {
            const bool paused = snapshot.state.kind == Kind::paused;
            state.recording = RecordingState{millisSince1970(active.startedAt),
                                             paused,
                                             levels_.first,
                                             levels_.second,
                                             snapshot.micMuted,
                                             snapshot.statusLine};
            // Questions come first, so that the cut to kMaxChips below takes term chips from the
            // end: at most two questions and four terms arrive here.
            state.chips = questionChips(questionLog, services_.now());
            for (auto& chip : termChips(shelf, resolutions)) state.chips.push_back(std::move(chip));
            if (state.chips.size() > kMaxChips) state.chips.resize(kMaxChips);
            state.transcript = feed_.lines();
            state.transcriptOff = snapshot.liveTranscriptOff;
            // Tests the raw segments, not the lines on show, so a first microphone line that is
            // still held back already ends the warming notice.
            state.transcriptWarming = segments_.empty() && !state.transcriptOff;
            state.notes = NotesState{notesCaptured_, latestNote_};
            state.projectPicker = ProjectPicker{projectId, projectOptions};
            break;
        }
        case Kind::finalizing:
            // Shown as paused, with both levels at zero, since the meeting has stopped and only
            // the finishing work remains.
            state.recording =
                RecordingState{millisSince1970(active.startedAt), true, 0, 0, false, std::string("Finishing up…")};
            break;
        case Kind::reviewing:
            state.playback = PlaybackState{active.micURL.string(), active.systemURL.string()};
            state.postActions = PostActionsState{summaryLoading_, summary_, agendaURL(active).has_value()};
            state.transcript = feed_.lines();
            state.transcriptEnded = true;
            // With no other project to offer (signed out, none loaded, or
            // only its own), there is nothing to ask: the meeting stays
            // where it is.
            if (auto offer = filing(projectOptions, active.projectId, 8); !filingDone_ && !offer.destinations.empty()) {
                state.filing = std::move(offer);
                state.filing->error = filingError_;
            }
            break;
        case Kind::idle:
        case Kind::warming:
        case Kind::error: break;
    }
    return state;
}

void MeetingPanelCoordinator::wireActions() {
    QPointer<MeetingPanelCoordinator> self(this);
    // Wraps an action so that it runs only while the coordinator exists and gets it by reference;
    // a tap that arrives after its destruction is dropped.
    auto guarded = [self](auto body) {
        return [self, body](auto&&... args) {
            if (self) body(*self, std::forward<decltype(args)>(args)...);
        };
    };
    actions_.record = guarded([](MeetingPanelCoordinator& c) {
        RecordingDestination destination;
        destination.projectId = c.offerProjectId_;
        // The default folder is not passed on as a choice; the destination then names the project
        // alone.
        if (c.offerFolderId_ && *c.offerFolderId_ != kDefaultFolderId) destination.folderId = c.offerFolderId_;
        // The offer is taken down before the setup is requested, so the panel no longer shows it
        // whatever the session does next.
        c.prompt_.reset();
        c.render();
        c.services_.session.requestSetup(destination);
    });
    actions_.dismiss = guarded([](MeetingPanelCoordinator& c) {
        c.prompt_.reset();
        c.suppressed_ = true;
        c.render();
    });
    actions_.pause = guarded([](MeetingPanelCoordinator& c) {
        c.services_.session.pause();
        c.render();
    });
    actions_.resume = guarded([](MeetingPanelCoordinator& c) {
        c.services_.session.resume();
        c.render();
    });
    // No draft is filed here: the session calls the beforeStop hook, which does so for every way
    // of stopping.
    actions_.stop = guarded([](MeetingPanelCoordinator& c) { c.services_.session.stop([] {}); });
    actions_.noteSaved = guarded([](MeetingPanelCoordinator& c, const std::string& text) {
        ++c.notesCaptured_;
        c.latestNote_ = text;
        if (c.onSaveNote_) c.onSaveNote_(text);
        c.render();
    });
    actions_.modeChanged = guarded([](MeetingPanelCoordinator& c, PanelMode mode) { c.mode_ = mode; });
    actions_.toggleMicMute = guarded([](MeetingPanelCoordinator& c) {
        // The new value is the opposite of the session's current one, not of what the panel last
        // drew, so a mute changed elsewhere is not undone by mistake.
        c.services_.session.setMicMuted(!c.services_.session.snapshot().micMuted);
        c.render();
    });
    actions_.chipDismissed = guarded([](MeetingPanelCoordinator& c, const std::string& term) {
        // The dismissal removes the chip and bars the term for the rest of this recording; its
        // resolution and any detail open on it go as well, before the redraw.
        c.shelf.dismiss(term);
        c.resolutions.erase(term);
        if (c.services_.detailShowing() == term) c.services_.dismissDetail();
        c.render();
    });
    actions_.chipTapped = guarded([](MeetingPanelCoordinator& c, const std::string& id) {
        if (id.starts_with("q:")) c.showQuestion(id);
        else c.resolveChip(id, true);
    });
    actions_.fileTo = guarded([](MeetingPanelCoordinator& c, const std::string& projectId) { c.fileTo(projectId); });
    actions_.keepDefault = guarded([](MeetingPanelCoordinator& c) {
        // Only hides the filing question; the meeting is not moved.
        c.filingDone_ = true;
        c.render();
    });
    actions_.projectSelected = guarded([](MeetingPanelCoordinator& c, const std::string& projectId) {
        // While an offer is open the choice is merely noted for the recording to come; without
        // one, it moves the session's meeting at once.
        if (c.prompt_) {
            c.offerProjectId_ = projectId;
            // The old project's folder and folder list are cleared and redrawn before the new list
            // is requested, so a folder of one project cannot be picked for another while it
            // loads.
            c.offerFolderId_.reset();
            c.offerFolders.clear();
            c.render();
            c.loadOfferFolders(projectId);
            return;
        }
        QPointer<MeetingPanelCoordinator> self(&c);
        // The move may finish after the coordinator is gone, hence the guarded pointer. Its result
        // is not examined: the redraw shows whichever project the session then reports.
        c.services_.session.moveTo(projectId, [self](bool) {
            if (self) self->render();
        });
    });
    actions_.folderSelected = guarded([](MeetingPanelCoordinator& c, const std::string& folderId) {
        c.offerFolderId_ = folderId;
        c.render();
    });
    actions_.summaryRequested = guarded([](MeetingPanelCoordinator& c) { c.generateSummary(); });
    // The panel closes with the review: the main window, which its float
    // button may have put away, comes back, so a window is always left
    // (there may be no tray to reach the program by).
    actions_.playbackDismissed = guarded([](MeetingPanelCoordinator& c) {
        c.services_.session.dismissReview();
        if (c.showMainWindow_ && !c.services_.windowIsFrontmost()) c.showMainWindow_();
    });
    // The meeting's agenda page opens in the browser; a meeting kept only on
    // this computer has none, and its panel offers no button for it.
    actions_.openAgenda = guarded([](MeetingPanelCoordinator& c) {
        const auto active = c.services_.session.active();
        if (!active) return;
        // agendaURL gives nothing when openURL is unset, so the call here has a function behind
        // it.
        if (const auto url = c.agendaURL(*active)) c.services_.openURL(*url);
    });
}

}  // namespace vd::app::panel
