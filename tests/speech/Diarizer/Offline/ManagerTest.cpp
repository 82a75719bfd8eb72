/*
 * Runs offline diarization end to end on generated recordings and checks the speakers, times,
 * progress, logs and files that come out. The fixture installs tiny models in the default models
 * directory before each of its tests, so a manager made with a default configuration can load them
 * by itself. Audio passes either through process in one call or through segment, embed and cluster
 * as separate stages, and both routes must agree. Results are mostly flattened to one line of
 * text, so a single comparison covers speaker order, labels and boundaries. The export functions
 * are also called directly, without models or a manager.
 */
#include "speech/Diarizer/Core/DiarizerTypes.hpp"
#include "speech/Diarizer/Offline/OfflineDiarizationError.hpp"
#include "speech/Diarizer/Offline/OfflineDiarizerConfig.hpp"
#include "speech/Diarizer/Offline/OfflineDiarizerManager.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "platform/exec/CancelToken.hpp"
#include "platform/media/WavFile.hpp"
#include "platform/json/Json.hpp"
#include "speech/Diarizer/Offline/EmbeddingExport.hpp"
#include "tests/speech/Diarizer/Offline/OfflineTestSupport.hpp"
#include "tests/speech/Diarizer/Offline/TinyDiarizerModels.hpp"
#include "tests/speech/Diarizer/CategoryLog.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
using test::failureOf;

struct Turn {
    std::string speaker;
    double start;
    double end;
};

// Speaker turns of a result, with times rounded to the nearest half second.
std::string turns(const DiarizationResult& result) {
    std::string text;
    for (const auto& s : result.segments) {
        // Rounding absorbs small boundary errors: an end at 11.87 s doubles to 23.74, rounds to 24
        // and prints as 12.0. A boundary that is off by a quarter of a second or more can
        // therefore change the text and fail the comparison.
        char line[96];
        std::snprintf(line, sizeof line, "%s %.1f-%.1f; ", s.speakerId.c_str(), std::round(s.startTimeSeconds * 2) / 2,
                      std::round(s.endTimeSeconds * 2) / 2);
        text += line;
    }
    return text;
}

// Records progress reports from the segmentation worker.
struct Progress {
    std::mutex mutex;
    std::vector<std::pair<std::int64_t, std::int64_t>> reports;
    // The returned function keeps a pointer to this object, so the Progress must stay alive and in
    // place until the run has ended. Reports from several runs pile up in the same list. The tests
    // read the list without the lock, which is sound only after process has returned.
    OfflineDiarizerManager::ProgressCallback callback() {
        return [this](std::int64_t done, std::int64_t total) {
            std::lock_guard lock(mutex);
            reports.emplace_back(done, total);
        };
    }
};

// The home member is constructed before the constructor body runs, so the temporary home already
// exists when the default models directory is looked up and filled. Each test gets a new fixture
// object, hence its own home and its own installed models.
class OfflineManager : public ::testing::Test {
protected:
    OfflineManager() { test::installTinyDiarizer(OfflineDiarizerModels::defaultModelsDirectory()); }

    // Lasts 36 seconds, with the first voice returning at the end, so a correct result must reuse
    // the label S1 for the third turn instead of making up a third speaker.
    static std::vector<float> meeting() { return test::speakerAudio({{12.0, 0.1f}, {12.0, 0.3f}, {12.0, 0.1f}}); }

    vd::test::TempHome home;
};

TEST_F(OfflineManager, DiarizesAMeetingOfTwoVoices) {
    OfflineDiarizerManager manager;
    Progress progress;
    const DiarizationResult result = manager.process(meeting(), progress.callback());
    EXPECT_EQ(turns(result), "S1 0.0-12.0; S2 12.0-24.0; S1 24.0-36.0; ");
    ASSERT_FALSE(progress.reports.empty());
    // Progress counts windows, one for every 2 seconds of audio: 36 s gives 18. The first report
    // already counts one finished window, so there is no report of zero.
    EXPECT_EQ(progress.reports.front(), (std::pair<std::int64_t, std::int64_t>{1, 18}));
    EXPECT_EQ(progress.reports.back(), (std::pair<std::int64_t, std::int64_t>{18, 18}));
    ASSERT_TRUE(result.speakerDatabase);
    // Two entries for three turns: the returning voice is stored once.
    EXPECT_EQ(result.speakerDatabase->size(), 2u);
    // Window embeddings are left out of the result unless the configuration asks for them with
    // exposeChunkEmbeddings.
    EXPECT_FALSE(result.chunkEmbeddings);
    ASSERT_TRUE(result.timings);
    const PipelineTimings& t = *result.timings;
    EXPECT_GE(t.postProcessingSeconds, 0.0);
    // The total must be the sum of the stage times, not a separately measured wall time, so a new
    // stage has to be added to this sum as well.
    EXPECT_NEAR(t.totalProcessingSeconds,
                t.speakerClusteringSeconds + t.audioLoadingSeconds + t.modelCompilationSeconds + t.segmentationSeconds +
                    t.embeddingExtractionSeconds + t.postProcessingSeconds,
                1e-9);
}

