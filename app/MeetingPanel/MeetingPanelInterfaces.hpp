#pragma once

// What the rest of the program uses of the floating meeting panel: the one
// value the panel is drawn from (every face reads its part of it), the
// shared bundle of the user's gestures, and the live insight cards the
// meeting page's insights tab shows too. Values and Qt Core only.

#include <QObject>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/MeetingPanel/TranscriptBlocks.hpp"
#include "app/Meetings/Service/ServiceInterfaces.hpp"

namespace vd::app::panel {

// The offer to record; APP is empty when no meeting application was seen.
struct PromptState {
    std::string app;
    bool operator==(const PromptState&) const = default;
};

struct RecordingState {
    double startedAt = 0;  // milliseconds since 1970
    bool paused = false;
    double mic = 0;
    double system = 0;
    bool micMuted = false;
    std::optional<std::string> status;
    bool operator==(const RecordingState&) const = default;
};

enum class ChipState { offer, loading, answered, empty };
std::string rawValue(ChipState state);
std::optional<ChipState> chipStateFromRaw(std::string_view raw);

struct Chip {
    std::string id;
    std::string term;
    std::string summary;
    std::string source;  // "workspace" or "web"
    ChipState state = ChipState::offer;
    std::optional<std::string> detail;
    bool operator==(const Chip&) const = default;
};

struct TranscriptLine {
    std::string speakerKey;
    std::string speaker;
    std::string text;
    double atMs = 0;
    bool operator==(const TranscriptLine&) const = default;
};

struct NotesState {
    std::int64_t captured = 0;
    std::optional<std::string> latest;
    bool operator==(const NotesState&) const = default;
};

struct PanelDestination {
    std::string id;
    std::string name;
    std::optional<std::string> hint;
    std::optional<std::string> code;
    std::optional<std::string> color;     // "#RRGGBB"
    std::optional<std::string> icon;      // a short emoji
    std::optional<std::string> iconData;  // Base64 PNG
    bool operator==(const PanelDestination&) const = default;
};

struct FilingState {
    std::vector<PanelDestination> destinations;
    std::string keepLabel;
    // Why the last choice was not filed; the question stays open.
    std::optional<std::string> error;
    bool operator==(const FilingState&) const = default;
};

struct ProjectPicker {
    std::string currentId;
    std::vector<PanelDestination> options;
    bool operator==(const ProjectPicker&) const = default;
};

struct FolderOption {
    std::string id;
    std::string name;
    std::optional<std::string> parentId;
    bool hasChildren = false;
    bool operator==(const FolderOption&) const = default;
};

struct FolderPicker {
    std::string currentId;
    std::string currentLabel;
    std::vector<FolderOption> folders;
    bool operator==(const FolderPicker&) const = default;
};

// The folder a meeting goes to when none is chosen: the top-level
// "Recordings" folder, or this stand-in when the project has none yet.
inline constexpr const char* kDefaultFolderId = "recordings-default";

// The folder chooser over a project's FOLDERS with SELECTED_ID (else the
// default folder) current.
FolderPicker folderPicker(const std::vector<meetings::FolderInfo>& folders,
                          const std::optional<std::string>& selectedId);

// The recorded tracks, by path, for the review player.
struct PlaybackState {
    std::string micPath;
    std::string systemPath;
    bool operator==(const PlaybackState&) const = default;
};

struct PostActionsState {
    bool summaryLoading = false;
    std::optional<std::string> summary;
    // The meeting has an agenda page in Vellumox to open; a meeting kept
    // only on this computer has none, and no button offers one.
    bool agendaOpens = false;
    bool operator==(const PostActionsState&) const = default;
};

// What the detail window beside the panel shows of a chip or question.
struct ChipDetailContent {
    std::string term;
    std::string context;
    std::string source;  // "workspace", else the web
    std::string body;
    std::optional<std::string> attribution;
    std::vector<meetings::ResearchLink> links;
    bool loading = false;
    bool operator==(const ChipDetailContent&) const = default;
};

enum class PanelMode { none, note, transcriptHidden };
std::string rawValue(PanelMode mode);
std::optional<PanelMode> panelModeFromRaw(std::string_view raw);

// The whole panel as one value, rebuilt on every change.
struct PanelState {
    std::optional<PromptState> prompt;
    std::optional<RecordingState> recording;
    std::vector<Chip> chips;
    std::vector<TranscriptLine> transcript;
    std::optional<NotesState> notes;
    std::optional<FilingState> filing;
    std::optional<ProjectPicker> projectPicker;
    std::optional<FolderPicker> folderPicker;
    std::optional<PlaybackState> playback;
    std::optional<PostActionsState> postActions;
    bool transcriptWarming = false;
    // No recogniser could be loaded: the recording keeps its audio only,
    // and nothing will be transcribed live.
    bool transcriptOff = false;
    // The recording is over (its review): nothing more is heard, and no
    // lines mean it has no transcript.
    bool transcriptEnded = false;

