/*
 * Checks that users of one speech model share a single load through LoadedModels, and that
 * Transcribers built on it stay apart in prompt, segments, errors and precedence. Small fake
 * engines and loaders stand in for real models; the loaders count their calls, and one holds its
 * load open until a test lets go. Waiter calls acquire from a thread and WorkerWaiters from
 * executor tasks, each caller under its own cancel token. What the threads signal to each other is
 * atomic; plain results are read after a join or after the done flag or count is seen.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/recognition/RecognitionEngine.hpp"
#include "app/recognition/Transcriber.hpp"
#include "platform/exec/CancelToken.hpp"
#include "platform/exec/Executor.hpp"
#include "platform/exec/Interactive.hpp"

namespace vd::app {
namespace {

// Answers with the prompt it was given, split into two segments.
class ScriptedEngine : public RecognitionEngine {
public:
    // The audio is ignored, so the answer depends on the options alone. With the prompt "abc" the
    // segments are "heard" and "abc" and the result is "heard abc". The callback may be left
    // empty.
    std::string transcribe(const std::vector<float>&, const RecognitionOptions& options) override {
        if (options.onSegment) {
            options.onSegment("heard");
            options.onSegment(options.vocabularyPrompt);
        }
        return "heard " + options.vocabularyPrompt;
    }
};

// Counts the loads per model; a load takes a little while so that
// concurrent callers overlap it.
struct CountingLoader {
    std::atomic<int> loads{0};
    std::atomic<bool> fail{false};

    // The function returned keeps a pointer to this object, so the counter has to outlive the
    // LoadedModels that holds it. The tests declare it first for that reason.
    LoadedModels::Loader loader() {
        return [this](const std::string&, const LoadProgress&) -> std::shared_ptr<RecognitionEngine> {
            // Counted before the failure is decided, so a load that throws counts as well.
            ++loads;
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            if (fail) throw std::runtime_error("model files damaged");
            return std::make_shared<ScriptedEngine>();
        };
    }
};

TEST(LoadedModels, UsersOfOneModelShareOneLoadAndOtherModelsLoadApart) {
    CountingLoader counter;
    LoadedModels models(counter.loader());
    // Both handles are kept to the end of the test. The engine therefore stays alive, and a second
    // load could not hide behind the first one's release.
    const auto first = models.acquire("whisper-tiny", {});
    const auto second = models.acquire("whisper-tiny", {});
    EXPECT_EQ(first, second);
    EXPECT_EQ(counter.loads, 1);
    const auto other = models.acquire("parakeet", {});
    EXPECT_NE(other, first);
    EXPECT_EQ(counter.loads, 2);
}

TEST(LoadedModels, ConcurrentUsersWaitForTheOneLoad) {
    CountingLoader counter;
    LoadedModels models(counter.loader());
    // Sized before the threads start, so each thread writes to an element of its own and the
    // vector never moves under them. The index is captured by value because the loop goes on
    // changing it.
    std::vector<std::shared_ptr<RecognitionEngine>> got(6);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < got.size(); ++i) {
        threads.emplace_back([&, i] { got[i] = models.acquire("whisper-tiny", {}); });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter.loads, 1);
    for (const auto& engine : got) EXPECT_EQ(engine, got.front());
}

TEST(LoadedModels, TheModelIsReleasedWithItsLastUserAndLoadedAgainAfter) {
    CountingLoader counter;
    LoadedModels models(counter.loader());
    auto first = models.acquire("m", {});
    auto second = models.acquire("m", {});
    first.reset();
    EXPECT_NE(models.held("m"), nullptr);  // one user is left
    // A weak pointer watches the engine without being a user of it.
    std::weak_ptr<RecognitionEngine> watch = second;
    second.reset();
    // The engine is gone the moment the last handle is reset, so LoadedModels itself keeps no
    // owning reference to it.
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(models.held("m"), nullptr);
    const auto again = models.acquire("m", {});
    EXPECT_EQ(counter.loads, 2);
}

TEST(LoadedModels, AFailedLoadReachesItsCallerAndTheNextAcquireTriesAgain) {
    CountingLoader counter;
    counter.fail = true;
    LoadedModels models(counter.loader());
    EXPECT_THROW(models.acquire("m", {}), std::runtime_error);
    counter.fail = false;
    EXPECT_NE(models.acquire("m", {}), nullptr);
    // One failed load and one good one: the failure was not remembered as the model's result.
    EXPECT_EQ(counter.loads, 2);
}

// Whether CONDITION came to hold within five seconds.
bool eventually(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
// A macro and not a function, because ASSERT_TRUE has to return from the test itself. It fits only
// functions that return void, and prints the condition's own text on failure.
#define VD_WAIT_UNTIL(condition) ASSERT_TRUE(eventually([&] { return bool(condition); })) << #condition

// A load that runs until it is let go or its own token is cancelled, as a
// download does; it says which happened.
struct HeldLoader {
    std::atomic<int> loads{0};
    std::atomic<bool> release{false};
    std::atomic<bool> sawCancel{false};

    LoadedModels::Loader loader() {
        return [this](const std::string&, const LoadProgress& progress) -> std::shared_ptr<RecognitionEngine> {
            ++loads;
            // The release is looked at before the token, so a load that begins after the release
            // returns an engine at once.
            while (!release) {
                // This asks about the token in force where the load runs. The tests use sawCancel
                // to tell a stopped load from a caller that merely stopped waiting.
                if (vd::exec::currentIsCancelled()) {
                    sawCancel = true;
                    throw vd::exec::CancelledError();
                }
                // Reported about every 2 ms while the load is held, so a waiter that has heard
                // something is known to have joined it.
                if (progress) progress(0.5);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            return std::make_shared<ScriptedEngine>();
        };
    }
};

// One user of the model calling acquire under a token of its own, as a
// preparation does.
struct Waiter {
    vd::exec::CancelToken token;
    std::atomic<int> heard{0};
    std::atomic<bool> done{false};
    std::shared_ptr<RecognitionEngine> engine;
    // A plain bool, written by the thread before done is set. Read it after done is seen or after
    // the join.
    bool cancelled = false;
    std::thread thread;

    // Cancelling comes first, as joining a caller of a held load could otherwise wait without end.
    // This also covers a test left early by a failed ASSERT, where destroying a thread still
    // joinable would end the process.
    ~Waiter() {
        token.cancel();
        if (thread.joinable()) thread.join();
    }

    void start(LoadedModels& models) {
        thread = std::thread([this, &models] {
            // Opened inside the new thread, so the token covers this caller's acquire and no
            // other's.
            const vd::exec::CancelScope scope(token);
            try {
                engine = models.acquire("whisper-base", [this](double) { ++heard; });
            } catch (const vd::exec::CancelledError&) {
                cancelled = true;
            }
            // Set last, so that whoever sees it also sees the engine or the cancellation.
            done = true;
        });
    }
};

TEST(LoadedModels, OneUserGivingUpEndsOnlyItsOwnWaitAndTheOtherGetsTheModel) {
    HeldLoader held;
    LoadedModels models(held.loader());
    Waiter wizard;
    Waiter meeting;
    wizard.start(models);
    // Makes sure that the wizard's call started the load before the meeting joins it.
    VD_WAIT_UNTIL(held.loads == 1 && wizard.heard > 0);
    meeting.start(models);
    VD_WAIT_UNTIL(meeting.heard > 0);  // it shares the load, and hears it

    wizard.token.cancel();
    VD_WAIT_UNTIL(wizard.done.load());
    EXPECT_TRUE(wizard.cancelled);
    EXPECT_EQ(wizard.engine, nullptr);
    // The load has not been released yet, so the meeting can be done here only if the other user's
    // cancellation ended its wait too.
    EXPECT_FALSE(meeting.done);
    EXPECT_FALSE(held.sawCancel) << "the load the meeting waits on was stopped";

    held.release = true;
    // The join comes before the engine and the flag are read, as both are written by that thread.
    meeting.thread.join();
    wizard.thread.join();
    ASSERT_NE(meeting.engine, nullptr);
    EXPECT_FALSE(meeting.cancelled);
    EXPECT_EQ(held.loads, 1);
    // The meeting's handle still keeps the engine alive, so held finds the same one and not a
    // copy.
    EXPECT_EQ(models.held("whisper-base"), meeting.engine);
}

TEST(LoadedModels, TheLoadStopsWhenItsLastWaiterGivesUpAndTheNextUserLoadsAfresh) {
    HeldLoader held;
    LoadedModels models(held.loader());
    Waiter first;
    Waiter second;
    first.start(models);
    VD_WAIT_UNTIL(held.loads == 1);
    second.start(models);
    VD_WAIT_UNTIL(second.heard > 0);
    first.token.cancel();
    second.token.cancel();
    first.thread.join();
    second.thread.join();
    EXPECT_TRUE(first.cancelled && second.cancelled);
    // Waited for and not checked at once: the callers may return before the load next looks at its
    // token.
    VD_WAIT_UNTIL(held.sawCancel.load());

    held.release = true;
    EXPECT_NE(models.acquire("whisper-base", {}), nullptr);
    // The first load was cancelled, so a second one was needed; the new user did not inherit the
    // cancelled result.
    EXPECT_EQ(held.loads, 2);
}

// Callers of acquire that are themselves tasks on the executor, as a
// meeting's engines, a dictation and a final pass are.
struct WorkerWaiters {
    // All three vectors get their full size here, since the tasks write to their elements at the
    // same time and a vector that grew would move them.
    explicit WorkerWaiters(std::size_t count) : tokens(count), engines(count), cancelled(count) {}
    // The callers use this object: they are let go and waited for.
    ~WorkerWaiters() {
        // Cancelling has to come before the wait, because a caller still stuck in acquire would
        // not count itself as done. The tasks use this object's vectors until then.
        cancelAll();
        while (posted > done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    std::vector<vd::exec::CancelToken> tokens;
    std::vector<std::shared_ptr<RecognitionEngine>> engines;
    // Chars and not bools: vector<bool> packs neighbours into one byte, and two workers writing
    // their own flags would then race.
    std::vector<char> cancelled;
    std::atomic<int> started{0};
    std::atomic<int> done{0};
    int posted = 0;

    // Every caller starts on a worker of its own before any asks for the
    // model, so all workers are taken when the load is asked for.
    void start(vd::exec::Executor& executor, LoadedModels& models) {
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            ++posted;
            executor.post([this, i, &models] {
                const vd::exec::CancelScope scope(tokens[i]);
                // Each task holds its worker until all have started. The executor needs at least
                // as many workers as there are callers, or this would spin forever.
                ++started;
                while (started < static_cast<int>(tokens.size())) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                try {
                    engines[i] = models.acquire("whisper-base", {});
                } catch (const vd::exec::CancelledError&) {
                    cancelled[i] = true;
                }
                // Counted after the result is written, so a reader that sees the full count may
                // read engines and cancelled.
                ++done;
            });
        }
    }
    // Lets every caller go (the wait of a starved load never ends by itself).
    void cancelAll() {
        for (auto& token : tokens) token.cancel();
    }
};

TEST(LoadedModels, CallersOnEveryWorkerOfTheExecutorStillGetTheModel) {
    for (const std::size_t workers : {std::size_t(1), std::size_t(2)}) {
        SCOPED_TRACE(workers);
        CountingLoader counter;
        vd::exec::Executor executor({.maxWorkers = workers, .idleTimeout = std::chrono::seconds(5), .name = "test"});
        LoadedModels models(counter.loader(), &executor);
        WorkerWaiters callers(workers);
        callers.start(executor, models);
        // Kept before cancelAll, which would also bring stuck callers to an end and so hide that
        // the model never came.
        const bool finished = eventually([&] { return callers.done == static_cast<int>(workers); });
        callers.cancelAll();
        VD_WAIT_UNTIL(callers.done == static_cast<int>(workers));
        EXPECT_TRUE(finished) << "the load queued behind the workers waiting on it";
        EXPECT_EQ(counter.loads, 1);
        for (std::size_t i = 0; i < workers; ++i) {
            EXPECT_FALSE(callers.cancelled[i]);
            EXPECT_NE(callers.engines[i], nullptr);
            // With two workers, both have to hold the very same engine and not equal ones from two
            // loads.
            EXPECT_EQ(callers.engines[i], callers.engines.front());
        }
    }
}

TEST(LoadedModels, ALoadItsCallerRunsItselfStopsOnlyWhenNobodyElseWaits) {
    HeldLoader held;
    vd::exec::Executor executor({.maxWorkers = 1, .idleTimeout = std::chrono::seconds(5), .name = "test"});
    LoadedModels models(held.loader(), &executor);
    // The only worker asks: no worker is free, so it runs the load itself.
    WorkerWaiters onWorker(1);
    onWorker.start(executor, models);
    VD_WAIT_UNTIL(held.loads == 1);
    Waiter other;
    // This user waits on a thread of its own, outside the executor, so it needs no worker.
    other.start(models);
    VD_WAIT_UNTIL(other.heard > 0);

    // The cancelled token belongs to the caller whose thread is running the load. The load has to
    // go on all the same while the other user waits.
    onWorker.tokens[0].cancel();
    // The held load looks at its token about every 2 ms, so 50 ms gives it some 25 chances to
    // notice a cancellation.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(held.sawCancel) << "the load another user waits on was stopped";
    EXPECT_FALSE(other.done);

    other.token.cancel();  // the last one gives up: the load stops
    VD_WAIT_UNTIL(held.sawCancel.load());
    VD_WAIT_UNTIL(onWorker.done == 1 && other.done);
    EXPECT_TRUE(onWorker.cancelled[0]);
    EXPECT_TRUE(other.cancelled);
    // A cancelled load leaves no engine behind for the next user.
    EXPECT_EQ(models.held("whisper-base"), nullptr);
}

TEST(SharedTranscribers, EachKeepsItsOwnPromptAndHearsItsOwnSegmentsOverOneModel) {
    CountingLoader counter;
    // Shared, because both transcribers are given the same LoadedModels and it has to live as long
    // as either of them.
    auto models = std::make_shared<LoadedModels>(counter.loader());
    Transcriber dictation(models);
    Transcriber meeting(models);
    ASSERT_EQ(dictation.prepare("whisper-tiny", {}), Transcriber::PrepareResult::ready());
    ASSERT_EQ(meeting.prepare("whisper-tiny", {}), Transcriber::PrepareResult::ready());
    EXPECT_EQ(counter.loads, 1);
    dictation.setVocabularyPrompt("Dadez");
    meeting.setVocabularyPrompt("Vellumox");

    const std::vector<float> audio(16000, 0.1f);
    std::vector<std::string> heard;
    // Called with a listener here and without one for the meeting below, so both forms pass
    // through the one engine, each with its own prompt.
    EXPECT_EQ(dictation.transcribe(audio, [&](const std::string& text) { heard.push_back(text); }), "heard Dadez");
    EXPECT_EQ(heard, (std::vector<std::string>{"heard", "Dadez"}));
    EXPECT_EQ(meeting.transcribe(audio), "heard Vellumox");

    // The model stays loaded while one of them still uses it.
    ASSERT_EQ(dictation.prepare("another", {}), Transcriber::PrepareResult::ready());
    EXPECT_NE(models->held("whisper-tiny"), nullptr);
    EXPECT_EQ(meeting.transcribe(audio), "heard Vellumox");
}

TEST(SharedTranscribers, AFailedLoadFailsEveryUserThatAskedForIt) {
    CountingLoader counter;
    counter.fail = true;
    auto models = std::make_shared<LoadedModels>(counter.loader());
    Transcriber one(models);
    Transcriber two(models);
    // The two calls may overlap and share one failed load, or follow each other and fail twice.
    // Both are expected to fail either way, so the number of loads is not checked.
    std::thread other([&] { EXPECT_EQ(two.prepare("m", {}).kind, Transcriber::PrepareResult::Kind::failed); });
    EXPECT_EQ(one.prepare("m", {}).kind, Transcriber::PrepareResult::Kind::failed);
    other.join();
    // With nothing prepared, transcribe gives empty text and does not throw.
    EXPECT_EQ(one.transcribe(std::vector<float>(16000, 0.1f)), "");
}

// A model that breaks down on whatever it is given.
class BrokenEngine : public RecognitionEngine {
public:
    std::string transcribe(const std::vector<float>&, const RecognitionOptions&) override {
        throw std::runtime_error("the encoder's weights end early");
    }
};

TEST(SharedTranscribers, AModelThatFailsIsSilenceOnlyToThoseWhoAskForSilence) {
    auto models = std::make_shared<LoadedModels>(
        [](const std::string&, const LoadProgress&) { return std::make_shared<BrokenEngine>(); });
    Transcriber transcriber(models);
    const std::vector<float> clip(16000, 0.1f);
    try {
        (void)transcriber.transcribeOrThrow(clip);
        // Reached only when the call above did not throw.
        ADD_FAILURE() << "nothing prepared, and no error";
    } catch (const TranscriptionFailed& e) {
        EXPECT_EQ(std::string(e.what()), "no speech model is prepared");
    }
    // Preparing succeeds with the broken engine, as it fails only when it is given audio.
    ASSERT_EQ(transcriber.prepare("whisper-tiny", {}), Transcriber::PrepareResult::ready());
    try {
        (void)transcriber.transcribeOrThrow(clip);
        ADD_FAILURE() << "a model that broke down read as silence";
    } catch (const TranscriptionFailed& e) {
        // Searched for and not compared whole, so the error may put words of its own around the
        // engine's message.
        EXPECT_NE(std::string(e.what()).find("the encoder's weights end early"), std::string::npos) << e.what();
    }
    // Nothing to hear is no failure.
    EXPECT_EQ(transcriber.transcribeOrThrow({}), "");
    // The form that never throws still gives empty text, and logs why.
    EXPECT_EQ(transcriber.transcribe(clip), "");
}

// Says whether the recognition ran as work someone waits on.
class PrecedenceEngine : public RecognitionEngine {
public:
    // Asked while the recognition runs, so the answer shows the state set around this very call.
    std::string transcribe(const std::vector<float>&, const RecognitionOptions&) override {
        return vd::exec::interactiveWorkRunning() ? "ahead" : "behind";
    }
};

TEST(SharedTranscribers, ADictationsRecognitionGoesAheadOfBackgroundWorkAndAMeetingsDoesNot) {
    auto models = std::make_shared<LoadedModels>(
        [](const std::string&, const LoadProgress&) { return std::make_shared<PrecedenceEngine>(); });
    Transcriber dictation(models, Transcriber::Precedence::interactive);
    // Made without a precedence, so it takes the default, which the test expects to be the
    // background one.
    Transcriber meeting(models);
    ASSERT_EQ(dictation.prepare("whisper-tiny", {}), Transcriber::PrepareResult::ready());
    ASSERT_EQ(meeting.prepare("whisper-tiny", {}), Transcriber::PrepareResult::ready());
    const std::vector<float> clip(16000, 0.1f);
    EXPECT_EQ(dictation.transcribe(clip), "ahead");
    // Run after the dictation on the same thread, so a precedence left standing would make this
    // answer "ahead".
    EXPECT_EQ(meeting.transcribe(clip), "behind");
    EXPECT_FALSE(vd::exec::interactiveWorkRunning()) << "the dictation's precedence outlived its recognition";
}

}  // namespace
}  // namespace vd::app
