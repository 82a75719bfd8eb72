// The facade over tiny TorchScript model folders: construction and model
// loading, the tokenizer, transcription of arrays (directly and in
// dadez-activity chunks), batches, files and language detection.

#include "tests/whisper/Core/FacadeTestSupport.hpp"
#include "tests/whisper/support/LogCapture.hpp"
#include "whisper/Utilities/WhisperError.hpp"

#include "platform/exec/CancelToken.hpp"
#include "platform/exec/TaskGroup.hpp"
#include "platform/media/WavFile.hpp"
#include "tests/support/Fifo.hpp"
#include "tests/support/MediaProbe.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>

namespace vd::whisper {
namespace {

using test::tinyConfig;
using test::tinyVocabulary;

class OremundTest : public ::testing::Test {
protected:
    vd::test::TempDir dir;
    // Initialised from dir, so it has to be declared after it. Each test gets its own fixture
    // object and freshly written models, which is why tests below may delete or overwrite model
    // files.
    std::filesystem::path models = dir / "models";
    void SetUp() override { test::writeTinyWhisperModels(models); }
};

TEST_F(OremundTest, BuildsAndLoadsFromAModelFolder) {
    // Has to exist before make(), because the vocabulary message is logged while the models load.
    test::LogCapture capture(Logging::LogLevel::error);
    auto config = tinyConfig(models);
    const auto facade = Oremund::make(config);
    EXPECT_EQ(facade->modelState(), ModelState::loaded);
    ASSERT_TRUE(facade->tokenizer());
    EXPECT_EQ(facade->tokenizer()->specialTokens().endToken, tinyVocabulary().endToken);
    EXPECT_TRUE(facade->textDecoder()->isModelMultilingual());
    // The tiny vocabulary has a size that belongs to no known variant, so loading logs the error
    // checked below and settles on base.
    EXPECT_EQ(facade->modelVariant(), ModelVariant::base);
    EXPECT_TRUE(capture.contains("Unrecognized vocabulary size: " + std::to_string(tinyVocabulary().size)));
    EXPECT_GT(facade->currentTimings().modelLoading, 0.0);
    EXPECT_EQ(facade->featureExtractor()->windowSamples(), test::kTinyWindow);

    // An explicit false keeps make() from loading; leaving the option unset, as further down, does
    // not.
    config.load = false;
    EXPECT_EQ(Oremund::make(config)->modelState(), ModelState::unloaded);
    // A folder is given: nothing is downloaded even when downloads are on.
    config.load = std::nullopt;
    config.download = true;
    EXPECT_EQ(Oremund::make(config)->modelState(), ModelState::loaded);
}

TEST_F(OremundTest, TheComputeOptionsThreadCountReachesEveryModel) {
    // Keeps two cases apart: -1 means the component is no WhisperMLModel or holds no loaded model,
    // while an empty optional means a loaded model with no thread count set. Without the -1, an
    // unloaded model would pass the "runtime chooses" checks below.
    const auto threadsOf = [](const auto& component) -> std::optional<int> {
        const auto* holder = dynamic_cast<const WhisperMLModel*>(component.get());
        if (!holder || !holder->model()) return -1;
        return holder->model()->configuration().threadCount;
    };
    auto config = tinyConfig(models);
    ModelComputeOptions compute;
    compute.threadCount = 3;
    config.computeOptions = compute;
    const auto facade = Oremund::make(config);
    EXPECT_EQ(threadsOf(facade->featureExtractor()), 3);
    EXPECT_EQ(threadsOf(facade->audioEncoder()), 3);
    EXPECT_EQ(threadsOf(facade->textDecoder()), 3);
    // None given: the runtime chooses.
    const auto chosen = Oremund::make(tinyConfig(models));
    EXPECT_EQ(threadsOf(chosen->audioEncoder()), std::nullopt);
    EXPECT_EQ(threadsOf(chosen->textDecoder()), std::nullopt);
}

TEST_F(OremundTest, MissingModelsAreNamedAndTheStateGoesBackToUnloaded) {
    std::filesystem::remove_all(models / "AudioEncoder.mlmodelc");
    auto config = tinyConfig(models);
    // With loading left on, make() itself would throw, and there would be no facade to attach the
    // callback to or to ask for its state.
    config.load = false;
    const auto facade = Oremund::make(config);
    std::vector<std::pair<std::optional<ModelState>, ModelState>> changes;
    facade->setModelStateCallback(
        [&](std::optional<ModelState> old, ModelState now) { changes.emplace_back(old, now); });
    try {
        facade->loadModels();
        // FAIL() records the failure and returns from the test; it does not throw, so the handler
        // below cannot swallow it.
        FAIL();
    } catch (const WhisperError& e) {
        EXPECT_EQ(e.message(), "Model file not found at " + (models / "AudioEncoder.mlmodelc").string());
    }
    EXPECT_EQ(facade->modelState(), ModelState::unloaded);
    // Exactly two changes: into loading and back out. A state stuck at loading would leave the
    // facade claiming work that has already failed.
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].second, ModelState::loading);
    EXPECT_EQ(changes[1].second, ModelState::unloaded);
    // Nothing was loaded before the check.
    EXPECT_FALSE(std::dynamic_pointer_cast<WhisperMLModel>(facade->featureExtractor())->model());

