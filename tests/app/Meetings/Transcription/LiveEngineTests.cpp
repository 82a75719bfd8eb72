// The live engine over the real transcriber (with a scripted recogniser)
// and the online diarizer's tiny models.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "app/Meetings/Transcription/LiveEngine.hpp"
#include "platform/exec/Executor.hpp"
#include "tests/app/Meetings/Transcription/TranscriptionSupport.hpp"
#include "tests/support/LogCapture.hpp"

namespace vd::app {
namespace {

using test::frames;

const std::map<int, std::string> kWords{
    {5, "Hello from the far end."}, {20, "(coughs) Mic speech , here"}, {30, "[music]"}};

// Collects what the engine delivers.
struct Delivered {
    std::mutex lock;
    std::vector<LiveSegment> segments;
    std::vector<std::string> degraded;

    void attach(LiveEngine& engine) {
        engine.onSegment = [this](const LiveSegment& s) {
            std::lock_guard g(lock);
            segments.push_back(s);
        };
        engine.onDegraded = [this](const std::string& m) {
            std::lock_guard g(lock);
            degraded.push_back(m);
        };
    }
    std::vector<LiveSegment> bySeq() {
        std::lock_guard g(lock);
        auto out = segments;
        std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.seq < b.seq; });
        return out;
    }
};

// A live engine over the scripted recogniser, with or without the online
// diarizer's tiny models on the hub, its output collected.
struct LiveRun {
    explicit LiveRun(bool diarizer) : hub(/*online=*/diarizer, /*offline=*/false) { delivered.attach(engine); }
    test::DiarizerHub hub;
    test::ScriptedRecogniser recogniser{test::wordsByLevel(kWords)};
    LiveEngine engine;
    Delivered delivered;

    void prepare() { engine.prepare(test::kScriptedModel); }
    // Close the open utterances and wait for them.
    void finish() {
        engine.flush();
        engine.drain();
    }
};

void feed(LiveEngine& engine, const std::vector<float>& mic, const std::vector<float>& system) {
    const auto micFrames = frames(mic);
    const auto systemFrames = frames(system);
    for (std::size_t i = 0; i < std::max(micFrames.size(), systemFrames.size()); ++i) {
        engine.pushMicFrame(i < micFrames.size() ? micFrames[i] : std::vector<float>(480, 0.0f));
        engine.pushSystemFrame(i < systemFrames.size() ? systemFrames[i] : std::vector<float>(480, 0.0f));
    }
}

