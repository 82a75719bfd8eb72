#include "app/MeetingWorkspace/Page/MeetingWorkspaceModel.hpp"

#include <QPointer>

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_map>

#include "app/Meetings/Session/SetupInterfaces.hpp"
#include "app/core/Log.hpp"
#include "platform/crypto/Uuid.hpp"
#include "platform/paths/Files.hpp"
#include "platform/text/Text.hpp"

namespace vd::app::workspace {
namespace {

// Speakers in order of first appearance, each collecting ranges (ms).
// Each speaker's lane, built in place: one entry per voice, named once,
// its ranges kept in ms until the scale is known. The keys are looked up
// in the blocks' own strings, which outlive the tally, so a meeting of
// hundreds of thousands of voices holds no second copy of each.
struct VoiceTally {
    std::vector<timeline::Dadez> out;
    std::unordered_map<std::string_view, std::size_t> at;

    // RESERVED voices are made room for at once (a stored meeting's blocks
    // bound its voices, one speaker a block): its lanes never stand in
    // memory twice while their list grows.
    explicit VoiceTally(std::size_t reserved = 0) {
        out.reserve(reserved);
        at.reserve(reserved);
    }

    void add(const std::string& key, const MeetingWorkspaceModel::LaneNames& nameOf, double from, double to) {
        auto [it, fresh] = at.try_emplace(key, out.size());
        if (fresh) out.push_back({key, nameOf(key), 0, {}});
        timeline::Dadez& voice = out[it->second];
        voice.seconds += std::max(0.0, to - from) / 1000;
        voice.segments.push_back({from, to});
    }

    // TO_FRACTION maps a time in ms onto the timeline.
    template <typename ToFraction>
    std::vector<timeline::Dadez> voices(ToFraction toFraction) && {
        at = {};
        if (out.capacity() > 2 * out.size() + 16) out.shrink_to_fit();
        for (timeline::Dadez& voice : out)
            for (TimelineSpan& span : voice.segments) {
                const double lower = std::min(toFraction(span.lower), 1.0);
                span = {lower, std::min(std::max(toFraction(span.upper), lower), 1.0)};
            }
        return std::move(out);
    }
};

}  // namespace

namespace {

bool recordingRuns(RecordingState::Kind kind) {
    using Kind = RecordingState::Kind;
    return kind == Kind::warming || kind == Kind::recording || kind == Kind::paused;
}

std::string trimmed(const std::string& text) { return std::string(vd::text::trimWhitespace(text)); }

std::string notesFileName(const std::string& id) { return id + ".notes.html"; }

QString withError(const QString& prefix, const std::string& error) { return prefix + QString::fromStdString(error); }

// Adds to TO each of FROM's markers it lacks (by id).
void addMissing(std::vector<MeetingMarker>& to, const std::vector<MeetingMarker>& from) {
    for (const MeetingMarker& marker : from) {
        const bool known = std::any_of(to.begin(), to.end(), [&](const MeetingMarker& m) { return m.id == marker.id; });
        if (!known) to.push_back(marker);
    }
}

}  // namespace

template <typename Work, typename Done>
void MeetingWorkspaceModel::withFiles(Work work, Done done) {
    using T = std::invoke_result_t<Work&, MeetingPageFiles&>;
    if (!services_.files || !services_.filesQueue) return;
    struct Result {
        Outcome<T> outcome;
        std::string failure;
    };
    auto result = std::make_shared<Result>();
    services_.filesQueue(
        [files = services_.files, work = std::move(work), result]() mutable {
            try {
                if constexpr (std::is_void_v<T>) {
                    work(*files);
                } else {
                    result->outcome.value.emplace(work(*files));
                }
            } catch (const std::exception& error) {
                result->outcome.error = std::current_exception();
                result->failure = files->failureInWords(error);
            } catch (...) {
                result->outcome.error = std::current_exception();
                result->failure = "failed";
            }
        },
        [page = QPointer(this), result, done = std::move(done)]() mutable {
            if (page) done(std::move(result->outcome), result->failure);
        });
}

MeetingWorkspaceModel::MeetingWorkspaceModel(Services services, QObject* parent)
    : ViewModel(parent), services_(std::move(services)) {
    unsaved_ = services_.unsavedNotes;
    if (!unsaved_ && services_.files && services_.filesQueue) {
        unsaved_ = std::make_shared<UnsavedNotes>(UnsavedNotes::Services{
            services_.files, services_.filesQueue, services_.after, services_.notify, services_.notesWritten});
        services_.files = unsaved_->over(services_.files);
    }
    talkingExpiry_.setSingleShot(true);
    connect(&talkingExpiry_, &QTimer::timeout, this, &ViewModel::changed);
    if (services_.playback) {
        connect(services_.playback, &ViewModel::changed, this, [this] {
            refreshStoredVoices();
            syncPlayhead();
            emit changed();
        });
        connect(&services_.playback->clock(), &PlaybackClock::progressChanged, this, [this] {
            const auto block = page_.playingBlockIndex;
            const auto clip = page_.currentClipFile;
            syncPlayhead();
            // A steady playhead redraws nothing.
            if (block != page_.playingBlockIndex || clip != page_.currentClipFile) emit changed();
        });
    }
}

MeetingWorkspaceModel::~MeetingWorkspaceModel() {
    if (page_.autosave) page_.autosave();
    if (page_.notesRetry) page_.notesRetry();
    handOverUnwrittenNotes();
}

void MeetingWorkspaceModel::handOverUnwrittenNotes() {
    if (!page_.unwrittenNotes || !unsaved_ || page_.deleted) return;
    auto notes = std::move(*page_.unwrittenNotes);
    page_.unwrittenNotes.reset();
    unsaved_->keep(notes.id, notes.title, notes.number, std::move(notes.html), std::move(notes.markdown),
                   notes.failure);
    unsaved_->released(notes.id);
}

MeetingWorkspaceModel::Cancel MeetingWorkspaceModel::schedule(std::chrono::milliseconds delay,
                                                              std::function<void()> work) {
    if (services_.after) return services_.after(delay, std::move(work));
    QPointer<QTimer> timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [timer, work = std::move(work)] {
        timer->deleteLater();
        work();
    });
    timer->start(delay);
    return [timer] {
        if (timer) timer->deleteLater();
    };
}

void MeetingWorkspaceModel::resetPage() {
    ++pageGeneration_;
    ++markersRead_;
    ++generation_;
    if (page_.autosave) page_.autosave();
    if (page_.notesRetry) page_.notesRetry();
    // Notes the old page could not write outlive it.
    handOverUnwrittenNotes();
    // The old page's subscriptions end before the new page begins.
    page_ = Page{};
    ++voicesRevision_;
    ++voicesTally_;
}

void MeetingWorkspaceModel::takePendingSeek() {
    if (!services_.takePendingSeekMs) return;
    if (const auto ms = services_.takePendingSeekMs()) {
        railTab_ = RailTab::transcript;
        page_.railOpen = true;
        page_.pendingScrollMs = ms;
    }
}

void MeetingWorkspaceModel::showLive() {
    if (route_ == Route::live) return;
    beginLive();
}

