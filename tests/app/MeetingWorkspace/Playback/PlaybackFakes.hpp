#pragma once

// A composition player for tests: it moves only when told, records what
// was asked of it, and shows whatever frame the test gives it; and a
// playback controller over it whose loads finish at once.

#include <QImage>
#include <QTest>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/MeetingWorkspace/Playback/PlaybackController.hpp"
#include "app/MeetingWorkspace/Playback/VideoFrameSource.hpp"

namespace vd::app::workspace::testing {

struct FakePlayer : CompositionPlayer, VideoFrameSource {
    double position = 0;
    bool running = false;
    float defaultRate = 0;
    float currentRate = 0;
    int seeks = 0;
    std::optional<std::string> failed;
    std::function<void()> tick;
    QImage frame;
    FrameObservers frameObservers;

    double currentSeconds() const override { return position; }
    void seek(double seconds) override {
        position = seconds;
        ++seeks;
    }
    void play() override {
        running = true;
        currentRate = defaultRate;
    }
    void pause() override { running = false; }
    void setDefaultRate(float rate) override { defaultRate = rate; }
    void setRate(float rate) override { currentRate = rate; }
    std::optional<std::string> failure() const override { return failed; }
    void setTickHandler(std::function<void()> handler) override { tick = std::move(handler); }

    QImage currentFrame() const override { return frame; }
    Subscription observeFrames(std::function<void()> handler) override {
        return frameObservers.subscribe(std::move(handler));
    }
    // A new frame: the surfaces hear of it.
    void showFrame(QImage image) {
        frame = std::move(image);
        frameObservers.notify();
    }
};

// A controller whose compositions are made at once: DURATION seconds of
// audio, with video when HAS_VIDEO.
struct FakePlayback {
private:
    struct Owner {
        std::mutex mutex;
        FakePlayback* fake = nullptr;
    };
    std::shared_ptr<Owner> owner_ = [this] {
        auto owner = std::make_shared<Owner>();
        owner->fake = this;
        return owner;
    }();

public:
    double duration = 100;
    bool hasVideo = false;
    bool clipsUnavailable = false;
    std::optional<std::string> buildError;
    int builds = 0;
    FakePlayer* player = nullptr;
    std::unique_ptr<PlaybackController> controller;

    // WITH_ENVELOPE: each load finds a one-level speech envelope.
    explicit FakePlayback(bool withEnvelope = false) {
        PlaybackController::Services services;
        services.directory = "/nowhere";
        // The build runs on the executor and may start after a test that
        // never waited for its load has ended: it reaches this fake only
        // while it lives, never the stack memory the next test now uses.
        services.buildAsset = [owner = owner_](const StoredMeeting&, const std::filesystem::path&,
                                               const std::filesystem::path&) {
            std::lock_guard lock(owner->mutex);
            if (!owner->fake) throw PlaybackAssetError("the test's playback is gone");
            FakePlayback& self = *owner->fake;
            ++self.builds;
            if (self.buildError) throw PlaybackAssetError(*self.buildError);
            MeetingPlaybackAsset::Result result;
            result.duration = self.duration;
            result.hasVideo = self.hasVideo;
            result.clipsUnavailable = self.clipsUnavailable;
            return result;
        };
        services.makePlayer = [this](const PlaybackComposition&) {
            auto made = std::make_unique<FakePlayer>();
            player = made.get();
            return made;
        };
        services.loadEnvelope = nullptr;
        if (withEnvelope)
            services.loadEnvelope = [](const std::filesystem::path&) {
                return std::optional<SpeechEnvelope>(SpeechEnvelope{{0.5f}});
            };
        controller = std::make_unique<PlaybackController>(std::move(services));
    }

    ~FakePlayback() {
        std::lock_guard lock(owner_->mutex);
        owner_->fake = nullptr;
    }
    FakePlayback(const FakePlayback&) = delete;
    FakePlayback& operator=(const FakePlayback&) = delete;

    // Loads MEETING and waits for the load to end (ready or failed).
    bool load(const StoredMeeting& meeting) {
        controller->load(meeting);
        return QTest::qWaitFor([&] { return !controller->loading(); }, 5000);
    }
};

}  // namespace vd::app::workspace::testing
