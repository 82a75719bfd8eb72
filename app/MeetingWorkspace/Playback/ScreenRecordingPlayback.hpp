#pragma once

// The player of the screen-recording sheet: one screen recording file
// played on its own, beside (never through) the meeting's playback
// controller. Started when the sheet shows, paused when it closes.

#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/MeetingWorkspace/Playback/PlaybackController.hpp"
#include "app/core/ViewModel.hpp"

namespace vd::app::workspace {

class ScreenRecordingPlayback : public ViewModel {
    Q_OBJECT
public:
    struct Opened {
        std::unique_ptr<CompositionPlayer> player;
        double duration = 0;  // seconds
    };
    // Opens a recording for playing; none when it cannot be played.
    using Opener = std::function<std::optional<Opened>(const std::filesystem::path&)>;

    // Opens a file through the program's player, as a composition of that
    // one clip over its own sound. The player's clock is the sound heard,
    // so a file without sound cannot be played.
    static Opener playerOpener();

    ScreenRecordingPlayback(std::filesystem::path file, Opener open, QObject* parent = nullptr);
    ~ScreenRecordingPlayback() override;

    const std::filesystem::path& file() const { return file_; }
    // A new player for the file, playing at once (the sheet was shown).
    void show();
    // Pauses (the sheet was closed); the player stays.
    void close();
    void toggle();
    void seekToFraction(double fraction);

    bool playing() const { return playing_; }
    double duration() const { return duration_; }
    double position() const;
    // 0 … 1 of the file.
    double fraction() const;
    // "0:12 / 1:30".
    QString timeText() const;
    const std::optional<QString>& error() const { return error_; }
    CompositionPlayer* player() const { return player_.get(); }

private:
    void tick();

    std::filesystem::path file_;
    Opener open_;
    std::unique_ptr<CompositionPlayer> player_;
    double duration_ = 0;
    bool playing_ = false;
    std::optional<QString> error_;
};

}  // namespace vd::app::workspace
