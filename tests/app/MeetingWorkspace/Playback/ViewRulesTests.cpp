/*
 * Checks the plain functions that turn playback state into what the playback views show: labels,
 * tooltips, pixel extents, clip choice and the colouring of text being read along. Most cases hand
 * values straight to a rule and compare the result, so no widget is built. The speed and
 * back-ten-seconds tests go through a controller with a fake player, because those rules depend on
 * the loaded meeting. Times are in seconds of the recording, while lanes, topics and pins use
 * fractions from 0 to 1 of the track.
 */
#include <gtest/gtest.h>

#include "app/MeetingWorkspace/Playback/PlaybackViewRules.hpp"
#include "tests/app/MeetingWorkspace/Playback/PlaybackFakes.hpp"

namespace vd::app::workspace {
namespace {

namespace rules = playback_rules;
using namespace Qt::StringLiterals;

// The kept range is in recording seconds, so trimmed(60, 180) plays for two minutes and its labels
// count from 60 as 0:00.
StoredMeeting trimmed(double start, double end) {
    StoredMeeting m;
    m.id = "m";
    m.micFile = "mic.wav";
    m.trim = RecordingTrim{start, end};
    return m;
}

TEST(PlaybackViewRules, SpeedButtonCyclesWithItsAccessibleName) {
    testing::FakePlayback playback;
    ASSERT_TRUE(playback.load(trimmed(60, 180)));
    // The name is read once before the first press, so four presses give five names and the last
    // proves the wrap from 2× to 1×.
    std::vector<QString> names{rules::speedAccessibleName(playback.controller->rate())};
    for (int i = 0; i < 4; ++i) {
        playback.controller->cycleRate();
        names.push_back(rules::speedAccessibleName(playback.controller->rate()));
    }
    EXPECT_EQ(names, (std::vector<QString>{u"Playback speed 1×"_s, u"Playback speed 1.25×"_s, u"Playback speed 1.5×"_s,
                                           u"Playback speed 2×"_s, u"Playback speed 1×"_s}));
    EXPECT_EQ(playback.controller->elapsedLabel() + " / " + playback.controller->totalLabel(), u"0:00 / 2:00"_s);
}

// Back ten seconds keeps the play state and never goes below the kept
// range's start.
TEST(PlaybackViewRules, BackTenSeconds) {
    // From 4 the sum gives -6 and is held at 0; from 30 it gives 20; from 10 it lands exactly on
    // the start.
    struct Case {
        double at;
        bool playing;
        double lands;
    };
    for (const Case c : {Case{4, false, 0}, Case{30, true, 20}, Case{10, true, 0}}) {
        testing::FakePlayback playback;
        StoredMeeting m = trimmed(0, 100);
        // Without a trim the kept range starts at 0, which makes 0 the floor for every case.
        m.trim.reset();
        ASSERT_TRUE(playback.load(m));
        playback.controller->seekToSeconds(c.at, c.playing);
        // The rule only works out the target. The caller seeks and passes the current play state
        // back in; both arguments are read before the seek begins.
        playback.controller->seekToSeconds(rules::backTenSeconds(*playback.controller), playback.controller->playing());
        EXPECT_DOUBLE_EQ(playback.player->position, c.lands) << c.at;
        EXPECT_EQ(playback.player->running, c.playing) << c.at;
    }
    // With no meeting loaded the answer is 0, not a negative time.
    testing::FakePlayback empty;
    EXPECT_EQ(rules::backTenSeconds(*empty.controller), 0);
}

TEST(PlaybackViewRules, TheClipUnderThePlayhead) {
    // The clips overlap from 15 to 20 to show which one wins.
    const std::vector<ScreenCaptureClip> clips{{"a", "a.mov", "", 10, 20, {}}, {"b", "b.mov", "", 15, 30, {}}};
    struct Case {
        std::optional<double> at;
        std::optional<std::size_t> clip;
    };
    // A clip holds its start but not its end: 10 is in the first, 20 only in the second and 30 in
    // neither. At 17 both match and the earlier in the list is taken. A missing time yields no
    // clip here since neither covers 0.
    for (const Case c : {Case{5, {}}, Case{10, 0}, Case{17, 0}, Case{20, 1}, Case{30, {}}, Case{{}, {}}})
        EXPECT_EQ(rules::currentClip(clips, c.at), c.clip) << c.at.value_or(-1);
    const std::vector<ScreenCaptureClip> fromStart{{"c", "c.mov", "", 0, 5, {}}};
    EXPECT_EQ(rules::currentClip(fromStart, std::nullopt), 0u);  // no player: at 0
    EXPECT_EQ(rules::noPictureText(true), u"No screen captured at this point"_s);
    EXPECT_EQ(rules::noPictureText(false), u"Preparing playback…"_s);
}

// Paused at the start, before the first clip, the video area shows that
// clip's first frame rather than black; playing, or paused anywhere else
// outside every clip, it shows none.
TEST(PlaybackViewRules, PausedAtTheStartTheFirstClipShows) {
    // Listed out of time order on purpose: the earliest clip has index 1, so taking the front of
    // the list would fail.
    const std::vector<ScreenCaptureClip> clips{{"b", "b.mov", "", 40, 50, {}}, {"a", "a.mov", "", 2, 20, {}}};
    struct Case {
        double at;
        bool playing;
        double start;
        std::optional<std::size_t> clip;
    };
    // A playhead at 0.05 still counts as the start, but 1 does not unless the kept range itself
    // starts at 1. Inside a clip, as at 5 and 45, that clip is shown wherever the range starts.
    for (const Case c : {Case{0, false, 0, 1}, Case{0.05, false, 0, 1}, Case{0, true, 0, {}}, Case{1, false, 0, {}},
                         Case{1, false, 1, 1}, Case{5, false, 0, 1}, Case{30, false, 0, {}}, Case{45, false, 0, 0}})
        EXPECT_EQ(rules::shownClip(clips, c.at, c.playing, c.start), c.clip)
            << c.at << (c.playing ? " playing" : " paused") << " from " << c.start;
    EXPECT_EQ(rules::shownClip({}, 0, false, 0), std::nullopt);
}

TEST(PlaybackViewRules, TrackGeometry) {
    using E = rules::Extent;
    // An extent is a left edge and a width in points: 0.25 × 400 = 100 for both here.
    EXPECT_EQ(rules::laneBlock({0.25, 0.5}, 400), (E{100, 100}));
    EXPECT_EQ(rules::laneBlock({0.5, 0.5}, 400), (E{200, 2}));  // a zero-length range still shows
    // A chip gives up 2 points of its width as a gap, so 200 becomes 198. The next one would be
    // 0.4 wide before the gap and is held at the minimum of 2.
    EXPECT_EQ(rules::topicChip({"Intro", 0, 0.5}, 400), (E{0, 198}));
    EXPECT_EQ(rules::topicChip({"Tiny", 0.5, 0.501}, 400), (E{200, 2}));
    EXPECT_EQ(rules::pinFrame(0, 400), (E{-8, 16}));  // centred on the track's start
    EXPECT_EQ(rules::pinFrame(0.5, 400), (E{192, 16}));
    // The track starts at x = 114 and the line is 2 wide, centred on its place: 114 + 0 × 400 - 1
    // = 113. Progress outside 0 to 1 is held at the ends.
    EXPECT_EQ(rules::playhead(114, 400, 0), (E{113, 2}));
    EXPECT_EQ(rules::playhead(114, 400, 1), (E{513, 2}));
    EXPECT_EQ(rules::playhead(114, 400, 1.5), (E{513, 2}));
    EXPECT_EQ(rules::playhead(114, 400, -1), (E{113, 2}));
    EXPECT_DOUBLE_EQ(rules::trackFraction(100, 400), 0.25);
    EXPECT_DOUBLE_EQ(rules::trackFraction(-5, 400), 0);
    EXPECT_DOUBLE_EQ(rules::trackFraction(900, 400), 1);
    // The width divided by is at least 1, so 0.4 / 1 gives 0.4 where 0.4 / 0.5 would give 0.8.
    EXPECT_DOUBLE_EQ(rules::trackFraction(0.4, 0.5), 0.4);  // a track under a point wide
}

TEST(PlaybackViewRules, LaneTexts) {
    const timeline::Lane speaker{"s2", "Speaker 2", 725, {}};
    const timeline::Lane folded{timeline::kOthersLane, "3 others", 3725, {}};
    EXPECT_EQ(rules::laneAccessibleName(speaker, false), u"Speaker 2, talked 12:05"_s);
    EXPECT_EQ(rules::laneAccessibleName(speaker, true), u"Speaker 2, talked 12:05, talking now"_s);
    EXPECT_TRUE(rules::isTalking(speaker, "s2"));
    EXPECT_FALSE(rules::isTalking(speaker, std::nullopt));
    // The folded row stands for several people, so it never counts as talking, even when its own
    // key is passed as the speaker.
    EXPECT_FALSE(rules::isTalking(folded, std::string(timeline::kOthersLane)));
    EXPECT_EQ(rules::cardLaneTooltip(folded), u"Show everyone\u2019s lane"_s);
    EXPECT_EQ(rules::cardLaneTooltip(speaker), u"Speaker 2 · talked 12:05 — click to show only what they said"_s);
    EXPECT_EQ(rules::liveLaneTooltip(speaker, true), u"Speaker 2 is talking"_s);
    EXPECT_EQ(rules::liveLaneTooltip({"mic", "You", 5, {}}, true), u"You are talking"_s);
    EXPECT_EQ(rules::liveLaneTooltip(folded, false), u"3 others · talked 1:02:05"_s);
    EXPECT_EQ(rules::pinText({"p", timeline::Pin::Kind::decision, 0.2, "Ship on Friday"}),
              u"Decision: Ship on Friday"_s);
    EXPECT_EQ(rules::pinText({"q", timeline::Pin::Kind::action, 0.2, "Send notes"}), u"Action item: Send notes"_s);
    EXPECT_EQ(rules::topicTooltip({"Budget", 0, 1}), u"Budget — play from here"_s);

    struct Fold {
        std::size_t voices;
        bool expanded;
        bool shown;
        QString title;
    };
    // The button appears from five voices up. The title is worked out on its own, so four voices
    // still have one although no button shows it.
    for (const Fold& f : {Fold{4, false, false, u"Show all 4 people"_s}, Fold{5, false, true, u"Show all 5 people"_s},
                          Fold{7, true, true, u"Fold to the top 3"_s}}) {
        EXPECT_EQ(rules::showsFoldButton(f.voices), f.shown);
        EXPECT_EQ(rules::foldTitle(f.voices, f.expanded), f.title);
    }
}

TEST(PlaybackViewRules, ReadAlongRanges) {
    using Role = rules::ReadAlongRange::Role;
    panel::TranscriptBlock block;
    block.text = "one two three";  // 13 characters
    // The last two numbers are a half-open character range. Character 7, the space, belongs to
    // neither span.
    block.spans = {{0, 1000, 0, 7}, {1000, 2000, 8, 13}};
    struct Case {
        std::optional<rules::ReadAlongPosition> position;
        std::vector<rules::ReadAlongRange> ranges;
    };
    // A position is a span's index and the character reached. An index outside the spans gives no
    // ranges, not even the dimming. Empty spoken or unspoken parts are left out, and the order
    // counts in the comparison: dimming first, current segment last.
    const Case cases[] = {
        {std::nullopt, {}},
        {rules::ReadAlongPosition{-1, 3}, {}},
        {rules::ReadAlongPosition{2, 3}, {}},
        // Nothing spoken yet: the whole span unspoken on the tint.
        {rules::ReadAlongPosition{1, 8},
         {{Role::dimmed, 0, 13}, {Role::unspoken, 8, 13}, {Role::currentSegment, 8, 13}}},
        {rules::ReadAlongPosition{0, 7}, {{Role::dimmed, 0, 13}, {Role::spoken, 0, 7}, {Role::currentSegment, 0, 7}}},
        {rules::ReadAlongPosition{0, 3},
         {{Role::dimmed, 0, 13}, {Role::spoken, 0, 3}, {Role::unspoken, 3, 7}, {Role::currentSegment, 0, 7}}},
    };
    for (const Case& c : cases) EXPECT_EQ(rules::readAlongRanges(block, c.position), c.ranges);

    block.spans = {{0, 1000, 8, 40}};  // reaches past the text: cut at its end
    // The position 30 is cut to 13 as well, so all the visible part is spoken and no unspoken
    // range remains.
    EXPECT_EQ(rules::readAlongRanges(block, rules::ReadAlongPosition{0, 30}),
              (std::vector<rules::ReadAlongRange>{
                  {Role::dimmed, 0, 13}, {Role::spoken, 8, 13}, {Role::currentSegment, 8, 13}}));
}

}  // namespace
}  // namespace vd::app::workspace
