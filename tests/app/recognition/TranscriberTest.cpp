// The transcriber over a loopback model hub and scripted unified models,
// and over a scripted Whisper package.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <QCoreApplication>

#include "app/recognition/ModelCatalog.hpp"
#include "app/recognition/ModelPreparer.hpp"
#include "app/recognition/Transcriber.hpp"
#include <nlohmann/json.hpp>

#include "platform/crypto/Digest.hpp"
#include "platform/exec/CancelToken.hpp"
#include "platform/net/NetError.hpp"
#include "speech/Models.hpp"
#include "speech/Shared/Download/ModelRegistry.hpp"
#include "tests/app/core/CoreApp.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/speech/ASR/Unified/UnifiedTestSupport.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "tests/support/HttpTestServer.hpp"
#include "tests/support/SmallDisk.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/app/recognition/OnDiskModel.hpp"
#include "platform/paths/Files.hpp"
#include "whisper/Whisper.hpp"

namespace vd::app {
namespace {

namespace fs = std::filesystem;
using vd::test::FakeModelHub;

// Both ids are catalogue ids. In these tests the first is prepared through the unified speech
// models and the second through the installed Whisper package.
constexpr const char* kParakeet = "parakeet-unified-en-0.6b";
constexpr const char* kTiny = "openai_whisper-tiny.en";

// Serves the unified English set; the loaded models are the scripted ones.
struct ParakeetHub {
    // Declared before env, which is built from it, so the hub is also still alive when env is
    // destroyed.
    FakeModelHub hub{"CorvelInference/parakeet-unified-en-0.6b-coreml"};
    vd::test::HubEnvironment env{hub};
    vd::speech::test::FakeUnifiedModels models;
    // Guards the four fields below while a load runs on another thread. Tests set them before
    // prepare starts and read them after it has returned.
    std::mutex mutex;
    std::condition_variable wake;
    // While true, an encoder load blocks inside the loader. Set it before the prepare call that
    // should stall, and call release() to let that load go on.
    bool holdLoads = false;
    bool loadStarted = false;
    // How many encoder loads still throw. With 1, the first load fails and the second succeeds;
    // with 2, the retry fails as well.
    int failuresLeft = 0;
    // Counts encoder loads, the failed ones included. The decoder and the joint model are not
    // counted, so one full load of the model adds one.
    int loads = 0;

