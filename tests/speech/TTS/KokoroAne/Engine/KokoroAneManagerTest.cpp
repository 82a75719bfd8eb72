/*
 * Runs KokoroAneManager against a scripted model hub and pins down what a caller gets from phoneme
 * strings: frame counts, samples, WAV bytes, pauses, chunks and error texts. A string is cut into
 * pieces, turned into ids and durations, and spoken as 600 samples a frame at 24 kHz, so one frame
 * lasts 25 ms; much of the arithmetic below rests on that ratio. Tests that speak build the hub
 * fixture first and hand its root to the manager, which loads its models on the first synthesis
 * call.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>

#include "speech/TTS/KokoroAne/Engine/KokoroAneManager.hpp"
#include "tests/speech/TTS/KokoroAne/Engine/KokoroEngineHub.hpp"

namespace {

using namespace vd::speech;
using namespace std::chrono_literals;
using vd::speech::test::kKokoroRepo;
using vd::speech::test::kokoroFailure;

using vd::speech::test::le32;
// Low byte first, as WAV stores its numbers. The bytes are promoted to int for the shift, hence
// the cast back. Bounds are not checked, so a caller asserts the length beforehand.
std::uint16_t le16(const std::vector<std::uint8_t>& data, std::size_t at) {
    return static_cast<std::uint16_t>(data[at] | data[at + 1] << 8);
}
// Copies exactly four bytes, since RIFF tags carry no terminating zero.
std::string text(const std::vector<std::uint8_t>& data, std::size_t at) {
    return std::string(reinterpret_cast<const char*>(data.data()) + at, 4);
}
// The 0LL seed makes the addition run in long long; a plain 0 would add in int.
long long sum(const std::vector<std::int32_t>& values) { return std::accumulate(values.begin(), values.end(), 0LL); }
std::string repeated(const std::string& unit, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += unit;
    return out;
}

TEST(KokoroAneManagerTest, APhonemeStringBecomesWavOfItsFrames) {
    vd::speech::test::KokoroEngineHub fixture;
    KokoroAneManager manager(KokoroAneVariant::english, std::nullopt, fixture.root());
    // Constructing a manager loads nothing; the first successful synthesis below does.
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(manager.defaultDadez(), "af_heart");

    // 511 scalars are one piece too many for the vocabulary (no chunking here).
    EXPECT_EQ(kokoroFailure([&] { manager.synthesizeFromPhonemes(repeated("abc", 170) + "a"); }),
              "KokoroAne phoneme sequence has 511 characters (max 510).");

    // 170 × 3 = 510 scalars, the longest string that is still accepted.
    const std::string phonemes = repeated("abc", 170);
    const auto detailed = manager.synthesizeFromPhonemesDetailed(phonemes);
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_EQ(detailed.phonemes, phonemes);
    EXPECT_EQ(detailed.normalizedText, std::nullopt);
    // The 510 phonemes plus one boundary id at either end.
    EXPECT_EQ(detailed.encoderTokens, 512);
    EXPECT_EQ(detailed.acousticFrames, sum(detailed.predictedDurations));

    const auto wav = manager.synthesizeFromPhonemes(phonemes);
    // The checks below read fixed offsets of the 44-byte header, so a shorter buffer has to end
    // the test here.
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(text(wav, 0), "RIFF");
    EXPECT_EQ(text(wav, 8), "WAVE");
    EXPECT_EQ(text(wav, 12), "fmt ");
    EXPECT_EQ(le16(wav, 20), 1);  // PCM
    EXPECT_EQ(le16(wav, 22), 1);  // mono
    EXPECT_EQ(le32(wav, 24), 24000u);
    // 24000 samples a second × 1 channel × 2 bytes.
    EXPECT_EQ(le32(wav, 28), 48000u);
    EXPECT_EQ(le16(wav, 32), 2);
    EXPECT_EQ(le16(wav, 34), 16);
    EXPECT_EQ(text(wav, 36), "data");
    // A frame is 600 samples of two bytes, hence 1200. The durations come from the earlier call,
    // so this also needs both calls to predict the same lengths.
    EXPECT_EQ(le32(wav, 40), static_cast<std::uint32_t>(1200 * sum(detailed.predictedDurations)));
    EXPECT_EQ(wav.size(), 44u + le32(wav, 40));
    // Samples go out as they are: a frame's F0 of 100 or more is full scale.
    EXPECT_EQ(le16(wav, 44), 32767);
}

TEST(KokoroAneManagerTest, AnOverLongPieceIsSplitAtItsPauseAndThePauseIsSilent) {
    // "a" lasts 1,000 frames, every other id one.
    vd::speech::test::KokoroEngineHub fixture({"(input_ids == 1).float() * 999.0 + 1.0"});
    KokoroAneManager manager(KokoroAneVariant::english, std::nullopt, fixture.root());
    // At 25 ms a frame the comma gets 10 frames.
    manager.setPunctuationPauses({{",", 250ms}});

    // Without a pause there is nowhere to cut.
    EXPECT_EQ(kokoroFailure([&] { manager.synthesizeFromPhonemesDetailed("abab"); }),
              "KokoroAne PostAlbert produced T_a=2004 frames > MAX_FRAMES=2000. Chunk the input.");

    // 1 + 1000 + 1 + 10 + 1000 + 1 + 1 frames: over the cap, so cut after
    // the comma and the halves joined.
    const auto result = manager.synthesizeFromPhonemesDetailed("ab,ab");
    EXPECT_EQ(result.phonemes, "ab,ab");
    // Both halves are wrapped in their own pair of zeros, so five phonemes give nine ids: five for
    // "ab," and four for "ab".
    EXPECT_EQ(result.inputIds, (std::vector<std::int32_t>{0, 1, 2, 5, 0, 0, 1, 2, 0}));
    EXPECT_EQ(result.predictedDurations, (std::vector<std::int32_t>{1, 1000, 1, 10, 1, 1, 1000, 1, 1}));
    // The halves have 1013 and 1003 frames. Their sum is above 2000, so the cap binds a single
    // model run and not the joined result.
    EXPECT_EQ(result.acousticFrames, 2016);
    ASSERT_EQ(result.samples.size(), 2016u * 600u);
    // The comma holds frames 1002…1011; all but its edge frames are silent.
    for (std::size_t frame = 1000; frame < 1014; ++frame) {
        // Looks at the middle of the frame. The comma starts after 1 + 1000 + 1 = 1002 frames; the
        // loop begins two frames before it and ends two after it, so silence leaking into a
        // neighbour would show.
        const float sample = result.samples[frame * 600 + 300];
        if (frame >= 1003 && frame <= 1010) {
            EXPECT_EQ(sample, 0.0F) << frame;
        } else {
            EXPECT_NE(sample, 0.0F) << frame;
        }
    }
}

TEST(KokoroAneManagerTest, PausesBecomeWholeFramesWithinTheCap) {
    // Worked at 25 ms a frame: 37.5 ms is 1.5 and becomes 2, 12 ms is 0.48 and is raised to 1, 60
    // s is 2400 and is capped at 2000. Negative and NaN lengths end at the minimum, infinity at
    // the cap.
    const std::vector<std::pair<std::chrono::duration<double>, std::int32_t>> cases{
        {0s, 1},
        {12ms, 1},
        {37.5ms, 2},
        {250ms, 10},
        {60s, 2000},
        {-1s, 1},
        {std::chrono::duration<double>(std::nan("")), 1},
        {std::chrono::duration<double>(INFINITY), 2000}};
    for (const auto& [length, frames] : cases) {
        EXPECT_EQ(KokoroAneManager::pauseFrames(length), frames) << length.count();
    }
    KokoroAneManager manager(KokoroAneVariant::french);
    manager.setPunctuationPauses({{",", 250ms}, {"…", 1s}});
    // The table is kept in frames, not in durations: 1 s is 40.
    EXPECT_EQ(manager.punctuationPauses(), (KokoroAnePauses::PauseTable{{",", 10}, {"…", 40}}));
    // Setting replaces the whole table, so an empty one switches the pauses off.
    manager.setPunctuationPauses({});
    EXPECT_TRUE(manager.punctuationPauses().empty());
    EXPECT_EQ(manager.defaultDadez(), "ff_siwis");
}

TEST(KokoroAneManagerTest, ChunksAreCutByScalarsAtBoundariesWithTheirSourcesRebased) {
    // 510 scalars, some of two bytes, are one chunk.
    const std::string full = repeated("əb", 255);
    // The string has 765 bytes but 510 scalars; a limit counted in bytes would split it.
    const auto one = KokoroAneManager::chunks(full);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].phonemes, full);
    EXPECT_EQ(one[0].sources, std::nullopt);

    // 300 + ", " + 300: cut after the comma, each piece trimmed; the comma's
    // source stays with the first piece, the later one moves to the second.
    const std::string text = repeated("ə", 300) + ", " + repeated("b", 299) + ".";
    // Keys are scalar positions in the uncut text. The second piece starts at 302, so its full
    // stop moves from 601 to 299. The blank at 301 is trimmed away and its entry goes with it.
    const KokoroAnePauses::SourceMap sources{{300, "，"}, {301, " "}, {601, "。"}};
    const auto two = KokoroAneManager::chunks(text, &sources);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].phonemes, repeated("ə", 300) + ",");
    EXPECT_EQ(two[0].sources, (KokoroAnePauses::SourceMap{{300, "，"}}));
    EXPECT_EQ(two[1].phonemes, repeated("b", 299) + ".");
    EXPECT_EQ(two[1].sources, (KokoroAnePauses::SourceMap{{299, "。"}}));

    // Blanks alone give no piece at all, not one empty piece.
    EXPECT_TRUE(KokoroAneManager::chunks("   ").empty());
}

TEST(KokoroAneManagerTest, TheDefaultVoiceIsTakenAsItComesAndCleanupReloads) {
    vd::speech::test::KokoroEngineHub fixture;
    KokoroAneManager manager(KokoroAneVariant::english, std::nullopt, fixture.root());
    manager.setDefaultDadez("af_nobody");
    EXPECT_TRUE(kokoroFailure([&] {
                    manager.synthesizeFromPhonemesDetailed("ab");
                }).starts_with("KokoroAne dadez 'af_nobody' is not available for the english variant."));
    // A voice named in the call takes precedence, so the unknown default is not looked up.
    EXPECT_EQ(manager.synthesizeFromPhonemesDetailed("ab", "af_heart").acousticFrames, 7);

    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    // No explicit reload is needed after a clean-up: the synthesis call loads the set again.
    EXPECT_EQ(manager.synthesizeFromPhonemesDetailed("ab", "af_heart").acousticFrames, 7);
    EXPECT_TRUE(manager.isAvailable());

    // A store handed in is used as it is, whatever the other arguments say.
    auto store = std::make_shared<KokoroAneModelStore>(fixture.root(), KokoroAneComputeUnits::defaultUnits(),
                                                       KokoroAneVariant::english, KokoroAneVersion::legacy);
    // A v3 store refuses cpuOnly routing, so the synthesis below can succeed only if the settings
    // of the shared legacy store are the ones that count.
    KokoroAneManager shared(KokoroAneVariant::english, std::nullopt, std::nullopt, KokoroAneComputeUnits::cpuOnly(),
                            store, KokoroAneVersion::v3);
    EXPECT_EQ(shared.store(), store);
    EXPECT_EQ(shared.synthesizeFromPhonemesDetailed("ab").acousticFrames, 7);
    EXPECT_TRUE(store->isLoaded());
}

}  // namespace
