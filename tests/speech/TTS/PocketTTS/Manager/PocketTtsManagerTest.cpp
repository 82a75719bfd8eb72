// The manager as an embedding program uses it: a language pack of tiny
// models of the real architecture published on a loopback model hub,
// downloaded and loaded by initialize(), spoken to WAV bytes and files
// (read back by ffprobe), streams, seeded sessions and cloned voices (from
// WAV and MP3 files made by sox), with the readiness and file faults.

#include <gtest/gtest.h>

#include <chrono>

#include "platform/paths/Files.hpp"
#include "speech/PocketTts.hpp"
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsDadezCloner.hpp"
#include "tests/speech/TTS/PocketTTS/Pipeline/PocketTtsTestSupport.hpp"
#include "tests/speech/TTS/PocketTTS/Pipeline/TinyFlowLm.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "tests/support/MediaProbe.hpp"
#include "tests/support/SafetensorsWriter.hpp"
#include "tests/support/SoxFiles.hpp"
#include "tests/support/TempHome.hpp"

namespace {

namespace fs = std::filesystem;
using vd::speech::PocketTTSError;
using vd::speech::PocketTtsLanguage;
using vd::speech::PocketTtsManager;
using vd::test::FakeModelHub;

// The fake hub serves this one repository, so a manager with default options has to ask for this
// name and for the pack folder below it.
constexpr const char* kRepo = "CorvelInference/pocket-tts-coreml";
constexpr const char* kPack = "v2.1/english_2026-10";

// Every file under FOLDER on the hub below PREFIX.
void publishFolder(FakeModelHub& hub, const fs::path& folder, const std::string& prefix) {
    // Keys use forward slashes on any platform through generic_string(), so a nested file such as
    // a model's weights keeps its relative path below PREFIX, as a hub lists it.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            hub.put(prefix + "/" + fs::relative(entry.path(), folder).generic_string(),
                    vd::paths::readFile(entry.path()));
}

// A shipped voice: every layer's cache filled for three positions.
std::string shippedVoice() {
    // The shape {2, 1, 3, 16, 64} is two halves (keys, then values) of three positions with 16
    // heads of 64 values, 6,144 floats a layer. The offset must say 3 to agree with the three
    // filled positions, and the layer count must equal the model's, since a snapshot with another
    // count is refused when it is turned into a cache.
    vd::test::SafetensorsWriter writer;
    for (int i = 0; i < 6; ++i) {
        const std::string base = "transformer.layers." + std::to_string(i) + ".self_attn/";
        const auto values = vd::test::pocket::gaussian(2 * 3 * 16 * 64, 20 + i, 0.5f);
        writer.addFloats(base + "cache", {2, 1, 3, 16, 64}, values);
        const std::int64_t offset = 3;
        writer.addInt64(base + "offset", {1}, std::span(&offset, 1));
    }
    return writer.bytes();
}

// Returns the message for the caller to compare. When nothing is thrown the empty string makes
// that comparison fail as well, and an exception of another type passes through and fails the
// test.
std::string notFound(const std::function<void()>& call) {
    try {
        call();
    } catch (const PocketTTSError& e) {
        EXPECT_EQ(e.code(), PocketTTSError::Code::modelNotFound);
        return e.what();
    }
    ADD_FAILURE() << "no error";
    return {};
}