    // Lists the three compiled models and two JSON files, then installs the scripted loader.
    // Downloads therefore run over the loopback hub for real, while the bytes they bring, such as
    // "encoder", are never opened as a model.
    ParakeetHub() {
        hub.put("parakeet_unified_encoder_int8.mlmodelc/model.pt", "encoder");
        hub.put("parakeet_unified_decoder.mlmodelc/model.pt", "decoder");
        hub.put("parakeet_unified_joint_decision_single_step.mlmodelc/model.pt", "joint");
        hub.put("vocab.json", FakeModelHub::File{R"({"0": "▁hello", "1": "▁world"})", false});
        hub.put("metadata.json", FakeModelHub::File{"{}", false});
        // Scripts token 0 for windows 0 to 49. The vocabulary above maps 0 to "▁hello", which is
        // why the tests expect the text "hello".
        for (int window = 0; window < 50; ++window) models.script[{window, 0}] = 0;
        // The loader is one setting for the whole process, so the ParakeetHub built last is the
        // one that answers. It captures this, so the object has to stay where it was constructed.
        vd::speech::unified::setModelLoaderForTesting(
            [this](const fs::path& folder, const vd::ml::ModelConfiguration&) -> std::shared_ptr<vd::ml::Model> {
                const std::string name = folder.filename().string();
                // The part is told by its folder name. "parakeet_unified_encoder_int8.mlmodelc"
                // matches here, "parakeet_unified_decoder.mlmodelc" matches the next test, and the
                // joint model contains neither piece and falls through to the last return.
                if (name.find("_encoder") != std::string::npos) {
                    std::unique_lock guard(mutex);
                    ++loads;
                    // Set before the wait below, so a test in waitForLoad() wakes while this load
                    // is still held.
                    loadStarted = true;
                    // Loads waiting for release() and tests waiting for a load share this one
                    // condition variable, so all of them are woken and each checks its own
                    // condition.
                    wake.notify_all();
                    // Passes straight through when nothing is held. Otherwise the wait gives up
                    // the mutex, which lets release() and waitForLoad() take it.
                    wake.wait(guard, [this] { return !holdLoads; });
                    // Checked after the hold, so a test can stall a load first and have it fail on
                    // release.
                    if (failuresLeft > 0) {
                        --failuresLeft;
                        throw std::runtime_error("corrupt encoder");
                    }
                    return models.encoder;
                }
                if (name.find("_decoder") != std::string::npos) return models.decoder;
                return models.joint;
            });
    }
    // Clears the hold but leaves loadStarted set. Loads that begin later are not held either,
    // unless holdLoads is set again.
    void release() {
        std::lock_guard guard(mutex);
        holdLoads = false;
        wake.notify_all();
    }
    // Returns once an encoder load has begun. The flag is not reset, so after a first load this
    // returns at once and can't be used to wait for a second one.
    void waitForLoad() {
        std::unique_lock guard(mutex);
        wake.wait(guard, [this] { return loadStarted; });
    }
};

// A scripted Whisper package.
struct FakeTokenizer : whisper::WhisperTokenizer {
    // What encode() returns whatever text it is given, so a test decides the tokens of a prompt
    // directly.
    std::vector<int> ids;
    std::vector<int> encode(const std::string&) const override { return ids; }
    // The prompt test relies on this boundary: 50257 and 50300 are dropped from a prompt as
    // special, while ids such as 0 to 59 are kept.
    whisper::SpecialTokens specialTokens() const override { return {50257}; }
};

// Gives the same results for any audio, so a Whisper transcription in these tests depends on
// neither the samples nor their number.
struct FakePipeline : whisper::Oremund {
    std::vector<whisper::TranscriptionResult> results{{"whisper words"}};
    FakeTokenizer tok;
    std::vector<whisper::TranscriptionResult> transcribe(const std::vector<float>&,
                                                         const whisper::DecodingOptions&) override {
        return results;
    }
    // Points into the pipeline itself, so the tokenizer is valid only as long as the pipeline is.
    const whisper::WhisperTokenizer* tokenizer() const override { return &tok; }
};

// Installs a scripted Whisper package for its lifetime. The package reads the download and create
// hooks at the moment they are called, so a test can replace either one between two prepare calls.
struct FakeWhisper {
    // The fake create below does not open the folder it is given, so the fakes don't need this
    // path to exist.
    std::function<fs::path()> download = [] { return fs::path("/tmp/whisper"); };
    std::function<void()> create = [] {};
    // Every configuration passed to create, in call order. It is recorded before the create hook
    // runs, so an attempt whose hook throws is listed too.
    std::vector<whisper::OremundConfig> configs;
    FakeWhisper() {
        whisper::Package p;
        p.defaultRemoteEndpoint = "http://127.0.0.1:1";
        // Reports a share of 0.5 before the hook runs. A progress list without 0.5 is therefore a
        // sign that no download was asked for.
        p.download = [this](const std::string&, const std::string& repo, const std::string&,
                            const std::function<void(double)>& progress) {
            EXPECT_EQ(repo, "thessicinc/oremund-coreml");
            progress(0.5);
            return download();
        };
        p.create = [this](const whisper::OremundConfig& config) -> std::unique_ptr<whisper::Oremund> {
            configs.push_back(config);
            // The hook's place to throw: an exception here stands for a package whose models do
            // not load, and no pipeline is made.
            create();
            return std::make_unique<FakePipeline>();
        };
        whisper::installWhisperPackage(p);
    }
    // Leaves an empty package installed, not the one that was there before. A later test that
    // needs Whisper has to install its own.
    ~FakeWhisper() { whisper::installWhisperPackage({}); }
};

// Silence is enough, because the scripted models ignore the content and only the number of samples
// matters.
std::vector<float> samples(std::size_t n) { return std::vector<float>(n, 0.0f); }

// Runs the event loop for the whole duration, with no early exit. It suits checks that nothing
// more arrives, since a late callback gets its chance to be delivered.
void pumpFor(std::chrono::milliseconds duration) {
    vd::test::coreApp();
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Runs the event loop until the condition holds or the limit passes. Callbacks queued to this
// thread are delivered inside it, so the condition may read what they write without a lock.
bool pumpUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20)) {
    vd::test::coreApp();
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Asked once more after the loop, so a condition met by the last events before the limit still
    // counts as met.
    return done();
}

TEST(TranscriberTest, PreparesParakeetFromTheHubAndTranscribes) {
    ParakeetHub hub;
    Transcriber transcriber;
    // Without an engine, transcribing gives empty text and does not fail.
    EXPECT_EQ(transcriber.transcribe(samples(16000)), "");  // nothing prepared

    std::vector<double> progress;
    // The progress callback may come from another thread than the one that called prepare, so the
    // list is locked on each push.
    std::mutex progressLock;
    const auto result = transcriber.prepare(kParakeet, [&](double p) {
        std::lock_guard g(progressLock);
        progress.push_back(p);
    });
    ASSERT_EQ(result, Transcriber::PrepareResult::ready());
    // Has to stop the test when it fails, because back() on an empty vector is undefined.
    ASSERT_FALSE(progress.empty());
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);
    for (double p : progress) EXPECT_LE(p, 1.0);
    EXPECT_EQ(transcriber.loadedModel(), kParakeet);

    // The same id again: ready at once, no progress, no load.
    bool called = false;
    EXPECT_EQ(transcriber.prepare(kParakeet, [&](double) { called = true; }), Transcriber::PrepareResult::ready());
    EXPECT_FALSE(called);
    EXPECT_EQ(hub.loads, 1);

    // The shortest audio this engine transcribes is 4800 samples: 4799 give an empty text, and one
    // more gives "hello".
    EXPECT_EQ(transcriber.transcribe(samples(4799)), "");
    EXPECT_EQ(transcriber.transcribe(samples(4800)), "hello");
}

// A full disk stops the default model's download as it does a Whisper
// model's: said as the disk, with what to do, and resumed once there is room.
TEST(TranscriberTest, AFullDiskIsSaidAsTheReasonAndTheDownloadGoesOnOnceThereIsRoom) {
    ParakeetHub hub;
    // A disk of 1 MiB (1 << 20 bytes), enough for the hub's few tiny files once its space is given
    // back.
    vd::test::SmallDisk disk(1 << 20);
    if (!disk.available()) GTEST_SKIP() << disk.whyUnavailable();
    // Where the speech package keeps it in this test's home.
    const fs::path folder = vd::speech::modelFolder(*vd::speech::recognitionModel(kParakeet));
    // The parent has to exist before the link is made, while the model folder itself must not,
    // since the link takes its name.
    fs::create_directories(folder.parent_path());
    // Only the model's folder leads to the small disk, so the full disk is met when the model's
    // files are written and not elsewhere in the home.
    fs::create_directory_symlink(disk.path(), folder);
    disk.fill(0);
    const auto result = Transcriber().prepare(kParakeet, {});
    ASSERT_EQ(result.kind, Transcriber::PrepareResult::Kind::failed);
    // The message names the folder by the path the model is looked for under, not the place the
    // link leads to. Only the start and end are compared, which leaves the wording between them
    // open.
    EXPECT_TRUE(result.message.starts_with("There is not enough free disk space to save the model's files in " +
                                           folder.string()))
        << result.message;
    EXPECT_TRUE(result.message.ends_with(". Free up some space, then try again.")) << result.message;

    disk.release();
    // A new Transcriber, so success comes from what is on disk and from the space given back, not
    // from state kept by the first attempt.
    EXPECT_EQ(Transcriber().prepare(kParakeet, {}), Transcriber::PrepareResult::ready());
    EXPECT_EQ(vd::paths::readFile(folder / "parakeet_unified_encoder_int8.mlmodelc/model.pt"), "encoder");
    // Removes the link alone: fs::remove does not follow a symbolic link to its target.
    fs::remove(folder);
}

