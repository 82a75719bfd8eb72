#pragma once

// The live header's state over the recording session: the storage line
// (re-read every 3 s), the clock (every second), the voices heard and who
// is talking, the two input levels and which transport controls show. It
// keeps nothing of its own beyond what the session published; the buttons
// call the session. UI thread only.

#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/Meetings/Session/SessionInterfaces.hpp"
#include "app/core/Permissions.hpp"
#include "app/core/Subscription.hpp"
#include "app/core/ViewModel.hpp"

namespace vd::app::workspace::live {

class LiveHeaderModel : public ViewModel {
    Q_OBJECT
public:
    using Clock = std::chrono::system_clock;
    struct Services {
        RecordingSession* session = nullptr;
        std::function<Clock::time_point()> now = Clock::now;
        // A file's size; 0 when it cannot be read.
        std::function<std::int64_t(const std::filesystem::path&)> fileSize = &MeetingStore::fileSize;
        // The name "mic" stands for.
        std::function<std::optional<std::string>()> accountName;
        // Switches to the floating controls.
        std::function<void()> showFloatingPanel;
        // Opens the desktop's settings for a grant.
        std::function<void(Permissions::Kind)> openSettings;
        // Refresh periods: the clock and voices, the storage line.
        std::chrono::milliseconds tick{1000};
        std::chrono::milliseconds storageTick{3000};
    };

    // What the transport area shows.
    enum class Transport { none, controls, finishing, starting };

    // A speaker talks while its last segment arrived less than this long ago.
    static constexpr std::chrono::seconds kTalkingWindow{8};
    // A track's level (0…1, as the meters show it) at which its side talks.
    static constexpr float kTalkingLevel = 0.12f;
    // A side keeps the word this long after its level was last up: speech
    // dips between syllables and words.
    static constexpr std::chrono::milliseconds kTalkingHold{1500};
    // Both tracks below this level (as the meters show it) for longer than
    // the hold: nobody is talking, whoever spoke last.
    static constexpr float kQuietLevel = 0.03f;
    // Avatars shown at most.
    static constexpr std::size_t kShownVoices = 3;

    explicit LiveHeaderModel(Services services, QObject* parent = nullptr);

    const RecordingSnapshot& snapshot() const { return snapshot_; }
    std::pair<float, float> levels() const { return levels_; }

    // An active recording that is warming, recording or paused.
    bool sessionRecording() const;
    bool paused() const { return snapshot_.state.kind == RecordingState::Kind::paused; }
    // "Saved on this computer · 1.5 MB" (the tracks and screen clips on
    // disk so far) or "Streaming to Vellumox"; none without a recording.
    std::optional<QString> storageLine() const { return storage_; }
    // The same where there is no room for it whole: a local recording's
    // size alone.
    std::optional<QString> compactStorageLine() const { return compactStorage_; }
    // The length recorded so far (pauses and stalls of the input add
    // nothing); 0 without a recording.
    double elapsedSeconds() const;
    // "PAUSED" while paused, else the elapsed time.
    QString clockText() const;
    Transport transport() const;
    // The progress line of finishing or starting.
    QString progressText() const;

    // The title the meeting is being recorded under, as the session keeps
    // it (so a page opened again on a running meeting names it as before):
    // the session names every meeting from its start on, the default name of
    // an untitled one included; empty without a meeting.
    std::string title() const;

    // The speakers heard, "mic" first, then by number.
    const std::vector<std::string>& voices() const { return voices_; }
    std::vector<std::string> shownVoices() const;
    std::optional<std::string> talkingKey() const;
    // Under the avatars (wide pages only).
    QString voicesCaption() const;
    QString voicesAccessibleName() const;
    std::string speakerName(const std::string& key) const;
    std::string speakerInitials(const std::string& key) const;

    // Intents.
    // Each change typed into the title: the session keeps its trimmed text
    // as the meeting's title at once, so a stop that leaves the field
    // focused (the shortcut, the tray, quitting) saves what was typed. A
    // blank title keeps the one before.
    void rename(const std::string& title);
    void toggleMute();
    void chooseSource();
    void toggleScreenCapture();
    void showFloatingPanel();
    // Pauses while recording, resumes while paused.
    void pauseOrResume();
    void stopAndSave();
    void openScreenPermission();

private:
    void segmentsChanged(const std::vector<LiveSegment>& segments);
    void refreshStorage();

    Services services_;
    RecordingSnapshot snapshot_;
    std::pair<float, float> levels_{0, 0};
    std::optional<QString> storage_;
    std::optional<QString> compactStorage_;
    std::vector<std::string> voices_;
    SpeakerIdentity::Ordinals ordinals_;
    std::size_t segmentCount_ = 0;
    std::optional<std::string> lastKey_;
    // The far end's speaker heard last (any key but the microphone's), and
    // when their last segment arrived.
    std::optional<std::string> lastCallKey_;
    Clock::time_point lastCallAt_{};
    Clock::time_point lastAt_{};
    // When each track's level was last clearly up.
    std::optional<Clock::time_point> micUpAt_;
    std::optional<Clock::time_point> callUpAt_;
    // Since when both tracks have been quiet; none while either is heard
    // or before any level came.
    std::optional<Clock::time_point> quietSince_;
    QTimer tick_;
    QTimer storageTick_;
    Subscription snapshotWatch_;
    Subscription segmentsWatch_;
    Subscription levelsWatch_;
};

}  // namespace vd::app::workspace::live
