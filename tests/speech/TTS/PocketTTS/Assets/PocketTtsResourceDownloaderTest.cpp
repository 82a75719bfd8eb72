// Language packs, encoders, voices and backfilled small files fetched from a
// loopback model hub into a real cache folder, and read back.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "speech/Shared/Download/AssetDownloader.hpp"
#include "speech/Shared/Download/ModelHub.hpp"
#include "speech/Shared/Download/RetryPolicy.hpp"
#include "speech/TTS/PocketTTS/Assets/PocketTtsResourceDownloader.hpp"
#include "speech/TTS/PocketTTS/PocketTtsError.hpp"
#include "speech/TTS/PocketTTS/PocketTtsModelFiles.hpp"
#include "tests/speech/TTS/PocketTTS/Assets/PackFiles.hpp"

namespace {

namespace fs = std::filesystem;
namespace Downloader = vd::speech::PocketTtsResourceDownloader;
using vd::speech::PocketTTSError;
using vd::speech::PocketTtsLanguage;
using vd::speech::PocketTtsModelPlacement;
using vd::speech::PocketTtsPrecision;
using vd::test::FakeModelHub;
using vd::test::readFile;

// The repository the fake hub serves; the size cap test also builds its file URLs from it.
constexpr const char* kRepo = "CorvelInference/pocket-tts-coreml";

// Used on both sides of a comparison so that the order of the transfers does not matter.
// Duplicates are kept, so a file fetched twice still shows up as a difference.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// A published pack: every placement's and precision's bundles, the
// constants, a voice, and the files a pack download leaves out.
void publishPack(FakeModelHub& hub, const std::string& folder) {
    // The content of each file names its bundle, so a test can tell which bundle a file on disk
    // came from.
    for (const char* bundle : {"cond_prefill.mlmodelc", "flowlm_step.mlmodelc", "flowlm_stepv2.mlmodelc",
                               "flow_decoder_fused.mlmodelc", "mimi_decoder.mlmodelc", "cond_prefill_ane.mlmodelc",
                               "flowlm_step_ane.mlmodelc", "mimi_encoderv3.mlmodelc"}) {
        hub.put(folder + "/" + bundle + "/coremldata.bin", std::string("cd-") + bundle);
        hub.put(folder + "/" + bundle + "/weights/weight.bin", std::string("w-") + bundle);
    }
    hub.put(folder + "/constants_bin/bos_emb.bin", vd::test::floatBytes(32));
    hub.put(folder + "/constants_bin/text_embed_table.bin", vd::test::floatBytes(2 * 1024));
    hub.put(folder + "/constants_bin/tokenizer.model", vd::test::tinyTokenizerModel());
    hub.put(folder + "/constants_bin/alba.safetensors", vd::test::voiceFile({{0}, {1}}));
    // Decoys from here on: a folder whose name is only a prefix of constants_bin, a source
    // package, a sound file and a Finder file. None of them belongs in a downloaded pack.
    hub.put(folder + "/constants/old_table.bin", "old");
    hub.put(folder + "/cond_prefill.mlpackage/Data/model.mlmodel", "source");
    hub.put(folder + "/verify.wav", "RIFF");
    hub.put(folder + "/.DS_Store", "junk");
}

// Runs a fake hub and an environment that points the downloader at it. The hub is declared before
// the environment because the environment is built from it, and members are destroyed in reverse
// order. Tests pass root explicitly unless they check the default location.
class PocketTtsDownloads : public ::testing::Test {
protected:
    FakeModelHub hub{kRepo};
    vd::test::HubEnvironment env{hub};
    fs::path root = fs::temp_directory_path() / "tts-root";
    // Where the downloader keeps the repository under a given root. Language packs sit below it in
    // v2.1, and files shared by the languages sit directly in it.
    fs::path repoDir = root / "Models" / "pocket-tts";
    void TearDown() override { fs::remove_all(root); }
};

TEST_F(PocketTtsDownloads, APackBringsOnlyItsVariantAndItsConstantsLoad) {
    publishPack(hub, "v2.1/german");
    // For the gpu placement int8 selects flowlm_stepv2 and fp16 selects flowlm_step; the other
    // three bundles are the same for both.
    const auto languageRoot = Downloader::ensureModels(PocketTtsLanguage::german, root, PocketTtsPrecision::int8,
                                                       PocketTtsModelPlacement::gpu);
    EXPECT_EQ(languageRoot, repoDir / "v2.1" / "german");
    // Four bundles of two files each and four constants files make twelve. The list is exact, so
    // fetching another variant, the pack's encoder or one of the decoys would fail here.
    EXPECT_EQ(
        sorted(hub.fetchedFiles()),
        sorted(
            {"v2.1/german/cond_prefill.mlmodelc/coremldata.bin", "v2.1/german/cond_prefill.mlmodelc/weights/weight.bin",
             "v2.1/german/flowlm_stepv2.mlmodelc/coremldata.bin",
             "v2.1/german/flowlm_stepv2.mlmodelc/weights/weight.bin",
             "v2.1/german/flow_decoder_fused.mlmodelc/coremldata.bin",
             "v2.1/german/flow_decoder_fused.mlmodelc/weights/weight.bin",
             "v2.1/german/mimi_decoder.mlmodelc/coremldata.bin", "v2.1/german/mimi_decoder.mlmodelc/weights/weight.bin",
             "v2.1/german/constants_bin/bos_emb.bin", "v2.1/german/constants_bin/text_embed_table.bin",
             "v2.1/german/constants_bin/tokenizer.model", "v2.1/german/constants_bin/alba.safetensors"}));
    EXPECT_EQ(readFile(languageRoot / "flowlm_stepv2.mlmodelc" / "coremldata.bin"), "cd-flowlm_stepv2.mlmodelc");
    // The fetched bytes go through the real loader: publishPack's table has two rows, hence 2 *
    // 1024 values.
    const auto bundle = vd::speech::PocketTtsConstantsLoader::load(languageRoot);
    EXPECT_EQ(bundle.textEmbedTable.size(), 2u * 1024u);
    // The voice arrived with the pack, and its two layers are those publishPack gave it.
    EXPECT_EQ(Downloader::ensureDadez("alba", PocketTtsLanguage::german, languageRoot).cacheSnapshot->layers.size(),
              2u);

    // Switching precision finds its flow-LM bundle missing: the pack comes
    // again and the other precision's bundle goes.
    hub.put("v2.1/german/constants_bin/bos_before_dadez.bin", vd::test::floatBytes(1024));
    Downloader::ensureModels(PocketTtsLanguage::german, root, PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu);
    // The new variant must be there and the old one gone, so that only one precision of the
    // flow-LM bundle takes up disk space.
    EXPECT_TRUE(fs::exists(languageRoot / "flowlm_step.mlmodelc" / "coremldata.bin"));
    EXPECT_FALSE(fs::exists(languageRoot / "flowlm_stepv2.mlmodelc"));
    EXPECT_EQ(env.log().count("Removed unused PocketTTS variant on disk: flowlm_stepv2.mlmodelc"), 1u);
}

TEST_F(PocketTtsDownloads, TheDefaultRootIsTheEnginesCache) {
    publishPack(hub, "v2.1/english_2026-10");
    // Published at the top of the repository and not inside a language folder, because the packs
    // share it.
    hub.put("encoder_recover_pinv.bin", "pinv");
    // With no root given, the files go below the home folder of the test environment. The
    // language's folder name on the hub differs from the enumerator's name, so the expected path
    // spells it out.
    const auto languageRoot = Downloader::ensureModels(PocketTtsLanguage::english, std::nullopt,
                                                       PocketTtsPrecision::fp16, PocketTtsModelPlacement::ane);
    EXPECT_EQ(languageRoot,
              env.home() / ".cache" / "corvelaudio" / "Models" / "pocket-tts" / "v2.1" / "english_2026-10");
    // The ane placement takes the _ane bundles, so the prefill bundle of the gpu placement must
    // not arrive.
    EXPECT_TRUE(fs::exists(languageRoot / "flowlm_step_ane.mlmodelc"));
    EXPECT_FALSE(fs::exists(languageRoot / "cond_prefill.mlmodelc"));
    // English fetches the re-projection matrix after a download, but not the
    // backfills.
    EXPECT_EQ(readFile(languageRoot.parent_path().parent_path() / "encoder_recover_pinv.bin"), "pinv");
    EXPECT_FALSE(fs::exists(languageRoot / "constants_bin" / "bos_before_dadez.bin"));
}

TEST(PocketTtsSkipTest, KeepsOnlyTheRequiredBundlesAndData) {
    // The required set decides which bundles pass. For fp16 without a named placement it holds
    // flowlm_step, so flowlm_stepv2 is skipped in the first case below.
    const auto required = vd::speech::ModelNames::PocketTTS::requiredModels(PocketTtsPrecision::fp16);
    // True means the file is left out. Files at any depth of a required bundle are kept,
    // constants_bin is kept but constants is not, and .DS_Store is skipped even inside a kept
    // folder. A .mlpackage is skipped both as a path of its own and as a parent folder. Doubled
    // slashes count as one, as the last case shows.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"v2.1/german/flowlm_stepv2.mlmodelc/coremldata.bin", true},
        {"v2.1/german/flowlm_step.mlmodelc/weights/deep/weight.bin", false},
        {"v2.1/german/mimi_encoderv3.mlmodelc/coremldata.bin", true},
        {"v2.1/german/constants/bos_emb.bin", true},
        {"v2.1/german/constants_bin/bos_emb.bin", false},
        {"v2.1/german/constants_bin/alba.safetensors", false},
        {"v2.1/german/verify.wav", true},
        {"v2.1/german/constants_bin/.DS_Store", true},
        {"v2.1/german/cond_prefill.mlpackage", true},
        {"v2.1/german/x.mlpackage/Data/model.mlmodel", true},
        {"v2.1/german//constants_bin//tokenizer.model", false},
    };
    for (const auto& [path, skipped] : cases) EXPECT_EQ(Downloader::shouldSkipAsset(path, required), skipped) << path;
}

