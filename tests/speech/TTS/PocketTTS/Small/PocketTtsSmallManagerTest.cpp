// The manager as an embedding program uses it: a pack of the real
// architecture published on a loopback model hub, downloaded and loaded by
// initialize(), spoken to samples, WAV bytes and files (read back by
// ffprobe and ffmpeg), streams and sessions, with its voices conditioned
// once per load, and every refusal.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <regex>

#include "platform/exec/Executor.hpp"
#include "speech/PocketTts.hpp"
#include "speech/TTS/Shared/AudioPostProcessor.hpp"
#include "tests/speech/TTS/PocketTTS/Pipeline/PocketTtsTestSupport.hpp"
#include "tests/speech/TTS/PocketTTS/Small/SmallPack.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "tests/support/MediaProbe.hpp"
#include "tests/support/TempHome.hpp"

namespace {

namespace fs = std::filesystem;
namespace small = vd::test::small;
using vd::speech::PocketTTSError;
using vd::speech::PocketTtsSmallManager;
using vd::speech::PocketTtsSmallMimiPrecision;
using vd::speech::PocketTtsSmallModel;
using vd::test::FakeModelHub;
using LoadError = vd::speech::PocketTtsConstantsLoader::LoadError;

// A pack is built once for the suite, published under two hub folders, and fetched by initialize
// into a home that belongs to each test. Most checks then compare the manager's outputs with one
// another: a fixed seed repeats the same speech, so samples, WAV bytes, files, streams and
// sessions can be held against each other. What happened on the way is read from the log, the
// hub's request count and the files on disk. The last test leaves the manager aside and compares
// the shared de-essing filter with its own written-out arithmetic.
constexpr const char* kSentence = "The quick fox jumps over the lazy dog.";

const auto failure = vd::test::pocket::pocketErrorText;

class SmallManager : public ::testing::Test {
protected:
    // Building the pack once keeps it out of each test's cost. Tests may delete files from the
    // downloaded copy under root, but this one has to stay whole, since SetUp publishes it again
    // every time.
    static void SetUpTestSuite() {
        built_ = new vd::test::TempHome();
        const auto pack = built_->path() / "pack";
        small::writePack(pack);
        small::writeSeededSnapshotVoice(pack, "alba", small::Geometry(), 6, 40);
        // Stored as conditioning, so it has to be run through the model before it can speak,
        // unlike alba, which is stored as a finished snapshot. The caching test needs a voice of
        // this kind.
        small::writeConditioningVoice(pack, "Zed", small::Geometry(), 9, 41);
        small::writeConditioningVoice(pack, "ab", small::Geometry(), 4, 42);
        // Gives the sembrik pack the default voice it requires. The same folder is published for
        // English, so "default" appears in that pack's voice list too.
        fs::copy_file(pack / "constants_bin" / "alba.safetensors", pack / "constants_bin" / "default.safetensors");
    }
    static void TearDownTestSuite() {
        delete built_;
        built_ = nullptr;
    }
    static fs::path built() { return built_->path() / "pack"; }

    void SetUp() override {
        // One built pack serves under both remote names; what differs between the two models in
        // these tests is the manager's own handling.
        hub.putFolder(vd::test::small::kRepository, "v4/english_2m_2026-10/", built());
        hub.putFolder(vd::test::small::kRepository, "sembrik/sembrik-31m-en/", built());
    }

    // Returns a manager that is already initialized. The first call in a test downloads the pack
    // into root; later calls for the same model find it there.
    std::unique_ptr<PocketTtsSmallManager> manager(
        PocketTtsSmallModel model = PocketTtsSmallModel::english2m,
        PocketTtsSmallMimiPrecision precision = PocketTtsSmallMimiPrecision::fp16Fused) {
        auto options = PocketTtsSmallManager::Options::defaults();
        options.mimiPrecision = precision;
        auto tts = std::make_unique<PocketTtsSmallManager>(model, options);
        tts->initialize(root);
        return tts;
    }
    fs::path packFolder(const std::string& sub = "v4/english_2m_2026-10") const {
        return root / "Models" / "pocket-tts" / sub;
    }

