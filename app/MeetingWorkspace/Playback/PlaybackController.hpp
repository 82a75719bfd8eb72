#pragma once

// The one player of stored meetings: it loads a meeting's composition,
// plays, pauses, seeks within the trim, maps transcript times onto the
// audio, cycles the speed, and publishes the playhead on a clock of its
// own, so a tick repaints only the views that draw the position.

#include <QImage>
#include <QObject>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/Meetings/Export/ExportInterfaces.hpp"
#include "app/Meetings/Library/LibraryInterfaces.hpp"
#include "app/core/ViewModel.hpp"

namespace vd::app::workspace {

// The playhead's fraction (0 … 1) of the kept range. Announces only real
// changes.
class PlaybackClock : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    double progress() const { return progress_; }
    void setProgress(double progress);

    // A clock that stays at 0 for the life of the process: views that are
    // not following the playhead observe it, so a tick repaints only the
    // one that is.
    static PlaybackClock& still();

signals:
    void progressChanged();

private:
    double progress_ = 0;
};

// What plays a composition. Everything is called on the UI thread.
class CompositionPlayer {
public:
    virtual ~CompositionPlayer() = default;
    virtual double currentSeconds() const = 0;
    // Exact, started and not awaited.
    virtual void seek(double seconds) = 0;
    // Starts at the default rate.
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void setDefaultRate(float rate) = 0;
    // Changes a playing player's speed at once.
    virtual void setRate(float rate) = 0;
    // Set when playback failed: the error's description (may be empty).
    virtual std::optional<std::string> failure() const = 0;
    // HANDLER runs on the UI thread every 1/20 s of player time while it
    // advances.
    virtual void setTickHandler(std::function<void()> handler) = 0;
};

class PlaybackController : public ViewModel {
    Q_OBJECT
public:
    struct Services {
        // The recordings folder.
        std::filesystem::path directory;
        // Builds the composition; blocking, run off the UI thread.
        std::function<MeetingPlaybackAsset::Result(const StoredMeeting&, const std::filesystem::path& directory,
                                                   const std::filesystem::path& audio)>
            buildAsset = MeetingPlaybackAsset::build;
        std::function<std::unique_ptr<CompositionPlayer>(const PlaybackComposition&)> makePlayer;
        // Blocking, run off the UI thread.
        std::function<std::optional<SpeechEnvelope>(const std::filesystem::path&)> loadEnvelope = SpeechEnvelope::load;
    };

    static constexpr float kRates[] = {1.0f, 1.25f, 1.5f, 2.0f};

    explicit PlaybackController(Services services, QObject* parent = nullptr);
    ~PlaybackController() override;

    bool playing() const { return playing_; }
    bool available() const { return player_ != nullptr && available_; }
    const std::optional<StoredMeeting>& meeting() const { return meeting_; }
    const std::optional<QString>& error() const { return error_; }
    float rate() const { return rate_; }
    const std::optional<SpeechEnvelope>& envelope() const { return envelope_; }
    double durationSeconds() const { return durationSeconds_; }
    bool loading() const { return loading_; }
    PlaybackClock& clock() { return clock_; }
    CompositionPlayer* player() const { return player_.get(); }
    // The player when the composition shows video, else none.
    CompositionPlayer* videoPlayer() const { return hasVideo_ ? player_.get() : nullptr; }

    // Loads MEETING, or only replaces the record when its media are those
    // already loaded (or loading), so an edited title does not interrupt.
    void load(const StoredMeeting& meeting);
    void stop();
    // Play or pause; from the end, play again from the start of the kept range.
    void toggle();
    // Seeks, clamped into the kept range, then plays or pauses. Before the
    // player is ready the latest seek waits for it.
    void seekToSeconds(double seconds, bool play);
    // A fraction of the kept range, keeping the play state.
    void seekToFraction(double fraction);
    // A transcript time; a transcript clock more than 5 % longer than the
    // audio is scaled onto it.
    void seekToTranscriptMs(double ms, double clockSpanMs, bool play);
    void cycleRate();
    // The playhead within the kept range, "m:ss".
    QString elapsedLabel() const;
    // The kept range's length, "m:ss" ("0:00" with nothing loaded).
    QString totalLabel() const;
    // "m:ss" of whole seconds; minutes grow past 59.
    static QString stamp(double seconds);

    // One observer tick (public for the player's tick handler and tests).
    void refresh();

private:
    std::pair<double, double> keptRange() const;
    const RecordingTrim* trim() const;

    Services services_;
    PlaybackClock clock_;
    bool playing_ = false;
    bool available_ = false;
    bool loading_ = false;
    bool hasVideo_ = false;
    std::optional<StoredMeeting> meeting_;
    std::optional<QString> error_;
    float rate_ = 1.0f;
    std::optional<SpeechEnvelope> envelope_;
    double durationSeconds_ = 0;
    std::unique_ptr<CompositionPlayer> player_;
    // The tracks the player and the loudness read, held while they are
    // loaded: compaction removes a replaced track only once it is let go.
    std::shared_ptr<const MeetingStore::AudioHold> tracks_;
    std::uint64_t generation_ = 0;
    std::function<std::pair<double, bool>(double duration)> pendingSeek_;
};

}  // namespace vd::app::workspace