TEST_F(PocketTtsDownloads, ACachedPackGetsTheSmallFilesItLacks) {
    // projections tells whether the language also needs the speaker projection and the shared
    // matrix. Of the three languages here only the 24-layer one does.
    struct Case {
        PocketTtsLanguage language;
        std::string folder;
        bool projections;
    };
    for (const auto& c :
         {Case{PocketTtsLanguage::german, "german", false}, Case{PocketTtsLanguage::german24L, "german_24l", true},
          Case{PocketTtsLanguage::english2026Apr, "english", false}}) {
        SCOPED_TRACE(c.folder);
        // Starts each language from nothing. The matrix lies outside the language folder, so a
        // copy left by one case would otherwise count as present in the next.
        fs::remove_all(root);
        const fs::path languageRoot = repoDir / "v2.1" / c.folder;
        for (const auto& entry : vd::speech::ModelNames::PocketTTS::requiredModels(PocketTtsPrecision::fp16,
                                                                                   PocketTtsModelPlacement::gpu)) {
            // One file in each required entry is enough for the pack to count as cached, so
            // ensureModels goes straight to the small files it lacks.
            vd::test::writeFile(languageRoot / entry / "coremldata.bin", "x");
        }
        // All three small files are on offer for each language. One that does not arrive was
        // therefore not asked for, rather than missing on the hub.
        const std::string remote = "v2.1/" + c.folder + "/constants_bin/";
        hub.put(remote + "bos_before_dadez.bin", "start-" + c.folder);
        hub.put(remote + "speaker_proj_weight.bin", "proj-" + c.folder);
        hub.put("encoder_recover_pinv.bin", "pinv");
        // The hub lives through the whole loop and its count keeps growing, so each case measures
        // a difference.
        const auto before = hub.requestCount();
        EXPECT_EQ(Downloader::ensureModels(c.language, root, PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu),
                  languageRoot);
        EXPECT_EQ(readFile(languageRoot / "constants_bin" / "bos_before_dadez.bin"), "start-" + c.folder);
        EXPECT_EQ(fs::exists(languageRoot / "constants_bin" / "speaker_proj_weight.bin"), c.projections);
        // For a language without projections the file does not exist, and reading it is expected
        // to give an empty string.
        EXPECT_EQ(readFile(repoDir / "encoder_recover_pinv.bin"), c.projections ? "pinv" : "");
        // The backfills fetch known paths directly and do not list the repository.
        EXPECT_TRUE(hub.treeRequests().empty());
        // Once present, nothing more is asked.
        const auto after = hub.requestCount();
        // Three requests are the start embedding, the projection weights and the matrix; one
        // request is the start embedding alone.
        EXPECT_EQ(after - before, c.projections ? 3u : 1u);
        Downloader::ensureModels(c.language, root, PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu);
        EXPECT_EQ(hub.requestCount(), after);
    }
}