    static inline vd::test::TempHome* built_ = nullptr;
    // The order matters: env needs the hub, and root needs env's home.
    FakeModelHub hub{vd::test::small::kRepository};
    vd::test::HubEnvironment env{hub};
    fs::path root = env.home() / "tts";
};

TEST_F(SmallManager, RefusesEverythingBeforeAPackIsLoaded) {
    PocketTtsSmallManager english(PocketTtsSmallModel::english18m);
    EXPECT_EQ(english.defaultDadez(), "alba");
    EXPECT_EQ(PocketTtsSmallManager(PocketTtsSmallModel::sembrik31m).defaultDadez(), "default");
    auto options = PocketTtsSmallManager::Options::defaults();
    // A voice named in the options wins over the one the model would choose.
    options.defaultDadez = "Zed";
    EXPECT_EQ(PocketTtsSmallManager(PocketTtsSmallModel::english7m, options).defaultDadez(), "Zed");
    EXPECT_FALSE(english.isInitialized());
    EXPECT_FALSE(english.arch());
    EXPECT_EQ(english.mimiPrecision(), PocketTtsSmallMimiPrecision::fp16Fused);
    // The text in the middle is the error's payload, set into the fixed frame "Model ... not
    // found".
    const std::string message = "Model PocketTTS small model not initialized not found";
    const auto notFound = PocketTTSError::Code::modelNotFound;
    EXPECT_EQ(failure([&] { english.availableVoices(); }, notFound), message);
    EXPECT_EQ(failure([&] { english.makeSession(); }, notFound), message);
    EXPECT_EQ(failure([&] { english.synthesizeStreaming("Hi."); }, notFound), message);
    EXPECT_EQ(failure([&] { english.synthesizeSamples("Hi."); }, notFound), message);
    EXPECT_EQ(failure([&] { english.synthesize("Hi."); }, notFound), message);
    EXPECT_EQ(failure([&] { english.synthesizeToFile("Hi.", root / "x.wav"); }, notFound), message);
    // The refusal comes before the output is opened, so no empty file is left behind.
    EXPECT_FALSE(fs::exists(root / "x.wav"));
}

TEST_F(SmallManager, InitializesFromTheHubAndSpeaksToSamplesBytesAndFiles) {
    auto owned = manager();
    auto& tts = *owned;
    EXPECT_TRUE(tts.isInitialized());
    ASSERT_TRUE(tts.arch());
    EXPECT_EQ(tts.arch()->dModel, 64);
    // Byte order puts capitals first, hence "Zed" before "ab". The list joins the voices folder
    // with those stored in constants_bin.
    EXPECT_EQ(tts.availableVoices(), (std::vector<std::string>{"Zed", "ab", "alba", "default"}));
    EXPECT_TRUE(fs::exists(packFolder() / "voices" / "Zed.safetensors"));
    EXPECT_TRUE(env.log().containsPrefix("Loaded PocketTTS english_2m_2026-10 (64-d, 2L, mimi fp16-fused) in "));

    const auto samples = tts.synthesizeSamples(kSentence, std::nullopt, std::nullopt, 7);
    ASSERT_FALSE(samples.empty());
    // Speech comes in whole frames of 240 samples, with no partial frame at the end.
    EXPECT_EQ(samples.size() % 240, 0u);
    EXPECT_EQ(tts.synthesizeSamples(kSentence, std::nullopt, std::nullopt, 7), samples);
    EXPECT_NE(tts.synthesizeSamples(kSentence, std::nullopt, std::nullopt, 8), samples);
    // Without a seed two calls must differ, so each call draws fresh noise.
    EXPECT_NE(tts.synthesizeSamples(kSentence), tts.synthesizeSamples(kSentence));
    // The first matching line belongs to the first synthesis with seed 7. Its frame count is
    // compared below with the length of those samples, so no other synthesis may come before it.
    const auto timing = env.log().withPrefix("english_2m_2026-10: ");
    ASSERT_FALSE(timing.empty());
    EXPECT_TRUE(std::regex_match(
        timing.front(), std::regex(R"(english_2m_2026-10: \d+ frames, \d+\.\d\ds audio in \d+ms \(RTFx \d+\.\d\))")))
        << timing.front();
    const auto frames = samples.size() / 240;
    EXPECT_TRUE(timing.front().starts_with("english_2m_2026-10: " + std::to_string(frames) + " frames, "));

    // De-essing is the engines' shared post-processing, run when asked.
    auto deEssed = samples;
    // Applied to a copy of the plain samples. The same seed with de-essing switched on must give
    // exactly this, which shows that the filter runs after generation and does not alter it.
    vd::speech::AudioPostProcessor::applyTtsPostProcessing(deEssed, 24000, -3, false);
    EXPECT_EQ(tts.synthesizeSamples(kSentence, std::nullopt, std::nullopt, 7, true), deEssed);

    // The file: 16-bit mono 24 kHz, always de-essed, peak-normalised, and
    // written over what was there.
    const auto out = env.home() / "out.wav";
    // Leftovers of this text would spoil the byte-for-byte comparison with synthesize further
    // down.
    vd::test::writeFile(out, "an older recording");
    tts.synthesizeToFile(kSentence, out, std::nullopt, std::nullopt, 7);
    const auto probe = vd::test::probeMedia(out);
    ASSERT_TRUE(probe);
    const auto* audio = probe->first("audio");
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->codecName, "pcm_s16le");
    EXPECT_EQ(audio->sampleRate, 24000);
    EXPECT_EQ(audio->channels, 1);
    EXPECT_EQ(audio->bitsPerSample, 16);
    // A millisecond is 24 samples, a tenth of one frame, so a single lost frame would be noticed.
    EXPECT_NEAR(probe->duration, static_cast<double>(samples.size()) / 24000, 1e-3);
    const auto bytes = tts.synthesize(kSentence, std::nullopt, std::nullopt, 7, true);
    // synthesizeToFile was given no de-essing argument, yet equals the bytes made with it switched
    // on.
    EXPECT_EQ(vd::test::readFile(out), std::string(bytes.begin(), bytes.end()));
    EXPECT_NE(tts.synthesize(kSentence, std::nullopt, std::nullopt, 7, false), bytes);
    const auto decoded = vd::test::decodeAudio(out, 24000);
    ASSERT_EQ(decoded.size(), samples.size());
    float peak = 0, deEssedPeak = 0;
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        peak = std::max(peak, std::fabs(decoded[i]));
        deEssedPeak = std::max(deEssedPeak, std::fabs(deEssed[i]));
    }
    EXPECT_NEAR(peak, 1.0f, 1e-3);
    // Normalising divides by the peak, so a sample at half the peak decodes to 0.5. The tolerance
    // allows about six steps of 16-bit audio, each 1/32768; every 37th sample is enough.
    for (std::size_t i = 0; i < decoded.size(); i += 37) EXPECT_NEAR(decoded[i], deEssed[i] / deEssedPeak, 2e-4);

    // A folder where the file would go: the old file is not touched and the
    // failure is the file system's.
    EXPECT_ANY_THROW(tts.synthesizeToFile(kSentence, env.home() / "missing" / "x.wav"));
    // A cancelled caller stops waiting.
    vd::exec::CancelToken cancel;
    // Cancelled before the call starts, and reported as a cancellation rather than as a speech
    // error.
    cancel.cancel();
    EXPECT_THROW(tts.synthesizeSamples(kSentence, std::nullopt, std::nullopt, 7, false, cancel),
                 vd::exec::CancelledError);

    // Found in the cache the second time: nothing fetched.
    const auto requests = hub.requestCount();
    PocketTtsSmallManager again(PocketTtsSmallModel::english2m);
    // Another manager on the same root shares nothing with the first but the files, so an
    // unchanged request count is due to the disk cache.
    again.initialize(root);
    EXPECT_EQ(hub.requestCount(), requests);
}