// A hub that ends one of the default model's files before its listed size,
// each answer whole in itself: said as the hub stopping early, naming the
// file, as for a Whisper model; the bytes that came stay, and the next try
// continues them from where they stop.
TEST(TranscriberTest, AParakeetFileTheHubEndsEarlyIsSaidSoAndTheNextTryResumesIt) {
    ParakeetHub parakeet;
    const std::string file = "parakeet_unified_encoder_int8.mlmodelc/model.pt";
    const std::string bytes = vd::test::bytesOf(4000, 'e');
    // Serves 1500 bytes for a file listed as 4000. The answer is complete as HTTP, so only a
    // comparison with the listed size shows that something is missing.
    parakeet.hub.put(file, FakeModelHub::File{bytes.substr(0, 1500), true, 4000});

    EXPECT_EQ(Transcriber().prepare(kParakeet, {}).message,
              "The model hub stopped sending the model's file " + file + " before its end. Try again to resume it.");
    const fs::path folder = vd::speech::modelFolder(*vd::speech::recognitionModel(kParakeet));
    EXPECT_FALSE(vd::speech::isModelDownloaded(*vd::speech::recognitionModel(kParakeet)));
    // The bytes that arrived stay under the name with ".partial" added, exactly 1500 of them. The
    // real name stays free, so the model does not count as downloaded.
    EXPECT_EQ(vd::paths::readFile(folder / (file + ".partial")), bytes.substr(0, 1500));

    parakeet.hub.put(file, bytes);
    EXPECT_EQ(Transcriber().prepare(kParakeet, {}), Transcriber::PrepareResult::ready());
    // Overwritten by each matching request, so it ends up holding the header of the last one, the
    // request that resumed the file. Earlier requests belong to the first attempt.
    std::optional<std::string> lastRange;
    for (const auto& request : parakeet.hub.fileRequests()) {
        if (request.path.ends_with(file)) lastRange = request.header("Range");
    }
    // Ranges count from zero: bytes 0 to 1499 are on disk, so the next one wanted is 1500. The
    // 2500 that follow make up the listed 4000.
    EXPECT_EQ(lastRange, "bytes=1500-");
    EXPECT_EQ(vd::paths::readFile(folder / file), bytes);
}

// The windows show the share reported as the download's: it reaches the
// whole once the files are on disk, and loading them (the speech package's
// second half) never reads as a download still under way.
TEST(TranscriberTest, ParakeetsProgressIsTheDownloadsShareAndTheLoadIsNoDownload) {
    ParakeetHub hub;
    // Set before prepare starts, or the load could run through before the progress is looked at.
    hub.holdLoads = true;
    std::vector<double> progress;
    std::mutex progressLock;
    // Copies the list under the lock, since prepare may still be adding to it on the other thread.
    const auto heard = [&] {
        std::lock_guard g(progressLock);
        return progress;
    };
    Transcriber transcriber;
    // Prepare blocks inside the held load, so it needs its own thread while this one checks the
    // progress and then releases it.
    auto prepared = std::async(std::launch::async, [&] {
        return transcriber.prepare(kParakeet, [&](double p) {
            std::lock_guard g(progressLock);
            progress.push_back(p);
        });
    });
    hub.waitForLoad();  // every file is on disk: the load has begun
    const auto beforeLoad = heard();
    ASSERT_FALSE(beforeLoad.empty());
    EXPECT_DOUBLE_EQ(beforeLoad.back(), 1.0) << "the download is whole once its files are there";
    // Compares each value with the one before it, so equal neighbours are allowed and a step back
    // is not.
    for (std::size_t i = 1; i < beforeLoad.size(); ++i) EXPECT_GE(beforeLoad[i], beforeLoad[i - 1]);
    // Has to come before get(), which would otherwise wait for a load that is still held.
    hub.release();
    ASSERT_EQ(prepared.get(), Transcriber::PrepareResult::ready());
    for (double p : heard()) EXPECT_LE(p, 1.0);

    // On disk already: the load alone, which is no download at all.
    std::vector<double> again;
    // A new Transcriber holds no engine, so it has to load again, but it finds the files on disk.
    // Each report then has to be 1.0, so that no window shows a download.
    EXPECT_EQ(Transcriber().prepare(kParakeet, [&](double p) { again.push_back(p); }),
              Transcriber::PrepareResult::ready());
    ASSERT_FALSE(again.empty());
    for (double p : again) EXPECT_DOUBLE_EQ(p, 1.0);
}

TEST(TranscriberTest, ALoadFailureFetchesTheFolderAgainOnce) {
    ParakeetHub hub;
    hub.failuresLeft = 1;
    Transcriber transcriber;
    EXPECT_EQ(transcriber.prepare(kParakeet, {}), Transcriber::PrepareResult::ready());
    // The first encoder load throws and the one after the new download succeeds, which makes two.
    EXPECT_EQ(hub.loads, 2);
    // The decoder was not the part that failed, yet it is requested twice: the whole folder is
    // fetched again, not just the broken model.
    EXPECT_EQ(hub.hub.requestsTo(hub.hub.filePath("parakeet_unified_decoder.mlmodelc/model.pt")).size(), 2u);

    // Two failures in a row: failed with the load message, nothing stored.
    ParakeetHub again;
    // Both the first load and the one after the new download throw. A third try would have
    // succeeded, so the failure below also shows that there is just one retry.
    again.failuresLeft = 2;
    Transcriber second;
    EXPECT_EQ(second.prepare(kParakeet, {}),
              Transcriber::PrepareResult::failed("Couldn't load the model. Check your connection and retry."));
    EXPECT_FALSE(second.loadedModel());
    EXPECT_FALSE(second.hasParakeet());
}

