#pragma once

// The recording session: the one state machine that takes a meeting from
// its setup through capture and live transcription to a stop with a final
// pass, and files it in the local library (kept only on this computer; it
// reaches the service only when the user files it later). It makes no
// service call.
//
// UI thread only. Blocking engine work (preparing the live engine, starting
// and stopping capture and screen clips, the final pass) runs on the shared
// executor through runOffUi; flags, not locks, keep a second start, stop or
// screen change out while one runs.

#include <QObject>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Meetings/Library/LibraryInterfaces.hpp"
#include "app/Meetings/Session/GrowingEchoFilter.hpp"
#include "app/Meetings/Session/MeetingRecordingSetup.hpp"
#include "app/Meetings/Session/RecordingSessionAssembly.hpp"
#include "app/Meetings/Session/SessionInterfaces.hpp"
#include "app/core/EventList.hpp"
#include "app/core/Observable.hpp"
#include "app/core/Settings.hpp"

namespace vd::app {

class MeetingRecordingSession : public QObject, public RecordingSession {
public:
    static constexpr std::chrono::milliseconds kLiveTranscriptEvery{5000};
    // The engines are shared with the work under way off the UI thread
    // (a start, a final pass), which keeps them while the session goes,
    // the program quitting meanwhile.
    struct Services {
        std::shared_ptr<AudioCapture> capture;
        std::shared_ptr<LiveTranscription> live;
        // None: no final pass; the live transcript is stored.
        std::shared_ptr<MeetingFinalizer> finalizer;
        // None: no screen capture.
        std::shared_ptr<MeetingScreenCapture> screenRecorder;
        // The current settings, read at each use.
        std::function<Settings()> settings;
        std::shared_ptr<StoredMeetings> library;
        // Tells the user about a failure outside the windows.
        std::function<void(const std::string& title, const std::string& body)> notify;
        std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
        // While lines keep coming, the live transcript on disk is rewritten
        // at most this often; a lone line goes there at once.
        std::chrono::milliseconds liveTranscriptEvery = kLiveTranscriptEvery;
    };

    explicit MeetingRecordingSession(Services services);
    ~MeetingRecordingSession() override;

    // An error's text cut to its first 140 characters and "…".
    static std::string shortened(const std::string& description);
    // The room a running recording keeps aside in the library folder for
    // its meeting's record and transcript.
    static constexpr std::uintmax_t kReserveBytes = 8u << 20;

    // RecordingSession.
    RecordingState state() const override { return state_.value(); }
    std::optional<ActiveMeeting> active() const override { return active_; }
    RecordingSnapshot snapshot() const override;
    double recordedSeconds() const override;
    Subscription observeState(std::function<void(const RecordingState&)> handler) override;
    Subscription observeSegments(std::function<void(const std::vector<LiveSegment>&)> handler) override;
    Subscription observe(std::function<void(const RecordingSnapshot&)> handler) override;
    Subscription observeLevels(std::function<void(std::pair<float, float>)> handler) override;
    MeetingRecordingSetup* setup() override { return setup_.get(); }
    void requestSetup(const RecordingDestination& destination) override;
    void cancelSetup() override;
    void confirmSetup() override;
    void start(const RecordingDestination& destination) override;
    void chooseScreenSource(ScreenSourceKind kind) override;
    void clearScreenSource() override;
    void pause() override;
    void resume() override;
    void setMicMuted(bool muted) override;
    void toggleScreenCapture() override;
    void setTitle(const std::string& title) override;
    void setSpeakerName(const std::string& name, const std::string& key) override;
    void setSpeakerPerson(const std::string& key, const std::optional<SpeakerPerson>& person) override;
    void setLocalAgenda(const std::optional<meetings::AgendaDestination>& agenda) override;
    void setLocalDestination(const std::string& projectId, const std::optional<std::string>& folderId) override;
    void moveTo(const std::string& projectId, std::function<void(bool)> done) override;
    void dismissReview() override;
    void stop(std::function<void()> done) override;
    Subscription beforeStop(std::function<void()> handler) override;
    void setSetupRequestHandler(std::function<void()> handler) override { onSetupRequested_ = std::move(handler); }

    // The meeting's title as it stands (none before the first start).
    const std::optional<std::string>& localTitle() const { return localTitle_; }
    const std::vector<ScreenCaptureClip>& finishedScreenClips() const { return finishedScreenClips_; }
    std::optional<double> capturedDurationSeconds() const { return capturedDurationSeconds_; }

private:
    class Bridge;
    using Kind = RecordingState::Kind;

