// The audio language model's recognition speed, each figure beside its
// target and, where there is one, its peer:
//
//   - one decode step's work outside the models (the row, rotary and mask
//     tables, the head's read-back) with the random-weight stage backbone,
//     at most 50 µs, beside the same modules driven from python3-torch;
//   - cutting one hour of audio at quiet points, at most 20 ms;
//   - the bookkeeping of a 500-row prompt's prefill (plan, rows, tables)
//     over idle stage models of the published pack's shape, at most 1 ms;
//   - the real-time factor of recognising 10 s with the tiny models.
//
// The random-weight pack needs /usr/bin/python3 with torch and numpy;
// without them only the figures that need no pack print.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "speech/ASR/LFM3Audio/LFM3AudioConfig.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioCoreAIBackbone.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioCoreMLBackbone.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioManager.hpp"
#include "tests/speech/ASR/LFM3Audio/BackbonePack.hpp"
#include "tests/speech/ASR/LFM3Audio/TinyParts.hpp"
#include "tests/support/BenchSignals.hpp"
#include "tests/support/TinyModels.hpp"

namespace vd::speech {
namespace {

using Clock = std::chrono::steady_clock;

// A model whose predictions are timed, so that the time around them can be
// told apart.
class TimedModel : public vd::ml::Model {
public:
    // The total is held by reference and only added to, so several wrappers can share one sum; the
    // caller's variable must outlive them.
    TimedModel(std::shared_ptr<vd::ml::Model> inner, double& seconds) : inner_(std::move(inner)), seconds_(seconds) {}
    const vd::ml::ModelDescription& description() const override { return inner_->description(); }
    const vd::ml::ModelConfiguration& configuration() const override { return inner_->configuration(); }
    vd::ml::DictionaryFeatureProvider predict(const vd::ml::FeatureProvider& inputs,
                                              const vd::ml::PredictionOptions& options) override {
        const auto start = Clock::now();
        auto out = inner_->predict(inputs, options);
        seconds_ += std::chrono::duration<double>(Clock::now() - start).count();
        return out;
    }
    std::shared_ptr<vd::ml::ModelState> makeState() override { return inner_->makeState(); }
    // The overload with a state adds to the same total as the one without, so a model counts
    // whichever way it is called. A prediction that throws adds nothing.
    vd::ml::DictionaryFeatureProvider predict(const vd::ml::FeatureProvider& inputs, vd::ml::ModelState& state,
                                              const vd::ml::PredictionOptions& options) override {
        const auto start = Clock::now();
        auto out = inner_->predict(inputs, state, options);
        seconds_ += std::chrono::duration<double>(Clock::now() - start).count();
        return out;
    }

private:
    std::shared_ptr<vd::ml::Model> inner_;
    double& seconds_;
};

// Wraps the models of a copied pack in timers, runs the decode loop and takes the models' share
// off the wall time. modelSeconds is declared before the pack and the backbone, so it outlives the
// wrappers that refer to it.
void decodeStepFigure(const test::BackbonePack& opened) {
    double modelSeconds = 0;
    // The wrapping replaces stage.loaded and the head, so it is done on a copy; main passes the
    // opened pack on to rtfxFigure afterwards.
    auto pack = opened;
    for (auto& [key, stage] : pack.stages) {
        if (stage.isDeferred()) continue;
        stage.loaded = std::make_shared<TimedModel>(stage.loaded, modelSeconds);
    }
    pack.head = std::make_shared<TimedModel>(pack.head, modelSeconds);
    auto backbone = pack.backbone();
    const LFM3AudioWant want{LFM3AudioWant::Token{{}}};
    double wall = 0;
    int steps = 0;
    for (int round = 0; round < 5; ++round) {
        backbone->reset();
        auto token = backbone->feed({LFM3AudioRows::Tokens{{1, 2, 3, 4, 5, 6, 7, 8}}}, want).token;
        // The prompt's model time is dropped because the clock starts after the prompt; kept, it
        // would be subtracted from a wall time that never held it.
        modelSeconds = 0;
        const auto start = Clock::now();
        // Each token is fed back as the next input until slot 120. If the eight prompt ids leave
        // the slot at 8, a round is 112 steps and the five rounds are 560, the divisor below.
        for (std::int64_t slot = backbone->slot(); slot < 120; ++slot, ++steps)
            token = backbone->feed({LFM3AudioRows::Tokens{{token}}}, want).token;
        // For example, 30 ms on the clock with 24 ms inside the models adds 6 ms, about 54 µs a
        // step over 112 steps.
        wall += std::chrono::duration<double>(Clock::now() - start).count() - modelSeconds;
    }
    const double ours = wall / steps * 1e6;
    std::printf("LFM3 decode step outside the models (random-weight stages): %.1f µs (target at most 50 µs)", ours);
    try {
        // The peer's outsideSeconds is read as seconds for one step, since it is scaled to µs
        // without a division by the 200 steps.
        const auto peer = vd::test::runTorchReference(test::backboneScript(), "bench", opened.folder,
                                                      nlohmann::json::object(), {{"steps", 200}});
        const double theirs = peer["outsideSeconds"].get<double>() * 1e6;
        // A factor above 1 means the peer spends longer: 90 µs against 45 µs prints 2.0x.
        std::printf("; python3-torch driving the same modules: %.1f µs (%.1fx ours)\n", theirs, theirs / ours);
    } catch (const std::exception& e) {
        std::printf("; no python3-torch peer (%s)\n", e.what());
    }
}

void splitFigure() {
    std::mt19937 random(5);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    // One hour at 16,000 samples a second is 57,600,000 floats, about 230 MB. The seed is fixed,
    // so one build cuts the same noise on each run.
    std::vector<float> hour(3600 * 16000);
    for (auto& sample : hour) sample = noise(random);
    std::size_t slices = 0;
    const double ms = vd::test::medianMilliseconds(5, [&] { slices = LFM3AudioConfig::splitLongAudio(hour).size(); });
    std::printf("LFM3 cutting one hour at quiet points: %.2f ms for %zu segments (target at most 20 ms)\n", ms, slices);
}

// A stage function of the published pack's shape that computes nothing.
class IdleStage : public vd::ml::Model {
public:
    // Declares the tensors of one stage for q rows a call. mask_g is as wide as the span passed
    // in, the cache length in prefillFigure, and mask_s is 512 + q wide, so the 64-row function
    // has masks of 64 by 4160 and 64 by 576.
    IdleStage(std::int64_t q, std::int64_t span, bool first) {
        const auto f = [](std::string name, std::vector<std::int64_t> shape,
                          vd::ml::DataType type = vd::ml::DataType::float16) {
            vd::ml::FeatureDescription d;
            d.name = std::move(name);
            d.dataType = type;
            d.shape = std::move(shape);
            return d;
        };
        (void)first;
        description_.inputs = {f("x", {1, q, 2048})};
        for (const char* name : {"cos_g", "sin_g", "cos_s", "sin_s"})
            description_.inputs.push_back(f(name, {1, q, 64}));
        description_.inputs.push_back(f("mask_g", {1, 1, q, span}));
        description_.inputs.push_back(f("mask_s", {1, 1, q, 512 + q}));
        description_.inputs.push_back(f("write_pos", {1}, vd::ml::DataType::int32));
        description_.outputs = {f("h", {1, q, 2048})};
    }
    const vd::ml::ModelDescription& description() const override { return description_; }
    const vd::ml::ModelConfiguration& configuration() const override { return configuration_; }
    vd::ml::DictionaryFeatureProvider predict(const vd::ml::FeatureProvider&,
                                              const vd::ml::PredictionOptions& options) override {
        // Hands back the caller's own output arrays untouched, so their old contents stand as the
        // result; without backings the result is empty.
        vd::ml::DictionaryFeatureProvider out;
        for (const auto& [name, array] : options.outputBackings) out.set(name, array);
        return out;
    }

private:
    vd::ml::ModelDescription description_;
    vd::ml::ModelConfiguration configuration_;
};

class IdleHead : public IdleStage {
public:
    IdleHead() : IdleStage(1, 1, true) {
        // The description is private to IdleStage, so the head rewrites it through the accessor;
        // the cast is allowed because the member itself is not const. The stage tensors set up by
        // the base are replaced here.
        auto& d = const_cast<vd::ml::ModelDescription&>(description());
        d.inputs = {};
        vd::ml::FeatureDescription h;
        h.name = "h";
        h.dataType = vd::ml::DataType::float16;
        h.shape = std::vector<std::int64_t>{1, 1, 2048};
        d.inputs.push_back(h);
        // Each description starts as a copy of the one before, so topk_v keeps float16 and topk_i
        // keeps the shape; 32 by 32 matches config.topk in prefillFigure.
        vd::ml::FeatureDescription v = h;
        v.name = "topk_v";
        v.shape = std::vector<std::int64_t>{1, 32, 32};
        vd::ml::FeatureDescription i = v;
        i.name = "topk_i";
        i.dataType = vd::ml::DataType::int32;
        d.outputs = {v, i};
    }
};

void prefillFigure() {
    LFM3AudioPackConfig config;
    config.hiddenSize = 2048;
    config.vocabSize = 65536;
    config.headDim = 64;
    config.cacheLen = 4160;
    config.fifoLen = 512;
    config.slidingWindow = 512;
    config.rope = {{"full", {1000000.0, 32}}, {"sliding", {10000.0, 32}}};
    config.embedding = {"embed_tokens.f16.bin", {65536, 2048}};
    std::vector<LFM3AudioPackConfig::Function> functions = {{"decode", 1, std::nullopt, "decode", std::nullopt},
                                                            {"prefill64", 64, std::nullopt, "prefill", std::nullopt},
                                                            {"prefill16", 16, std::nullopt, "prefill", std::nullopt}};
    config.stages = {{"A.mlpackage", functions}, {"B.mlpackage", functions}};
    config.prefill = {{64, 16}, true};
    config.topk = LFM3AudioPackConfig::TopK{32, 32, 2048};
    config.head = {"Head.mlpackage"};
    // Keys pair the stage number with the function name, such as 0:decode or 1:prefill64, six in
    // all.
    LFM3AudioStageModels stages;
    for (const auto& f : functions)
        for (int j = 0; j < 2; ++j)
            stages[std::to_string(j) + ":" + f.name] =
                LFM3AudioStageModel::of(std::make_shared<IdleStage>(f.q, config.cacheLen, j == 0));
    // 65,536 rows of 2048 values at two bytes each make 256 MiB of zeros.
    LFM3AudioEmbeddingTable table(65536, 2048,
                                  MappedData::fromBytes(std::vector<std::uint8_t>(std::size_t{65536} * 2048 * 2)));
    LFM3AudioCoreMLBackbone backbone(config, table, stages, std::make_shared<IdleHead>());
    std::vector<std::int32_t> ids(500, 7);
    // Rows 100 to 399 carry the id that Mixed receives as its third member, 300 places for the 300
    // rows of audio below; change one count and the other has to follow.
    for (int i = 100; i < 400; ++i) ids[static_cast<std::size_t>(i)] = 125031;
    const std::vector<LFM3AudioHalf> audio(300 * 2048, 0);
    const LFM3AudioRows rows{LFM3AudioRows::Mixed{ids, audio, 125031}};
    const double ms = vd::test::medianMilliseconds(20, [&] {
        // The reset is timed too and has to stay: without it the ninth run would bring the total
        // to 4,500 rows for a cache of 4,160.
        backbone.reset();
        backbone.feed(rows, {LFM3AudioWant::Hidden{}});
    });
    std::printf(
        "LFM3 prefill bookkeeping of a 500-row prompt (idle stages of the pack's shape): %.3f ms "
        "(target at most 1 ms)\n",
        ms);
}

void rtfxFigure(const test::BackbonePack& pack) {
    vd::test::TempDir dir;
    // The tiny models: the random-weight bundle as backbone, an idle
    // encoder, a byte tokenizer.
    const auto tokenizerPath = test::writeByteTokenizer(dir / "tokenizer.json");
    const auto encoderFolder = dir / "AudioEncoder-fp16.mlmodelc";
    // Slices n mel frames from frame 8, sums the 128 bands and repeats the sum over 2048 channels:
    // for n = 12, frames 8 to 19 give 12 rows, each holding one value throughout, scaled by 0.01.
    test::writeTinyEncoder(encoderFolder, "mel[:, :, 8:8 + n].sum(1).unsqueeze(-1).repeat(1, 1, 2048) * 0.01");
    std::map<int, std::shared_ptr<vd::ml::Model>> encoders;
    for (const int n : {12, 96, 375}) {
        vd::ml::ModelConfiguration configuration;
        // One folder holds the three functions and this name picks the one to load, so the map key
        // and the function agree on the rows a call.
        configuration.functionName = "n" + std::to_string(n);
        encoders[n] = vd::ml::loadModel(encoderFolder, configuration);
    }
    LFM3AudioManager::Parts parts;
    parts.tokenizer = std::make_unique<LFM3AudioTokenizer>(tokenizerPath);
    parts.languageModel = std::make_unique<LFM3AudioCoreAIBackbone>(pack.folder / "bundle", *pack.table, 4096, 512);
    parts.encoder = std::make_unique<LFM3AudioCoreMLEncoder>(encoders);
    LFM3AudioManager manager(std::move(parts));
    const auto result = manager.transcribe(vd::test::speechLikeSignal(10 * 16000));
    std::printf("LFM3 recognition of 10 s with the tiny models (bundle backbone, %lld tokens): RTFx %.1f\n",
                static_cast<long long>(result.tokenCount), result.rtfx());
}

}  // namespace
}  // namespace vd::speech

int main() {
    vd::speech::splitFigure();
    vd::speech::prefillFigure();
    // A null folder means there is no random-weight pack; the two figures that need none have
    // printed by then. A figure over its target does not change the exit code.
    if (const auto* folder = vd::speech::test::backbonePackFolder()) {
        const auto pack = vd::speech::test::openBackbonePack(*folder);
        vd::speech::decodeStepFigure(pack);
        vd::speech::rtfxFigure(pack);
    } else {
        std::printf("No python3-torch: the figures of the random-weight backbone are left out\n");
    }
    return 0;
}
