// How much host work the PocketTTS generation adds around its models, and
// how fast one flow-LM step of the production geometry runs:
//
// - a session's host work per frame with models that cost nothing, on the
//   key/value path and on the stateful path (target 0.5 ms);
// - a 300-token chunked prefill's host work (target 5 ms);
// - cloning a 24-layer cache (target 25 ms) and restoring a 24-layer
//   float16 snapshot into the state (target 10 ms);
// - one step of a random-weight flow LM of six layers, width 1,024 and a
//   512-position cache as the engine takes it, the new cache written back
//   into the state (target 20 ms, at the engine's threads), as TorchScript and as
//   a Core ML program of the same weights (the form the packs are
//   published in), beside python3-torch running the same model.pt on the
//   same inputs.
//
// Prints each figure beside its target. Not a test. Argument "host":
// the host figures only; a number: the flow-LM step on that many threads.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/ml/Model.hpp"
#include "platform/ml/ModelStateBuffers.hpp"
#include "platform/ml/MultiArrayOps.hpp"
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsModelStore.hpp"
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsSessionFields.hpp"
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsStateEngine.hpp"
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "tests/speech/TTS/PocketTTS/Assets/PackFiles.hpp"
#include "tests/speech/TTS/PocketTTS/Pipeline/TinyFlowLm.hpp"
#include "tests/support/ProgramTwins.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/BenchSignals.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using vd::ml::DataType;
using vd::ml::DictionaryFeatureProvider;
using vd::ml::MultiArray;
namespace S = vd::speech::PocketTtsSynthesizer;

using vd::test::bestOfSeconds;

void report(const char* what, double ms, double target) {
    std::printf("%-58s %9.3f ms   (target <= %g ms) %s\n", what, ms, target, ms <= target ? "ok" : "OVER");
}

// Answers at once with arrays made beforehand (or handed in).
class FreeModel : public vd::ml::Model {
public:
    std::function<DictionaryFeatureProvider(const vd::ml::FeatureProvider&)> answer;
    std::shared_ptr<vd::ml::ModelState> state;
    const vd::ml::ModelDescription& description() const override { return desc_; }
    const vd::ml::ModelConfiguration& configuration() const override { return config_; }
    DictionaryFeatureProvider predict(const vd::ml::FeatureProvider& in, const vd::ml::PredictionOptions&) override {
        return answer(in);
    }
    std::shared_ptr<vd::ml::ModelState> makeState() override { return state; }
    DictionaryFeatureProvider predict(const vd::ml::FeatureProvider& in, vd::ml::ModelState&,
                                      const vd::ml::PredictionOptions&) override {
        return answer(in);
    }

private:
    vd::ml::ModelDescription desc_;
    vd::ml::ModelConfiguration config_;
};

class BufferState : public vd::ml::BufferedModelState {
public:
    std::map<std::string, MultiArray> buffers;
    std::vector<std::string> bufferNames() const override { return {}; }
    MultiArray buffer(const std::string& name) override { return buffers.at(name); }
};

MultiArray scalar(float v) {
    MultiArray a({1}, DataType::float32);
    a.dataAs<float>()[0] = v;
    return a;
}

constexpr int kLayers = 6;

vd::speech::PocketTtsLayerKeys keys(bool flow) {
    vd::speech::PocketTtsLayerKeys k;
    for (int i = 0; i < kLayers; ++i) {
        k.cacheKeys.push_back("c" + std::to_string(i));
        k.positionKeys.push_back("p" + std::to_string(i));
    }
    if (flow) {
        k.transformerOut = "t";
        k.eosLogit = "e";
    }
    return k;
}

// The cache and counters handed back as they came (the state's own arrays),
// the counters advanced in place: a model that costs nothing.
DictionaryFeatureProvider passCache(const vd::ml::FeatureProvider& in, float advance, DictionaryFeatureProvider out) {
    static const auto names = [] {
        std::vector<std::array<std::string, 4>> n;
        for (int i = 0; i < kLayers; ++i) {
            const auto k = std::to_string(i);
            n.push_back({"cache" + k, "position" + k, "c" + k, "p" + k});
        }
        return n;
    }();
    for (const auto& [cache, position, c, p] : names) {
        out.set(c, *in.featureValue(cache));
        auto counter = *in.featureValue(position)->multiArrayValue();
        counter.dataAs<float>()[0] += advance;
        out.set(p, counter);
    }
    return out;
}

