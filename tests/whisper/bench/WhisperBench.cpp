// Speed of the work around the models, with models that answer at once:
//
//   BM_DecodingLoop      one 30 s window of a Whisper-sized decoder
//                        (51,865 logits, a 1,536 × 224 key and value cache,
//                        1,500 encoder frames): logit filters with the
//                        timestamp rules, greedy sampling, cache and
//                        alignment updates. "tokens_per_s" is the loop's
//                        rate per second of wall-clock time (the
//                        benchmark runs on real time, not CPU time);
//                        "cache_share" the part of it spent copying
//                        cache updates, and "tokens_per_s_no_cache" the rate
//                        with those copies taken out. Aim: ≥ 20,000 tokens/s.
//   BM_CacheUpdate       the cache copy of one token on its own.
//   BM_Features30s       30 s of samples made into the mel model's input and
//                        run through the feature extractor. Aim: ≤ 3 ms.
//
// All run on the calling thread only.

#include <benchmark/benchmark.h>

#include "tests/whisper/support/ScriptedModels.hpp"
#include "whisper/Core/Audio/AudioProcessor.hpp"
#include "whisper/Core/FeatureExtractor.hpp"
#include "whisper/Core/Models/DecodingOptions.hpp"
#include "whisper/Core/TextDecoder.hpp"
#include "whisper/Core/Text/TokenSampler.hpp"
#include "whisper/ThessicCore/Logging.hpp"

#include <cmath>
#include <vector>