void MeetingWorkspaceModel::beginLive() {
    resetPage();
    route_ = Route::live;
    if (services_.session) {
        RecordingSession& session = *services_.session;
        const RecordingSnapshot now = session.snapshot();
        page_.workspaceId = now.workspaceId;
        // The side panel opens on the agenda while the recording is set up.
        railTab_ = now.setupPending ? RailTab::agenda : RailTab::assistant;
        if (now.active) page_.liveId = now.active->localId;
        if (now.setupPending && session.setup()) page_.title = session.setup()->title();
        else page_.title = defaultMeetingTitle(now.active ? now.active->startedAt : services_.wallNow());
        if (page_.liveId) readMarkers(*page_.liveId, false);
        page_.snapshotWatch = session.observe([this](const RecordingSnapshot& snapshot) { sessionChanged(snapshot); });
        page_.segmentsWatch =
            session.observeSegments([this](const std::vector<LiveSegment>& segments) { mergeSegments(segments); });
    } else {
        railTab_ = RailTab::assistant;
        page_.title = defaultMeetingTitle(services_.wallNow());
    }
    takePendingSeek();
    recolor();
    emit changed();
    settleEndedSession();
}

StoredMeeting& MeetingWorkspaceModel::editStored() {
    auto copy = std::make_shared<StoredMeeting>(*page_.stored);
    StoredMeeting& edited = *copy;
    page_.stored = std::move(copy);
    return edited;
}

void MeetingWorkspaceModel::showStored(std::shared_ptr<const StoredMeeting> shown) {
    resetPage();
    route_ = Route::stored;
    railTab_ = RailTab::assistant;
    page_.stored = std::move(shown);
    const StoredMeeting& meeting = *page_.stored;
    page_.title = meeting.title;
    readMarkers(meeting.id, true);
    readStoredTranscript();
    if (services_.playback) services_.playback->load(*page_.stored);
    takePendingSeek();
    refreshStoredVoices();
    recolor();
    refreshLiveNotes();
    emit changed();
}

void MeetingWorkspaceModel::readStoredTranscript() {
    ++generation_;
    page_.storedTranscriptError.reset();
    if (services_.transcript) {
        // The transcript is read off the UI thread; a later meeting's read
        // replaces this one's.
        const auto generation = generation_;
        runOffUi(
            this,
            // Not a copy of the record, whose speakers may run to hundreds
            // of thousands: its id and kept range.
            [read = services_.transcript, id = page_.stored->id, trim = page_.stored->trim,
             keys = std::shared_ptr<const std::vector<std::string>>(page_.stored, &page_.stored->speakerKeys),
             names = std::optional<StoredMeeting::Names>(speakerNames()),
             account = services_.accountName ? services_.accountName() : std::nullopt] {
                StoredTranscript made;
                {
                    const std::vector<LiveSegment> all = read(id);
                    for (const auto& segment : all)
                        made.spanMs = std::max(made.spanMs, static_cast<double>(segment.endMs));
                    auto merged = [&](const std::vector<LiveSegment>& segments) {
                        return panel::TranscriptBlocks::shared(
                            panel::TranscriptBlocks::merge({}, segments, panel::TranscriptBlocks::kUnlimited,
                                                           panel::TranscriptBlocks::kChunkMs, account));
                    };
                    made.whole = merged(all);
                    // What overlaps the kept range, cut to it: a line that began
                    // before the kept start (or runs past its end) still
                    // shows, with its voice, from the start.
                    made.kept = trim ? merged(trim->clipped(all)) : made.whole;
                    // The lines the transcript tab lists: only those wholly
                    // inside the range, the passages the review sums up and
                    // the service is sent.
                    made.listed = trim ? merged(trim->kept(all)) : made.whole;
                }
                // Numbering hundreds of thousands of voices takes long: done
                // here, once, for every room of the page.
                made.recordKeys = keys;
                made.wholeRoster = speakerRoster(*made.whole, *keys);
                made.keptRoster = made.kept == made.whole ? made.wholeRoster : speakerRoster(*made.kept, *keys);
                made.listedRoster = made.listed == made.whole ? made.wholeRoster : speakerRoster(*made.listed, *keys);
                // Their colours too: indexing hundreds of thousands of
                // speakers would hold the UI thread.
                made.palette = paletteOf(*made.keptRoster, names, account);
                made.paletteNames = names;
                made.paletteAccount = account;
                // The file's text and its segments are gone: their pages go
                // back to the system, which the allocator of a worker
                // thread otherwise keeps, so reading a giant transcript
                // leaves the program holding only the blocks it shows.
                malloc_trim(0);
                return made;
            },
            [this, generation](Outcome<StoredTranscript> outcome) {
                if (generation != generation_) return;
                if (!outcome.value) {
                    // The page keeps what it showed; the tab lists it, and
                    // says why the file did not read.
                    page_.storedTranscriptRead = true;
                    page_.storedTranscriptError = outcome.message();
                    emit changed();
                    return;
                }
                // The same meeting read again (after a trim) keeps its whole
                // transcript when it reads the same: the parts holding it
                // need not take it anew.
                StoredTranscript& read = *outcome.value;
                const bool trimmed = read.kept != read.whole;
                if (*read.whole != *page_.wholeBlocks) page_.wholeBlocks = std::move(read.whole);
                page_.blocks = trimmed ? std::move(read.kept) : page_.wholeBlocks;
                if (!trimmed) page_.listedBlocks = page_.wholeBlocks;
                else if (*read.listed != *page_.listedBlocks) page_.listedBlocks = std::move(read.listed);
                // Kept for the blocks the page holds (the whole transcript
                // kept when it read the same is numbered the same).
                rosters_ = {};
                rosters_.keep(page_.wholeBlocks, read.recordKeys, read.wholeRoster);
                if (trimmed) {
                    rosters_.keep(page_.blocks, read.recordKeys, read.keptRoster);
                    rosters_.keep(page_.listedBlocks, read.recordKeys, read.listedRoster);
                }
                page_.clockSpanMs = read.spanMs;
                page_.storedTranscriptRead = true;
                page_.storedTranscriptError.reset();
                page_.storedDuration = -1;
                refreshStoredVoices();
                // Coloured now, with or without the audio's length: in the
                // colours made with the transcript, unless the names or the
                // account changed meanwhile.
                coloredFor_ = {read.keptRoster, std::move(read.paletteNames), std::move(read.paletteAccount)};
                colors_ = std::move(read.palette);
                recolor();
                syncPlayhead();
                emit changed();
            });
    } else {
        page_.storedTranscriptRead = true;
    }
}

SharedRoster MeetingWorkspaceModel::roster(const panel::SharedBlocks& blocks,
                                           const std::vector<std::string>& recordKeys) {
    // Until the stored transcript is read the page shows no one: the
    // record's keys are numbered with the transcript, off the UI thread.
    static const SharedRoster nobody = speakerRoster({}, {});
    if (route_ == Route::stored && !page_.storedTranscriptRead && (!blocks || blocks->empty())) return nobody;
    return rosters_.of(blocks, recordKeys);
}

void MeetingWorkspaceModel::trimSaved(const std::optional<RecordingTrim>& trim) {
    if (!page_.stored) return;
    editStored().trim = trim;
    readStoredTranscript();
    page_.storedDuration = -1;
    if (services_.playback) {
        services_.playback->stop();
        services_.playback->load(*page_.stored);
    }
    emit changed();
}

void MeetingWorkspaceModel::pageClosing() {
    if (route_ == Route::none) return;
    flushNotes();
    if (services_.stopLiveNotes) services_.stopLiveNotes();
}

void MeetingWorkspaceModel::deletionStarts() {
    if (page_.deleted || page_.deleting || !meetingId()) return;
    // The autosave and the retry go on: what they would write is held.
    page_.deleting.emplace();
    emit changed();
}

void MeetingWorkspaceModel::deletionFailed() {
    if (!page_.deleting) return;
    Page::HeldWrites held = std::move(*page_.deleting);
    page_.deleting.reset();
    // The meeting stays: what was held back is its latest, written now.
    if (held.notes) saveNotes(held.notes->first, held.notes->second);
    if (held.state) saveNotesState(*held.state);
    if (held.markers) persistMarkers();
    emit changed();
}

