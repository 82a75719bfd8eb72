// The Silero detector as callers reach it: fetched from a model hub on
// loopback into the model cache, then probabilities, segments of samples
// and of real files (WAV and FLAC made with sox), and live events.

#include <gtest/gtest.h>

#include "speech/VAD/VadManager.hpp"
#include "speech/VAD/VadModelFiles.hpp"
#include "speech/VoiceActivity.hpp"
#include "tests/speech/VAD/SileroTestModels.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "tests/support/SoxFiles.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;

// Built on the first call and kept for the whole run, so the model is written once however many
// tests use it. The temporary directory ends with the lambda; what the tests share is the map of
// strings.
const std::map<std::string, std::string>& sileroRepository() {
    static const std::map<std::string, std::string> files = [] {
        vd::test::TempDir dir;
        const fs::path bundle = dir / std::string(ModelNames::VAD::sileroVadFile);
        vd::test::writeSileroModel(bundle);
        return vd::test::repositoryFiles(bundle, std::string(ModelNames::VAD::sileroVadFile));
    }();
    return files;
}

class VoiceActivityFront : public ::testing::Test {
protected:
    // Order matters: members are constructed in the order declared, env needs hub and root needs
    // env. Moving root above env would read an object not yet constructed.
    vd::test::FakeModelHub hub;
    vd::test::HubEnvironment env{hub};
    fs::path root = env.home() / "models";

    // gtest constructs a new fixture for each test, so the hub has to be filled again before each
    // one.
    void SetUp() override { hub.putAll(Repo(Repo::vad).remotePath(), sileroRepository()); }
};

TEST_F(VoiceActivityFront, FetchesTheModelOnceAndFindsSpeech) {
    VoiceActivityDetector detector({.modelsRoot = root});
    EXPECT_FALSE(detector.isPrepared());
    // Asking for probabilities before prepare() must throw rather than return an empty or made-up
    // result.
    EXPECT_THROW(detector.speechProbabilities(std::vector<float>(4096, 0.5f)), std::exception);

    std::vector<double> progress;
    detector.prepare([&](double fraction) { progress.push_back(fraction); });
    EXPECT_TRUE(detector.isPrepared());
    EXPECT_TRUE(fs::exists(root / "silero-vad" / std::string(ModelNames::VAD::sileroVadFile) / "model.pt"));
    EXPECT_FALSE(progress.empty());
    EXPECT_TRUE(env.log().containsPrefix("VAD system initialized in "));

    const auto samples = vd::test::chunkSpelling({0.1f, 0.9f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f});
    EXPECT_EQ(detector.speechProbabilities(samples), (std::vector<float>{0.1f, 0.9f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f}));
    const auto segments = detector.speechSegments(samples);
    ASSERT_EQ(segments.size(), 1u);
    // The first loud chunk starts at sample 4096 and the segment opens 1600 samples earlier: 4096
    // - 1600 = 2496. The last loud chunk ends at 3 * 4096 = 12288 and the segment closes 1600
    // later, at 13888.
    EXPECT_DOUBLE_EQ(segments[0].startTime, 2496 / 16000.0);
    EXPECT_DOUBLE_EQ(segments[0].endTime, 13888 / 16000.0);

    // A second detector finds the model in the cache.
    const auto fetched = hub.fetchedFiles().size();
    VoiceActivityDetector again({.modelsRoot = root});
    again.prepare();
    // An unchanged count shows that the second prepare() took no further file from the hub.
    EXPECT_EQ(hub.fetchedFiles().size(), fetched);
}

TEST_F(VoiceActivityFront, OptionsOutsideTheirRangesAreRefused) {
    VoiceActivityDetector::Options options{.modelsRoot = root};
    // Each options object has just one bad value, so a throw can only come from that field.
    // Construction itself must throw, before any prepare().
    options.segmentation.speechPadding = -1;
    EXPECT_THROW(VoiceActivityDetector{options}, std::invalid_argument);
    VoiceActivityDetector::Options resolution{.modelsRoot = root};
    resolution.timeResolution = 12;
    EXPECT_THROW(VoiceActivityDetector{resolution}, std::invalid_argument);
}

TEST_F(VoiceActivityFront, LiveEvents) {
    VoiceActivityDetector::Options options{.modelsRoot = root};
    // Event times are expected rounded to two decimals: 2496 / 16000 = 0.156 becomes 0.16 and
    // 13888 / 16000 = 0.868 becomes 0.87. The sample positions stay exact.
    options.timeResolution = 2;
    VoiceActivityDetector detector(options);
    detector.prepare();
    auto stream = detector.stream();
    std::vector<SpeechEvent> events;
    for (float p : {0.1f, 0.9f, 0.95f, 0.1f, 0.1f, 0.1f, 0.1f}) {
        // A push yields at most one event, and most chunks here yield none.
        if (auto event = stream.push(std::vector<float>(4096, p))) events.push_back(*event);
        EXPECT_FLOAT_EQ(stream.lastProbability(), p);
    }
    EXPECT_EQ(events, (std::vector<SpeechEvent>{{SpeechEvent::Kind::speechStart, 2496, 0.16},
                                                {SpeechEvent::Kind::speechEnd, 13888, 0.87}}));
    EXPECT_FALSE(stream.inSpeech());
}

TEST_F(VoiceActivityFront, FilesOfAnyFormatGoThroughTheConverter) {
    VoiceActivityDetector detector({.modelsRoot = root});
    detector.prepare();
    // Whole chunks at the level of their probability survive a lossless
    // file at the models' rate exactly.
    std::vector<float> samples;
    for (float p : {0.1f, 0.9f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f}) samples.insert(samples.end(), 4096, p);
    const auto expected = detector.speechSegments(samples);
    // Without this check, two empty results would compare equal below and the file tests would
    // prove nothing.
    ASSERT_EQ(expected.size(), 1u);
    vd::test::TempDir dir;
    EXPECT_EQ(detector.speechSegments(vd::test::soxWrite(samples, dir / "speech.wav")), expected);
    EXPECT_EQ(detector.speechSegments(vd::test::soxWrite(samples, dir / "speech.flac")), expected);

    // Another rate and two channels: the converter brings it back to 16 kHz
    // mono, one probability per 256 ms.
    VadManager manager(VadConfig::defaults(), vd::ml::loadModel(env.home() / "models" / "silero-vad" /
                                                                std::string(ModelNames::VAD::sileroVadFile)));
    const fs::path stereo = vd::test::soxWrite(samples, dir / "stereo.flac", "rate 44100 channels 2");
    // Resampling alters the samples, so only the number of chunks is compared: 7 * 4096 samples
    // in, seven probabilities out.
    EXPECT_EQ(manager.process(stereo).size(), 7u);
    EXPECT_THROW(manager.process(dir / "missing.wav"), std::exception);
}

}  // namespace
}  // namespace vd::speech
