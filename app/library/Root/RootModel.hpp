#pragma once

// The main window's state beside its rail: which surface shows, what the
// rail marks, the transport pill over the control panel, and the user's
// intents on them. It follows the window's navigation (owned by the shell,
// reached through closures), the recording session and the player; a new
// recording setup moves the window to the live meeting page.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "app/Meetings/Session/SessionInterfaces.hpp"
#include "app/core/PanelSections.hpp"
#include "app/core/Subscription.hpp"
#include "app/core/ViewModel.hpp"
#include "app/library/core/RootRules.hpp"

namespace vd::app {
class AccountModel;
}
namespace vd::app::workspace {
class PlaybackController;
}

namespace vd::app::library {

class RootModel : public ViewModel {
    Q_OBJECT
public:
    struct Services {
        // The navigation state's owner: its changed() means any of the
        // closures below may answer differently.
        ViewModel* navigation = nullptr;
        std::function<bool()> showingSettings;
        std::function<void(bool)> setShowingSettings;
        std::function<PanelSection()> section;
        // Also shows the control panel and remembers the last dictation section.
        std::function<void(PanelSection)> selectSection;
        std::function<PanelSection()> lastDadezSection;
        // Whether a meeting page is routed, and whether it is the live one.
        std::function<bool()> routed;
        std::function<bool()> liveRouted;
        // Routes the window to the live page (none) or to MEETING's page.
        std::function<void(const std::optional<StoredMeeting>& meeting)> openRoute;
        // Back to the routed page while the panel shows, else to the library.
        std::function<void()> openMeetings;
        std::function<bool()> updateAvailable;
        // The number of pending dictionary suggestions: the current one at
        // once, then each change.
        std::function<Subscription(std::function<void(int)>)> observeSuggestionCount;
        AccountModel* account = nullptr;
        RecordingSession* session = nullptr;
        workspace::PlaybackController* playback = nullptr;
    };

    explicit RootModel(Services services, QObject* parent = nullptr);
    ~RootModel() override;

    RootSurface surface() const;
    std::vector<RailItem> rail() const;
    ProfileButton profile() const;
    std::optional<std::string> accountImageURL() const;
    bool connected() const;

    // Whether the page of the live recording opens on its agenda (a setup
    // waits) rather than its assistant.
    bool setupPending() const { return snapshot_.setupPending; }
    const std::string& workspaceId() const { return snapshot_.workspaceId; }

    // The transport pill over the control panel; none when nothing records
    // or plays.
    std::optional<TransportPillKind> pillKind() const;
    // What the recording clock shows: how long the recording is so far (a
    // pause or a stalled input adds nothing); 0 without one.
    double recordedSeconds() const;
    std::pair<float, float> levels() const { return levels_; }
    // The title of the meeting in the player, if one is loaded.
    std::optional<std::string> playingTitle() const;

    void click(RailItemId item);
    void clickProfile();
    // The pill's body: the live page while recording, else the playing meeting's.
    void openFromPill();
    void pauseRecording();
    void resumeRecording();
    // Returns at once; the session's states drive the pill from there. A
    // recording stopped while its live page is not routed has no page to
    // be reviewed on: once finished it is in the library, and the session
    // is ready for the next one.
    void stopRecording();
    void pausePlayback();

signals:
    // The input levels alone changed (only the level bar redraws).
    void levelsChanged();

private:
    void follow(const RecordingSnapshot& snapshot);

    Services services_;
    RecordingSnapshot snapshot_;
    std::optional<std::string> setupKey_;
    std::pair<float, float> levels_{0, 0};
    Subscription snapshotSub_;
    Subscription levelsSub_;
    int suggestionCount_ = 0;
    Subscription suggestionsSub_;
};

}  // namespace vd::app::library
