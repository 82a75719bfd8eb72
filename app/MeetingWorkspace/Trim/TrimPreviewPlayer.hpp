#pragma once

// The trim sheet's player: it plays the whole recording but keeps the
// playhead inside the range about to be kept, stops at the range's end,
// starts again from its start when asked to play at the end, and survives
// the rapid seeks of a dragged handle (only the latest seek resumes play).

#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "app/MeetingWorkspace/Playback/PlaybackInterfaces.hpp"
#include "app/core/ViewModel.hpp"

namespace vd::app::workspace {

class TrimPreviewPlayer : public ViewModel {
    Q_OBJECT
public:
    using MakePlayer = std::function<std::unique_ptr<CompositionPlayer>(const PlaybackComposition&)>;

    static constexpr int kTickMs = 30;
    // Asked to play this close to the end, it starts again from the start.
    static constexpr double kEndSlack = 0.03;

    explicit TrimPreviewPlayer(MakePlayer makePlayer, QObject* parent = nullptr);
    ~TrimPreviewPlayer() override;

    double position() const { return position_; }
    bool playing() const { return playing_; }
    bool loaded() const { return loaded_; }
    const std::optional<QString>& error() const { return error_; }
    // Present from load() until close(); the sheet shows its pictures.
    CompositionPlayer* player() const { return player_.get(); }
    bool seeking() const { return seeking_; }
    double selectionStart() const { return selectionStart_; }
    double selectionEnd() const { return selectionEnd_; }

    // Previews COMPOSITION restricted to [START, END], paused at START.
    void load(const PlaybackComposition& composition, double start, double end);
    void setRange(double start, double end);
    // Moves the playhead into the selection; a time that is not finite goes
    // to its start.
    void seek(double seconds);
    void toggle();
    // Stops and drops the player; what was asked of it before is ignored.
    void close();

private:
    void onTick();
    void stopAt(double seconds);

    MakePlayer makePlayer_;
    std::unique_ptr<CompositionPlayer> player_;
    double position_ = 0;
    bool playing_ = false;
    bool loaded_ = false;
    std::optional<QString> error_;
    bool seeking_ = false;
    std::int64_t seekGeneration_ = 0;
    double selectionStart_ = 0;
    double selectionEnd_ = 0;
    double mediaEnd_ = 0;  // seconds of the composition's longest track
    QTimer ticker_;
};

}  // namespace vd::app::workspace
