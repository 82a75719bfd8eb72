// Predictions that run at the same time: one shared model from two
// threads, two models at once, and a model loaded, run and unloaded over
// and over while another predicts. Each prediction splits its products
// over helper threads and takes its buffers from its model's pool, so
// these are the hand-offs the sanitizer builds watch; here every result
// must be the one the model gives alone.

#include "platform/exec/CancelToken.hpp"
#include "platform/exec/Interactive.hpp"
#include "platform/ml/Model.hpp"
#include "tests/platform/ml/ProgramTestSupport.hpp"
#include "tests/support/MlProgramWriter.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/TinyModels.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace vd::ml;
using namespace vd::ml::test;
namespace fs = std::filesystem;

namespace {

class MlConcurrent : public ::testing::Test {
protected:
    vd::test::TempDir dir;
};

// A block whose products split over the prediction's threads and whose
// intermediates (1 MB and more) come from the model's pool: a float16
// linear layer of many rows, a float32 one of a single row (the
// matrix-vector kernel), and attention split by heads.
fs::path writeBlock(const fs::path& folder, unsigned seed) {
    MilWriter writer;
    writer.function("main", {tensorType("fp32", {256, 512}) + " x"});
    writer.constant("w1", "fp16", {1024, 512}, randomValues(1024 * 512, -0.05, 0.05, seed));
    writer.constant("w2", "fp32", {512, 1024}, randomValues(512 * 1024, -0.05, 0.05, seed + 1));
    writer.constant("w3", "fp32", {1024, 512}, randomValues(1024 * 512, -0.05, 0.05, seed + 2));
    writer.op(tensorType("fp32", {256, 1024}) + " h", "linear(weight = w1, x = x)");
    writer.op(tensorType("fp32", {256, 1024}) + " g", "gelu(mode = string(\"EXACT\"), x = h)");
    writer.op(tensorType("fp32", {256, 512}) + " f", "linear(weight = w2, x = g)");
    writer.op(tensorType("fp32", {1, 8, 256, 64}) + " r",
              "reshape(shape = tensor<int32, [4]>([1, 8, 256, 64]), x = f)");
    writer.op(tensorType("fp32", {1, 8, 256, 64}) + " a",
              "scaled_dot_product_attention(key = r, query = r, value = r)");
    writer.op(tensorType("fp32", {1, 512}) + " last",
              "slice_by_size(begin = tensor<int32, [2]>([255, 0]), size = tensor<int32, [2]>([1, 512]), x = f)");
    writer.op(tensorType("fp32", {1, 1024}) + " step", "linear(weight = w3, x = last)");
    writer.end({"a", "step"});
    writer.writeCompiled(folder);
    return folder;
}

// The TorchScript form of a similar load (its products are libtorch's).
fs::path writeTorchBlock(const fs::path& folder) {
    saveModuleWithTensors(
        folder / "model.pt", R"(
def forward(self, x: Tensor) -> Dict[str, Tensor]:
    h = torch.gelu(torch.matmul(x, self.w1))
    return {"a": torch.softmax(torch.matmul(h, self.w2), -1)}
)",
        {{"w1", {{512, 1024}, DataType::float32, {}, 5, 0.05}}, {"w2", {{1024, 512}, DataType::float32, {}, 6, 0.05}}});
    writeMetadata(folder, R"({"inputs": [{"name": "x", "dataType": "float32", "shape": [256, 512]}]})");
    return folder;
}

std::shared_ptr<Model> atFourThreads(const fs::path& folder) {
    ModelConfiguration configuration;
    configuration.threadCount = 4;
    return loadModel(folder, configuration);
}

const DictionaryFeatureProvider& blockInputs() {
    static const DictionaryFeatureProvider inputs{{"x", arrayOf(TestInput{"x", {256, 512}}, 21)}};
    return inputs;
}

// Runs every job on a thread of its own, all started together, and
// rethrows nothing: a job reports through gtest's assertions, which are
// safe from any thread.
void together(const std::vector<std::function<void()>>& jobs) {
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (const auto& job : jobs)
        threads.emplace_back([&, job] {
            ready.fetch_add(1);
            while (ready.load() < static_cast<int>(jobs.size())) std::this_thread::yield();
            try {
                job();
            } catch (const std::exception& e) {
                ADD_FAILURE() << "a prediction threw: " << e.what();
            }
        });
    for (auto& thread : threads) thread.join();
}

void expectSame(const DictionaryFeatureProvider& actual, const DictionaryFeatureProvider& expected,
                const std::vector<std::string>& names) {
    for (const auto& name : names) {
        const auto a = actual.multiArray(name);
        const auto e = expected.multiArray(name);
        ASSERT_TRUE(a && e) << name;
        expectClose(*a, *e, 0, name);
    }
}

