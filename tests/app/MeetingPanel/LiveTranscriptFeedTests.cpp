/*
 * Feeds growing lists of timed segments to a LiveTranscriptFeed and checks which become lines,
 * which are held and which are dropped as echoes. Each call passes the whole list so far, and
 * mergedThrough tells how many segments from its start are settled, dropped echoes included. The
 * second argument says the recording has ended, which releases what is still held.
 */
#include <gtest/gtest.h>

#include "app/MeetingPanel/LiveTranscriptFeed.hpp"
#include "app/Meetings/Transcription/EchoFilter.hpp"

namespace vd::app::panel {
namespace {

// Flattens each line to "speakerKey:text", so one comparison covers order, speaker and joining.
std::vector<std::string> texts(const LiveTranscriptFeed& feed) {
    std::vector<std::string> out;
    for (const auto& line : feed.lines()) out.push_back(line.speakerKey + ":" + line.text);
    return out;
}

// Builds segments whose index is their place in the list; times are in milliseconds.
struct Script {
    std::vector<LiveSegment> segments;
    void add(std::int64_t start, std::int64_t end, std::string text, std::string key) {
        segments.push_back(
            {static_cast<std::int64_t>(segments.size()), start, end, std::move(text), std::move(key), true});
    }
};

TEST(LiveTranscriptFeedTest, WithoutAFarEndNothingIsHeld) {
    Script s;
    s.add(0, 1000, "hello", "mic");
    // The 29 seconds between the two keep them apart as lines, though the speaker is the same.
    s.add(30000, 31000, "later", "mic");
    LiveTranscriptFeed feed;
    EXPECT_TRUE(feed.feed(s.segments, false, std::string("Ana")));
    EXPECT_EQ(feed.mergedThrough(), 2u);
    EXPECT_EQ(texts(feed), (std::vector<std::string>{"mic:hello", "mic:later"}));
    EXPECT_EQ(feed.lines().front().speaker, "Ana");
    // The same list again changes nothing, and feed says so by returning false.
    EXPECT_FALSE(feed.feed(s.segments, false, std::string("Ana")));
}

TEST(LiveTranscriptFeedTest, AnEchoOfFarEndSpeechMergedEarlierIsStillDropped) {
    Script s;
    s.add(0, 5000, "we should ship the launch plan on friday", "s1");
    s.add(6000, 7000, "unrelated far talk", "s2");
    LiveTranscriptFeed feed;
    feed.feed(s.segments, false, std::nullopt);
    ASSERT_EQ(feed.mergedThrough(), 2u);
    // The microphone hears the first line again, after both were merged.
    s.add(500, 5500, "ship the launch plan on friday", "mic");
    // It overlaps "unrelated far talk" in time but shares no words with it, so it stays. Both
    // microphone segments end before 7000, where the far end has reached, so neither is held.
    s.add(6500, 6900, "my own words here today", "mic");
    feed.feed(s.segments, false, std::nullopt);
    EXPECT_EQ(feed.mergedThrough(), 4u);
    EXPECT_EQ(texts(feed).back(), "mic:my own words here today");
    EXPECT_EQ(texts(feed).size(), 3u);
}

TEST(LiveTranscriptFeedTest, AnEchoIsJudgedOnTheFarEndStillHeardAsItBegan) {
    Script s;
    s.add(0, 900, "alpha bravo charlie", "s1");
    s.add(1700, 3400, "alpha bravo charlie delta echo foxtrot golf hotel india juliet", "s1");
    s.add(4200, 5000, "other far words", "s1");
    LiveTranscriptFeed feed;
    feed.feed(s.segments, false, std::nullopt);
    ASSERT_EQ(feed.mergedThrough(), 3u);
    // It starts 100 ms after the first far line ended and 700 ms before the second begins, the one
    // whose words it repeats. The far end has reached 5000, past its end at 4000, so it is judged
    // now.
    s.add(1000, 4000, "alpha bravo charlie delta echo foxtrot golf hotel india juliet", "mic");
    ASSERT_EQ(EchoFilter::withoutEchoes(s.segments).size(), 3u) << "an echo for the stored transcript";
    feed.feed(s.segments, false, std::nullopt);
    EXPECT_EQ(feed.mergedThrough(), 4u);
    for (const auto& line : texts(feed)) EXPECT_FALSE(line.starts_with("mic:")) << line;
}

TEST(LiveTranscriptFeedTest, AMicLineAheadOfTheFarEndHoldsEverythingAfterItUntilTheFarEndCatchesUp) {
    Script s;
    s.add(0, 2000, "far one", "s1");
    s.add(2500, 4000, "near", "mic");
    s.add(3000, 3500, "far two", "s1");
    LiveTranscriptFeed feed;
    EXPECT_TRUE(feed.feed(s.segments, false, std::nullopt));
    // "near" ends at 4000 but the far end has only reached 3500, so an echo could still arrive;
    // "far two" waits behind it to keep the order.
    EXPECT_EQ(feed.mergedThrough(), 1u);
    EXPECT_EQ(texts(feed), (std::vector<std::string>{"s1:far one"}));

    s.add(3600, 5000, "far three", "s1");
    EXPECT_TRUE(feed.feed(s.segments, false, std::nullopt));
    EXPECT_EQ(feed.mergedThrough(), 4u);
    EXPECT_EQ(texts(feed), (std::vector<std::string>{"s1:far one", "mic:near", "s1:far two far three"}));
}

// Once the far end falls silent the user's own lines must still appear:
// a held line goes through when a later one ends ten seconds after it.
TEST(LiveTranscriptFeedTest, AHeldLineIsReleasedTenSecondsOnOrWhenTheRecordingEnds) {
    Script s;
    s.add(0, 1000, "far", "s1");
    s.add(2000, 3000, "first", "mic");
    // Ends at 12999, one millisecond short of the 13000 that would release "first", which ended at
    // 3000.
    s.add(4000, 12999, "second", "mic");
    LiveTranscriptFeed feed;
    feed.feed(s.segments, false, std::nullopt);
    EXPECT_EQ(feed.mergedThrough(), 1u);

    s.add(12500, 13000, "third", "mic");
    feed.feed(s.segments, false, std::nullopt);
    EXPECT_EQ(feed.mergedThrough(), 2u);  // "first" let go; "second" needs a line ending at 22999
    EXPECT_EQ(texts(feed), (std::vector<std::string>{"s1:far", "mic:first"}));

    EXPECT_TRUE(feed.feed(s.segments, true, std::nullopt));
    EXPECT_EQ(feed.mergedThrough(), 4u);
    EXPECT_EQ(texts(feed).back(), "mic:first second third");
}

TEST(LiveTranscriptFeedTest, EchoesAreConsumedButNotShownAndANewRecordingStartsAfresh) {
    Script s;
    s.add(0, 5000, "we should ship the release on friday", "s1");
    // The dropped echo counts towards mergedThrough but does not split the far speaker's line in
    // two.
    s.add(100, 4900, "ship the release on friday", "mic");
    s.add(5200, 6000, "agreed", "s1");
    LiveTranscriptFeed feed;
    feed.feed(s.segments, false, std::nullopt);
    EXPECT_EQ(feed.mergedThrough(), 3u);
    EXPECT_EQ(texts(feed), (std::vector<std::string>{"s1:we should ship the release on friday agreed"}));

    Script next;
    next.add(0, 1000, "new meeting", "mic");
    // One segment where three were already merged cannot be the same recording continued, so the
    // old lines go.
    EXPECT_TRUE(feed.feed(next.segments, false, std::nullopt));
    EXPECT_EQ(texts(feed), (std::vector<std::string>{"mic:new meeting"}));
    EXPECT_TRUE(feed.feed({}, false, std::nullopt));
    EXPECT_TRUE(feed.lines().empty());
}

}  // namespace
}  // namespace vd::app::panel
