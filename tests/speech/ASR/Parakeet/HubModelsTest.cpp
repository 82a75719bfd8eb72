// Downloading and loading Parakeet sets through the model hub, against a
// loopback hub serving tiny TorchScript models.

#include "tests/support/FakeModelHub.hpp"
#include "TinyParakeetModels.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>

namespace vd::speech::test {
namespace {

using Precision = ParakeetEncoderPrecision;

// Googletest builds a new fixture for each test, so request counts, log lines and scripted answers
// start fresh. Member order matters: env takes hub, so hub is declared before it, and v3Folder is
// asked for only once env is in place.
class HubModels : public ::testing::Test {
protected:
    vd::test::FakeModelHub hub;
    vd::test::HubEnvironment env{hub};
    vd::test::SpeechLogCapture log;
    const std::string v3Repo = Repo(Repo::parakeetV3).remotePath();
    const fs::path v3Folder = AsrModels::defaultCacheDirectory(AsrModelVersion::v3);
    const fs::path root = v3Folder.parent_path();

    // Drops the vocabulary from the served set, so the listing covers the models alone and the
    // file can come only from an answer the test scripts for its direct address.
    void serveV3WithoutVocabulary() {
        auto files = tinyModelSetFiles(AsrModelVersion::v3);
        files.erase("parakeet_vocab.json");
        hub.putAll(v3Repo, files);
    }
};

TEST_F(HubModels, DownloadFetchesTheSetAndLeavesACurrentCompleteFolderAlone) {
    hub.putAll(v3Repo, tinyModelSetFiles(AsrModelVersion::v3));
    // The counter is atomic so that the callback may run on a thread other than the test's.
    std::atomic<int> progressCalls{0};
    const fs::path folder = AsrModels::download(std::nullopt, false, AsrModelVersion::v3, Precision::int8, std::nullopt,
                                                [&](const DownloadProgress&) { ++progressCalls; });
    EXPECT_EQ(folder, v3Folder);
    EXPECT_TRUE(AsrModels::modelsExist(folder, AsrModelVersion::v3, Precision::int8));
    EXPECT_GT(progressCalls.load(), 0);
    EXPECT_TRUE(log.hasMessage("Downloading ASR models to: " + folder.string()));
    EXPECT_TRUE(log.hasMessage("Successfully downloaded ASR models"));

    // No marker is needed for "main"; a marker naming "main" with a line
    // break counts too. Neither touches the network.
    const auto requests = hub.requestCount();
    EXPECT_EQ(AsrModels::download(), v3Folder);
    writeFiles(v3Folder, {{".corvelaudio-revision", "main\n"}});
    EXPECT_EQ(AsrModels::download(), v3Folder);
    EXPECT_EQ(hub.requestCount(), requests);
    EXPECT_TRUE(log.hasMessage("ASR models already present at: " + v3Folder.string()));

    // A marker of another revision sends every file through the hub again.
    writeFiles(v3Folder, {{".corvelaudio-revision", "0123456789abcdef"}});
    EXPECT_EQ(AsrModels::download(), v3Folder);
    // The count in requests was confirmed unchanged after the second call, so growth here can come
    // only from the call made under the foreign marker.
    EXPECT_GT(hub.requestCount(), requests);
    EXPECT_TRUE(AsrModels::modelsExist(v3Folder, AsrModelVersion::v3, Precision::int8));
}

TEST_F(HubModels, AVocabularyTheListingLacksIsFetchedDirectly) {
    serveV3WithoutVocabulary();
    // 8192 entries give ids 0 to 8191, the vocabulary size a loaded v3 set reports.
    const std::string vocabulary = vocabularyJson(8192);
    hub.scriptFile(v3Repo, "parakeet_vocab.json", vd::test::ScriptedResponse::text(200, vocabulary));

    AsrModels::download();
    EXPECT_EQ(vd::test::readFile(v3Folder / "parakeet_vocab.json"), vocabulary);
    EXPECT_TRUE(log.hasMessage("Vocabulary parakeet_vocab.json missing after model download; fetching directly"));
    // The logged size is in whole kilobytes: the division drops the remainder, so 2,047 bytes
    // would read "1 KB".
    EXPECT_TRUE(log.hasMessage("Downloaded vocabulary parakeet_vocab.json (" +
                               std::to_string(vocabulary.size() / 1024) + " KB)"));
    ASSERT_FALSE(hub.requests().empty());
    // The direct fetch has to be the last request, after the models, and it asks for revision
    // "main".
    EXPECT_EQ(hub.requests().back().path, "/" + v3Repo + "/resolve/main/parakeet_vocab.json");
}

TEST_F(HubModels, AVocabularyBodyThatIsNoVocabularyIsRefusedAndNotWritten) {
    serveV3WithoutVocabulary();
    // The first body is a well-formed map, but its one key is not a number, so it counts as empty,
    // like "[]". The third list is never closed and fails as JSON. 2147483648 is one more than the
    // largest 32-bit signed integer.
    const struct {
        std::string body;
        std::string problem;
    } cases[] = {
        {R"({"error":"Entry not found"})", "it holds no tokens"},
        {"42", "it is neither a list nor a map of token texts"},
        {R"(["a", "b")", "it is not valid JSON"},
        {"[]", "it holds no tokens"},
        // An id no decoder can hold would only fail every later load.
        {R"({"0": "a", "2147483648": "b"})", "it has a token id out of range (2147483648)"},
    };
    for (const auto& [body, problem] : cases) {
        SCOPED_TRACE(body);
        hub.scriptFile(v3Repo, "parakeet_vocab.json", vd::test::ScriptedResponse::text(200, body));
        try {
            // A refused vocabulary leaves the folder incomplete, so each round goes back to the
            // hub for the file even though the models are there from the first round.
            AsrModels::download();
            // This failure does not end the test, so the remaining bodies are still tried.
            ADD_FAILURE() << "no error";
        } catch (const AsrModelsError& e) {
            EXPECT_EQ(e.code(), AsrModelsError::Code::downloadFailed);
            EXPECT_EQ(std::string(e.what()),
                      "Failed to download ASR models: Vocabulary parakeet_vocab.json from the registry is unusable: " +
                          problem);
        }
        // Looking for "vocab" anywhere in the name also catches a leftover partial file, not just
        // the final one. The iterator throws if the folder is gone, so a refusal must leave the
        // folder itself in place.
        for (const auto& entry : fs::directory_iterator(v3Folder)) {
            EXPECT_EQ(entry.path().filename().string().find("vocab"), std::string::npos) << entry.path();
        }
    }
}

TEST_F(HubModels, ForceDeletesOnlyTheRepositoryFolder) {
    hub.putAll(v3Repo, tinyModelSetFiles(AsrModelVersion::v3));
    AsrModels::download();
    // No served set contains this file, so a new download cannot replace it. It vanishes only if
    // the folder itself is deleted.
    writeFiles(v3Folder, {{"stale.bin", "old"}});
    // A sibling of the repository folder with a different name. The forced download returns this
    // path, yet the models land in v3Folder next to it, and the caller's own files stay.
    const fs::path callers = root / "my-models";
    writeFiles(callers, {{"notes.txt", "mine"}});

    // A higher count afterwards proves the bodies were fetched again, not just checked and kept.
    const auto before = hub.fetchedFiles().size();
    EXPECT_EQ(AsrModels::download(callers, true), callers);
    EXPECT_EQ(vd::test::readFile(callers / "notes.txt"), "mine");
    EXPECT_FALSE(fs::exists(v3Folder / "stale.bin"));
    EXPECT_TRUE(AsrModels::modelsExist(v3Folder, AsrModelVersion::v3, Precision::int8));
    EXPECT_GT(hub.fetchedFiles().size(), before);
}

TEST_F(HubModels, LoadOpensTheSetThroughTheHubAndItTranscribes) {
    hub.putAll(v3Repo, tinyModelSetFiles(AsrModelVersion::v3, Precision::int4));
    const AsrModels models = AsrModels::load(v3Folder, std::nullopt, AsrModelVersion::v3, Precision::int4);

    const auto fetched = hub.fetchedFiles();
    // The precision picks the encoder's file name, so an int4 request has to fetch EncoderInt4
    // instead of the int8 Encoder.mlmodelc.
    EXPECT_NE(std::find(fetched.begin(), fetched.end(), "EncoderInt4.mlmodelc/model.pt"), fetched.end());
    // No units were requested: the preprocessor still goes to the CPU alone, while the encoder
    // gets the neural engine.
    EXPECT_EQ(models.preprocessor->configuration().computeUnits, vd::ml::ComputeUnits::cpuOnly);
    EXPECT_TRUE(log.hasMessage("Loaded Preprocessor.mlmodelc with compute units: cpuOnly"));
    EXPECT_TRUE(log.hasMessage("Loaded EncoderInt4.mlmodelc with compute units: cpuAndNeuralEngine"));
    EXPECT_TRUE(log.hasMessage("Loaded JointDecisionv3.mlmodelc"));
    EXPECT_TRUE(log.hasMessage("Successfully loaded all ASR models with optimized compute units"));
    EXPECT_TRUE(models.encoderLadder.empty());
    EXPECT_EQ(models.version, AsrModelVersion::v3);

    AsrManager manager(ASRConfig(), models);
    TdtDecoderState state(2);
    // Tokens 11 and 12 are marked in the audio at positions 4 and 9, and the tiny vocabulary
    // spells them "w11" and "w12".
    EXPECT_EQ(manager.transcribe(tokenMarkedAudio(20000, {{4, 11}, {9, 12}}), state).text, "w11 w12");
}

TEST_F(HubModels, TheFusedVersionLoadsWithoutAnUnreachableHead) {
    hub.putAll(Repo(Repo::parakeetTdtCtc110m).remotePath(), tinyModelSetFiles(AsrModelVersion::tdtCtc110m));
    const fs::path folder = AsrModels::defaultCacheDirectory(AsrModelVersion::tdtCtc110m);
    const AsrModels models = AsrModels::load(folder, std::nullopt, AsrModelVersion::tdtCtc110m);
    // A missing head is logged and left null without failing the load, and this version has no
    // separate encoder either. Code using the set must test both pointers first.
    EXPECT_FALSE(models.ctcHead);
    EXPECT_FALSE(models.encoder);
    EXPECT_TRUE(log.containsPrefix("CTC head model not available: "));

    // Any model that opens will do as the head here, because the test checks its presence and
    // never runs it.
    writeTinyDecoder(folder / "CtcHead.mlmodelc");
    const AsrModels withHead = AsrModels::load(folder, std::nullopt, AsrModelVersion::tdtCtc110m);
    EXPECT_TRUE(withHead.ctcHead);
    EXPECT_TRUE(log.hasMessage("[Beta] Loaded CTC head model from local directory"));
}

TEST_F(HubModels, DownloadAndLoadResolvesTheEncoderUnitsOnce) {
    const std::string repo = Repo(Repo::sembrik25).remotePath();
    hub.putAll(repo, tinyModelSetFiles(AsrModelVersion::sembrik25));
    const AsrModels models = AsrModels::downloadAndLoad(std::nullopt, std::nullopt, AsrModelVersion::sembrik25);
    // With no units requested, this version settles on the GPU for its encoder. Asking for all
    // units explicitly is refused with an error and not quietly replaced.
    EXPECT_EQ(models.encoder->configuration().computeUnits, vd::ml::ComputeUnits::cpuAndGPU);
    EXPECT_THROW(AsrModels::downloadAndLoad(std::nullopt, std::nullopt, AsrModelVersion::sembrik25, Precision::int8,
                                            vd::ml::ComputeUnits::all),
                 AsrModelsError);
}

}  // namespace
}  // namespace vd::speech::test