std::vector<float> concat(std::initializer_list<std::vector<float>> parts) {
    std::vector<float> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(SpeakerClustersTest, JoinsAtTheThresholdAndMergesByWeight) {
    SpeakerClusters clusters;
    EXPECT_EQ(clusters.assign(std::vector<float>{1, 0}, 1.0), "s1");
    // cos 0.64 starts a new cluster; 0.65 joins.
    const float c64 = 0.64f, c65 = 0.65f;
    SpeakerClusters a, b;
    a.assign(std::vector<float>{1, 0}, 1.0);
    b.assign(std::vector<float>{1, 0}, 1.0);
    EXPECT_EQ(a.assign(std::vector<float>{c64, std::sqrt(1 - c64 * c64)}, 1.0), "s2");
    EXPECT_EQ(b.assign(std::vector<float>{c65, std::sqrt(1 - c65 * c65) * 0.9999f}, 1.0), "s1");

    // (1, 1) for 3 s joins (1, 0) of 1 s at cos 0.7071: (1, 0.75), 4 s.
    EXPECT_EQ(clusters.assign(std::vector<float>{1, 1}, 3.0), "s1");
    EXPECT_EQ(clusters.centroids()[0], (std::vector<float>{1, 0.75f}));
    EXPECT_EQ(clusters.weights()[0], 4.0);
}

TEST(SpeakerClustersTest, PoolsSpeechWithoutEmbeddingAndCapsAtEight) {
    SpeakerClusters clusters;
    EXPECT_EQ(clusters.assign(std::nullopt, 2.0), "s1");
    EXPECT_EQ(clusters.assign(std::vector<float>{1, 0, 0}, 1.0), "s2");
    EXPECT_EQ(clusters.assign(std::vector<float>{}, 1.0), "s1");
    EXPECT_EQ(clusters.embeddingsByKey(), (std::map<std::string, std::vector<float>>{{"s2", {1, 0, 0}}}));

    SpeakerClusters full;
    for (int i = 0; i < 8; ++i) {
        std::vector<float> axis(10, 0.0f);
        axis[static_cast<std::size_t>(i)] = 1.0f;
        EXPECT_EQ(full.assign(axis, 1.0), "s" + std::to_string(i + 1));
    }
    std::vector<float> mostlyNew(10, 0.0f);
    mostlyNew[9] = 1.0f;
    mostlyNew[4] = 0.1f;  // nearest to s5, far below the threshold
    EXPECT_EQ(full.assign(mostlyNew, 1.0), "s5");
    EXPECT_EQ(full.centroids().size(), 8u);
    // An embedding that matches no centroid at all (other length) still
    // starts a cluster while fewer than eight exist.
    SpeakerClusters mixed;
    mixed.assign(std::vector<float>{1, 0}, 1.0);
    EXPECT_EQ(mixed.assign(std::vector<float>{1, 0, 0}, 1.0), "s2");
}

TEST(LiveEngineTest, TranscribesBothTracksWithSpeakerKeys) {
    LiveRun run(/*diarizer=*/true);
    run.prepare();
    EXPECT_TRUE(run.engine.isReady());

    // Far end: voice 1, voice 2, voice 1 again; the microphone speaks
    // during the second far-end utterance.
    const auto system = concat({test::farEndUtterance(1, 2.0, 0.05f), test::farEndUtterance(2, 2.0, 0.05f),
                                test::farEndUtterance(1, 2.0, 0.05f)});
    const auto mic = concat({std::vector<float>(frames(test::farEndUtterance(1, 2.0, 0.05f)).size() * 480, 0.0f),
                             test::utterance(1.5, 0.2f)});
    feed(run.engine, mic, system);
    run.finish();

    const auto segments = run.delivered.bySeq();
    ASSERT_EQ(segments.size(), 4u);
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        EXPECT_EQ(segments[i].seq, static_cast<std::int64_t>(i));  // one counter for both tracks
        EXPECT_FALSE(segments[i].isFinal);
        keys.push_back(segments[i].speakerKey + "@" + std::to_string(segments[i].startMs));
    }
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"mic@2730", "s1@0", "s1@5460", "s2@2730"}));
    for (const auto& s : segments) {
        EXPECT_EQ(s.text, s.speakerKey == "mic" ? "Mic speech, here" : "Hello from the far end.");
        EXPECT_GT(s.endMs, s.startMs);
    }
    const auto embeddings = run.engine.speakerEmbeddings();
    ASSERT_EQ(embeddings.size(), 2u);
    // The tiny embedding model answers one axis per voice.
    EXPECT_GT(embeddings.at("s1")[1], 0.0f);
    EXPECT_EQ(embeddings.at("s1")[2], 0.0f);
    EXPECT_GT(embeddings.at("s2")[2], 0.0f);
}

TEST(LiveEngineTest, WithoutADiarizerTheFarEndPoolsIntoS1) {
    LiveRun run(/*diarizer=*/false);
    test::LogCapture log;
    run.prepare();
    const auto lines = log.messages();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.starts_with("live: diarizer unavailable (") && l.ends_with("); far end pools into s1");
    }));
    // Only the far end's voices go: the recogniser is ready, and nothing
    // says the transcription (or its speech model) has failed.
    EXPECT_TRUE(run.engine.isReady());
    EXPECT_TRUE(run.delivered.degraded.empty());

    feed(run.engine, {}, concat({test::farEndUtterance(1, 1.0, 0.05f), test::farEndUtterance(2, 1.0, 0.05f)}));
    run.finish();
    const auto segments = run.delivered.bySeq();
    ASSERT_EQ(segments.size(), 2u);
    for (const auto& s : segments) EXPECT_EQ(s.speakerKey, "s1");
    // Heard, with no voice print: the final pass may still know it.
    EXPECT_EQ(run.engine.speakerEmbeddings(), (std::map<std::string, std::vector<float>>{{"s1", {}}}));
}