// The tiny models are built once for the suite because they do not change, while each test gets
// its own home, hub and download folder. That way files fetched or voices saved by one test cannot
// satisfy another.
class PocketTtsManagerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        built_ = new vd::test::TempHome();
        vd::test::pocket::writeTinyPack(built_->path() / "pack");
        vd::test::pocket::writeTinyMimiEncoder(built_->path() / "encoder");
    }
    static void TearDownTestSuite() {
        delete built_;
        built_ = nullptr;
    }

    void SetUp() override {
        // The pack goes below its language folder but the encoder goes to the repository's top
        // level, because cloning fetches it apart from the language pack.
        publishFolder(hub, built_->path() / "pack", kPack);
        publishFolder(hub, built_->path() / "encoder", "mimi_encoderv2.mlmodelc");
        hub.put(std::string(kPack) + "/constants_bin/alba.safetensors", shippedVoice());
    }

    // Starts from the defaults so that the language and voice a program gets without choosing are
    // what is tested. Only the directory is moved, into this test's home.
    PocketTtsManager manager() {
        auto options = PocketTtsManager::Options::defaults();
        options.directory = root;
        return PocketTtsManager(options);
    }

    static inline vd::test::TempHome* built_ = nullptr;
    vd::test::TempHome home;
    FakeModelHub hub{kRepo};
    // Declaration order matters here: the environment refers to the hub, so it is built after it
    // and destroyed before it, and root below needs home to exist already.
    vd::test::HubEnvironment env{hub};
    fs::path root = home.path() / "tts";
};

TEST_F(PocketTtsManagerTest, SpeaksAfterInitializeToBytesFilesAndStreams) {
    auto tts = manager();
    const auto out = home.path() / "out.wav";
    // Put there before the failing calls, so that the later read can show that a request made too
    // early neither truncates nor replaces an existing file.
    vd::test::writeFile(out, "an older recording");
    EXPECT_FALSE(tts.isAvailable());
    EXPECT_FALSE(tts.isDadezCloningAvailable());
    // Not ready: the request fails and the file already there is untouched.
    EXPECT_EQ(notFound([&] { tts.synthesize("Ab ab."); }), "Model PocketTTS model not initialized not found");
    EXPECT_EQ(notFound([&] { tts.synthesizeToFile("Ab ab.", out); }),
              "Model PocketTTS model not initialized not found");
    EXPECT_EQ(notFound([&] { tts.synthesizeStreaming("Ab."); }), "Model PocketTTS model not initialized not found");
    EXPECT_EQ(notFound([&] { tts.makeSession(); }), "Model PocketTTS model not initialized not found");
    EXPECT_EQ(vd::paths::readFile(out), "an older recording");

    tts.initialize();
    EXPECT_TRUE(tts.isAvailable());
    const auto detailed = tts.synthesizeDetailed("Ab ab. Ab.", std::nullopt, std::nullopt, false, 4);
    EXPECT_GT(detailed.frameCount, 0);
    // A frame is 1,920 samples, 80 ms at 24,000 Hz, and the samples are not trimmed to anything
    // shorter than whole frames.
    EXPECT_EQ(detailed.samples.size(), static_cast<std::size_t>(detailed.frameCount) * 1920);

    // Writes over the older recording, so the probe below also shows that a successful request
    // replaces the file.
    tts.synthesizeToFile("Ab ab.", out);
    const auto probe = vd::test::probeMedia(out);
    ASSERT_TRUE(probe);
    const auto* audio = probe->first("audio");
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->codecName, "pcm_s16le");
    EXPECT_EQ(audio->sampleRate, 24000);
    EXPECT_EQ(audio->channels, 1);
    // Whole frames, peak-normalised to full scale.
    const auto bytes = vd::paths::readFile(out);
    ASSERT_GT(bytes.size(), 44u);
    // A 44-byte header is followed by mono 16-bit samples, so one frame takes 1,920 * 2 = 3,840
    // bytes and the rest must divide evenly by that.
    EXPECT_EQ((bytes.size() - 44) % (1920 * 2), 0u);
    const auto decoded = vd::test::decodeAudio(out, 24000);
    float peak = 0;
    for (float v : decoded) peak = std::max(peak, std::fabs(v));
    EXPECT_NEAR(peak, 1.0f, 1e-3);

    // Into a folder that does not exist: the file system's error, nothing written.
    EXPECT_THROW(tts.synthesizeToFile("Ab.", home.path() / "missing" / "x.wav"), fs::filesystem_error);
    // The parent folder must not be created as a side effect of the failed write.
    EXPECT_FALSE(fs::exists(home.path() / "missing"));

    auto stream = tts.synthesizeStreaming("Ab ab. Ab.", std::nullopt, std::nullopt, 4);
    std::int64_t frames = 0, lastChunk = 0;
    // next() gives an empty value at the end of the stream. Chunk numbers may repeat over many
    // frames but never go back, and stay below chunkCount. A plain stream leaves utteranceIndex
    // unset, whereas a session's frames carry it.
    while (auto frame = stream.next()) {
        EXPECT_EQ(frame->samples.size(), 1920u);
        EXPECT_FALSE(frame->utteranceIndex);
        EXPECT_GE(frame->chunkIndex, lastChunk);
        lastChunk = frame->chunkIndex;
        EXPECT_LT(frame->chunkIndex, frame->chunkCount);
        ++frames;
    }
    EXPECT_GT(frames, 0);

    // Without a seed two calls differ.
    EXPECT_NE(tts.synthesize("Ab."), tts.synthesize("Ab."));

    // cleanup() makes the manager not ready; initialize() again reloads nothing.
    tts.cleanup();
    EXPECT_FALSE(tts.isAvailable());
    // Counted after cleanup(), so an equal count below shows that the second initialize() found
    // the pack on disk and fetched no file from the hub.
    const auto fetched = hub.fetchedFiles().size();
    tts.initialize();
    EXPECT_TRUE(tts.isAvailable());
    EXPECT_EQ(hub.fetchedFiles().size(), fetched);

    // The default voice is checked only when it is used.
    tts.setDefaultDadez("nobody");
    EXPECT_ANY_THROW(tts.synthesize("Ab."));
    // A voice named in the call takes the place of the default, so the unusable default set above
    // does no harm here.
    EXPECT_NO_THROW(tts.synthesize("Ab.", std::string("alba")));
}

