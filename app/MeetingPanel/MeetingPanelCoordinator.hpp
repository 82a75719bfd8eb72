#pragma once

// The logic of the floating meeting panel: it follows the one recording
// session, keeps the panel's own state for the meeting (the offer, chips,
// transcript runs, notes, summary), turns it all into one PanelState on
// every change and hands that to the panel window. It gives every gesture
// of the shared action bundle its behaviour. UI thread only; lives for the
// life of the process.

#include <QObject>
#include <QTimer>
#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/MeetingPanel/ChipShelf.hpp"
#include "app/MeetingPanel/LiveTranscriptFeed.hpp"
#include "app/MeetingPanel/MeetingPanelInterfaces.hpp"
#include "app/MeetingPanel/PanelAnswers.hpp"
#include "app/MeetingPanel/SpotsPolling.hpp"
#include "app/Meetings/Session/SessionInterfaces.hpp"
#include "app/core/Subscription.hpp"

namespace vd::app::panel {

class MeetingPanelCoordinator : public QObject {
    Q_OBJECT
public:
    static constexpr std::size_t kMaxChips = 4;
    // The questions one recording logs: more than any meeting asks, so
    // that a service spotting thousands at a time cannot grow the log,
    // and the insights that list it, without end.
    static constexpr std::size_t kQuestionLogLimit = 500;
    static constexpr double kQuestionChipSeconds = 180;

    struct Services {
        RecordingSession& session;
        // The signed-in account's name; none when signed out.
        std::function<std::optional<std::string>()> accountName = [] { return std::nullopt; };
        // The main window exists, the program is active, and the window is
        // shown and not minimised.
        std::function<bool()> windowIsFrontmost = [] { return false; };
        // The panel window: draws each state, and the capsule's levels alone.
        std::function<void(const PanelState&)> apply = [](const PanelState&) {};
        std::function<void(float mic, float system)> updateLevels = [](float, float) {};
        std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
        // The terms the service spotted in a recording's spoken tail; runs
        // off the UI thread and throws when the call fails. Unset: no polling.
        std::function<meetings::SpotResult(const std::string& sessionId, const std::string& tail,
                                           std::int64_t spokenChars)>
            spots;
        // Whether the user has a service session at all, and whether the
        // service turned its renewal down.
        std::function<bool()> signedIn = [] { return false; };
        std::function<bool()> sessionExpired = [] { return false; };
        // The service's summary of an agenda's recap (off the UI thread;
        // throws on failure), and the message of a failure that is the
        // service refusing AI work.
        std::function<std::string(const std::string& projectId, const std::string& agendaId)> recapSummary;
        std::function<std::optional<std::string>(std::exception_ptr)> refusalMessage = [](std::exception_ptr) {
            return std::optional<std::string>();
        };
        // The user's projects and a project's folders (off the UI thread;
        // they throw on failure). Unset: none are offered.
        std::function<std::vector<meetings::ProjectSummary>()> projects;
        std::function<std::vector<meetings::FolderInfo>(const std::string& projectId)> folders;
        // A project's picture at URL as a 64-point square PNG in Base64;
        // none when it cannot be had. Off the UI thread, one at a time.
        std::function<std::optional<std::string>(const std::string& url)> avatar;
        // Looks TERM up in the workspace, or (WEB) on the web, for the
        // recording SESSION_ID; answers a QUESTION given the recent
        // transcript. Off the UI thread; they throw on failure.
        std::function<meetings::ResolvedTerm(const std::string& sessionId, const std::string& term, bool web,
                                             const std::optional<std::string>& context)>
            lookUp;
        std::function<meetings::ResolvedTerm(const std::string& sessionId, const std::string& question,
                                             const std::string& recentTranscript)>
            answer;
        // The HTTP status a failed call got from the service; 0 for others.
        std::function<int(std::exception_ptr)> failureStatus = [](std::exception_ptr) { return 0; };
        // Where the service's web pages live (links to workspace sources).
        std::function<std::string()> webBaseURL = [] { return std::string(); };
        // Opens URL in the default browser. Unset: no page is offered.
        std::function<void(const std::string& url)> openURL;
        // The detail window beside the panel: shows a chip's or question's
        // content, closes, follows the panel, and names what it shows.
        std::function<void(const ChipDetailContent&)> presentDetail = [](const ChipDetailContent&) {};
        std::function<void()> dismissDetail = [] {};
        std::function<void()> placeDetail = [] {};
        std::function<std::optional<std::string>()> detailShowing = [] { return std::optional<std::string>(); };
        // The note box: files the note typed and not yet saved, as saving
        // it would. Asked as each stop of a recording begins, however the
        // stop was asked for.
        std::function<void()> fileDraftNote = [] {};
    };

    explicit MeetingPanelCoordinator(Services services, QObject* parent = nullptr);
    ~MeetingPanelCoordinator() override;

    // Offers to record, naming APP when one was seen.
    void showOffer(const std::optional<std::string>& app);
    void showPanel();
    void setSuppressed(bool suppressed);
    bool panelIsVisible() const;
    void render();
    // A window of ours gained or lost focus, or the program became active
    // or inactive: the panel may have to show or hide.
    void focusChanged();