double sessionFrameMs(bool stateful) {
    auto cond = std::make_shared<FreeModel>();
    auto flow = std::make_shared<FreeModel>();
    auto decoder = std::make_shared<FreeModel>();
    auto mimi = std::make_shared<FreeModel>();
    const MultiArray hidden({1, 1, 1024}, DataType::float32);
    const MultiArray latent({1, 32}, DataType::float32);
    const MultiArray audio({1, 1, 1920}, DataType::float32);
    const MultiArray eos = scalar(-10);
    cond->answer = [](const vd::ml::FeatureProvider& in) {
        const auto valid = in.featureValue("valid_len");
        return passCache(in, valid ? valid->multiArrayValue()->dataAs<float>()[0] : 1.0f, {});
    };
    flow->answer = [&](const vd::ml::FeatureProvider& in) { return passCache(in, 1, {{"t", hidden}, {"e", eos}}); };
    decoder->answer = [&](const vd::ml::FeatureProvider&) {
        return DictionaryFeatureProvider{{"latent_final", latent}};
    };
    mimi->answer = [&](const vd::ml::FeatureProvider&) { return DictionaryFeatureProvider{{"audio", audio}}; };

    vd::speech::PocketTtsSession::Fields f;
    f.mimiModel = mimi;
    f.mimiKeys.audioOutput = "audio";
    auto constants = std::make_shared<vd::speech::PocketTtsConstantsBundle>(vd::speech::PocketTtsConstantsBundle{
        std::vector<float>(32), std::vector<float>(5 * 1024),
        vd::speech::SentencePieceTokenizer(vd::test::tinyTokenizerModel()), std::nullopt});
    f.constants = constants;
    f.temperature = 0.3f;
    if (stateful) {
        auto prefill = std::make_shared<FreeModel>();
        auto generate = std::make_shared<FreeModel>();
        auto state = std::make_shared<BufferState>();
        for (int i = 0; i < kLayers; ++i) {
            state->buffers.emplace("k_cache" + std::to_string(i), MultiArray({1, 512, 16, 64}, DataType::float16));
            state->buffers.emplace("v_cache" + std::to_string(i), MultiArray({1, 512, 16, 64}, DataType::float16));
        }
        generate->state = state;
        prefill->answer = [](const vd::ml::FeatureProvider&) { return DictionaryFeatureProvider{}; };
        generate->answer = [&](const vd::ml::FeatureProvider&) {
            return DictionaryFeatureProvider{{"latent_final", latent}, {"is_eos", eos}};
        };
        f.stateModels = vd::speech::PocketTtsStateModels{prefill, generate};
        f.stateDadezData = vd::speech::PocketTtsDadezData{};
    } else {
        f.condModel = cond;
        f.condPrefillModel = cond;
        f.stepModel = flow;
        f.flowModel = decoder;
        f.condLayerKeys = keys(false);
        f.flowlmLayerKeys = keys(true);
        f.dadezKVSnapshot = S::emptyKVCacheState(kLayers, false);
        f.bosEmb = S::createBosEmbedding(constants->bosEmbedding);
    }
    // One long sentence: the estimate allows (words + 2) × 12.5 frames.
    std::string text = "Ab";
    for (int i = 0; i < 30; ++i) text += " ab";
    text += ".";
    auto session = vd::speech::PocketTtsSession::create(std::move(f));
    const auto start = Clock::now();
    session->start();
    session->enqueue(text);
    session->finish();
    std::size_t frames = 0;
    while (session->next()) ++frames;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return ms / static_cast<double>(std::max<std::size_t>(frames, 1));
}

void hostFigures() {
    // Best of three sessions: the first pays the pool's start and first-touch pages.
    const auto bestOf = [](bool stateful) {
        double out = 1e9;
        for (int i = 0; i < 3; ++i) out = std::min(out, sessionFrameMs(stateful));
        return out;
    };
    report("session host work per frame, key/value path", bestOf(false), 0.5);
    report("session host work per frame, stateful path", bestOf(true), 0.5);

    FreeModel cond;
    cond.answer = [](const vd::ml::FeatureProvider& in) {
        return passCache(in, in.featureValue("valid_len")->multiArrayValue()->dataAs<float>()[0], {});
    };
    const std::vector<float> flat(300 * 1024, 0.25f);
    const auto condKeys = keys(false);
    report("300-token chunked prefill, host work (6 layers)",
           1e3 * bestOfSeconds(10,
                               [&] {
                                   auto state = S::emptyKVCacheState(kLayers, false);
                                   S::runCondPrefill(flat, 300, state, cond, condKeys);
                               }),
           5);

    const auto cache = S::emptyKVCacheState(24, false);
    report("cloning a 24-layer cache", 1e3 * bestOfSeconds(5, [&] { S::cloneKVCacheState(cache); }), 25);

    auto generate = std::make_shared<FreeModel>();
    auto state = std::make_shared<BufferState>();
    for (int i = 0; i < 24; ++i) {
        state->buffers.emplace("k_cache" + std::to_string(i), MultiArray({1, 512, 16, 64}, DataType::float16));
        state->buffers.emplace("v_cache" + std::to_string(i), MultiArray({1, 512, 16, 64}, DataType::float16));
    }
    generate->state = state;
    vd::speech::PocketTtsStateEngine engine({generate, generate}, 24);
    engine.resetToZero();
    const auto snapshot = engine.captureSnapshot();
    report("restoring a 24-layer float16 snapshot", 1e3 * bestOfSeconds(5, [&] { engine.reset(snapshot); }), 10);
}