TEST_F(MlConcurrent, OneSharedModelPredictsFromTwoThreadsAtOnce) {
    const auto model = atFourThreads(writeBlock(dir.path() / "Block.mlmodelc", 1));
    const auto expected = model->predict(blockInputs());
    const auto job = [&] {
        for (int i = 0; i < 4; ++i) expectSame(model->predict(blockInputs()), expected, {"a", "step"});
    };
    together({job, job});
}

// Inputs that hold their prediction, once it has taken its turn on the
// model and reads them, until LET_GO says so (or a bound no working code
// comes near).
class HeldInputs final : public FeatureProvider {
public:
    explicit HeldInputs(std::function<bool()> letGo) : letGo_(std::move(letGo)) {}
    std::set<std::string> featureNames() const override { return blockInputs().featureNames(); }
    std::optional<FeatureValue> featureValue(const std::string& name) const override {
        reading = true;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!letGo_() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (letGo_()) letGoCame = true;
        return blockInputs().featureValue(name);
    }
    mutable std::atomic<bool> reading{false};
    // Whether LET_GO said so while the prediction was held.
    mutable std::atomic<bool> letGoCame{false};

private:
    std::function<bool()> letGo_;
};

// Predictions a caller runs beside each other (its streams of work) share
// the model: one held part way does not hold up the other, and each gives
// what the model gives alone. One that asked for no such thing still waits
// for its turn.
TEST_F(MlConcurrent, PredictionsBesideOthersOnOneProgramRunWhileEachOtherIsUnderWay) {
    const auto model = loadModel(writeBlock(dir.path() / "Block.mlmodelc", 3));
    EXPECT_TRUE(model->predictsBesideOthers());
    const auto expected = model->predict(blockInputs());
    PredictionOptions beside;
    beside.besideOthers = true;
    std::atomic<bool> secondDone{false}, aloneDone{false}, aloneDoneWhileHeld{false};
    HeldInputs held([&] {
        if (aloneDone) aloneDoneWhileHeld = true;
        return secondDone.load();
    });
    std::thread first([&] {
        const ThreadLimit two(2);
        expectSame(model->predict(held, beside), expected, {"a", "step"});
    });
    while (!held.reading) std::this_thread::yield();
    std::thread alone([&] {
        expectSame(model->predict(blockInputs()), expected, {"a", "step"});
        aloneDone = true;
    });
    {
        const ThreadLimit two(2);
        expectSame(model->predict(blockInputs(), beside), expected, {"a", "step"});
        secondDone = true;
    }
    first.join();
    alone.join();
    EXPECT_TRUE(held.letGoCame);
    EXPECT_FALSE(aloneDoneWhileHeld);
}

// A TorchScript module without state (a speaker-embedding network's
// convolutions, which run on its frozen copy from the second prediction
// on) serves three threads at once, the first predictions of a new shape
// among them: each gives what it gives alone. One loaded model then does
// for what took a copy of its weights per thread.
TEST_F(MlConcurrent, OneTorchScriptModelPredictsFromThreeThreadsAtOnce) {
    const auto folder = dir.path() / "Convolutions.mlmodelc";
    saveModuleWithTensors(folder / "model.pt", R"(
def forward(self, x: Tensor) -> Dict[str, Tensor]:
    h = torch.relu(torch.conv2d(x, self.w1, None, 1, 1))
    return {"a": torch.conv2d(h, self.w2, None, 2, 1)}
)",
                          {{"w1", {{16, 1, 3, 3}, DataType::float32, {}, 5, 0.3}},
                           {"w2", {{32, 16, 3, 3}, DataType::float32, {}, 6, 0.1}}});
    writeMetadata(folder, R"({"inputs": [{"name": "x", "dataType": "float32", "shape": [1, 1, -1, 200]}]})");
    const auto model = atFourThreads(folder);
    const DictionaryFeatureProvider small{{"x", arrayOf(TestInput{"x", {1, 1, 40, 200}}, 22)}};
    const DictionaryFeatureProvider large{{"x", arrayOf(TestInput{"x", {1, 1, 80, 200}}, 23)}};
    // Each shape alone, from a model of its own: first as loaded, then on
    // the frozen copy.
    std::map<int, DictionaryFeatureProvider> first, later;
    for (const auto* inputs : {&small, &large}) {
        const auto alone = atFourThreads(folder);
        const int rows = static_cast<int>(inputs->multiArray("x")->shape()[2]);
        first[rows] = alone->predict(*inputs);
        later[rows] = alone->predict(*inputs);
    }
    (void)model->predict(small);
    const auto job = [&](const DictionaryFeatureProvider& inputs, int rows) {
        return [&, rows] {
            expectSame(model->predict(inputs), rows == 80 ? first[80] : later[40], {"a"});
            for (int i = 0; i < 4; ++i) expectSame(model->predict(inputs), later[rows], {"a"});
        };
    };
    together({job(small, 40), job(small, 40), job(large, 80)});
}

