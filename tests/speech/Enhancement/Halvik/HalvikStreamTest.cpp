// The Halvik streaming enhancer's bookkeeping, contract checks, failures,
// queue and cancellation, over a tiny TorchScript model that only delays
// the microphone by 256 samples (so a clip's output is its input) and counts
// its calls in a second state.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <numeric>
#include <thread>

#include "platform/exec/CancelToken.hpp"
#include "speech/Enhancement/Halvik/HalvikStream.hpp"
#include "speech/Enhancement/Halvik/HalvikTypes.hpp"
#include "tests/speech/Enhancement/Halvik/HalvikTestModels.hpp"
#include "tests/support/RecordingModel.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
using vd::test::RecordingModel;

// The loaded model is shared per block, but every call wraps it in a new RecordingModel. Call
// counts start at zero and a hook set by one test cannot reach another.
std::shared_ptr<RecordingModel> delayModel(int block) {
    static std::map<int, std::shared_ptr<vd::ml::Model>> loaded;
    static vd::test::TempDir dir;
    auto& model = loaded[block];
    if (!model) {
        const fs::path folder = dir / ("delay-" + std::to_string(block) + ".mlmodelc");
        vd::test::writeDelayModel(folder, block);
        model = vd::ml::loadModel(folder);
    }
    return std::make_shared<RecordingModel>(model);
}

// Each sample has its own value, so a shift, a loss or a repeat of even one sample breaks
// equality. Counting from 1 keeps the default ramp apart from silence, and floats hold whole
// numbers of this size exactly, so the tests can compare without a tolerance.
std::vector<float> ramp(std::size_t count, float from = 1.0f) {
    std::vector<float> out(count);
    std::iota(out.begin(), out.end(), from);
    return out;
}

std::vector<float> joined(std::vector<float> a, const std::vector<float>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One whole clip through STREAM: enhance, then flush.
std::vector<float> clip(HalvikStream& stream, const std::vector<float>& mic, const std::vector<float>& reference) {
    // Enhance has to finish before flush begins. Writing both as arguments of one call would leave
    // their order open.
    std::vector<float> out = stream.enhance(mic, reference);
    return joined(std::move(out), stream.flush());
}

TEST(HalvikStreamTest, ClipsComeOutAsLongAsTheyWentIn) {
    struct Case {
        int block;
        std::size_t input;
        std::size_t enhanced;
        std::size_t enhanceCalls;
        std::size_t flushed;
        std::size_t flushCalls;
    };
    // The first 256 output samples are the model's delay and are dropped. For 10000 samples at
    // 4096, two calls give 8192 - 256 = 7936, with 1808 samples left over; flush owes 1808 + 256 =
    // 2064, which one padded call covers. For 1000 at 256, three calls give 768 - 256 = 512, with
    // 232 left over; flush owes 488, which takes two calls.
    const std::vector<Case> cases = {
        {4096, 10000, 7936, 2, 2064, 1},
        {4096, 100, 0, 0, 100, 1},
        {256, 256, 0, 1, 256, 1},
        {256, 1000, 512, 3, 488, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.block) + " / " + std::to_string(c.input));
        auto model = delayModel(c.block);
        HalvikStream stream(model, c.block);
        // The two states are the delayed samples and the call counter.
        EXPECT_EQ(stream.stateCount(), 2);
        const auto mic = ramp(c.input);
        // The reference is not silent, yet the output must still equal the microphone, since this
        // model does not mix the reference in.
        const auto first = stream.enhance(mic, std::vector<float>(c.input, 0.25f));
        EXPECT_EQ(first.size(), c.enhanced);
        EXPECT_EQ(model->callCount(), c.enhanceCalls);
        const auto rest = stream.flush();
        EXPECT_EQ(rest.size(), c.flushed);
        EXPECT_EQ(model->callCount(), c.enhanceCalls + c.flushCalls);
        // The delay is hidden: the clip comes back sample for sample.
        EXPECT_EQ(joined(first, rest), mic);
    }
}

TEST(HalvikStreamTest, PiecesOfAnyLengthGiveTheWholeClip) {
    HalvikStream stream(delayModel(4096), 4096);
    const auto mic = ramp(20000);
    std::vector<float> out;
    std::size_t at = 0;
    // The lengths add up to 20000 and are picked for the block's edges: 1 + 4095 fills the first
    // block exactly, 3 starts the next one, 9000 crosses several, and the empty pieces fall at the
    // start and in the middle.
    for (std::size_t piece : {0u, 1u, 4095u, 3u, 9000u, 0u, 6901u}) {
        const std::vector<float> part(mic.begin() + static_cast<std::ptrdiff_t>(at),
                                      mic.begin() + static_cast<std::ptrdiff_t>(at + piece));
        out = joined(out, stream.enhance(part, part));
        at += piece;
    }
    ASSERT_EQ(at, mic.size());
    out = joined(out, stream.flush());
    EXPECT_EQ(out, mic);
    // The stream then starts a new clip from silence.
    EXPECT_EQ(clip(stream, ramp(5000, 7.0f), ramp(5000)), ramp(5000, 7.0f));
}