TEST_F(OfflineManager, PreparingThenClusteringEqualsProcessing) {
    OfflineDiarizerManager manager;
    const auto audio = test::speakerAudio({{12.0, 0.3f}, {12.0, 0.5f}});
    const PreparedDiarization prepared = manager.prepare(audio);
    EXPECT_EQ(prepared.segmentationChunkCount(), 12);
    EXPECT_GT(prepared.embeddingCount(), 0u);
    // Clustering the same prepared data again on the next line must give the same turns, so
    // cluster may not use up or alter its input.
    EXPECT_EQ(turns(manager.cluster(prepared)), turns(manager.process(audio)));
    EXPECT_EQ(turns(manager.cluster(prepared)), "S1 0.0-12.0; S2 12.0-24.0; ");

    // The two stages one after the other, at any thread budget, give the
    // same windows, embeddings and speakers.
    const auto source = std::make_shared<ArrayAudioSampleSource>(audio);
    for (const int threads : {1, 0}) {
        const PreparedDiarization staged =
            manager.embed(source, manager.segment(*source), 0.0, [threads] { return threads; });
        EXPECT_EQ(staged.segmentation.activity, prepared.segmentation.activity) << threads;
        EXPECT_EQ(staged.segmentation.chunkOffsets, prepared.segmentation.chunkOffsets) << threads;
        // A fatal check, because the loop below indexes both lists with the same i and would run
        // past the end of the shorter one.
        ASSERT_EQ(staged.embeddingCount(), prepared.embeddingCount()) << threads;
        for (std::size_t i = 0; i < staged.embeddingCount(); ++i) {
            EXPECT_EQ(staged.timedEmbeddings[i].chunkIndex, prepared.timedEmbeddings[i].chunkIndex) << i;
            // Compared exactly, with no tolerance: the thread budget must not change even the last
            // bit of an embedding.
            EXPECT_EQ(staged.timedEmbeddings[i].embedding256, prepared.timedEmbeddings[i].embedding256) << i;
        }
        EXPECT_EQ(turns(manager.cluster(staged)), "S1 0.0-12.0; S2 12.0-24.0; ") << threads;
    }
    EXPECT_EQ(failureOf([&] { manager.segment(ArrayAudioSampleSource(std::vector<float>{})); }),
              "No speech detected in audio");
}

