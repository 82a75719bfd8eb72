// The Nemotron Transcribe Lite model set: its files, their formats and
// sizes, the package form, and the download with its one recovery.

#include <gtest/gtest.h>

#include "speech/ASR/NemotronTranscribeLite/NemotronTranscribeLiteConfig.hpp"
#include "speech/ASR/NemotronTranscribeLite/NemotronTranscribeLiteModels.hpp"
#include "speech/Shared/ASRError.hpp"
#include "speech/Catalogue/ModelNames.hpp"
#include "tests/speech/ASR/NemotronTranscribeLite/NemotronTestModels.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
using namespace vd::speech::test;
using vd::ml::ComputeUnits;
using Models = NemotronTranscribeLiteModels;

TEST(NemotronLiteModels, TheRepositoryHoldsFiveFiles) {
    const ModelFamily& family = nemotronTranscribeLiteModelFamily();
    EXPECT_EQ(family.folderName(), "nemotron-3.5-transcribe-lite");
    EXPECT_EQ(family.required(),
              (ModelNames::NameSet{"coreml/lite_encoder_w48.mlmodelc", "coreml/lite_ctc_head_w48.mlmodelc",
                                   "assets/vocab.json", "assets/mel_window.bin", "assets/mel_filterbank.bin"}));
    // The same set has to come out when asked for by repository, so a file added to the family
    // must show up in both places.
    EXPECT_EQ(ModelNames::getRequiredModelNames(Repo::nemotron35TranscribeLite), family.required());
    // The platform floor of the system the family was made for is met here.
    EXPECT_TRUE(NemotronTranscribeLiteConfig::platformSupported());
}

TEST(NemotronLiteModels, LoadsAWholeSetAndChecksItsSizes) {
    vd::test::TempDir dir;
    writeNemotronTestSet(dir.path());
    // Set up before the load, because the message checked at the end is logged during it.
    vd::test::SpeechLogCapture log;
    const Models models = Models::load(dir.path(), ComputeUnits::cpuOnly);
    EXPECT_EQ(models.vocabulary.size(), 23862u);
    EXPECT_EQ(models.vocabulary[10], "\u2581he");
    // Exact equality is right for floats here: the tables travel as their four raw bytes per
    // value, with no rounding on the way.
    EXPECT_EQ(models.melWindow, nemotronTestWindow());
    EXPECT_EQ(models.melFilterbank, nemotronTestFilterbank());
    EXPECT_EQ(models.encoder->configuration().computeUnits, ComputeUnits::cpuOnly);
    EXPECT_TRUE(log.hasMessage("Loaded Nemotron 3.5 Vavozivuri Dudo (vocab 23862)"));
}