TEST(HalvikStreamTest, EmptyInputChangesNothing) {
    auto model = delayModel(256);
    HalvikStream stream(model, 256);
    // With nothing ever pushed, flush must not pad an empty clip to a block; the model stays
    // uncalled.
    EXPECT_TRUE(stream.enhance({}, {}).empty());
    EXPECT_TRUE(stream.flush().empty());
    EXPECT_EQ(model->callCount(), 0u);
}

TEST(HalvikStreamTest, UnequalPiecesAreRefusedAndChangeNothing) {
    HalvikStream stream(delayModel(4096), 4096);
    // 4196 is one block plus the 100 samples sent ahead, so the second accepted piece of 4096
    // completes just one block.
    const auto mic = ramp(4196);
    EXPECT_TRUE(stream.enhance(std::vector<float>(mic.begin(), mic.begin() + 100), std::vector<float>(100)).empty());
    try {
        stream.enhance(std::vector<float>(3), std::vector<float>(4));
        ADD_FAILURE() << "accepted";
    } catch (const HalvikError& error) {
        EXPECT_EQ(error.code(), HalvikError::Code::lengthMismatch);
        EXPECT_STREQ(error.what(), "Halvik mic (3) and reference (4) sample counts differ");
    }
    // The earlier 100 samples are still pending.
    const auto out = stream.enhance(std::vector<float>(mic.begin() + 100, mic.end()), std::vector<float>(4096));
    // One call gives 4096 samples, less the hidden 256, so 3840. Had the refused piece left its 3
    // samples behind, they would sit after sample 100 and shift the rest.
    EXPECT_EQ(out, std::vector<float>(mic.begin(), mic.begin() + 3840));
}

TEST(HalvikStreamTest, ResetAndFailuresStartTheNextClipFromSilence) {
    auto model = delayModel(4096);
    HalvikStream stream(model, 4096);
    // After this call 904 samples are pending and the model's state holds the last 256 it was
    // given. Reset has to drop both, or values from 100 up would leak into the next clip.
    stream.enhance(ramp(5000, 100.0f), ramp(5000));
    stream.reset();
    EXPECT_EQ(clip(stream, ramp(6000), ramp(6000)), ramp(6000));

    // A model call that fails ends the clip.
    int calls = 0;
    model->setBeforeCall([&] {
        // 9000 samples need two calls, so the failure comes after the first block has already
        // changed the states. The counter starts here, so the earlier clips do not count.
        if (++calls == 2) throw std::runtime_error("the accelerator went away");
    });
    try {
        stream.enhance(ramp(9000, 50.0f), ramp(9000));
        ADD_FAILURE() << "no error";
    } catch (const HalvikError& error) {
        EXPECT_EQ(error.code(), HalvikError::Code::modelProcessingFailed);
        EXPECT_STREQ(error.what(), "Halvik processing failed: the accelerator went away");
    }
    // The hook is removed so that the next clip can run; the same stream recovers without a call
    // to reset.
    model->setBeforeCall({});
    EXPECT_EQ(clip(stream, ramp(300), ramp(300)), ramp(300));
}

