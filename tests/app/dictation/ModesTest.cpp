// The dictation benchmark and the long-form mode with scripted recognisers
// and a scripted Whisper package.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>

#include "app/dictation/modes/Bench.hpp"
#include "app/dictation/stores/Dictionary.hpp"
#include "app/dictation/spine/DictationControllerImpl.hpp"
#include "app/dictation/modes/Longform.hpp"
#include "app/recognition/ModelCatalog.hpp"
#include "app/core/Settings.hpp"
#include "app/core/VellumoxVocab.hpp"
#include "platform/media/WavFile.hpp"
#include "tests/app/dictation/Support.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/app/recognition/OnDiskModel.hpp"

namespace vd::app {
namespace {

namespace fs = std::filesystem;

// Answers with whatever result and text the test has set, and records each call in order. The
// fields are public so that a test can change the answer between runs and count the calls
// afterwards.
class ScriptedRecognizer : public SpeechRecognizer {
public:
    Transcriber::PrepareResult prepare(const std::string& m, const std::function<void(double)>&) override {
        prepared.push_back(m);
        return result;
    }
    std::string transcribe(const std::vector<float>& samples) override {
        // Keeps one entry per call, so the size of this list is the number of transcriptions made.
        lengths.push_back(samples.size());
        return text;
    }
    void setVocabulary(const std::string& prompt) override { prompts.push_back(prompt); }

    Transcriber::PrepareResult result = Transcriber::PrepareResult::ready();
    std::string text;
    std::vector<std::string> prepared, prompts;
    std::vector<std::size_t> lengths;
};

std::vector<std::string> lines(const std::string& text) { return vd::test::splitLines(text); }

// Gives each test default settings and no models. A test that needs a downloaded model or another
// setting has to arrange it in its own body.
class ModesTest : public ::testing::Test {
protected:
    void SetUp() override { fs::remove_all(Settings::directory()); }
    void TearDown() override {
        fs::remove_all(Settings::directory());
        fs::remove_all(ModelCatalog::corvelAudioRoot());
        fs::remove_all(ModelCatalog::modelsRoot());
        // The installed package is shared by the whole process, and the factories below capture
        // locals of their test by reference. Putting the built-in one back keeps a later test from
        // calling into variables that no longer exist.
        whisper::installWhisperPackage(whisper::builtInWhisperPackage());
    }
    // Puts every file MODEL needs on disk (empty), so it counts as downloaded.
    static void fakeDownload(const std::string& model) { vd::app::test::putModelOnDisk(model); }
};

// The clip has to be the same on each call, or timings of different runs could not be compared.
TEST_F(ModesTest, TheBenchClipIsFixed) {
    const auto clip = Bench::testClip();
    ASSERT_EQ(clip.size(), 128000u);
    EXPECT_EQ(clip[0], 0.0f);
    // The 3 Hz sine is negative in the second half of each third of a second.
    for (std::size_t i = 2700; i < 5300; ++i) ASSERT_EQ(clip[i], 0.0f) << i;
    const float peak = *std::max_element(clip.begin(), clip.end());
    EXPECT_GT(peak, 0.3f);
    EXPECT_LT(peak, 0.6f);
    EXPECT_EQ(Bench::testClip(), clip);
}

TEST_F(ModesTest, TheBenchTimesFivePromptLengths) {
    // The word of 145 letters, a separator of two characters and the three of "OKR" add up to 150.
    DictionaryStore::save({{std::string(145, 'k'), "OKR"}, {}});  // a 150-character prompt
    auto recognizer = std::make_shared<ScriptedRecognizer>();
    std::ostringstream out;
    EXPECT_EQ(Bench::run(out, recognizer), 0);
    const auto l = lines(out.str());
    // Two heading lines and then one line for each of the five cases, which is why the loop below
    // reads from index 2.
    ASSERT_EQ(l.size(), 7u) << out.str();
    EXPECT_EQ(l[0], "bench: preparing model parakeet-unified-en-0.6b\u2026");
    EXPECT_EQ(l[1], "bench: vocab prompt = 150 chars");
    const std::regex timing(R"(bench: (...) chars  \d+\.\d\ds  \d+\.\d\ds  \d+\.\d\ds)");
    // The length is padded to three characters, as the pattern's three dots require. The second
    // case cuts the prompt to 100, and the last three all end up with the whole 150.
    const std::vector<std::string> labels{"  0", "100", "150", "150", "150"};
    for (std::size_t i = 0; i < 5; ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l[i + 2], m, timing)) << l[i + 2];
        EXPECT_EQ(m[1], labels[i]);
    }
    EXPECT_EQ(recognizer->prompts.size(), 5u);
    EXPECT_EQ(recognizer->prompts[1].size(), 100u);
    // Five cases with one warm-up and three timed runs each make 20 calls, though a line shows
    // only the three timed figures.
    EXPECT_EQ(recognizer->lengths.size(), 20u) << "a warm-up and three timed runs per case";

