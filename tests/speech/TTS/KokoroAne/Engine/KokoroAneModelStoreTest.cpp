/*
 * Exercises KokoroAneModelStore, which fetches a model set from the hub, keeps models, vocabulary
 * and voices in memory, and gives them up on cleanup. Two measures run through the tests: the
 * hub's request count tells whether something came from memory, from disk or over the network, and
 * the log tells how often a load really ran. Concurrent tests hold back one scripted file, wait
 * for the log line that marks the start of the download, and then act while the load is in flight.
 * The v3 tests cover the checks made before any request, the input limits and the grouping of
 * stage timings.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <thread>

#include "platform/exec/CancelToken.hpp"
#include "speech/TTS/KokoroAne/Engine/KokoroAneModelStore.hpp"
#include "speech/TTS/KokoroAne/V3/KokoroAneV3Error.hpp"
#include "tests/speech/TTS/KokoroAne/Engine/KokoroEngineHub.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vd::speech;
using vd::speech::test::kKokoroRepo;
using vd::speech::test::kokoroFailure;

// Builds the full text of the store's refusal, so the tests compare the whole message and the name
// in it, not just the fact of a failure.
std::string notLoaded(const std::string& name) {
    return "KokoroAne model '" + name + "' not loaded. Call initialize() first.";
}

// A file answer held back for DELAY, so a load stays in flight meanwhile.
vd::test::ScriptedResponse slow(const std::string& body, std::chrono::milliseconds delay) {
    // The delay sits before the headers, so the client waits without having received anything of
    // the file.
    auto response = vd::test::ScriptedResponse::text(200, body);
    response.delayBeforeHeaders = delay;
    return response;
}

// Waits until a load has logged that it is fetching the set.
void awaitDownloadStart(const vd::speech::test::KokoroEngineHub& fixture) {
    // Polls for at most 500 × 10 ms, about five seconds, and then returns without reporting a
    // failure; the assertions after the call have to notice a load that never began.
    for (int i = 0; i < 500 && !fixture.env.log().containsPrefix("Downloading Kokoro models"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TEST(KokoroAneModelStoreTest, LoadsTheSetOnceAndKeepsVoicesUntilCleanup) {
    vd::speech::test::KokoroEngineHub fixture;
    auto& hub = fixture.hub;
    KokoroAneModelStore store(fixture.root(), KokoroAneComputeUnits::defaultUnits(), KokoroAneVariant::english,
                              KokoroAneVersion::legacy);

    // Nothing before a load, each refusal naming what is missing.
    EXPECT_FALSE(store.isLoaded());
    EXPECT_EQ(kokoroFailure([&] { store.model(KokoroAneStage::albert); }), notLoaded("KokoroAlbert.mlmodelc"));
    EXPECT_EQ(kokoroFailure([&] { store.vocabulary(); }), notLoaded("vocab.json"));
    // A voice needs the repository folder of a finished load, so this refusal names the missing
    // repository and not the voice.
    EXPECT_EQ(kokoroFailure([&] { store.dadezPack("af_heart"); }), notLoaded("dadez pack (repo not initialized)"));
    // Asking too early does not start a download behind the caller's back.
    EXPECT_EQ(hub.requestCount(), 0u);

    store.loadIfNeeded();
    EXPECT_TRUE(store.isLoaded());
    EXPECT_EQ(store.repoDirectory(), fixture.englishFolder());
    // One non-null model for all seven stages, so no stage was skipped in the load.
    for (const auto stage : KokoroAneStage::allCases()) EXPECT_NE(store.model(stage), nullptr);
    EXPECT_EQ(store.vocabulary()->map().size(), 5u);
    const auto& log = fixture.env.log();
    EXPECT_TRUE(log.hasMessage("Loading 7 KokoroAne CoreML models from " + fixture.englishFolder().string() + "..."));
    EXPECT_EQ(log.withPrefix("  loaded Kokoro").size(), 7u);
    EXPECT_TRUE(log.containsPrefix("All 7 KokoroAne models loaded in "));
    EXPECT_TRUE(log.hasMessage("Loaded vocab (5 entries)"));
    EXPECT_TRUE(log.hasMessage("Loaded dadez pack 'af_heart'"));
    // The legacy chain has no v3 pipeline.
    EXPECT_EQ(kokoroFailure([&] {
                  // Being loaded is not enough here: the call is refused by the kind of store,
                  // with the same message an unloaded v3 store gives.
                  store.synthesizeV3({0, 1, 0}, std::vector<float>(128), std::vector<float>(128), 1, {});
              }),
              notLoaded("ANE-v3"));

    // Loaded: no request for the set or the default voice; a new voice is
    // fetched once.
    const auto requests = hub.requestCount();
    // Calling it again on a loaded store is free: the request count taken above must not move.
    store.loadIfNeeded();
    // The first value of a pack tells the voices apart: 0.5 for the default, 2.0 for the one put
    // on the hub below.
    EXPECT_EQ(store.dadezPack("af_heart")->storage()[0], 0.5F);
    EXPECT_EQ(hub.requestCount(), requests);
    hub.put(kKokoroRepo, "ANE/af_bella.bin", vd::speech::test::tinyPackBytes(2.0F));
    EXPECT_EQ(store.dadezPack("af_bella")->storage()[0], 2.0F);
    const auto afterBella = hub.requestCount();
    EXPECT_GT(afterBella, requests);
    // The second request for the same voice is served from memory.
    store.dadezPack("af_bella");
    EXPECT_EQ(hub.requestCount(), afterBella);

    // Cleanup drops it all; the next load comes from the cache on disk.
    store.cleanup();
    EXPECT_FALSE(store.isLoaded());
    EXPECT_EQ(kokoroFailure([&] { store.model(KokoroAneStage::tail); }), notLoaded("KokoroTail_v2.mlmodelc"));
    // The folder is forgotten along with the models, although the files in it stay on disk.
    EXPECT_EQ(store.repoDirectory(), std::nullopt);
    store.loadIfNeeded();
    EXPECT_TRUE(store.isLoaded());
    // An unchanged count proves that the files were found on disk and no voice was fetched again.
    EXPECT_EQ(hub.requestCount(), afterBella);
}

TEST(KokoroAneModelStoreTest, CallersDuringALoadShareItAndAFailedLoadIsTriedAfresh) {
    vd::speech::test::KokoroEngineHub fixture;
    // A vocabulary that is no JSON object fails the load after the models;
    // the default voice is held back so the second caller comes in while
    // the first load runs.
    fixture.hub.put(kKokoroRepo, "ANE/vocab.json", "[1, 2]");
    // The 400 ms keep the first load busy long enough for the second caller to arrive while it is
    // running.
    fixture.hub.scriptFile(kKokoroRepo, "ANE/af_heart.bin",
                           slow(vd::speech::test::tinyPackBytes(0.5F), std::chrono::milliseconds(400)));
    KokoroAneModelStore store(fixture.root(), KokoroAneComputeUnits::defaultUnits(), KokoroAneVariant::english,
                              KokoroAneVersion::legacy);

    // The failure is turned into a string inside the task, so both callers' outcomes can be
    // compared after get().
    auto first = std::async(std::launch::async, [&] { return kokoroFailure([&] { store.loadIfNeeded(); }); });
    // Without this wait the second caller could arrive first, or both could race to start the
    // load.
    awaitDownloadStart(fixture);
    auto second = std::async(std::launch::async, [&] { return kokoroFailure([&] { store.loadIfNeeded(); }); });
    const std::string firstError = first.get();
    EXPECT_TRUE(firstError.starts_with("KokoroAne vocab.json at " + fixture.englishFolder().string() +
                                       "/vocab.json is malformed"))
        << firstError;
    // The waiting caller receives the error of the load it joined. It does not start one of its
    // own, which the two log counts below confirm.
    EXPECT_EQ(second.get(), firstError);
    EXPECT_EQ(fixture.env.log().withPrefix("Downloading Kokoro models (english)").size(), 1u);
    EXPECT_EQ(fixture.env.log().withPrefix("Loading 7 KokoroAne CoreML models").size(), 1u);
    // The models were read before the vocabulary failed, yet the store does not count as loaded: a
    // load is committed as a whole.
    EXPECT_FALSE(store.isLoaded());

    // Nothing of the failed flight is kept: with the vocabulary mended the
    // next call loads.
    vd::test::writeFile(fixture.englishFolder() / "vocab.json", vd::speech::test::kTinyVocab);
    // The vocabulary was mended in the folder on disk, where the failed load had left its
    // download, so this call reads the good file.
    store.loadIfNeeded();
    EXPECT_TRUE(store.isLoaded());
    // Two in total: the failed load and this one.
    EXPECT_EQ(fixture.env.log().withPrefix("Loading 7 KokoroAne CoreML models").size(), 2u);
}

TEST(KokoroAneModelStoreTest, CleanupDuringALoadCancelsItAndCommitsNothing) {
    vd::speech::test::KokoroEngineHub fixture;
    // Half a second before the vocabulary arrives leaves room for the clean-up to fall into the
    // middle of the load.
    fixture.hub.scriptFile(kKokoroRepo, "ANE/vocab.json",
                           slow(vd::speech::test::kTinyVocab, std::chrono::milliseconds(500)));
    KokoroAneModelStore store(fixture.root(), KokoroAneComputeUnits::defaultUnits(), KokoroAneVariant::english,
                              KokoroAneVersion::legacy);
    // The lambda lets the exception through, so the future stores it and get() throws it again
    // below.
    auto load = std::async(std::launch::async, [&] { store.loadIfNeeded(); });
    // A clean-up before the load had begun would find nothing to cancel, and the load would then
    // succeed.
    awaitDownloadStart(fixture);
    store.cleanup();
    EXPECT_THROW(load.get(), vd::exec::CancelledError);
    EXPECT_FALSE(store.isLoaded());
    // Neither the folder nor a model of the cancelled load may show afterwards, even though some
    // files had already arrived.
    EXPECT_EQ(store.repoDirectory(), std::nullopt);
    EXPECT_EQ(kokoroFailure([&] { store.model(KokoroAneStage::albert); }), notLoaded("KokoroAlbert.mlmodelc"));

    // A caller's own token stops its load the same way.
    vd::exec::CancelToken cancelled;
    // The token is cancelled before the call, so the load has to look at it and not just at
    // clean-ups.
    cancelled.cancel();
    EXPECT_THROW(store.loadIfNeeded(cancelled), vd::exec::CancelledError);
    EXPECT_FALSE(store.isLoaded());
    // A cancelled load leaves nothing behind that would block the next one.
    store.loadIfNeeded();
    EXPECT_TRUE(store.isLoaded());
}

TEST(KokoroAneModelStoreTest, AFailedDefaultVoiceLeavesTheModelsLoaded) {
    vd::speech::test::KokoroEngineHub fixture;
    // Spanish shares the English set; its default voice is not on the hub.
    KokoroAneModelStore store(fixture.root(), KokoroAneComputeUnits::defaultUnits(), KokoroAneVariant::spanish,
                              KokoroAneVersion::legacy);
    // The models are committed before the default voice is fetched. That is why this call throws
    // and the store is loaded all the same.
    const std::string error = kokoroFailure([&] { store.loadIfNeeded(); });
    EXPECT_TRUE(error.starts_with("KokoroAne dadez 'ef_dora' is not available for the spanish variant.")) << error;
    EXPECT_TRUE(store.isLoaded());
    const auto requests = fixture.hub.requestCount();
    // Does not throw a second time: the set is in place, so the missing voice is not asked for
    // again here.
    store.loadIfNeeded();
    EXPECT_EQ(fixture.hub.requestCount(), requests);

    // Fetched again on demand once the hub has it.
    fixture.hub.put(kKokoroRepo, "ANE/ef_dora.bin", vd::speech::test::tinyPackBytes(3.0F));
    // The earlier failure is not remembered against the voice; a direct request goes to the hub
    // again.
    EXPECT_EQ(store.dadezPack("ef_dora")->storage()[0], 3.0F);
}

TEST(KokoroAneModelStoreTest, TheV3StoreRefusesRoutingsAndLanguagesItCannotRunBeforeAnyRequest) {
    vd::speech::test::KokoroEngineHub fixture;
    const std::string routing =
        "KokoroAne input processing failed: ANE-v3 supports the default, aneTailGpu or aneTailCpu routing only";
    // The three routings outside the supported ones. Pointers are used because an initializer list
    // would otherwise copy the values.
    for (const auto* units :
         {&KokoroAneComputeUnits::cpuOnly(), &KokoroAneComputeUnits::cpuAndGpu(), &KokoroAneComputeUnits::allAne()}) {
        KokoroAneModelStore store(fixture.root(), *units, KokoroAneVariant::english, KokoroAneVersion::v3);
        EXPECT_EQ(kokoroFailure([&] { store.loadIfNeeded(); }), routing);
    }
    KokoroAneModelStore spanish(fixture.root(), KokoroAneComputeUnits::defaultUnits(), KokoroAneVariant::spanish,
                                KokoroAneVersion::v3);
    // The variant is refused like the routing, as an input error and not as a failed download.
    EXPECT_TRUE(kokoroFailure([&] { spanish.loadIfNeeded(); }).starts_with("KokoroAne input processing failed"));
    // Still zero after four refused loads, so the checks come before any network traffic.
    EXPECT_EQ(fixture.hub.requestCount(), 0u);

    EXPECT_NO_THROW(KokoroAneModelStore::validateV3Routing(KokoroAneComputeUnits::aneTailCpu()));
    // Of the two tail routings, the one on the GPU selects the fast vocoder and the one on the CPU
    // does not.
    EXPECT_TRUE(KokoroAneModelStore::v3FastVocoder(KokoroAneComputeUnits::aneTailGpu()));
    EXPECT_FALSE(KokoroAneModelStore::v3FastVocoder(KokoroAneComputeUnits::aneTailCpu()));

    // A v3 store has no legacy stages, and this build pins no v3 set to
    // fetch.
    KokoroAneModelStore v3(fixture.root(), KokoroAneComputeUnits::defaultUnits(), KokoroAneVariant::english,
                           KokoroAneVersion::v3);
    // Reported as not loaded, just as on an empty legacy store, so a caller needs no special case.
    EXPECT_EQ(kokoroFailure([&] { v3.model(KokoroAneStage::vocoder); }), notLoaded("KokoroVocoder.mlmodelc"));
    EXPECT_EQ(kokoroFailure([&] { v3.loadIfNeeded(); }),
              "KokoroAne download failed: no pinned ANE-v3 model set in this build");
    EXPECT_FALSE(v3.isLoaded());
    EXPECT_EQ(kokoroFailure([&] {
                  v3.synthesizeV3({0, 1, 0}, std::vector<float>(128), std::vector<float>(128), 1.0F, {});
              }),
              notLoaded("ANE-v3"));
    // The missing pin is noticed before a request is made, too.
    EXPECT_EQ(fixture.hub.requestCount(), 0u);
}

TEST(KokoroAneModelStoreTest, V3InputsAreCheckedAtTheirEdges) {
    const std::vector<std::int32_t> two{0, 0};
    const std::vector<float> style(256, 0.25F);
    auto withNaN = style;
    // Placed in the middle of the vector, so a check of just the first or last value would miss
    // it.
    withNaN[100] = std::nanf("");
    struct Case {
        const char* what;
        std::vector<std::int32_t> ids;
        std::vector<float> style;
        float speed;
        bool valid;
    };
    // Pairs on both sides of the limits: 2 and 1 ids, 512 and 513 ids, id 177 and 178. For the
    // speed, 65504 passes and the very next float above it fails; zero and NaN are refused, while
    // a tiny positive value is accepted.
    const std::vector<Case> cases{
        {"2 ids", two, style, 1.0F, true},
        {"1 id", {0}, style, 1.0F, false},
        {"512 ids", std::vector<std::int32_t>(512, 177), style, 1.0F, true},
        {"513 ids", std::vector<std::int32_t>(513, 1), style, 1.0F, false},
        {"id 178", {0, 178, 0}, style, 1.0F, false},
        {"id -1", {0, -1, 0}, style, 1.0F, false},
        {"255-value style", two, std::vector<float>(255, 0.0F), 1.0F, false},
        {"style with NaN", two, withNaN, 1.0F, false},
        {"speed 0", two, style, 0.0F, false},
        {"speed 2^-24", two, style, 0x1p-24F, true},
        {"speed 65504", two, style, 65504.0F, true},
        {"speed above 65504", two, style, std::nextafter(65504.0F, 1e9F), false},
        {"speed NaN", two, style, std::nanf(""), false},
    };
    for (const auto& c : cases) {
        try {
            // Returns nothing on success, so reaching the next line means that the input was
            // accepted. An exception of another type is not caught below and fails the test.
            KokoroAneModelStore::validateV3Input(c.ids, c.style, c.speed);
            EXPECT_TRUE(c.valid) << c.what;
        } catch (const KokoroAneV3Error& e) {
            EXPECT_FALSE(c.valid) << c.what;
            EXPECT_EQ(e.code(), KokoroAneV3Error::Code::invalidInput);
            // The same text for whichever input was wrong; the case's label tells the reader of a
            // failure which one it was.
            EXPECT_STREQ(e.what(), "Expected 2...512 valid tokens, finite 256-value style and positive speed");
        }
    }
}

// Buckets of a stage are added up by the part of the name before the size: Albert 2 + 3 = 5 and
// Decoder 7 + 1 = 8.
TEST(KokoroAneModelStoreTest, V3TimingsGatherTheBucketsOfEachStage) {
    const auto timings = KokoroAneModelStore::v3Timings({{"Albert_64", 2.0},
                                                         {"Albert_128", 3.0},
                                                         {"PostAlbert", 4.0},
                                                         {"Tail", 5.0},
                                                         {"NativeSource", 6.0},
                                                         {"Decoder_200", 7.0},
                                                         {"Decoder_400", 1.0},
                                                         {"SourceGenerator", 8.0}});
    EXPECT_EQ(timings.albert, 5.0);
    EXPECT_EQ(timings.postAlbert, 4.0);
    EXPECT_EQ(timings.tail, 5.0);
    EXPECT_EQ(timings.nativeSource, 6.0);
    EXPECT_EQ(timings.decoder, 8.0);
    // SourceGenerator counts as the generator and leaves nativeSource at 6, although both names
    // contain "Source".
    EXPECT_EQ(timings.generator, 8.0);
    // A stage without an entry stays at zero.
    EXPECT_EQ(timings.vocoder, 0.0);
}

}  // namespace