namespace {

using namespace vd::whisper;
using vd::ml::DataType;
using vd::ml::MultiArray;

constexpr std::int64_t kVocabulary = 51865;
constexpr std::int64_t kCacheWidth = 1536;
constexpr std::int64_t kCacheLength = 224;
constexpr std::int64_t kFrames = 1500;
constexpr std::int64_t kWindowSamples = 480000;

// The ids of the multilingual vocabulary; text and words are not needed.
class SizedTokenizer : public WhisperTokenizer {
public:
    SizedTokenizer() {
        for (Token t = special_.englishToken; t < special_.englishToken + 99; ++t) languages_.insert(t);
    }
    std::vector<Token> encode(const std::string&) const override { return {}; }
    std::string decode(const std::vector<Token>&) const override { return {}; }
    std::optional<Token> convertTokenToId(const std::string&) const override { return std::nullopt; }
    std::optional<std::string> convertIdToToken(Token) const override { return std::nullopt; }
    const SpecialTokens& specialTokens() const override { return special_; }
    const std::set<Token>& allLanguageTokens() const override { return languages_; }
    WordSplit splitToWordTokens(const std::vector<Token>&) const override { return {}; }

private:
    SpecialTokens special_;
    std::set<Token> languages_;
};

// Segments of a timestamp, six words and a closing timestamp, one second each.
Token scripted(std::int64_t position, const SpecialTokens& special) {
    const std::int64_t k = std::max<std::int64_t>(0, position - 3);
    const std::int64_t segment = k / 8, j = k % 8;
    if (j == 0) return special.timeTokenBegin + segment * 50;
    if (j == 7) return special.timeTokenBegin + segment * 50 + 49;
    return 1000 + k;
}

void BM_DecodingLoop(benchmark::State& state) {
    Logging::shared().setLogLevel(Logging::LogLevel::none);
    auto tokenizer = std::make_shared<SizedTokenizer>();
    const SpecialTokens special = tokenizer->specialTokens();
    auto model = std::make_shared<test::ScriptedDecoderModel>(
        test::ScriptedDecoderModel::Shape{.vocabulary = kVocabulary,
                                          .cacheWidth = kCacheWidth,
                                          .cacheLength = kCacheLength,
                                          .frames = kFrames,
                                          .reuseOutputs = true},
        [special](const test::DecoderStep& step) { return scripted(step.position, special); });
    TextDecoder decoder;
    decoder.setModel(model);
    decoder.setTokenizer(tokenizer);
    decoder.setModelMultilingual(true);
    const MultiArray encoderOutput({1, 1, 1, kFrames}, DataType::float16);
    const auto options = DecodingOptions::defaults();
    const std::vector<Token> prompt{special.startOfTranscriptToken, special.englishToken, special.transcribeToken,
                                    special.timeTokenBegin};

    double tokens = 0, cacheSeconds = 0, loopSeconds = 0, modelSeconds = 0, filterSeconds = 0, samplingSeconds = 0;
    // Like a transcription: the inputs are made once and reset per window.
    auto inputs = decoder.prepareDecoderInputs(prompt);
    decoder.prefillDecoderInputs(*inputs, options);
    const auto prefilled = static_cast<std::int64_t>(inputs->getCacheLength().get(0));
    for (auto _ : state) {
        inputs->reset(prefilled, options.sampleLength);
        GreedyTokenSampler sampler(Half::fromFloat(0.0f), special.endToken, options);
        const auto result = decoder.decodeText(encoderOutput, *inputs, sampler, options, nullptr);
        tokens += static_cast<double>(result.timings->totalDecodingLoops);
        cacheSeconds += result.timings->decodingKvCaching;
        loopSeconds += result.timings->decodingLoop;
        modelSeconds += result.timings->decodingPredictions;
        filterSeconds += result.timings->decodingFiltering;
        samplingSeconds += result.timings->decodingSampling;
        benchmark::DoNotOptimize(result.tokens.data());
    }
    state.counters["tokens_per_s"] = benchmark::Counter(tokens, benchmark::Counter::kIsRate);
    const auto share = [&](double seconds) { return loopSeconds > 0 ? seconds / loopSeconds : 0.0; };
    state.counters["cache_share"] = share(cacheSeconds);
    state.counters["model_share"] = share(modelSeconds);
    state.counters["filter_share"] = share(filterSeconds);
    state.counters["sampling_share"] = share(samplingSeconds);
    state.counters["tokens_per_s_no_cache"] = benchmark::Counter(
        tokens * loopSeconds / std::max(loopSeconds - cacheSeconds, 1e-12), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodingLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CacheUpdate(benchmark::State& state) {
    MultiArray keys({1, kCacheWidth, 1, kCacheLength}, DataType::float16);
    MultiArray values({1, kCacheWidth, 1, kCacheLength}, DataType::float16);
    const MultiArray keySlice({1, kCacheWidth, 1, 1}, DataType::float16);
    const MultiArray valueSlice({1, kCacheWidth, 1, 1}, DataType::float16);
    std::int64_t position = 0;
    for (auto _ : state) {
        TextDecoding::updateKVCache(keys, keySlice, values, valueSlice, position);
        position = (position + 1) % kCacheLength;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CacheUpdate);

// A mel model that answers at once.
class InstantMelModel : public vd::ml::Model {
public:
    InstantMelModel() : mel_({1, 80, 1, 3000}, DataType::float16) {
        description_.inputs = {{"audio", DataType::float32, std::vector<std::int64_t>{kWindowSamples}}};
        description_.outputs = {
            {"melspectrogram_features", DataType::float16, std::vector<std::int64_t>{1, 80, 1, 3000}}};
    }
    const vd::ml::ModelDescription& description() const override { return description_; }
    const vd::ml::ModelConfiguration& configuration() const override { return configuration_; }
    vd::ml::DictionaryFeatureProvider predict(const vd::ml::FeatureProvider&,
                                              const vd::ml::PredictionOptions&) override {
        return vd::ml::DictionaryFeatureProvider({{"melspectrogram_features", mel_}});
    }

private:
    vd::ml::ModelDescription description_;
    vd::ml::ModelConfiguration configuration_;
    MultiArray mel_;
};

void BM_Features30s(benchmark::State& state) {
    std::vector<float> audio(kWindowSamples);
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
    FeatureExtractor extractor;
    extractor.setModel(std::make_shared<InstantMelModel>());
    for (auto _ : state) {
        const auto input = AudioProcessor::padOrTrimAudio(audio, 0, kWindowSamples);
        const auto features = extractor.logMelSpectrogram(*input);
        benchmark::DoNotOptimize(features->data());
    }
}
BENCHMARK(BM_Features30s)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
