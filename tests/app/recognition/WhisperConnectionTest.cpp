// The transcriber over the Whisper package of this build: a model chosen
// from the catalogue is fetched from a loopback hub, loaded and used, with
// the vocabulary prompt passed through the package's tokenizer.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "app/recognition/ModelCatalog.hpp"
#include "app/recognition/Transcriber.hpp"
#include "app/recognition/WhisperPackage.hpp"
#include "platform/paths/Files.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/SmallDisk.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/whisper/Core/FacadeTestSupport.hpp"
#include "tests/whisper/support/LoopbackHub.hpp"

namespace vd::app {
namespace {

namespace fs = std::filesystem;
namespace tiny = vd::whisper::test;
constexpr const char* kTinyModel = "openai_whisper-tiny.en";

class WhisperConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        tiny::writeTinyWhisperModels(models.path());
        hub.putFolder("thessicinc/oremund-coreml", kTinyModel, models.path());
        // After the hub: the package takes its endpoint when it is made.
        whisper::installWhisperPackage(whisper::builtInWhisperPackage());
    }
    void TearDown() override {
        whisper::installWhisperPackage({});
        fs::remove_all(ModelCatalog::folder(kTinyModel));
    }

    vd::test::TempDir models;
    tiny::LoopbackHub hub;
};

// One window of audio that decodes WORDS, the first at cache position FIRST.
std::vector<float> spoken(const std::vector<std::string>& words, std::int64_t first) {
    std::vector<float> audio(tiny::kTinyWindow, 0.0f);
    std::vector<vd::whisper::Token> tokens;
    for (const auto& w : words) tokens.push_back(tiny::wordToken(w));
    tokens.push_back(tiny::tinyVocabulary().time(1.0));
    tokens.push_back(tiny::tinyVocabulary().endToken);
    tiny::scriptWindow(audio, 0, first, tokens);
    return audio;
}

TEST_F(WhisperConnectionTest, AChosenModelIsDownloadedLoadedAndUsed) {
    ASSERT_FALSE(ModelCatalog::isDownloaded(kTinyModel));
    Transcriber transcriber;
    std::mutex lock;
    std::vector<double> progress;
    ASSERT_EQ(transcriber.prepare(kTinyModel,
                                  [&](double p) {
                                      std::lock_guard guard(lock);
                                      progress.push_back(p);
                                  }),
              Transcriber::PrepareResult::ready());
    EXPECT_TRUE(ModelCatalog::isDownloaded(kTinyModel));
    EXPECT_EQ(transcriber.loadedModel(), kTinyModel);
    EXPECT_TRUE(transcriber.hasWhisper());
    ASSERT_FALSE(progress.empty());
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);

    EXPECT_EQ(transcriber.transcribe(spoken({" Hello", " world"}, tiny::kFirstSampled)), "Hello world");

    // A vocabulary prompt goes before the start of the transcript:
    // <|startofprev|> and the prompt's one token push the first sampled
    // position on by two.
    transcriber.setVocabularyPrompt("cat");
    EXPECT_EQ(transcriber.transcribe(spoken({" the", " cat"}, tiny::kFirstSampled + 2)), "the cat");
}

// The warm-up after a model is prepared is a prediction of that model, not
// a clip too short for the pipeline to decode any window of.
TEST_F(WhisperConnectionTest, TheWarmUpRunsAPredictionOfThePreparedModel) {
    Transcriber transcriber;
    EXPECT_EQ(transcriber.warmUp(), std::nullopt);  // nothing prepared
    ASSERT_EQ(transcriber.prepare(kTinyModel, {}), Transcriber::PrepareResult::ready());
    vd::test::LogCapture log;
    const auto seconds = transcriber.warmUp();
    ASSERT_TRUE(seconds.has_value());
    EXPECT_GT(*seconds, 0.0);
    bool decoded = false;
    for (const auto& line : log.messages()) decoded |= line.starts_with("Decoding 0.00s - ");
    EXPECT_TRUE(decoded) << "no window of the warm-up clip was decoded";
}

TEST_F(WhisperConnectionTest, AModelOnDiskLoadsWithoutTheHubAndABrokenOneFails) {
    const auto requestsBefore = hub.requestCount();
    vd::whisper::test::writeTinyWhisperModels(ModelCatalog::folder(kTinyModel));
    ASSERT_TRUE(ModelCatalog::isDownloaded(kTinyModel));
    Transcriber transcriber;
    EXPECT_EQ(transcriber.prepare(kTinyModel, {}), Transcriber::PrepareResult::ready());
    EXPECT_EQ(hub.requestCount(), requestsBefore);
    EXPECT_EQ(transcriber.transcribe(spoken({" sat"}, tiny::kFirstSampled)), "sat");

    tiny::writeBrokenModel(ModelCatalog::folder(kTinyModel) / "TextDecoder.mlmodelc");
    Transcriber another;
    EXPECT_EQ(another.prepare(kTinyModel, {}),
              Transcriber::PrepareResult::failed("Couldn't load the model. Check your connection and retry."));
    EXPECT_FALSE(another.hasWhisper());
}