// The checks run in a fixed order. A table whose byte count is no multiple of 4 fails on its own;
// then both table sizes are compared, 400 and 128 · 257 = 32896; the vocabulary's size comes last.
// An empty file passes the first check as a table of 0 values and fails the second.
TEST(NemotronLiteModels, BadFilesAreNamed) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> replace;
        std::string message;
    };
    // 400 floats, 1600 bytes. One byte more no longer divides by 4.
    const std::string window = floatBytes(nemotronTestWindow());
    const Case cases[] = {
        {"a window of 1,601 bytes",
         {{"assets/mel_window.bin", window + "x"}},
         "ASR processing failed: mel_window.bin is not a float32 table"},
        {"an empty window",
         {{"assets/mel_window.bin", ""}},
         "ASR processing failed: Unexpected mel table sizes: window 0, filterbank 32896"},
        {"a short filter bank",
         {{"assets/mel_filterbank.bin", floatBytes(std::vector<float>(32895, 0.1f))}},
         "ASR processing failed: Unexpected mel table sizes: window 400, filterbank 32895"},
        {"a vocabulary object",
         {{"assets/vocab.json", R"({"0": "a"})"}},
         "ASR processing failed: Failed to parse vocab.json (expected a JSON array)"},
        {"a vocabulary with a number",
         {{"assets/vocab.json", R"(["a", 5])"}},
         "ASR processing failed: Failed to parse vocab.json (expected a JSON array)"},
        {"one piece short",
         {{"assets/vocab.json", nlohmann::json(nemotronTestVocabulary(23861)).dump()}},
         "ASR processing failed: Unexpected vocabulary size 23861, expected 23862"},
        {"both wrong: the tables first",
         {{"assets/vocab.json", "[]"}, {"assets/mel_window.bin", floatBytes(std::vector<float>(401, 0.0f))}},
         "ASR processing failed: Unexpected mel table sizes: window 401, filterbank 32896"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vd::test::TempDir dir;
        writeNemotronTestSet(dir.path());
        // Laid over a good set in a fresh directory, so a case fails for its own replacements
        // only.
        for (const auto& [path, bytes] : c.replace) vd::test::writeFile(dir / path, bytes);
        try {
            Models::load(dir.path(), ComputeUnits::cpuOnly);
            ADD_FAILURE() << "loaded";
        } catch (const ASRError& error) {
            EXPECT_EQ(error.code(), ASRError::Code::processingFailed);
            // The whole text is compared, so these cases also fix the wording and the numbers
            // reported.
            EXPECT_EQ(error.what(), c.message);
        }
    }

    // Missing files: a model is named; an asset gives the file error.
    vd::test::TempDir dir;
    writeNemotronTestSet(dir.path());
    // A model is a directory with files inside, hence remove_all; an asset below is a single file.
    fs::remove_all(dir / "coreml/lite_ctc_head_w48.mlmodelc");
    try {
        Models::load(dir.path(), ComputeUnits::cpuOnly);
        ADD_FAILURE() << "loaded without its CTC head";
    } catch (const ASRError& error) {
        EXPECT_STREQ(error.what(),
                     "ASR processing failed: Nemotron 3.5 Vavozivuri Dudo model not found: "
                     "coreml/lite_ctc_head_w48.mlmodelc");
    }
    // Writing the full set again brings back the CTC head, so the next failure comes from the
    // filter bank alone. The same is done before the vocabulary is damaged.
    writeNemotronTestSet(dir.path());
    fs::remove(dir / "assets/mel_filterbank.bin");
    EXPECT_THROW(Models::load(dir.path(), ComputeUnits::cpuOnly), std::runtime_error);
    writeNemotronTestSet(dir.path());
    // Not valid JSON at all, unlike the cases above that parse and then turn out to have the wrong
    // form.
    vd::test::writeFile(dir / "assets/vocab.json", "[\"a\",");
    EXPECT_THROW(Models::load(dir.path(), ComputeUnits::cpuOnly), std::runtime_error);
}

// Turns the encoder into the package form and loads it twice. If the first load left its compiled
// result in the folder, the check on the compiled path would find it.
TEST(NemotronLiteModels, APackageIsCompiledForEachLoadAndNotKept) {
    vd::test::TempDir dir;
    writeNemotronTestSet(dir.path());
    const fs::path compiled = dir / "coreml/lite_encoder_w48.mlmodelc";
    const fs::path package = dir / "coreml/lite_encoder_w48.mlpackage/Data/com.apple.CoreML";
    fs::create_directories(package);
    fs::rename(compiled / "model.pt", package / "model.pt");
    fs::rename(compiled / "metadata.json", package / "metadata.json");
    // With the compiled folder gone, the package is the only form of the encoder left to load.
    fs::remove_all(compiled);

    // Counts entries in the system's temporary folder whose names begin with the encoder's name,
    // which is how a leftover compilation would show.
    const auto temporary = [] {
        std::size_t count = 0;
        for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
            count += entry.path().filename().string().starts_with("lite_encoder_w48") ? 1 : 0;
        }
        return count;
    };
    for (int load = 0; load < 2; ++load) {
        const Models models = Models::load(dir.path(), ComputeUnits::cpuOnly);
        // Asking for an input by name shows that the metadata came through from the package too.
        EXPECT_NE(models.encoder->description().input("mel"), nullptr);
    }
    EXPECT_FALSE(fs::exists(compiled));
    // The models of each round are destroyed at the end of its loop body, so this count is taken
    // when none is in use.
    EXPECT_EQ(temporary(), 0u);
}