void MeetingWorkspaceModel::meetingDeleted() {
    // What the page held while the removal ran goes with the meeting.
    page_.deleting.reset();
    // What the page queued under the id and has not written yet stays
    // unwritten too: the library removes the meeting's files next.
    if (const auto id = meetingId(); id && services_.files) services_.files->forget(*id);
    if (page_.autosave) page_.autosave();
    page_.autosave = nullptr;
    if (page_.notesRetry) page_.notesRetry();
    page_.notesRetry = nullptr;
    if (page_.unwrittenNotes && unsaved_) unsaved_->released(page_.unwrittenNotes->id);
    page_.unwrittenNotes.reset();
    page_.deleted = true;
    emit changed();
}

void MeetingWorkspaceModel::showNothing() {
    if (route_ == Route::none) return;
    resetPage();
    route_ = Route::none;
    emit changed();
}

// ---- Session -----------------------------------------------------------------

bool MeetingWorkspaceModel::startingSetup() const {
    if (route_ != Route::live || !services_.session) return false;
    const MeetingRecordingSetup* setup = services_.session->setup();
    return setup && setup->starting();
}

void MeetingWorkspaceModel::sessionChanged(const RecordingSnapshot& snapshot) {
    // The open setup's start shows on the page at once (it ignores input
    // while the recording starts).
    if (services_.session) {
        MeetingRecordingSetup* setup = services_.session->setup();
        if (setup != watchedSetup_) {
            QObject::disconnect(setupWatch_);
            watchedSetup_ = setup;
            if (setup) setupWatch_ = connect(setup, &MeetingRecordingSetup::changed, this, [this] { emit changed(); });
        }
    }
    const bool first = !page_.haveSnapshot;
    if (!first && snapshot.workspaceId != page_.workspaceId) {
        // A new setup: a fresh page, built once this handler has returned
        // (the old page's notes are saved first).
        if (!renewing_) {
            renewing_ = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    renewing_ = false;
                    if (route_ != Route::live) return;
                    pageClosing();
                    beginLive();
                },
                Qt::QueuedConnection);
        }
        return;
    }
    const RecordingState before = page_.snapshot.state;
    const auto namesBefore = page_.snapshot.speakerNames;
    // While a setup waits the title is the setup's, so the first title seen
    // after it is new to the page even when the session published it as
    // the recording started.
    const auto titleBefore = page_.snapshot.setupPending ? std::nullopt : page_.snapshot.title;
    page_.snapshot = snapshot;
    page_.haveSnapshot = true;
    // The title the session records the meeting under is the page's until
    // the record arrives: on a page opened again on a meeting under way (the
    // first snapshot), and when given elsewhere (the setup card as the
    // recording starts, the floating panel). The page's own edits reach the
    // session trimmed and come back the same.
    if (route_ == Route::live && !snapshot.setupPending && !page_.stored && snapshot.title &&
        snapshot.title != titleBefore && trimmed(page_.title) != *snapshot.title)
        page_.title = *snapshot.title;
    // The first recording seen names the page's files for good; notes typed
    // before it existed are written under it now.
    if (snapshot.active && !page_.liveId) {
        page_.liveId = snapshot.active->localId;
        flushNotes();
        // So are the markers made meanwhile (a follow-up noted while the
        // recording was set up), added to whatever the file holds.
        if (!page_.markers.empty()) persistMarkers();
    }
    if (first || namesBefore != snapshot.speakerNames) {
        if (stage() != Stage::after) setVoices(liveVoices(*page_.blocks, laneNames()));
        recolor();
    }
    if (!first && before != snapshot.state && snapshot.state.kind == RecordingState::Kind::reviewing)
        recordingStopped();
    else if (first && snapshot.state.kind == RecordingState::Kind::reviewing) reviewFiled();
    page_.storedDuration = -1;
    refreshStoredVoices();
    refreshLiveNotes();
    emit changed();
    settleEndedSession();
}

void MeetingWorkspaceModel::settleEndedSession() {
    const auto ended = [this] {
        if (route_ != Route::live || !services_.session) return false;
        const RecordingSnapshot now = services_.session->snapshot();
        return !now.setupPending && !now.active && now.state.kind == RecordingState::Kind::idle;
    };
    if (settling_ || !ended()) return;
    // Once the handler that saw it has returned: the session may go on to a
    // new setup at once (a review ends as a recording is asked for), and a
    // page that is leaving has gone by then.
    settling_ = true;
    QMetaObject::invokeMethod(
        this,
        [this, ended] {
            settling_ = false;
            if (!ended()) return;
            // The meeting just filed is still being read (a review ended at
            // once, the files busy): the read settles the page when it lands.
            if (!page_.stored && page_.filedReadsPending > 0) return;
            if (page_.stored && services_.openStored) {
                services_.openStored(page_.stored);
                return;
            }
            if (services_.leave) services_.leave();
        },
        Qt::QueuedConnection);
}

void MeetingWorkspaceModel::mergeSegments(const std::vector<LiveSegment>& segments) {
    // Once the recording is stored the page shows the stored transcript; a
    // new recording starts a fresh page.
    if (page_.stored) return;
    if (segments.size() < page_.mergedThrough) {
        // A new recording: its transcript starts again.
        page_.blocks = panel::TranscriptBlocks::none();
        page_.mergedThrough = 0;
    }
    if (page_.mergedThrough >= segments.size()) return;
    const std::vector<LiveSegment> fresh(segments.begin() + static_cast<std::ptrdiff_t>(page_.mergedThrough),
                                         segments.end());
    page_.mergedThrough = segments.size();
    page_.blocks = panel::TranscriptBlocks::shared(panel::TranscriptBlocks::merge(
        *page_.blocks, fresh, panel::TranscriptBlocks::kUnlimited, panel::TranscriptBlocks::kChunkMs,
        services_.accountName ? services_.accountName() : std::nullopt));
    page_.lastKey = segments.back().speakerKey;
    lastAt_ = services_.now();
    talkingExpiry_.start(std::chrono::duration_cast<std::chrono::milliseconds>(kTalkingWindow));
    if (stage() != Stage::after) setVoices(liveVoices(*page_.blocks, laneNames()));
    recolor();
    emit changed();
}

std::map<std::string, std::string> MeetingWorkspaceModel::speakerNames() const {
    if (page_.stored) return page_.stored->speakerNames.value_or(StoredMeeting::Names{});
    if (route_ == Route::live) return page_.snapshot.speakerNames;
    return {};
}

// ---- Stage and derived values -----------------------------------------------

bool MeetingWorkspaceModel::showsReviewBar() const {
    if (!page_.stored) return false;
    if (route_ == Route::stored) return true;
    const auto kind = page_.snapshot.state.kind;
    return kind == RecordingState::Kind::reviewing || kind == RecordingState::Kind::idle;
}

MeetingWorkspaceModel::Stage MeetingWorkspaceModel::stage() const {
    if (route_ == Route::none) return Stage::empty;
    if (route_ == Route::live && page_.snapshot.setupPending) return Stage::prepared;
    if (showsReviewBar()) return Stage::after;
    return Stage::live;
}

bool MeetingWorkspaceModel::hasReviewVideo() const {
    return showsReviewBar() && page_.stored->screenClips && !page_.stored->screenClips->empty();
}

std::optional<std::string> MeetingWorkspaceModel::meetingId() const {
    // A deleted meeting's files are gone; none is written again.
    if (page_.deleted) return std::nullopt;
    if (route_ == Route::stored) return page_.stored ? std::optional(page_.stored->id) : std::nullopt;
    if (route_ != Route::live) return std::nullopt;
    if (page_.liveId) return page_.liveId;
    if (page_.snapshot.active) return page_.snapshot.active->localId;
    return std::nullopt;
}