    // In an empty folder the mel spectrogram model is the one named, so it is looked for before
    // the encoder. Here the error leaves through make(), since loading was not switched off.
    auto empty = tinyConfig(dir / "empty");
    std::filesystem::create_directories(dir / "empty");
    try {
        Oremund::make(empty);
        FAIL();
    } catch (const WhisperError& e) {
        EXPECT_EQ(e.message(), "Model file not found at " + (dir / "empty" / "MelSpectrogram.mlmodelc").string());
    }
    // This time the path exists, so the check for missing files passes and the failure comes from
    // loading the model itself. The state has to return to unloaded on this path too, on a facade
    // that has already failed once.
    test::writeBrokenModel(models / "AudioEncoder.mlmodelc");
    EXPECT_ANY_THROW(facade->loadModels());
    EXPECT_EQ(facade->modelState(), ModelState::unloaded);
}

TEST_F(OremundTest, PackagesPrewarmAndUnload) {
    vd::test::TempDir packages;
    test::writeTinyWhisperModels(packages.path(), {.packages = true});
    auto config = tinyConfig(packages.path());
    // Prewarming does not replace the load: the facade still ends up loaded, and the time spent
    // prewarming is counted within modelLoading, hence the comparison below.
    config.prewarm = true;
    const auto facade = Oremund::make(config);
    EXPECT_EQ(facade->modelState(), ModelState::loaded);
    const auto timings = facade->currentTimings();
    EXPECT_GT(timings.prewarmLoadTime, 0.0);
    EXPECT_GE(timings.modelLoading, timings.prewarmLoadTime);
    EXPECT_GT(timings.encoderSpecializationTime, 0.0);

    std::vector<std::pair<std::optional<ModelState>, ModelState>> changes;
    // Set only after loading, so the list holds nothing but the changes of the two unloads.
    facade->setModelStateCallback(
        [&](std::optional<ModelState> old, ModelState now) { changes.emplace_back(old, now); });
    facade->unloadModels();
    facade->unloadModels();
    // Unloading is not skipped when nothing is loaded: two calls with two changes each make four,
    // and the third change starts from unloaded.
    ASSERT_EQ(changes.size(), 4u);
    EXPECT_EQ(changes[2],
              (std::pair<std::optional<ModelState>, ModelState>{ModelState::unloaded, ModelState::unloading}));
    EXPECT_TRUE(facade->tokenizer());  // the tokenizer stays

    auto prewarmOnly = tinyConfig(models);
    prewarmOnly.prewarm = true;
    // Prewarming alone keeps nothing in memory: the decoder holds no model afterwards and no
    // tokenizer has been set up.
    prewarmOnly.load = false;
    const auto warmed = Oremund::make(prewarmOnly);
    EXPECT_EQ(warmed->modelState(), ModelState::prewarmed);
    EXPECT_FALSE(warmed->tokenizer());
    EXPECT_FALSE(std::dynamic_pointer_cast<WhisperMLModel>(warmed->textDecoder())->model());
    // Still tiny, where a full load of the same folder gives base: the variant is only settled by
    // loading.
    EXPECT_EQ(warmed->modelVariant(), ModelVariant::tiny);
}