TEST(LiveEngineTest, AFailedRecogniserDegradesToRecordingOnly) {
    LiveRun run(/*diarizer=*/false);
    run.recogniser.failLoads = true;
    run.prepare();
    EXPECT_FALSE(run.engine.isReady());
    EXPECT_EQ(run.delivered.degraded,
              (std::vector<std::string>{"Live transcription unavailable — recording audio only."}));
    feed(run.engine, test::utterance(2.0, 0.2f), {});
    run.finish();
    EXPECT_TRUE(run.delivered.bySeq().empty());
    EXPECT_TRUE(run.recogniser.calls().empty());
}

TEST(LiveEngineTest, QuietOrEmptyUtterancesUseNoSequenceNumber) {
    LiveRun run(/*diarizer=*/false);
    run.prepare();

    // Ten voiced frames and the closing quiet: the utterance's RMS is the
    // level × √(10 / 33). 0.0125 overall is transcribed, 0.0115 is not.
    auto quietish = [](float overall) {
        std::vector<float> u(10 * 480, overall * std::sqrt(33.0f / 10.0f));
        u.resize(33 * 480 + 480, 0.0f);
        return u;
    };
    const auto mic = concat({quietish(0.0115f), quietish(0.0125f), test::utterance(1.0, 0.30f),  // "[music]"
                             test::utterance(1.0, 0.20f)});
    feed(run.engine, mic, {});
    run.finish();
    EXPECT_EQ(run.recogniser.calls().size(), 3u);  // not the quiet one
    const auto segments = run.delivered.bySeq();
    ASSERT_EQ(segments.size(), 1u);  // the loud one; the others say nothing
    EXPECT_EQ(segments[0].seq, 0);
    EXPECT_EQ(segments[0].text, "Mic speech, here");
    // A recogniser that heard nothing worked: that is silence, not a fault.
    EXPECT_TRUE(run.delivered.degraded.empty());
}

// A recogniser that fails mid-meeting (its model file gone, the engine
// broken) must not pass for silence: the user is told, once, and the
// recording takes its frames on. The next recording tries again.
TEST(LiveEngineTest, ARecogniserFailingOnUtterancesSaysSoOnceAndTheRecordingGoesOn) {
    test::DiarizerHub hub(/*online=*/false, /*offline=*/false);
    test::ScriptedRecogniser recogniser{[](const std::vector<float>& samples) {
        if (test::dominantLevel(samples) == 25) throw std::runtime_error("the model file could not be read");
        return test::wordsByLevel(kWords)(samples);
    }};
    LiveEngine engine;
    Delivered delivered;
    delivered.attach(engine);
    test::LogCapture log;
    engine.prepare(test::kScriptedModel);

    // Heard, then two that fail (and one of the far end's), then one more
    // while audio only.
    feed(engine,
         concat({test::utterance(1.0, 0.2f), test::utterance(1.0, 0.25f), test::utterance(1.0, 0.25f),
                 test::utterance(1.0, 0.2f)}),
         concat({std::vector<float>(48000, 0.0f), test::farEndUtterance(1, 1.0, 0.25f)}));
    engine.flush();
    engine.drain();
    EXPECT_EQ(delivered.degraded, (std::vector<std::string>{"Live transcription unavailable — recording audio only."}));
    const auto kept = delivered.bySeq();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].text, "Mic speech, here");
    const auto lines = log.messages();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) {
                                return l.starts_with("live: recognition failed (") &&
                                       l.find("the model file could not be read") != std::string::npos;
                            }),
              1);

    // Still taking frames: they are split and closed, and nothing breaks.
    feed(engine, test::utterance(1.0, 0.2f), test::utterance(1.0, 0.25f));
    engine.flush();
    engine.drain();
    EXPECT_EQ(delivered.degraded.size(), 1u);
    EXPECT_EQ(delivered.bySeq().size(), 1u);

    engine.prepare(test::kScriptedModel);
    feed(engine, test::utterance(1.0, 0.2f), {});
    engine.flush();
    engine.drain();
    EXPECT_EQ(delivered.degraded.size(), 1u);
    EXPECT_EQ(delivered.bySeq().size(), 2u);
}