    void setState(RecordingState state);
    void publish();
    void startThen(const RecordingDestination& destination, std::function<void()> after);
    void startScreenCapture();
    void finishScreenClip(bool switching);
    void whenScreenIdle(std::function<void()> next);
    void screenTaskEnded();
    // What stopping the capture left behind.
    struct StoppedCapture {
        std::optional<ScreenCaptureClip> clip;
        std::optional<double> trackSeconds;
        bool roomForFinalPass = true;
    };
    void finishMeeting(std::function<void()> done);
    void saveStopped(const StoppedCapture& stopped, std::function<void()> done);
    void saveToLibrary(const ActiveMeeting& active, const std::optional<FinalPassResult>& upgraded,
                       std::function<void()> done);
    // MEETING's record could not be written (ERROR): says so in words, and
    // leaves what the next launch files it from.
    void unfiled(StoredMeetings& library, const StoredMeeting& meeting, std::vector<LiveSegment> transcript,
                 const std::filesystem::path& folder, const std::exception_ptr& error);
    std::function<std::optional<double>()> clockForScreen() const;
    // Keeps what the recording under way has been given (title, start,
    // destination, speakers) beside its tracks, so a recording the program
    // never files (a kill, a crash) is filed with it at the next launch.
    void keepMemo();
    void takeLiveSegment(const LiveSegment& segment);
    void keepLiveTranscript();
    void writeLiveTranscript(std::uint64_t ticket);

    // Engine events, on the UI thread.
    void handleScreenSource(const std::optional<ScreenCaptureSource>& source);
    void handleScreenError(const std::string& message);
    void handleCaptureError(const std::string& message, bool recordingStopped);

    Services services_;
    std::shared_ptr<Bridge> bridge_;

    Observable<RecordingState> state_;
    Observable<std::vector<LiveSegment>> segments_;
    Observable<std::pair<float, float>> levels_{{0.0f, 0.0f}};
    Observable<RecordingSnapshot> snapshot_;

    std::optional<ActiveMeeting> active_;
    bool micOnly_ = false;
    bool micMuted_ = false;
    bool screenRecording_ = false;
    std::optional<std::string> statusLine_;
    std::optional<std::string> stopNotice_;
    bool filed_ = false;
    std::optional<std::string> filingFailure_;
    bool liveTranscriptOff_ = false;
    // Room set aside in the library folder while a recording runs, given
    // back when it stops so that a full disk still takes the meeting's
    // record and transcript.
    std::optional<std::filesystem::path> reserve_;
    std::map<std::string, std::string> speakerNames_;
    std::map<std::string, SpeakerPerson> speakerPeople_;
    std::vector<ScreenCaptureClip> finishedScreenClips_;
    // The clip under way as the memo tells it: its end is not known yet.
    std::optional<ScreenCaptureClip> runningScreenClip_;
    std::unique_ptr<MeetingRecordingSetup> setup_;
    std::string workspaceId_;
    std::optional<ScreenCaptureSource> screenSource_;
    bool screenBusy_ = false;
    bool screenTask_ = false;
    std::vector<std::function<void()>> afterScreenTask_;
    bool restartScreenOnResume_ = false;
    MeetingAudioOptions preparedAudio_;
    ScreenRecordingQuality preparedQuality_ = ScreenRecordingQuality::half;
    bool wantsScreen_ = false;
    std::optional<double> capturedDurationSeconds_;
    bool startInFlight_ = false;
    std::optional<std::string> localTitle_;
    RecordingDestination localDestination_;
    bool teardownBusy_ = false;
    // From the start of a recording until its meeting is handed to the
    // library: its memo follows each change.
    bool memoKept_ = false;
    // The live transcript's echoes, judged line by line as it grows.
    GrowingEchoFilter echoes_;
    // Lines have come since the live transcript was last kept; a write of
    // it is on its way; when the last one went.
    bool liveTranscriptChanged_ = false;
    bool liveTranscriptDue_ = false;
    std::optional<std::chrono::steady_clock::time_point> liveTranscriptKeptAt_;
    // Which recording a write on its way was asked for by.
    std::uint64_t liveTranscriptTicket_ = 0;
    // Read by the screen recorder's clock on its own thread.
    std::shared_ptr<std::atomic<bool>> clockStopped_ = std::make_shared<std::atomic<bool>>(false);
    std::function<void()> onSetupRequested_;
    // Told as each stop begins, in the order they came.
    EventList<> beforeStop_;
    bool tellingBeforeStop_ = false;
};

}  // namespace vd::app
