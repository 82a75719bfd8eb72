/*
 * Builds the in-memory pack and the scripted model functions that the small-pack tests run instead
 * of real networks. The constructor lays out one state shared by prefill and generate, then gives
 * generate and the codec model answers computed from their inputs, so a test can read a call's
 * position, phase and history back out of its outputs. A codec step written once serves both
 * forms: fused into generate, or as a model of its own. The precision argument decides which of
 * the two is wired into the model set.
 */
#include "tests/speech/TTS/PocketTTS/Small/ScriptedModels.hpp"

#include <random>

#include "speech/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.hpp"

namespace vd::test::small {

using vd::ml::DataType;
using vd::ml::DictionaryFeatureProvider;
using vd::ml::MultiArray;
using vd::speech::PocketTtsSmallMimiPrecision;

// Copying stops at the shorter of the two: shape {1, 1} with three values keeps the first and
// drops the rest.
MultiArray floatArray(std::vector<std::int64_t> shape, const std::vector<float>& values, DataType type) {
    MultiArray array(std::move(shape), type);
    for (std::size_t i = 0; i < values.size() && static_cast<std::int64_t>(i) < array.count(); ++i)
        array.set(static_cast<std::int64_t>(i), values[i]);
    return array;
}

// A negative count takes the whole array; any other must not exceed the array's own count, since
// the loop does not clamp it.
std::vector<float> valuesOf(const MultiArray& array, std::int64_t count) {
    if (count < 0) count = array.count();
    std::vector<float> out;
    for (std::int64_t i = 0; i < count; ++i) out.push_back(static_cast<float>(array.get(i)));
    return out;
}

// The vocabulary size comes from the trained tokenizer and goes into both arch and the table's row
// count, so the ids it encodes stay within the table.
std::shared_ptr<vd::speech::PocketTtsSmallConstants> memoryPack(const Geometry& g) {
    const int vocabulary = trainedVocabularySize();
    auto arch = archJson(g, vocabulary).get<vd::speech::PocketTtsSmallArch>();
    auto state = stateJson(g).get<vd::speech::PocketTtsSmallStateInfo>();
    // The fixed seed gives every pack of one geometry the same table, so runs over separate packs
    // can be compared.
    std::mt19937 engine(5);
    std::normal_distribution<float> normal(0.0f, 0.5f);
    std::vector<float> bos(static_cast<std::size_t>(g.ldim));
    // Each element differs (0.5, 1.5, 2.5, ...), so a shifted or reordered copy shows.
    for (std::size_t i = 0; i < bos.size(); ++i) bos[i] = static_cast<float>(i) + 0.5f;
    std::vector<float> table(static_cast<std::size_t>(vocabulary) * static_cast<std::size_t>(g.dModel));
    for (auto& v : table) v = normal(engine);
    return std::make_shared<vd::speech::PocketTtsSmallConstants>(
        vd::speech::PocketTtsSmallConstants{std::move(arch),
                                            std::move(state),
                                            std::move(bos),
                                            std::move(table),
                                            vd::speech::SentencePieceTokenizer(trainedTokenizer()),
                                            {},
                                            {},
                                            "constants_bin",
                                            "voices"});
}

namespace {

vd::ml::FeatureDescription described(const std::string& name, std::vector<std::int64_t> shape) {
    vd::ml::FeatureDescription feature;
    feature.name = name;
    feature.dataType = DataType::float32;
    feature.shape = std::move(shape);
    return feature;
}

}  // namespace

ScriptedPack::ScriptedPack(const Geometry& g, PocketTtsSmallMimiPrecision precision)
    : geometry(g), constants(memoryPack(g)) {
    // Both models hand out this same object from makeState, so buffers added below are seen
    // through either one.
    state = generate->state;
    prefill->state = state;
    for (int i = 0; i < g.layers; ++i)
        for (const char* kind : {"k_cache", "v_cache"})
            state->buffers.emplace(kind + std::to_string(i),
                                   MultiArray({1, g.kvCacheLen, g.kvHeads, g.headDim}, DataType::float16));
    state->buffers.emplace("mimi_ring", MultiArray({g.mimiCapacity, g.mimiDim}, DataType::float16));

    const auto ldim = g.ldim;
    const auto frame = g.frameSize;
    const auto codec = [frame](const Inputs& in, DictionaryFeatureProvider& out) {
        const auto& phase = in.at("phase");
        // Stays -1 when no phase element is exactly 1.
        float which = -1;
        for (std::int64_t i = 0; i < phase.count(); ++i)
            if (phase.get(i) == 1.0) which = static_cast<float>(i);
        auto conv = valuesOf(in.at("conv"));
        for (auto& v : conv) v += 1;
        // The separate codec declares no position input, so its audio starts with -1 instead.
        const float position = in.contains("position") ? static_cast<float>(in.at("position").get(0)) : -1.0f;
        // A constant level makes a gain readable from the output: a sample of 0.125 was scaled by
        // 0.5. The first two samples are overwritten as markers, so a frame needs at least two.
        std::vector<float> audio(static_cast<std::size_t>(frame), 0.25f);
        audio[0] = position;
        audio[1] = which;
        out.set("audio", floatArray({1, 1, frame}, audio));
        out.set("conv_out", floatArray(in.at("conv").shape(), conv));
    };
    // Captures this, so eosLogit is looked up at each call and may be set after construction; the
    // pack must stay at its address while the models are used.
    generate->answer = [this, ldim, codec, precision](const Inputs& in) {
        std::vector<float> latent(static_cast<std::size_t>(ldim));
        for (std::int64_t i = 0; i < ldim; ++i)
            latent[static_cast<std::size_t>(i)] =
                static_cast<float>(in.at("sequence").get(i) + in.at("latent_init").get(i));
        const float position = static_cast<float>(in.at("position").get(0));
        DictionaryFeatureProvider out{{"latent_final", floatArray({1, ldim}, latent)},
                                      {"is_eos", floatArray({1, 1}, {eosLogit ? eosLogit(position) : -10.0f})}};
        if (precision == PocketTtsSmallMimiPrecision::fp16Fused) codec(in, out);
        return out;
    };
    mimi->answer = [codec](const Inputs& in) {
        DictionaryFeatureProvider out;
        codec(in, out);
        // The ring comes back unchanged, while conv grows by one per call: fed back from 0, it
        // reads 3 after three calls.
        out.set("ring_out", in.at("ring"));
        return out;
    };
    mimi->desc.inputs = {described("latent", {1, ldim}), described("phase", {1, g.phases()}),
                         described("conv", {1, g.mimiDim, g.convKernel - 1}),
                         described("ring", {g.mimiCapacity, g.mimiDim})};
    mimi->desc.outputs = {described("audio", {1, 1, frame}), described("conv_out", {1, g.mimiDim, g.convKernel - 1}),
                          described("ring_out", {g.mimiCapacity, g.mimiDim})};

    models.mimiPrecision = precision;
    models.prefill = prefill;
    if (precision == PocketTtsSmallMimiPrecision::fp16Fused) {
        models.generateDecode = generate;
    } else {
        models.generate = generate;
        models.mimiDecoder = mimi;
    }
    // Generate supplies the state in both forms, even where it is wired in as generateDecode.
    models.stateSource = generate;
}

}  // namespace vd::test::small
