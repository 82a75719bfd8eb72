// Whole-recording chunk windows: their geometry, and frames equal to the
// whole recording's features although they are computed window by window.

#include <random>

#include <gtest/gtest.h>

#include "speech/Diarizer/Sortformer/SortformerFeatureLoader.hpp"
#include "speech/Shared/AudioMelSpectrogram.hpp"
#include "tests/speech/Diarizer/SpeakerCacheReference.hpp"

namespace vd::speech {
namespace {

// Samples giving FRAMES centred mel frames.
std::size_t samplesFor(std::int64_t frames) { return static_cast<std::size_t>((frames - 1) * 160 - 112); }

// With 48 core frames per window, 1,000 frames need 21 windows: 20 full cores reach frame 960 and
// the last holds the other 40. A window with both contexts complete spans 8 + 48 + 56 = 112
// frames.
TEST(SortformerFeatureLoaderTest, WindowsTileTheFeaturesWithTheirContexts) {
    std::mt19937 random(3);
    const auto audio = test::randomValues(random, samplesFor(1000));
    SortformerFeatureLoader loader(SortformerConfig::fastV2_1(), audio);
    EXPECT_EQ(loader.featLength, 1000);
    EXPECT_EQ(loader.featSeqLength, 1000);
    EXPECT_EQ(loader.numChunks, 21);
    EXPECT_EQ(loader.lc, 8);
    EXPECT_EQ(loader.rc, 56);
    EXPECT_EQ(loader.chunkLen, 48);

    AudioMelSpectrogram whole;  // centred, pre-emphasis 0.97, floor 2^−24 added, symmetric Hann
    const auto features = whole.computeFlatTransposed(audio, 0, AudioMelSpectrogram::PaddingMode::center);
    ASSERT_EQ(features.melLength, 1000);

    std::vector<SortformerFeatureLoader::Window> windows;
    std::int64_t core = 0;
    // endFeat is where the core just served ends, so at the top of a pass core holds the next
    // core's first frame. Window 1 has core 48 and left offset 8, so its rows start at frame 40 of
    // the recording.
    while (auto window = loader.next()) {
        const std::int64_t first = core - window->leftOffset;
        const std::int64_t length = window->chunkLength;
        // The size is asserted first because std::equal reads as many values from features.mel as
        // the window holds. The values must match exactly, with no tolerance.
        ASSERT_EQ(window->chunkFeatures.size(), static_cast<std::size_t>(length * 128));
        ASSERT_TRUE(
            std::equal(window->chunkFeatures.begin(), window->chunkFeatures.end(), features.mel.begin() + first * 128))
            << "window " << windows.size();
        core = loader.endFeat;
        windows.push_back(std::move(*window));
    }
    ASSERT_EQ(windows.size(), 21u);
    EXPECT_EQ(windows.front().leftOffset, 0);
    // Nothing precedes frame 0, so the first window is 0 + 48 + 56 = 104 frames long.
    EXPECT_EQ(windows.front().rightOffset, 56);
    EXPECT_EQ(windows.front().chunkLength, 104);
    EXPECT_EQ(windows[1].leftOffset, 8);
    EXPECT_EQ(windows.back().leftOffset, 8);
    EXPECT_EQ(windows.back().rightOffset, 0);
    EXPECT_EQ(windows.back().chunkLength, 48);  // 8 context + core 960 ..< 1000
    EXPECT_EQ(core, 1000);
    EXPECT_FALSE(loader.next());
}

TEST(SortformerFeatureLoaderTest, ShortAndEmptyAudio) {
    std::mt19937 random(4);
    // 1,600 samples give 11 frames, less than one core, so a single window takes them all without
    // context.
    const auto audio = test::randomValues(random, 1600);
    SortformerFeatureLoader shortLoader(SortformerConfig::highContextV2_1(), audio);
    const auto window = shortLoader.next();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->leftOffset, 0);
    EXPECT_EQ(window->rightOffset, 0);
    EXPECT_EQ(window->chunkLength, 11);
    EXPECT_FALSE(shortLoader.next());

    SortformerFeatureLoader empty(SortformerConfig::fastV2_1(), {});
    EXPECT_EQ(empty.numChunks, 0);
    EXPECT_EQ(empty.featLength, 0);
    // featSeqLength is 1 even without audio; numChunks and featLength are the values that show
    // there is nothing to read.
    EXPECT_EQ(empty.featSeqLength, 1);
    EXPECT_FALSE(empty.next());
}

}  // namespace
}  // namespace vd::speech
