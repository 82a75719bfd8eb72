#pragma once

// The picture side of a composition player: the latest canvas frame it
// rendered and word of each new one. A player that shows video implements
// it beside CompositionPlayer; video surfaces find it with a cross-cast of
// the controller's videoPlayer().

#include <functional>
#include <memory>
#include <utility>
#include <vector>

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

// The frame observers of a source, for it to keep. UI thread only.
class FrameObservers {
public:
    Subscription add(std::function<void()> handler) {
        const int id = next_++;
        entries_->push_back({id, std::move(handler)});
        return Subscription([weak = std::weak_ptr<std::vector<Entry>>(entries_), id] {
            if (auto entries = weak.lock())
                std::erase_if(*entries, [id](const Entry& entry) { return entry.id == id; });
        });
    }
    // Tells every observer; one may end its observation meanwhile.
    void notify() const {
        const std::vector<Entry> now = *entries_;
        for (const Entry& entry : now) entry.handler();
    }
    std::size_t size() const { return entries_->size(); }

private:
    struct Entry {
        int id;
        std::function<void()> handler;
    };
    std::shared_ptr<std::vector<Entry>> entries_ = std::make_shared<std::vector<Entry>>();
    int next_ = 0;
};

}  // namespace vd::app::workspace
