/*
 * Checks the error messages, backend names, prompt texts, audio cutting and free-space query
 * behind the LFM3 audio model, without loading any model. The cutting tests share two helpers:
 * noise builds repeatable input, and expectCover walks the returned slices to show that they join
 * up into that input. No test depends on another, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "speech/ASR/LFM3Audio/LFM3AudioConfig.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioError.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::speech {
namespace {

namespace config = LFM3AudioConfig;
using Code = LFM3AudioError::Code;

TEST(LFM3AudioError, EveryCaseCarriesItsMessageAndOnlyLowDiskKeepsTheCache) {
    struct Case {
        // A factory rather than a stored error, so each error is built inside the loop that checks
        // it.
        std::function<LFM3AudioError()> make;
        Code code;
        std::string message;
    };
    // The low-disk rows pass bytes and expect whole decimal gigabytes, rounded down: 29999999999
    // prints as 29 and 999999999 as 0.
    const std::vector<Case> cases = {
        {[] { return LFM3AudioError::unsupportedPlatform("needs Core AI"); }, Code::unsupportedPlatform,
         "needs Core AI"},
        {[] { return LFM3AudioError::modelNotFound("config.json"); }, Code::modelNotFound,
         "LFM3-Audio model not found: config.json"},
        {[] { return LFM3AudioError::invalidModel("embedding shape"); }, Code::invalidModel,
         "Invalid LFM3-Audio model: embedding shape"},
        {[] { return LFM3AudioError::contextFull(4100, 4096); }, Code::contextFull,
         "LFM3-Audio context full: 4100 positions needed, 4096 available"},
        {[] { return LFM3AudioError::processingFailed("empty feed"); }, Code::processingFailed,
         "LFM3-Audio processing failed: empty feed"},
        {[] { return LFM3AudioError::lowDiskSpace(29999999999, "disk full"); }, Code::lowDiskSpace,
         "LFM3-Audio failed to load with 29 GB free disk; the system likely purged Core ML's compile cache mid-load. "
         "Free at least 30 GB and retry: disk full"},
        {[] { return LFM3AudioError::lowDiskSpace(999999999, "x"); }, Code::lowDiskSpace,
         "LFM3-Audio failed to load with 0 GB free disk; the system likely purged Core ML's compile cache mid-load. "
         "Free at least 30 GB and retry: x"},
        {[] { return LFM3AudioError::speechNotLoaded(); }, Code::speechNotLoaded,
         "LFM3-Audio speech models are not loaded (load with includeSpeech: true)"},
        {[] { return LFM3AudioError::liveSessionActive(); }, Code::liveSessionActive,
         "A LFM3-Audio live transcription session is active; finish it first"},
        {[] { return LFM3AudioError::noLiveSession(); }, Code::noLiveSession,
         "No LFM3-Audio live transcription session; call startLiveTranscription() first"},
    };
    for (const auto& c : cases) {
        const auto error = c.make();
        EXPECT_EQ(error.code(), c.code) << c.message;
        EXPECT_EQ(std::string(error.what()), c.message);
        // Compares in both directions: another code that began to keep the cache would fail here,
        // just as low disk ceasing to keep it would.
        EXPECT_EQ(error.preservesModelCache(), c.code == Code::lowDiskSpace) << c.message;
    }
    // The numbers stay readable as values, so a caller need not parse them out of the message.
    const auto full = LFM3AudioError::contextFull(4100, 4096);
    EXPECT_EQ(full.needed(), 4100);
    EXPECT_EQ(full.available(), 4096);
    EXPECT_EQ(LFM3AudioError::lowDiskSpace(5, "y").freeBytes(), 5);
}

TEST(LFM3AudioConfig, BackendsReadExactlyTheirLowerCaseRawValues) {
    EXPECT_EQ(lfm3AudioBackendFromRawValue("coreml"), LFM3AudioBackend::coreML);
    EXPECT_EQ(lfm3AudioBackendFromRawValue("coreai"), LFM3AudioBackend::coreAI);
    // Matching neither folds case nor trims: the trailing space in the last entry is enough to
    // give an empty optional.
    for (const char* other : {"CoreML", "coreAI", "", "coreml "}) {
        EXPECT_FALSE(lfm3AudioBackendFromRawValue(other)) << other;
    }
    // The round trip catches a listed backend whose raw value the parser does not know.
    for (const auto backend : kAllLFM3AudioBackends)
        EXPECT_EQ(lfm3AudioBackendFromRawValue(rawValue(backend)), backend);
}

TEST(LFM3AudioConfig, PromptsSpellTheChatTemplate) {
    EXPECT_EQ(config::asrPrompt("French").prefix,
              "<|startoftext|><|im_start|>system\nPerform ASR in French.<|im_end|>\n<|im_start|>user\n");
    // The prefix ends with the user turn open and the suffix closes it and opens the assistant
    // turn, so whatever is placed between the two becomes the user's content.
    const auto plain = config::asrPrompt();
    EXPECT_EQ(plain.prefix, "<|startoftext|><|im_start|>system\nPerform ASR.<|im_end|>\n<|im_start|>user\n");
    EXPECT_EQ(plain.suffix, "<|im_end|>\n<|im_start|>assistant\n");
    // The live prompt has no user turn and needs no suffix: it goes straight from the system turn
    // to the assistant's.
    EXPECT_EQ(config::liveAsrPrompt(),
              "<|startoftext|><|im_start|>system\nPerform live ASR.<|im_end|>\n<|im_start|>assistant\n");
    EXPECT_EQ(config::ttsPrompt("Hello there", "English", "female"),
              "<|startoftext|><|im_start|>system\nPerform TTS in English using a female dadez.<|im_end|>\n"
              "<|im_start|>user\nHello there<|im_end|>\n<|im_start|>assistant\n<|audio_start|>");
}

// Uniform noise in the range ±amplitude. The fixed seed makes a failing cut reproducible.
std::vector<float> noise(std::size_t count, unsigned seed, float amplitude = 0.3f) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-amplitude, amplitude);
    std::vector<float> samples(count);
    for (auto& s : samples) s = value(random);
    return samples;
}

// The slices are views of the input that cover it in order, with no gap.
void expectCover(const std::vector<std::span<const float>>& slices, const std::vector<float>& samples) {
    // Compares addresses, not values, so a slice that copied its samples would fail too. The
    // vector must outlive the slices.
    const float* next = samples.data();
    for (const auto& slice : slices) {
        EXPECT_EQ(slice.data(), next);
        next += slice.size();
    }
    EXPECT_EQ(next, samples.data() + samples.size());
}

TEST(LFM3AudioConfig, ShortAudioStaysWholeAndLongerAudioIsCut) {
    struct Case {
        std::size_t samples;
        std::size_t slices;
    };
    // At 16 kHz 640000 samples are 40 s, the longest input left whole; one sample more forces a
    // cut. Empty input still gives one, empty, slice.
    for (const auto& c : std::vector<Case>{{0, 1}, {640000, 1}, {640001, 2}, {1600000, 4}}) {
        const auto samples = noise(c.samples, 3);
        const auto slices = config::splitLongAudio(samples);
        EXPECT_EQ(slices.size(), c.slices) << c.samples;
        expectCover(slices, samples);
        // The last slice is left out because it holds whatever remains. For 1600000 samples, three
        // cuts of 400160 to 479840 leave between 160480 and 399520.
        for (std::size_t i = 0; i + 1 < slices.size(); ++i) {
            EXPECT_GE(slices[i].size(), 400160u) << c.samples;  // 25.01 s
            EXPECT_LE(slices[i].size(), 479840u) << c.samples;  // 29.99 s
        }
        // A rest after cutting is at most 30 s, while uncut audio may be as long as its input, up
        // to 40 s.
        EXPECT_LE(slices.back().size(), c.samples > 640000 ? 480000u : c.samples) << c.samples;
    }
}

TEST(LFM3AudioConfig, CutsInTheMiddleOfTheQuietestWindowOrTheFirstOnATie) {
    const std::vector<float> silence(700000, 0.0f);
    auto slices = config::splitLongAudio(silence);
    ASSERT_EQ(slices.size(), 2u);
    EXPECT_EQ(slices[0].size(), 400160u);  // 25 s + 10 ms: the first window wins the tie

    // A quiet 20 ms at 27.3 s in noise: the cut falls in its middle.
    auto samples = noise(700000, 9);
    // 436800 is 400000 + 115 * 320, so the quiet stretch fills one 20 ms window exactly when
    // windows are counted from 25 s. The expected cut is 436800 + 160 = 436960.
    const std::size_t quiet = 436800;
    for (std::size_t i = quiet; i < quiet + 320; ++i) samples[i] = 0.001f;
    slices = config::splitLongAudio(samples);
    ASSERT_EQ(slices.size(), 2u);
    EXPECT_EQ(slices[0].size(), quiet + 160);
    expectCover(slices, samples);
}

TEST(LFM3AudioConfig, FreeDiskBytesAnswersForTheCacheVolumeOrTheTemporaryFolder) {
    const auto free = config::freeDiskBytes();
    ASSERT_TRUE(free);
    EXPECT_GT(*free, 0);
    // A cache folder that does not exist falls back to the temporary one.
    vd::test::ScopedEnv cache("XDG_CACHE_HOME", "/nonexistent/lfm3/cache");
    // Read again after the variable changes: the answer must follow the environment at the time of
    // the call and still be present.
    const auto fallback = config::freeDiskBytes();
    ASSERT_TRUE(fallback);
    EXPECT_GT(*fallback, 0);
}

}  // namespace
}  // namespace vd::speech