// Two runs that overlap share the one embedding model: a TorchScript
// module without state predicts side by side, so no copy of its weights is
// loaded for the second run (four copies of the real-size ResNet held a
// meeting's final pass 0.45 GB above its other models), and each gives
// what it gives alone.
TEST_F(OfflineManager, RunsThatOverlapShareTheOneEmbeddingModel) {
    vd::test::LogCapture log;
    const auto copies = [&] {
        int count = 0;
        // The capture spans the whole test, so the count is cumulative and also covers
        // prepareModels and the runs done alone. Calling rfind with position 0 matches only at the
        // start of the line, and the comparison adds 1 or 0.
        for (const auto& line : test::categoryLines(log, "OfflineDiarizerModels", vd::sys::LogType::info)) {
            count += line.rfind("Loaded another copy of the speaker embedding model from ", 0) == 0;
        }
        return count;
    };
    OfflineDiarizerManager manager;
    manager.prepareModels();
    // The recordings differ in length and in voices, so results swapped or mixed between the two
    // runs would show up against the text each gave alone.
    const std::vector<std::vector<float>> recordings{test::speakerAudio({{12.0, 0.3f}, {12.0, 0.5f}}),
                                                     test::speakerAudio({{6.0, 0.1f}, {8.0, 0.5f}, {6.0, 0.1f}})};
    std::vector<std::string> alone;
    for (const auto& audio : recordings) alone.push_back(turns(manager.process(audio)));

    std::vector<int> copiesAfter;
    for (int pair = 0; pair < 2; ++pair) {
        // Each run's first embedding waits (a while at most) until the
        // other's has started too: both hold their model at once.
        std::mutex mutex;
        std::condition_variable arrived;
        int embedding = 0;
        const auto meetTheOther = [&] {
            std::unique_lock lock(mutex);
            if (++embedding == 2) arrived.notify_all();
            // The second run to arrive finds the condition already true and goes straight on,
            // while its notification wakes the first. The time limit keeps the test from hanging
            // if the other run never gets as far as embedding; the check on the counter after the
            // join then fails.
            arrived.wait_for(lock, std::chrono::seconds(20), [&] { return embedding >= 2; });
        };
        // Sized before the threads start, so each run writes only its own element and the vector
        // never reallocates under them.
        std::vector<std::string> together(recordings.size());
        std::vector<std::thread> runs;
        for (std::size_t i = 0; i < recordings.size(); ++i) {
            runs.emplace_back([&, i] {
                const auto source = std::make_shared<ArrayAudioSampleSource>(recordings[i]);
                std::once_flag first;
                together[i] = turns(manager.cluster(manager.embed(source, manager.segment(*source), 0.0, [&] {
                    // The thread budget function doubles as a hook into the embedding stage. It
                    // may be asked more than once in a run, and the flag, one per run, makes only
                    // the first call wait; otherwise one run could count twice and release itself.
                    std::call_once(first, meetTheOther);
                    return 0;
                })));
            });
        }
        for (auto& run : runs) run.join();
        EXPECT_EQ(embedding, 2);
        EXPECT_EQ(together, alone) << "pair " << pair;
        copiesAfter.push_back(copies());
    }
    // The second pair repeats the overlap with the manager already used, so a copy loaded late by
    // either pair would show here.
    EXPECT_EQ(copiesAfter, (std::vector<int>{0, 0}));
}

TEST_F(OfflineManager, ReportsNoSpeechForEmptyAndSilentRecordings) {
    OfflineDiarizerManager manager;
    Progress progress;
    EXPECT_EQ(failureOf([&] { manager.process(std::vector<float>{}, progress.callback()); }),
              "No speech detected in audio");
    // An empty recording fails before any window is reported. This must be checked before the
    // silent run, which adds to the same list.
    EXPECT_TRUE(progress.reports.empty());
    // Silence: every window is delivered, then clustering finds nothing.
    EXPECT_EQ(failureOf([&] { manager.process(std::vector<float>(16000 * 4, 0.0f), progress.callback()); }),
              "No speech detected in audio");
    // Four seconds of silence make two windows, and both are reported although the run ends in an
    // error.
    EXPECT_EQ(progress.reports.back(), (std::pair<std::int64_t, std::int64_t>{2, 2}));
}

TEST_F(OfflineManager, CountsWindowsPerStep) {
    OfflineDiarizerManager manager;
    // The window count is the number of samples divided by 32000, rounded up: exactly 32000
    // samples fill one window, and a single sample more opens a second.
    for (const auto& [samples, windows] : {std::pair<std::size_t, std::int64_t>{32000, 1}, {32001, 2}}) {
        Progress progress;
        auto audio = test::speakerAudio({{2.0, 0.1f}});
        audio.resize(samples, 0.1f);
        manager.process(audio, progress.callback());
        EXPECT_EQ(progress.reports.back(), (std::pair<std::int64_t, std::int64_t>{windows, windows}));
    }
}

TEST_F(OfflineManager, PreparesModelsOnceAndRejectsABadConfigurationFirst) {
    vd::test::LogCapture log;
    OfflineDiarizerManager manager;
    const auto audio = test::speakerAudio({{3.0, 0.1f}});
    manager.process(audio);
    manager.process(audio);
    int loaded = 0;
    for (const auto& line : test::categoryLines(log, "OfflineDiarizer", vd::sys::LogType::info)) {
        loaded += line.rfind("Offline diarizer models loaded from ", 0) == 0;
    }
    // Two runs but one load message: the first run loads the models and the second reuses them.
    EXPECT_EQ(loaded, 1);

    OfflineDiarizerConfig bad = OfflineDiarizerConfig::defaults();
    bad.clustering.threshold = 0;
    OfflineDiarizerManager invalid(bad);
    EXPECT_EQ(failureOf([&] { invalid.process(audio); }),
              "Invalid configuration: clustering.threshold must be within (0, 2], got 0.0");
    // The configuration is checked before the models are loaded, so a bad value fails without that
    // cost.
    EXPECT_FALSE(invalid.hasModels());
}