TEST_F(OremundTest, AVocabularyOfUnknownSizeNeedsTheModelsOwnTokenizer) {
    // The vocabulary size does not tell which known tokenizer would fit, so without this file the
    // load has to fail rather than pick one that decodes to wrong text.
    std::filesystem::remove(models / "tokenizer.json");
    auto config = tinyConfig(models);
    config.load = false;
    const auto facade = Oremund::make(config);
    try {
        facade->loadModels();
        FAIL();
    } catch (const WhisperError& e) {
        EXPECT_EQ(e.code(), WhisperError::Code::tokenizerUnavailable);
    }
    // The failed tokenizer undoes the whole load; the facade does not stay loaded without one.
    EXPECT_EQ(facade->modelState(), ModelState::unloaded);
}

TEST_F(OremundTest, TranscribesAScriptedRecording) {
    const auto facade = Oremund::make(tinyConfig(models));
    // Three windows of 32000 samples, 2 s each at 16 kHz. The scripts written into the samples
    // decide which words the tiny model answers with in each window.
    std::vector<float> audio(3 * test::kTinyWindow, 0.0f);
    test::scriptWords(audio, 0, {" Hello", " world"}, 1.5);
    test::scriptWords(audio, test::kTinyWindow, {" the", " cat"}, 1.0);
    test::scriptWords(audio, 2 * test::kTinyWindow, {" sat"}, 0.5);
    std::vector<std::int64_t> discovered;
    const auto results =
        facade->transcribe(audio, DecodingOptions{}, nullptr, [&](const std::vector<TranscriptionSegment>& segments) {
            for (const auto& s : segments) discovered.push_back(s.seek);
        });
    ASSERT_EQ(results.size(), 1u);
    // Texts of the windows are joined in order, and the leading space of the first word is
    // trimmed.
    EXPECT_EQ(results[0]->text(), "Hello world the cat sat");
    const auto segments = results[0]->segments();
    ASSERT_EQ(segments.size(), 3u);
    // Times count from the start of the recording: the second window begins at 2 s and its script
    // lasts 1.0 s, giving 2.0 to 3.0.
    EXPECT_FLOAT_EQ(segments[1].start, 2.0f);
    EXPECT_FLOAT_EQ(segments[1].end, 3.0f);
    // One segment per window, reported in order, with seek in samples and not in seconds.
    EXPECT_EQ(discovered, (std::vector<std::int64_t>{0, 32000, 64000}));
    EXPECT_EQ(results[0]->language(), "en");
    // After a run, progress() must not hand out a finished object: it either has no units yet or
    // is still open.
    EXPECT_TRUE(facade->progress()->totalUnitCount() == 0 || !facade->progress()->isFinished());
}