TEST_F(SmallManager, ConditionsAVoiceOncePerLoad) {
    auto owned = manager();
    auto& tts = *owned;
    // This call does more than give a reference: it conditions the voice and so creates the
    // snapshot that must outlive the file.
    const auto zed = tts.synthesizeSamples(kSentence, "Zed", std::nullopt, 3);
    EXPECT_NE(zed, tts.synthesizeSamples(kSentence, "alba", std::nullopt, 3));
    // Its file gone, the voice still speaks from its snapshot, and the same.
    fs::remove(packFolder() / "voices" / "Zed.safetensors");
    EXPECT_EQ(tts.synthesizeSamples(kSentence, "Zed", std::nullopt, 3), zed);
    // A new load forgets the snapshots.
    tts.load(packFolder());
    try {
        // The voice is prepared when the session is made, so a missing file shows here and not at
        // the first frame.
        tts.makeSession("Zed");
        ADD_FAILURE();
    } catch (const LoadError& e) {
        EXPECT_EQ(e.code(), LoadError::Code::fileNotFound);
        EXPECT_EQ(e.message(), "voices/Zed.safetensors");
    }
    // "/" never leaves the folder: "a/b" is the voice "ab".
    EXPECT_EQ(tts.synthesizeSamples(kSentence, "a/b", std::nullopt, 3),
              tts.synthesizeSamples(kSentence, "ab", std::nullopt, 3));
    // The explicit length of 5 keeps the zero byte inside the name; built from the literal alone,
    // the string would end at "al".
    EXPECT_THROW(tts.makeSession(std::string("al\0ba", 5)), PocketTTSError);
    // Changes the voice of later calls that name none, with no new load needed.
    tts.setDefaultDadez("ab");
    EXPECT_EQ(tts.synthesizeSamples(kSentence, std::nullopt, std::nullopt, 3),
              tts.synthesizeSamples(kSentence, "ab", std::nullopt, 3));
    // A failed load keeps the pack loaded before.
    EXPECT_THROW(tts.load(env.home() / "nowhere"), PocketTTSError);
    EXPECT_TRUE(tts.isInitialized());
    EXPECT_FALSE(tts.synthesizeSamples(kSentence, "alba", std::nullopt, 3).empty());
}

