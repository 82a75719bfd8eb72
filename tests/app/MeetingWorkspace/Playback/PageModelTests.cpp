/*
 * Checks how the workspace model turns transcripts into timeline voices and speaker colours, and
 * which message it shows for a recording. Two tests call the static functions with hand-made
 * blocks, so the expected fractions can be worked out on paper. The others drive a whole model:
 * live segments are pushed through a fake session, while stored meetings load through a fake
 * playback and are waited for with the event loop running. Each model is declared after the fakes
 * it points to, so it is destroyed before them.
 */
#include <gtest/gtest.h>

#include "app/MeetingWorkspace/Playback/MeetingWorkspaceModel.hpp"
#include "tests/app/MeetingWorkspace/Playback/PlaybackFakes.hpp"
#include "tests/app/Meetings/Session/NullRecordingSession.hpp"

namespace vd::app::workspace {
namespace {

using namespace Qt::StringLiterals;
using Model = MeetingWorkspaceModel;

// A session whose live transcript the test sets.
struct LiveSession : vd::test::NullRecordingSession {
    // Empty until something observes the session; a test then calls it to deliver a whole
    // transcript at a moment it chooses.
    std::function<void(const std::vector<LiveSegment>&)> segmentsHandler;
    Subscription observeSegments(std::function<void(const std::vector<LiveSegment>&)> handler) override {
        segmentsHandler = std::move(handler);
        return {};
    }
};

// The speaker is "Name " plus the key, so a test can tell a block's own name from one supplied by
// the names map. A block without spans carries only a start time, so its length has to be
// inferred.
panel::TranscriptBlock block(std::string key, double atMs, std::vector<panel::TranscriptBlock::Span> spans = {}) {
    panel::TranscriptBlock b;
    b.speakerKey = key;
    b.speaker = "Name " + key;
    b.text = "words";
    b.atMs = atMs;
    b.spans = std::move(spans);
    return b;
}

TEST(MeetingWorkspaceModelTest, LiveVoicesCoverTheMeetingUpToTheLatestSpeech) {
    // s1 speaks 0–2 s and 6–8 s; s2 (no spans) from 3 s until s1's next block.
    const std::vector<panel::TranscriptBlock> blocks{block("s1", 0, {{0, 2000, 0, 5}}), block("s2", 3000),
                                                     block("s1", 6000, {{6000, 8000, 0, 5}})};
    // The latest speech ends at 8 s, which makes 8 s the whole: s1's 6–8 s becomes 0.75–1, and
    // s2's inferred 3–6 s becomes 0.375–0.75. For s2 the names map wins over the block's own name.
    const auto voices = Model::liveVoices(blocks, {{"s2", "Ana"}});
    ASSERT_EQ(voices.size(), 2u);
    EXPECT_EQ(voices[0], (timeline::Dadez{"s1", "Name s1", 4, {{0, 0.25}, {0.75, 1}}}));
    EXPECT_EQ(voices[1], (timeline::Dadez{"s2", "Ana", 3, {{0.375, 0.75}}}));

    // The last block without spans runs 3 s; the span still ends at its start.
    const auto last = Model::liveVoices({block("mic", 1000)}, {});
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].seconds, 3);
    // The block's start at 1 s is also the latest speech known, hence 1/1 for both ends.
    EXPECT_EQ(last[0].segments, (std::vector<TimelineSpan>{{1, 1}}));
}

TEST(MeetingWorkspaceModelTest, StoredVoicesAreFractionsOfTheKeptRange) {
    StoredMeeting meeting;
    meeting.trim = RecordingTrim{60, 180};
    const auto voices =
        Model::storedVoices({block("s1", 90000, {{90000, 120000, 0, 5}, {170000, 200000, 0, 5}})}, meeting, 300, {});
    ASSERT_EQ(voices.size(), 1u);
    // Both spans count in full, 30 s + 30 s, although the second runs 20 s past the trim's end.
    EXPECT_EQ(voices[0].seconds, 60);
    // The kept range is 120 s long and starts at 60 s: (90 - 60) / 120 = 0.25 and (170 - 60) / 120
    // = 11/12, while the end at 200 s is held to 1.
    EXPECT_EQ(voices[0].segments, (std::vector<TimelineSpan>{{0.25, 0.5}, {11.0 / 12, 1}}));
}