TEST_F(OremundTest, ChunksLongAudioAtSilencesAndMovesResultsOntoItsTimeline) {
    const auto facade = Oremund::make(tinyConfig(models));
    // 3 s of sound, then silence from 3.0 to 3.4 s, then sound to 5 s: the
    // chunk of the first window ends in that silence.
    std::vector<float> audio(80000, 0.3f);
    std::fill(audio.begin() + 48000, audio.begin() + 54400, 0.0f);
    const VADAudioChunker chunker;
    // The chunker runs here first to learn where the chunks begin, so that a word can be scripted
    // at each start. The facade later has to cut the changed audio at the same places for the
    // comparisons to hold.
    auto chunks = VADAudioChunker().chunkAll(audio, test::kTinyWindow, DecodingOptions{});
    ASSERT_GE(chunks.size(), 2u);
    for (auto& chunk : chunks) {
        // Clears the constant 0.3 level at the chunk's start before the script goes in. Each chunk
        // needs at least 3000 samples of audio after its start, or the fill would run past the
        // end.
        std::fill(audio.begin() + chunk.seekOffsetIndex, audio.begin() + chunk.seekOffsetIndex + 3000, 0.0f);
        test::scriptWords(audio, chunk.seekOffsetIndex, {" Hi"}, 0.5);
    }
    std::mutex mutex;
    std::vector<std::int64_t> seeks;
    facade->setSegmentDiscoveryCallback([&](const std::vector<TranscriptionSegment>& segments) {
        // Chunks may be decoded on several threads, so the callback can be entered concurrently.
        std::lock_guard guard(mutex);
        for (const auto& s : segments) seeks.push_back(s.seek);
    });
    bool argumentCalled = false;
    const auto results = facade->transcribe(audio, DecodingOptions{.chunkingStrategy = ChunkingStrategy::vad}, nullptr,
                                            [&](const std::vector<TranscriptionSegment>&) { argumentCalled = true; });
    ASSERT_EQ(results.size(), chunks.size());
    // With chunking, segments reach only the callback set on the facade, where seeks are already
    // moved onto the full recording. The one passed to the call stays silent, unlike in the
    // unchunked run above.
    EXPECT_FALSE(argumentCalled);
    for (std::size_t i = 0; i < results.size(); ++i) {
        // Samples to seconds at 16 kHz: a chunk starting at sample 48000 has offset 3.0. Each
        // script begins at its chunk's start, so the first segment must start exactly there.
        const float offset = static_cast<float>(chunks[i].seekOffsetIndex) / 16000.0f;
        EXPECT_EQ(results[i]->seekTime(), std::optional<float>(offset));
        EXPECT_FLOAT_EQ(results[i]->segments()[0].start, offset);
        EXPECT_EQ(results[i]->segments()[0].seek, chunks[i].seekOffsetIndex);
        EXPECT_EQ(results[i]->text(), "Hi");
    }
    // Chunks may finish in any order, so the seeks are sorted before the ends are compared.
    std::sort(seeks.begin(), seeks.end());
    EXPECT_EQ(seeks.front(), 0);
    EXPECT_EQ(seeks.back(), chunks.back().seekOffsetIndex);
}

TEST_F(OremundTest, BatchesKeepInputOrderAndReportEveryItem) {
    const auto facade = Oremund::make(tinyConfig(models));
    std::vector<std::vector<float>> arrays;
    std::vector<std::string> words = {" Hello", " world", " the", " cat", " sat"};
    for (const auto& w : words) {
        std::vector<float> audio(test::kTinyWindow, 0.0f);
        test::scriptWords(audio, 0, {w}, 0.5);
        arrays.push_back(audio);
    }
    std::mutex mutex;
    std::set<std::int64_t> windowIds;
    std::vector<std::int64_t> seeks;
    facade->setSegmentDiscoveryCallback([&](const std::vector<TranscriptionSegment>& segments) {
        std::lock_guard guard(mutex);
        for (const auto& s : segments) seeks.push_back(s.seek);
    });
    // One options entry per array. Two workers for five inputs let items finish out of order,
    // which the index check below has to withstand.
    const std::vector<std::optional<DecodingOptions>> options(5, DecodingOptions{.concurrentWorkerCount = 2});
    // Each offset is added to the seeks of its own array. Every array is a single window starting
    // at 0, so the seeks reported are the offsets themselves.
    const auto outcomes = facade->transcribeWithOptions(arrays, options, std::vector<std::int64_t>{0, 10, 20, 30, 40},
                                                        [&](const TranscriptionProgress& p) {
                                                            std::lock_guard guard(mutex);
                                                            windowIds.insert(p.windowId);
                                                            // An empty optional lets decoding go on; the
                                                            // complete texts below depend on that.
                                                            return std::optional<bool>();
                                                        });
    ASSERT_EQ(outcomes.size(), 5u);
    // Outcome i belongs to input i whichever worker finished first. substr(1) drops the leading
    // space that the transcript has trimmed.
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(outcomes[i].value()[0]->text(), words[i].substr(1));
    std::sort(seeks.begin(), seeks.end());
    EXPECT_EQ(seeks, (std::vector<std::int64_t>{0, 10, 20, 30, 40}));

    // Five arrays against two options give one failed outcome for the whole call, not one per
    // array, so the result cannot be indexed by input before its size is known. A wrong number of
    // offsets is answered the same way.
    const auto unbalanced = facade->transcribeWithOptions(arrays, {DecodingOptions{}, DecodingOptions{}}, std::nullopt);
    ASSERT_EQ(unbalanced.size(), 1u);
    EXPECT_EQ(unbalanced[0].errorMessage(), "The number of audio arrays and decoding options must be balanced.");
    const auto badOffsets = facade->transcribeWithOptions(arrays, options, std::vector<std::int64_t>{1});
    ASSERT_EQ(badOffsets.size(), 1u);
    // Fewer than one worker still answers every input.
    const std::vector<std::optional<DecodingOptions>> negative(5, DecodingOptions{.concurrentWorkerCount = -3});
    EXPECT_EQ(facade->transcribeWithOptions(arrays, negative, std::nullopt).size(), 5u);
    // No arrays and no options count as balanced: the answer is empty, not an error.
    EXPECT_TRUE(facade->transcribeWithOptions({}, {}, std::nullopt).empty());
}