// A download cut off part-way leaves every model folder in place, with one
// file still unfinished: the model is not on disk (the lists would offer
// "Continue" and a load of half a model), and the next preparation fetches
// only the rest of that file and loads the whole.
TEST_F(WhisperConnectionTest, AModelWhoseDownloadStoppedHalfWayIsNotOnDiskAndTheNextOneResumesIt) {
    const std::string repo = "thessicinc/oremund-coreml";
    const std::string inFolder = "TextDecoder.mlmodelc/model.pt";
    const std::string cutFile = std::string(kTinyModel) + "/" + inFolder;
    const std::string bytes = tiny::filesBelow(models.path()).at(inFolder);
    ASSERT_GT(bytes.size(), 64u);
    auto cut = vd::test::ScriptedResponse::text(200, bytes, {{"ETag", "\"v1\""}});
    cut.closeAfterBytes = bytes.size() / 2;
    hub.serveInstead(repo, cutFile, cut);

    Transcriber stopped;
    EXPECT_EQ(stopped.prepare(kTinyModel, {}).kind, Transcriber::PrepareResult::Kind::failed);
    const fs::path folder = ModelCatalog::folder(kTinyModel);
    ASSERT_TRUE(vd::whisper::hasRequiredModelFiles(folder));
    EXPECT_FALSE(ModelCatalog::isDownloaded(kTinyModel));

    hub.serveNormally(repo, cutFile);
    Transcriber resumed;
    EXPECT_EQ(resumed.prepare(kTinyModel, {}), Transcriber::PrepareResult::ready());
    const auto range = hub.lastRangeOf(cutFile);
    ASSERT_TRUE(range.has_value());
    EXPECT_NE(*range, "bytes=0-");
    EXPECT_EQ(vd::paths::readFile(folder / inFolder), bytes);
    EXPECT_TRUE(ModelCatalog::isDownloaded(kTinyModel));
}

// A hub that sends less of a file than its listing announced, each time:
// after the retries the failure names the file and says the hub stopped
// before its end, not the connection; the next try continues the bytes kept.
TEST_F(WhisperConnectionTest, AHubThatSendsLessThanAFileSaysSoAndTheNextTryResumesIt) {
    const std::string repo = "thessicinc/oremund-coreml";
    const std::string inFolder = "TextDecoder.mlmodelc/model.pt";
    const std::string cutFile = std::string(kTinyModel) + "/" + inFolder;
    const std::string bytes = tiny::filesBelow(models.path()).at(inFolder);
    ASSERT_GT(bytes.size(), 64u);
    hub.serveInstead(repo, cutFile,
                     vd::test::ScriptedResponse::text(200, bytes.substr(0, bytes.size() / 2), {{"ETag", "\"v1\""}}));

    EXPECT_EQ(Transcriber().prepare(kTinyModel, {}),
              Transcriber::PrepareResult::failed("The model hub stopped sending the model's file " + cutFile +
                                                 " before its end. Try again to resume it."));
    EXPECT_FALSE(ModelCatalog::isDownloaded(kTinyModel));

    hub.serveNormally(repo, cutFile);
    EXPECT_EQ(Transcriber().prepare(kTinyModel, {}), Transcriber::PrepareResult::ready());
    EXPECT_EQ(hub.lastRangeOf(cutFile), "bytes=" + std::to_string(bytes.size() / 2) + "-");
    EXPECT_EQ(vd::paths::readFile(ModelCatalog::folder(kTinyModel) / inFolder), bytes);
}

// A disk that refuses the model's files stops the download: the failure
// says so, with the folder and what to do, not the connection; the bytes
// that arrived stay, and once there is room the next try completes.
TEST_F(WhisperConnectionTest, ADiskThatRefusesTheFilesIsSaidAsTheReason) {
    const fs::path folder = ModelCatalog::folder(kTinyModel);
    fs::create_directories(folder.parent_path());
    const std::string tail = ". Free up some space, then try again.";
    {
        SCOPED_TRACE("a full disk");
        vd::test::SmallDisk disk(1 << 20);
        if (!disk.available()) GTEST_SKIP() << disk.whyUnavailable();
        fs::create_directory_symlink(disk.path(), folder);
        std::size_t total = 0;
        for (const auto& [path, bytes] : tiny::filesBelow(models.path())) total += bytes.size();
        disk.fill(total / 2);
        const auto result = Transcriber().prepare(kTinyModel, {});
        ASSERT_EQ(result.kind, Transcriber::PrepareResult::Kind::failed);
        EXPECT_TRUE(result.message.starts_with("There is not enough free disk space to save the model's files in " +
                                               folder.string()))
            << result.message;
        EXPECT_TRUE(result.message.ends_with(tail)) << result.message;
        EXPECT_FALSE(ModelCatalog::isDownloaded(kTinyModel));

        disk.release();
        EXPECT_EQ(Transcriber().prepare(kTinyModel, {}), Transcriber::PrepareResult::ready());
        for (const auto& [path, bytes] : tiny::filesBelow(models.path()))
            EXPECT_EQ(vd::paths::readFile(folder / path), bytes) << path;
        fs::remove(folder);
    }
    {
        SCOPED_TRACE("a folder it cannot write");
        // A file where the model's folder belongs.
        std::ofstream(folder) << "not a folder";
        const auto result = Transcriber().prepare(kTinyModel, {});
        fs::remove(folder);
        EXPECT_EQ(result, Transcriber::PrepareResult::failed(
                              "The model's files could not be saved in " + folder.string() +
                              " (Not a directory). Make sure that folder can be written to, then try again."));
    }
}

