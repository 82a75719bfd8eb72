// The final pass's turn and speaker bookkeeping.
#include <gtest/gtest.h>

#include "app/Meetings/Transcription/FinalizeEngine.hpp"
#include "speech/OfflineDiarization.hpp"

namespace vd::app {
namespace {

using Turn = FinalizeEngine::Turn;
using Dadez = FinalizeEngine::Dadez;

speech::DiarizedSegment segment(std::string id, float start, float end, std::vector<float> embedding) {
    return speech::DiarizedSegment{std::move(id), start, end, std::move(embedding)};
}

TEST(TurnsTest, VoicesSumSpeechAndKeepTheFirstEmbedding) {
    EXPECT_TRUE(FinalizeEngine::voices({}).empty());
    const auto voices = FinalizeEngine::voices(
        {segment("S2", 0, 1.5f, {1, 0}), segment("S1", 2, 3, {0, 1}), segment("S2", 4, 6, {5, 5})});
    EXPECT_EQ(voices, (std::vector<Dadez>{{"S2", 3.5f, {1, 0}}, {"S1", 1.0f, {0, 1}}}));
}

TEST(TurnsTest, ShortSpeakersJoinTheMostSimilarSolidOne) {
    const std::vector<Dadez> voices{
        {"S1", 10.0f, {1, 0}}, {"S2", 4.0f, {0, 1}}, {"S3", 3.9f, {0.1f, 1}}, {"S4", 1.0f, {1, 0.1f}}};
    EXPECT_EQ(FinalizeEngine::absorbingBlips(voices, 4.0f),
              (std::map<std::string, std::string>{{"S1", "S1"}, {"S2", "S2"}, {"S3", "S2"}, {"S4", "S1"}}));
    // Nobody solid: everybody stays.
    const std::vector<Dadez> short_{{"S1", 1.0f, {1, 0}}, {"S2", 2.0f, {1, 0}}};
    EXPECT_EQ(FinalizeEngine::absorbingBlips(short_, 4.0f),
              (std::map<std::string, std::string>{{"S1", "S1"}, {"S2", "S2"}}));
    // No minimum similarity, and the first of equals wins.
    const std::vector<Dadez> unlike{{"A", 5.0f, {1, 0}}, {"B", 5.0f, {1, 0}}, {"C", 1.0f, {}}};
    EXPECT_EQ(FinalizeEngine::absorbingBlips(unlike, 4.0f).at("C"), "A");
}

TEST(TurnsTest, JoinsAndSplitsTurns) {
    struct Case {
        const char* name;
        std::vector<Turn> raw;
        std::vector<Turn> expected;
    };
    const Case cases[] = {
        {"0.5 s apart join", {{0, 1, "a"}, {1.5f, 2, "a"}}, {{0, 2, "a"}}},
        {"0.7 s apart stay", {{0, 1, "a"}, {1.7f, 2, "a"}}, {{0, 1, "a"}, {1.7f, 2, "a"}}},
        {"overlaps join, unsorted input", {{2, 5, "a"}, {0, 3, "a"}}, {{0, 5, "a"}}},
        {"other keys never join", {{0, 1, "a"}, {1.1f, 2, "b"}}, {{0, 1, "a"}, {1.1f, 2, "b"}}},
        {"empty turns dropped", {{1, 1, "a"}, {3, 2, "a"}}, {}},
        {"joining stops at 25 s", {{0, 20, "a"}, {20.2f, 26, "a"}}, {{0, 20, "a"}, {20.2f, 26, "a"}}},
        {"60 s splits in three", {{0, 60, "a"}}, {{0, 20, "a"}, {20, 40, "a"}, {40, 60, "a"}}},
        {"50 s splits in two", {{10, 60, "a"}}, {{10, 35, "a"}, {35, 60, "a"}}},
        {"25 s stays whole", {{0, 25, "a"}}, {{0, 25, "a"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(FinalizeEngine::turns(c.raw, 0.6f, 25.0f), c.expected) << c.name;
}

TEST(TurnsTest, WindowsEndAtTheQuietestFrameOfTheirLastTwoSeconds) {
    EXPECT_TRUE(FinalizeEngine::windows({}, 20).empty());

    std::vector<float> track(30 * 16000, 0.3f);
    const std::size_t quiet = 18 * 16000 + 480 * 40;  // a quiet frame at 19.2 s, on the search grid
    std::fill(track.begin() + quiet, track.begin() + quiet + 480, 0.0f);
    const auto windows = FinalizeEngine::windows(track, 20);
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0], (FinalizeEngine::Window{0, quiet, 0, 19200}));
    EXPECT_EQ(windows[1], (FinalizeEngine::Window{quiet, track.size(), 19200, 30000}));

    // Loudness everywhere: the earliest candidate frame wins (18 s).
    const auto flat = FinalizeEngine::windows(std::vector<float>(30 * 16000, 0.3f), 20);
    EXPECT_EQ(flat[0].end, 18u * 16000u);

    const auto short_ = FinalizeEngine::windows(std::vector<float>(5 * 16000, 0.1f), 20);
    EXPECT_EQ(short_, (std::vector<FinalizeEngine::Window>{{0, 80000, 0, 5000}}));
}

TEST(TurnsTest, WindowsNeverEndBeforeOneSecond) {
    // A window length of 1 s leaves only frames inside the first second.
    std::vector<float> track(3 * 16000 + 100, 0.2f);
    std::fill(track.begin(), track.begin() + 480, 0.0f);  // quietest at the very start
    const auto windows = FinalizeEngine::windows(track, 1);
    ASSERT_EQ(windows.size(), 4u);
    EXPECT_EQ(windows[0].end, 16000u);
    EXPECT_EQ(windows.back().end, track.size());
}

TEST(TurnsTest, MeasuresOverlapWithTheFarEnd) {
    EXPECT_EQ(FinalizeEngine::overlapFraction({}, {{0, 10, "x"}}), 0.0f);
    EXPECT_EQ(FinalizeEngine::overlapFraction({{2, 4, "a"}}, {{0, 10, "x"}}), 1.0f);
    EXPECT_EQ(FinalizeEngine::overlapFraction({{0, 4, "a"}, {10, 14, "a"}}, {{2, 12, "x"}}), 0.5f);
    EXPECT_EQ(FinalizeEngine::overlapFraction({{0, 4, "a"}}, {{0, 4, "x"}, {0, 4, "y"}}), 1.0f);  // capped
    EXPECT_EQ(FinalizeEngine::overlapFraction({{4, 4, "a"}}, {{0, 10, "x"}}), 0.0f);              // no time
}

TEST(TurnsTest, ChoosesTheNearSpeakerAndNumbersTheRoom) {
    using Keys = std::map<std::string, std::string>;
    const std::vector<std::vector<float>> far{{1, 0, 0}};
    // Cosine 0.5 with the far end is echo; an embedding of another length never is.
    const std::vector<Dadez> withEcho{
        {"E", 50, {1, 1.7320508f, 0}}, {"A", 30, {0, 1, 0}}, {"B", 30, {0, 0, 1}}, {"L", 5, {1, 0}}};
    EXPECT_EQ(FinalizeEngine::nearKeys(withEcho, far, {{"A", 0.1f}, {"B", 0.2f}, {"L", 0.0f}}, 3, 0.5f, 0.5f),
              (Keys{{"A", "mic"}, {"B", "room_3"}, {"L", "room_4"}}));
    // A room speaker talking over the far end half the time gets no key,
    // and numbering skips nobody; the near speaker is never dropped.
    const std::vector<Dadez> room{{"A", 10, {0, 1, 0}}, {"B", 40, {0, 0, 1}}, {"C", 5, {0, 1, 1}}, {"D", 5, {0, 2, 1}}};
    EXPECT_EQ(FinalizeEngine::nearKeys(room, far, {{"A", 0.5f}, {"B", 0.9f}, {"C", 0.5f}, {"D", 0.4f}}, 2, 0.5f, 0.5f),
              (Keys{{"A", "mic"}, {"D", "room_2"}}));
    // Equal scores: more speech wins, then the earlier speaker.
    const std::vector<Dadez> ties{{"A", 20, {0, 1, 0}}, {"B", 40, {0, 0, 1}}, {"C", 40, {0, 1, 1}}};
    EXPECT_EQ(FinalizeEngine::nearKeys(ties, far, {{"A", 0.0f}, {"B", 0.5f}, {"C", 0.5f}}, 1, 0.5f, 0.5f),
              (Keys{{"B", "mic"}, {"A", "room_1"}}));
    // A missing overlap counts as none for the score and keeps a room
    // speaker while any overlap limit above 0 applies.
    EXPECT_EQ(FinalizeEngine::nearKeys(ties, {}, {}, 1, 0.5f, 0.5f),
              (Keys{{"B", "mic"}, {"A", "room_1"}, {"C", "room_2"}}));
    EXPECT_EQ(FinalizeEngine::nearKeys(ties, {}, {}, 1, 0.5f, 0.0f), (Keys{{"B", "mic"}}));
    // Everybody an echo: nobody.
    EXPECT_TRUE(FinalizeEngine::nearKeys({{"E", 9, {1, 0, 0}}}, far, {}, 1, 0.5f, 0.5f).empty());
}

TEST(TurnsTest, CosineSimilarityRules) {
    EXPECT_FLOAT_EQ(FinalizeEngine::cosineSimilarity({1, 1}, {1, 0}), 0.70710677f);
    EXPECT_EQ(FinalizeEngine::cosineSimilarity({}, {}), -1.0f);
    EXPECT_EQ(FinalizeEngine::cosineSimilarity({1, 0}, {1, 0, 0}), -1.0f);
    EXPECT_EQ(FinalizeEngine::cosineSimilarity({0, 0}, {1, 0}), -1.0f);
}

}  // namespace
}  // namespace vd::app