TEST_F(OremundTest, FilesAreLoadedAndAnsweredInPathOrder) {
    const auto facade = Oremund::make(tinyConfig(models));
    auto writeScripted = [&](const std::string& name, const std::string& word) {
        std::vector<float> audio(test::kTinyWindow, 0.0f);
        test::scriptWords(audio, 0, {word}, 0.5);
        const auto path = dir / name;
        // Written as mono float at 16 kHz, the rate the samples were made for, so that neither
        // resampling nor rounding disturbs the script.
        vd::media::writeWavFile(path, audio.data(), audio.size(), 1, 16000, vd::media::WavEncoding::float32);
        return path.string();
    };
    const std::string a = writeScripted("a.wav", " Hello"), c = writeScripted("c.wav", " cat");
    const std::string missing = (dir / "missing.wav").string();
    std::vector<TranscriptionState> states;
    facade->setTranscriptionStateCallback([&](TranscriptionState s) { states.push_back(s); });
    const auto outcomes = facade->transcribeWithResults(std::vector<std::string>{a, missing, c}, DecodingOptions{});
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(outcomes[0].value()[0]->text(), "Hello");
    // The missing file fails in its own slot and the files on either side are still transcribed.
    EXPECT_FALSE(outcomes[1].isSuccess());
    EXPECT_EQ(outcomes[1].errorMessage(), "Resource path does not exist " + missing);
    EXPECT_EQ(outcomes[2].value()[0]->text(), "cat");
    // States are reported once per batch, not per file, and the batch reaches finished although
    // one file failed.
    EXPECT_EQ(states,
              (std::vector<TranscriptionState>{TranscriptionState::convertingAudio, TranscriptionState::transcribing,
                                               TranscriptionState::finished}));
    // The same list through transcribe() marks the failed file with an empty entry and drops the
    // message, so callers who need the reason use transcribeWithResults().
    const auto optional = facade->transcribe(std::vector<std::string>{a, missing, c}, DecodingOptions{});
    EXPECT_TRUE(optional[0] && !optional[1] && optional[2]);

    states.clear();
    // With a single path there is no slot to hold the failure, so it is thrown. The states then
    // stop at convertingAudio: a listener cannot count on finished after an error.
    EXPECT_THROW(facade->transcribe(missing, DecodingOptions{}), WhisperError);
    EXPECT_EQ(states, std::vector<TranscriptionState>{TranscriptionState::convertingAudio});
    EXPECT_EQ(facade->transcribeFirst(c, DecodingOptions{})->text(), "cat");
}