TEST(MeetingWorkspaceModelTest, TheLastSpeakerTalksForFourSeconds) {
    LiveSession session;
    Model::Clock::time_point now{};
    Model::Services services;
    services.session = &session;
    // The clock is read by reference, so the test moves time by changing now and needs no real
    // waiting.
    services.now = [&] { return now; };
    Model model(std::move(services));
    model.showLive();
    ASSERT_TRUE(session.segmentsHandler);
    session.segmentsHandler({{1, 0, 1500, "hello", "s1", true}, {2, 1500, 2500, "hi", "s2", true}});
    EXPECT_EQ(model.voices().size(), 2u);
    EXPECT_EQ(model.speakingKey(), "s2");
    now += std::chrono::milliseconds(3999);
    EXPECT_EQ(model.speakingKey(), "s2");
    now += std::chrono::milliseconds(1);
    // The limit itself is already too late: at 3999 ms s2 still speaks, at exactly 4000 ms no one
    // does.
    EXPECT_EQ(model.speakingKey(), std::nullopt);
    // The same transcript again (no new segment) brings no one back.
    session.segmentsHandler({{1, 0, 1500, "hello", "s1", true}, {2, 1500, 2500, "hi", "s2", true}});
    EXPECT_EQ(model.speakingKey(), std::nullopt);
    EXPECT_NE(model.colorHex("s1"), model.colorHex("s2"));
}

// A stored meeting's lanes come once its transcript is read and its audio's
// length is known; the page's speakers get distinct colours.
TEST(MeetingWorkspaceModelTest, AStoredMeetingsLanes) {
    testing::FakePlayback playback;
    playback.duration = 200;
    Model::Services services;
    services.playback = playback.controller.get();
    services.transcript = [](const StoredMeeting& meeting) {
        EXPECT_EQ(meeting.id, "m");
        return std::vector<LiveSegment>{{1, 50000, 100000, "hello", "s1", true},
                                        {2, 100000, 150000, "hi", "mic", true}};
    };
    Model model(std::move(services));
    StoredMeeting meeting;
    meeting.id = "m";
    meeting.micFile = "mic.wav";
    meeting.speakerNames = StoredMeeting::Names{{"s1", "Ana"}};
    model.showStored(meeting);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.voices().size() == 2; }, 5000));
    // Speech from 50 s to 100 s in 200 s of audio gives 0.25 to 0.5; the name comes from the
    // meeting's own speaker names.
    EXPECT_EQ(model.voices()[0], (timeline::Dadez{"s1", "Ana", 50, {{0.25, 0.5}}}));
    EXPECT_EQ(model.voices()[1].key, "mic");
    EXPECT_NE(model.colorHex("s1"), model.colorHex("mic"));
    model.showNothing();
    EXPECT_TRUE(model.voices().empty());
}

TEST(MeetingWorkspaceModelTest, ShowsThePlayersMessage) {
    struct Case {
        std::optional<std::string> buildError;
        bool clipsUnavailable;
        std::optional<QString> message;
    };
    const Case cases[] = {
        {"The meeting audio couldn't be read.", false,
         u"Couldn't open this recording: The meeting audio couldn't be read."_s},
        {std::nullopt, true, u"Some screen clips are unavailable. Meeting audio is still playable."_s},
        {std::nullopt, false, std::nullopt},
    };
    for (const Case& c : cases) {
        testing::FakePlayback playback;
        playback.buildError = c.buildError;
        playback.clipsUnavailable = c.clipsUnavailable;
        Model::Services services;
        services.playback = playback.controller.get();
        Model model(std::move(services));
        StoredMeeting meeting;
        meeting.id = "m";
        meeting.micFile = "mic.wav";
        model.showStored(meeting);
        // Loading ends on failure too, so the same wait serves the case whose build throws.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !playback.controller->loading(); }, 5000));
        EXPECT_EQ(model.stage(), Model::Stage::stored);
        EXPECT_EQ(model.error(), c.message);
        model.showNothing();
        EXPECT_EQ(model.error(), std::nullopt);
    }
}

}  // namespace
}  // namespace vd::app::workspace