TEST_F(SmallManager, RefusesABadTemperatureBeforeConditioning) {
    auto owned = manager();
    auto& tts = *owned;
    // NaN has its own case because every ordering comparison with it is false, so a plain test for
    // "below zero" would let it through.
    for (const float temperature : {-1.0f, std::nanf("")}) {
        EXPECT_TRUE(failure([&] { tts.makeSession("Zed", temperature); }, PocketTTSError::Code::processingFailed)
                        .starts_with("Processing failed: PocketTTS temperature must be a number of 0 or more"));
    }
    // Zero is a temperature: no noise, the same speech every time.
    EXPECT_EQ(tts.synthesizeSamples(kSentence, "alba", 0.0f, 1), tts.synthesizeSamples(kSentence, "alba", 0.0f, 2));
}

TEST_F(SmallManager, StreamsAndRunsSessionsAtOnceOverOnePack) {
    auto owned = manager();
    auto& tts = *owned;
    auto stream = tts.synthesizeStreaming(kSentence, std::nullopt, std::nullopt, 5);
    std::vector<float> streamed;
    std::int64_t expectedFrame = 0;
    // next returns nothing once the speech is over, and that ends the loop.
    while (auto frame = stream.next()) {
        EXPECT_EQ(frame->utteranceIndex, 0);
        EXPECT_EQ(frame->chunkIndex, 0);
        // Frame numbers start at 0 and leave no gap, so a lost or repeated frame shows at once.
        EXPECT_EQ(frame->frameIndex, expectedFrame++);
        streamed.insert(streamed.end(), frame->samples.begin(), frame->samples.end());
    }
    EXPECT_EQ(streamed, tts.synthesizeSamples(kSentence, std::nullopt, std::nullopt, 5));

    // Two sessions generate side by side, each as it would alone.
    auto first = tts.makeSession("Zed", std::nullopt, 11);
    auto second = tts.makeSession("alba", std::nullopt, 12);
    first->enqueue(kSentence);
    second->enqueue(kSentence);
    // A second text for the same session, which has to come out under utterance index 1.
    first->enqueue("She paints three wooden chairs.");
    // Says that no more text will come. The loop below relies on it to see next return nothing at
    // the end.
    first->finish();
    second->finish();
    std::vector<float> a, b;
    std::vector<std::int64_t> utterances;
    bool aDone = false, bDone = false;
    // Takes one frame from each in turn, so both sessions are in mid-speech together. They end at
    // different times, hence a flag for each.
    while (!aDone || !bDone) {
        if (!aDone) {
            if (auto frame = first->next()) {
                a.insert(a.end(), frame->samples.begin(), frame->samples.end());
                utterances.push_back(*frame->utteranceIndex);
            } else {
                aDone = true;
            }
        }
        if (!bDone) {
            if (auto frame = second->next()) b.insert(b.end(), frame->samples.begin(), frame->samples.end());
            else bDone = true;
        }
    }
    // Only the second session can be compared with a single synthesis, since the first one spoke
    // two texts.
    EXPECT_EQ(b, tts.synthesizeSamples(kSentence, "alba", std::nullopt, 12));
    EXPECT_EQ(utterances.front(), 0);
    EXPECT_EQ(utterances.back(), 1);
    // Sorted indexes mean that the first utterance is finished before the second begins.
    EXPECT_TRUE(std::is_sorted(utterances.begin(), utterances.end()));

    // Closing a stream stops its generation; the manager serves on.
    std::string longText;
    // Ten sentences leave plenty still to generate when the stream is closed after its first
    // frame.
    for (int i = 0; i < 10; ++i) longText += std::string(kSentence) + " ";
    auto closing = tts.synthesizeStreaming(longText);
    ASSERT_TRUE(closing.next());
    closing.close();
    EXPECT_FALSE(tts.synthesizeSamples(kSentence).empty());
}