TEST(TranscriberTest, ModelFilesInTheOlderFormSaySoInOneLine) {
    // Compiled models in Core ML's older neural-network form: no program,
    // no TorchScript module in them.
    FakeModelHub hub{"CorvelInference/parakeet-unified-en-0.6b-coreml"};
    // A plain hub is used instead of ParakeetHub, whose constructor would install the scripted
    // loader and leave these files unread.
    vd::test::HubEnvironment env{hub};
    for (const char* folder : {"parakeet_unified_encoder_int8.mlmodelc", "parakeet_unified_decoder.mlmodelc",
                               "parakeet_unified_joint_decision_single_step.mlmodelc"}) {
        // The length is given because the text contains zero bytes, at which a plain C string
        // would end: 4 header bytes and the 7 letters of "network" make 11.
        hub.put(std::string(folder) + "/coremldata.bin", std::string("\x01\x00\x00\x00network", 11));
        hub.put(std::string(folder) + "/model.espresso.net", "{}");
        hub.put(std::string(folder) + "/model.espresso.weights", "weights");
    }
    hub.put("vocab.json", FakeModelHub::File{R"({"0": "▁hello"})", false});
    hub.put("metadata.json", FakeModelHub::File{"{}", false});
    // Takes out any scripted loader an earlier test installed, so these files go through the real
    // one.
    vd::speech::unified::setModelLoaderForTesting(nullptr);
    Transcriber transcriber;
    const auto result = transcriber.prepare(kParakeet, {});
    EXPECT_EQ(result, Transcriber::PrepareResult::failed(Transcriber::modelFormatMessage));
    // The message is shown as a single line, so it must not contain a line break.
    EXPECT_EQ(std::string(Transcriber::modelFormatMessage).find('\n'), std::string::npos);
}

TEST(TranscriberTest, AModelMissingFromTheHubSaysSoAndIsLogged) {
    ParakeetHub parakeet;
    // Listed, but the hub no longer serves it.
    parakeet.hub.scriptFile("vocab.json", vd::test::ScriptedResponse::text(404, "{\"error\":\"Entry not found\"}"));
    vd::test::LogCapture log;
    Transcriber transcriber;
    EXPECT_EQ(transcriber.prepare(kParakeet, {}),
              Transcriber::PrepareResult::failed(Transcriber::missingUpstreamMessage));
    EXPECT_TRUE(log.contains("model 'parakeet-unified-en-0.6b' failed to prepare"));

    // The whole repository gone: its listing answers 404 with an error object.
    ParakeetHub gone;
    // The empty path scripts the repository's root listing, so the preparation fails before any
    // file is requested.
    gone.hub.scriptTree("", vd::test::ScriptedResponse::text(404, "{\"error\":\"Repository not found\"}"));
    Transcriber again;
    EXPECT_EQ(again.prepare(kParakeet, {}), Transcriber::PrepareResult::failed(Transcriber::missingUpstreamMessage));
}

