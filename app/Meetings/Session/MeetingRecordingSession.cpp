/*
 * Takes one meeting from setup through recording, final pass and filing to its review, publishing
 * a snapshot as it goes. Slow engine work runs through runOffUi, whose second callback brings the
 * outcome back to the session, and engine events come in through Bridge. startInFlight_,
 * screenTask_ and teardownBusy_ keep starts, screen work and stops from overlapping. While the
 * meeting is recorded, a memo and the live transcript are kept in the library under its local id;
 * saveToLibrary() then files the record, and unfiled() writes both again if that fails.
 */
#include "app/Meetings/Session/MeetingRecordingSession.hpp"

#include <QPointer>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <utility>

#include "app/Meetings/Capture/CaptureInterfaces.hpp"
#include "app/Meetings/Transcription/TranscriptionInterfaces.hpp"
#include "app/core/Log.hpp"
#include "app/core/UiDispatch.hpp"
#include "platform/crypto/Uuid.hpp"

namespace vd::app {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

// The engines' events reach the session through this object, held weakly
// by the engines' callbacks: once the session is gone they are dropped.
class MeetingRecordingSession::Bridge : public RecordingSessionHandlers {
public:
    // The bare pointer holds because the session owns the bridge and lets it go first thing in its
    // destructor.
    explicit Bridge(MeetingRecordingSession* session) : session_(session) {}
    void handleScreenSource(const std::optional<ScreenCaptureSource>& source) override {
        session_->handleScreenSource(source);
    }
    void setScreenBusy(bool busy) override {
        session_->screenBusy_ = busy;
        session_->publish();
    }
    void handleScreenError(const std::string& message) override { session_->handleScreenError(message); }
    // Levels go to their own observable and skip publish(), so a new level does not rebuild the
    // whole snapshot.
    void setLevels(float mic, float system) override { session_->levels_.set({mic, system}); }
    void handleLiveSegment(const LiveSegment& segment) override { session_->takeLiveSegment(segment); }
    void handleDegraded(const std::string& message) override {
        // The recording itself goes on: just the notice and the flag change, and the state stays
        // as it is.
        session_->statusLine_ = message;
        session_->liveTranscriptOff_ = true;
        session_->publish();
    }
    void handleCaptureError(const std::string& message, bool recordingStopped) override {
        session_->handleCaptureError(message, recordingStopped);
    }

private:
    MeetingRecordingSession* session_;
};

namespace {

template <typename Map>
Map rekeyed(const Map& byLiveKey, const std::map<std::string, std::string>& remap) {
    Map out;
    for (const auto& [key, value] : byLiveKey) {
        const auto it = remap.find(key);
        // A key the remap doesn't name stays as it is. Where two live keys lead to the same final
        // key, the value visited last replaces the earlier one.
        out[it == remap.end() ? key : it->second] = value;
    }
    return out;
}

}  // namespace

MeetingRecordingSession::MeetingRecordingSession(Services services)
    : services_(std::move(services)), bridge_(std::make_shared<Bridge>(this)) {
    const auto initial = RecordingSessionInitialState::make();
    workspaceId_ = initial.workspaceId;
    preparedAudio_ = initial.preparedAudio;
    preparedQuality_ = initial.preparedQuality;
    // With an empty handler in its place, later code can call notify without testing it.
    if (!services_.notify) services_.notify = [](const std::string&, const std::string&) {};
    // Capture and live engine are dereferenced here, so both must be set; the screen recorder may
    // be null, and is tested wherever it is used.
    assembleRecordingSession(bridge_, *services_.capture, *services_.live, services_.screenRecorder.get());
    publish();
}

MeetingRecordingSession::~MeetingRecordingSession() {
    // Events still on their way find no session.
    bridge_.reset();
    // The flag is shared with the clock handed to the screen recorder, which may outlive the
    // session; from here on that clock answers nothing.
    clockStopped_->store(true);
}

std::string MeetingRecordingSession::shortened(const std::string& description) {
    // Counted in code points, so a cut never falls inside a character's UTF-8 bytes. 140 points
    // pass unchanged; 141 become the first 140 and an ellipsis.
    const std::u32string points = QString::fromStdString(description).toStdU32String();
    if (points.size() <= 140) return description;
    return QString::fromStdU32String(points.substr(0, 140)).toStdString() + "…";
}

// ---- Publication ----------------------------------------------------------

RecordingSnapshot MeetingRecordingSession::snapshot() const {
    RecordingSnapshot s;
    s.state = state_.value();
    s.active = active_;
    s.micOnly = micOnly_;
    s.micMuted = micMuted_;
    s.screenRecording = screenRecording_;
    // Clips carry bare file names; their folder is that of the microphone's track, which is known
    // only while a meeting is active.
    if (active_) {
        const fs::path folder = active_->micURL.parent_path();
        for (const auto& clip : finishedScreenClips_) s.screenFiles.push_back(folder / clip.file);
    }
    if (screenRecording_ && services_.screenRecorder) {
        if (auto file = services_.screenRecorder->recordingFile()) s.screenFiles.push_back(std::move(*file));
    }
    s.statusLine = statusLine_;
    s.stopNotice = stopNotice_;
    s.filed = filed_;
    s.filingFailure = filingFailure_;
    s.liveTranscriptOff = liveTranscriptOff_;
    s.speakerNames = speakerNames_;
    s.speakerPeople = speakerPeople_;
    // Outside a meeting and its warming up no title is given, though localTitle_ still holds the
    // last one.
    if (active_ || s.state.kind == Kind::warming) s.title = localTitle_;
    s.setupPending = setup_ != nullptr;
    s.workspaceId = workspaceId_;
    s.screenSource = screenSource_;
    s.screenBusy = screenBusy_;
    s.localDestination = localDestination_;
    return s;
}

// While the meeting is recorded, paused or finalizing the length comes from the capture engine; in
// the review it comes from what saveStopped() settled on. Without an active meeting it is zero.
double MeetingRecordingSession::recordedSeconds() const {
    if (!active_) return 0;
    switch (state_.value().kind) {
        case Kind::recording:
        case Kind::paused:
        case Kind::finalizing: return services_.capture->elapsedSeconds();
        // Stopped: the length the tracks were found to have.
        default: return capturedDurationSeconds_.value_or(0);
    }
}

void MeetingRecordingSession::publish() { snapshot_.set(snapshot()); }

void MeetingRecordingSession::setState(RecordingState state) {
    // Set before the observers run, so whoever hears of a pause finds the screen clock already
    // stopped. A change to any other state lets it run again.
    clockStopped_->store(state.kind == Kind::paused);
    state_.set(std::move(state));
    publish();
}

Subscription MeetingRecordingSession::observeState(std::function<void(const RecordingState&)> handler) {
    return state_.observe(std::move(handler));
}
Subscription MeetingRecordingSession::observeSegments(std::function<void(const std::vector<LiveSegment>&)> handler) {
    return segments_.observe(std::move(handler));
}
Subscription MeetingRecordingSession::observe(std::function<void(const RecordingSnapshot&)> handler) {
    return snapshot_.observe(std::move(handler));
}
Subscription MeetingRecordingSession::observeLevels(std::function<void(std::pair<float, float>)> handler) {
    return levels_.observe([handler = std::move(handler)](const std::pair<float, float>& l) { handler(l); });
}

// ---- Setup and start ------------------------------------------------------

void MeetingRecordingSession::requestSetup(const RecordingDestination& destination) {
    if (startInFlight_) return;
    const Kind kind = state_.value().kind;
    if (kind != Kind::idle && kind != Kind::error && kind != Kind::reviewing) return;
    // Asked for again while the setup is open, the setup keeps its choices and the handler below
    // is simply called once more.
    if (!setup_) {
        // The reviewed meeting is let go first, which brings the state to idle; startThen() would
        // refuse to start from the review. An error state can stay, as a start is allowed from
        // there.
        if (kind == Kind::reviewing) dismissReview();
        if (services_.screenRecorder) services_.screenRecorder->clearSelection();
        statusLine_.reset();
        stopNotice_.reset();
        workspaceId_ = vd::crypto::Uuid::random().uuidString();
        segments_.set({});
        echoes_.clear();
        speakerNames_.clear();
        speakerPeople_.clear();
        localDestination_ = destination;
        setup_ = std::make_unique<MeetingRecordingSetup>(destination, services_.settings());
        publish();
    }
    if (onSetupRequested_) onSetupRequested_();
}

void MeetingRecordingSession::cancelSetup() {
    // Once the start is under way the setup can't be cancelled: the callback of confirmSetup()
    // decides whether it closes.
    if (!setup_ || startInFlight_) return;
    if (services_.screenRecorder) services_.screenRecorder->clearSelection();
    setup_.reset();
    statusLine_.reset();
    publish();
}

void MeetingRecordingSession::chooseScreenSource(ScreenSourceKind kind) {
    const Kind state = state_.value().kind;
    if (!setup_ && state != Kind::recording && state != Kind::paused) return;
    // A screen start or finish still running would clash with a new source, so the request is
    // dropped, not queued.
    if (screenTask_) return;
    if (services_.screenRecorder) services_.screenRecorder->chooseSource(kind);
}

void MeetingRecordingSession::clearScreenSource() {
    // A capture that runs or is starting keeps its source until it stops.
    if (screenRecording_ || screenTask_) return;
    // Without this, a resume would try to start a capture whose source has just been cleared.
    restartScreenOnResume_ = false;
    if (services_.screenRecorder) services_.screenRecorder->clearSelection();
}

void MeetingRecordingSession::confirmSetup() {
    MeetingRecordingSetup* setup = setup_.get();
    // A busy screen side holds the start back as well, since its source may still be changing.
    if (!setup || startInFlight_ || screenBusy_) return;
    // The setup stays open with the message, and nothing has been started or copied from it yet.
    if (setup->includeScreen() && (!services_.screenRecorder || !services_.screenRecorder->hasChosenSource())) {
        setup->setError("Choose a screen or window, or select audio only.");
        return;
    }
    preparedAudio_ = setup->audioOptions();
    preparedQuality_ = setup->quality();
    wantsScreen_ = setup->includeScreen();
    setup->setError(std::nullopt);
    // From here setLocalAgenda() and setLocalDestination() no longer write to the setup, so its
    // destination stays the one passed to the start.
    setup->setStarting(true);
    // The start ends later, on another turn of the event loop, so the callback has to check that
    // the setup still exists.
    QPointer<MeetingRecordingSetup> confirmed(setup);
    startThen(setup->destination(), [this, confirmed] {
        if (!confirmed) return;
        confirmed->setStarting(false);
        // The callback gets no outcome and runs for a refused start too, so the state tells
        // whether recording began. On failure the setup stays open and shows the status line
        // startThen() left.
        if (state_.value().kind == Kind::recording) {
            if (setup_.get() == confirmed) setup_.reset();
            publish();
        } else {
            confirmed->setError(statusLine_.value_or("Couldn't start recording. Check your sources and try again."));
        }
    });
}

void MeetingRecordingSession::start(const RecordingDestination& destination) { startThen(destination, {}); }

std::function<std::optional<double>()> MeetingRecordingSession::clockForScreen() const {
    // The screen recorder asks from its own thread; the capture engine's
    // clock may be read from any thread.
    std::weak_ptr<AudioCapture> capture = services_.capture;
    // The recorder may hold this function for long, so it keeps the engine weakly and the flag by
    // shared pointer, and touches nothing of the session. No value means the clock stands still,
    // as in a pause, or the engine is gone.
    return [capture, stopped = clockStopped_]() -> std::optional<double> {
        const auto engine = capture.lock();
        if (stopped->load() || !engine) return std::nullopt;
        return engine->elapsedSeconds();
    };
}

void MeetingRecordingSession::startThen(const RecordingDestination& destination, std::function<void()> after) {
    const Kind kind = state_.value().kind;
    // A refused start calls AFTER at once and changes nothing, so AFTER must look at the state to
    // learn what happened.
    if (startInFlight_ || (kind != Kind::idle && kind != Kind::error)) {
        if (after) after();
        return;
    }
    // Raised before the first change is published, so an observer that asks for another start or
    // setup in reply is turned down.
    startInFlight_ = true;
    localDestination_ = destination;
    statusLine_.reset();
    stopNotice_.reset();
    filed_ = false;
    filingFailure_.reset();
    liveTranscriptOff_ = false;
    segments_.set({});
    // Emptied together with the segments: the filter stores positions in that list, and old
    // positions would point at the new meeting's lines.
    echoes_.clear();
    // The due mark must be cleared here: a write still scheduled for the last recording returns at
    // its ticket test and would leave the mark up, and no further write would be scheduled.
    liveTranscriptChanged_ = liveTranscriptDue_ = false;
    liveTranscriptKeptAt_.reset();
    // Writes scheduled earlier carry the old number: one asked for under ticket 4 does nothing
    // once this makes it 5.
    ++liveTranscriptTicket_;
    speakerNames_.clear();
    speakerPeople_.clear();
    micOnly_ = micMuted_ = screenRecording_ = false;
    finishedScreenClips_.clear();
    runningScreenClip_.reset();
    capturedDurationSeconds_.reset();
    // Before the first word of the new meeting goes out, so no one reads the
    // last meeting's title for it.
    localTitle_ = destination.title ? *destination.title : defaultMeetingTitle(services_.now());
    setState({Kind::warming, {}});

    const std::string model = services_.settings().model;

    struct Started {
        CaptureFiles files;
        bool screen = false;
        std::optional<fs::path> reserve;
    };
    // Set only when the setup asked for the screen; the recorder itself is passed along as well,
    // so that a failed start can finish it either way.
    std::shared_ptr<MeetingScreenCapture> screen = wantsScreen_ ? services_.screenRecorder : nullptr;
    runOffUi(
        this,
        [capture = services_.capture, live = services_.live, screen, recorder = services_.screenRecorder, model,
         options = preparedAudio_, quality = preparedQuality_,
         clock = clockForScreen()] {
            // Both calls stand outside the try: the capture hasn't started yet, so a throw here
            // leaves no recording to stop.
            live->prepare(model);
            capture->setOptions(options);
            Started started;
            try {
                started.files = capture->start();
                if (screen) {
                    try {
                        screen->start(quality, clock);
                    } catch (...) {
                        // A screen that won't start fails the whole start. The capture is stopped
                        // before its tracks are removed, and the rethrow passes through the outer
                        // catch, so stop() must bear a second call.
                        capture->stop();
                        std::error_code ignored;
                        fs::remove(started.files.mic, ignored);
                        fs::remove(started.files.system, ignored);
                        throw;
                    }
                    started.screen = true;
                }
                // The room is set aside in the tracks' folder, and so on the disk they are written
                // to; finishMeeting() gives it back once the capture has stopped.
                started.reserve = MeetingStore::reserveSpace(started.files.mic.parent_path(), kReserveBytes);
            } catch (...) {
                capture->stop();
                if (recorder) recorder->finish(std::nullopt);
                throw;
            }
            return started;
        },
        [this, after = std::move(after)](Outcome<Started> outcome) {
            if (!outcome.ok()) {
                const std::string description = outcome.message();
                screenRecording_ = false;
                // Set before the state changes, so the snapshot published with the error already
                // has its text, and confirmSetup() finds it when AFTER runs.
                statusLine_ = shortened(description);
                setState({Kind::error, description});
                services_.notify("Couldn't start recording", shortened(description));
                // Lowered before AFTER is called, so that AFTER may ask for another start.
                startInFlight_ = false;
                if (after) after();
                return;
            }
            const Started& started = *outcome.value;
            // Whether the system's sound is recorded too is asked after the start, when the engine
            // knows what it got.
            micOnly_ = !services_.capture->systemAudioActive();
            screenRecording_ = started.screen;
            ActiveMeeting active;
            active.micURL = started.files.mic;
            active.systemURL = started.files.system;
            active.startedAt = services_.now();
            active.isLocal = true;
            // The id the tracks carry ("mic_<id>.wav"): the one a recording
            // cut off before it is filed is filed under at the next launch,
            // so the notes, editor state and markers the page writes under
            // this id from the first keystroke are that meeting's too.
            active.localId = MeetingStore::recordingOfTrack(started.files.mic.filename().string())
                                 .value_or(vd::crypto::Uuid::random().uuidString());
            active_ = active;
            reserve_ = started.reserve;
            // The library holds these names as in use until the record's add has answered;
            // saveToLibrary() then hands it an empty list.
            if (services_.library) {
                services_.library->setTracksInUse(
                    {started.files.mic.filename().string(), started.files.system.filename().string()});
            }
            setState({Kind::recording, {}});
            // Opens the writing of memo and live transcript, which both test this flag;
            // saveToLibrary() closes it again. The memo written at once makes the title and
            // destination known from the first moment.
            memoKept_ = true;
            keepMemo();
            startInFlight_ = false;
            if (after) after();
        });
}

void MeetingRecordingSession::keepMemo() {
    // The memo is written whole at each change, so a field left out here would vanish from it at
    // the next call, whichever method made the change.
    if (!memoKept_ || !active_ || !services_.library) return;
    RecordingMemo memo;
    memo.title = localTitle_ ? *localTitle_ : defaultMeetingTitle(active_->startedAt);
    memo.startedAt = active_->startedAt;
    memo.targetProjectId = localDestination_.projectId;
    memo.targetFolderId = localDestination_.folderId;
    memo.targetAgenda = localDestination_.agenda;
    // Empty names are left unset, so the memo tells "none given" apart from a list.
    if (!speakerNames_.empty()) memo.speakerNames = speakerNames_;
    if (!speakerPeople_.empty()) memo.speakerPeople = speakerPeople_;
    // Filed after a crash, the recording keeps its screen clips.
    if (!finishedScreenClips_.empty()) memo.screenClips = finishedScreenClips_;
    memo.runningScreenClip = runningScreenClip_;
    services_.library->keepRecordingMemo(active_->localId, memo);
}

void MeetingRecordingSession::takeLiveSegment(const LiveSegment& segment) {
    std::optional<std::size_t> continued;
    segments_.modify([&](std::vector<LiveSegment>& list) {
        // A piece the live engine cut for length, which the next piece
        // by the same voice goes on from where it ended, closes with a
        // full stop the recogniser added that the sentence never had.
        for (auto earlier = list.rbegin(); earlier != list.rend(); ++earlier) {
            // Looks back past other voices to the latest line of the same speaker, and no further:
            // an older line of that voice is not touched.
            if (earlier->speakerKey != segment.speakerKey) continue;
            // The times must meet exactly: a line ending at 4000 is continued by one starting at
            // 4000, but not by one starting at 4001.
            if (earlier->endMs == segment.startMs) {
                std::string text = transcript::continuedBy(earlier->text, segment.text);
                if (text != earlier->text) {
                    earlier->text = std::move(text);
                    // Turns the reverse iterator into a position: in a list of five the last line
                    // gives 5 - 1 = 4. The append below leaves that position valid.
                    continued = static_cast<std::size_t>(list.rend() - earlier) - 1;
                }
            }
            break;
        }
        list.push_back(segment);
    });
    // Called after the list has the new segment, because added() takes the last line for the new
    // one.
    echoes_.added(segments_.value());
    // The earlier line's words changed, so the verdicts that depend on them are taken again.
    if (continued) echoes_.changed(segments_.value(), *continued);
    keepLiveTranscript();
}

// What the live transcript shows is kept beside the tracks as it grows, so
// a recording cut off before its stop (the program killed, the power lost)
// is filed with it at the next launch; the far end's words the microphone
// heard again are left out, as the stop leaves them out. A burst of lines
// goes in one write, and while lines keep coming the file is rewritten at
// most every few seconds: a long meeting's transcript is not written out
// whole for each of its lines.
void MeetingRecordingSession::keepLiveTranscript() {
    if (!memoKept_ || !active_ || !services_.library) return;
    liveTranscriptChanged_ = true;
    // One write is scheduled at a time; lines that come before it runs are in the list by then and
    // go out with it.
    if (liveTranscriptDue_) return;
    liveTranscriptDue_ = true;
    const auto now = std::chrono::steady_clock::now();
    // With an interval of 5 s and a write 2 s ago, the wait is 3 s. The first line of a recording
    // has no earlier write and doesn't wait.
    const auto wait = liveTranscriptKeptAt_
                          ? *liveTranscriptKeptAt_ + services_.liveTranscriptEvery - now
                          : std::chrono::steady_clock::duration::zero();
    const std::uint64_t ticket = liveTranscriptTicket_;
    if (wait <= std::chrono::steady_clock::duration::zero()) {
        // After the lines already on their way to the UI thread.
        postToUi([self = QPointer<MeetingRecordingSession>(this), ticket] {
            if (self) self->writeLiveTranscript(ticket);
        });
    } else {
        // Rounded up, so the timer isn't set short of the interval: 2.3 ms become 3 ms. With the
        // session as the timer's context, the call is dropped when the session is destroyed.
        QTimer::singleShot(std::chrono::ceil<std::chrono::milliseconds>(wait), this,
                           [this, ticket] { writeLiveTranscript(ticket); });
    }
}

void MeetingRecordingSession::writeLiveTranscript(std::uint64_t ticket) {
    // Asked for by an earlier recording.
    if (ticket != liveTranscriptTicket_) return;
    liveTranscriptDue_ = false;
    // Filed meanwhile: the record's transcript is the one to keep.
    if (!liveTranscriptChanged_ || !memoKept_ || !active_ || !services_.library) return;
    // Cleared along with the due mark before the write, so a line that comes later counts as a new
    // change and schedules its own.
    liveTranscriptChanged_ = false;
    liveTranscriptKeptAt_ = std::chrono::steady_clock::now();
    services_.library->keepLiveTranscript(active_->localId, echoes_.kept(segments_.value()));
}

// ---- Controls ---------------------------------------------------------------

void MeetingRecordingSession::pause() {
    if (state_.value().kind != Kind::recording) return;
    // The engine is paused before observers hear of it, so what they read of the recorded time
    // already belongs to the pause.
    services_.capture->setPaused(true);
    setState({Kind::paused, {}});
}

void MeetingRecordingSession::resume() {
    if (state_.value().kind != Kind::paused) return;
    services_.capture->setPaused(false);
    setState({Kind::recording, {}});
    // Runs after the state change, as startScreenCapture() works only while recording. If the old
    // clip is still being finished, nothing is done here: the end of finishScreenClip() finds the
    // state recording and starts the new capture.
    if (restartScreenOnResume_ && !screenTask_) {
        restartScreenOnResume_ = false;
        startScreenCapture();
    }
}

void MeetingRecordingSession::setMicMuted(bool muted) {
    const Kind kind = state_.value().kind;
    // An unchanged value is dropped, so the engine isn't called and nothing is published for it.
    if ((kind != Kind::recording && kind != Kind::paused) || muted == micMuted_) return;
    micMuted_ = muted;
    services_.capture->setMicMuted(muted);
    publish();
}

// Switching on only opens the choice of a source; the capture begins in handleScreenSource() once
// one is chosen. Switching off finishes the clip and clears the source.
void MeetingRecordingSession::toggleScreenCapture() {
    const Kind kind = state_.value().kind;
    if ((kind != Kind::recording && kind != Kind::paused) || screenBusy_ || screenTask_) return;
    if (screenRecording_) {
        finishScreenClip(/*switching=*/false);
    } else {
        chooseScreenSource(ScreenSourceKind::any);
    }
}

void MeetingRecordingSession::startScreenCapture() {
    if (state_.value().kind != Kind::recording || screenRecording_ || screenBusy_ || screenTask_ ||
        !services_.screenRecorder) {
        return;
    }
    restartScreenOnResume_ = false;
    // screenBusy_ is what the user is shown, and the recorder sets it through Bridge as well.
    // screenTask_ belongs to the session alone: it marks work running off the UI thread, and a
    // stop waits for it.
    screenBusy_ = true;
    screenTask_ = true;
    publish();
    runOffUi(
        this,
        [recorder = services_.screenRecorder, quality = preparedQuality_, clock = clockForScreen()] {
            recorder->start(quality, clock);
        },
        [this](Outcome<void> outcome) {
            if (outcome.ok()) {
                screenRecording_ = true;
                // It records from about now, the first frame written; its
                // end is told only when it finishes.
                if (const auto file = services_.screenRecorder->recordingFile()) {
                    const double from = services_.capture->elapsedSeconds();
                    runningScreenClip_ = ScreenCaptureClip{vd::crypto::Uuid::random().uuidString(),
                                                           file->filename().string(),
                                                           screenSource_ ? screenSource_->name : std::string(),
                                                           from,
                                                           from,
                                                           std::nullopt};
                    keepMemo();
                }
            } else {
                // The meeting goes on recording sound; a failed screen start here changes no
                // state, unlike one during the start of the meeting.
                statusLine_ = "Screen capture couldn't start: " + shortened(outcome.message());
            }
            screenBusy_ = false;
            screenTaskEnded();
        });
}

// With SWITCHING the chosen source stays and a new clip starts after this one; without it the
// source is cleared and the screen stays off.
void MeetingRecordingSession::finishScreenClip(bool switching) {
    if (screenTask_ || !services_.screenRecorder) return;
    screenBusy_ = true;
    screenTask_ = true;
    publish();
    runOffUi(
        this,
        [recorder = services_.screenRecorder, capture = services_.capture] {
            return recorder->finish(capture->elapsedSeconds());
        },
        [this, switching](Outcome<std::optional<ScreenCaptureClip>> outcome) {
            // No clip is added if finishing failed or gave none; either way the screen counts as
            // no longer recording.
            if (outcome.value && *outcome.value) finishedScreenClips_.push_back(**outcome.value);
            screenRecording_ = false;
            runningScreenClip_.reset();
            // Written after the clip moved from running to finished, so the memo goes from one to
            // the other in a single write and doesn't name it twice.
            keepMemo();
            if (!switching) services_.screenRecorder->clearSelection();
            screenBusy_ = false;
            screenTaskEnded();
            if (!switching) return;
            // A waiting stop has gone ahead inside screenTaskEnded(); the state is then
            // finalizing, neither branch applies, and no new capture starts.
            if (state_.value().kind == Kind::recording) {
                startScreenCapture();
            } else if (state_.value().kind == Kind::paused) {
                restartScreenOnResume_ = true;
            }
        });
}

void MeetingRecordingSession::screenTaskEnded() {
    // Cleared before the waiting steps run, so one that calls whenScreenIdle() again runs straight
    // through and isn't queued behind itself.
    screenTask_ = false;
    publish();
    // Moved out first, so a step that adds another one does not change the list being walked.
    auto waiting = std::move(afterScreenTask_);
    afterScreenTask_.clear();
    for (auto& next : waiting) next();
}

// NEXT runs before this returns when no screen work is under way, and otherwise from
// screenTaskEnded(), in the order the steps were added.
void MeetingRecordingSession::whenScreenIdle(std::function<void()> next) {
    if (screenTask_) {
        afterScreenTask_.push_back(std::move(next));
    } else {
        next();
    }
}

void MeetingRecordingSession::handleScreenSource(const std::optional<ScreenCaptureSource>& source) {
    screenSource_ = source;
    // In the setup a chosen source ticks the screen option and a cleared one unticks it; nothing
    // starts until the setup is confirmed.
    if (setup_) {
        setup_->setIncludeScreen(source.has_value());
        publish();
        return;
    }
    const Kind kind = state_.value().kind;
    if (source && (kind == Kind::recording || kind == Kind::paused)) {
        // A clip that is running is finished first and the new source starts after it, so each
        // source gets a clip of its own. In a pause the start is left to resume().
        if (screenRecording_) {
            finishScreenClip(/*switching=*/true);
        } else if (kind == Kind::recording) {
            startScreenCapture();
        } else {
            restartScreenOnResume_ = true;
        }
    }
    publish();
}

void MeetingRecordingSession::handleScreenError(const std::string& message) {
    statusLine_ = message;
    if (setup_) setup_->setError(message);
    publish();
    // The clip ends with what it has while the sound goes on. If screen work is already running,
    // that work settles the clip.
    if (screenRecording_ && !screenTask_) finishScreenClip(/*switching=*/false);
}

void MeetingRecordingSession::handleCaptureError(const std::string& message, bool recordingStopped) {
    statusLine_ = message;
    // Said again on the meeting's page once it is filed.
    if (recordingStopped) stopNotice_ = message;
    publish();
    // Nothing more is written: the recording ends with what it has.
    if (recordingStopped) stop({});
}

void MeetingRecordingSession::setTitle(const std::string& title) {
    const QString trimmed = QString::fromStdString(title).trimmed();
    // A blank title leaves the old one standing, and the same title again, "Weekly " for "Weekly",
    // writes no new memo.
    if (trimmed.isEmpty() || localTitle_ == trimmed.toStdString()) return;
    localTitle_ = trimmed.toStdString();
    keepMemo();
    publish();
}

void MeetingRecordingSession::setSpeakerName(const std::string& name, const std::string& key) {
    const QString trimmed = QString::fromStdString(name).trimmed();
    // Unlike a title, a blank name has a meaning: it takes away the name given to that speaker.
    if (trimmed.isEmpty()) {
        speakerNames_.erase(key);
    } else {
        speakerNames_[key] = trimmed.toStdString();
    }
    keepMemo();
    publish();
}

void MeetingRecordingSession::setSpeakerPerson(const std::string& key, const std::optional<SpeakerPerson>& person) {
    if (person) {
        speakerPeople_[key] = *person;
    } else {
        speakerPeople_.erase(key);
    }
    keepMemo();
    publish();
}

void MeetingRecordingSession::setLocalAgenda(const std::optional<meetings::AgendaDestination>& agenda) {
    // An open setup takes the change; once recording runs the active meeting does. While the start
    // is in flight neither is ready, and the call changes nothing.
    if (setup_ && !setup_->starting()) {
        setup_->setAgenda(agenda);
        if (agenda) {
            setup_->setProjectId(agenda->projectId);
            setup_->setFolderId(std::nullopt);
        }
        localDestination_ = setup_->destination();
    } else if (active_) {
        localDestination_.agenda = agenda;
        // An agenda brings its own project and takes the folder away, so the two don't stand
        // together. Clearing the agenda leaves project and folder as they are.
        if (agenda) {
            localDestination_.projectId = agenda->projectId;
            localDestination_.folderId.reset();
        }
        keepMemo();
    } else {
        return;
    }
    publish();
}

void MeetingRecordingSession::setLocalDestination(const std::string& projectId,
                                                  const std::optional<std::string>& folderId) {
    if (setup_ && !setup_->starting()) {
        // An agenda survives only if the project stays the same and no folder is given: with an
        // agenda in project A, choosing A alone keeps it, while B, or a folder in A, drops it.
        if (projectId != setup_->projectId() || folderId) setup_->setAgenda(std::nullopt);
        setup_->setProjectId(projectId);
        setup_->setFolderId(folderId);
        localDestination_ = setup_->destination();
    } else if (active_) {
        // The same rule as in the setup; a meeting without a project yet counts as changing it.
        if (!localDestination_.projectId || *localDestination_.projectId != projectId || folderId) {
            localDestination_.agenda.reset();
        }
        localDestination_.projectId = projectId;
        localDestination_.folderId = folderId;
        keepMemo();
    } else {
        return;
    }
    publish();
}

void MeetingRecordingSession::moveTo(const std::string& projectId, std::function<void(bool)> done) {
    if (!active_ || !services_.library) {
        if (done) done(false);
        return;
    }
    // The library answers later, and the session may be gone by then; DONE is not called in that
    // case.
    QPointer<MeetingRecordingSession> self(this);
    services_.library->update(
        active_->localId,
        [projectId](StoredMeeting& meeting) {
            meeting.targetProjectId = projectId;
            meeting.targetFolderId.reset();
        },
        [self, projectId, done = std::move(done)](Outcome<bool> outcome) {
            if (!self) return;
            // The record is saved before the session's own destination changes, so a failed write
            // leaves the old destination in view.
            if (!outcome.ok()) {
                self->statusLine_ = "Couldn't save the destination: " + shortened(outcome.message());
                self->publish();
                if (done) done(false);
                return;
            }
            // A meeting still being recorded has no record yet: only the
            // destination it will be filed with changes.
            self->setLocalDestination(projectId, std::nullopt);
            if (done) done(true);
        });
}

void MeetingRecordingSession::dismissReview() {
    const Kind kind = state_.value().kind;
    // Works from an error too, which clears the message and brings the session back to idle.
    if (kind != Kind::reviewing && kind != Kind::error) return;
    active_.reset();
    statusLine_.reset();
    stopNotice_.reset();
    filed_ = false;
    filingFailure_.reset();
    setState({Kind::idle, {}});
}

// ---- Stop, final pass and save --------------------------------------------------

Subscription MeetingRecordingSession::beforeStop(std::function<void()> handler) {
    return beforeStop_.subscribe(std::move(handler));
}

void MeetingRecordingSession::stop(std::function<void()> done) {
    // Tested again after the handlers have run. tellingBeforeStop_ turns down a stop() that a
    // handler itself calls, which would otherwise tell the handlers again without end.
    const auto stoppable = [this] {
        const Kind kind = state_.value().kind;
        return (kind == Kind::recording || kind == Kind::paused) && !teardownBusy_ && !tellingBeforeStop_;
    };
    if (!stoppable()) {
        // DONE is called for a refused stop as well, even while an earlier stop is still saving,
        // so it doesn't prove that the meeting is filed.
        if (done) done();
        return;
    }
    // Whatever waits to go into the meeting goes now, while it is still
    // recording: once the state moves on, the live page starts closing its
    // notes, and what reaches them then can be lost or worse.
    {
        tellingBeforeStop_ = true;
        // Cleared however the telling ends, or no later stop could run.
        const std::shared_ptr<void> toldAll(nullptr, [this](void*) { tellingBeforeStop_ = false; });
        beforeStop_.notify();
    }
    // A handler may have changed the session (ended the recording its own
    // way): the stop goes on only from a state it can stop.
    if (!stoppable()) {
        if (done) done();
        return;
    }
    // Stays up until the meeting is saved, or until saveStopped() finds none, so no second stop
    // can start in between.
    teardownBusy_ = true;
    restartScreenOnResume_ = false;
    setState({Kind::finalizing, {}});
    // Paused before the flush, so that no new sound comes in behind what is being flushed.
    services_.capture->setPaused(true);
    services_.live->flush();
    // A clip being started or finished has to end first, or two threads would work the screen
    // recorder at once.
    whenScreenIdle([this, done = std::move(done)]() mutable { finishMeeting(std::move(done)); });
}

void MeetingRecordingSession::finishMeeting(std::function<void()> done) {
    std::optional<std::pair<fs::path, fs::path>> tracks;
    if (active_) tracks = std::make_pair(active_->micURL, active_->systemURL);
    runOffUi(
        this,
        [capture = services_.capture, recorder = services_.screenRecorder, tracks,
         reserve = std::exchange(reserve_, std::nullopt)] {
            StoppedCapture stopped;
            // Finished while the capture still runs, because the clip's end is read from the
            // capture's clock.
            if (recorder) stopped.clip = recorder->finish(capture->elapsedSeconds());
            capture->stop();
            if (tracks) {
                for (const auto& file : {tracks->first, tracks->second}) {
                    if (const auto seconds = MeetingStore::trackSeconds(file)) {
                        // The longer track gives the length: 61.0 s and 60.5 s make 61.0. A track
                        // that can't be read is passed over, and with neither readable the length
                        // stays empty.
                        stopped.trackSeconds = std::max(stopped.trackSeconds.value_or(0.0), *seconds);
                    }
                }
                // The final pass writes a mix about the size of a track: on a
                // disk without room for it the meeting keeps its live
                // transcript, and the set-aside room takes its record.
                const fs::path folder = tracks->first.parent_path();
                // Measured while the reserved room is still held, so that room isn't counted as
                // free. A size the disk won't tell counts as enough; otherwise there must be room
                // for the microphone's track plus the reserve.
                const auto available = MeetingStore::freeBytes(folder);
                stopped.roomForFinalPass =
                    !available ||
                    *available >= static_cast<std::uintmax_t>(MeetingStore::fileSize(tracks->first)) + kReserveBytes;
            }
            // Given back after the capture has stopped, so the tracks can't grow into it before
            // the record is written.
            if (reserve) MeetingStore::releaseSpace(*reserve);
            return stopped;
        },
        [this, done = std::move(done)](Outcome<StoppedCapture> outcome) mutable {
            // Segments still being transcribed reach the UI thread first: each
            // is handed on before its utterance counts as landed, so this hop
            // queues behind them. Nothing waits for them here: the waiting
            // thread might be the very one that is delivering.
            QPointer<MeetingRecordingSession> self(this);
            services_.live->whenDrained(
                [self, stopped = outcome.value.value_or(StoppedCapture{}), done = std::move(done)]() mutable {
                    // The drain may end on the live engine's thread, so the session is looked at
                    // only after the hop to the UI thread. A failed stop arrives here as an empty
                    // result, and the meeting is saved all the same.
                    postToUi([self, stopped = std::move(stopped), done = std::move(done)]() mutable {
                        if (self) self->saveStopped(stopped, std::move(done));
                    });
                });
        });
}

void MeetingRecordingSession::saveStopped(const StoppedCapture& stopped, std::function<void()> done) {
    if (stopped.clip) finishedScreenClips_.push_back(*stopped.clip);
    runningScreenClip_.reset();
    if (services_.screenRecorder) services_.screenRecorder->clearSelection();
    screenRecording_ = false;
    // With no meeting there is nothing to file, and the session goes straight back to idle.
    if (!active_) {
        teardownBusy_ = false;
        setState({Kind::idle, {}});
        if (done) done();
        return;
    }
    // Without a readable track the wall clock has to do: started at 10:00 and stopped at 10:30
    // gives 1800 s, pauses included.
    capturedDurationSeconds_ = stopped.trackSeconds
                                   ? *stopped.trackSeconds
                                   : std::chrono::duration<double>(services_.now() - active_->startedAt).count();
    const ActiveMeeting active = *active_;
    // The last step for both ways of ending, with or without a final pass; an empty result files
    // the live transcript.
    auto finish = [this, active, done = std::move(done)](std::optional<FinalPassResult> upgraded) mutable {
        saveToLibrary(active, upgraded, [this, done = std::move(done)] {
            // Why the recording ended early stays in view; a failed save's
            // own line wins.
            if (stopNotice_ && !statusLine_) statusLine_ = stopNotice_;
            setState({Kind::reviewing, {}});
            teardownBusy_ = false;
            if (done) done();
        });
    };
    if (!services_.finalizer || !stopped.roomForFinalPass) {
        if (!stopped.roomForFinalPass)
            Log::line("meeting: too little disk space for the final pass; the live transcript is kept");
        publish();
        finish(std::nullopt);
        return;
    }
    statusLine_ = "Polishing the transcript…";
    publish();
    runOffUi(
        this,
        [finalizer = services_.finalizer, live = services_.live, active, model = services_.settings().model] {
            return finalizer->run(active.micURL, active.systemURL, model, live->speakerEmbeddings());
        },
        [this, finish = std::move(finish)](Outcome<FinalPassResult> result) mutable {
            // A failed pass keeps the live transcript; nothing is said on
            // screen, and the log says why once.
            if (!result.ok())
                Log::line("meeting: the final pass did not run through (" + result.message() +
                          "); the live transcript is kept");
            // The progress line goes before the save, so any line found afterwards is the save's
            // own, and the reason for an early end can take its place if there is none.
            statusLine_.reset();
            publish();
            finish(result.value);
        });
}

void MeetingRecordingSession::saveToLibrary(const ActiveMeeting& active, const std::optional<FinalPassResult>& upgraded,
                                            std::function<void()> done) {
    // The record takes over from here; a memo written after it would be
    // stale.
    memoKept_ = false;
    // The live transcript filed in place of a final one is filed as the
    // panel showed it: without the far end's words the microphone heard
    // again (the final pass filters its own).
    const std::vector<LiveSegment> transcript =
        upgraded ? upgraded->segments : EchoFilter::withoutEchoes(segments_.value());
    StoredMeeting meeting;
    meeting.id = active.localId;
    meeting.title = localTitle_ ? *localTitle_ : defaultMeetingTitle(active.startedAt);
    meeting.startedAt = active.startedAt;
    // The final pass's own length comes first, then the one saveStopped() settled on, then the
    // wall clock.
    meeting.durationSeconds = upgraded ? upgraded->durationSeconds
                                       : capturedDurationSeconds_.value_or(
                                             std::chrono::duration<double>(services_.now() - active.startedAt).count());
    meeting.quote = MeetingStore::longestQuote(transcript);
    meeting.speakerKeys = MeetingStore::speakersInOrder(transcript);
    meeting.state = StoredMeeting::State::localOnly;
    meeting.micFile = active.micURL.filename().string();
    meeting.systemFile = active.systemURL.filename().string();
    meeting.systemAudio = !micOnly_;
    // The size covers what the record names: with tracks of 100 and 100, a mix of 120 and a clip
    // of 300 it comes to 620.
    std::int64_t size = MeetingStore::fileSize(active.micURL) + MeetingStore::fileSize(active.systemURL);
    if (upgraded) {
        meeting.mixFile = upgraded->mixURL.filename().string();
        size += MeetingStore::fileSize(upgraded->mixURL);
    }
    if (!finishedScreenClips_.empty()) {
        meeting.screenClips = finishedScreenClips_;
        const fs::path folder = active.micURL.parent_path();
        for (const auto& clip : finishedScreenClips_) size += MeetingStore::fileSize(folder / clip.file);
    }
    meeting.sizeBytes = size;
    // Names were given under the live engine's keys. They are moved to the final pass's keys only
    // when its transcript is the one filed, or they would match no speaker in it.
    const bool remap = upgraded && !upgraded->speakerRemap.empty();
    if (!speakerNames_.empty())
        meeting.speakerNames = remap ? rekeyed(speakerNames_, upgraded->speakerRemap) : speakerNames_;
    if (!speakerPeople_.empty()) {
        meeting.speakerPeople = remap ? rekeyed(speakerPeople_, upgraded->speakerRemap) : speakerPeople_;
    }
    meeting.targetProjectId = localDestination_.projectId;
    meeting.targetFolderId = localDestination_.folderId;
    meeting.targetAgenda = localDestination_.agenda;

    // Without a library the session still goes on to the review, and filed_ stays false.
    if (!services_.library) {
        if (done) done();
        return;
    }
    QPointer<MeetingRecordingSession> self(this);
    // Held by the callback as well, so the library can be used there even after the session is
    // gone.
    std::shared_ptr<StoredMeetings> library = services_.library;
    library->add(meeting, transcript,
                 [self, library, meeting, transcript, folder = active.micURL.parent_path(),
                  done = std::move(done)](Outcome<void> outcome) mutable {
                     // Done before the session is looked at, so the tracks don't stay marked as in
                     // use when it has gone.
                     library->setTracksInUse({});
                     if (!self) return;
                     if (outcome.ok()) {
                         self->filed_ = true;
                         library->compact(meeting.id);
                     } else {
                         // Comes before DONE, which looks at the status line: a failure set here
                         // keeps the stop notice from replacing it.
                         self->unfiled(*library, meeting, std::move(transcript), folder, outcome.error);
                     }
                     if (done) done();
                 });
}

void MeetingRecordingSession::unfiled(StoredMeetings& library, const StoredMeeting& meeting,
                                      std::vector<LiveSegment> transcript, const fs::path& folder,
                                      const std::exception_ptr& error) {
    std::string words = "unknown error";
    try {
        // Rethrown to get at its text. No error, or one that isn't a std::exception, leaves the
        // words as they are.
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        words = MeetingStore::writeFailureInWords(e, folder);
    } catch (...) {
    }
    statusLine_ = std::string(kLibrarySaveFailedStatus) + shortened(words);
    // Kept apart from the status line, which later messages may overwrite; this one lasts until
    // the review is dismissed or a new start.
    filingFailure_ = statusLine_;
    // What the review holds is lost once it is dismissed: the memo and the
    // transcript beside the tracks are what the next launch files a
    // recording without a record from. They say what the record would
    // have said: its title and destination, the names under the final
    // pass's keys, and the transcript it polished.
    RecordingMemo memo;
    memo.title = meeting.title;
    memo.startedAt = meeting.startedAt;
    memo.targetProjectId = meeting.targetProjectId;
    memo.targetFolderId = meeting.targetFolderId;
    memo.targetAgenda = meeting.targetAgenda;
    memo.speakerNames = meeting.speakerNames;
    memo.speakerPeople = meeting.speakerPeople;
    memo.screenClips = meeting.screenClips;
    // Written straight to the library, because keepMemo() does nothing once memoKept_ has been
    // cleared for filing.
    library.keepRecordingMemo(meeting.id, memo);
    library.keepLiveTranscript(meeting.id, std::move(transcript));
    Log::line("meeting: could not file " + meeting.id + " (" + words +
              "); its memo and transcript stay beside its tracks for the next launch");
    publish();
}

}  // namespace vd::app