std::string MeetingWorkspaceModel::identity() const {
    if (route_ == Route::stored && page_.stored) return "stored:" + page_.stored->id;
    if (route_ == Route::live) return "live:" + page_.workspaceId;
    return {};
}

MeetingWorkspaceModel::InfoMode MeetingWorkspaceModel::infoMode() const {
    using K = InfoMode::Kind;
    const RecordingDestination& local = page_.snapshot.localDestination;
    if (route_ == Route::live && page_.snapshot.setupPending) return {K::liveLocal, local.projectId, local.folderId};
    if (route_ == Route::live && recordingRuns(page_.snapshot.state.kind) && page_.snapshot.active) {
        if (page_.snapshot.active->isLocal) return {K::liveLocal, local.projectId, local.folderId};
        return {K::liveStreamed, page_.snapshot.active->projectId, std::nullopt};
    }
    if (!page_.stored) return {K::liveLocal, page_.pendingLiveProjectId, page_.pendingLiveFolderId};
    if (page_.stored->state == StoredMeeting::State::inVellumox)
        return {K::storedPushed, page_.stored->projectId, std::nullopt};
    return {K::storedLocal, page_.stored->targetProjectId, page_.stored->targetFolderId};
}

bool MeetingWorkspaceModel::destinationLocked(bool infoBusy) const {
    if (infoBusy) return true;
    if (page_.stored && page_.stored->agendaId) return true;
    return route_ == Route::live && recordingRuns(page_.snapshot.state.kind) && page_.snapshot.active &&
           !page_.snapshot.active->isLocal;
}

bool MeetingWorkspaceModel::sessionRecording() const {
    return page_.snapshot.active.has_value() && recordingRuns(page_.snapshot.state.kind);
}

std::optional<std::string> MeetingWorkspaceModel::destinationProjectId() const {
    if (route_ == Route::live && (recordingRuns(page_.snapshot.state.kind) || page_.snapshot.setupPending))
        return page_.snapshot.localDestination.projectId;
    if (page_.stored) return page_.stored->targetProjectId ? page_.stored->targetProjectId : page_.stored->projectId;
    return std::nullopt;
}

std::optional<meetings::AgendaDestination> MeetingWorkspaceModel::selectedAgenda() const {
    if (route_ == Route::live && (recordingRuns(page_.snapshot.state.kind) || page_.snapshot.setupPending))
        return page_.snapshot.localDestination.agenda;
    if (page_.stored) return page_.stored->targetAgenda;
    return std::nullopt;
}

std::optional<MeetingWorkspaceModel::PushedAgenda> MeetingWorkspaceModel::pushedAgenda() const {
    if (page_.stored && page_.stored->state == StoredMeeting::State::inVellumox && page_.stored->projectId &&
        page_.stored->agendaId)
        return PushedAgenda{*page_.stored->projectId, *page_.stored->agendaId};
    if (route_ == Route::live && recordingRuns(page_.snapshot.state.kind) && page_.snapshot.active &&
        !page_.snapshot.active->isLocal)
        return PushedAgenda{page_.snapshot.active->projectId, page_.snapshot.active->agendaId};
    return std::nullopt;
}

std::optional<MeetingWorkspaceModel::LiveNotesTarget> MeetingWorkspaceModel::liveNotesTarget() const {
    const auto id = meetingId();
    if (!id || !services_.connected || !services_.connected()) return std::nullopt;
    if (page_.stored && page_.stored->projectId && page_.stored->agendaId) {
        // A meeting filed with another service is not co-edited here.
        if (page_.stored->webOrigin && (!services_.webBaseURL || services_.webBaseURL() != *page_.stored->webOrigin))
            return std::nullopt;
        return LiveNotesTarget{*id, *page_.stored->projectId, *page_.stored->agendaId};
    }
    if (route_ == Route::live && recordingRuns(page_.snapshot.state.kind) && page_.snapshot.active &&
        !page_.snapshot.active->isLocal && !page_.snapshot.active->agendaId.empty())
        return LiveNotesTarget{*id, page_.snapshot.active->projectId, page_.snapshot.active->agendaId};
    if (const auto agenda = selectedAgenda()) return LiveNotesTarget{*id, agenda->projectId, agenda->agendaId};
    return std::nullopt;
}

void MeetingWorkspaceModel::refreshLiveNotes() {
    const auto target = liveNotesTarget();
    if (target == page_.lastTarget) return;
    page_.lastTarget = target;
    runLiveNotes();
}

void MeetingWorkspaceModel::runLiveNotes() {
    if (!editor_.ready || !editor_.ready() || !services_.runLiveNotes) return;
    services_.runLiveNotes(liveNotesTarget());
}

void MeetingWorkspaceModel::setPendingLiveDestination(const std::optional<std::string>& projectId,
                                                      const std::optional<std::string>& folderId) {
    page_.pendingLiveProjectId = projectId;
    page_.pendingLiveFolderId = folderId;
    if (services_.session && route_ == Route::live)
        services_.session->setLocalDestination(projectId.value_or(""), folderId);
    emit changed();
}

// ---- Side panel --------------------------------------------------------------

void MeetingWorkspaceModel::selectRailTab(RailTab tab) {
    if (page_.railOpen && tab == railTab_) {
        page_.railOpen = false;
    } else {
        railTab_ = tab;
        page_.railOpen = true;
    }
    emit changed();
}

void MeetingWorkspaceModel::closeRail() { assign(page_.railOpen, false); }

void MeetingWorkspaceModel::setLeftPane(LeftPane pane) { assign(page_.leftPane, pane); }

QString MeetingWorkspaceModel::railLabel(RailTab tab) const {
    switch (tab) {
        case RailTab::assistant:
            return stage() == Stage::after ? QStringLiteral("Review") : QStringLiteral("Assistant");
        case RailTab::transcript: return QStringLiteral("Transcript");
        case RailTab::agenda: return QStringLiteral("Agenda");
    }
    return {};
}

QString MeetingWorkspaceModel::railTitle(RailTab tab, const std::optional<QString>& agendaProgress) const {
    if (tab == RailTab::agenda && agendaProgress && !agendaProgress->isEmpty())
        return QStringLiteral("Agenda · ") + *agendaProgress;
    return railLabel(tab);
}

// ---- Title -------------------------------------------------------------------

void MeetingWorkspaceModel::editTitle(const std::string& title) {
    if (title == page_.title) return;
    page_.title = title;
    page_.titleEdited = true;
    commitTitle();
    emit changed();
}

void MeetingWorkspaceModel::commitTitle() {
    const std::string t = trimmed(page_.title);
    if (t.empty()) return;
    RecordingSession* session = services_.session;
    if (route_ == Route::live && session && page_.snapshot.setupPending) {
        if (MeetingRecordingSetup* setup = session->setup()) setup->setTitle(t);
        return;
    }
    if (route_ == Route::live && session && (recordingRuns(page_.snapshot.state.kind) || !page_.stored)) {
        session->setTitle(t);
        return;
    }
    if (!page_.stored || page_.stored->title == t) return;
    editStored().title = t;
    writeRecord(
        page_.stored->id, [t](StoredMeeting& m) { m.title = t; }, QStringLiteral("Couldn’t save the title: "));
}