// A hub that answers, but not with the model: its answer, naming the
// repository, is the reason given, not the connection; trying later is
// advised only where a later answer may differ. The log names the host
// that answered, wherever the hub is.
TEST(TranscriberTest, AHubThatRefusesTheModelIsSaidAsTheReason) {
    using vd::test::ScriptedResponse;
    const std::string repo = "CorvelInference/parakeet-unified-en-0.6b-coreml";
    // The cases below keep pointers into this string, so it has to outlive them.
    const std::string file = "parakeet_unified_decoder.mlmodelc/model.pt";
    // The log is checked only where logged is set. The other rows pin the user's message alone.
    const struct {
        const char* path;  // the listing when empty
        ScriptedResponse answer;
        std::string message;
        const char* logged;  // after the host, when the log names it
    } cases[] = {
        {"", ScriptedResponse::text(403, "{\"error\":\"gated\"}"),
         "The model hub refused access to " + repo + ". Choose another model.", " (HTTP 403)."},
        {"", ScriptedResponse::text(403, "Container policy allows only some Hugging Face models"),
         "The model hub refused access to " + repo + ". Choose another model.", " (HTTP 403)."},
        {"", ScriptedResponse::text(401, "{}"), "The model hub refused access to " + repo + ". Choose another model.",
         " (HTTP 401)."},
        {"", ScriptedResponse::text(429, "{}"), "The model hub answered HTTP 429 for " + repo + ". Try again later.",
         nullptr},
        {"", ScriptedResponse::text(502, "<html><body>Bad gateway</body></html>"),
         "The model hub answered HTTP 502 for " + repo + ". Try again later.", " (HTTP 502)."},
        {"", ScriptedResponse::text(200, "<!DOCTYPE html><html>a captive portal</html>"),
         "The model hub answered with a web page instead of the listing of " + repo + ". Try again later.", nullptr},
        {file.c_str(), ScriptedResponse::text(403, "{}"),
         "The model hub refused access to " + file + " of " + repo + ". Choose another model.", nullptr},
        {file.c_str(), ScriptedResponse::text(500, "{}"),
         "The model hub answered HTTP 500 for " + file + " of " + repo + ". Try again later.", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // A new hub for each case, so answers scripted for one case can't be served in the next.
        ParakeetHub parakeet;
        // The same answer to every attempt the download makes.
        for (int attempt = 0; attempt < 8; ++attempt) {
            // An empty path means the listing is what gets the scripted answer; otherwise it is
            // the named file, and the listing stays good.
            if (*c.path == '\0') {
                parakeet.hub.scriptTree("", c.answer);
            } else {
                parakeet.hub.scriptFile(c.path, c.answer);
            }
        }
        vd::test::LogCapture log;
        Transcriber transcriber;
        const auto result = transcriber.prepare(kParakeet, {});
        EXPECT_EQ(result.kind, Transcriber::PrepareResult::Kind::failed);
        EXPECT_EQ(result.message, c.message);
        EXPECT_FALSE(transcriber.loadedModel());
        if (c.logged) {
            const std::string host = parakeet.hub.baseUrl().substr(std::string("http://").size());
            EXPECT_TRUE(log.contains("model 'parakeet-unified-en-0.6b' failed to prepare: Received an invalid "
                                     "response from " +
                                     host + c.logged))
                << host;
        }
    }
}

// A hub whose bytes are not the ones it lists: the preparation fails with
// a message that names the file and the reason, and the technical cause
// goes to the log.
TEST(TranscriberTest, ARefusedDownloadSaysWhichFileAndWhyAndIsLogged) {
    // Each answer is built when its case runs. The reason has to appear both in the message and in
    // the log, which word the rest differently.
    const struct {
        const char* what;
        std::function<vd::test::ScriptedResponse()> answer;
        const char* reason;
    } cases[] = {
        {"another digest", [] { return vd::test::ScriptedResponse::text(200, "EVIL!!!"); }, "checksum mismatch"},
        {"past the listed size",
         [] {
             // The decoder is listed with the 7 bytes of "decoder", so a body without an end has
             // to be given up once it passes that size. Waiting for its end would never finish.
             vd::test::ScriptedResponse endless;
             endless.endless = std::make_shared<vd::test::EndlessBody>();
             return endless;
         },
         "size mismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ParakeetHub parakeet;
        // In the digest case "EVIL!!!" is 7 bytes long, just like the real content "decoder". The
        // size therefore agrees, and only the digest can tell them apart.
        parakeet.hub.scriptFile("parakeet_unified_decoder.mlmodelc/model.pt", c.answer());
        vd::test::LogCapture log;
        Transcriber transcriber;
        const auto result = transcriber.prepare(kParakeet, {});
        EXPECT_EQ(result.kind, Transcriber::PrepareResult::Kind::failed);
        EXPECT_EQ(result.message,
                  "The model's file parakeet_unified_decoder.mlmodelc/model.pt did not match the "
                  "model hub's listing (" +
                      std::string(c.reason) + ") and was not kept. Try again later.");
        // The text stops after the reason, without the closing bracket, so the log may add details
        // there.
        EXPECT_TRUE(
            log.contains("model 'parakeet-unified-en-0.6b' failed to prepare: Downloaded artifact for "
                         "parakeet_unified_decoder.mlmodelc/model.pt is invalid (" +
                         std::string(c.reason)));
        EXPECT_FALSE(transcriber.loadedModel());
    }
}

// A port that was free a moment ago and has no listener now.
std::string closedAddress() {
    vd::test::HttpTestServer probe;
    const std::string address = probe.baseUrl();
    probe.stop();
    return address;
}

// A Whisper repository of one variant whose one file the hub answers with
// ANSWER (a listing as the hub gives it, with its size and blob id).
struct WhisperHub {
    // The routes capture this, so a WhisperHub must not move once built. The test below holds it
    // through a unique_ptr.
    vd::test::HttpTestServer server;
    const std::string file = "openai_whisper-tiny.en/AudioEncoder.mlmodelc/model.mil";
    // Its 300 bytes are also written out in the "blob 300" header of the id below; the two have to
    // change together.
    const std::string body = std::string(300, 'm');
    // The answer is given the server's own address, so that a redirect can point back to the same
    // server.
    explicit WhisperHub(std::function<vd::test::ScriptedResponse(const std::string& base)> answer) {
        // Answers one directory level per request: the root lists the variant, the variant lists
        // AudioEncoder.mlmodelc, and any other path gets the file itself.
        server.onRegex("GET", R"(/api/models/.*)", [this](const vd::test::RecordedRequest& request) {
            nlohmann::json listing = nlohmann::json::array();
            if (request.path.ends_with("/tree/main")) {
                listing.push_back({{"type", "directory"}, {"path", "openai_whisper-tiny.en"}});
            } else if (request.path.ends_with("openai_whisper-tiny.en")) {
                listing.push_back({{"type", "directory"}, {"path", "openai_whisper-tiny.en/AudioEncoder.mlmodelc"}});
            } else {
                // The id is the one Git gives a blob: SHA-1 over "blob 300", a zero byte and the
                // content. The zero byte is added as a string of length one because it would end a
                // literal.
                listing.push_back({{"type", "file"},
                                   {"path", file},
                                   {"size", body.size()},
                                   {"oid", vd::crypto::sha1Hex("blob 300" + std::string(1, '\0') + body)}});
            }
            return vd::test::ScriptedResponse::text(200, listing.dump());
        });
        // Copies the answer, because the constructor's parameter is gone by the time a request
        // arrives.
        server.onRegex("GET", R"(/.*/resolve/.*)",
                       [this, answer](const vd::test::RecordedRequest&) { return answer(server.baseUrl()); });
    }
};

// What a failed download tells the user: "No internet connection" only when
// no connection to the hub could be made; otherwise which file failed, and
// how.
TEST(TranscriberTest, DownloadFailuresNameTheFileAndBlameTheConnectionOnlyWhenNoneWasMade) {
    const std::string noInternet = "No internet connection. Connect and try again.";
    // Promises the whole body but closes the connection after 10 bytes of it, so the hub was
    // reached and the transfer was lost.
    const auto cutShort = [](const std::string& body) {
        auto cut = vd::test::ScriptedResponse::text(200, body, {{"ETag", "\"v1\""}});
        cut.closeAfterBytes = 10;
        return cut;
    };
    {
        SCOPED_TRACE("Parakeet, cut short every time");
        ParakeetHub parakeet;
        // Repeated so that retries are cut short too; an attempt served whole would let the
        // preparation succeed.
        for (int i = 0; i < 8; ++i)
            parakeet.hub.scriptFile("vocab.json", cutShort(R"({"0": "▁hello", "1": "▁world"})"));
        EXPECT_EQ(Transcriber().prepare(kParakeet, {}).message,
                  "Couldn't download the model's file vocab.json (connection lost). Try again.");
    }
    {
        SCOPED_TRACE("Parakeet, no hub to reach");
        ParakeetHub parakeet;
        // Comes after the hub, whose environment points the registry at the loopback server, so
        // that this value is the one in force.
        vd::test::ScopedEnv unreachable("REGISTRY_URL", closedAddress().c_str());
        // Makes the registry forget the address it had, so it takes up the variable just set. The
        // second reset keeps the closed address from reaching later cases.
        vd::speech::ModelRegistry::resetForTesting();
        EXPECT_EQ(Transcriber().prepare(kParakeet, {}).message, noInternet);
        vd::speech::ModelRegistry::resetForTesting();
    }
    struct Case {
        const char* what;
        std::function<std::string()> endpoint;
        std::string message;
    };
    // Lives outside the cases so that the server an endpoint function starts is still running
    // during prepare. The next case that needs one replaces it.
    std::unique_ptr<WhisperHub> hub;
    const Case whisperCases[] = {
        {"Whisper, cut short every time",
         [&] {
             // The body is read through hub when a request comes, by which time the pointer has
             // been assigned.
             hub = std::make_unique<WhisperHub>([&](const std::string&) { return cutShort(hub->body); });
             return hub->server.baseUrl();
         },
         "Couldn't download the model's file openai_whisper-tiny.en/AudioEncoder.mlmodelc/model.mil (connection "
         "lost). Try again."},
        {"Whisper, a redirect loop",
         [&] {
             // Redirects the file to its own address, so following it leads back to the same
             // answer until the client gives up.
             hub = std::make_unique<WhisperHub>([&](const std::string& base) {
                 return vd::test::ScriptedResponse::text(
                     302, "", {{"Location", base + "/thessicinc/oremund-coreml/resolve/main/" + hub->file}});
             });
             return hub->server.baseUrl();
         },
         "Couldn't download the model's file openai_whisper-tiny.en/AudioEncoder.mlmodelc/model.mil (too many "
         "redirects). Try again."},
        {"Whisper, no hub to reach", [] { return closedAddress(); }, noInternet},
    };
    for (const auto& c : whisperCases) {
        SCOPED_TRACE(c.what);
        // A new home for each case, so that no file or partial download from the case before is
        // found.
        vd::test::TempHome home;
        FakeWhisper whisperPackage;
        const std::string endpoint = c.endpoint();
        // Puts the real Whisper downloader behind the fake package, so the failures come from
        // actual HTTP exchanges. The endpoint is captured by reference and lives until the end of
        // this round.
        whisperPackage.download = [&endpoint] {
            return vd::whisper::downloadModel("tiny.en", vd::whisper::kDefaultModelRepo, endpoint);
        };
        EXPECT_EQ(Transcriber().prepare(kTiny, {}).message, c.message);
    }
}

TEST(TranscriberTest, TheLastChoiceWinsOverAStalePreparation) {
    ParakeetHub hub;
    FakeWhisper whisperPackage;
    hub.holdLoads = true;
    Transcriber transcriber;

    // Atomic because the stale call counts on its own thread while this one reads.
    std::atomic<int> staleProgressCalls{0};
    auto stale = std::async(std::launch::async,
                            [&] { return transcriber.prepare(kParakeet, [&](double) { ++staleProgressCalls; }); });
    // The count below is taken once the stale call is held in its load, so its download reports
    // are already in and a later change would mean progress from an overtaken call.
    hub.waitForLoad();
    const int progressBefore = staleProgressCalls.load();

    // The newer choice finishes first; meanwhile transcription keeps working.
    EXPECT_EQ(transcriber.prepare(kTiny, {}), Transcriber::PrepareResult::ready());
    // The 100 samples are far below the 4800 the other engine asks for, so the text can only have
    // come from Whisper.
    EXPECT_EQ(transcriber.transcribe(samples(100)), "whisper words");

    hub.release();
    // The held load succeeds after its release, but a newer choice was made meanwhile: its result
    // is dropped and the engine is not kept.
    EXPECT_EQ(stale.get(), Transcriber::PrepareResult::superseded());
    EXPECT_EQ(transcriber.loadedModel(), kTiny);
    EXPECT_TRUE(transcriber.hasWhisper());
    EXPECT_FALSE(transcriber.hasParakeet());
    EXPECT_EQ(staleProgressCalls.load(), progressBefore);  // no progress after being overtaken
}

TEST(TranscriberTest, AnEarlyReadyAnswerAlsoOvertakesAnOlderCall) {
    ParakeetHub hub;
    FakeWhisper whisperPackage;
    Transcriber transcriber;
    ASSERT_EQ(transcriber.prepare(kTiny, {}), Transcriber::PrepareResult::ready());

    // Set after the Whisper model is ready and before the older call starts, so the Parakeet load
    // is the one held.
    hub.holdLoads = true;
    auto older = std::async(std::launch::async, [&] { return transcriber.prepare(kParakeet, {}); });
    hub.waitForLoad();
    // This call has nothing to load and returns at once, but it still has to count as the newest
    // choice. Otherwise the held Parakeet load would finish later and take the place of the model
    // the user went back to.
    EXPECT_EQ(transcriber.prepare(kTiny, {}), Transcriber::PrepareResult::ready());  // back to the loaded one
    hub.release();
    EXPECT_EQ(older.get(), Transcriber::PrepareResult::superseded());
    EXPECT_EQ(transcriber.loadedModel(), kTiny);
}

TEST(TranscriberTest, WhisperWithoutThePackageIsReportedAsNotAvailable) {
    whisper::installWhisperPackage({});  // the built-in one is there from the start
    vd::test::LogCapture log;
    Transcriber transcriber;
    const auto result = transcriber.prepare(kTiny, {});
    EXPECT_EQ(result, Transcriber::PrepareResult::failed(Transcriber::whisperUnavailableMessage));
    EXPECT_EQ(transcriber.transcribe(samples(16000)), "");
    EXPECT_TRUE(
        log.contains("model 'openai_whisper-tiny.en' failed to prepare: the Whisper package is "
                     "not part of this build"));
}

TEST(TranscriberTest, WhisperFailuresKeepTheParakeetEngine) {
    ParakeetHub hub;
    FakeWhisper whisperPackage;
    Transcriber transcriber;
    ASSERT_EQ(transcriber.prepare(kParakeet, {}), Transcriber::PrepareResult::ready());

    // A connection that could not be made is the case reported as having no internet.
    whisperPackage.download = []() -> fs::path {
        throw vd::net::NetError(vd::net::NetErrorCode::cannotConnect, "offline");
    };
    EXPECT_EQ(transcriber.prepare(kTiny, {}),
              Transcriber::PrepareResult::failed("No internet connection. Connect and try again."));
    // After a failed choice no model counts as loaded, yet the earlier engine stays in memory and
    // goes on transcribing.
    EXPECT_TRUE(transcriber.hasParakeet());
    EXPECT_FALSE(transcriber.loadedModel());
    EXPECT_EQ(transcriber.transcribe(samples(4800)), "hello");

    // A folder that holds every model, one of which fails to load.
    vd::test::TempDir complete;
    // Creates each required name as an empty directory, whatever its kind, so that nothing is
    // missing by name and the failure comes from loading.
    for (const auto& name : ModelCatalog::requiredFiles(kTiny)) fs::create_directories(complete.path() / name);
    // Copies the path into the hook, so the hook does not depend on the TempDir object.
    whisperPackage.download = [folder = complete.path()] { return folder; };
    whisperPackage.create = [] { throw std::runtime_error("bad model"); };
    EXPECT_EQ(transcriber.prepare(kTiny, {}),
              Transcriber::PrepareResult::failed("Couldn't load the model. Check your connection and retry."));

    // Preparing Parakeet again takes the engine still held for it: nothing
    // counted as chosen, but the model never left memory.
    EXPECT_EQ(transcriber.prepare(kParakeet, {}), Transcriber::PrepareResult::ready());
    // Still the one load from the start of the test, so the second preparation reused the engine.
    EXPECT_EQ(hub.loads, 1);
}

TEST(TranscriberTest, AWhisperModelOnDiskLoadsFromItsFolder) {
    FakeWhisper whisperPackage;
    const fs::path folder = ModelCatalog::modelsRoot() / kTiny;
    test::putModelOnDisk(kTiny);
    bool downloaded = false;
    // A download would set the flag and return another folder, so the flag, the progress list and
    // the configured folder would each give it away.
    whisperPackage.download = [&] {
        downloaded = true;
        return fs::path("/elsewhere");
    };
    Transcriber transcriber;
    std::vector<double> progress;
    EXPECT_EQ(transcriber.prepare(kTiny, [&](double p) { progress.push_back(p); }),
              Transcriber::PrepareResult::ready());
    EXPECT_FALSE(downloaded);
    // A single 1.0, without the 0.5 the fake package reports before a download.
    EXPECT_EQ(progress, std::vector<double>{1.0});
    ASSERT_EQ(whisperPackage.configs.size(), 1u);
    EXPECT_EQ(whisperPackage.configs[0].modelFolder, folder);
    // The package is also told not to fetch anything itself when given a folder that is complete.
    EXPECT_FALSE(whisperPackage.configs[0].download);
    // Left in place, the model would count as downloaded for later tests that look in the same
    // home.
    fs::remove_all(folder);
}

TEST(TranscriberTest, WhisperTextIsCleaned) {
    struct Case {
        // Each part becomes one result, and the results are joined with a space between them.
        std::vector<std::string> parts;
        std::string expected;
    };
    // In the first case the tag is dropped, the parts are joined and the spaces left over shrink
    // to one: "Hello world". A bracketed number such as [1] is kept as spoken text, and a text
    // that was only a tag becomes empty.
    const std::vector<Case> cases{
        {{"Hello [BLANK_AUDIO]", "world"}, "Hello world"},
        {{"[Music]"}, ""},
        {{"one   two"}, "one two"},
        {{"  keep [1] digits  "}, "keep [1] digits"},
    };
    for (const auto& c : cases) {
        std::vector<whisper::TranscriptionResult> results;
        for (const auto& p : c.parts) results.push_back({p});
        EXPECT_EQ(Transcriber::cleanWhisperText(results), c.expected);
    }
}

TEST(TranscriberTest, TheVocabularyPromptIsCappedAndKeepsOrdinaryTokens) {
    Transcriber transcriber;
    FakePipeline pipeline;
    // Without a prompt the option stays unset, even though a tokenizer is available.
    EXPECT_FALSE(transcriber.decodeOptions(pipeline).promptTokens);  // no prompt

    transcriber.setVocabularyPrompt("Vellumox Dadez");
    for (int i = 0; i < 60; ++i) pipeline.tok.ids.push_back(i);
    pipeline.tok.ids.insert(pipeline.tok.ids.begin(), 50300);  // a special id is dropped
    auto options = transcriber.decodeOptions(pipeline);
    ASSERT_TRUE(options.promptTokens);
    // Of the 61 ids, 50300 is dropped and 60 remain, of which the first 48 are kept: 0 to 47. The
    // special ids have to go before the cut, since cutting first would leave only 47 tokens.
    ASSERT_EQ(options.promptTokens->size(), 48u);
    EXPECT_EQ(options.promptTokens->front(), 0);
    EXPECT_EQ(options.promptTokens->back(), 47);
    EXPECT_EQ(options.chunkingStrategy, whisper::ChunkingStrategy::vad);

    // Both ids are special, 50257 being the lowest such id. With nothing left, the option is unset
    // and not an empty list.
    pipeline.tok.ids = {50257, 50300};
    EXPECT_FALSE(transcriber.decodeOptions(pipeline).promptTokens);
}

// Without a dictation controller the shell prepares the model through this.
TEST(ModelPreparerTest, ReportsDownloadingPreparingAndReadyOnTheUiThread) {
    ParakeetHub hub;
    TranscriberModelPreparer preparer;
    // Needs no lock, because states are reported on this thread: the first inside prepare, the
    // others while events are pumped.
    std::vector<ModelPrepareState> states;
    preparer.prepare(kParakeet, [&](const ModelPrepareState& s) { states.push_back(s); });
    // The condition below calls back() on each round, which is valid only because prepare reports
    // one state before it returns.
    ASSERT_FALSE(states.empty());  // the first state at once
    ASSERT_TRUE(pumpUntil([&] { return states.back().kind == ModelPrepareState::Kind::ready; }));
    // Downloading with rising progress (whole percent steps), then preparing.
    double last = -1;
    bool preparing = false;
    // Checks the order as well as the values: once preparing has been seen, a downloading state is
    // an error, and the shares before it may not fall.
    for (const auto& s : states) {
        if (s.kind == ModelPrepareState::Kind::downloading) {
            EXPECT_FALSE(preparing);
            EXPECT_GE(s.progress, last);
            last = s.progress;
        }
        if (s.kind == ModelPrepareState::Kind::preparing) preparing = true;
    }
    EXPECT_TRUE(preparing);
    EXPECT_EQ(preparer.transcriber().loadedModel(), kParakeet);
}

TEST(ModelPreparerTest, FailuresCarryTheirMessageAndALaterChoiceWins) {
    whisper::installWhisperPackage({});  // the built-in one is there from the start
    TranscriberModelPreparer preparer;
    std::vector<ModelPrepareState> first, second;
    // No Whisper package in this build: a clear failure, not a wait.
    preparer.prepare(kTiny, [&](const ModelPrepareState& s) { first.push_back(s); });
    ASSERT_TRUE(pumpUntil([&] { return first.back().kind == ModelPrepareState::Kind::failed; }));
    EXPECT_EQ(first.back().message, Transcriber::whisperUnavailableMessage);

    ParakeetHub hub;
    hub.holdLoads = true;
    // Leaves the list empty only until the next prepare, which adds its first state before
    // returning.
    first.clear();
    preparer.prepare(kParakeet, [&](const ModelPrepareState& s) { first.push_back(s); });
    // Blocks this thread without pumping events, which works because the load runs on another
    // thread.
    hub.waitForLoad();
    preparer.prepare(kTiny, [&](const ModelPrepareState& s) { second.push_back(s); });
    // The newer choice ends in failure, as no Whisper package is installed, and still replaces the
    // older one.
    ASSERT_TRUE(pumpUntil([&] { return second.back().kind == ModelPrepareState::Kind::failed; }));
    const auto seen = first.size();
    hub.release();
    // Gives the released load time to finish and its reports time to be delivered, so that an
    // unchanged count means something.
    pumpFor(std::chrono::milliseconds(300));
    EXPECT_EQ(first.size(), seen);  // the superseded choice reports nothing more
    for (const auto& s : first) EXPECT_NE(s.kind, ModelPrepareState::Kind::ready);
}

// Choosing another model while one downloads stops that download (its
// bytes stay on disk for a later choice of it) rather than letting it run
// to its end, taking the bandwidth and the disk the new choice needs.
TEST(ModelPreparerTest, ANewChoiceStopsTheDownloadOfTheOneBefore) {
    FakeWhisper whisperPackage;
    // Both flags are atomic because the download hook sets them on a worker thread while this one
    // polls them.
    std::atomic<bool> started{false};
    std::atomic<bool> stopped{false};
    whisperPackage.download = [&] {
        started = true;
        // An end after 10 seconds, so the hook returns even when no cancellation arrives and the
        // test fails instead of hanging.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!vd::exec::currentIsCancelled() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Tells a cancelled download from one that ran out of time. It is stored before
        // checkCurrent(), so it is set even if that call throws.
        stopped = vd::exec::currentIsCancelled();
        vd::exec::checkCurrent();
        return fs::path("/tmp/whisper");
    };
    TranscriberModelPreparer preparer;
    std::vector<ModelPrepareState> first, second;
    preparer.prepare(kTiny, [&](const ModelPrepareState& s) { first.push_back(s); });
    // The second choice must find a download that is really running; made earlier, it could
    // replace a task that had not begun.
    ASSERT_TRUE(pumpUntil([&] { return started.load(); }));
    ParakeetHub hub;
    preparer.prepare(kParakeet, [&](const ModelPrepareState& s) { second.push_back(s); });
    ASSERT_TRUE(pumpUntil([&] { return second.back().kind == ModelPrepareState::Kind::ready; }));
    // Waited for separately, since the new model may be ready before the old download notices that
    // it was cancelled.
    EXPECT_TRUE(pumpUntil([&] { return stopped.load(); }, std::chrono::seconds(5)));
    pumpFor(std::chrono::milliseconds(100));
    for (const auto& s : first) EXPECT_NE(s.kind, ModelPrepareState::Kind::ready);
}

}  // namespace
}  // namespace vd::app
