#pragma once

// The picture side of a composition player: the latest canvas frame it
// rendered and word of each new one. A player that shows video implements
// it beside CompositionPlayer; video surfaces find it with a cross-cast of
// the controller's videoPlayer().

#include <functional>

#include "app/core/EventList.hpp"
#include "app/core/Subscription.hpp"

class QImage;

namespace vd::app::workspace {

class VideoFrameSource {
public:
    virtual ~VideoFrameSource() = default;
    // The frame for the current position (black between clips); a null
    // image before the first frame is ready. UI thread.
    virtual QImage currentFrame() const = 0;
    // HANDLER runs on the UI thread after each new frame, while the
    // subscription lives. The subscription may outlive the source (a
    // surface lets go of it after the controller dropped the player):
    // ending it then does nothing. FrameObservers keeps that promise.
    virtual Subscription observeFrames(std::function<void()> handler) = 0;
};

// The frame observers of a source, for it to keep.
using FrameObservers = EventList<>;

}  // namespace vd::app::workspace