void MeetingWorkspaceModel::writeRecord(const std::string& id, std::function<void(StoredMeeting&)> change,
                                        QString what) {
    if (!services_.updateRecord || page_.deleted) return;
    // Until it is answered, a record handed over by another room is shown
    // with this change laid over it.
    const std::uint64_t number = ++recordChanges_;
    page_.unwrittenRecordChanges.emplace_back(number, change);
    services_.updateRecord(id, std::move(change), [page = QPointer(this), what, number](Outcome<bool> outcome) {
        if (!page) return;
        std::erase_if(page->page_.unwrittenRecordChanges, [number](const auto& c) { return c.first == number; });
        if (!outcome.ok()) page->setPushError(withError(what, writeFailureInWords(outcome.error)));
    });
}

// ---- Notes and markers -------------------------------------------------------

void MeetingWorkspaceModel::setNotesEditor(NotesEditor editor) { editor_ = std::move(editor); }

void MeetingWorkspaceModel::notesChanged(const std::string& html, const std::optional<std::string>& markdown) {
    if (page_.autosave) page_.autosave();
    const auto now = services_.now();
    if (!page_.firstUnsavedAt) page_.firstUnsavedAt = now;
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - *page_.firstUnsavedAt);
    const auto delay = std::clamp(kAutosaveMaxDelay - waited, std::chrono::milliseconds(0), kAutosaveDelay);
    page_.autosave = schedule(delay, [this, html, markdown] { saveNotes(html, markdown); });
}

void MeetingWorkspaceModel::saveNotes(const std::string& html, const std::optional<std::string>& markdown) {
    const auto id = meetingId();
    if (!editor_.ready || !editor_.ready() || !id) return;
    // Written or not, the next change starts a new wait.
    page_.firstUnsavedAt.reset();
    if (page_.deleting) {
        // Not beside files being removed; written if the removal fails.
        page_.deleting->notes.emplace(html, markdown);
        return;
    }
    if (!services_.files || !services_.filesQueue || !unsaved_) return;
    if (services_.notesWriting) services_.notesWriting(*id);
    const std::uint64_t number = unsaved_->nextWrite();
    struct Result {
        std::optional<std::string> failure;  // in words
        bool landed = false;                 // false: a later write landed first
    };
    auto result = std::make_shared<Result>();
    services_.filesQueue(
        [files = services_.files, unsaved = unsaved_, id = *id, number, html, markdown, result] {
            try {
                result->landed = unsaved->write(*files, id, number, html, markdown);
            } catch (const std::exception& error) {
                result->failure = files->failureInWords(error);
            }
        },
        [page = QPointer(this), told = services_.notesWritten, unsaved = unsaved_, id = *id, title = page_.title,
         number, html, markdown, generation = pageGeneration_, result] {
            if (page && generation == page->pageGeneration_) {
                if (!result->failure && !result->landed) return;
                // The keeper knows of notes the page holds unwritten, so
                // that quitting meanwhile asks first.
                if (result->failure) {
                    page->page_.unwrittenNotes = Page::UnwrittenNotes{id, title, number, html, markdown,
                                                                      *result->failure};
                    unsaved->holding(id, title);
                } else if (page->page_.unwrittenNotes && page->page_.unwrittenNotes->number < number) {
                    page->page_.unwrittenNotes.reset();
                    unsaved->released(id);
                }
                return page->notesSaved(id, html, result->failure);
            }
            // The page has gone or shows another meeting now: notes that
            // did not land wait to be written with no page; co-editing
            // still takes what reached the files.
            if (result->failure) unsaved->keep(id, title, number, html, markdown, *result->failure);
            else if (result->landed && told) told(id, html);
        });
}

void MeetingWorkspaceModel::notesSaved(const std::string& id, const std::string& html,
                                       const std::optional<std::string>& failure) {
    if (failure) {
        notesWriteFailed(NotesFile::html, *failure);
        return;
    }
    if (services_.notesWritten) services_.notesWritten(id, html);
    const bool hadError = page_.notesSaveError.has_value();
    notesWritten(NotesFile::html);
    if (page_.stored && page_.stored->id == id && !page_.deleted && page_.stored->notesFile != notesFileName(id)) {
        const std::string name = notesFileName(id);
        editStored().notesFile = name;
        writeRecord(
            id, [name](StoredMeeting& m) { m.notesFile = name; },
            QStringLiteral("Couldn’t save the meeting record: "));
    }
    if (hadError) emit changed();
}

void MeetingWorkspaceModel::flushNotes() {
    if (page_.autosave) page_.autosave();
    page_.autosave = nullptr;
    if (editor_.ready && editor_.ready() && editor_.html)
        saveNotes(editor_.html(), editor_.markdown ? std::optional<std::string>(editor_.markdown()) : std::nullopt);
}

void MeetingWorkspaceModel::notesEditorReadyChanged() { runLiveNotes(); }

void MeetingWorkspaceModel::saveNotesState(const std::string& state) {
    const auto id = route_ == Route::stored || page_.deleted ? meetingId() : page_.liveId ? page_.liveId : meetingId();
    if (!id) return;
    if (page_.deleting) {
        page_.deleting->state = state;
        return;
    }
    withFiles([id = *id, state](MeetingPageFiles& files) { files.saveNotesState(id, state); },
              [this, id = *id, state, page = pageGeneration_](Outcome<void> outcome, const std::string& failure) {
                  if (page != pageGeneration_) {
                      if (!outcome.ok())
                          Log::line("notes: couldn't save the notes editor's state of " + id + ": " + failure);
                      return;
                  }
                  if (!outcome.ok()) {
                      page_.unwrittenState = state;
                      notesWriteFailed(NotesFile::state, failure);
                      return;
                  }
                  page_.unwrittenState.reset();
                  const bool hadError = page_.notesSaveError.has_value();
                  notesWritten(NotesFile::state);
                  if (hadError && !page_.notesSaveError) emit changed();
              });
}

// The notes and the editor's state are written apart, usually on the same
// disk: one message in words says a write failed (the cause, never the
// file system's own text or a temporary file's name). It goes once the
// notes are written (the state only helps later merges), or once the state
// is written again after only its own write failed.
void MeetingWorkspaceModel::notesWriteFailed(NotesFile file, const std::string& failure) {
    page_.notesFilesFailed |= static_cast<unsigned>(file);
    const QString message = withError(QStringLiteral("Couldn’t save the notes on this computer. "), failure);
    if (!page_.notesRetry) page_.notesRetry = schedule(kNotesRetryDelay, [this] { retryNotesWrites(); });
    // A retry that fails as the last one did changes nothing shown: the
    // notes' line still says it, and a notice told since (a name that
    // could not be saved either) stays in view rather than being taken
    // back by the notes every few seconds.
    if (page_.notesSaveError == message) return;
    page_.notesSaveError = message;
    page_.pushError = message;
    emit changed();
}

void MeetingWorkspaceModel::retryNotesWrites() {
    page_.notesRetry = nullptr;
    // The notes written clear the message; the state is still worth keeping.
    const bool stateFailed = page_.notesFilesFailed & static_cast<unsigned>(NotesFile::state);
    if (page_.notesFilesFailed & static_cast<unsigned>(NotesFile::html)) flushNotes();
    if (stateFailed && page_.unwrittenState) {
        const std::string state = *page_.unwrittenState;
        saveNotesState(state);
    }
}

void MeetingWorkspaceModel::notesWritten(NotesFile file) {
    page_.notesFilesFailed = file == NotesFile::html ? 0 : page_.notesFilesFailed & ~static_cast<unsigned>(file);
    if (page_.notesFilesFailed != 0 || !page_.notesSaveError) return;
    // The notice of a failed notes save goes with the next one that works.
    if (page_.pushError == page_.notesSaveError) page_.pushError.reset();
    page_.notesSaveError.reset();
}