// Nothing is published in this test, so each backfill gets a 404. A 24-layer language is used
// because it asks for all three files.
TEST_F(PocketTtsDownloads, FailedBackfillsAreLoggedAndThePackReturned) {
    const fs::path languageRoot = repoDir / "v2.1" / "german_24l";
    for (const auto& entry :
         vd::speech::ModelNames::PocketTTS::requiredModels(PocketTtsPrecision::int8, PocketTtsModelPlacement::gpu)) {
        vd::test::writeFile(languageRoot / entry / "coremldata.bin", "x");
    }
    // The bundles are complete on disk, so a missing small file must not turn into an exception:
    // the caller still gets the pack's folder.
    EXPECT_EQ(Downloader::ensureModels(PocketTtsLanguage::german24L, root, PocketTtsPrecision::int8,
                                       PocketTtsModelPlacement::gpu),
              languageRoot);
    // The warning is checked in three parts, its start, the status and the closing advice, which
    // leaves the wording in between open. Exactly one such line may appear.
    const auto warnings = env.log().withPrefix("Failed to backfill bos_before_dadez.bin for german_24l: ");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("(status 404)"), std::string::npos) << warnings[0];
    EXPECT_TRUE(warnings[0].ends_with(
        "Cloned-dadez v1 prefill will fail until this file is available; shipped snapshot voices are unaffected."));
    // The other two files have messages of their own, so a log tells which of the three is
    // missing.
    EXPECT_TRUE(env.log().containsPrefix("No speaker_proj_weight.bin for german_24l ("));
    EXPECT_TRUE(env.log().containsPrefix("Failed to fetch encoder_recover_pinv.bin: "));
    // A failed fetch must leave no file behind, because a later call would take it for a present
    // one.
    EXPECT_FALSE(fs::exists(languageRoot / "constants_bin" / "bos_before_dadez.bin"));
}