    static const PanelState empty;
    // Nothing to show: the transcript, notes, pickers and warming flag alone
    // do not keep the panel up.
    bool isEmpty() const;
    bool operator==(const PanelState&) const = default;
};

// The user's gestures, one replaceable callback each. Faces keep a
// reference to the one shared bundle, so its owner may assign the callbacks
// after the faces exist; every callback starts doing nothing.
class MeetingPanelActions {
public:
    std::function<void()> record = [] {};
    std::function<void()> dismiss = [] {};
    std::function<void()> pause = [] {};
    std::function<void()> resume = [] {};
    std::function<void()> stop = [] {};
    std::function<void(const std::string& chipId)> chipTapped = [](const std::string&) {};
    std::function<void(const std::string& text)> noteSaved = [](const std::string&) {};
    std::function<void(PanelMode)> modeChanged = [](PanelMode) {};
    std::function<void()> toggleMicMute = [] {};
    std::function<void(const std::string& chipId)> chipDismissed = [](const std::string&) {};
    std::function<void(const std::string& projectId)> fileTo = [](const std::string&) {};
    std::function<void()> keepDefault = [] {};
    std::function<void(const std::string& projectId)> projectSelected = [](const std::string&) {};
    std::function<void(const std::string& folderId)> folderSelected = [](const std::string&) {};
    std::function<void()> playbackDismissed = [] {};
    std::function<void()> openAgenda = [] {};
    std::function<void()> summaryRequested = [] {};
};

// The live insight cards of a recording: the spotted terms and the
// questions heard, each with its look-up or answer. Data only; its owner
// fills it and installs the two requests.
class LiveInsights : public QObject {
    Q_OBJECT
public:
    enum class Phase { offer, loading, answered, empty, failed };
    struct Card {
        std::string id;
        std::string title;
        std::string context;
        Phase phase = Phase::offer;
        std::string source;  // "workspace" or "web"
        std::string summary;
        std::string answer;
        std::optional<std::string> attribution;
        std::vector<meetings::ResearchLink> links;
        std::chrono::system_clock::time_point askedAt{};  // the distant past for terms
        bool operator==(const Card&) const = default;
    };

    explicit LiveInsights(QObject* parent = nullptr) : QObject(parent) {}

    const std::vector<Card>& terms() const { return terms_; }
    const std::vector<Card>& questions() const { return questions_; }
    // Replacing a list with an equal one wakes no one.
    void setTerms(std::vector<Card> cards);
    void setQuestions(std::vector<Card> cards);

    // Requests of the insights tab; ignored until the owner installs them.
    void setOnResolve(std::function<void(const std::string& id)> handler) { onResolve_ = std::move(handler); }
    void setOnRetryQuestion(std::function<void(const std::string& id)> handler) {
        onRetryQuestion_ = std::move(handler);
    }
    void resolve(const std::string& id) const {
        if (onResolve_) onResolve_(id);
    }
    void retryQuestion(const std::string& id) const {
        if (onRetryQuestion_) onRetryQuestion_(id);
    }

signals:
    void termsChanged();
    void questionsChanged();

private:
    std::vector<Card> terms_;
    std::vector<Card> questions_;
    std::function<void(const std::string&)> onResolve_;
    std::function<void(const std::string&)> onRetryQuestion_;
};

}  // namespace vd::app::panel

namespace vd::app {

// The floating meeting panel as the shell drives it.
class MeetingPanel {
public:
    virtual ~MeetingPanel() = default;
    // Offers to record (naming APP when given) while the session is idle or
    // in error; otherwise nothing.
    virtual void showOffer(const std::optional<std::string>& app) = 0;
    virtual void render() = 0;
    // A suppressed panel stays hidden (the meeting page shows the recording).
    virtual void setSuppressed(bool suppressed) = 0;
    // The live insights the panel fills, which the meeting page shows too;
    // none when this panel fills none.
    virtual panel::LiveInsights* insights() { return nullptr; }
    // How the panel brings the main window back (its return button, and
    // as the panel closes after a meeting); unset, it cannot.
    virtual void setShowMainWindow(std::function<void()> show) { (void)show; }
};

}  // namespace vd::app

// How the panel draws a project (its icon text), for the rooms that list
// projects the same way. Last: it builds on the records above.
#include "app/MeetingPanel/PanelAnswers.hpp"  // IWYU pragma: export
