// The pipeline's own work on long audio with instant fake models: window
// planning, feature handling, the decoding loop, merging and seam repair.
// Reports the real-time factor for pool sizes 1, 2 and 4.

#include "../FakeModels.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace vd::speech;
using namespace vd::speech::test;

JointAnswer markerScript(int, float marker, int last) {
    const int token = static_cast<int>(marker + 0.5f);
    if (token > 0 && token != last) return JointAnswer{token, 0.95f, 1};
    return JointAnswer{8192, 0.9f, 1};
}

std::vector<float> tenMinutes() {
    std::vector<float> audio(16000 * 600, 0.0f);
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = 0.01f * static_cast<float>((i * 7919) % 13) / 13.0f;
    for (std::size_t frame = 3; frame * 1280 < audio.size(); frame += 4) {
        audio[frame * 1280] = static_cast<float>(1 + (frame / 4) % 60);
    }
    return audio;
}

void BM_LongAudio(benchmark::State& state) {
    static const std::vector<float> audio = tenMinutes();
    AsrModels models = fakeModels(AsrModelVersion::v3, markerScript);
    for (const auto& model : {models.preprocessor, models.encoder, models.decoder, models.joint})
        std::static_pointer_cast<FakeModel>(model)->recording = false;
    AsrManager manager(ASRConfig({.parallelChunkConcurrency = static_cast<int>(state.range(0))}), std::move(models));
    std::size_t tokens = 0;
    for (auto _ : state) {
        TdtDecoderState decoderState(2);
        const auto result = manager.transcribe(audio, decoderState);
        tokens = result.tokenTimings->size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["tokens"] = static_cast<double>(tokens);
    state.counters["rtfx"] =
        benchmark::Counter(600.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LongAudio)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// The scans over the whole recording alone, by the number of blocks that
// run at once: the speech threshold of seam repair and the pause-aligned
// window starts.
void BM_EnergyScans(benchmark::State& state) {
    static const std::vector<float> audio = tenMinutes();
    const ChunkProcessor processor(ArrayAudioSampleSource::borrowing(audio), static_cast<std::int64_t>(audio.size()),
                                   AppLogger("ChunkProcessor"), 2.0, 1280, 0);
    const auto width = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(processor.adaptiveSpeechRmsThreshold(width));
        benchmark::DoNotOptimize(processor.silenceAlignedChunkStarts(239360, 207360, false, false, width));
    }
}
BENCHMARK(BM_EnergyScans)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
