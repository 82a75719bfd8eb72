#pragma once

// The trim sheet's model over a recording that builds at once, a fake
// player and a save that records what it was given.

#include <QTest>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/MeetingWorkspace/Trim/RecordingTrimModel.hpp"
#include "tests/app/MeetingWorkspace/Playback/PlaybackFakes.hpp"

namespace vd::app::workspace::testing {

// DURATION seconds of recording.
struct TrimFixture {
    double duration = 60;
    std::optional<std::string> buildError;
    bool clipsUnavailable = false;
    std::optional<std::string> saveError;
    std::vector<std::optional<RecordingTrim>> saved;
    FakePlayer* player = nullptr;

    RecordingTrimModel::Services services() {
        RecordingTrimModel::Services s;
        s.directory = "/nowhere";
        s.buildAsset = [this](const StoredMeeting& meeting, const std::filesystem::path&,
                              const std::filesystem::path&) {
            // The preview always covers the whole recording.
            if (meeting.trim) throw std::logic_error("built with a trim");
            if (buildError) throw PlaybackAssetError(*buildError);
            MeetingPlaybackAsset::Result result;
            result.duration = duration;
            result.clipsUnavailable = clipsUnavailable;
            return result;
        };
        s.makePlayer = [this](const PlaybackComposition&) {
            auto made = std::make_unique<FakePlayer>();
            player = made.get();
            return made;
        };
        s.save = [this](const std::optional<RecordingTrim>& trim, std::function<void(Outcome<void>)> done) {
            if (saveError) return done({std::make_exception_ptr(std::runtime_error(*saveError))});
            saved.push_back(trim);
            done({});
        };
        return s;
    }

    // The model of meeting "m1" stored with TRIM, not loaded yet.
    std::unique_ptr<RecordingTrimModel> make(std::optional<RecordingTrim> trim = std::nullopt) {
        StoredMeeting meeting;
        meeting.id = "m1";
        meeting.trim = trim;
        return std::make_unique<RecordingTrimModel>(meeting, services());
    }
    // The model loaded.
    std::unique_ptr<RecordingTrimModel> open(std::optional<RecordingTrim> trim = std::nullopt) {
        auto model = make(trim);
        model->load();
        EXPECT_TRUE(QTest::qWaitFor([&] { return model->duration() > 0 || model->error(); }, 5000));
        QTest::qWait(5);
        return model;
    }
};

}  // namespace vd::app::workspace::testing
