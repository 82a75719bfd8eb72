#pragma once

// The player of a meeting's composition: the mix goes to the sound server
// as it asks for it, the clock is the audio actually heard, and the picture
// at the playhead is rendered off the UI thread for a video surface.

#include <QImage>
#include <QObject>
#include <QTimer>

#include <memory>
#include <optional>
#include <string>

#include "app/Meetings/Export/ExportInterfaces.hpp"
#include "app/Meetings/Library/LibraryInterfaces.hpp"
#include "app/MeetingWorkspace/Playback/PlaybackController.hpp"
#include "app/MeetingWorkspace/Playback/VideoFrameSource.hpp"

namespace vd::audio {
class PullPlaybackStream;
}

namespace vd::app::workspace {

class MeetingPlayer : public QObject, public CompositionPlayer, public VideoFrameSource {
    Q_OBJECT
public:
    struct Services {
        std::string sink;  // the sound server's sink; empty: its default
        int sampleRate = 48000;
        int channels = 2;
    };

    // Opens the composition's files and the sound stream, paused at 0. A
    // file or a sound server that cannot be used is reported by failure().
    MeetingPlayer(const PlaybackComposition& composition, Services services, QObject* parent = nullptr);
    explicit MeetingPlayer(const PlaybackComposition& composition);
    ~MeetingPlayer() override;

    double currentSeconds() const override;
    void seek(double seconds) override;
    void play() override;
    void pause() override;
    void setDefaultRate(float rate) override;
    void setRate(float rate) override;
    std::optional<std::string> failure() const override;
    void setTickHandler(std::function<void()> handler) override;

    // Black shows nothing captured at that point, or a clip whose file
    // cannot be read. Paused at the start, before the first clip, the
    // picture is that clip's first frame, as a paused video shows its first
    // frame; played through, the time before the clip shows black.
    QImage currentFrame() const override { return frame_; }
    Subscription observeFrames(std::function<void()> handler) override {
        return frameObservers_.subscribe(std::move(handler));
    }
    // Whether the picture on show is a clip rather than black.
    bool frameShowsClip() const { return frameShowsClip_; }

    bool isPlaying() const { return playing_; }
    bool hasVideo() const { return hasVideo_; }

signals:
    // A new picture is ready (as the frame observers are told).
    void frameChanged();

private:
    struct Feed;
    void reposition(double seconds);
    // Connects the sound stream (again), paused; false when it cannot be
    // (the reason in startFailure_).
    bool connectStream();
    // A stream the server has ended is connected again where the player
    // stood: its clock would otherwise stand still for good, the audio gone.
    void reviveStream();
    void onTick();
    void requestFrame();

    std::shared_ptr<Feed> feed_;
    std::unique_ptr<vd::audio::PullPlaybackStream> stream_;
    std::shared_ptr<CompositionFrames> frames_;
    Services services_;
    double lastHeard_ = 0;  // the clock as last read from a live stream
    bool hasVideo_ = false;
    double endSeconds_ = 0;
    std::optional<double> firstClipSeconds_;  // where the first clip starts
    double startSeconds_ = 0;                 // where the kept range starts
    double base_ = 0;  // the time the stream's clock counts from
    float rate_ = 1;   // the speed the feed runs at
    float defaultRate_ = 1;
    bool playing_ = false;
    std::optional<std::string> startFailure_;
    std::function<void()> tick_;
    FrameObservers frameObservers_;
    QTimer timer_;
    QImage frame_;
    bool frameShowsClip_ = false;
    bool rendering_ = false;
    bool renderAgain_ = false;
    bool staleRender_ = false;
    std::optional<long long> framePainted_;  // the frame number (15 a second) on show
};

// The program's player over the library folder: each meeting played by a
// MeetingPlayer of its files.
PlaybackController::Services libraryPlaybackServices();

}  // namespace vd::app::workspace