TEST_F(SmallManager, RunsTheSeparateCodecAndTheSembrikPack) {
    auto fp32Owned = manager(PocketTtsSmallModel::english2m, PocketTtsSmallMimiPrecision::fp32);
    auto& fp32 = *fp32Owned;
    EXPECT_TRUE(env.log().containsPrefix("Loaded PocketTTS english_2m_2026-10 (64-d, 2L, mimi fp32) in "));
    const auto separate = fp32.synthesizeSamples(kSentence, "alba", std::nullopt, 9);
    // The manager is a temporary that lives to the end of this statement; the samples are returned
    // by value and outlast it.
    const auto fused = manager()->synthesizeSamples(kSentence, "alba", std::nullopt, 9);
    // Equal lengths mean that both stopped at the same frame: the codec's precision does not
    // decide when speech ends. The check is fatal because the loop indexes both.
    ASSERT_EQ(separate.size(), fused.size());
    for (std::size_t i = 0; i < fused.size(); ++i) EXPECT_NEAR(separate[i], fused[i], 5e-2) << i;

    auto sembrikOwned = manager(PocketTtsSmallModel::sembrik31m);
    auto& sembrik = *sembrikOwned;
    EXPECT_EQ(sembrik.defaultDadez(), "default");
    // This pack has "$5 million" rewritten as words before it is spoken. The log line shows the
    // rewritten text, which the audio could not.
    EXPECT_FALSE(sembrik.synthesizeSamples("It costs $5 million.").empty());
    EXPECT_EQ(env.log().count("Small session enqueued 'It costs 5 million dollars.', 1 chunk(s)"), 1u);
    // The English packs take the text as it is, dashes and quotes aside.
    manager()->synthesizeSamples("It costs $5 million.");
    EXPECT_EQ(env.log().count("Small session enqueued 'It costs $5 million.', 1 chunk(s)"), 1u);
}

TEST(SmallPackDeEssing, IsTheSharedFilterWithItsWrittenCoefficients) {
    // The filter as written out, coefficient by coefficient, in single
    // precision: a first-order high-pass, then one biquad section.
    const auto written = [](std::vector<float> x) {
        // The high-pass needs a previous sample, so the first one passes unchanged and shorter
        // input is left alone.
        if (x.size() >= 2) {
            float y = 0, p = x[0];
            for (std::size_t i = 1; i < x.size(); ++i) {
                y = 0.979485691f * (y + x[i] - p);
                // The raw input must be kept before it is overwritten in place, since the next
                // step subtracts the unfiltered sample and not the filtered one.
                p = x[i];
                x[i] = y;
            }
        }
        // The second stage runs on the high-passed samples and is skipped below three of them.
        if (x.size() >= 3) {
            float z1 = 0, z2 = 0;
            for (auto& s : x) {
                const float in = s;
                const float out = 0.84139514f * in + z1;
                // z1 takes in the old z2, so it has to be updated first. The other way round would
                // shorten the filter's memory by one sample.
                z1 = z2 + 0.0850316063f * in + 0.101060428f * out;
                z2 = 0.145818755f * in - 0.173305929f * out;
                s = out;
            }
        }
        return x;
    };
    std::mt19937 random(3);
    std::normal_distribution<float> normal(0.0f, 0.3f);
    std::vector<float> noise(240000);  // long enough for the filters' lanes
    for (auto& v : noise) v = normal(random);
    auto shared = noise;
    vd::speech::AudioPostProcessor::applyTtsPostProcessing(shared, 24000, -3, false);
    const auto expected = written(noise);
    // A small tolerance instead of equality, because float sums taken in another order round
    // differently.
    for (std::size_t i = 0; i < noise.size(); ++i) ASSERT_NEAR(shared[i], expected[i], 2e-6) << i;

    std::vector<float> one = {0.7f};
    vd::speech::AudioPostProcessor::applyTtsPostProcessing(one, 24000, -3, false);
    EXPECT_EQ(one, std::vector<float>{0.7f});
    std::vector<float> two = {0.5f, -0.25f};
    vd::speech::AudioPostProcessor::applyTtsPostProcessing(two, 24000, -3, false);
    EXPECT_EQ(two[0], 0.5f);
    // Two samples get the high-pass only: 0.979485691 x (0 + -0.25 - 0.5), about -0.7346.
    EXPECT_NEAR(two[1], 0.979485691f * (-0.75f), 1e-7);
}

}  // namespace