TEST_F(PocketTtsManagerTest, SessionsWithASeedRepeatBitForBit) {
    auto tts = manager();
    tts.initialize();
    // Opens a new session on the same manager for each call, so a difference between two results
    // can come from the seed and not from a different model or text.
    const auto speak = [&](std::optional<std::uint64_t> seed) {
        auto session = tts.makeSession(std::nullopt, std::nullopt, seed);
        session->enqueue("Ab ab.");
        session->enqueue("Ab.");
        // Closes the queue. Without it the session would still expect text, and the loop on next()
        // would have no end to reach.
        session->finish();
        std::vector<float> samples;
        std::vector<std::int64_t> utterances;
        while (auto frame = session->next()) {
            samples.insert(samples.end(), frame->samples.begin(), frame->samples.end());
            // Session frames are tagged with the utterance they belong to, numbered from 0 in the
            // order of enqueue(). The first and last tags therefore show that both texts were
            // spoken, in order.
            utterances.push_back(*frame->utteranceIndex);
        }
        EXPECT_EQ(utterances.front(), 0);
        EXPECT_EQ(utterances.back(), 1);
        return samples;
    };
    // Compares the float vectors with no tolerance: the same seed has to give the same samples,
    // and the next line guards against a seed that is ignored.
    EXPECT_EQ(speak(42), speak(42));
    EXPECT_NE(speak(42), speak(43));
}

