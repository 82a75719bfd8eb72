#pragma once

// The meeting page's state until its tabs arrive: which meeting it shows
// (the one being recorded, or a stored one), the speakers on its lanes,
// who is talking now, the one focused speaker shared by the live lanes and
// the timeline card, and the message of the loaded recording.

#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/MeetingPanel/MeetingPanelInterfaces.hpp"
#include "app/Meetings/Library/LibraryInterfaces.hpp"
#include "app/Meetings/Session/SessionInterfaces.hpp"
#include "app/MeetingWorkspace/Playback/MeetingTimeline.hpp"
#include "app/MeetingWorkspace/Playback/ScreenRecordingPlayback.hpp"
#include "app/core/Subscription.hpp"
#include "app/core/ViewModel.hpp"

namespace vd::app::workspace {

class PlaybackController;

class MeetingWorkspaceModel : public ViewModel {
    Q_OBJECT
public:
    using Clock = std::chrono::steady_clock;
    struct Services {
        // The recording session (its live transcript); may be null.
        RecordingSession* session = nullptr;
        // The program's one player; may be null (nothing then plays).
        PlaybackController* playback = nullptr;
        std::function<Clock::time_point()> now = Clock::now;
        // The name "mic" stands for.
        std::function<std::optional<std::string>()> accountName;
        // A stored meeting's transcript (blocking, run off the UI thread);
        // unset or empty: no lanes.
        std::function<std::vector<LiveSegment>(const StoredMeeting&)> transcript;
        // Shows a file in the file manager.
        std::function<void(const std::filesystem::path&)> reveal;
        // The recordings folder.
        std::filesystem::path directory;
        // Opens a screen recording for the sheet that plays it on its own;
        // unset: the page offers no such sheet.
        ScreenRecordingPlayback::Opener openRecording;
        // Offers the sheet that trims a stored meeting's recording; unset:
        // the page offers no trimming.
        std::function<void(const StoredMeeting&)> trimRecording;
    };
    enum class Stage { empty, live, stored };

    // A speaker is talking now while its last segment arrived less than this
    // long ago.
    static constexpr std::chrono::seconds kTalkingWindow{4};

    explicit MeetingWorkspaceModel(Services services, QObject* parent = nullptr);
    ~MeetingWorkspaceModel() override;

    Stage stage() const { return stage_; }
    const std::optional<StoredMeeting>& meeting() const { return meeting_; }
    PlaybackController* playback() const { return services_.playback; }
    const std::filesystem::path& directory() const { return services_.directory; }

    // The page shows the meeting being recorded.
    void showLive();
    // The page shows MEETING and loads it into the player.
    void showStored(const StoredMeeting& meeting);
    void showNothing();

    // The speakers so far (live) or of the stored meeting, in the order they
    // first speak.
    const std::vector<timeline::Dadez>& voices() const { return voices_; }
    // The live speaker talking now, or none.
    std::optional<std::string> speakingKey() const;
    // Each speaker's "#RRGGBB".
    QString colorHex(const std::string& key) const;

    const std::optional<std::string>& focusedKey() const { return focusedKey_; }
    void setFocus(const std::optional<std::string>& key);

    bool hasVideo() const;
    bool videoExpanded() const { return videoExpanded_; }
    void toggleVideo();
    const std::vector<timeline::Topic>& topics() const { return topics_; }
    const std::vector<timeline::Pin>& pins() const { return pins_; }

    // The player's message for the shown meeting, if any.
    std::optional<QString> error() const;
    void revealClip(const ScreenCaptureClip& clip) const;
    void reveal(const std::filesystem::path& file) const;
    // The shown meeting's whole screen recording, when it has one and the
    // page can play it.
    std::optional<std::filesystem::path> screenRecording() const;
    const ScreenRecordingPlayback::Opener& recordingOpener() const { return services_.openRecording; }
    // Whether the shown meeting's recording can be trimmed here.
    bool canTrim() const { return stage_ == Stage::stored && meeting_ && services_.trimRecording; }
    void trimRecording() const {
        if (canTrim()) services_.trimRecording(*meeting_);
    }

    // The live lanes from transcript blocks: every block's spans (or, for a
    // block without spans, up to the next block, 3 s for the last),
    // credited to its speaker as fractions of the latest time spoken.
    static std::vector<timeline::Dadez> liveVoices(const std::vector<panel::TranscriptBlock>& blocks,
                                                   const std::map<std::string, std::string>& names);
    // A stored meeting's lanes: its blocks' spans as fractions of the kept
    // range.
    static std::vector<timeline::Dadez> storedVoices(const std::vector<panel::TranscriptBlock>& blocks,
                                                     const StoredMeeting& meeting, double durationSeconds,
                                                     const std::map<std::string, std::string>& names);

private:
    void liveSegments(const std::vector<LiveSegment>& segments);
    void refreshStoredVoices();
    void recolor();

    Services services_;
    Stage stage_ = Stage::empty;
    std::optional<StoredMeeting> meeting_;
    std::vector<timeline::Dadez> voices_;
    std::map<std::string, std::string> colors_;
    std::optional<std::string> focusedKey_;
    bool videoExpanded_ = false;
    std::vector<timeline::Topic> topics_;
    std::vector<timeline::Pin> pins_;
    std::map<std::string, std::string> speakerNames_;
    std::size_t segmentCount_ = 0;
    std::optional<std::string> lastKey_;
    Clock::time_point lastAt_{};
    std::vector<panel::TranscriptBlock> storedBlocks_;
    std::vector<LiveSegment> lastSegments_;
    double storedDuration_ = -1;
    std::uint64_t storedGeneration_ = 0;
    QTimer talkingExpiry_;
    Subscription segmentsWatch_;
    Subscription snapshotWatch_;
};

}  // namespace vd::app::workspace
