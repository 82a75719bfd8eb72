/*
 * Drives the Kokoro and Quenmar speakers from their options through prepare() to finished audio,
 * with models and word lists coming from hub fixtures. Options are fixed before a speaker is
 * built, and speech needs a completed prepare(). Phonemes go straight to synthesis, while text is
 * first turned into phonemes; both paths can return samples or WAV bytes, and the tests check that
 * these agree. Request counts on the hub show when nothing was fetched.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "speech/Kokoro.hpp"
#include "speech/Quenmar.hpp"
#include "tests/speech/TTS/KokoroAne/Engine/KokoroEngineHub.hpp"
#include "tests/speech/TTS/KokoroAne/Engine/KokoroFrontEndFiles.hpp"
#include "tests/speech/TTS/Quenmar/Engine/QuenmarTextHub.hpp"

namespace {

using vd::speech::KokoroSpeaker;
using vd::speech::QuenmarSpeaker;

// The four bytes carry no terminating zero, so the length is passed explicitly. The caller must
// make sure that at + 4 lies within the buffer.
std::string header(const std::vector<std::uint8_t>& wav, std::size_t at) {
    return std::string(reinterpret_cast<const char*>(wav.data()) + at, 4);
}

TEST(KokoroFront, PreparesFromTheHubAndSpeaksPhonemesAndTextThreeWays) {
    vd::speech::test::KokoroEngineHub fixture;
    using vd::speech::test::kFrontEndRepo;
    // The word "zed" is known only to the neural model, and the lexicon put in below has "ab" and
    // "cab", so the phonemes show which source answered.
    vd::speech::test::serveEnglishG2P(fixture.hub, {{"zed", {"c", "a"}}});
    fixture.hub.put(kFrontEndRepo, "us_lexicon_cache.json",
                    vd::speech::test::lexiconCache({{"ab", {"a", "b"}}, {"cab", {"c", "a", "b"}}}));
    fixture.hub.put(vd::speech::test::kKokoroRepo, "ANE/af_bella.bin", vd::speech::test::tinyPackBytes(0.25F));
    auto options = KokoroSpeaker::Options::defaults();
    options.modelsRoot = fixture.root();
    // At 24000 samples a second and 600 samples a frame, a frame lasts 25 ms, so this pause comes
    // to 10 frames.
    options.punctuationPauses = {{",", std::chrono::milliseconds(250)}};
    options.warmVoices = {"af_bella"};
    KokoroSpeaker speaker(options);
    // Set before prepare() on purpose: the pronunciations must still be in force afterwards.
    speaker.setEnglishPronunciations({{"bob", "bab"}});
    EXPECT_FALSE(speaker.isPrepared());
    EXPECT_THROW(speaker.speak("ab"), std::logic_error);

    std::mutex lock;
    std::vector<double> fractions;
    speaker.prepare([&](double f) {
        // The lock guards the list against callbacks on several threads. It is read without the
        // lock once prepare() has returned.
        std::lock_guard guard(lock);
        fractions.push_back(f);
    });
    EXPECT_TRUE(speaker.isPrepared());
    ASSERT_FALSE(fractions.empty());
    EXPECT_EQ(fractions.back(), 1.0);
    for (const double f : fractions) EXPECT_TRUE(f >= 0.0 && f <= 1.0) << f;

    const auto speech = speaker.speakDetailed("ab,b");
    // Ids 0 1 2 5 2 0: 1 + 2 + 3 + 10 (the comma's pause) + 3 + 1 frames.
    EXPECT_EQ(speech.predictedDurations, (std::vector<std::int32_t>{1, 2, 3, 10, 3, 1}));
    EXPECT_EQ(speech.samples.size(), 20u * 600u);
    EXPECT_EQ(speech.sampleRate, 24000);
    EXPECT_GT(speech.modelMilliseconds, 0.0);
    EXPECT_EQ(speaker.speak("ab,b"), speech.samples);
    const auto wav = speaker.speakWav("ab,b");
    EXPECT_EQ(header(wav, 0), "RIFF");
    EXPECT_EQ(header(wav, 8), "WAVE");
    // A 44-byte header, then two bytes for each of the 600 samples in a frame: 44 + 24000 bytes.
    EXPECT_EQ(wav.size(), 44u + 20u * 1200u);

    // Searching with rfind at position 0 tests whether the message begins with this text; what
    // follows it is left open.
    EXPECT_EQ(vd::speech::test::kokoroFailure([&] {
                  speaker.speak("ab", "af_nobody");
              }).rfind("KokoroAne dadez 'af_nobody' is not available for the english variant.", 0),
              0u);

    // Text: the lexicon, the caller's pronunciation given before prepare(),
    // and the neural model for the rest; the warm voice is already there.
    const auto requests = fixture.hub.requestCount();
    const auto spoken = speaker.speakTextDetailed("Ab, cab bob zed", "af_bella");
    EXPECT_EQ(spoken.normalizedText, "Ab, cab bob zed");
    EXPECT_EQ(spoken.phonemes, "ab, cab bab ca");
    EXPECT_EQ(speaker.phonemesOf("Ab, cab bob zed"), spoken.phonemes);
    EXPECT_EQ(speaker.speakText("Ab, cab bob zed", "af_bella"), spoken.samples);
    EXPECT_EQ(speaker.speakTextWav("Ab, cab bob zed", "af_bella").size(), 44u + spoken.samples.size() * 2);
    // Speaking text has fetched nothing more, because prepare() already loaded the voice named in
    // warmVoices.
    EXPECT_EQ(fixture.hub.requestCount(), requests);
    // A new set replaces the old one: "bob" is no longer known to anyone.
    speaker.setEnglishPronunciations({{"zed", "bb"}});
    // The caller's entry for "zed" now wins over the neural model's "ca", and the unknown "bob" is
    // left out without an error.
    EXPECT_EQ(speaker.phonemesOf("bob zed"), "bb");
}

TEST(QuenmarFront, RefusesWhatTheModelsCannotDoAndSpeaksTheRest) {
    vd::speech::test::QuenmarTextHub fixture;
    auto gpu = QuenmarSpeaker::Options::defaults();
    gpu.modelsRoot = fixture.root();
    gpu.computeUnits = vd::ml::ComputeUnits::cpuAndGPU;
    QuenmarSpeaker refused(gpu);
    EXPECT_EQ(vd::speech::test::quenmarFailure([&] { refused.prepare(); }),
              "Quenmar does not support compute units cpuAndGPU: the LSTMs abort on the GPU. Use .cpuOnly or "
              ".cpuAndNeuralEngine.");
    // The compute units are refused before anything is requested from the hub.
    EXPECT_EQ(fixture.hub.requestCount(), 0u);

    auto options = QuenmarSpeaker::Options::defaults();
    options.modelsRoot = fixture.root();
    options.version = QuenmarSpeaker::Options::Version::v1_0;
    QuenmarSpeaker speaker(options);
    speaker.prepare();
    // The voice is checked against the chosen version, and the message tells the caller which
    // version does have it.
    EXPECT_EQ(vd::speech::test::quenmarFailure([&] { speaker.speak("ab", "bm_fable"); }),
              "Quenmar 1.0 has no dadez bm_fable; v1.2 has af_heart, bf_isabella, am_puck and bm_fable.");
    EXPECT_EQ(vd::speech::test::quenmarFailure([&] { speaker.speak("xyz"); }),
              "Quenmar input processing failed: no speakable phonemes in input");
    const auto samples = speaker.speak("ab", std::nullopt, 1.0F, 9);
    // Seven frames of 600 samples, so 4200 samples and a WAV of 44 + 8400 bytes.
    EXPECT_EQ(samples.size(), 7u * 600u);
    const auto wav = speaker.speakWav("ab", std::nullopt, 1.0F, 9);
    EXPECT_EQ(header(wav, 0), "RIFF");
    EXPECT_EQ(wav.size(), 44u + samples.size() * 2);

    EXPECT_EQ(speaker.phonemesOf("ab zed"), "ab aTtb");
    // Speaking text must equal speaking its phonemes. The two are separate runs, so voice, speed
    // and the final argument are kept the same in both calls.
    EXPECT_EQ(speaker.speakText("ab zed", std::nullopt, 1.0F, 9), speaker.speak("ab aTtb", std::nullopt, 1.0F, 9));
    EXPECT_EQ(speaker.speakTextWav("ab zed", std::nullopt, 1.0F, 9).size(),
              44u + speaker.speakText("ab zed", std::nullopt, 1.0F, 9).size() * 2);
}

}  // namespace