bool MeetingWorkspaceModel::takeJottedNote(const std::string& id, const JottedNote& note) {
    if (route_ != Route::live || meetingId() != id) return false;
    if (!editor_.insertNote || !editor_.ready || !editor_.ready()) return false;
    editor_.insertNote(note.text);
    if (note.marker) addMarker(note.marker->first, note.marker->second);
    return true;
}

void MeetingWorkspaceModel::setAsideNotesState(const std::string& reason, std::function<void(std::string)> said) {
    const auto id = meetingId();
    if (!id || !services_.files) {
        if (said) said("notes: " + reason);
        return;
    }
    withFiles([id = *id](MeetingPageFiles& files) { return files.setAsideNotesState(id); },
              [reason, said = std::move(said)](Outcome<std::filesystem::path> outcome, const std::string&) {
                  if (!said) return;
                  if (outcome.value)
                      said("notes: " + reason + " It is kept as " + outcome.value->filename().string() + ".");
                  else
                      said("notes: " + reason + " It could not be set aside: " + outcome.message());
              });
}

void MeetingWorkspaceModel::addMarker(MeetingMarker::Kind kind, const std::string& text,
                                      std::optional<std::int64_t> atMs) {
    MeetingMarker marker;
    marker.id = vd::crypto::Uuid::random().uuidString();
    marker.kind = kind;
    marker.text = text;
    if (route_ == Route::live && sessionRecording()) {
        // Made while recording: the moment of the recording it was made
        // at, whatever was offered. That is the length recorded so far, not
        // the time since the start: a pause is no part of the recording.
        const double recorded = services_.session ? services_.session->recordedSeconds() : 0;
        marker.atMs = std::isfinite(recorded) ? static_cast<std::int64_t>(std::max(0.0, recorded) * 1000) : 0;
        page_.markerTimes[marker.id] = *marker.atMs;
    } else {
        marker.atMs = atMs;
    }
    page_.markers.push_back(marker);
    persistMarkers();
    emit changed();
}

void MeetingWorkspaceModel::markersSaved(const std::vector<MeetingMarker>& markers) {
    if (markers == page_.markers) return;
    page_.markers = markers;
    syncActionsCount();
    emit changed();
}

void MeetingWorkspaceModel::syncActionsCount() {
    // The record counts the action items the review approved or sent, so the
    // library's "Has actions" lists the meeting.
    if (!page_.stored || page_.deleted) return;
    const std::int64_t count = std::count_if(page_.markers.begin(), page_.markers.end(), [](const MeetingMarker& m) {
        return m.kind == MeetingMarker::Kind::task && (m.approved || m.sent);
    });
    if (page_.stored->actionsCount.value_or(0) == count) return;
    editStored().actionsCount = count;
    writeRecord(
        page_.stored->id, [count](StoredMeeting& m) { m.actionsCount = count; },
        QStringLiteral("Couldn’t save the meeting record: "));
}

void MeetingWorkspaceModel::persistMarkers() {
    const auto id = meetingId();
    if (!id || !services_.files) return;
    if (page_.deleting) {
        page_.deleting->markers = true;
        return;
    }
    ++page_.markersPending;
    withFiles(
        [id = *id, mine = page_.markers](MeetingPageFiles& files) {
            // What another writer stored since (a marker sent to the
            // service) stays as stored; the page adds the markers the file
            // lacks.
            std::vector<MeetingMarker> onDisk = files.markers(id);
            addMissing(onDisk, mine);
            files.saveMarkers(id, onDisk);
            return onDisk;
        },
        [this, page = pageGeneration_](Outcome<std::vector<MeetingMarker>> outcome, const std::string& failure) {
            if (page != pageGeneration_) return;
            --page_.markersPending;
            if (!outcome.value) {
                page_.pushError = withError(QStringLiteral("Couldn’t save the markers on this computer. "), failure);
                emit changed();
                return;
            }
            // A marker made since this write was queued stays: the write
            // queued with it takes it to the file.
            std::vector<MeetingMarker> merged = std::move(*outcome.value);
            addMissing(merged, page_.markers);
            const bool news = merged != page_.markers;
            page_.markers = std::move(merged);
            syncActionsCount();
            if (news) emit changed();
        });
}

void MeetingWorkspaceModel::readMarkers(const std::string& id, bool countActions) {
    if (!services_.files) return;
    const auto read = ++markersRead_;
    withFiles([id](MeetingPageFiles& files) { return files.markers(id); },
              [this, id, read, countActions](Outcome<std::vector<MeetingMarker>> outcome, const std::string&) {
                  // A marker write queued since brings the file's markers
                  // with it; an unreadable file leaves the page's as they
                  // are.
                  if (read != markersRead_ || page_.markersPending > 0 || meetingId() != id || !outcome.value) return;
                  const bool news = *outcome.value != page_.markers;
                  page_.markers = std::move(*outcome.value);
                  if (countActions) syncActionsCount();
                  if (news) emit changed();
              });
}

// ---- Recording end and leaving ---------------------------------------------

void MeetingWorkspaceModel::recordingStopped() {
    flushNotes();
    // A recording that ended on its own (a full disk) says why on the page
    // that reviews it.
    if (page_.snapshot.stopNotice) page_.pushError = QString::fromStdString(*page_.snapshot.stopNotice);
    loadFiled([this](std::optional<StoredMeeting> found) {
        if (found) takeStopped(std::move(*found));
        else emit changed();
    });
}

void MeetingWorkspaceModel::takeStopped(StoredMeeting copy) {
    const auto id = std::optional<std::string>(copy.id);
    const std::string edited = trimmed(page_.title);
    const bool takeTitle = page_.titleEdited && !edited.empty();
    const bool hasNotes = editor_.plainText && !std::string(vd::text::trimWhitespace(editor_.plainText())).empty();
    if (takeTitle) copy.title = edited;
    if (hasNotes) copy.notesFile = notesFileName(*id);
    if (takeTitle || hasNotes) {
        const std::optional<std::string> notesFile = copy.notesFile;
        writeRecord(
            *id,
            [takeTitle, hasNotes, edited, notesFile](StoredMeeting& m) {
                if (takeTitle) m.title = edited;
                if (hasNotes) m.notesFile = notesFile;
            },
            QStringLiteral("Couldn’t save the meeting record: "));
    }
    // The title the recording was filed under (typed on the setup card or in
    // the live header) is the page's from here on, unless the page's own
    // edit replaced it above.
    if (!takeTitle) page_.title = copy.title;
    showFiled(copy);
    if (copy.projectId) {
        if (services_.sendApprovedTasks) services_.sendApprovedTasks(copy);
        if (services_.pushNotes) services_.pushNotes(copy);
        if (services_.pushSpeakerNames) services_.pushSpeakerNames(copy);
    } else if (copy.state == StoredMeeting::State::localOnly && !copy.targetProjectId && page_.pendingLiveProjectId) {
        const std::string project = *page_.pendingLiveProjectId;
        const std::optional<std::string> folder = page_.pendingLiveFolderId;
        StoredMeeting& edited = editStored();
        edited.targetProjectId = project;
        edited.targetFolderId = folder;
        writeRecord(
            *id,
            [project, folder](StoredMeeting& m) {
                m.targetProjectId = project;
                m.targetFolderId = folder;
            },
            QStringLiteral("Couldn’t save the meeting’s project: "));
        page_.pendingLiveProjectId.reset();
        page_.pendingLiveFolderId.reset();
    }
    refreshStoredVoices();
    refreshLiveNotes();
    emit changed();
}