    // The same recogniser now fails to prepare: the run returns 1 and the reason is its last line.
    recognizer->result = Transcriber::PrepareResult::failed("no network");
    std::ostringstream failed;
    EXPECT_EQ(Bench::run(failed, recognizer), 1);
    EXPECT_EQ(lines(failed.str()).back(), "bench: model failed to prepare: failed(\"no network\")");
}

TEST_F(ModesTest, MarkerAndGapReports) {
    auto markers = [](const std::string& text) {
        std::ostringstream out;
        Longform::markers(out, text);
        return out.str();
    };
    // Text without a single marker prints nothing at all, rather than a line with sixty missing
    // numbers.
    EXPECT_EQ(markers("no markers here"), "");
    std::string missing;
    for (int n = 1; n <= 60; ++n) {
        if (n != 3) missing += (missing.empty() ? "" : ", ") + std::to_string(n);
    }
    EXPECT_EQ(markers("Marker 3 then marker 3 and marker 61"), "  markers: 2/60 found, MISSING [" + missing + "]\n");
    std::string all;
    for (int n = 1; n <= 60; ++n) all += "marker " + std::to_string(n) + " ";
    EXPECT_EQ(markers(all), "  markers: 60/60 found, none missing\n");

    std::ostringstream gaps;
    // Out of order and overlapping; a gap of exactly 1.5 s is not reported.
    Longform::report(
        gaps, {{5.0f, 8.0f, ""}, {0.5f, 2.0f, ""}, {1.0f, 3.5f, ""}, {12.0f, 13.0f, ""}, {9.5f, 10.0f, ""}}, 20.0f);
    EXPECT_EQ(gaps.str(),
              "  GAP    10.0 \u2192   12.0  (2.0s of audio produced nothing)\n"
              "  GAP    13.0 \u2192   20.0  (7.0s trailing)\n"
              "  gaps: 9.0s of 20.0s (45% of the audio produced no text)\n");
}

// A scripted Whisper pipeline: words as token ids, ids from 100 special.
class FakeTokenizer : public whisper::WhisperTokenizer {
public:
    // A word's token is its length, so a test can tell from the ids which words went in:
    // "Kubernetes" becomes 10. Words have to stay shorter than 100 letters, or their ids would
    // count as special.
    std::vector<int> encode(const std::string& text) const override {
        std::vector<int> ids{100};  // a special token first
        std::istringstream words(text);
        std::string w;
        while (words >> w) ids.push_back(static_cast<int>(w.size()));
        return ids;
    }
    whisper::SpecialTokens specialTokens() const override { return {100}; }
};

class FakePipeline : public whisper::Oremund {
public:
    explicit FakePipeline(std::shared_ptr<std::vector<whisper::DecodingOptions>> seen) : seen_(std::move(seen)) {}
    std::vector<whisper::TranscriptionResult> transcribe(const std::vector<float>&,
                                                         const whisper::DecodingOptions& options) override {
        // Recorded before the throw below, so the failing configuration still counts among those
        // seen.
        seen_->push_back(options);
        // Exactly 64 prompt tokens make the decoder fail, which singles out one configuration and
        // shows that the others still run.
        if (options.promptTokens && options.promptTokens->size() == 64) throw std::runtime_error("decoder exploded");
        // Two results of 8 characters each, joined by a space, give the 17 characters in two
        // segments that the report is checked for.
        return {{"marker 1", "en", {{0.0f, 0.4f, "marker 1"}}}, {"marker 2", "en", {{0.2f, 0.6f, "marker 2"}}}};
    }
    const whisper::WhisperTokenizer* tokenizer() const override { return &tokenizer_; }

private:
    FakeTokenizer tokenizer_;
    // Shared with the test, because the pipeline is handed over to the code under test and its
    // records have to be readable after it is gone.
    std::shared_ptr<std::vector<whisper::DecodingOptions>> seen_;
};