TEST_F(PocketTtsManagerTest, ClonesVoicesFromFilesAndSamplesAndKeepsThem) {
    auto tts = manager();
    const auto dir = home.path();
    // 48,000 samples at 24,000 Hz are two seconds. The WAV is stored at 44,100 Hz, so cloning has
    // to resample it before it counts frames.
    const auto wav = vd::test::soxWrite(std::vector<float>(48000, 0.2f), dir / "me.wav", "rate 44100", 24000);
    const auto mp3 = vd::test::soxWrite(std::vector<float>(48000, 0.2f), dir / "me.mp3", "", 24000);

    // Cloning works before initialize(), unprojected: the pack folder is not known yet.
    const auto early = tts.cloneDadez(std::vector<float>(24000, 0.2f));
    // 24,000 / 1,920 = 12.5, and the part frame counts as a whole one, which makes 13.
    EXPECT_EQ(early.promptLength, 13);
    tts.initialize();
    EXPECT_TRUE(tts.isDadezCloningAvailable());

    using vd::test::pocket::processingMessage;
    // One sample under the minimum. The limit is tested on samples, not on the rounded text, which
    // is why the message shows 1.0s for 0.99996 seconds.
    EXPECT_EQ(processingMessage([&] { tts.cloneDadez(std::vector<float>(23999, 0.2f)); }),
              "Audio too short for dadez cloning: 1.0s (minimum 1.0s required)");
    EXPECT_TRUE(
        processingMessage([&] { tts.cloneDadez(dir / "absent.wav"); }).starts_with("Failed to load audio file: "));

    const auto voiceFile = dir / "voice.bin";
    const auto fromWav = tts.cloneDadezToFile(wav, voiceFile);
    // 48,000 / 1,920 = 25 frames exactly. Each is stored as 1,024 four-byte floats, hence the
    // 4,096 bytes per frame in the size checked next.
    EXPECT_EQ(fromWav.promptLength, 25);
    EXPECT_EQ(fs::file_size(voiceFile), 25u * 4096);
    const auto loaded = tts.loadClonedDadez(voiceFile);
    EXPECT_EQ(loaded, fromWav);
    // A cloned voice is a prompt that still has to go through the model, unlike the shipped voice,
    // which brings its layers' caches ready filled.
    EXPECT_FALSE(loaded.cacheSnapshot);
    // A lower bound is used because MP3 encoding may add delay and padding to the two seconds.
    EXPECT_GE(tts.cloneDadez(mp3).promptLength, 25);

    // A cloned voice speaks, as bytes and in a seeded session.
    EXPECT_GT(tts.synthesize("Ab.", loaded).size(), 44u);
    auto session = tts.makeSession(loaded, std::nullopt, 1);
    session->enqueue("Ab.");
    session->finish();
    EXPECT_TRUE(session->next());

    // A voice file the reader would misread is refused, the old one kept.
    vd::speech::PocketTtsDadezData narrow;
    // Two frames need 2,048 values but 1,024 are given, as from a 512-wide encoder. The file has
    // no header, so it would read back as one valid-looking frame of 1,024.
    narrow.promptLength = 2;
    narrow.audioPrompt.assign(1024, 0.5f);
    EXPECT_FALSE(processingMessage([&] { tts.saveClonedDadez(narrow, voiceFile); }).empty());
    EXPECT_EQ(tts.loadClonedDadez(voiceFile), fromWav);
}

TEST_F(PocketTtsManagerTest, RefusesBadRequestsWithoutWritingAnything) {
    auto tts = manager();
    tts.initialize();
    const auto out = home.path() / "kept.wav";
    vd::test::writeFile(out, "kept");
    using vd::test::pocket::processingMessage;
    EXPECT_FALSE(
        processingMessage([&] { tts.synthesizeToFile("Ab.", out, std::nullopt, std::nullopt, false, 0); }).empty());
    // NAN is listed beside a negative value because every ordered comparison with it is false, so
    // a check for "below zero" alone would let it through.
    for (float bad : {-1.0f, NAN})
        EXPECT_FALSE(processingMessage([&] { tts.synthesizeToFile("Ab.", out, std::nullopt, bad); }).empty());
    // Shipped voices are files named after the voice, so a name with path parts has to be refused
    // before it is used to find one.
    EXPECT_EQ(processingMessage([&] { tts.synthesizeToFile("Ab.", out, std::string("../..")); }),
              "Invalid dadez name: ../..");
    // Cancelled before the call starts, so the request must notice the token before it touches the
    // output. It ends with CancelledError, not with a PocketTTSError.
    vd::exec::CancelToken cancelled;
    cancelled.cancel();
    EXPECT_THROW(tts.synthesizeToFile("Ab.", out, std::nullopt, std::nullopt, false, 50, cancelled),
                 vd::exec::CancelledError);
    // One read at the end covers all the refusals above, since they were aimed at the same file.
    EXPECT_EQ(vd::paths::readFile(out), "kept");
}

}  // namespace
