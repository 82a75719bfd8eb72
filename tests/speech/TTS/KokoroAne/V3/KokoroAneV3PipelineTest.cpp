/*
 * Runs the whole speech pipeline on tiny TorchScript models whose audio can be predicted exactly.
 * writeChain lays out three folders of models, build opens a pipeline on them, and echo computes
 * the samples a run has to give. Token ids act as durations and the token's index becomes the
 * pitch, so a frame that is lost, moved or padded shows up in the samples. The tests vary one part
 * of the chain at a time to cover bucket choice, both vocoder paths, pauses, refused input, broken
 * model files and compute units. A last test compares TorchScript models with the same chain
 * written as Core ML programs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "platform/exec/CancelToken.hpp"
#include "platform/json/Json.hpp"
#include "speech/TTS/KokoroAne/KokoroAneError.hpp"
#include "speech/TTS/KokoroAne/V3/KokoroAneV3Error.hpp"
#include "speech/TTS/KokoroAne/V3/KokoroAneV3Pipeline.hpp"
#include "tests/support/ProgramTwins.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/TinyModels.hpp"

using namespace vd::speech;
namespace fs = std::filesystem;
using Units = vd::ml::ComputeUnits;

namespace {

// A tiny chain with the real file names, feature names and element types:
// every stage passes a frame's token index along, the prosody stage turns
// it into a pitch of 100 + 10 x index, and the vocoders echo the pitch 300
// times per value, so the audio of frame f is 100 + 10 x (token of f) and
// exactly zero where a pause was silenced.
struct Chain {
    // Token counts of the fixed-size text encoders. The flexible encoder is written in any case,
    // for inputs above the largest.
    std::vector<int> albertBuckets{8, 16};
    std::vector<int> decoderBuckets{20, 40};
    // Writes the fast vocoder's files (native source, decoder buckets,
    // source generator).
    bool fast = true;
    // The duration of a token is its id divided by the speed, as the text encoder copies the ids
    // into bert_dur. Id 5 at speed 2 predicts 2.5 frames.
    std::string duration = "bert_dur.float()[:, :, 0] / speed.float()";
    // Width of bert_dur in the fixed-size encoders only; the flexible one keeps 768.
    std::string bucketWidth = "768";
    std::string tailAudio = "x_pre.float().reshape(1, -1).repeat_interleave(300, dim=1)";
    // Without it the prosody stage leaves its second output out.
    bool prosodyN = true;
    // Changes what the decoder's metadata declares for its output, not what the model computes.
    std::string featuresType = "float16";
    // "features" (the default inputs) or "ref_s".
    std::string generatorInputs = "features";
    std::string generatorOutput = "audio";
    // Declared shape of "weights_x10", or none.
    std::string weightsShape;
};

// The shape is pasted in as it is, so it has to be the text of a JSON array; -1 marks a flexible
// dimension.
std::string feature(const std::string& name, const std::string& type, const std::string& shape) {
    return R"({"name": ")" + name + R"(", "dataType": ")" + type + R"(", "shape": )" + shape + "}";
}

// The outputs key appears only when there are outputs to declare, which in this chain is the case
// for the decoder buckets.
std::string metadata(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs = {}) {
    std::string text = R"({"inputs": [)";
    for (std::size_t i = 0; i < inputs.size(); ++i) text += (i ? ", " : "") + inputs[i];
    text += "]";
    if (!outputs.empty()) {
        text += R"(, "outputs": [)";
        for (std::size_t i = 0; i < outputs.size(); ++i) text += (i ? ", " : "") + outputs[i];
        text += "]";
    }
    return text + "}";
}

// A compiled bundle (stem.mlmodelc) or a package (stem.mlpackage) holding
// a TorchScript model beside a compiled-model data file.
void writeModel(const fs::path& folder, const std::string& stem, bool package, const std::string& source,
                const std::string& meta) {
    // A package nests its model under Data/com.apple.CoreML, while a bundle holds it at the top
    // level.
    const fs::path where =
        package ? folder / (stem + ".mlpackage") / "Data" / "com.apple.CoreML" : folder / (stem + ".mlmodelc");
    fs::create_directories(where);
    vd::ml::test::saveModule(where / "model.pt", source);
    vd::ml::test::writeMetadata(where, meta);
    // Written last, and kept separate from model.pt, so a test can delete or spoil the model and
    // still leave a folder that looks like a bundle.
    std::ofstream(where / "coremldata.bin") << "tiny";
}

std::string dims(const std::vector<std::string>& parts) {
    std::string text = "[";
    for (std::size_t i = 0; i < parts.size(); ++i) text += (i ? ", " : "") + parts[i];
    return text + "]";
}

// The first assertion in the model fails the run if a padded position, where the mask is 0, holds
// an id other than 0. The output repeats each id across the width, so its first channel gives back
// the ids.
void writeAlbert(const fs::path& folder, const std::string& stem, bool package, const std::string& length,
                 const std::string& width) {
    writeModel(folder, stem, package,
               "def forward(self, input_ids: Tensor, attention_mask: Tensor) -> Dict[str, Tensor]:\n"
               "    assert bool((input_ids * (1 - attention_mask)).eq(0).all())\n"
               "    x = (input_ids * attention_mask).float()\n"
               "    return {'bert_dur': x.unsqueeze(2).repeat(1, 1, " +
                   width + ")}\n",
               metadata({feature("input_ids", "int32", dims({"1", length})),
                         feature("attention_mask", "int32", dims({"1", length}))}));
}

// The three folders in the order the pipeline's constructor takes them.
struct Folders {
    fs::path base, fast, decoder;
};

// Writes the base stages and the source generator as compiled bundles, but the encoder and decoder
// buckets as packages, which the pipeline has to compile before it can load them. The legacy
// stages are there for every chain, so a run can fall back to them.
Folders writeChain(const fs::path& root, const Chain& chain) {
    const Folders f{root / "ANE", root / "fast", root / "decoder"};
    for (const auto& folder : {f.base, f.fast, f.decoder}) fs::create_directories(folder);

    writeAlbert(f.base, "KokoroAlbert", false, "-1", "768");
    for (int n : chain.albertBuckets)
        writeAlbert(f.fast, "KokoroAlbert_" + std::to_string(n), true, std::to_string(n), chain.bucketWidth);
    // The assertion on the lengths only holds when the bucket's padding has been cut off before
    // this stage: four tokens in the 8 bucket must arrive here as four.
    writeModel(f.base, "KokoroPostAlbert", false,
               "def forward(self, bert_dur: Tensor, input_ids: Tensor, attention_mask: Tensor, style_s: Tensor, "
               "speed: Tensor) -> Dict[str, Tensor]:\n"
               "    assert bert_dur.size(1) == input_ids.size(1)\n"
               "    q = input_ids.size(1)\n"
               "    return {'duration': " +
                   chain.duration + ", 'd': torch.zeros(1, q, 4), 't_en': torch.zeros(1, 4, q)}\n",
               metadata({feature("bert_dur", "float16", "[1, -1, 768]"), feature("input_ids", "int32", "[1, -1]"),
                         feature("attention_mask", "int32", "[1, -1]"), feature("style_s", "float16", "[1, 128]"),
                         feature("speed", "float16", "[1]")}));
    // Repeats each token index for as many frames as the token lasts: durations 1, 5, 7, 1 give
    // one 0, five 1s, seven 2s and one 3.
    writeModel(f.base, "KokoroAlignment", false,
               "def forward(self, pred_dur: Tensor, d: Tensor, t_en: Tensor) -> Dict[str, Tensor]:\n"
               "    idx = torch.repeat_interleave(torch.arange(pred_dur.size(1)), pred_dur[0].long())\n"
               "    x = idx.float().view(1, 1, -1).repeat(1, 2, 1)\n"
               "    return {'asr': x, 'en': x}\n",
               metadata({feature("pred_dur", "int32", "[1, -1]"), feature("d", "float16", "[1, -1, 4]"),
                         feature("t_en", "float16", "[1, 4, -1]")}));
    // There are two pitch values per frame. With 300 samples per value in the vocoders, that makes
    // the 600 samples per frame that echo counts on.
    writeModel(f.base, "KokoroProsody_v2", false,
               "def forward(self, en: Tensor, style_s: Tensor) -> Dict[str, Tensor]:\n"
               "    e = en.float()[:, 0, :]\n"
               "    f0 = (100.0 + 10.0 * e).repeat_interleave(2, dim=1)\n"
               "    n = (1.0 + e).repeat_interleave(2, dim=1)\n" +
                   std::string(chain.prosodyN ? "    return {'F0': f0, 'N': n}\n" : "    return {'F0': f0}\n"),
               metadata({feature("en", "float16", "[1, 2, -1]"), feature("style_s", "float16", "[1, 128]")}));
    // Takes the pitch as float32 while the vocoder declares float16, so the pipeline has to hand
    // the same curve over in two element types.
    writeModel(f.base, "KokoroNoise_v2", false,
               "def forward(self, F0_curve: Tensor, style_timbre: Tensor) -> Dict[str, Tensor]:\n"
               "    x = F0_curve.float().unsqueeze(1)\n"
               "    return {'x_source_0': x, 'x_source_1': x}\n",
               metadata({feature("F0_curve", "float32", "[1, -1]"), feature("style_timbre", "float32", "[1, 128]")}));
    // The assertion compares the noise stage's output with the pitch, so a run fails if the
    // vocoder gets sources that belong to another curve or are out of step with it.
    writeModel(
        f.base, "KokoroVocoder", false,
        "def forward(self, asr: Tensor, F0_curve: Tensor, N_pred: Tensor, style_timbre: Tensor, "
        "x_source_0: Tensor, x_source_1: Tensor) -> Dict[str, Tensor]:\n"
        "    assert bool(x_source_0.float().reshape(-1).eq(F0_curve.float().reshape(-1)).all())\n"
        "    return {'x_pre': F0_curve.float()}\n",
        metadata({feature("asr", "float16", "[1, 2, -1]"), feature("F0_curve", "float16", "[1, -1]"),
                  feature("N_pred", "float16", "[1, -1]"), feature("style_timbre", "float16", "[1, 128]"),
                  feature("x_source_0", "float16", "[1, 1, -1]"), feature("x_source_1", "float16", "[1, 1, -1]")}));
    writeModel(f.base, "KokoroTail_v2", false,
               "def forward(self, x_pre: Tensor) -> Dict[str, Tensor]:\n"
               "    return {'audio': " +
                   chain.tailAudio + "}\n",
               metadata({feature("x_pre", "float32", "[1, -1]")}));
    if (!chain.fast) return f;

    // The generator below only checks the size of the harmonics and that they are finite, so any
    // finite parameters of the right sizes will do.
    KokoroAneV3NativeSource::Parameters p;
    p.linearWeights.assign(9, 0.1F);
    p.linearBias = 0.01F;
    p.realBasis.assign(220, 0.05F);
    p.imagBasis.assign(220, -0.05F);
    std::ofstream(f.fast / "native-source.json") << vd::json::Json(p).dump();
    for (int c : chain.decoderBuckets) {
        // The pitch inputs are twice as long as the bucket because of the two values per frame.
        const std::string n = std::to_string(c), twice = std::to_string(2 * c);
        // Multiplies the pitch by the mask, stretched to two values per frame, so padded frames
        // come out as zero. The output still has the full bucket length: 14 frames in the 20
        // bucket give 40 values, of which the generator must get only the first 28.
        writeModel(
            f.decoder, "KokoroDecoderPre_" + n, true,
            "def forward(self, asr: Tensor, F0_curve: Tensor, N_pred: Tensor, style_timbre: Tensor, mask: "
            "Tensor) -> Dict[str, Tensor]:\n"
            "    m = mask.float().repeat_interleave(2, dim=2).reshape(1, -1)\n"
            "    return {'features': (F0_curve.float() * m).reshape(1, 1, -1)}\n",
            metadata(
                {feature("asr", "float16", dims({"1", "2", n})), feature("F0_curve", "float16", dims({"1", twice})),
                 feature("N_pred", "float16", dims({"1", twice})), feature("style_timbre", "float16", "[1, 128]"),
                 feature("mask", "float16", dims({"1", "1", n}))},
                {feature("features", chain.featuresType, dims({"1", "1", twice}))}));
    }
    // A shape for the weights adds two more inputs, but only in the ref_s form.
    const bool weights = !chain.weightsShape.empty();
    std::string source;
    std::vector<std::string> inputs;
    if (chain.generatorInputs == "ref_s") {
        // The assertions fix how the mask lengths follow from the pitch values. For 14 frames x
        // has 28 values, so the masks need 28, 280 and 1681 entries. The style arrives whole here,
        // 256 values, where the other form takes 128.
        source =
            "def forward(self, x_pre: Tensor, har: Tensor, ref_s: Tensor, mask: Tensor, mask_x10: Tensor, "
            "mask_x60: Tensor" +
            std::string(weights ? ", weights_x10: Tensor, weights_x60: Tensor" : "") +
            ") -> Dict[str, Tensor]:\n"
            "    x = x_pre.float().reshape(1, -1)\n"
            "    assert mask.size(2) == x.size(1)\n"
            "    assert mask_x10.size(2) == 10 * x.size(1)\n"
            "    assert mask_x60.size(2) == 60 * x.size(1) + 1\n"
            "    assert ref_s.size(1) == 256\n";
        inputs = {feature("x_pre", "float32", "[1, 1, -1]"),    feature("har", "float32", "[1, 22, -1]"),
                  feature("ref_s", "float32", "[1, 256]"),      feature("mask", "float32", "[1, 1, -1]"),
                  feature("mask_x10", "float32", "[1, 1, -1]"), feature("mask_x60", "float32", "[1, 1, -1]")};
        if (weights) {
            // The weights hold 2^-10 each: the mean scaled back is exactly 1.
            source +=
                "    assert weights_x10.numel() == 10 * x.size(1)\n"
                "    assert weights_x60.numel() == 60 * x.size(1) + 1\n"
                "    x = x * (weights_x10.float().mean() * 1024.0) * (weights_x60.float().mean() * 1024.0)\n";
            // Both weight inputs share the declared shape, so the flexible dimension sits in the
            // same place for the two of them.
            inputs.push_back(feature("weights_x10", "float16", chain.weightsShape));
            inputs.push_back(feature("weights_x60", "float16", chain.weightsShape));
        }
    } else {
        source =
            "def forward(self, features: Tensor, har: Tensor, style_timbre: Tensor) -> Dict[str, Tensor]:\n"
            "    x = features.float().reshape(1, -1)\n";
        inputs = {feature("features", "float32", "[1, 1, -1]"), feature("har", "float32", "[1, 22, -1]"),
                  feature("style_timbre", "float16", "[1, 128]")};
    }
    // 60 harmonic frames per pitch value plus one is the length the native source's spectrum
    // gives: 28 values make 8400 samples and 1681 frames. A generator fed the padded decoder
    // output would fail here.
    source +=
        "    assert har.size(2) == 60 * x.size(1) + 1\n"
        "    assert bool(torch.isfinite(har).all())\n";
    // An x_pre output stays at one value per pitch value and leaves the factor of 300 to the tail;
    // under any other name the model does that step itself.
    source += chain.generatorOutput == "x_pre"
                  ? "    return {'x_pre': x}\n"
                  : "    return {'" + chain.generatorOutput + "': x.repeat_interleave(300, dim=1)}\n";
    writeModel(f.fast, "KokoroSourceGenerator", false, source, metadata(inputs));
    return f;
}

// 256 finite values between 0 and 0.16. The echo chain ignores them, but run checks their number
// and finiteness, and the layers of the last test use them.
std::vector<float> style() {
    std::vector<float> s(256);
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = 0.01F * static_cast<float>(i % 17);
    return s;
}

// The audio the chain gives: frame f of token t holds 100 + 10 t, or zero
// inside the silenced frames.
std::vector<float> echo(const std::vector<std::int32_t>& durations, const std::set<int>& silent = {}) {
    // The comparison with a run can be exact: the highest token index in the compared runs is 16,
    // so the pitch is a whole number up to 260, which float16 holds without rounding. The frame
    // counter runs on across tokens, as the silent set counts frames from the start of the audio.
    std::vector<float> samples;
    int frame = 0;
    for (std::size_t t = 0; t < durations.size(); ++t)
        for (int k = 0; k < durations[t]; ++k, ++frame)
            samples.insert(samples.end(), 600, silent.contains(frame) ? 0.0F : 100.0F + 10.0F * static_cast<float>(t));
    return samples;
}

// Drops the measured times, which vary from run to run, and keeps the names of the stages that
// ran. It only asks that no time is negative.
std::set<std::string> keys(const std::map<std::string, double>& timings) {
    std::set<std::string> out;
    for (const auto& [key, ms] : timings) {
        EXPECT_GE(ms, 0.0) << key;
        out.insert(key);
    }
    return out;
}

// Gives back code and payload together so that one comparison covers both. Other exception types
// escape to the test; without any exception the helper records a failure and returns a default
// pair.
template <typename F>
std::pair<KokoroAneV3Error::Code, std::string> v3ErrorOf(F&& f) {
    try {
        f();
    } catch (const KokoroAneV3Error& e) {
        return {e.code(), e.payload()};
    }
    ADD_FAILURE() << "no KokoroAneV3Error";
    return {};
}

constexpr auto invalidInput = KokoroAneV3Error::Code::invalidInput;
constexpr auto missingModel = KokoroAneV3Error::Code::missingModel;
constexpr auto missingOutput = KokoroAneV3Error::Code::missingOutput;

KokoroAneV3Pipeline build(const Folders& f, const KokoroAneComputeUnits& units) {
    return KokoroAneV3Pipeline(f.base, f.fast, f.decoder, units);
}

}  // namespace

// Follows a cold start through the legacy stages and then looks at what compiling left on disk.
TEST(KokoroAneV3Pipeline, LegacyChainEchoesPitchForEveryFrameAndKeepsCompiledBuckets) {
    vd::test::TempDir dir;
    Chain chain;
    chain.fast = false;
    const Folders f = writeChain(dir.path(), chain);
    // The tail on the Neural Engine keeps the fast vocoder off: none of its
    // files is needed.
    const KokoroAneV3Pipeline pipeline = build(f, KokoroAneComputeUnits::allAne());
    // Both buckets are reported in ascending order although neither had a compiled bundle yet.
    EXPECT_EQ(pipeline.albertBuckets(), (std::vector<int>{8, 16}));
    EXPECT_TRUE(pipeline.decoderBuckets().empty());
    EXPECT_FALSE(pipeline.source().has_value());

    // The two zero ids predict no frames and are raised to one each, so the total is 1 + 5 + 7 + 1
    // = 14.
    const std::vector<std::int32_t> ids{0, 5, 7, 0};
    const auto result = pipeline.run(ids, style(), 1.0F, {});
    EXPECT_EQ(result.predictedDurations, (std::vector<std::int32_t>{1, 5, 7, 1}));
    EXPECT_EQ(result.acousticFrames, 14);
    EXPECT_FALSE(result.usedFastVocoder);
    EXPECT_EQ(result.samples, echo(result.predictedDurations));
    EXPECT_EQ(keys(result.timings),
              (std::set<std::string>{"Albert_8", "PostAlbert", "Alignment", "Prosody", "Noise", "Vocoder", "Tail"}));

    // The buckets were packages: compiled once, kept beside them, with no
    // staging folder left behind; a second pipeline loads the bundles.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(f.fast)) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"KokoroAlbert_8.mlpackage", "KokoroAlbert_8.mlmodelc",
                                            "KokoroAlbert_16.mlpackage", "KokoroAlbert_16.mlmodelc"}));
    // With the package gone only the kept bundle can serve the 8 bucket. The run after it uses
    // speed 2, where 5 / 2 = 2.5 has to become 3; rounding halves to even would give 2.
    fs::remove_all(f.fast / "KokoroAlbert_8.mlpackage");
    const KokoroAneV3Pipeline again = build(f, KokoroAneComputeUnits::allAne());
    // 2.5 and 3.5 frames round away from zero.
    EXPECT_EQ(again.run(ids, style(), 2.0F, {}).predictedDurations, (std::vector<std::int32_t>{1, 3, 4, 1}));
}

// The edges decide: 8 and 16 tokens still fit their buckets, 9 moves up to the next, and 17
// exceeds them all.
TEST(KokoroAneV3Pipeline, TextEncoderTakesTheSmallestFittingBucketElseTheFlexibleModel) {
    vd::test::TempDir dir;
    Chain chain;
    chain.fast = false;
    const KokoroAneV3Pipeline pipeline = build(writeChain(dir.path(), chain), KokoroAneComputeUnits::allAne());
    const struct {
        int tokens;
        std::string model;
    } cases[] = {{2, "Albert_8"}, {8, "Albert_8"}, {9, "Albert_16"}, {16, "Albert_16"}, {17, "Albert"}};
    for (const auto& c : cases) {
        // All ids are 3, so each token lasts three frames and only the number of tokens changes
        // between cases.
        const std::vector<std::int32_t> ids(static_cast<std::size_t>(c.tokens), 3);
        const auto result = pipeline.run(ids, style(), 1.0F, {});
        EXPECT_TRUE(result.timings.contains(c.model)) << c.tokens;
        // Exactly one encoder may run per call; a second timing key would mean that two were
        // tried.
        EXPECT_EQ(result.timings.count("Albert") + result.timings.count("Albert_8") + result.timings.count("Albert_16"),
                  1u);
        EXPECT_EQ(result.predictedDurations, std::vector<std::int32_t>(static_cast<std::size_t>(c.tokens), 3));
        EXPECT_EQ(result.samples, echo(result.predictedDurations)) << c.tokens;
    }
}

// The tail on the GPU switches the fast vocoder on. The frame count, not the number of tokens,
// selects the decoder: 20 frames fit the first bucket, 22 need the second, and 42 exceed 40 and
// take the legacy stages.
TEST(KokoroAneV3Pipeline, FastVocoderTakesTheSmallestDecoderBucketAndFallsBackAboveTheLargest) {
    vd::test::TempDir dir;
    const Folders f = writeChain(dir.path(), Chain{});
    const KokoroAneV3Pipeline pipeline = build(f, KokoroAneComputeUnits::aneTailGpu());
    EXPECT_EQ(pipeline.decoderBuckets(), (std::vector<int>{20, 40}));
    ASSERT_TRUE(pipeline.source().has_value());
    const struct {
        std::vector<std::int32_t> ids;
        int frames;
        std::string decoder;  // empty: the legacy stages
    } cases[] = {
        {{0, 5, 7, 0}, 14, "Decoder_20"},
        {{0, 9, 9, 0}, 20, "Decoder_20"},  // exactly a bucket: every mask value 1
        {{0, 10, 10, 0}, 22, "Decoder_40"},
        {{0, 20, 20, 0}, 42, ""},
    };
    for (const auto& c : cases) {
        const auto result = pipeline.run(c.ids, style(), 1.0F, {});
        EXPECT_EQ(result.acousticFrames, c.frames);
        // The same expectation holds for either path, so padding left over from a bucket would
        // show as extra or zero samples.
        EXPECT_EQ(result.samples, echo(result.predictedDurations)) << c.frames;
        EXPECT_EQ(result.usedFastVocoder, !c.decoder.empty());
        const auto used = keys(result.timings);
        if (c.decoder.empty()) {
            EXPECT_EQ(used, (std::set<std::string>{"Albert_8", "PostAlbert", "Alignment", "Prosody", "Noise", "Vocoder",
                                                   "Tail"}));
        } else {
            // Three fast stages take the place of Noise, Vocoder and Tail; everything before them
            // is shared.
            EXPECT_EQ(used, (std::set<std::string>{"Albert_8", "PostAlbert", "Alignment", "Prosody", "NativeSource",
                                                   c.decoder, "SourceGenerator"}));
        }
    }
}

// Covers the two input forms, the three output names and the two places of the flexible dimension
// in the weights. Outputs called audio or waveform are the finished samples, while x_pre still has
// to pass through the tail.
TEST(KokoroAneV3Pipeline, SourceGeneratorFormsAndOutputs) {
    const struct {
        std::string inputs, output, weightsShape;
        bool tail;
    } cases[] = {
        {"features", "audio", "", false},        {"ref_s", "audio", "", false},
        {"ref_s", "waveform", "", false},        {"ref_s", "x_pre", "", true},
        {"ref_s", "audio", "[1, 1, -1]", false}, {"ref_s", "audio", "[1, -1, 1]", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inputs + " " + c.output + " " + c.weightsShape);
        vd::test::TempDir dir;
        Chain chain;
        chain.albertBuckets = {8};
        chain.decoderBuckets = {20};
        chain.generatorInputs = c.inputs;
        chain.generatorOutput = c.output;
        chain.weightsShape = c.weightsShape;
        const KokoroAneV3Pipeline pipeline = build(writeChain(dir.path(), chain), KokoroAneComputeUnits::aneTailGpu());
        const auto result = pipeline.run(std::vector<std::int32_t>{0, 5, 7, 0}, style(), 1.0F, {});
        // A run that ends in the tail still counts as fast, because its decoder and generator did
        // the work before it.
        EXPECT_TRUE(result.usedFastVocoder);
        EXPECT_EQ(result.samples, echo(result.predictedDurations));
        EXPECT_EQ(result.timings.contains("Tail"), c.tail);
    }
}

TEST(KokoroAneV3Pipeline, LengthenedPausesAreSilencedOnBothPaths) {
    vd::test::TempDir dir;
    const Folders f = writeChain(dir.path(), Chain{});
    // Token 2 is a pause asked to last 12 frames: durations 1, 5, 12, 7, 1;
    // frames 7 ..< 17 (one short of each edge of the pause) are silent.
    const std::vector<KokoroAnePauses::Span> pauses{{{2, 3}, 12, {1, 2}}};
    const std::vector<std::int32_t> ids{0, 5, 3, 7, 0};
    std::set<int> silent;
    for (int i = 7; i < 17; ++i) silent.insert(i);
    // Both pipelines use the same folders, so the second finds the buckets the first compiled.
    for (const auto& units : {KokoroAneComputeUnits::allAne(), KokoroAneComputeUnits::aneTailGpu()}) {
        const KokoroAneV3Pipeline pipeline = build(f, units);
        const auto result = pipeline.run(ids, style(), 1.0F, pauses);
        EXPECT_EQ(result.predictedDurations, (std::vector<std::int32_t>{1, 5, 12, 7, 1}));
        EXPECT_EQ(result.acousticFrames, 26);
        EXPECT_EQ(result.usedFastVocoder, units.tail == Units::cpuAndGPU);
        EXPECT_EQ(result.samples, echo(result.predictedDurations, silent));
    }
}

// Each case replaces the predicted durations by a fixed tensor, with two tokens as input. Values
// are rounded and raised to at least one frame, but a negative, non-finite or overlong value ends
// the run instead of being bent into range.
TEST(KokoroAneV3Pipeline, PredictedDurationsAreCheckedNotClamped) {
    const struct {
        std::string values;
        std::vector<std::int32_t> durations;  // empty: the run fails
        std::string error;
    } cases[] = {
        {"[[0.4, 1.5]]", {1, 2}, ""},
        {"[[-0.0, 2.5]]", {1, 3}, ""},
        {"[[1000.0, 1000.0]]", {1000, 1000}, ""},
        {"[[2000.0, 0.0]]", {2000, 1}, "cap"},
        {"[[2000.5, 1.0]]", {}, "Invalid predicted durations"},
        {"[[-0.001, 3.0]]", {}, "Invalid predicted durations"},
        {"[[float('nan'), 3.0]]", {}, "Invalid predicted durations"},
        {"[[float('inf'), 3.0]]", {}, "Invalid predicted durations"},
        {"[[0.0]]", {}, "Expected at least 2 acoustic frames"},
        {"[[3.0, 4.0, 5.0]]", {}, "Model output 'duration' holds 3 values, expected 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.values);
        vd::test::TempDir dir;
        Chain chain;
        chain.fast = false;
        chain.albertBuckets = {8};
        chain.duration = "torch.tensor(" + c.values + ")";
        const KokoroAneV3Pipeline pipeline = build(writeChain(dir.path(), chain), KokoroAneComputeUnits::allAne());
        // Two tokens need two durations. A single 0.0 becomes one frame and fails the minimum of
        // two frames; 3, 4 and 5 pass that minimum with 12 frames and fail on their count instead.
        const std::vector<std::int32_t> ids{0, 0};
        if (c.error.empty()) {
            const auto result = pipeline.run(ids, style(), 1.0F, {});
            EXPECT_EQ(result.predictedDurations, c.durations);
            // Holds at the limit too: 1000 + 1000 = 2000 frames is still accepted.
            EXPECT_EQ(result.samples.size(), 600u * static_cast<std::size_t>(result.acousticFrames));
        } else if (c.error == "cap") {
            try {
                (void)pipeline.run(ids, style(), 1.0F, {});
                ADD_FAILURE() << "no error";
            } catch (const KokoroAneError& e) {
                // This limit concerns the total: 2000 passes as a single duration, but the other
                // token's 0.0 is raised to 1 and the sum becomes 2001. It is reported as a
                // KokoroAneError, not as a V3 error.
                EXPECT_EQ(e.code(), KokoroAneError::Code::acousticFramesExceedCap);
                EXPECT_NE(std::string(e.what()).find("2001"), std::string::npos) << e.what();
            }
        } else {
            EXPECT_EQ(v3ErrorOf([&] { (void)pipeline.run(ids, style(), 1.0F, {}); }),
                      std::make_pair(invalidInput, c.error));
        }
    }
    // An empty duration output means no frames at all.
    vd::test::TempDir dir;
    Chain chain;
    chain.fast = false;
    chain.albertBuckets = {8};
    chain.duration = "torch.zeros(1, 0)";
    const KokoroAneV3Pipeline pipeline = build(writeChain(dir.path(), chain), KokoroAneComputeUnits::allAne());
    EXPECT_EQ(v3ErrorOf([&] {
                  (void)pipeline.run(std::vector<std::int32_t>{0, 0}, style(), 1.0F, {});
              }),
              std::make_pair(invalidInput, std::string("Expected at least 2 acoustic frames")));
}

TEST(KokoroAneV3Pipeline, BadModelOutputsFailWithTheirNameAndThePipelineStaysUsable) {
    // The initialisers name only the fields that differ, in the order Chain declares them, as the
    // language requires. The two tail cases let the generator return x_pre, since the fast path
    // reaches the tail only then. For the narrow bucket, 8 x 300 = 2400 values cannot cover four
    // tokens of 768, which need 3072.
    const struct {
        std::string what;
        Chain chain;
        std::pair<KokoroAneV3Error::Code, std::string> error;
    } cases[] = {
        {"short audio",
         {.tailAudio = "x_pre.float().reshape(1, -1).repeat_interleave(300, dim=1)[:, 1:]",
          .generatorInputs = "ref_s",
          .generatorOutput = "x_pre"},
         {invalidInput, "Invalid audio output"}},
        {"infinite sample",
         {.tailAudio = "torch.cat([torch.tensor([[float('inf')]]), "
                       "x_pre.float().reshape(1, -1).repeat_interleave(300, dim=1)[:, 1:]], dim=1)",
          .generatorInputs = "ref_s",
          .generatorOutput = "x_pre"},
         {invalidInput, "Invalid audio output"}},
        {"no N", {.prosodyN = false}, {missingOutput, "N"}},
        {"short bucket output",
         {.bucketWidth = "300"},
         {invalidInput, "Model output 'bert_dur' holds 2400 values, expected 3072"}},
        {"float32 features", {.featuresType = "float32"}, {invalidInput, "Invalid resize shape"}},
        {"no audio, waveform or x_pre", {.generatorOutput = "samples"}, {missingOutput, "x_pre"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vd::test::TempDir dir;
        Chain chain = c.chain;
        // One bucket of each kind is enough, and the small decoder bucket makes the longer run
        // below leave the fast path.
        chain.albertBuckets = {8};
        chain.decoderBuckets = {20};
        const KokoroAneV3Pipeline pipeline = build(writeChain(dir.path(), chain), KokoroAneComputeUnits::aneTailGpu());
        const std::vector<std::int32_t> ids{0, 5, 7, 0};
        EXPECT_EQ(v3ErrorOf([&] { (void)pipeline.run(ids, style(), 1.0F, {}); }), c.error);
        // Runs after a failure start afresh: a run long enough for the
        // legacy path still goes through the stages that work.
        if (c.what == "float32 features" || c.what == "no audio, waveform or x_pre") {
            // 42 frames exceed the only decoder bucket of 20, so neither the decoder nor the
            // generator runs. The other cases damage the encoder, prosody or tail, which the
            // legacy path needs as well.
            const auto result = pipeline.run(std::vector<std::int32_t>{0, 20, 20, 0}, style(), 1.0F, {});
            EXPECT_EQ(result.samples, echo(result.predictedDurations));
        }
    }
}

// Each case breaks one limit and keeps the other inputs good, and all of them share one message.
// The values stand just outside the accepted range where there is one: 1 and 513 tokens, ids -1
// and 178.
TEST(KokoroAneV3Pipeline, RunRefusesBadInputsWithoutTouchingTheModels) {
    vd::test::TempDir dir;
    Chain chain;
    chain.fast = false;
    chain.albertBuckets = {8};
    const KokoroAneV3Pipeline pipeline = build(writeChain(dir.path(), chain), KokoroAneComputeUnits::allAne());
    const std::vector<float> good = style();
    std::vector<float> nanStyle = good;
    // Index 200 lies beyond the first 128 values, so checking only the front half of the style
    // would miss it.
    nanStyle[200] = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> shortStyle(good.begin(), good.end() - 1);
    // The speed limit follows from the float16 input it is written to, whose largest finite value
    // is 65504.
    const struct {
        std::string what;
        std::vector<std::int32_t> ids;
        std::vector<float> style;
        float speed;
    } cases[] = {
        {"one id", {0}, good, 1.0F},
        {"513 ids", std::vector<std::int32_t>(513, 1), good, 1.0F},
        {"id -1", {0, -1, 0}, good, 1.0F},
        {"id 178", {0, 178, 0}, good, 1.0F},
        {"NaN style", {0, 1, 0}, nanStyle, 1.0F},
        {"255 style values", {0, 1, 0}, shortStyle, 1.0F},
        {"speed 0", {0, 1, 0}, good, 0.0F},
        {"speed 65505", {0, 1, 0}, good, 65505.0F},
        {"speed NaN", {0, 1, 0}, good, std::numeric_limits<float>::quiet_NaN()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            v3ErrorOf([&] { (void)pipeline.run(c.ids, c.style, c.speed, {}); }),
            std::make_pair(invalidInput,
                           std::string("Expected 2...512 valid tokens, finite 256-value style and positive speed")))
            << c.what;
    }
    // The bounds themselves pass: 512 ids (above every bucket), id 177.
    std::vector<std::int32_t> longest(512, 0);
    longest[1] = 177;
    EXPECT_EQ(pipeline.run(longest, good, 65504.0F, {}).predictedDurations.size(), 512u);

    // The token is cancelled before the run begins. The inputs are valid, so the cancellation is
    // what ends the run, with its own exception type.
    vd::exec::CancelToken cancel;
    cancel.cancel();
    EXPECT_THROW((void)pipeline.run(std::vector<std::int32_t>{0, 1, 0}, good, 1.0F, {}, cancel),
                 vd::exec::CancelledError);
}

TEST(KokoroAneV3Pipeline, ConstructionNeedsItsBucketsModelsAndFastVocoderFiles) {
    // Each call writes a fresh chain, damages it and reports how construction fails. The buckets
    // have not been compiled at that point, so removing a package removes the bucket's only form.
    const auto failure = [](const std::function<void(const Folders&)>& damage, const KokoroAneComputeUnits& units) {
        vd::test::TempDir dir;
        Chain chain;
        chain.albertBuckets = {8};
        chain.decoderBuckets = {20};
        const Folders f = writeChain(dir.path(), chain);
        damage(f);
        return v3ErrorOf([&] { (void)build(f, units); });
    };
    const auto gpuTail = KokoroAneComputeUnits::aneTailGpu();
    EXPECT_EQ(failure([](const Folders& f) { fs::remove_all(f.fast / "KokoroAlbert_8.mlpackage"); }, gpuTail),
              std::make_pair(missingModel, std::string("Static buckets")));
    // Missing decoder buckets give the same payload as missing encoder buckets; the payload does
    // not tell which kind is absent.
    EXPECT_EQ(failure([](const Folders& f) { fs::remove_all(f.decoder / "KokoroDecoderPre_20.mlpackage"); }, gpuTail),
              std::make_pair(missingModel, std::string("Static buckets")));
    // The tail is needed even where the fast vocoder produces the audio, since longer runs and
    // x_pre generators still use it.
    EXPECT_EQ(failure([](const Folders& f) { fs::remove_all(f.base / "KokoroTail_v2.mlmodelc"); }, gpuTail),
              std::make_pair(missingModel, std::string("KokoroTail_v2")));
    EXPECT_EQ(failure([](const Folders& f) { fs::remove_all(f.fast / "KokoroSourceGenerator.mlmodelc"); }, gpuTail),
              std::make_pair(missingModel, std::string("KokoroSourceGenerator")));

    // Without the native source file the file error itself ends construction;
    // with the tail off the GPU the fast files are not looked at.
    vd::test::TempDir dir;
    Chain chain;
    chain.albertBuckets = {8};
    chain.decoderBuckets = {20};
    const Folders f = writeChain(dir.path(), chain);
    fs::remove(f.fast / "native-source.json");
    // With the decoder folder gone as well, the build with the tail on the CPU would fail if it
    // looked for any decoder bucket.
    fs::remove_all(f.decoder);
    EXPECT_ANY_THROW((void)build(f, gpuTail));
    EXPECT_NO_THROW((void)build(f, KokoroAneComputeUnits::aneTailCpu()));
}

TEST(KokoroAneV3Pipeline, HalfWrittenOrBrokenBundlesAreRebuiltFromTheirPackage) {
    vd::test::TempDir dir;
    Chain chain;
    chain.fast = false;
    chain.albertBuckets = {8};
    const Folders f = writeChain(dir.path(), chain);
    const fs::path bundle = f.fast / "KokoroAlbert_8.mlmodelc";
    // Opens a new pipeline each time, because the bundles are checked and rebuilt during
    // construction, and runs it to show that the model really loads. The ids 0, 2, 0 give the
    // durations 1, 2, 1.
    const auto works = [&] {
        const KokoroAneV3Pipeline pipeline = build(f, KokoroAneComputeUnits::allAne());
        return pipeline.run(std::vector<std::int32_t>{0, 2, 0}, style(), 1.0F, {}).predictedDurations ==
               std::vector<std::int32_t>{1, 2, 1};
    };
    // The first call also compiles the package, which creates the bundle that the steps below
    // damage.
    ASSERT_TRUE(works());

    // Interrupted before its model was written.
    ASSERT_TRUE(fs::remove(bundle / "model.pt"));
    ASSERT_TRUE(works());
    EXPECT_TRUE(fs::exists(bundle / "model.pt"));
    // Complete in name only: the model inside does not load.
    std::ofstream(bundle / "model.pt", std::ios::trunc) << "not a model";
    // The bundle has all its files here, so the fault only shows when the model is loaded; the
    // pipeline then has to go back to the package.
    ASSERT_TRUE(works());
    // A stray file in the bundle's place.
    fs::remove_all(bundle);
    std::ofstream(bundle) << "x";
    ASSERT_TRUE(works());

    // Without the package a broken bundle's own load error is reported;
    // a half-written one (still listed as a bucket) is a missing model.
    std::ofstream(bundle / "model.pt", std::ios::trunc) << "not a model";
    fs::remove_all(f.fast / "KokoroAlbert_8.mlpackage");
    // The bundle is deleted although nothing can replace it, as the next check shows; it has to be
    // created anew for the half-written case.
    EXPECT_THROW((void)build(f, KokoroAneComputeUnits::allAne()), vd::ml::ModelError);
    EXPECT_FALSE(fs::exists(bundle));
    fs::create_directories(bundle);
    std::ofstream(bundle / "coremldata.bin") << "half";
    // The folder name alone makes 8 a bucket, so the error names that model and not the missing
    // static buckets.
    EXPECT_EQ(v3ErrorOf([&] { (void)build(f, KokoroAneComputeUnits::allAne()); }),
              std::make_pair(missingModel, std::string("KokoroAlbert_8")));
}

TEST(KokoroAneV3Pipeline, ModelsGetTheirStagesComputeUnits) {
    vd::test::TempDir dir;
    Chain chain;
    chain.albertBuckets = {8};
    chain.decoderBuckets = {20};
    KokoroAneComputeUnits units = KokoroAneComputeUnits::aneTailGpu();
    // Gives prosody a setting unlike its neighbours, so a model that took another stage's units
    // would be noticed.
    units.prosody = Units::cpuOnly;
    const KokoroAneV3Pipeline pipeline = build(writeChain(dir.path(), chain), units);
    // The keys are the names used for the timings. The base stages allow low-precision
    // accumulation on the GPU, while the encoder and decoder buckets and the source generator do
    // not.
    const struct {
        std::string key;
        Units units;
        bool lowPrecision;
    } cases[] = {
        {"Albert", units.albert, true},
        {"Prosody", Units::cpuOnly, true},
        {"Tail", Units::cpuAndGPU, true},
        {"Albert_8", Units::cpuAndNeuralEngine, false},
        {"Decoder_20", Units::cpuAndNeuralEngine, false},
        {"SourceGenerator", Units::cpuAndGPU, false},
    };
    for (const auto& c : cases) {
        const auto model = pipeline.model(c.key);
        // Ends the test on an unknown key before the pointer is used.
        ASSERT_NE(model, nullptr) << c.key;
        EXPECT_EQ(model->configuration().computeUnits, c.units) << c.key;
        EXPECT_EQ(model->configuration().allowLowPrecisionAccumulationOnGPU, c.lowPrecision) << c.key;
    }
}

// All entries are folders, so only the names can decide. 64 exists in both forms and counts once,
// and the order is numeric: as text, 128 would come before 64.
TEST(KokoroAneV3Pipeline, BucketsAreReadFromTheFolderNames) {
    vd::test::TempDir dir;
    for (const char* name : {"KokoroAlbert_64.mlpackage", "KokoroAlbert_64.mlmodelc", "KokoroAlbert_8.mlmodelc",
                             "KokoroAlbert_128.mlpackage", "KokoroAlbert_.mlpackage", "KokoroAlbert_x1.mlmodelc",
                             "KokoroAlbert_16.json", "KokoroAlbert_0.mlpackage", "KokoroAlbert_-4.mlpackage",
                             "KokoroAlbert_99999999999.mlpackage", "KokoroDecoderPre_32.mlpackage"})
        fs::create_directories(dir / name);
    EXPECT_EQ(KokoroAneV3Pipeline::buckets(dir.path(), "KokoroAlbert_"), (std::vector<int>{8, 64, 128}));
    EXPECT_EQ(KokoroAneV3Pipeline::buckets(dir.path(), "KokoroDecoderPre_"), (std::vector<int>{32}));
    // A missing folder is an error, unlike a folder without matching names.
    EXPECT_THROW((void)KokoroAneV3Pipeline::buckets(dir / "missing", "KokoroAlbert_"), fs::filesystem_error);
}

// The chain with random weights of real layers in the legacy tail and the
// fast source generator (per-frame linear synthesis under the style, a
// convolution over the harmonics), written again as Core ML programs,
// bundles and packages alike: both vocoder paths give the same samples from
// both forms.
TEST(KokoroAneV3ProgramForm, BothFormsSpeakAlikeOnBothVocoderPaths) {
    using vd::ml::test::TensorSpec;
    vd::test::TempDir dir;
    // Writes the echo chain first; the two calls below replace only the model.pt of the tail and
    // the generator, so their metadata stays and the new models must keep the same input names.
    const Folders f = writeChain(dir / "torch", Chain{});
    // The linear layer turns each pitch value into 300 samples, the same count as the echo tail,
    // so the length check in run still holds.
    vd::ml::test::saveModuleWithTensors(f.base / "KokoroTail_v2.mlmodelc/model.pt", R"(
def forward(self, x_pre: Tensor) -> Dict[str, Tensor]:
    frames = x_pre.float().reshape([-1, 1]) * 0.01
    return {'audio': torch.tanh(torch.linear(frames, self.synth, self.bias)).reshape([1, -1])}
)",
                                        {{"synth", TensorSpec{.shape = {300, 1}, .seed = 1, .scale = 1.0}},
                                         {"bias", TensorSpec{.shape = {300}, .seed = 2, .scale = 0.2}}});
    // The harmonics have 60 n + 1 frames. The last one is dropped and the rest averaged in groups
    // of 60, which leaves one value per pitch value to add to the features.
    vd::ml::test::saveModuleWithTensors(f.fast / "KokoroSourceGenerator.mlmodelc/model.pt", R"(
def forward(self, features: Tensor, har: Tensor, style_timbre: Tensor) -> Dict[str, Tensor]:
    x = features.float().reshape([-1])
    n = x.size(0)
    h = torch.conv1d(har, self.harmonics)[0, 0, 0:60 * n].reshape([n, 60]).mean(1)
    frames = (x * 0.01 + h).reshape([-1, 1])
    style = torch.matmul(style_timbre.float(), self.style)
    return {'audio': torch.tanh(torch.linear(frames, self.synth) + style).reshape([1, -1])}
)",
                                        {{"harmonics", TensorSpec{.shape = {1, 22, 1}, .seed = 3, .scale = 0.5}},
                                         {"synth", TensorSpec{.shape = {300, 1}, .seed = 4, .scale = 1.0}},
                                         {"style", TensorSpec{.shape = {128, 300}, .seed = 5, .scale = 0.1}}});
    vd::ml::test::ProgramTwinOptions options;
    // The example inputs have to agree with each other: 4 pitch values need 60 x 4 + 1 = 241
    // harmonic frames, or the reshape in the generator would fail.
    auto& generator = options.examples["fast/KokoroSourceGenerator.mlmodelc"][""];
    generator.emplace("features", vd::ml::MultiArray({1, 1, 4}, vd::ml::DataType::float32));
    generator.emplace("har", vd::ml::MultiArray({1, 22, 241}, vd::ml::DataType::float32));
    // The program forms are written before the first pipeline is built, while the torch buckets
    // are still packages only, so their programs are compiled separately later.
    ASSERT_GE(vd::ml::test::writeProgramTwinSet(dir / "torch", dir / "program", options), 10);
    const Folders program{dir / "program/ANE", dir / "program/fast", dir / "program/decoder"};
    const KokoroAneV3Pipeline theirs = build(f, KokoroAneComputeUnits::aneTailGpu());
    const KokoroAneV3Pipeline ours = build(program, KokoroAneComputeUnits::aneTailGpu());
    for (const bool fast : {true, false}) {
        SCOPED_TRACE(fast);
        // The first ids give 14 frames and fit a decoder bucket; the second give 42, more than the
        // largest bucket of 40, and take the legacy path.
        const std::vector<std::int32_t> ids =
            fast ? std::vector<std::int32_t>{0, 5, 7, 0} : std::vector<std::int32_t>{0, 20, 20, 0};
        const auto reference = theirs.run(ids, style(), 1.0F, {});
        const auto result = ours.run(ids, style(), 1.0F, {});
        EXPECT_EQ(reference.usedFastVocoder, fast);
        EXPECT_EQ(result.usedFastVocoder, fast);
        EXPECT_EQ(result.predictedDurations, reference.predictedDurations);
        ASSERT_FALSE(reference.samples.empty());
        ASSERT_EQ(result.samples.size(), reference.samples.size());
        float worst = 0, spread = 0;
        for (std::size_t i = 0; i < reference.samples.size(); ++i) {
            worst = std::max(worst, std::abs(result.samples[i] - reference.samples[i]));
            spread = std::max(spread, std::abs(reference.samples[i] - reference.samples[0]));
        }
        EXPECT_LT(worst, 1e-5F);
        // Makes sure the reference audio really varies. Without this, two silent or constant
        // outputs would pass the comparison above.
        EXPECT_GT(spread, 0.1F);
    }
}