TEST_F(PocketTtsDownloads, TheStatePlacementNeedsItsUnpublishedModel) {
    publishPack(hub, "v2.1/italian");
    // The published pack has no pocket_state bundle, so the call must end in modelNotFound with
    // the full path where the bundle was looked for.
    try {
        Downloader::ensureModels(PocketTtsLanguage::italian, root, PocketTtsPrecision::fp16,
                                 PocketTtsModelPlacement::aneState);
        ADD_FAILURE();
    } catch (const PocketTTSError& e) {
        EXPECT_EQ(e.code(), PocketTTSError::Code::modelNotFound);
        EXPECT_TRUE(std::string(e.what()).starts_with("Model pocket_state.mlmodelc is required for the aneState"));
        EXPECT_TRUE(
            std::string(e.what()).ends_with((repoDir / "v2.1/italian/pocket_state.mlmodelc").string() + ". not found"));
    }
    // Installed by hand, it counts as present without a request.
    const fs::path languageRoot = repoDir / "v2.1" / "italian";
    // Only two files are added by hand. Anything else this placement needs has to be on disk from
    // the failed call above, since no request may follow.
    vd::test::writeFile(languageRoot / "pocket_state.mlmodelc" / "coremldata.bin", "x");
    // Without this file the cached pack would try to backfill it, and that request would break the
    // count below.
    vd::test::writeFile(languageRoot / "constants_bin" / "bos_before_dadez.bin", "x");
    const auto before = hub.requestCount();
    Downloader::ensureModels(PocketTtsLanguage::italian, root, PocketTtsPrecision::fp16,
                             PocketTtsModelPlacement::aneState);
    EXPECT_EQ(hub.requestCount(), before);
}