void MeetingWorkspaceModel::showFiled(const StoredMeeting& meeting) {
    page_.stored = std::make_shared<const StoredMeeting>(meeting);
    page_.storedDuration = -1;
    if (services_.playback) services_.playback->load(meeting);
    // The stored transcript is the final pass's, under its own speaker keys:
    // the page shows, names and copies that one from here on, not the live
    // blocks it merged while recording.
    readStoredTranscript();
}

void MeetingWorkspaceModel::loadFiled(std::function<void(std::optional<StoredMeeting>)> then) {
    const auto id = meetingId();
    if (!id || !services_.files || !services_.filesQueue) return;
    ++page_.filedReadsPending;
    withFiles([id = *id](MeetingPageFiles& files) { return files.record(id); },
              [this, id = *id, page = pageGeneration_, then = std::move(then)](
                  Outcome<std::optional<StoredMeeting>> outcome, const std::string&) {
                  if (page != pageGeneration_) return;
                  --page_.filedReadsPending;
                  if (meetingId() == id) {
                      std::optional<StoredMeeting> found;
                      if (outcome.value) found = std::move(*outcome.value);
                      // Not filed: the session's line says why (nothing
                      // else would).
                      if (!found && page_.snapshot.statusLine)
                          page_.pushError = QString::fromStdString(*page_.snapshot.statusLine);
                      then(std::move(found));
                  }
                  // A review that ended while this read was queued.
                  settleEndedSession();
              });
}

void MeetingWorkspaceModel::reviewFiled() {
    loadFiled([this](std::optional<StoredMeeting> found) {
        if (found) {
            page_.title = found->title;
            showFiled(*found);
            refreshStoredVoices();
            refreshLiveNotes();
        }
        emit changed();
    });
}

void MeetingWorkspaceModel::back() {
    if (route_ == Route::live && recordingRuns(page_.snapshot.state.kind)) {
        assign(page_.showLeaveConfirm, true);
        return;
    }
    leave();
}

void MeetingWorkspaceModel::stay() { assign(page_.showLeaveConfirm, false); }

void MeetingWorkspaceModel::confirmLeave() {
    page_.showLeaveConfirm = false;
    leave();
}

void MeetingWorkspaceModel::leave() {
    flushNotes();
    if (RecordingSession* session = services_.session) {
        if (session->setup()) session->cancelSetup();
        if (route_ == Route::live && session->state().kind == RecordingState::Kind::reviewing) session->dismissReview();
    }
    page_.showLeaveConfirm = false;
    if (services_.leave) services_.leave();
}

// ---- Banner and notices --------------------------------------------------------

std::optional<std::string> MeetingWorkspaceModel::recordingError() const {
    if (route_ != Route::live || page_.snapshot.state.kind != RecordingState::Kind::error ||
        page_.snapshot.setupPending)
        return std::nullopt;
    return page_.snapshot.state.message;
}

bool MeetingWorkspaceModel::isMicrophoneProblem(const std::string& message) {
    return QString::fromStdString(message).toLower().contains(QStringLiteral("mic"));
}

void MeetingWorkspaceModel::tryAgain() {
    if (services_.session) services_.session->requestSetup(page_.snapshot.localDestination);
}

void MeetingWorkspaceModel::openMicrophoneSettings() {
    if (services_.openPrivacySettings) services_.openPrivacySettings(Permissions::Kind::microphone);
}

void MeetingWorkspaceModel::setTimelineMarks(std::vector<timeline::Topic> topics, std::vector<timeline::Pin> pins) {
    if (topics == topics_ && pins == pins_) return;
    topics_ = std::move(topics);
    pins_ = std::move(pins);
    emit changed();
}

void MeetingWorkspaceModel::setPushError(const std::optional<QString>& message) { assign(page_.pushError, message); }

std::vector<QString> MeetingWorkspaceModel::notices() const {
    std::vector<QString> out;
    if (page_.pushError) out.push_back(*page_.pushError);
    if (stage() == Stage::after)
        if (const auto playerError = error()) out.push_back(*playerError);
    return out;
}

// ---- Transcript, lanes, video ----------------------------------------------

const MeetingWorkspaceModel::SharedVoices& MeetingWorkspaceModel::noVoices() {
    static const SharedVoices none = std::make_shared<const std::vector<timeline::Dadez>>();
    return none;
}

void MeetingWorkspaceModel::setVoices(std::vector<timeline::Dadez> voices) {
    page_.voices = std::make_shared<const std::vector<timeline::Dadez>>(std::move(voices));
}

void MeetingWorkspaceModel::refreshStoredVoices() {
    if (stage() != Stage::after || !page_.stored || !services_.playback) return;
    const double duration = services_.playback->durationSeconds();
    if (duration == page_.storedDuration) return;
    page_.storedDuration = duration;
    const std::uint64_t tally = ++voicesTally_;
    // Without the audio's length the ranges have no scale yet.
    if (duration <= 0) {
        page_.voices = noVoices();
        recolor();
        return;
    }
    // A meeting may hold hundreds of thousands of voices: they are tallied
    // and named off the UI thread, over the shared transcript and record
    // (no copy of either), and the page takes the lanes when they come.
    runOffUi(
        this,
        [blocks = page_.blocks, meeting = page_.stored, duration, names = laneNames()] {
            auto voices = storedVoices(*blocks, *meeting, duration, names);
            // The tally's index is gone: its pages go back to the system,
            // which a worker thread's allocator otherwise keeps.
            malloc_trim(0);
            return voices;
        },
        [this, tally](Outcome<std::vector<timeline::Dadez>> outcome) {
            if (tally != voicesTally_ || stage() != Stage::after || !page_.stored) return;
            setVoices(outcome.value ? std::move(*outcome.value) : std::vector<timeline::Dadez>{});
            recolor();
            emit changed();
        });
}

MeetingWorkspaceModel::LaneNames MeetingWorkspaceModel::laneNames() {
    static const std::vector<std::string> noKeys;
    SharedRoster who = roster(page_.blocks, page_.stored ? page_.stored->speakerKeys : noKeys);
    std::map<std::string, std::string> given = speakerNames();
    std::optional<SpeakerIdentity::Names> names;
    if (!given.empty()) names = std::move(given);
    std::optional<std::string> account = services_.accountName ? services_.accountName() : std::nullopt;
    lanesAccount_ = account;
    return [who = std::move(who), names = std::move(names), account = std::move(account)](const std::string& key) {
        return SpeakerIdentity::displayName(key, names, who->ordinals, account);
    };
}

void MeetingWorkspaceModel::accountChanged() {
    if (route_ == Route::none) return;
    // A refusal of the sign-in, or the sign-in after it, ends or starts the
    // co-editing even when the name stays the same.
    refreshLiveNotes();
    if ((services_.accountName ? services_.accountName() : std::nullopt) == lanesAccount_) return;
    if (stage() == Stage::after) {
        page_.storedDuration = -1;
        refreshStoredVoices();
    } else {
        setVoices(liveVoices(*page_.blocks, laneNames()));
        recolor();
    }
    emit changed();
}

void MeetingWorkspaceModel::recolor() {
    // Every new list of voices is coloured anew: it counts as changed.
    ++voicesRevision_;
    // Every speaker of the transcript, in the page's order, not only those
    // the lanes show: the transcript's rows are coloured as soon as they
    // are there, before the audio's length (and so the lanes) is known, and
    // in the colours the lanes will take. Each is seeded as everywhere else
    // a speaker is coloured: a given name, the account's for the
    // microphone, else the key. Each speaker is coloured when a row asks
    // for it: a meeting of thousands of voices is not coloured whole at
    // every change.
    static const std::vector<std::string> noKeys;
    const SharedRoster who = roster(page_.blocks, page_.stored ? page_.stored->speakerKeys : noKeys);
    const std::optional<StoredMeeting::Names> names = speakerNames();
    const std::optional<std::string> account = services_.accountName ? services_.accountName() : std::nullopt;
    // The colours follow the speakers, their names and the account, not
    // the lanes: a meeting of hundreds of thousands of voices is not
    // indexed again on the UI thread when only its lanes came.
    if (who == coloredFor_.roster && names == coloredFor_.names && account == coloredFor_.account) return;
    coloredFor_ = {who, names, account};
    colors_ = paletteOf(*who, names, account);
}