// A dictation that comes while a background prediction runs on the model
// it needs, under a lock it needs too (the recogniser's), goes ahead of it
// part way: the prediction stops between its operations, puts down the
// lock its caller named and its model's turn, and goes on once the
// dictation is done. Each gives what the model gives alone.
TEST_F(MlConcurrent, ADictationGoesAheadOfABackgroundPredictionPartWay) {
    const auto model = atFourThreads(writeBlock(dir.path() / "Block.mlmodelc", 1));
    const auto expected = model->predict(blockInputs());
    std::mutex recogniser;
    std::atomic<bool> dictating{false}, dictated{false};
    std::optional<DictionaryFeatureProvider> background, dictation;
    std::thread user([&] {
        const vd::exec::InteractiveScope scope;
        dictating = true;
        // The background prediction, started after this, stops at once.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (vd::exec::pausedForInteractive() == 0 && std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
        ASSERT_EQ(vd::exec::pausedForInteractive(), 1) << "the background prediction did not stop part way";
        const std::lock_guard lock(recogniser);
        dictation = model->predict(blockInputs());
        dictated = true;
    });
    while (!dictating) std::this_thread::yield();
    {
        std::unique_lock lock(recogniser);
        const vd::exec::MakeWayInside makeWay([&] { lock.unlock(); }, [&] { lock.lock(); });
        background = model->predict(blockInputs());
        EXPECT_TRUE(lock.owns_lock());
    }
    user.join();
    EXPECT_TRUE(dictated);
    ASSERT_TRUE(background && dictation);
    expectSame(*background, expected, {"a", "step"});
    expectSame(*dictation, expected, {"a", "step"});
}

// TorchScript modules of many operations, as background work whose caller
// lets a dictation go ahead part way: products, and convolutions (a speaker
// embedding's), which from their second prediction on run on the frozen
// copy made for them.
struct Chain {
    const char* name;
    const char* step;  // one line of the chain, on x
    int steps;
    TensorSpec weight;
    std::vector<std::int64_t> input;
};
const Chain kChains[] = {
    {"products", "torch.tanh(torch.matmul(x, self.w))", 300, {{512, 512}, DataType::float32, {}, 7, 0.05}, {256, 512}},
    {"convolutions", "torch.relu(torch.conv2d(x, self.w, None, 1, 1))", 100, {{8, 8, 3, 3}, DataType::float32, {}, 7, 0.2},
     {1, 8, 64, 256}},
};

std::shared_ptr<Model> chainModel(const fs::path& folder, const Chain& chain) {
    // Written out step by step, as an exported network is: libtorch
    // freezes a loop's body as it stands.
    std::string script = "\ndef forward(self, x: Tensor) -> Dict[str, Tensor]:\n";
    for (int i = 0; i < chain.steps; ++i) script += std::string("    x = ") + chain.step + "\n";
    script += "    return {\"a\": x}\n";
    saveModuleWithTensors(folder / "model.pt", script, {{"w", chain.weight}});
    std::string shape;
    for (const auto extent : chain.input) shape += (shape.empty() ? "" : ", ") + std::to_string(extent);
    writeMetadata(folder, R"({"inputs": [{"name": "x", "dataType": "float32", "shape": [)" + shape + "]}]}");
    return atFourThreads(folder);
}

DictionaryFeatureProvider chainInputs(const Chain& chain) {
    return DictionaryFeatureProvider{{"x", arrayOf(TestInput{"x", chain.input}, 24)}};
}

// The background prediction, started while a dictation runs, either stops
// part way (true) or runs to its end first (false).
bool stopsPartWay(const std::atomic<bool>& backgroundDone) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (vd::exec::pausedForInteractive() == 0 && !backgroundDone && std::chrono::steady_clock::now() < limit)
        std::this_thread::yield();
    return vd::exec::pausedForInteractive() == 1 && !backgroundDone;
}

// A dictation that comes while a TorchScript background prediction runs
// need not wait for its end: the prediction stops between libtorch's
// operations, and goes on to the same result once the dictation is done.
TEST_F(MlConcurrent, ADictationGoesAheadOfATorchScriptPredictionPartWay) {
    for (const auto& chain : kChains) {
        SCOPED_TRACE(chain.name);
        const auto model = chainModel(dir.path() / chain.name, chain);
        const auto inputs = chainInputs(chain);
        const auto expected = model->predict(inputs);
        std::atomic<bool> dictating{false}, backgroundDone{false};
        std::optional<DictionaryFeatureProvider> background;
        std::thread user([&] {
            const vd::exec::InteractiveScope scope;
            dictating = true;
            EXPECT_TRUE(stopsPartWay(backgroundDone)) << "the TorchScript prediction did not stop part way";
        });
        while (!dictating) std::this_thread::yield();
        {
            const vd::exec::MakeWayInside makeWay;
            background = model->predict(inputs);
            backgroundDone = true;
        }
        user.join();
        ASSERT_TRUE(background);
        expectSame(*background, expected, {"a"});
    }
}