    MeetingPanelActions& actions() { return actions_; }
    LiveInsights& insights() { return insights_; }
    const PanelState& lastApplied() const { return lastApplied_; }
    // Receives each note saved from the panel; unset by default.
    void setOnSaveNote(std::function<void(const std::string&)> handler) { onSaveNote_ = std::move(handler); }
    // Brings the main window back; unset by default.
    void setShowMainWindow(std::function<void()> show) { showMainWindow_ = std::move(show); }

    // The chips shown for TERMS: one per shelf entry, the look-up's result
    // when there is one that did not fail.
    static std::vector<Chip> termChips(const ChipShelf& shelf, const std::map<std::string, Resolution>& resolutions);
    // The two newest questions heard less than three minutes before NOW,
    // newest first.
    static std::vector<Chip> questionChips(const std::vector<LiveInsights::Card>& questions,
                                           std::chrono::system_clock::time_point now);

    // Asks for the meeting's summary (one request at a time).
    void generateSummary();

    // Looks the chip ID up (unless it is answered or being looked up),
    // with PRESENT_DETAIL showing its detail first.
    void resolveChip(const std::string& id, bool presentDetail);
    // Logs the questions QUESTIONS heard (once each, up to
    // kQuestionLogLimit a recording) and answers them, two at a time.
    void logQuestions(const std::vector<meetings::SpottedTerm>& questions);
    void retryQuestion(const std::string& id);
    void showQuestion(const std::string& chipId);
    int answersInFlight() const { return answersInFlight_; }
    const std::map<std::string, std::optional<std::string>>& avatarCache() const { return avatarCache_; }

    // One polling tick, as the timer makes it every 2.5 s while recording.
    void pollSpots();
    bool spotsPolling() const { return spotsTimer_.isActive(); }

    // Read by the parts that poll, look up and answer.
    ChipShelf shelf;
    SpotsPolling polling;
    std::map<std::string, Resolution> resolutions;
    std::vector<LiveInsights::Card> questionLog;
    std::vector<PanelDestination> projectOptions;
    std::vector<meetings::FolderInfo> offerFolders;  // of the offer's project

private:
    void wireActions();
    void stateChanged(const app::RecordingState& state);
    void feedTranscript(bool releaseAll);
    void resetForRecording();
    PanelState buildState() const;
    bool recordingOrPaused() const;
    void startSpotsPolling();
    void spotsArrived(meetings::SpotResult result);
    void spotsFailed(std::exception_ptr error);
    // Places ADDING on the shelf and retires stale chips unless paused;
    // AFTER_POLL keeps a detail open on a logged question.
    void settleShelf(const std::vector<meetings::SpottedTerm>& adding, bool afterPoll = false);
    void loadProjectsIfNeeded();
    void fetchAvatars(std::vector<meetings::ProjectSummary> pending);
    void loadOfferFolders(const std::string& projectId);
    void fileTo(const std::string& projectId);
    void lookUp(const std::string& id, const std::optional<std::string>& context, bool web);
    void lookUpArrived(const std::string& id, const Resolution& found);
    void showDetail(const std::string& term);
    void answerPendingQuestions();
    void updateQuestion(const std::string& id, const std::function<void(LiveInsights::Card&)>& change);
    void presentQuestion(const LiveInsights::Card& card);
    void publishInsights();
    std::string sessionId(const ActiveMeeting& active) const;
    // The agenda page of ACTIVE in the service's web application; none for
    // a meeting kept only on this computer, or with nowhere to open it.
    std::optional<std::string> agendaURL(const ActiveMeeting& active) const;
    bool eventFilter(QObject* watched, QEvent* event) override;

    Services services_;
    MeetingPanelActions actions_;
    LiveInsights insights_;
    std::vector<Subscription> subscriptions_;
    std::optional<PromptState> prompt_;
    std::optional<std::string> offerProjectId_;
    std::optional<std::string> offerFolderId_;
    LiveTranscriptFeed feed_;
    std::vector<LiveSegment> segments_;
    std::pair<float, float> levels_{0, 0};
    std::optional<std::string> statusLine_;
    bool dumpedThisRecording_ = false;
    std::int64_t notesCaptured_ = 0;
    std::optional<std::string> latestNote_;
    bool filingDone_ = false;
    std::optional<std::string> summary_;
    bool summaryLoading_ = false;
    app::RecordingState::Kind previousState_ = app::RecordingState::Kind::idle;
    PanelMode mode_ = PanelMode::transcriptHidden;
    bool suppressed_ = true;
    std::function<void(const std::string&)> onSaveNote_;
    std::function<void()> showMainWindow_;
    std::optional<std::string> filingError_;
    PanelState lastApplied_;
    QTimer spotsTimer_;
    std::map<std::string, std::optional<std::string>> avatarCache_;
    std::set<std::string> resolveInFlight_;
    std::map<std::string, int> lookUpsLeft_;  // per term being looked up
    int answersInFlight_ = 0;
    // Bumped when a recording starts, so late look-ups of the last one are dropped.
    int recordingGeneration_ = 0;
    bool fileInFlight_ = false;
};

}  // namespace vd::app::panel
