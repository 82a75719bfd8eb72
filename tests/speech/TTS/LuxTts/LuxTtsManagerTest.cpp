/*
 * Runs LuxTtsManager, its model store and the download path end to end on tiny TorchScript models
 * in temporary folders. The fixture lays out a gpu model set, a small lexicon and a spoken prompt;
 * its tests build managers whose loader goes through LoadLog, so the folders and compute units
 * they loaded can be compared afterwards. Failures are checked as text through messageOf. The last
 * two tests stand apart from the fixture: one takes the variant from the environment, the other
 * serves files from a fake hub.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <fstream>
#include <mutex>

#include "platform/ml/FeatureProvider.hpp"
#include "speech/LuxTts.hpp"
#include "speech/TTS/LuxTts/LuxTtsModelFiles.hpp"
#include "speech/TTS/LuxTts/LuxTtsModelStore.hpp"
#include "tests/speech/TTS/LuxTts/LuxTtsFixtures.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "tests/support/SoxFiles.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;

// Compresses text as a bare deflate stream: window bits of -15 leave out the zlib header and
// checksum. deflateBound sizes the buffer for the worst case, so one call with Z_FINISH completes
// the stream, and total_out then trims the unused tail.
std::string rawDeflate(const std::string& text) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, text.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Turns a thrown std::exception into its text so that failures compare as strings; work that
// succeeds gives "no error", which makes the mismatch readable.
std::string messageOf(const std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

// Records the configuration each model folder was loaded with.
struct LoadLog {
    std::mutex lock;
    std::vector<std::pair<std::string, vd::ml::ComputeUnits>> loads;

    // The loader keeps a pointer to this log, so the log must outlive each manager made from these
    // options. It notes the folder relative to the model set, then loads the real model.
    LuxTtsManager::Options options(const fs::path& root) {
        LuxTtsManager::Options o;
        o.directory = root;
        o.modelLoader = [this, root](const fs::path& folder, const vd::ml::ModelConfiguration& configuration) {
            {
                std::lock_guard guard(lock);
                loads.emplace_back(fs::relative(folder, root / "luxtts").string(), configuration.computeUnits);
            }
            return vd::ml::loadModel(folder, configuration);
        };
        return o;
    }
};

// Members are built in declaration order: root_ has to exist before g2pDir_ takes its path, and
// the constructor body then fills that folder before a test creates a manager.
class LuxTtsManagerTest : public ::testing::Test {
protected:
    LuxTtsManagerTest() {
        vd::test::luxtts::writeModelSet(root_.path());
        // A lexicon of the prompt's and the text's words, in the model's letters.
        const fs::path g2p = root_ / "g2p";
        fs::create_directories(g2p);
        std::ofstream(g2p / "luxtts_en_us_lexicon.tsv.zz", std::ios::binary)
            << rawDeflate("hello\taba\nworld\tbab\nthere\tcab\nfriend\tabc\n");
        std::ofstream(g2p / "luxtts_en_us_g2p_aux.json")
            << R"({"phrases": {}, "homographs": {}, "flag_sets": {}, "letters": {}})";
        prompt_ = vd::test::espeakWrite("hello world, hello there", root_ / "prompt.wav");
    }

    vd::test::TempHome home_;
    vd::test::TempDir root_;
    vd::test::ScopedEnv g2pDir_{"VD_LUXTTS_G2P_DIR", (root_.path() / "g2p").c_str()};
    vd::test::SpeechLogCapture log_;
    LoadLog loads_;
    fs::path prompt_;
};

// Without initialize() all three entry points fail with the same message, whichever form the text
// comes in. The length of the spoken prompt depends on the speech program, so the expected frame
// counts are computed from the promptFrames returned.
TEST_F(LuxTtsManagerTest, SpeaksTextPhonemesAndIdsAfterInitialising) {
    LuxTtsManager manager(loads_.options(root_.path()));
    const std::string notInitialized = "LuxTTS is not initialized. Call initialize() first.";
    EXPECT_EQ(messageOf([&] { manager.synthesize("hello", prompt_, "hello world"); }), notInitialized);
    EXPECT_EQ(messageOf([&] { manager.synthesizePhonemes("ab", prompt_, "ba"); }), notInitialized);
    EXPECT_EQ(messageOf([&] { manager.synthesizeTokenIds({9}, prompt_, {10}); }), notInitialized);
    EXPECT_FALSE(manager.isAvailable());

    manager.initialize();
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_TRUE(log_.hasMessage("LuxTTS ready (variant: gpu)"));
    EXPECT_TRUE(log_.hasMessage("LuxTTS assets found in cache at " + (root_.path() / "luxtts").string()));

    EXPECT_EQ(manager.phonemize("Hello, world!"), "aba, bab!");
    const auto spoken = manager.synthesize("Hello there, friend.", prompt_, "hello world, hello there");
    EXPECT_EQ(spoken.sampleRate, 48000);
    // The text's "aba cab, abc." is 13 tokens, the prompt's "aba bab, aba cab" 16.
    const int frames = spoken.promptFrames;
    EXPECT_EQ(spoken.generatedFrames, static_cast<int>(std::ceil(frames / 16.0 * 13)));
    // The samples cover one frame fewer than was generated, at 512 samples a frame.
    EXPECT_EQ(spoken.samples.size(), static_cast<std::size_t>(spoken.generatedFrames - 1) * 512);
    EXPECT_EQ(spoken.featuresLength, frames + spoken.generatedFrames);

    // The phonemes are what the lexicon gives for the same words, so the tokens, the default seed
    // and thus the samples agree.
    const auto fromPhonemes = manager.synthesizePhonemes("aba cab, abc.", prompt_, "aba bab, aba cab");
    EXPECT_EQ(fromPhonemes.samples, spoken.samples);
    EXPECT_EQ(manager.synthesizeTokenIds({9, 10}, prompt_, {9, 9}, 1.0f, 7).generatedFrames,
              static_cast<int>(std::ceil(frames / 2.0 * 2)));
    EXPECT_EQ(messageOf([&] { manager.synthesizeTokenIds({}, prompt_, {9}); }),
              "LuxTTS tokenizer failure: text produced no tokens");
    EXPECT_EQ(messageOf([&] { manager.synthesize("hello", prompt_, ""); }),
              "LuxTTS tokenizer failure: prompt produced no tokens");
    // NaN <= 0 is false, so a check written that way would let it through; the speed has to be
    // refused unless it is greater than zero.
    EXPECT_EQ(messageOf([&] { manager.synthesizeTokenIds({9}, prompt_, {9}, NAN); }),
              "LuxTTS prompt audio invalid: speed must be > 0 (got nan)");

    // cleanup() makes the manager refuse work again, and a second initialize() gives identical
    // samples.
    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(messageOf([&] { manager.synthesizeTokenIds({9}, prompt_, {10}); }), notInitialized);
    manager.initialize();
    EXPECT_EQ(manager.synthesizePhonemes("aba cab, abc.", prompt_, "aba bab, aba cab").samples, spoken.samples);
}

TEST_F(LuxTtsManagerTest, ReadsPromptsOfAnyFormatAndRefusesBadOnes) {
    LuxTtsManager manager(loads_.options(root_.path()));
    manager.initialize();
    const auto promptMessage = [&](const fs::path& path) {
        return messageOf([&] { manager.synthesizeTokenIds({9, 10, 11}, path, {9, 10}); });
    };
    const std::string missing = promptMessage(root_ / "missing.wav");
    EXPECT_TRUE(
        missing.starts_with("LuxTTS prompt audio invalid: cannot load " + (root_ / "missing.wav").string() + ": "))
        << missing;
    std::ofstream(root_ / "junk.wav") << "RIFF not really";
    EXPECT_TRUE(promptMessage(root_ / "junk.wav").starts_with("LuxTTS prompt audio invalid: cannot load "));
    vd::test::soxWrite(std::vector<float>(24000, 0.0f), root_ / "silent.flac", {}, 24000);
    EXPECT_EQ(promptMessage(root_ / "silent.flac"), "LuxTTS prompt audio invalid: prompt audio is silent");

    // Seven seconds of stereo at 44.1 kHz: only the first five are read, and
    // the length is reported.
    std::vector<float> tone(7 * 16000);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
    vd::test::soxWrite(tone, root_ / "long.wav", "rate 44100 channels 2");
    // Five seconds at 24 kHz are 120000 samples, and (120000 + 128) / 256 rounds down to 469
    // frames. Forty prompt ids keep the output short: ceil(469 / 40 x 3) = 36 frames, while the
    // two ids used above would ask for 704, more than the longest vocoder's 555.
    const auto result = manager.synthesizeTokenIds({9, 10, 11}, root_ / "long.wav", std::vector<int>(40, 9));
    EXPECT_EQ(result.promptFrames, 469);
    EXPECT_EQ(log_.count("LuxTTS prompt is 7.0 s; only the first 5.0 s condition the model while the whole "
                         "transcript sets the duration ratio \u2014 trim the clip and transcript to match"),
              1u);
}

// The vocoder is loaded at first use, picked by length, and kept: two short runs leave one entry
// for Vocoder282 and none for Vocoder555. It is given CPU and GPU even in the ane variant.
TEST_F(LuxTtsManagerTest, ChoosesComputeUnitsByVariantAndLoadsEachVocoderOnce) {
    vd::test::luxtts::writeModelSet(root_.path(), "ane");
    {
        auto options = loads_.options(root_.path());
        options.variant = "ane";
        LuxTtsManager manager(options);
        manager.initialize();
        manager.synthesizeTokenIds({9, 10, 11}, prompt_, {9, 10});
        manager.synthesizeTokenIds({9, 10, 11}, prompt_, {9, 10});
    }
    using CU = vd::ml::ComputeUnits;
    const std::vector<std::pair<std::string, CU>> expected = {{"ane/TextEncoder.mlmodelc", CU::cpuAndNeuralEngine},
                                                              {"ane/FmDecoder.mlmodelc", CU::cpuAndNeuralEngine},
                                                              {"vocoder/Vocoder282.mlmodelc", CU::cpuAndGPU}};
    EXPECT_EQ(loads_.loads, expected);

    loads_.loads.clear();
    auto options = loads_.options(root_.path());
    options.computeUnitsOverride = CU::cpuOnly;
    LuxTtsManager forced(options);
    forced.initialize();
    forced.synthesizeTokenIds({9}, prompt_, {9, 10, 11, 9, 10, 11, 9, 10, 11, 9});
    for (const auto& [folder, units] : loads_.loads) EXPECT_EQ(units, CU::cpuOnly) << folder;
    EXPECT_EQ(loads_.loads.back().first, "vocoder/Vocoder282.mlmodelc");
}

TEST_F(LuxTtsManagerTest, ReportsBrokenModelSetsAndStaysUninitialised) {
    const fs::path repo = root_ / "luxtts";
    // A token table without '_' has no id for the pad slot, so initialize() must fail; the same
    // manager works once the file is put right.
    std::ofstream(repo / "tokens.txt") << "a\t1\n";
    LuxTtsManager manager(loads_.options(root_.path()));
    EXPECT_EQ(messageOf([&] { manager.initialize(); }), "LuxTTS tokenizer failure: tokens.txt has no pad token '_'");
    EXPECT_FALSE(manager.isAvailable());
    std::ofstream(repo / "tokens.txt") << vd::test::luxtts::kTokens;
    manager.initialize();
    EXPECT_TRUE(manager.isAvailable());

    // The folder stays while its weights go, so the failure comes from loading, not from a
    // download. The decoder is not handed out afterwards: fmDecoder() still reports an
    // uninitialised store.
    fs::remove_all(repo / "gpu" / "FmDecoder.mlmodelc" / "model.pt");
    LuxTtsModelStore store(root_.path(), "gpu", std::nullopt);
    const std::string broken = messageOf([&] { store.loadIfNeeded(); });
    EXPECT_TRUE(broken.starts_with("LuxTTS model gpu/FmDecoder.mlmodelc failed to load: ")) << broken;
    EXPECT_EQ(messageOf([&] { store.fmDecoder(); }), "LuxTTS is not initialized. Call initialize() first.");

    // A model whose output has another element type is refused, not misread.
    class HalfModel : public vd::ml::Model {
    public:
        const vd::ml::ModelDescription& description() const override { return description_; }
        const vd::ml::ModelConfiguration& configuration() const override { return configuration_; }
        // Name and shape match the tiny encoder's output and the element type alone differs, so a
        // reader that checked just the shape would take 2-byte values for 4-byte floats.
        vd::ml::DictionaryFeatureProvider predict(const vd::ml::FeatureProvider&,
                                                  const vd::ml::PredictionOptions&) override {
            return vd::ml::DictionaryFeatureProvider{
                {"token_embeds", vd::ml::MultiArray({1, 256, 100}, vd::ml::DataType::float16)}};
        }

    private:
        vd::ml::ModelDescription description_;
        vd::ml::ModelConfiguration configuration_;
    };
    fs::remove_all(repo / "gpu");
    vd::test::luxtts::writeModelSet(root_.path());
    auto options = loads_.options(root_.path());
    // A copy is needed because modelLoader is replaced next; calling it through options would
    // enter the new loader again without end.
    const auto real = options.modelLoader;
    options.modelLoader = [real](const fs::path& folder,
                                 const vd::ml::ModelConfiguration& configuration) -> std::shared_ptr<vd::ml::Model> {
        if (folder.filename() == "TextEncoder.mlmodelc") return std::make_shared<HalfModel>();
        return real(folder, configuration);
    };
    LuxTtsManager halves(options);
    // Loading succeeds, so the wrong type is found at the first prediction. Six rows are wanted:
    // two text ids, three prompt ids and the pad slot; 65552 is Core ML's code for float16, 65536
    // + 16.
    halves.initialize();
    EXPECT_EQ(messageOf([&] {
                  halves.synthesizeTokenIds({9, 10}, prompt_, {9, 10, 11});
              }),
              "LuxTTS inference failed at TextEncoder: unexpected output layout: shape [1, 256, 100] strides "
              "[25600, 100, 1] dtype 65552 for 6\u00D7100 read");
}

TEST(LuxTtsModelFilesTest, NamesTheVariantsFiles) {
    {
        // The value is trimmed and lower-cased before use. The inner scope ends this setting
        // before the next one changes the same variable.
        vd::test::ScopedEnv env("CORVELAUDIO_LUXTTS_VARIANT", " ANE \n");
        EXPECT_EQ(ModelNames::LuxTts::defaultVariant(), "ane");
        EXPECT_TRUE(luxTtsModelFamily().required().contains("ane/TextEncoder.mlmodelc"));
        EXPECT_EQ(LuxTtsManager().variant(), "ane");
    }
    vd::test::ScopedEnv env("CORVELAUDIO_LUXTTS_VARIANT", "cpu");
    // An unknown variant falls back to gpu, and nullopt below asks for that default.
    EXPECT_EQ(ModelNames::LuxTts::defaultVariant(), "gpu");
    const auto files = ModelNames::LuxTts::requiredFiles(std::nullopt);
    EXPECT_EQ(files, (std::set<std::string>{"gpu/TextEncoder.mlmodelc", "gpu/FmDecoder.mlmodelc",
                                            "vocoder/Vocoder282.mlmodelc", "vocoder/Vocoder555.mlmodelc", "tokens.txt",
                                            "config.json"}));
}

// The gpu store finds its set on disk and fetches nothing; the ane store shares the root but lacks
// its variant's models, so it downloads. The hub is filled with paths relative to the repository
// folder, the same layout that is then expected under luxtts.
TEST(LuxTtsDownloadTest, FetchesTheSetWhenAVariantFileIsMissing) {
    vd::test::FakeModelHub hub("CorvelInference/luxtts-coreml");
    vd::test::HubEnvironment environment(hub);
    vd::test::TempDir root;
    vd::test::luxtts::writeModelSet(root.path(), "gpu");
    // The hub holds the ane models too.
    vd::test::TempDir published;
    const fs::path source = vd::test::luxtts::writeModelSet(published.path(), "ane");
    for (const auto& entry : fs::recursive_directory_iterator(source)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        hub.put(fs::relative(entry.path(), source).string(),
                std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
    LuxTtsModelStore gpu(root.path(), "gpu", std::nullopt);
    gpu.loadIfNeeded();
    EXPECT_TRUE(hub.fetchedFiles().empty());

    LuxTtsModelStore ane(root.path(), "ane", std::nullopt);
    ane.loadIfNeeded();
    EXPECT_TRUE(fs::exists(root / "luxtts" / "ane" / "FmDecoder.mlmodelc" / "model.pt"));
    EXPECT_FALSE(hub.fetchedFiles().empty());
    EXPECT_TRUE(environment.log().containsPrefix("Downloading LuxTTS CoreML assets (ane/) from HuggingFace"));

    // After unload the models are gone but the folder is known: vocoders load again.
    ane.unload();
    EXPECT_THROW(ane.textEncoder(), LuxTtsError);
    EXPECT_NE(ane.vocoder(555), nullptr);
    // Two calls give the same pointer, so the reloaded vocoder is cached.
    EXPECT_EQ(ane.vocoder(555), ane.vocoder(555));

    // A hub that does not know the repository is a download failure.
    fs::remove_all(root / "luxtts" / "ane");
    // The answer is scripted several times so that a repeated listing request also meets a 404.
    for (int i = 0; i < 8; ++i) {
        hub.scriptTree("", vd::test::ScriptedResponse::text(404, "{\"error\":\"Repository not found\"}"));
    }
    LuxTtsModelStore failing(root.path(), "ane", std::nullopt);
    const std::string message = messageOf([&] { failing.loadIfNeeded(); });
    EXPECT_TRUE(message.starts_with("LuxTTS model download failed: ")) << message;
}

}  // namespace
}  // namespace vd::speech