TEST_F(OfflineManager, CancellingTheCallerStopsBothWorkersAndKeepsTheManagerUsable) {
    OfflineDiarizerConfig config = OfflineDiarizerConfig::defaults();
    // Small batches keep the amount of work after a cancel small: 30 s makes 15 windows, and at
    // most the 4 of the running batch may still be reported.
    config.segmentation.batchSize = 4;
    OfflineDiarizerManager manager(config);
    manager.prepareModels();
    const auto audio = test::speakerAudio({{30.0, 0.1f}});
    {
        vd::exec::CancelToken token;
        vd::exec::CancelScope scope(token);
        std::atomic<int> reports{0};
        EXPECT_THROW(manager.process(audio,
                                     [&](std::int64_t, std::int64_t) {
                                         ++reports;
                                         token.cancel();
                                     }),
                     vd::exec::CancelledError);
        // No batch after the one under way starts (the extractor may end
        // the stream even sooner).
        EXPECT_GE(reports.load(), 1);
        EXPECT_LE(reports.load(), 4);
    }
    EXPECT_EQ(turns(manager.process(test::speakerAudio({{3.0, 0.1f}}))), "S1 0.0-3.0; ");
}

TEST_F(OfflineManager, DiarizesFilesAndRemovesTheirTemporaryCopies) {
    vd::test::TempDir files;
    vd::test::TempDir scratch;
    // Points temporary files at a directory of the test's own, so any copy left behind by one of
    // the runs below is found by the final emptiness check.
    vd::test::ScopedEnv tmp("TMPDIR", scratch.path().c_str());
    OfflineDiarizerManager manager;

    // A 16 kHz 16-bit mono WAV is read in place.
    const auto audio = test::speakerAudio({{6.0, 0.1f}, {6.0, 0.5f}});
    vd::media::writeWavFile(files / "call.wav", audio.data(), audio.size(), 1, 16000, vd::media::WavEncoding::pcm16);
    const DiarizationResult result = manager.process(files / "call.wav");
    EXPECT_EQ(turns(result), "S1 0.0-6.0; S2 6.0-12.0; ");
    EXPECT_GT(result.timings->audioLoadingSeconds, 0.0);

    // Other formats are converted into a temporary file, removed after a
    // successful and after a failed run.
    std::vector<float> stereo;
    // Each mono sample is written twice to make interleaved stereo, which is why the frame count
    // passed to the writer is half the vector's size.
    for (const float v : test::speakerAudio({{4.0, 0.3f}}, 48000)) {
        stereo.push_back(v);
        stereo.push_back(v);
    }
    vd::media::writeWavFile(files / "room.wav", stereo.data(), stereo.size() / 2, 2, 48000,
                            vd::media::WavEncoding::float32);
    EXPECT_EQ(turns(manager.process(files / "room.wav")), "S1 0.0-4.0; ");
    const std::vector<float> silence(48000 * 2, 0.0f);
    vd::media::writeWavFile(files / "quiet.wav", silence.data(), silence.size(), 1, 48000,
                            vd::media::WavEncoding::float32);
    EXPECT_EQ(failureOf([&] { manager.process(files / "quiet.wav"); }), "No speech detected in audio");
    EXPECT_TRUE(fs::is_empty(scratch.path()));
}

TEST_F(OfflineManager, HonoursAnExactSpeakerCount) {
    OfflineDiarizerManager three;
    const auto audio = test::speakerAudio({{10.0, 0.1f}, {10.0, 0.3f}, {10.0, 0.5f}});
    EXPECT_EQ(turns(three.process(audio)), "S1 0.0-10.0; S2 10.0-20.0; S3 20.0-30.0; ");
    OfflineDiarizerManager two(OfflineDiarizerConfig::defaults().withSpeakers(2));
    std::set<std::string> speakers;
    for (const auto& segment : two.process(audio).segments) speakers.insert(segment.speakerId);
    // Only the labels are checked: three voices forced into two speakers means two must merge, and
    // which two is left open.
    EXPECT_EQ(speakers, (std::set<std::string>{"S1", "S2"}));
}