TEST_F(PocketTtsDownloads, TheSharedEncoderComesOnceOrFailsClearly) {
    // A listing without the bundle leaves nothing to load.
    hub.put("other.bin", "x");
    // An empty listing with status 200 is a transfer that succeeds and brings nothing. The failure
    // can only be noticed by looking for the bundle on disk afterwards.
    hub.scriptTree("mimi_encoderv2.mlmodelc", vd::test::ScriptedResponse::text(200, "[]"));
    // The inner catch compares the message and rethrows, so the outer macro still sees the
    // exception and checks its type. An exception of another type passes the inner catch and fails
    // at the macro.
    EXPECT_THROW(
        {
            try {
                Downloader::ensureMimiEncoder(root);
            } catch (const PocketTTSError& e) {
                EXPECT_STREQ(e.what(), "Download failed: Failed to download Mimi encoder model");
                throw;
            }
        },
        PocketTTSError);
    // A published bundle: its layout file and its program.
    hub.put("mimi_encoderv2.mlmodelc/coremldata.bin", "enc");
    // This program names no weight file, so the bundle is complete with these two files.
    hub.put("mimi_encoderv2.mlmodelc/model.mil", "program(1.3)");
    EXPECT_EQ(Downloader::ensureMimiEncoder(root), repoDir / "mimi_encoderv2.mlmodelc");
    EXPECT_EQ(readFile(repoDir / "mimi_encoderv2.mlmodelc" / "coremldata.bin"), "enc");
    // The bundle is now on disk. The third call must find it without a request, and it is the only
    // one of the three that logs a cache hit.
    const auto before = hub.requestCount();
    Downloader::ensureMimiEncoder(root);
    EXPECT_EQ(hub.requestCount(), before);
    EXPECT_EQ(env.log().count("Mimi encoder found in cache"), 1u);
}