// A model that fails to load after an earlier recording's loaded: the
// recording is announced as audio only, once, and stays so.
TEST(LiveEngineTest, AFailedSwitchOfModelLeavesTheRecordingAudioOnly) {
    LiveRun run(/*diarizer=*/false);
    run.prepare();
    ASSERT_TRUE(run.engine.isReady());
    run.recogniser.failLoads = true;
    run.engine.prepare("openai_whisper-base.en");
    feed(run.engine, test::utterance(1.0, 0.2f), {});
    run.finish();
    EXPECT_EQ(run.delivered.degraded,
              (std::vector<std::string>{"Live transcription unavailable — recording audio only."}));
    EXPECT_TRUE(run.delivered.bySeq().empty());
}

TEST(LiveEngineTest, EachRecordingStartsItsClocksNumbersAndSpeakersAfresh) {
    LiveRun run(/*diarizer=*/true);
    run.prepare();
    feed(run.engine, concat({std::vector<float>(48000, 0.0f), test::utterance(1.0, 0.2f)}),
         concat({test::farEndUtterance(3, 1.0, 0.05f), test::farEndUtterance(4, 1.0, 0.05f)}));
    run.finish();
    ASSERT_EQ(run.delivered.bySeq().size(), 3u);

    run.prepare();
    EXPECT_TRUE(run.engine.speakerEmbeddings().empty());
    {
        std::lock_guard g(run.delivered.lock);
        run.delivered.segments.clear();
    }
    feed(run.engine, test::utterance(1.0, 0.2f), test::farEndUtterance(4, 1.0, 0.05f));
    run.finish();
    const auto second = run.delivered.bySeq();
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0].seq, 0);
    EXPECT_EQ(second[1].seq, 1);
    for (const auto& s : second) {
        EXPECT_EQ(s.startMs, 0) << s.speakerKey;
        EXPECT_TRUE(s.speakerKey == "mic" || s.speakerKey == "s1") << s.speakerKey;
    }
    EXPECT_EQ(run.recogniser.loads.load(), 1);  // the loaded model is kept
}

// Stopping a recording asks to be told once the engine has landed, from a
// task on the shared executor. A thread that waits inside the engine's own
// work (a recogniser that splits its work over the executor, the hand-over
// of a segment) helps run queued tasks meanwhile, and so may run that very
// task nested above the delivery it waits for. The ask must not wait.
TEST(LiveEngineTest, ADrainAskedFromInsideTheEnginesOwnWorkIsToldOnceItLands) {
    struct Ask {
        std::atomic<bool> asked{false};
        std::atomic<int> told{0};
        std::atomic<int> deliveredWhenTold{-1};
    };
    auto ask = std::make_shared<Ask>();
    test::DiarizerHub hub(/*online=*/false, /*offline=*/false);
    LiveEngine* target = nullptr;
    Delivered delivered;
    test::ScriptedRecogniser recogniser{[&, ask](const std::vector<float>& samples) {
        exec::Executor::shared().post([&, ask] {
            target->whenDrained([&, ask] {
                std::lock_guard g(delivered.lock);
                ask->deliveredWhenTold = static_cast<int>(delivered.segments.size());
                ++ask->told;
            });
            ask->asked = true;
        });
        // Help the executor until the ask has run, here or elsewhere.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!ask->asked && std::chrono::steady_clock::now() < until) {
            if (!exec::Executor::shared().runPending()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return test::wordsByLevel(kWords)(samples);
    }};
    LiveEngine engine;
    target = &engine;
    delivered.attach(engine);
    engine.prepare(test::kScriptedModel);

    feed(engine, test::utterance(1.0, 0.2f), {});
    engine.flush();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ask->told == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(ask->asked.load());
    ASSERT_EQ(ask->told.load(), 1);
    // Told after the segment was handed on, not before.
    EXPECT_EQ(ask->deliveredWhenTold.load(), 1);
    EXPECT_EQ(delivered.bySeq().size(), 1u);

    // With nothing in flight the answer comes at once, on the asking thread.
    bool now = false;
    engine.whenDrained([&] { now = true; });
    EXPECT_TRUE(now);
}

}  // namespace
}  // namespace vd::app
