// A long transcription whose encoder predictions run beside each other: its
// windows go to two streams, the caller's and one on the executor. The
// encoder here tells the windows by their features (the ordinal each had
// when first met in a run of one stream, where they go in order), so the
// joint's script answers each window whichever stream ran it and in
// whatever order.

#include "speech/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"
#include "tests/speech/ASR/Unified/UnifiedTestSupport.hpp"

#include "platform/exec/CancelToken.hpp"
#include "platform/exec/Interactive.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

namespace vd::speech::unified {
namespace {

using test::arrayOf;
using test::FakeUnifiedModels;

// Waits until DONE says so; false after a bound no working code comes near.
bool waitUntil(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class StreamEncoder final : public vd::ml::Model {
public:
    struct Call {
        int ordinal;
        bool onCaller;
        bool beside;
    };
    // Runs inside a prediction, before its output is made.
    std::function<void(const Call&)> during;
    bool learning = true;
    std::thread::id caller;

    const vd::ml::ModelDescription& description() const override { return description_; }
    const vd::ml::ModelConfiguration& configuration() const override { return configuration_; }
    bool predictsBesideOthers() const override { return true; }

    vd::ml::DictionaryFeatureProvider predict(const vd::ml::FeatureProvider& in,
                                              const vd::ml::PredictionOptions& options) override {
        const auto mel = arrayOf(in, "mel");
        std::size_t hash = 0;
        for (std::int64_t i = 0; i < mel.count(); ++i) hash = hash * 1000003u ^ std::hash<double>{}(mel.get(i));
        Call call{0, std::this_thread::get_id() == caller, options.besideOthers};
        {
            std::lock_guard hold(lock_);
            if (learning) ordinals_.emplace(hash, static_cast<int>(ordinals_.size()));
            const auto found = ordinals_.find(hash);
            call.ordinal = found == ordinals_.end() ? -1 : found->second;
            calls_.push_back(call);
        }
        if (during) during(call);
        const std::int64_t frames = (mel.shape()[2] + 7) / 8;
        const auto length = static_cast<std::int64_t>(arrayOf(in, "mel_length").get(0)) / 8;
        vd::ml::MultiArray out({1, 3, frames}, vd::ml::DataType::float32);
        for (std::int64_t t = 0; t < frames; ++t) {
            out.set({0, 0, t}, static_cast<double>(t));
            out.set({0, 1, t}, call.ordinal);
        }
        return vd::ml::DictionaryFeatureProvider{
            {"encoder", out}, {"encoder_length", test::int32Array({1}, static_cast<std::int32_t>(length))}};
    }

    std::vector<Call> calls() {
        std::lock_guard hold(lock_);
        return calls_;
    }
    void forgetCalls() {
        std::lock_guard hold(lock_);
        calls_.clear();
    }

private:
    std::mutex lock_;
    std::map<std::size_t, int> ordinals_;
    std::vector<Call> calls_;
    vd::ml::ModelDescription description_;
    vd::ml::ModelConfiguration configuration_;
};

// A rising tone: every window's features differ from every other's.
std::vector<float> chirp(std::size_t count, double from = 0) {
    std::vector<float> samples(count);
    for (std::size_t n = 0; n < count; ++n) {
        const double t = from + static_cast<double>(n) / 16000;
        samples[n] = static_cast<float>(0.1 * std::sin(2 * M_PI * (100 + 20 * t) * t));
    }
    return samples;
}

// Predictions one at a time, as a model's take turns unless asked to run
// beside others.
class TakingTurns final : public vd::ml::Model {
public:
    explicit TakingTurns(std::shared_ptr<vd::ml::Model> model) : model_(std::move(model)) {}
    const vd::ml::ModelDescription& description() const override { return model_->description(); }
    const vd::ml::ModelConfiguration& configuration() const override { return model_->configuration(); }
    vd::ml::DictionaryFeatureProvider predict(const vd::ml::FeatureProvider& in,
                                              const vd::ml::PredictionOptions& options) override {
        std::lock_guard turn(lock_);
        return model_->predict(in, options);
    }

private:
    std::mutex lock_;
    std::shared_ptr<vd::ml::Model> model_;
};

class UnifiedTwoStreams : public ::testing::Test {
protected:
    FakeUnifiedModels models;
    std::shared_ptr<StreamEncoder> encoder = std::make_shared<StreamEncoder>();
    std::shared_ptr<vd::ml::Model> decoder = std::make_shared<TakingTurns>(models.decoder);
    std::shared_ptr<vd::ml::Model> joint = std::make_shared<TakingTurns>(models.joint);
    vd::test::TempDir dir;
    UnifiedAsrManager manager{std::nullopt, UnifiedConfig::defaults(), UnifiedEncoderPrecision::int8};

    void SetUp() override {
        unified::setModelLoaderForTesting([this](const std::filesystem::path& folder, const vd::ml::ModelConfiguration&) {
            const std::string name = folder.filename().string();
            if (name.find("_encoder") != std::string::npos) return std::shared_ptr<vd::ml::Model>(encoder);
            if (name.find("_decoder") != std::string::npos) return std::shared_ptr<vd::ml::Model>(decoder);
            return std::shared_ptr<vd::ml::Model>(joint);
        });
        test::writeTestVocab(dir.path());
        manager.loadModelsFrom(dir.path());
        encoder->caller = std::this_thread::get_id();
        // Each window says its ordinal's word early, and the first and the
        // last word at the seams, as overlapping windows hear them.
        for (int w = 0; w < 8; ++w) {
            models.script[{w, 10}] = w % 6;
            models.script[{w, 170}] = (w + 1) % 6;
            models.script[{w, 8}] = w % 6;
        }
        if (vd::ml::largePredictionThreadsHere() < 2) GTEST_SKIP() << "one thread: no second stream";
    }

    // Two threads, a stream each.
    vd::ml::ThreadLimit two{2};

    // The text of SAMPLES in one stream, its windows in order; the encoder
    // learns their features.
    UnifiedAsrManager::TranscriptionWithTimings inOneStream(const std::vector<float>& samples) {
        const vd::ml::ThreadLimit one(1);
        return manager.transcribeWithTimings(samples);
    }
};

// 100 s: eight windows.
const std::vector<float>& longAudio() {
    static const auto samples = chirp(1600000);
    return samples;
}

TEST_F(UnifiedTwoStreams, TwoStreamsRunAtOnceAndGiveTheWordsOfOne) {
    const auto expected = inOneStream(longAudio());
    ASSERT_EQ(encoder->calls().size(), 8u);
    ASSERT_EQ(expected.tokenTimings.size(), 8u);  // the first word, then each seam's once
    encoder->learning = false;
    encoder->forgetCalls();
    // The caller's first window waits for the other stream's first: both
    // are under way at once.
    std::atomic<bool> otherBegan{false}, callerWaited{false};
    encoder->during = [&](const StreamEncoder::Call& call) {
        if (!call.onCaller) {
            otherBegan = true;
        } else if (!callerWaited.exchange(true)) {
            EXPECT_TRUE(waitUntil([&] { return otherBegan.load(); }));
        }
    };
    const auto actual = manager.transcribeWithTimings(longAudio());
    EXPECT_TRUE(otherBegan);
    EXPECT_EQ(actual.text, expected.text);
    ASSERT_EQ(actual.tokenTimings.size(), expected.tokenTimings.size());
    for (std::size_t i = 0; i < actual.tokenTimings.size(); ++i)
        EXPECT_DOUBLE_EQ(actual.tokenTimings[i].startTime, expected.tokenTimings[i].startTime) << i;
    const auto calls = encoder->calls();
    ASSERT_EQ(calls.size(), 8u);
    std::set<int> ordinals;
    for (const auto& call : calls) {
        EXPECT_TRUE(call.beside);
        ordinals.insert(call.ordinal);
    }
    EXPECT_EQ(ordinals, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(UnifiedTwoStreams, AFailureInTheSecondStreamFailsTheCallAndStopsTheCallers) {
    const auto expected = inOneStream(longAudio());
    encoder->learning = false;
    encoder->forgetCalls();
    std::atomic<bool> failed{false};
    encoder->during = [&](const StreamEncoder::Call& call) {
        if (!call.onCaller) {
            failed = true;
            throw std::runtime_error("the second stream failed");
        }
        // A window the caller took as the failure came is slow enough for
        // the failure, still on its way out of the second stream on a busy
        // machine, to land before the caller would take another.
        if (failed.load()) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        waitUntil([&] { return failed.load(); });
    };
    try {
        manager.transcribe(longAudio());
        ADD_FAILURE() << "the call did not fail";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "the second stream failed");
    }
    int onCaller = 0;
    for (const auto& call : encoder->calls()) onCaller += call.onCaller ? 1 : 0;
    // The window it had under way, and at most the one it took as the
    // failure came.
    EXPECT_LE(onCaller, 2);
    // The next call starts clean.
    encoder->during = {};
    EXPECT_EQ(manager.transcribe(longAudio()), expected.text);
}

TEST_F(UnifiedTwoStreams, AFailureInTheCallersStreamStopsTheSecond) {
    (void)inOneStream(longAudio());
    encoder->learning = false;
    encoder->forgetCalls();
    std::atomic<bool> otherBegan{false}, thrown{false};
    encoder->during = [&](const StreamEncoder::Call& call) {
        if (call.onCaller) {
            waitUntil([&] { return otherBegan.load(); });
            thrown = true;
            throw std::runtime_error("the caller's stream failed");
        }
        if (!otherBegan.exchange(true)) {
            waitUntil([&] { return thrown.load(); });
        } else {
            // A window it took before the stop came ends at the stop.
            waitUntil([] { return vd::exec::currentIsCancelled(); });
        }
    };
    EXPECT_THROW(manager.transcribe(longAudio()), std::runtime_error);
    int onOther = 0;
    for (const auto& call : encoder->calls()) onOther += call.onCaller ? 0 : 1;
    EXPECT_GE(onOther, 1);
    EXPECT_LE(onOther, 2);
}

// The caller's cancellation reaches the second stream, whose window under
// way ends it: the call stops with the cancel after a few windows.
TEST_F(UnifiedTwoStreams, CancellingTheCallerStopsBothStreams) {
    (void)inOneStream(longAudio());
    encoder->learning = false;
    encoder->forgetCalls();
    vd::exec::CancelToken token;
    std::atomic<bool> otherBegan{false};
    encoder->during = [&](const StreamEncoder::Call& call) {
        if (call.onCaller) {
            if (waitUntil([&] { return otherBegan.load(); })) token.cancel();
        } else if (!otherBegan.exchange(true)) {
            waitUntil([] { return vd::exec::currentIsCancelled(); });
        }
    };
    {
        const vd::exec::CancelScope scope(token);
        EXPECT_THROW(manager.transcribe(longAudio()), vd::exec::CancelledError);
    }
    EXPECT_LE(encoder->calls().size(), 4u);
}

// A dictation that comes while the second stream encodes the last window
// and the caller waits for it: the stream stops part way for it, and the
// caller puts the recogniser down for it too, so all three end.
TEST_F(UnifiedTwoStreams, ADictationWhileTheCallerWaitsForTheSecondStreamGoesAhead) {
    const auto twoWindows = chirp(300000);
    const auto dictation = chirp(5 * 16000, 40);
    const auto expected = inOneStream(twoWindows);
    const auto expectedDictation = inOneStream(dictation);
    encoder->learning = false;
    std::atomic<bool> dictationAsked{false}, callerWaited{false}, dictationBegun{false};
    std::thread dictating;
    std::string dictated;
    encoder->during = [&](const StreamEncoder::Call& call) {
        // The caller's first window waits for the second stream's, so that
        // the caller, on a busy machine, does not encode both windows itself
        // before the second stream is under way.
        if (call.onCaller) {
            if (!callerWaited.exchange(true)) {
                EXPECT_TRUE(waitUntil([&] { return dictationAsked.load(); }));
            }
            return;
        }
        // Once, by the flag: the dictation's own encoding comes here too,
        // and may do so before the thread below is stored (a second thread
        // stored over a running one ends the process).
        if (dictationBegun.exchange(true)) return;
        dictating = std::thread([&] {
            const vd::exec::InteractiveScope scope;
            dictationAsked = true;
            dictated = manager.transcribe(dictation);
        });
        waitUntil([&] { return dictationAsked.load(); });
        vd::exec::makeWayInside();
    };
    auto whole = std::async(std::launch::async, [&] {
        const vd::ml::ThreadLimit two(2);
        encoder->caller = std::this_thread::get_id();
        return manager.transcribe(twoWindows);
    });
    if (whole.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "the transcription and the dictation wait on each other";
        std::_Exit(1);
    }
    EXPECT_EQ(whole.get(), expected.text);
    ASSERT_TRUE(dictating.joinable());
    dictating.join();
    EXPECT_EQ(dictated, expectedDictation.text);
}

// Two transcriptions in the background at once (a meeting's two tracks):
// each decodes with a state of its own, their encoder predictions run
// beside each other, and together they keep to the threads chosen for one.
// The encoder counts the threads of the predictions under way.
class SideBySide : public UnifiedTwoStreams {
protected:
    std::vector<float> first = chirp(5 * 16000), second = chirp(9 * 16000, 50);
    UnifiedAsrManager::TranscriptionWithTimings expectedFirst, expectedSecond;
    std::mutex lock;
    std::map<int, int> threadsByWindow;  // by the window's ordinal: 0 the first's, 1 the second's
    int underWay = 0, mostUnderWay = 0;
    // Runs inside the prediction of window ORDINAL.
    std::function<void(int ordinal)> inside;

    void SetUp() override {
        UnifiedTwoStreams::SetUp();
        if (IsSkipped()) return;
        expectedFirst = inOneStream(first);
        expectedSecond = inOneStream(second);
        ASSERT_NE(expectedFirst.text, expectedSecond.text);
        encoder->learning = false;
        encoder->forgetCalls();
        encoder->during = [this](const StreamEncoder::Call& call) {
            const int threads = vd::ml::largePredictionThreadsHere();
            {
                std::lock_guard hold(lock);
                threadsByWindow[call.ordinal] = threads;
                mostUnderWay = std::max(mostUnderWay, underWay += threads);
            }
            if (inside) inside(call.ordinal);
            std::lock_guard hold(lock);
            underWay -= threads;
        };
    }

    // SAMPLES in the background on a thread of its own, with CHOSEN threads.
    std::future<std::string> transcribing(const std::vector<float>& samples, int chosen) {
        return std::async(std::launch::async, [this, &samples, chosen] {
            const vd::ml::ThreadLimit limit(chosen);
            return manager.transcribe(samples);
        });
    }
};

TEST_F(SideBySide, TwoTranscriptionsRunAtOnceOnAShareOfTheThreads) {
    // The first, on one thread, is under way when the second, on two,
    // begins: the second takes the thread left, and both predict at once.
    std::atomic<bool> secondBegan{false}, together{true};
    std::promise<void> firstBegan;
    inside = [&](int ordinal) {
        if (ordinal == 1) {
            secondBegan = true;
        } else {
            firstBegan.set_value();
            if (!waitUntil([&] { return secondBegan.load(); })) together = false;
        }
    };
    auto a = transcribing(first, 1);
    firstBegan.get_future().wait();
    auto b = transcribing(second, 2);
    EXPECT_EQ(a.get(), expectedFirst.text);
    EXPECT_EQ(b.get(), expectedSecond.text);
    EXPECT_TRUE(together) << "one transcription waited for the other";
    EXPECT_EQ(threadsByWindow, (std::map<int, int>{{0, 1}, {1, 1}}));
    EXPECT_EQ(mostUnderWay, 2);
    for (const auto& call : encoder->calls()) EXPECT_TRUE(call.beside);

    // Alone again, a transcription has the threads to itself.
    inside = {};
    threadsByWindow.clear();
    EXPECT_EQ(transcribing(second, 2).get(), expectedSecond.text);
    EXPECT_EQ(threadsByWindow, (std::map<int, int>{{1, 2}}));
}

TEST_F(SideBySide, ASecondTranscriptionWaitsForThreadsThatAreInUse) {
    // The first took both threads alone; the second, begun while that
    // prediction runs, gets its share only once it has ended.
    std::optional<std::future<std::string>> b;
    inside = [&](int ordinal) {
        if (ordinal != 0 || b) return;
        b = transcribing(second, 2);
        // Time for the second to begin a prediction, were it to.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    };
    EXPECT_EQ(transcribing(first, 2).get(), expectedFirst.text);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->get(), expectedSecond.text);
    EXPECT_EQ(mostUnderWay, 2);
    EXPECT_EQ(threadsByWindow, (std::map<int, int>{{0, 2}, {1, 1}}));
}

}  // namespace
}  // namespace vd::speech::unified