TEST(HalvikStreamTest, ModelsOutsideTheContractAreRefused) {
    struct Case {
        const char* name;
        vd::test::DelayModelOptions options;
        int samplesPerCall;
        std::string message;
    };
    vd::test::DelayModelOptions noRef;
    noRef.withRef = false;
    vd::test::DelayModelOptions otherRef;
    // The microphone input keeps its 256 samples and only the reference differs in shape. The
    // message is the block-size one, with the microphone's count, which is why it reads 256
    // against 256.
    otherRef.refShape = "[256, 1]";
    vd::test::DelayModelOptions noCountOutput;
    // This state input has no declared output, which is caught when the stream is built. An output
    // that is declared but not returned surfaces only in a call, as the next test shows.
    noCountOutput.declareCountOutput = false;
    vd::test::DelayModelOptions stateless;
    stateless.withStates = false;
    const std::vector<Case> cases = {
        {"no ref", noRef, 256, "Failed to load Halvik model: model lacks 'mic'/'ref' inputs"},
        {"another block", {}, 4096, "Failed to load Halvik model: model consumes 256 samples per call, expected 4096"},
        {"ref of another shape", otherRef, 256,
         "Failed to load Halvik model: model consumes 256 samples per call, expected 256"},
        {"a state without its output", noCountOutput, 256,
         "Failed to load Halvik model: state 'count' has no matching output"},
        {"no state", stateless, 256, "Failed to load Halvik model: model exposes no in_*/out_* state tensors"},
    };
    vd::test::TempDir dir;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir / ("model-" + std::to_string(n++) + ".mlmodelc");
        vd::test::writeDelayModel(folder, 256, c.options);
        try {
            // Construction alone must throw; no samples are needed to find a model that breaks the
            // contract.
            HalvikStream stream(vd::ml::loadModel(folder), c.samplesPerCall);
            ADD_FAILURE() << "accepted";
        } catch (const HalvikError& error) {
            EXPECT_EQ(error.code(), HalvikError::Code::modelLoadingFailed);
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
}

TEST(HalvikStreamTest, MissingAndShortOutputsEndTheClip) {
    struct Case {
        const char* name;
        vd::test::DelayModelOptions options;
        std::string message;
    };
    vd::test::DelayModelOptions noCount;
    noCount.returnCount = false;
    vd::test::DelayModelOptions noEnhanced;
    noEnhanced.enhancedOutput = "clean";
    vd::test::DelayModelOptions shortOutput;
    shortOutput.enhancedLength = 200;
    const std::vector<Case> cases = {
        {"a state output missing", noCount, "Halvik processing failed: missing state output 'count'"},
        {"no enhanced output", noEnhanced, "Halvik processing failed: missing 'enhanced' output"},
        {"a short enhanced output", shortOutput,
         "Halvik processing failed: 'enhanced' output holds 200 samples, expected 256"},
    };
    vd::test::TempDir dir;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir / ("model-" + std::to_string(n++) + ".mlmodelc");
        vd::test::writeDelayModel(folder, 256, c.options);
        // Built outside the try block, because these models pass the checks made at construction
        // and fail only once they run.
        HalvikStream stream(vd::ml::loadModel(folder), 256);
        try {
            stream.enhance(ramp(512), ramp(512));
            ADD_FAILURE() << "no error";
        } catch (const HalvikError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
        // The failed clip is gone, including its pending samples, so flush has nothing to give.
        EXPECT_TRUE(stream.flush().empty());
    }
}

// ---- the operation queue ----------------------------------------------------

// Holds the model's first call until released.
struct HeldCall {
    std::promise<void> entered;
    std::promise<void> release;
    // Must be declared after release, whose future it takes while the members are initialized.
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> first{true};

    std::function<void()> hook() {
        return [this] {
            // The exchange returns true only once. Later calls pass straight through, which
            // matters because a promise set twice throws.
            if (first.exchange(false)) {
                entered.set_value();
                released.wait();
            }
        };
    }
};

// The tests watch no event that tells when a waiter has joined the queue, so they pause after
// starting a thread to let it arrive before the next step.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

// A block of LEVEL through STREAM on a thread of its own.
std::future<std::vector<float>> enhanceLater(HalvikStream& stream, float level,
                                             vd::exec::CancelToken token = vd::exec::CancelToken()) {
    // The async policy starts a thread at once; a deferred call would not run until get. The
    // stream is captured by reference and must outlive the future, while the token is a copy that
    // still sees a cancel made on the caller's token.
    return std::async(std::launch::async, [&stream, level, token] {
        return stream.enhance(std::vector<float>(256, level), std::vector<float>(256), token);
    });
}

TEST(HalvikStreamQueue, CallersAreServedInArrivalOrder) {
    auto model = delayModel(256);
    HalvikStream stream(model, 256);
    HeldCall held;
    model->setBeforeCall(held.hook());
    auto a = enhanceLater(stream, 1.0f);
    // Waits until A is inside the model and so holds the stream; the callers started afterwards
    // have to queue behind it.
    held.entered.get_future().wait();
    auto b = enhanceLater(stream, 2.0f);
    settle();
    auto c = enhanceLater(stream, 3.0f);
    settle();
    held.release.set_value();
    // Each caller gets the block before its own: A's is the hidden delay.
    EXPECT_TRUE(a.get().empty());
    // Because of the 256-sample delay, each result shows which block ran before it. Had C
    // overtaken B, C would have received the ones and B the threes.
    EXPECT_EQ(b.get(), std::vector<float>(256, 1.0f));
    EXPECT_EQ(c.get(), std::vector<float>(256, 2.0f));
    EXPECT_EQ(stream.flush(), std::vector<float>(256, 3.0f));
}

TEST(HalvikStreamQueue, AWaiterCancelledLeavesTheQueue) {
    auto model = delayModel(256);
    HalvikStream stream(model, 256);
    HeldCall held;
    model->setBeforeCall(held.hook());
    auto a = enhanceLater(stream, 1.0f);
    held.entered.get_future().wait();
    vd::exec::CancelToken token;
    auto b = enhanceLater(stream, 2.0f, token);
    settle();
    token.cancel();
    // This is checked while A is still held in the model, so a cancelled waiter must return
    // without waiting for its turn.
    EXPECT_THROW(b.get(), vd::exec::CancelledError);
    held.release.set_value();
    EXPECT_TRUE(a.get().empty());
    // B's samples never arrived; the holder's clip goes on undisturbed.
    EXPECT_EQ(stream.flush(), std::vector<float>(256, 1.0f));
}

TEST(HalvikStreamQueue, CancellationBeforeAndDuringTheWork) {
    auto model = delayModel(256);
    HalvikStream stream(model, 256);
    vd::exec::CancelToken cancelled;
    cancelled.cancel();
    // These 100 samples are the witness: they are too few for a call, and must survive both
    // cancelled operations below.
    stream.enhance(std::vector<float>(100, 4.0f), std::vector<float>(100));
    EXPECT_THROW(stream.enhance(std::vector<float>(256, 1.0f), std::vector<float>(256), cancelled),
                 vd::exec::CancelledError);
    EXPECT_THROW(stream.flush(cancelled), vd::exec::CancelledError);
    EXPECT_EQ(model->callCount(), 0u);
    // Nothing changed: the pending 100 samples come back.
    EXPECT_EQ(stream.flush(), std::vector<float>(100, 4.0f));

    // Cancelled while the model runs: the clip is dropped.
    vd::exec::CancelToken during;
    // The token is cancelled from inside the first of two calls, so the work has begun and the
    // states have moved on. Unlike a cancel made beforehand, this one gives up the clip.
    model->setBeforeCall([&] { during.cancel(); });
    EXPECT_THROW(stream.enhance(std::vector<float>(512, 1.0f), std::vector<float>(512), during),
                 vd::exec::CancelledError);
    model->setBeforeCall({});
    EXPECT_TRUE(stream.flush().empty());
}

TEST(HalvikTypesTest, RawValuesNamesAndMessages) {
    EXPECT_EQ(halvikChunkFromRawValue("256ms"), HalvikChunk::batch256ms);
    // Raw values match exactly: another case, an inner space, an empty text or a missing unit
    // gives no chunk.
    for (const char* text : {"256MS", "256 ms", "", "16"}) EXPECT_FALSE(halvikChunkFromRawValue(text)) << text;
    EXPECT_EQ(halvikVariantFromRawValue("v1.2"), HalvikVariant::v12);
    EXPECT_FALSE(halvikVariantFromRawValue("V1.2"));
    EXPECT_EQ(samplesPerCall(HalvikChunk::realtime16ms), 256);
    // 4096 samples per call over 16 frames makes 256 samples a frame.
    EXPECT_EQ(framesPerCall(HalvikChunk::batch256ms), 16);
    const HalvikConfig config = HalvikConfig::defaults();
    EXPECT_EQ(ModelNames::Halvik::modelFile(config.variant, config.chunk), "halvik-v1.3-4.8M-256ms.mlmodelc");
    EXPECT_EQ(ModelNames::Halvik::variantKey(config.variant, config.chunk), "v1.3-256ms");
    EXPECT_EQ(config.computeUnits, vd::ml::ComputeUnits::cpuOnly);
    EXPECT_EQ(ModelNames::Halvik::requiredModels(ModelNames::VariantText("v1.2-16ms")),
              (ModelNames::NameSet{"halvik-v1.2-1.3M-16ms.mlmodelc"}));
    // A key without a block part does not narrow the list to one model; four names come back.
    EXPECT_EQ(ModelNames::Halvik::requiredModels(ModelNames::VariantText("v1.2")).size(), 4u);
    EXPECT_EQ(ModelNames::Halvik::requiredModels(std::nullopt), ModelNames::Halvik::allModels());
    EXPECT_EQ(halvik::modelFamily().required(ModelNames::VariantText("v1.3-16ms")),
              (ModelNames::NameSet{"halvik-v1.3-4.8M-16ms.mlmodelc"}));
    EXPECT_STREQ(HalvikError::lengthMismatch(16000, 15999).what(),
                 "Halvik mic (16000) and reference (15999) sample counts differ");
    // An empty detail leaves the prefix with its colon and space unchanged.
    EXPECT_STREQ(HalvikError::modelLoadingFailed("").what(), "Failed to load Halvik model: ");
    EXPECT_STREQ(HalvikError::notInitialized().what(), "Halvik not initialized");
}

}  // namespace
}  // namespace vd::speech