TEST_F(PocketTtsDownloads, ThePackEncoderIsRepairedOnceThenGivenUp) {
    const std::string bundle = "v2.1/french_24l/mimi_encoderv3.mlmodelc";
    // A leftover of an interrupted transfer makes the bundle incomplete.
    const std::string program =
        "program(1.3)\n{ func main<ios17>() { tensor<fp16, [2]> w = const()[name = string(\"w\"), val = tensor<fp16, "
        "[2]>(BLOBFILE(path = string(\"@model_path/weights/weight.bin\"), offset = uint64(64)))]; } -> (); }\n";
    vd::test::writeFile(repoDir / bundle / "coremldata.bin", "enc");
    // The program refers to weights/weight.bin, and only a .partial file of that name exists. The
    // layout file alone would make the bundle look finished, so the check has to follow the
    // program's references.
    vd::test::writeFile(repoDir / bundle / "model.mil", program);
    vd::test::writeFile(repoDir / bundle / "weights" / "weight.bin.partial", "half");
    hub.put(bundle + "/coremldata.bin", "enc");
    hub.put(bundle + "/model.mil", program);
    hub.put(bundle + "/weights/weight.bin", "weights");
    // The hub holds the whole bundle, so one repair is enough. It fetches the weights and also
    // removes the partial file.
    const auto encoder = Downloader::ensurePackMimiEncoder(PocketTtsLanguage::french24L, root);
    ASSERT_TRUE(encoder);
    EXPECT_EQ(readFile(*encoder / "weights" / "weight.bin"), "weights");
    EXPECT_FALSE(fs::exists(repoDir / bundle / "weights" / "weight.bin.partial"));
    const auto before = hub.requestCount();
    // After the repair the bundle passes as complete: the same path comes back and the request
    // count does not move.
    EXPECT_EQ(Downloader::ensurePackMimiEncoder(PocketTtsLanguage::french24L, root), encoder);
    EXPECT_EQ(hub.requestCount(), before);

    // A published bundle without its layout file stays incomplete.
    hub.put("v2.1/spanish_24l/mimi_encoderv3.mlmodelc/weights/weight.bin", "weights");
    EXPECT_FALSE(Downloader::ensurePackMimiEncoder(PocketTtsLanguage::spanish24L, root));
    EXPECT_EQ(env.log().count("Per-language Mimi encoder unavailable or incomplete for spanish_24l; falling back to "
                              "the shared encoder + reprojection."),
              1u);

    // A failure becomes no value; a cancellation stays one.
    hub.scriptTree("v2.1/italian_24l/mimi_encoderv3.mlmodelc",
                   vd::test::ScriptedResponse::text(404, R"({"error":"Entry not found"})"));
    // A listing that fails with 404 also gives an empty result, but with a different message from
    // the incomplete bundle above.
    EXPECT_FALSE(Downloader::ensurePackMimiEncoder(PocketTtsLanguage::italian24L, root));
    EXPECT_TRUE(env.log().containsPrefix("Failed to fetch per-language Mimi encoder for italian_24l: "));
    hub.put("v2.1/portuguese_24l/mimi_encoderv3.mlmodelc/coremldata.bin", "enc");
    vd::test::ScriptedResponse slow = vd::test::ScriptedResponse::text(200, "[]");
    // The reply is held back for 3 seconds and the cancel comes after about 100 ms, so the request
    // is still waiting for its headers at that moment.
    slow.delayBeforeHeaders = std::chrono::milliseconds(3000);
    hub.scriptTree("v2.1/portuguese_24l/mimi_encoderv3.mlmodelc", slow);
    vd::exec::CancelToken cancel;
    // The thread uses the token by reference, so it has to be joined before the token goes out of
    // scope. The catch-all below lets the test reach the join even when the call throws.
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        cancel.cancel();
    });
    try {
        Downloader::ensurePackMimiEncoder(PocketTtsLanguage::portuguese24L, root, cancel);
        // Reached if the cancellation were treated like a failed fetch and turned into an empty
        // result. The caller would then go on with the fallback although it had asked to stop.
        ADD_FAILURE() << "a cancelled transfer gave a value";
    } catch (...) {
        // Asks RetryPolicy and not a catch clause, so the test does not depend on the exception's
        // type.
        EXPECT_TRUE(vd::speech::RetryPolicy::isCancellation(std::current_exception()));
    }
    canceller.join();
}