// A header may declare any rate; one audio does not use is refused before
// anything is sized by it (1 Hz made a 20 KB file take gigabytes), and a
// FIFO is refused instead of blocking the transcription for ever.
TEST_F(OremundTest, HostileRatesAndFifosAreRefused) {
    const auto facade = Oremund::make(tinyConfig(models));
    for (const std::uint32_t rate : {1u, 16'777'213u}) {
        SCOPED_TRACE(rate);
        // The same file is overwritten for each rate; only the rate its header declares changes.
        vd::test::writeWavDeclaringRate(dir / "hostile.wav", rate, 20000);
        try {
            facade->transcribe((dir / "hostile.wav").string(), DecodingOptions{});
            FAIL() << "expected the load error";
        } catch (const WhisperError& e) {
            EXPECT_EQ(e.code(), WhisperError::Code::loadAudioFailed);
            // The message has to repeat the declared rate, which shows that the rate caused the
            // refusal and not some other defect in the file.
            EXPECT_NE(e.message().find("sample rate of " + std::to_string(rate) + ".0 Hz"), std::string::npos)
                << e.message();
        }
    }
    const auto fifo = dir / "fifo.wav";
    ASSERT_TRUE(vd::test::makeFifo(fifo));
    const auto error = vd::test::errorWithin(fifo, std::chrono::seconds(10),
                                             [&] { facade->transcribe(fifo.string(), DecodingOptions{}); });
    // An empty result means the call did not come back with an error within the ten seconds.
    ASSERT_TRUE(error) << "opening the FIFO blocked";
    EXPECT_NE(error->find("not a regular file"), std::string::npos) << *error;
}

TEST_F(OremundTest, LanguageDetection) {
    const auto facade = Oremund::make(tinyConfig(models));
    // Half a window: detection has to accept audio shorter than the model's input.
    std::vector<float> audio(test::kTinyWindow / 2, 0.0f);
    test::scriptWindow(audio, 0, 0, {tinyVocabulary().language("de")});
    const auto [language, probabilities] = facade->detectLangauge(audio);
    EXPECT_EQ(language, "de");
    EXPECT_TRUE(probabilities.contains("de"));
    try {
        // Empty audio is an error of its own and is not treated as silence.
        facade->detectLangauge({});
        FAIL();
    } catch (const WhisperError& e) {
        EXPECT_EQ(e.message(), "Audio samples are nil");
    }
    // Both the multilingual flag and the tokenizer are taken away, and the message names the
    // model: the missing tokenizer must not surface as a different error.
    facade->textDecoder()->setModelMultilingual(false);
    facade->setTokenizer(nullptr);
    try {
        facade->detectLangauge(audio);
        FAIL();
    } catch (const WhisperError& e) {
        EXPECT_EQ(e.message(), "Language detection not supported for this model");
    }
}

TEST_F(OremundTest, ConcurrentRunsShareOneLoad) {
    auto config = tinyConfig(models);
    // Left unloaded so that the four runs below have to trigger the load themselves.
    config.load = false;
    const auto facade = Oremund::make(config);
    std::atomic<int> loads{0};
    // Counts how often loading starts. The counter is atomic because the change can be reported
    // from whichever task gets there first.
    facade->setModelStateCallback([&](std::optional<ModelState>, ModelState now) {
        if (now == ModelState::loading) ++loads;
    });
    std::vector<float> audio(test::kTinyWindow, 0.0f);
    test::scriptWords(audio, 0, {" Hi"}, 0.5);
    vd::exec::TaskGroup<std::string> group;
    // The tasks hold references to facade and audio. The group is declared after both, so it is
    // destroyed before them.
    for (int i = 0; i < 4; ++i) group.spawn([&] { return facade->transcribeFirst(audio, DecodingOptions{})->text(); });
    for (const auto& text : group.collect()) EXPECT_EQ(text, "Hi");
    // Runs that arrive while the models load have to wait for that load; a second start would show
    // up as 2 here.
    EXPECT_EQ(loads.load(), 1);
}

TEST_F(OremundTest, ACancelledRunLeavesAFreshProgress) {
    const auto facade = Oremund::make(tinyConfig(models));
    // Kept to compare the progress object itself, not its contents.
    const auto before = facade->progress();
    vd::exec::CancelToken token;
    // Cancelled before the run begins, so the result does not depend on timing. The facade was
    // built before the scope below opens, which keeps the cancellation away from model loading.
    token.cancel();
    vd::exec::CancelScope scope(token);
    EXPECT_THROW(facade->transcribe(std::vector<float>(test::kTinyWindow, 0.0f), DecodingOptions{}),
                 vd::exec::CancelledError);
    // The cancelled run's progress is replaced, so the next run does not start from one that was
    // cut short; zero units shows that the replacement is unused.
    EXPECT_NE(facade->progress(), before);
    EXPECT_EQ(facade->progress()->totalUnitCount(), 0);
}

}  // namespace
}  // namespace vd::whisper