TEST(NemotronLiteModels, ModelPathsStayInsideTheFolder) {
    vd::test::TempDir dir;
    writeNemotronTestSet(dir / "inner");
    // The first name leads back into the folder and to a model that exists, and is refused all the
    // same: the ".." in it is enough. An absolute path would replace the folder when joined to it.
    for (const char* name : {"../inner/coreml/lite_encoder_w48.mlmodelc", "/etc/passwd", ""}) {
        try {
            Models::loadModel(name, dir / "inner", {});
            ADD_FAILURE() << name;
        } catch (const ASRError& error) {
            EXPECT_NE(std::string(error.what()).find("leaves the model folder"), std::string::npos) << error.what();
        }
    }
    // The same model by its plain relative name loads, so the refusals above are not due to a
    // missing file.
    EXPECT_NE(Models::loadModel("coreml/lite_encoder_w48.mlmodelc", dir / "inner", {}), nullptr);
}

TEST(NemotronLiteModels, DownloadsIntoTheModelsRootAndRecoversOnce) {
    vd::test::FakeModelHub hub{"CorvelInference/nemotron-3.5-transcribe-lite-coreml"};
    // Declared after the hub and so destroyed before it.
    vd::test::HubEnvironment env{hub};
    const auto files = nemotronTestFiles();
    for (const auto& [path, bytes] : files) hub.put(path, bytes);
    vd::test::TempDir root;

    std::vector<double> progress;
    // The progress callback appends to a vector of this test, which is read only after the call
    // has returned.
    Models models = Models::downloadAndLoad(
        ComputeUnits::cpuOnly, [&](const DownloadProgress& p) { progress.push_back(p.fractionCompleted); },
        root.path());
    const fs::path folder = root / "nemotron-3.5-transcribe-lite";
    EXPECT_TRUE(fs::exists(folder / "assets/mel_filterbank.bin"));
    EXPECT_EQ(models.vocabulary.size(), 23862u);
    EXPECT_FALSE(progress.empty());

    // Cached: nothing is fetched again.
    const auto requests = hub.requestCount();
    models = Models::downloadAndLoad(ComputeUnits::cpuOnly, {}, root.path());
    EXPECT_EQ(hub.requestCount(), requests);

    // A damaged table fails the load; the set is fetched again and loads.
    vd::test::writeFile(folder / "assets/mel_window.bin", "123");
    models = Models::downloadAndLoad(ComputeUnits::cpuOnly, {}, root.path());
    // Back to 400 values: the damaged file was replaced by the hub's copy, not merely skipped.
    EXPECT_EQ(models.melWindow.size(), 400u);
    EXPECT_GT(hub.requestCount(), requests);

    // A hub whose files are bad fails the second load too.
    hub.put("assets/vocab.json", nlohmann::json(nemotronTestVocabulary(23861)).dump());
    vd::test::writeFile(folder / "assets/mel_window.bin", "123");
    try {
        Models::downloadAndLoad(ComputeUnits::cpuOnly, {}, root.path());
        ADD_FAILURE() << "loaded a 23,861-piece vocabulary";
    } catch (const ASRError& error) {
        // The message is about the vocabulary, not the window: the error of the second load
        // reaches the caller, and there is no third try. As tables are checked before the
        // vocabulary, it also shows that the window had been mended.
        EXPECT_STREQ(error.what(), "ASR processing failed: Unexpected vocabulary size 23861, expected 23862");
    }
}

}  // namespace
}  // namespace vd::speech
