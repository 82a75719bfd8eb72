// The package's front: a variant fetched from a loopback hub, opened,
// transcribed and used for prompt tokens.

#include "whisper/Whisper.hpp"

#include "platform/media/WavFile.hpp"
#include "platform/net/NetError.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/whisper/Core/FacadeTestSupport.hpp"
#include "tests/whisper/support/LoopbackHub.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace vd::whisper {
namespace {

namespace fs = std::filesystem;
const std::string kVariant = "openai_whisper-tiny.en";

class WhisperFrontTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::writeTinyWhisperModels(models.path());
        hub.put(kDefaultModelRepo, "openai_whisper-base.en/AudioEncoder.mlmodelc/model.pt", "other variant");
        hub.putFolder(kDefaultModelRepo, kVariant, models.path());
    }
    void TearDown() override { fs::remove_all(modelFolder(kVariant)); }

    vd::test::TempDir models;
    test::LoopbackHub hub;
};

TEST_F(WhisperFrontTest, ADownloadedVariantOpensTranscribesAndEncodesPrompts) {
    const fs::path folder = modelFolder(kVariant);
    EXPECT_FALSE(hasRequiredModelFiles(folder));
    std::vector<double> fractions;
    EXPECT_EQ(downloadModel(kVariant, kDefaultModelRepo, std::nullopt, [&](double f) { fractions.push_back(f); }),
              folder);
    EXPECT_TRUE(hasRequiredModelFiles(folder));
    ASSERT_FALSE(fractions.empty());
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
    EXPECT_FALSE(fs::exists(modelFolder("openai_whisper-base.en")));

    auto config = PipelineConfig::defaults();
    config.model = kVariant;
    config.modelFolder = folder;
    config.logLevel = PipelineConfig::LogLevel::none;
    const auto pipeline = Pipeline::open(config);

    std::vector<float> audio(2 * test::kTinyWindow, 0.0f);
    test::scriptWords(audio, 0, {" Hello", " world"}, 1.5);
    test::scriptWords(audio, test::kTinyWindow, {" the", " cat"}, 1.0);
    // Each segment's text is heard as the decoder finds it, window by window.
    std::vector<std::string> heard;
    const auto transcripts =
        pipeline->transcribe(audio, DecodingOptions::defaults(), [&](const std::string& t) { heard.push_back(t); });
    ASSERT_EQ(transcripts.size(), 1u);
    EXPECT_EQ(transcripts[0].text, "Hello world the cat");
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0], transcripts[0].segments[0].text);
    EXPECT_EQ(heard[1], transcripts[0].segments[1].text);
    EXPECT_EQ(transcripts[0].language, "en");
    ASSERT_EQ(transcripts[0].segments.size(), 2u);
    EXPECT_NE(transcripts[0].segments[1].text.find(" the cat"), std::string::npos);
    EXPECT_FLOAT_EQ(transcripts[0].segments[1].start, 2.0f);
    EXPECT_FLOAT_EQ(transcripts[0].segments[1].end, 3.0f);

    // The encoding carries the template's special tokens around the text.
    const auto ids = pipeline->encode(" Hello world");
    const auto begin = pipeline->specialTokenBegin();
    ASSERT_TRUE(ids && begin);
    EXPECT_EQ(*begin, test::tinyVocabulary().endToken);  // <|endoftext|> comes first
    std::vector<Token> text;
    for (Token id : *ids) {
        if (id < *begin) text.push_back(id);
    }
    EXPECT_EQ(text, (std::vector<Token>{test::wordToken(" Hello"), test::wordToken(" world")}));
}

// A hub that sends less of a file than its listing announced, on every
// attempt (each answer whole in itself): the failure names the file and
// says it was cut short, the bytes that came stay, and the variant does not
// count as downloaded until the next download has continued them to the end.
TEST_F(WhisperFrontTest, AFileTheHubCutsShortIsNamedKeptAndContinuedNextTime) {
    const std::string inFolder = "TextDecoder.mlmodelc/model.pt";
    const std::string bytes = test::filesBelow(models.path()).at(inFolder);
    ASSERT_GT(bytes.size(), 64u);
    hub.serveInstead(kDefaultModelRepo, kVariant + "/" + inFolder,
                     vd::test::ScriptedResponse::text(200, bytes.substr(0, bytes.size() / 2), {{"ETag", "\"v1\""}}));

    std::exception_ptr error;
    try {
        downloadModel(kVariant);
    } catch (...) {
        error = std::current_exception();
    }
    ASSERT_TRUE(error);
    const auto failed = failedDownload(error);
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->file, kVariant + "/" + inFolder);
    EXPECT_TRUE(failed->cutShort);
    EXPECT_FALSE(failed->stalled);
    const fs::path folder = modelFolder(kVariant);
    EXPECT_TRUE(hasRequiredModelFiles(folder));
    EXPECT_FALSE(isModelDownloaded(folder)) << "a file still being fetched is not a downloaded model";
    std::error_code sizeError;
    EXPECT_GE(fs::file_size(folder / (inFolder + ".incomplete"), sizeError), bytes.size() / 2);

    hub.serveNormally(kDefaultModelRepo, kVariant + "/" + inFolder);
    downloadModel(kVariant);
    EXPECT_TRUE(isModelDownloaded(folder));
    std::ifstream in(folder / inFolder, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
}

TEST_F(WhisperFrontTest, AudioFilesLoadAsMonoSamplesAtSixteenKilohertz) {
    // Two channels at 8 kHz: summed (and scaled back to the louder
    // channel's peak), then brought to 16 kHz.
    const std::vector<float> left(8000, 0.25f), right(8000, 0.125f);
    std::vector<float> interleaved;
    for (std::size_t i = 0; i < left.size(); ++i) {
        interleaved.push_back(left[i]);
        interleaved.push_back(right[i]);
    }
    const fs::path file = models / "stereo.wav";
    vd::media::writeWavFile(file, interleaved.data(), left.size(), 2, 8000, vd::media::WavEncoding::float32);
    const auto samples = loadAudioFile(file);
    EXPECT_NEAR(static_cast<double>(samples.size()), 16000.0, 16.0);
    EXPECT_NEAR(samples[samples.size() / 2], 0.25f, 1e-3f);
    EXPECT_THROW(loadAudioFile(models / "missing.wav"), std::exception);
}

TEST_F(WhisperFrontTest, AnUnloadedPipelineHasNoTokenizerAndFailuresAreThrown) {
    auto config = PipelineConfig::defaults();
    config.model = kVariant;
    config.modelFolder = models.path();
    config.load = false;
    const auto unloaded = Pipeline::open(config);
    EXPECT_FALSE(unloaded->encode("Hello"));
    EXPECT_FALSE(unloaded->specialTokenBegin());

    config.modelFolder = models.path() / "missing";
    config.load = true;
    EXPECT_THROW(Pipeline::open(config), std::exception);
    EXPECT_THROW(downloadModel("openai_whisper-huge"), std::exception);
    EXPECT_THROW(downloadModel(kVariant, kDefaultModelRepo, "http://127.0.0.1:1"), vd::net::NetError);
    EXPECT_FALSE(hasRequiredModelFiles(modelFolder(kVariant)));
}

}  // namespace
}  // namespace vd::whisper