TEST_F(OfflineManager, ExportsAndExposesTheWindowEmbeddings) {
    vd::test::TempDir out;
    OfflineDiarizerConfig config = OfflineDiarizerConfig::defaults();
    config.exportSettings.embeddingsPath = (out / "embeddings.json").string();
    config.exposeChunkEmbeddings = true;
    OfflineDiarizerManager manager(config);
    const DiarizationResult result = manager.process(test::speakerAudio({{12.0, 0.1f}, {12.0, 0.3f}}));

    ASSERT_TRUE(result.chunkEmbeddings);
    std::set<std::string> ids;
    for (const auto& chunk : *result.chunkEmbeddings) ids.insert(chunk.speakerId);
    EXPECT_EQ(ids, (std::set<std::string>{"S1", "S2"}));

    std::ifstream in(out / "embeddings.json");
    const nlohmann::json records = nlohmann::json::parse(in);
    ASSERT_EQ(records.size(), result.chunkEmbeddings->size());
    const ExportPayload first = records[0].get<ExportPayload>();
    EXPECT_EQ(first.embedding256.size(), 256u);
    EXPECT_EQ(first.rho128.size(), 128u);
    // Cluster numbers in the file start at 0, while the speaker labels in the result start at S1.
    EXPECT_EQ(first.cluster, 0);

    // The parent directory does not exist and the exporter is expected not to create it, so the
    // failure reaches the caller of process.
    config.exportSettings.embeddingsPath = (out / "missing" / "embeddings.json").string();
    OfflineDiarizerManager nowhere(config);
    EXPECT_THROW(nowhere.process(test::speakerAudio({{3.0, 0.1f}})), fs::filesystem_error);
}

TEST(EmbeddingExport, MarksMissingAssignmentsAndRefusesNonFiniteValues) {
    vd::test::TempDir out;
    const AppLogger logger("OfflineDiarizer");
    TimedEmbedding e;
    e.embedding256 = {0.5f};
    e.rho128 = {1.0};
    // Two embeddings but one assignment: the first record takes cluster 3, and the second, which
    // has none, is written with -1 instead of being dropped.
    exportEmbeddings({e, e}, {3}, (out / "a.json").string(), logger);
    std::ifstream in(out / "a.json");
    const nlohmann::json records = nlohmann::json::parse(in);
    EXPECT_EQ(records[0]["cluster"], 3);
    EXPECT_EQ(records[1]["cluster"], -1);

    e.rho128 = {std::nan("")};
    EXPECT_THROW(exportEmbeddings({e}, {0}, (out / "b.json").string(), logger), std::domain_error);
    // A value that cannot be exported must leave no partial file behind.
    EXPECT_FALSE(fs::exists(out / "b.json"));

    vd::test::LogCapture log;
    // Unlike the file export, this function treats a count mismatch as a failure of the whole
    // list: it returns nothing and logs one error, but does not throw.
    EXPECT_TRUE(buildPublicChunkEmbeddings({e, e}, {0}, logger).empty());
    EXPECT_EQ(test::categoryLines(log, "OfflineDiarizer", vd::sys::LogType::error),
              std::vector<std::string>{"buildPublicChunkEmbeddings: timedEmbeddings.count (2) != assignments.count "
                                       "(1); chunkEmbeddings will be empty"});
}

TEST_F(OfflineManager, EmbedsSpansOnRequest) {
    OfflineDiarizerManager manager;
    const ArrayAudioSampleSource source(test::speakerAudio({{5.0, 0.1f}, {5.0, 0.5f}}));
    const auto first = manager.embedSpans(source, {{0.0, 5.0}, {5.0, 10.0}});
    ASSERT_EQ(first.size(), 2u);
    EXPECT_NE(first[0], first[1]);
    // No explicit prepareModels call came first, so embedSpans has loaded the models on demand.
    EXPECT_TRUE(manager.hasModels());
    // A span's embedding must not depend on which other spans are requested with it, so asking for
    // the second one alone gives exactly the same values.
    EXPECT_EQ(manager.embedSpans(source, {{5.0, 10.0}}).front(), first[1]);
    EXPECT_TRUE(manager.embedSpans(source, {}).empty());
    EXPECT_EQ(failureOf([&] {
                  manager.embedSpans(source, {{2.0, 1.0}});
              }),
              "Invalid span: span [2.0s, 1.0s) ends before it starts");
}

TEST_F(OfflineManager, UsesHandedInModelsWithoutPreparing) {
    vd::test::LogCapture log;
    OfflineDiarizerManager manager;
    manager.initialize(OfflineDiarizerModels::load());
    EXPECT_EQ(turns(manager.process(test::speakerAudio({{3.0, 0.5f}}))), "S1 0.0-3.0; ");
    // The capture began before the models were loaded and handed in, so the message must be absent
    // for the whole test: process has to use the given models and not load its own.
    for (const auto& line : test::categoryLines(log, "OfflineDiarizer", vd::sys::LogType::info)) {
        EXPECT_NE(line.rfind("Offline diarizer models loaded from ", 0), 0u) << line;
    }
}

}  // namespace
}  // namespace vd::speech
