/*
 * Checks the timeline's lanes and topics and the speaker colours as plain values, with no player
 * or event loop. Lane tests feed voices with chosen seconds and compare the order, the folding
 * into one lane of others, and the bound on lanes. Topic tests look at clamping and at how each
 * topic ends where the next begins. Palette tests start from worked examples, then compare the
 * palette with a direct implementation of the least-used rule over a long generated list.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>

#include "app/MeetingWorkspace/MeetingWorkspaceHelpers.hpp"
#include "app/MeetingWorkspace/Playback/MeetingTimeline.hpp"

namespace vd::app::workspace {
namespace {

using timeline::Dadez;
using timeline::Lane;

Dadez voice(const std::string& key, double seconds, std::vector<TimelineSpan> segments = {}) {
    return {key, key + " name", seconds, std::move(segments)};
}

std::vector<std::string> ids(const std::vector<Lane>& lanes) {
    std::vector<std::string> result;
    for (const Lane& lane : lanes) result.push_back(lane.id);
    return result;
}

TEST(MeetingTimelineTest, FewVoicesOrExpandedGiveOneLaneEachBusiestFirstTiesInGivenOrder) {
    const std::vector<Dadez> four{voice("a", 5), voice("b", 9), voice("c", 5), voice("d", 1)};
    // Four voices are still few enough to stay unfolded; a and c tie at 5 s and keep the order
    // they were given in.
    EXPECT_EQ(ids(timeline::lanes(four, false)), (std::vector<std::string>{"b", "a", "c", "d"}));
    const std::vector<Dadez> six{voice("a", 1), voice("b", 2), voice("c", 3),
                                 voice("d", 4), voice("e", 5), voice("f", 6)};
    EXPECT_EQ(ids(timeline::lanes(six, true)), (std::vector<std::string>{"f", "e", "d", "c", "b", "a"}));
    EXPECT_TRUE(timeline::lanes({}, false).empty());
    const Lane lane = timeline::lanes({voice("k", 3, {{0.1, 0.2}})}, false).front();
    EXPECT_EQ(lane, (Lane{"k", "k name", 3, {{0.1, 0.2}}}));
}

TEST(MeetingTimelineTest, FiveVoicesFoldTheQuietOnesInSecondsOrder) {
    const std::vector<Dadez> five{voice("q1", 1, {{0.9, 1.0}}), voice("big", 50), voice("q2", 2, {{0.0, 0.5}}),
                                  voice("mid", 20), voice("mid2", 10)};
    const auto lanes = timeline::lanes(five, false);
    // The three busiest keep their lanes, and q1 and q2 share the last one with 1 + 2 = 3 s. Their
    // spans come out in time order although q1, the later one, was given first.
    ASSERT_EQ(ids(lanes), (std::vector<std::string>{"big", "mid", "mid2", timeline::kOthersLane}));
    EXPECT_EQ(lanes[3].name, "2 others");
    EXPECT_EQ(lanes[3].seconds, 3);
    EXPECT_EQ(lanes[3].segments, (std::vector<TimelineSpan>{{0.0, 0.5}, {0.9, 1.0}}));
}

TEST(MeetingTimelineTest, UnfoldedHundredsOfThousandsOfVoicesLayOutABoundedNumberOfLanes) {
    std::vector<Dadez> many;
    // Seconds fall as i grows, so k0 is the busiest and the voices arrive already in lane order.
    for (int i = 0; i < 200000; ++i) many.push_back(voice("k" + std::to_string(i), 200000 - i));
    const auto lanes = timeline::lanes(many, true);
    // One lane more than the bound: the extra one stands for everyone not listed.
    ASSERT_EQ(lanes.size(), kListedPeople + 1);
    EXPECT_EQ(lanes[0].id, "k0");
    EXPECT_EQ(lanes.back().id, timeline::kOthersLane);
    EXPECT_EQ(lanes.back().name, std::to_string(200000 - kListedPeople) + " others");
    // Up to the bound each voice keeps its own lane.
    many.resize(kListedPeople);
    EXPECT_EQ(timeline::lanes(many, true).size(), kListedPeople);
}

TEST(MeetingTimelineTest, TopicsDropMissingStartsClampAndTileToTheEnd) {
    const auto topics = timeline::topics({{"Late", 1.4},
                                          {"None", std::nullopt},
                                          {"Mid", 0.25},
                                          {"Early", -0.2},
                                          {"Odd", std::numeric_limits<double>::quiet_NaN()}});
    // Only the topic without a start is dropped; NaN is kept and placed at 0. Early (-0.2) and Odd
    // both land on 0 and keep their given order, so Early gets no width. Late (1.4) is held to 1,
    // which leaves Mid the stretch from 0.25 to 1.
    ASSERT_EQ(topics.size(), 4u);
    EXPECT_EQ(topics[0], (timeline::Topic{"Early", 0, 0}));
    EXPECT_EQ(topics[1], (timeline::Topic{"Odd", 0, 0.25}));
    EXPECT_EQ(topics[2], (timeline::Topic{"Mid", 0.25, 1}));
    EXPECT_EQ(topics[3], (timeline::Topic{"Late", 1, 1}));
    EXPECT_EQ(topics[0].id(), "Early0.0");
    EXPECT_EQ(topics[2].id(), "Mid0.25");
}

// Seeds of one character hash to their code: "d", "k" and "r" all prefer
// avatar slot 2.
TEST(SpeakerPaletteTest, TakenColoursMoveOnToTheNextLeastUsed) {
    const auto colours = speaker_palette::assign({{"s1", "d"}, {"s2", "k"}, {"s1", "zzz"}, {"s3", "r"}});
    // s1 appears twice but gets one colour, from its first seed; "zzz" neither changes it nor uses
    // up another. s2 and s3 find slot 2 taken and step on to 3 and 4.
    ASSERT_EQ(colours.size(), 3u);
    EXPECT_EQ(colours.at("s1"), speaker_palette::kHexes[2]);
    EXPECT_EQ(colours.at("s2"), speaker_palette::kHexes[3]);
    EXPECT_EQ(colours.at("s3"), speaker_palette::kHexes[4]);
    EXPECT_TRUE(speaker_palette::assign({}).empty());
}

TEST(SpeakerPaletteTest, ElevenKeysUseEveryColourOnceThenStartAgainAtTheAvatar) {
    std::vector<speaker_palette::Speaker> speakers;
    for (int i = 0; i < 11; ++i) speakers.push_back({"k" + std::to_string(i), "d"});
    const auto colours = speaker_palette::assign(speakers);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(colours.at("k" + std::to_string(i)), speaker_palette::kHexes[(2 + i) % 10]) << i;
    // After ten keys each colour has been used once, so all tie again as least used and k10 gets
    // its preferred slot 2.
    EXPECT_EQ(colours.at("k10"), speaker_palette::kHexes[2]);
}

// The least-used rule as written, over the whole list at once: the colours
// the palette works out one key at a time must be these.
std::map<std::string, std::string> leastUsedColours(const std::vector<speaker_palette::Speaker>& speakers) {
    std::map<std::string, std::string> result;
    std::array<int, 10> uses{};
    for (const auto& speaker : speakers) {
        // A repeated key must not count as another use, or it would shift the colours of the
        // speakers after it.
        if (result.contains(speaker.key)) continue;
        const std::size_t start = speaker_palette::avatarSlot(speaker.seed);
        const int least = *std::min_element(uses.begin(), uses.end());
        // Starts at the preferred slot and wraps from 9 to 0. It always stops, because least is
        // the minimum of these same counts and so at least one slot matches it.
        std::size_t slot = start;
        while (uses[slot] != least) slot = (slot + 1) % 10;
        result.emplace(speaker.key, speaker_palette::kHexes[slot]);
        ++uses[slot];
    }
    return result;
}

TEST(SpeakerPaletteTest, ColoursWorkedOutOneKeyAtATimeAreTheLeastUsedRulesOverTheWholeList) {
    const std::vector<std::string> names{"Ana", "Bo", "Chidi", "Dana", "Émile", "Fé", "東京", "", "s1", "mic"};
    // A fixed start value and unsigned arithmetic, which wraps by definition, give the same list
    // on every run, so a mismatch can be reproduced. With 3000 entries over at most 1200 keys,
    // repeats are certain.
    std::uint32_t state = 12345;
    const auto next = [&state] { return state = state * 1103515245u + 12345u; };
    std::vector<speaker_palette::Speaker> speakers;
    for (int i = 0; i < 3000; ++i) {
        // Keys come back (a speaker heard again), with another seed sometimes.
        const std::string key = "k" + std::to_string(next() % 1200);
        speakers.push_back({key, names[next() % names.size()]});
    }
    const auto expected = leastUsedColours(speakers);
    // The palette is given a count and a way to read each speaker by index, not the list itself,
    // so speakers has to stay alive and unchanged while it may still read them.
    const speaker_palette::Palette palette(speakers.size(), [&](std::size_t i) {
        return speaker_palette::Palette::SpeakerView{speakers[i].key, speakers[i].seed};
    });
    // Counts distinct keys, not the 3000 entries.
    EXPECT_EQ(palette.size(), expected.size());
    // Asked for in any order: each answer stands on its own.
    for (auto it = expected.rbegin(); it != expected.rend(); ++it)
        EXPECT_STREQ(palette.colour(it->first), it->second.c_str()) << it->first;
    // An unknown key gives a null pointer, so a caller must check before using the result as a
    // string.
    EXPECT_EQ(palette.colour("never given"), nullptr);
    EXPECT_EQ(speaker_palette::assign(speakers), expected);
}

}  // namespace
}  // namespace vd::app::workspace