// One second of a constant level in two channels at 44100 Hz, so the input is neither mono nor at
// 16 kHz. The file lives in the caller's folder, which must outlast the run.
fs::path writeStereoWav(const vd::test::TempDir& dir) {
    std::vector<float> frames;
    for (int i = 0; i < 44100; ++i) {
        frames.push_back(0.25f);
        frames.push_back(0.25f);
    }
    const fs::path path = dir / "talk.wav";
    vd::media::writeWavFile(path, frames.data(), 44100, 2, 44100, vd::media::WavEncoding::float32);
    return path;
}

TEST_F(ModesTest, LongformWithParakeetRunsOnlyTheShippedPath) {
    vd::test::TempDir dir;
    fakeDownload(ModelCatalog::parakeetId);
    bool created = false;
    // The factory notes that it was called and then throws, so building a Whisper pipeline would
    // be noticed even if the run caught the exception.
    whisper::installWhisperPackage({[](auto&&...) { return fs::path(); },
                                    [&](const whisper::OremundConfig&) -> std::unique_ptr<whisper::Oremund> {
                                        created = true;
                                        throw std::runtime_error("no Whisper models in a Parakeet folder");
                                    },
                                    ""});
    // The single vocabulary term makes the two shipped runs tell themselves apart: the first gets
    // an empty prompt and the second gets "Apollo".
    VellumoxVocab::save({"Apollo"});
    auto shipped = std::make_shared<ScriptedRecognizer>();
    shipped->text = "marker 1 and marker 2";
    std::ostringstream out;
    EXPECT_EQ(Longform::run(out, writeStereoWav(dir), false, shipped), 0);
    EXPECT_FALSE(created) << "a Whisper pipeline was built over the Parakeet folder";
    const auto l = lines(out.str());
    EXPECT_EQ(l.at(0), "longform: model parakeet-unified-en-0.6b");
    EXPECT_EQ(l.at(1).substr(0, 22), "longform: 1.0s of audi");
    EXPECT_EQ(
        l.at(2),
        "longform: parakeet-unified-en-0.6b is not a Whisper model \u2014 the Whisper configurations are skipped");
    EXPECT_EQ(l.at(4), "=== SHIPPED Transcriber (no bias)");
    EXPECT_EQ(l.at(6), "  text: marker 1 and marker 2");
    EXPECT_EQ(l.at(7),
              "  markers: 2/60 found, MISSING [3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, "
              "22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, "
              "48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60]");
    EXPECT_EQ(l.at(9), "=== SHIPPED Transcriber (nameBoost bias)");
    EXPECT_EQ(shipped->prompts, (std::vector<std::string>{"", "Apollo"}));

    std::ostringstream notThere;
    // With its folder gone the model no longer counts as downloaded, and the run ends with 1 and a
    // hint instead of fetching it.
    fs::remove_all(ModelCatalog::corvelAudioRoot());
    EXPECT_EQ(Longform::run(notThere, writeStereoWav(dir), false, shipped), 1);
    EXPECT_EQ(lines(notThere.str()).back(), "longform: model not downloaded \u2014 open the app once first");
}

