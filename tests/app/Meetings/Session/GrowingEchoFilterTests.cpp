// The live transcript's echoes judged line by line: after every line, and
// after every change of an earlier line's text, the lines kept are those the
// whole-transcript filter keeps.
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "app/Meetings/Session/GrowingEchoFilter.hpp"
#include "app/Meetings/Transcription/EchoFilter.hpp"

namespace vd::app {
namespace {

std::vector<std::string> texts(const std::vector<LiveSegment>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines) out.push_back(line.speakerKey + ": " + line.text);
    return out;
}

// Feeds LINES one at a time and checks the kept lines after each.
void feedAndCompare(GrowingEchoFilter& filter, std::vector<LiveSegment>& so, const LiveSegment& line) {
    so.push_back(line);
    filter.added(so);
    ASSERT_EQ(texts(filter.kept(so)), texts(EchoFilter::withoutEchoes(so))) << "after line " << so.size() - 1;
}

// The far end's line is transcribed after the microphone's echo of it: the
// echo, kept while nothing was heard against it, goes when it comes; the
// user's own line beside it stays, and a line the far end's next words run
// into is judged again.
TEST(GrowingEchoFilterTest, ALateFarEndLineTakesTheEchoItOverlapsOut) {
    GrowingEchoFilter filter;
    std::vector<LiveSegment> lines;
    const std::vector<LiveSegment> told{
        {0, 1040, 4040, "please send the copies to the office in Edinburgh", "mic", false},
        {1, 4200, 6000, "I will send them to the office tomorrow morning.", "mic", false},
        {2, 1000, 4000, "Please send the copies to the office in Edinburgh.", "s1", false},
        {3, 7000, 9000, "the budget review moves to Thursday afternoon", "room_1", false},
        {4, 6980, 9020, "The budget review moves to Thursday afternoon.", "s2", false},
    };
    for (const auto& line : told) {
        feedAndCompare(filter, lines, line);
        if (::testing::Test::HasFatalFailure()) return;
    }
    EXPECT_EQ(texts(filter.kept(lines)), (std::vector<std::string>{
                                             "mic: I will send them to the office tomorrow morning.",
                                             "s1: Please send the copies to the office in Edinburgh.",
                                             "s2: The budget review moves to Thursday afternoon.",
                                         }));
    filter.clear();
    lines.clear();
    EXPECT_TRUE(filter.kept(lines).empty());
    feedAndCompare(filter, lines, told[0]);
    EXPECT_EQ(filter.kept(lines).size(), 1u);
}

// Lines of two near and two far speakers at random times, some long, some
// without length, some at the ends of the clock, with words drawn from a
// few so that echoes and near misses both come often; now and then an
// earlier line's text changes, as a piece cut for length loses its stop or
// gains words.
TEST(GrowingEchoFilterTest, EveryLineAndChangeKeepsWhatTheWholeTranscriptFilterKeeps) {
    const std::vector<std::string> words{"send", "copies", "office", "budget", "review", "Thursday", "we", "it"};
    const std::vector<std::string> speakers{"mic", "room_1", "s1", "s2"};
    for (unsigned seed = 1; seed <= 16; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        const auto pick = [&](int from, int to) { return std::uniform_int_distribution<int>(from, to)(random); };
        GrowingEchoFilter filter;
        std::vector<LiveSegment> lines;
        for (int i = 0; i < 100; ++i) {
            if (!lines.empty() && pick(0, 5) == 0) {
                const auto index = static_cast<std::size_t>(pick(0, static_cast<int>(lines.size()) - 1));
                lines[index].text += pick(0, 1) ? " " + words[static_cast<std::size_t>(pick(0, 7))] : ".";
                filter.changed(lines, index);
                ASSERT_EQ(texts(filter.kept(lines)), texts(EchoFilter::withoutEchoes(lines)))
                    << "after changing line " << index;
                continue;
            }
            LiveSegment line;
            line.seq = i;
            line.speakerKey = speakers[static_cast<std::size_t>(pick(0, 3))];
            const int shape = pick(0, 19);
            line.startMs = pick(0, 120) * 250;
            if (shape == 0) {
                line.endMs = line.startMs;  // no length
            } else if (shape == 1) {
                line.endMs = line.startMs + 40000;  // far longer than the rest
            } else if (shape == 2) {
                line.startMs = std::numeric_limits<std::int64_t>::max() - 1000;
                line.endMs = std::numeric_limits<std::int64_t>::max();
            } else if (shape == 3) {
                line.startMs = std::numeric_limits<std::int64_t>::min() / 2;
                line.endMs = pick(0, 4) * 1000;
            } else {
                line.endMs = line.startMs + pick(1, 16) * 250;
            }
            for (int w = pick(2, 7); w > 0; --w) line.text += words[static_cast<std::size_t>(pick(0, 7))] + " ";
            feedAndCompare(filter, lines, line);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

}  // namespace
}  // namespace vd::app