speaker_palette::Palette MeetingWorkspaceModel::paletteOf(const SpeakerRoster& who,
                                                          const std::optional<StoredMeeting::Names>& names,
                                                          const std::optional<std::string>& account) {
    std::string seed;
    return speaker_palette::Palette(who.keys.size(), [&](std::size_t i) {
        seed = SpeakerIdentity::colorSeed(who.keys[i], names, account);
        return speaker_palette::Palette::SpeakerView{who.keys[i], seed};
    });
}

std::optional<std::string> MeetingWorkspaceModel::speakingKey() const {
    if (stage() != Stage::live || !page_.lastKey) return std::nullopt;
    if (services_.now() - lastAt_ >= kTalkingWindow) return std::nullopt;
    return page_.lastKey;
}

QString MeetingWorkspaceModel::colorHex(const std::string& key) const {
    if (const char* colour = colors_.colour(key)) return QString::fromLatin1(colour);
    // A voice the session has told another part of the page of first (the
    // live header hears a new segment before the page does): the colour it
    // takes as the next voice, not a stand-in that changes a moment later.
    // Each ten voices use each colour once, so the next one's colour
    // follows from the voices of its ten alone.
    static const std::vector<std::string> noKeys;
    const std::vector<std::string>& keys = coloredFor_.roster ? coloredFor_.roster->keys : noKeys;
    const std::size_t groupSize = std::size(speaker_palette::kHexes);
    const std::size_t from = keys.size() - keys.size() % groupSize;
    std::string seed;
    const speaker_palette::Palette next(keys.size() - from + 1, [&](std::size_t i) {
        const std::string& who = from + i < keys.size() ? keys[from + i] : key;
        seed = SpeakerIdentity::colorSeed(who, coloredFor_.names, coloredFor_.account);
        return speaker_palette::Palette::SpeakerView{who, seed};
    });
    const char* colour = next.colour(key);
    return QString::fromLatin1(colour ? colour : speaker_palette::kHexes[0]);
}

void MeetingWorkspaceModel::setFocus(const std::optional<std::string>& key) { assign(page_.focusedKey, key); }

bool MeetingWorkspaceModel::hasVideo() const {
    return page_.stored && page_.stored->screenClips && !page_.stored->screenClips->empty();
}

void MeetingWorkspaceModel::toggleVideo() {
    // The notes are saved before the player takes their place.
    if (page_.leftPane == LeftPane::notes) flushNotes();
    setLeftPane(page_.leftPane == LeftPane::notes ? LeftPane::video : LeftPane::notes);
}

void MeetingWorkspaceModel::meetingUpdated(const StoredMeeting& meeting) {
    // The other writer's fields as handed over; the page's own changes that
    // are still on their way to the disk stay shown (the record handed over
    // may have been read before they landed).
    auto taken = std::make_shared<StoredMeeting>(meeting);
    for (const auto& [number, change] : page_.unwrittenRecordChanges) change(*taken);
    taken->id = meeting.id;
    const bool renamed = !page_.stored || page_.stored->speakerNames != taken->speakerNames;
    page_.stored = std::move(taken);
    readMarkers(meeting.id, false);
    // A speaker named anew: the lanes take the name (and the colour it
    // seeds) at once, not when the meeting is next opened; the transcript's
    // rows, coloured again as the page changes, take that colour now, not
    // only once the lanes have been named off the UI thread.
    if (renamed) recolor();
    if (renamed && stage() == Stage::after) {
        page_.storedDuration = -1;
        refreshStoredVoices();
    }
    refreshLiveNotes();
    emit changed();
}

void MeetingWorkspaceModel::syncPlayhead() {
    PlaybackController* player = services_.playback;
    const double t = player && player->player() ? player->player()->currentSeconds() : 0;
    const bool timeKnown = std::isfinite(t) && t >= 0;
    std::optional<std::size_t> playing;
    if (showsReviewBar() && player && player->available() && timeKnown && player->durationSeconds() > 0) {
        const double duration = player->durationSeconds();
        // A transcript clock that runs more than 5 % past the audio is
        // scaled onto it.
        const bool scaled = duration * 1.05 < page_.clockSpanMs / 1000;
        const auto& blocks = *page_.blocks;
        for (std::size_t i = blocks.size(); i-- > 0;) {
            const double start = scaled ? duration * (blocks[i].atMs / page_.clockSpanMs) : blocks[i].atMs / 1000;
            if (start <= t) {
                playing = i;
                break;
            }
        }
    }
    page_.playingBlockIndex = playing;
    std::optional<std::string> clip;
    if (page_.stored && page_.stored->screenClips && timeKnown)
        for (const auto& c : *page_.stored->screenClips)
            if (c.startSeconds <= t && t < c.endSeconds) {
                clip = c.file;
                break;
            }
    page_.currentClipFile = clip;
}

std::optional<QString> MeetingWorkspaceModel::error() const {
    if (stage() != Stage::after || !services_.playback) return std::nullopt;
    return services_.playback->error();
}

void MeetingWorkspaceModel::revealClip(const ScreenCaptureClip& clip) { reveal(services_.directory / clip.file); }

void MeetingWorkspaceModel::reveal(const std::filesystem::path& file) {
    if (!services_.reveal) return;
    services_.reveal(file, [page = QPointer<MeetingWorkspaceModel>(this)](const std::string& why) {
        if (page) page->setPushError(noFileManagerMessage(why));
    });
}

std::optional<std::filesystem::path> MeetingWorkspaceModel::screenRecording() const {
    if (stage() != Stage::after || !page_.stored || !page_.stored->screenFile || !services_.openRecording)
        return std::nullopt;
    return services_.directory / *page_.stored->screenFile;
}

std::vector<timeline::Dadez> MeetingWorkspaceModel::liveVoices(const std::vector<panel::TranscriptBlock>& blocks,
                                                               const LaneNames& names) {
    VoiceTally tally;
    double span = 1;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const auto& block = blocks[i];
        if (block.spans.empty()) {
            const double to = i + 1 < blocks.size() ? blocks[i + 1].atMs : block.atMs + 3000;
            tally.add(block.speakerKey, names, block.atMs, to);
            span = std::max(span, block.atMs);
        } else {
            for (const auto& s : block.spans) tally.add(block.speakerKey, names, s.startMs, s.endMs);
            span = std::max(span, block.spans.back().endMs);
        }
    }
    return std::move(tally).voices([span](double ms) { return ms / span; });
}

std::vector<timeline::Dadez> MeetingWorkspaceModel::storedVoices(const std::vector<panel::TranscriptBlock>& blocks,
                                                                 const StoredMeeting& meeting, double durationSeconds,
                                                                 const LaneNames& names) {
    VoiceTally tally(blocks.size());
    for (const auto& block : blocks)
        for (const auto& s : block.spans)
            tally.add(block.speakerKey, names, s.startMs, s.endMs);
    const RecordingTrim* trim = meeting.trim ? &*meeting.trim : nullptr;
    return std::move(tally).voices(
        [&](double ms) { return RecordingTrim::keptFraction(ms / 1000, trim, durationSeconds); });
}

}  // namespace vd::app::workspace