// Cancelled while it waits for a dictation, the prediction ends with the
// cancel (not as a failed prediction), however libtorch treats what its
// callbacks throw.
TEST_F(MlConcurrent, ATorchScriptPredictionCancelledWhileItMakesWayEndsCancelled) {
    const auto model = chainModel(dir.path() / "Chain.mlmodelc", kChains[0]);
    const vd::exec::CancelToken token;
    std::atomic<bool> dictating{false}, backgroundDone{false};
    std::thread user([&] {
        const vd::exec::InteractiveScope scope;
        dictating = true;
        EXPECT_TRUE(stopsPartWay(backgroundDone));
        token.cancel();
        while (!backgroundDone) std::this_thread::yield();
    });
    while (!dictating) std::this_thread::yield();
    {
        const vd::exec::CancelScope cancelling(token);
        const vd::exec::MakeWayInside makeWay;
        EXPECT_THROW((void)model->predict(chainInputs(kChains[0])), vd::exec::CancelledError);
        backgroundDone = true;
    }
    user.join();
}

TEST_F(MlConcurrent, TwoModelsPredictAtOnce) {
    const auto program = atFourThreads(writeBlock(dir.path() / "Block.mlmodelc", 1));
    const auto other = atFourThreads(writeBlock(dir.path() / "Other.mlmodelc", 7));
    const auto torch = atFourThreads(writeTorchBlock(dir.path() / "Torch.mlmodelc"));
    const auto expectedProgram = program->predict(blockInputs());
    const auto expectedOther = other->predict(blockInputs());
    const auto expectedTorch = torch->predict(blockInputs());
    together({[&] {
                  for (int i = 0; i < 4; ++i)
                      expectSame(program->predict(blockInputs()), expectedProgram, {"a", "step"});
              },
              [&] {
                  for (int i = 0; i < 4; ++i) expectSame(other->predict(blockInputs()), expectedOther, {"a", "step"});
              },
              [&] {
                  for (int i = 0; i < 4; ++i) expectSame(torch->predict(blockInputs()), expectedTorch, {"a"});
              }});
}

// A model unloaded (its pool given back) while another predicts, and its
// last output kept past it: both stay whole.
TEST_F(MlConcurrent, AModelUnloadedWhileAnotherPredicts) {
    const auto steady = atFourThreads(writeBlock(dir.path() / "Steady.mlmodelc", 1));
    const auto passing = writeBlock(dir.path() / "Passing.mlmodelc", 7);
    const auto passingTorch = writeTorchBlock(dir.path() / "PassingTorch.mlmodelc");
    const auto expectedSteady = steady->predict(blockInputs());
    const auto expectedPassing = atFourThreads(passing)->predict(blockInputs());
    const auto expectedTorch = atFourThreads(passingTorch)->predict(blockInputs());
    std::atomic<bool> done{false};
    together({[&] {
                  int rounds = 0;
                  while (!done.load() || rounds < 2) {
                      expectSame(steady->predict(blockInputs()), expectedSteady, {"a", "step"});
                      ++rounds;
                  }
              },
              [&] {
                  for (int i = 0; i < 3; ++i) {
                      DictionaryFeatureProvider kept, keptTorch;
                      {
                          const auto model = atFourThreads(passing);
                          kept = model->predict(blockInputs());
                          const auto torch = atFourThreads(passingTorch);
                          keptTorch = torch->predict(blockInputs());
                      }
                      expectSame(kept, expectedPassing, {"a", "step"});
                      expectSame(keptTorch, expectedTorch, {"a"});
                  }
                  done.store(true);
              }});
}

// A process that ends with models still loaded (held by a static, as a
// cache of the program's would) after predictions that used helper
// threads: it ends with status 0 and nothing printed past its last line.
TEST_F(MlConcurrent, AProcessEndsCleanlyWithModelsStillLoaded) {
    const auto program = writeBlock(dir.path() / "Block.mlmodelc", 1);
    const auto torch = writeTorchBlock(dir.path() / "Torch.mlmodelc");
    const std::string command =
        std::string(VD_ML_RUNTIME_PROBE) + " --held-at-exit " + program.string() + " " + torch.string() + " 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    EXPECT_EQ(pclose(pipe), 0) << output;
    EXPECT_EQ(output, "held 2\n");
}

}  // namespace