TEST_F(PocketTtsDownloads, AVoiceIsFetchedOnceAndAFetchThatDoesNotLoadIsNotKept) {
    const fs::path languageRoot = repoDir / "v2.1" / "spanish";
    // A voice needs only the constants folder; no bundles are installed in this test.
    fs::create_directories(languageRoot / "constants_bin");
    try {
        // No usable character is left of this name. It is refused as a PocketTTSError before the
        // hub is asked, hence the request count of 0 below.
        Downloader::ensureDadez("?!", PocketTtsLanguage::spanish, languageRoot);
        ADD_FAILURE();
    } catch (const PocketTTSError& e) {
        EXPECT_STREQ(e.what(), "Processing failed: Invalid dadez name: ?!");
    }
    EXPECT_EQ(hub.requestCount(), 0u);

    const std::string voice = vd::test::voiceFile({{0}, {1}, {2}});
    hub.put("v2.1/spanish/constants_bin/marta_2.safetensors", voice);
    // The reduced name marta_2 is used for the path on the hub and for the file on disk, so the
    // exclamation mark appears in neither.
    const auto data = Downloader::ensureDadez("marta_2!", PocketTtsLanguage::spanish, languageRoot);
    EXPECT_EQ(data.cacheSnapshot->layers.size(), 3u);
    EXPECT_EQ(readFile(languageRoot / "constants_bin" / "marta_2.safetensors"), voice);
    // Whole division drops the remainder: the caches alone take 3 * 24576 = 73728 bytes, which is
    // 72 KB, before the offsets and the header are added.
    EXPECT_EQ(env.log().count("Downloaded dadez 'marta_2' (" + std::to_string(voice.size() / 1024) + " KB)"), 1u);
    // The reduced spelling finds the file that the first spelling stored, so nothing is fetched
    // again.
    const auto before = hub.requestCount();
    Downloader::ensureDadez("marta_2", PocketTtsLanguage::spanish, languageRoot);
    EXPECT_EQ(hub.requestCount(), before);

    // A broken download is removed so the next request fetches again.
    hub.put("v2.1/spanish/constants_bin/bad.safetensors", "not a voice");
    // The transfer itself succeeds and the refusal comes from reading the file, so the loader's
    // LoadError reaches the caller unchanged.
    EXPECT_THROW(Downloader::ensureDadez("bad", PocketTtsLanguage::spanish, languageRoot),
                 vd::speech::PocketTtsConstantsLoader::LoadError);
    EXPECT_FALSE(fs::exists(languageRoot / "constants_bin" / "bad.safetensors"));
    // A broken file that was already there is left alone.
    vd::test::writeFile(languageRoot / "constants_bin" / "old.safetensors", "kept");
    EXPECT_THROW(Downloader::ensureDadez("old", PocketTtsLanguage::spanish, languageRoot),
                 vd::speech::PocketTtsConstantsLoader::LoadError);
    EXPECT_EQ(readFile(languageRoot / "constants_bin" / "old.safetensors"), "kept");
    // A voice the hub does not have is its status error.
    try {
        // A missing voice is not turned into a PocketTTSError: the downloader's error comes
        // through with its status, and its description names the voice and the language.
        Downloader::ensureDadez("nobody", PocketTtsLanguage::spanish, languageRoot);
        ADD_FAILURE();
    } catch (const vd::speech::AssetDownloader::Error& e) {
        EXPECT_EQ(e.statusCode(), 404);
        EXPECT_EQ(e.description(), "nobody dadez prompt (spanish)");
    }
}

TEST_F(PocketTtsDownloads, ASingleFileAboveTheCapIsRefusedUnheld) {
    // One file of 4096 bytes is fetched twice, first with a cap below its size and then with a cap
    // equal to it.
    hub.put("big.bin", std::string(4096, 'x'));
    try {
        vd::speech::AssetDownloader::fetchData(hub.baseUrl() + "/" + kRepo + "/resolve/main/big.bin", "big.bin",
                                               vd::speech::ModelHub::session(), vd::speech::ModelHub::logger(), {},
                                               1000);
        ADD_FAILURE();
    } catch (const vd::speech::AssetDownloader::Error& e) {
        EXPECT_EQ(e.code(), vd::speech::AssetDownloader::Error::Code::tooLarge);
        // The message uses the label passed to fetchData and the cap, not the size of the file.
        EXPECT_STREQ(e.what(), "big.bin is larger than 1000 bytes");
    }
    // The cap is inclusive: a file of exactly 4096 bytes passes a cap of 4096 and comes back
    // whole.
    EXPECT_EQ(vd::speech::AssetDownloader::fetchData(hub.baseUrl() + "/" + kRepo + "/resolve/main/big.bin", "big.bin",
                                                     vd::speech::ModelHub::session(), vd::speech::ModelHub::logger(),
                                                     {}, 4096),
              std::string(4096, 'x'));
}

}  // namespace