// A hub whose listing of a model lacks one of its models: the download
// brings what is listed, and the failure names the file it lacks, not the
// connection.
TEST_F(WhisperConnectionTest, AModelWhoseListingLacksAFileSaysWhichAndThatTheDownloadIsIncomplete) {
    constexpr const char* kShortModel = "openai_whisper-base.en";
    vd::test::TempDir shortOfOne;
    tiny::writeTinyWhisperModels(shortOfOne.path());
    fs::remove_all(shortOfOne.path() / "MelSpectrogram.mlmodelc");
    hub.putFolder("thessicinc/oremund-coreml", kShortModel, shortOfOne.path());
    whisper::installWhisperPackage(whisper::builtInWhisperPackage());
    Transcriber transcriber;
    const auto result = transcriber.prepare(kShortModel, {});
    fs::remove_all(ModelCatalog::folder(kShortModel));
    EXPECT_EQ(result, Transcriber::PrepareResult::failed(
                          "The model's file MelSpectrogram.mlmodelc is missing: the model hub's listing lacks it, so "
                          "the download is incomplete. Try again later, or choose another model."));
    EXPECT_FALSE(transcriber.hasWhisper());
}

// A repository that is there but holds no folder for the chosen model: the
// hub answered, and the model is not on it; the connection is not at fault.
TEST_F(WhisperConnectionTest, AModelTheRepositoryHasNoFolderForIsSaidToBeMissingFromTheHub) {
    Transcriber transcriber;
    const auto result = transcriber.prepare("openai_whisper-base.en", {});
    EXPECT_EQ(result.kind, Transcriber::PrepareResult::Kind::failed);
    EXPECT_EQ(result.message, Transcriber::missingUpstreamMessage);
    EXPECT_EQ(std::string(Transcriber::missingUpstreamMessage),
              "This model is no longer on the model hub. Choose another model.");
    EXPECT_FALSE(ModelCatalog::isDownloaded("openai_whisper-base.en"));
    // The repository's other model still comes.
    EXPECT_EQ(transcriber.prepare(kTinyModel, {}), Transcriber::PrepareResult::ready());
}

// A hub that answers, but not with the model: the failure gives the hub's
// answer, naming the repository, as the reason, not the connection, and
// advises trying later only where a later answer may differ.
TEST_F(WhisperConnectionTest, AHubThatRefusesTheModelIsSaidAsTheReason) {
    using vd::test::ScriptedResponse;
    const struct {
        ScriptedResponse answer;
        std::string message;
    } cases[] = {
        {ScriptedResponse::text(403, "{\"error\":\"gated\"}"),
         "The model hub refused access to thessicinc/oremund-coreml. Choose another model."},
        {ScriptedResponse::text(401, "{}"),
         "The model hub refused access to thessicinc/oremund-coreml. Choose another model."},
        {ScriptedResponse::text(429, "{}"),
         "The model hub answered HTTP 429 for thessicinc/oremund-coreml. Try again later."},
        {ScriptedResponse::text(503, "<html>down for maintenance</html>"),
         "The model hub answered HTTP 503 for thessicinc/oremund-coreml. Try again later."},
        {ScriptedResponse::text(200, "<html>a captive portal</html>"),
         "The model hub's listing of thessicinc/oremund-coreml is not JSON. Try again later."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        hub.answerListingsWith("thessicinc/oremund-coreml", c.answer);
        Transcriber transcriber;
        const auto result = transcriber.prepare(kTinyModel, {});
        EXPECT_EQ(result.kind, Transcriber::PrepareResult::Kind::failed);
        EXPECT_EQ(result.message, c.message);
        EXPECT_FALSE(ModelCatalog::isDownloaded(kTinyModel));
        EXPECT_FALSE(transcriber.hasWhisper());
    }
}

// A listed file the hub refuses: the refusal names the file and the
// repository, and a later try is not what helps.
TEST_F(WhisperConnectionTest, AHubThatRefusesOneFileOfTheModelSaysWhich) {
    const std::string file = std::string(kTinyModel) + "/TextDecoder.mlmodelc/model.pt";
    hub.serveInstead("thessicinc/oremund-coreml", file, vd::test::ScriptedResponse::text(403, "{}"));
    Transcriber transcriber;
    const auto result = transcriber.prepare(kTinyModel, {});
    EXPECT_EQ(result.kind, Transcriber::PrepareResult::Kind::failed);
    EXPECT_EQ(result.message,
              "The model hub refused access to " + file + " of thessicinc/oremund-coreml. Choose another model.");
    EXPECT_FALSE(transcriber.hasWhisper());
}

}  // namespace
}  // namespace vd::app