TEST_F(ModesTest, LongformComparesTheNineWhisperConfigurations) {
    const std::string model = "openai_whisper-tiny.en";
    Settings::update([&](Settings& s) { s.model = model; });
    fakeDownload(model);
    DictionaryStore::save({{"Kubernetes"}, {}});
    std::vector<std::string> terms;
    // Eighty terms give the name boost prompt more than 64 words, so the capped configuration
    // reaches exactly 64 tokens and sets off the scripted failure.
    for (int i = 0; i < 80; ++i) terms.push_back("t" + std::to_string(i));
    VellumoxVocab::save(terms);
    // Worked out with the same function that builds the real prompt, so the length expected in the
    // report follows any change to how the prompt is put together.
    const std::string boosted = nameBoostedPrompt(DictionaryStore::load(), terms);
    auto seen = std::make_shared<std::vector<whisper::DecodingOptions>>();
    std::optional<whisper::OremundConfig> config;
    whisper::installWhisperPackage({[](auto&&...) { return fs::path(); },
                                    [&](const whisper::OremundConfig& c) -> std::unique_ptr<whisper::Oremund> {
                                        // Copied, because the reference is only good during the
                                        // call and the checks come after the run.
                                        config = c;
                                        return std::make_unique<FakePipeline>(seen);
                                    },
                                    ""});
    vd::test::TempDir dir;
    auto shipped = std::make_shared<ScriptedRecognizer>();
    std::ostringstream out;
    EXPECT_EQ(Longform::run(out, writeStereoWav(dir), false, shipped), 0);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->modelFolder, ModelCatalog::folder(model));
    EXPECT_TRUE(config->verbose);
    // The pipeline has to use the folder already on disk and must not fetch a model of its own.
    EXPECT_FALSE(config->download);
    ASSERT_EQ(seen->size(), 9u);
    const std::string text = out.str();
    EXPECT_NE(text.find("=== B. app today \u2014 vocab prompt 10 chars"), std::string::npos);
    EXPECT_NE(text.find("=== C. nameBoost on \u2014 vocab prompt " + std::to_string(boosted.size()) + " chars"),
              std::string::npos);
    EXPECT_NE(text.find("  0.0s decode \u00B7 17 chars \u00B7 2 segments \u00B7 17.0 chars/audio-sec"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("=== H. nameBoost prompt capped to 64 tokens\n  FAILED: decoder exploded"), std::string::npos)
        << "the 64-token configuration fails and the run goes on";
    // A: the package's defaults; B: the vocabulary prompt's words without the special token.
    EXPECT_FALSE((*seen)[0].promptTokens);
    // The tokenizer gives 100 and 10 for "Kubernetes"; the special 100 is dropped and only the
    // word's token is left in the prompt.
    EXPECT_EQ((*seen)[1].promptTokens, (std::vector<vd::whisper::Token>{10}));
    EXPECT_EQ((*seen)[3].chunkingStrategy, whisper::ChunkingStrategy::vad);
    EXPECT_FALSE((*seen)[0].chunkingStrategy);

    std::ostringstream quick;
    // The list still holds the nine records of the full run, and without clearing it the count
    // below would be 12 instead of 3.
    seen->clear();
    EXPECT_EQ(Longform::run(quick, writeStereoWav(dir), true, shipped), 0);
    EXPECT_EQ(seen->size(), 3u);
    EXPECT_NE(quick.str().find("=== G. nameBoost prompt capped to 48 tokens"), std::string::npos);
    EXPECT_EQ(quick.str().find("=== A."), std::string::npos);
}

TEST_F(ModesTest, PromptTokensAreCapped) {
    auto seen = std::make_shared<std::vector<whisper::DecodingOptions>>();
    FakePipeline pipeline(seen);
    std::string prompt;
    for (int i = 0; i < 80; ++i) prompt += "ab ";
    // The prompt encodes to 81 tokens, one special and 80 words. The special one is dropped and
    // the rest is cut to 48.
    const auto capped = Longform::options(prompt, pipeline, 48);
    ASSERT_TRUE(capped.promptTokens);
    EXPECT_EQ(capped.promptTokens->size(), 48u);
    EXPECT_TRUE(capped.usePrefillPrompt);
    // An empty prompt leaves the tokens unset instead of passing an empty list.
    EXPECT_FALSE(Longform::options("", pipeline, 48).promptTokens);
    // With an empty vocabulary the second configuration has nothing to add, so its prompt tokens
    // match those of the first, which uses the defaults.
    EXPECT_EQ(Longform::configurations(pipeline, "", "x", false)[1].options.promptTokens,
              Longform::configurations(pipeline, "", "x", false)[0].options.promptTokens);
}

}  // namespace
}  // namespace vd::app