void flowStepFigure(int threads) {
    vd::test::TempHome home;
    const auto folder = home.path() / "pack";
    vd::test::pocket::writeFlowLmFolders(folder, {.layers = 6, .weightSets = 6, .mlp = 4096, .onlyFlowStep = true});
    std::printf("flow-LM step on %d thread%s\n", threads, threads == 1 ? "" : "s");
    vd::ml::ModelConfiguration configuration;
    configuration.threadCount = threads;
    // One step as the engine takes it (runFlowLMStep: the cache in, the new
    // cache written back into the state), from position 100 on.
    const auto stepOf = [&](const std::filesystem::path& modelFolder) {
        const auto model = vd::ml::loadModel(modelFolder, configuration);
        const auto keys = vd::speech::PocketTtsLayerKeys::discover(
            *model, vd::speech::PocketTtsLayerKeys::ModelKind::flowLM, 6, "flowlm_step");
        auto state = S::emptyKVCacheState(6, false);
        for (auto& position : state.positions) position = scalar(100);
        MultiArray sequence({1, 1, 32}, DataType::float32);
        vd::ml::fill(sequence, 0.1);
        const MultiArray bos({32}, DataType::float32);
        S::runFlowLMStep(sequence, bos, state, *model, keys);
        return 1e3 * bestOfSeconds(10, [&] { S::runFlowLMStep(sequence, bos, state, *model, keys); });
    };
    const double ours = stepOf(folder / "flowlm_step.mlmodelc");
    report("flow-LM step, 6 layers x 1024, cache 512 (ours)", ours, 20);
    // The packs are published as Core ML programs: the same weights in that
    // form, run by the model layer's own interpreter.
    vd::ml::test::writeProgramTwin(folder / "flowlm_step.mlmodelc", folder / "flowlm_step_program.mlmodelc");
    report("flow-LM step, the same weights as a Core ML program (ours)",
           stepOf(folder / "flowlm_step_program.mlmodelc"), 20);

    if (!vd::test::pythonHas({"torch"})) {
        std::printf("python3-torch missing: no peer figure\n");
        return;
    }
    const auto peer =
        vd::test::runPythonSource(R"(
import os, sys
# torch's thread count leaves OpenBLAS's pool at every core allowed: hold
# it to the same count as ours.
os.environ["OPENBLAS_NUM_THREADS"] = sys.argv[2]
import time, torch
torch.set_num_threads(int(sys.argv[2]))
m = torch.jit.load(sys.argv[1]).eval()
args = [torch.full([1, 1, 32], 0.1), torch.zeros(32)]
for i in range(6):
    args += [torch.zeros(2, 1, 512, 16, 64), torch.tensor([100.0])]
best = 1e9
with torch.no_grad():
    m(*args)
    for _ in range(10):
        t = time.perf_counter(); m(*args); best = min(best, time.perf_counter() - t)
print(best * 1e3)
)",
                                  {(folder / "flowlm_step.mlmodelc" / "model.pt").string(), std::to_string(threads)});
    const double theirs = std::stod(peer);
    std::printf("%-58s %9.3f ms   (ours / peer = %.2f)\n", "flow-LM step, same model.pt (python3-torch)", theirs,
                ours / theirs);
}

}  // namespace

// "host" leaves out the model step (which writes a 300 MB model first); a
// number runs the step on that many threads (by default the engine's: see
// PocketTtsModelStore::generationStepThreads).
int main(int argc, char** argv) {
    const std::string argument = argc > 1 ? argv[1] : "";
    hostFigures();
    if (argument == "host") return 0;
    int threads = vd::speech::PocketTtsModelStore::generationStepThreads();
    if (!argument.empty()) threads = std::max(1, std::atoi(argument.c_str()));
    flowStepFigure(threads);
    return 0;
}
