// Figures of the two cache-aware streaming recognisers (not a test; it only
// prints them beside their targets and peers):
//
//   streaming_bench             the recognisers' own cost per chunk on one
//                               thread: a stream through models that answer
//                               at once, less the same model calls made alone
//   streaming_bench --mel       the Nemotron mel front end on 60 s, one
//                               thread, beside torchaudio
//   streaming_bench --end-to-end [threads [seconds]]
//                               real-size random-weight sets (Nemotron
//                               1120 ms, end of utterance 160 ms) on the
//                               first SECONDS (30) of the parity tests'
//                               speech, beside the python3-torch peer driving
//                               the same folders with its reference loop

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/Model.hpp"
#include "speech/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.hpp"
#include "speech/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"
#include "speech/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "tests/speech/ASR/Streaming/StreamingParity.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TinyModels.hpp"
#include "tests/support/TorchParity.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vd::speech;
using vd::ml::DataType;
using vd::ml::DictionaryFeatureProvider;
using vd::ml::MultiArray;
using vd::ml::test::saveModule;

// The clock's starting point is arbitrary, so only the difference of two readings means anything.
// Being steady, it isn't moved by changes to the system time. It serves the mel and end-to-end
// figures, which are compared with wall times taken in Python.
double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Processor time of the whole process, summed over its threads, so time spent waiting for a core
// is not counted. With several threads it can run faster than the wall clock, which is why
// overhead() first limits the models to one.
double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Wraps samples as 16 kHz mono float PCM, the form appendAudio takes. The samples are copied, so
// the source only has to live through the call. The count must fit in 32 bits.
vd::media::PcmBuffer pcmOf(const float* samples, std::size_t count) {
    auto buffer =
        *vd::media::PcmBuffer::make(*vd::media::AudioFormat::makeFloat(16000, 1), static_cast<std::uint32_t>(count));
    buffer.setFrameLength(static_cast<std::uint32_t>(count));
    std::copy(samples, samples + count, buffer.floatChannelData(0));
    return buffer;
}

// The fixed seed gives the same samples on every run with the same library, so figures from
// different runs can be compared.
std::vector<float> noise(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> value(0.0f, 0.1f);
    std::vector<float> out(count);
    for (auto& sample : out) sample = value(random);
    return out;
}

// ---- the recognisers' own cost ------------------------------------------------

// Models that answer at once: the encoder hands its caches back and numbers
// its frames; every frame emits one token (frame number mod 7, plus 1) and
// then a blank, two decoder steps a frame, as speech does.
constexpr const char* kEouEncoder =
    "def forward(self, audio_signal: Tensor, audio_length: Tensor, pre_cache: Tensor, cache_last_channel: Tensor,"
    " cache_last_time: Tensor, cache_last_channel_len: Tensor) -> Dict[str, Tensor]:\n"
    "    encoded = torch.arange(16).float().reshape([1, 1, 16]).repeat([1, 8, 1])\n"
    "    return {\"encoded_output\": encoded, \"new_pre_cache\": pre_cache, \"new_cache_last_channel\": "
    "cache_last_channel,\n"
    "            \"new_cache_last_time\": cache_last_time, \"new_cache_last_channel_len\": cache_last_channel_len}\n";
// Echoes the token it was fed into all 640 channels, so the joint can tell from any one of them
// which token came last.
constexpr const char* kEouDecoder =
    "def forward(self, targets: Tensor, target_length: Tensor, h_in: Tensor, c_in: Tensor) -> Dict[str, Tensor]:\n"
    "    return {\"decoder\": targets.float().reshape([1, 1, 1]).repeat([1, 640, 1]), \"h_out\": h_in, \"c_out\": "
    "c_in}\n";
// For frame 9 the wanted token is 9 % 7 + 1 = 3. If the decoder still holds 2, the answer is 3;
// once 3 has been fed back, the answer is 1026, the blank, and the frame ends. Neighbouring frames
// want different tokens, so the next frame emits again.
constexpr const char* kEouJoint =
    "def forward(self, encoder_step: Tensor, decoder_step: Tensor) -> Dict[str, Tensor]:\n"
    "    want = int(encoder_step[0, 0, 0].item()) % 7 + 1\n"
    "    token = 1026\n"
    "    if int(decoder_step[0, 0, 0].item()) != want:\n"
    "        token = want\n"
    "    return {\"token_id\": (torch.zeros([1]) + float(token)).int()}\n";

// Frame f carries f + 1, so frame 0 wants token 2 and frame 27 wants token 1. The last token of
// one chunk therefore differs from the first of the next, and each of the 28 frames costs its two
// steps, also across chunk borders.
constexpr const char* kNemotronEncoder =
    "def forward(self, mel: Tensor, mel_length: Tensor, cache_channel: Tensor, cache_time: Tensor, cache_len: Tensor)"
    " -> Dict[str, Tensor]:\n"
    "    encoded = torch.arange(28).float().reshape([1, 1, 28]).repeat([1, 16, 1]) + 1.0\n"
    "    return {\"encoded\": encoded, \"cache_channel_out\": cache_channel, \"cache_time_out\": cache_time,\n"
    "            \"cache_len_out\": cache_len}\n";
constexpr const char* kNemotronDecoder =
    "def forward(self, token: Tensor, token_length: Tensor, h_in: Tensor, c_in: Tensor) -> Dict[str, Tensor]:\n"
    "    return {\"decoder_out\": token.float().reshape([1, 1, 1]).repeat([1, 640, 1]), \"h_out\": h_in, \"c_out\": "
    "c_in}\n";
// The same choice as the other joint, given as scores: a single 1.0 among 1025 zeros marks the
// winner, and index 1024 is the blank.
constexpr const char* kNemotronJoint =
    "def forward(self, encoder: Tensor, decoder: Tensor) -> Dict[str, Tensor]:\n"
    "    want = int(encoder[0, 0, 0].item()) % 7 + 1\n"
    "    logits = torch.zeros([1, 1, 1, 1025])\n"
    "    if int(decoder[0, 0, 0].item()) != want:\n"
    "        logits[0, 0, 0, want] = 1.0\n"
    "    else:\n"
    "        logits[0, 0, 0, 1024] = 1.0\n"
    "    return {\"logits\": logits}\n";

// Ids run from 0 to count - 1 as string keys, each with a piece like "▁w12" (the escaped bytes are
// the word marker in UTF-8). The stub joints emit tokens 1 to 7, all of which are in the set.
std::string vocabulary(int count) {
    nlohmann::json pieces;
    for (int i = 0; i < count; ++i) pieces[std::to_string(i)] = "\xE2\x96\x81w" + std::to_string(i);
    return pieces.dump();
}

// The first figure is the recogniser's share with the model calls already subtracted, the second
// the model calls alone. The two add up to the measured cost of a chunk.
struct Cost {
    double perChunkMs;
    double modelsAloneMs;
    std::int64_t chunks;
};

// The same calls the recogniser makes for CHUNKS chunks of FRAMES frames
// (one encoder call, two decoder and joint steps a frame), made directly.
template <typename Encoder, typename Step>
double modelsAlone(std::int64_t chunks, std::int64_t frames, Encoder encode, Step step) {
    // The encoder must go first in each chunk, since the step reads the frames it left behind. The
    // two steps stand for the token and the blank that ends the frame; the flag tells them apart,
    // but both callers ignore it because the calls cost the same.
    const double start = cpuSeconds();
    for (std::int64_t c = 0; c < chunks; ++c) {
        encode();
        for (std::int64_t f = 0; f < frames; ++f) {
            step(f, true);
            step(f, false);
        }
    }
    return cpuSeconds() - start;
}

// Saves the stub models, streams noise through a real manager, then repeats the model calls
// without it. What remains after subtraction is the manager's own work: buffering, features,
// copying and decoding logic. Inputs and loop counts come from the same geometry on both sides,
// and a change to one side must be made to the other or the difference loses its meaning.
Cost eouCost(const fs::path& root) {
    const fs::path folder = root / "eou";
    saveModule(folder / "streaming_encoder.mlmodelc/model.pt", kEouEncoder);
    saveModule(folder / "decoder.mlmodelc/model.pt", kEouDecoder);
    saveModule(folder / "joint_decision.mlmodelc/model.pt", kEouJoint);
    // Written after the modules because an output stream doesn't create directories: the folder
    // must exist by now.
    std::ofstream(folder / "vocab.json") << vocabulary(1024);
    const auto g = eou::geometry(StreamingChunkSize::ms160);
    const std::int64_t chunks = 3000;
    // The first chunk needs a whole window and each later one only a shift of new samples, so this
    // length holds exactly the 3000 chunks the cost is divided by.
    const auto audio = noise(static_cast<std::size_t>(g.chunkSamples + (chunks - 1) * g.shiftSamples), 7);

    auto encoder = vd::ml::loadModel(folder / "streaming_encoder.mlmodelc");
    auto decoder = vd::ml::loadModel(folder / "decoder.mlmodelc");
    auto joint = vd::ml::loadModel(folder / "joint_decision.mlmodelc");
    // Arrays for the direct calls, with the shapes the recogniser's models take. The stub doesn't
    // look at the signal, but passing arrays of the right size keeps the cost of handing them over
    // in the figure.
    MultiArray signal({1, 128, g.melFrames}, DataType::float32), length({1}, DataType::int32),
        preCache({1, 128, g.preCacheSize}, DataType::float32), channel({17, 1, 70, 512}, DataType::float32),
        time({17, 1, 512, 8}, DataType::float32), channelLength({1}, DataType::int32);
    MultiArray targets({1, 1}, DataType::int32), targetLength({1}, DataType::int32), h({1, 1, 640}, DataType::float32),
        c({1, 1, 640}, DataType::float32);
    // Filled by encode and read by step, so a step before the first encode would dereference an
    // empty optional.
    std::optional<MultiArray> encoded;
    // The caches flow from each output to the next input, as in the
    // recogniser.
    const auto encode = [&] {
        const auto out = encoder->predict(DictionaryFeatureProvider{{"audio_signal", signal},
                                                                    {"audio_length", length},
                                                                    {"pre_cache", preCache},
                                                                    {"cache_last_channel", channel},
                                                                    {"cache_last_time", time},
                                                                    {"cache_last_channel_len", channelLength}});
        preCache = *out.multiArray("new_pre_cache");
        channel = *out.multiArray("new_cache_last_channel");
        time = *out.multiArray("new_cache_last_time");
        channelLength = *out.multiArray("new_cache_last_channel_len");
        encoded = out.multiArray("encoded_output");
    };
    // Cutting the frame out of the encoder's output is timed here as part of the model calls. The
    // decoder state h and c isn't carried on, as the stub returns it unchanged.
    const auto step = [&](std::int64_t frame, bool) {
        MultiArray frameStep({1, 8, 1}, DataType::float32);
        for (std::int64_t i = 0; i < 8; ++i) frameStep.set({0, i, 0}, encoded->get({0, i, frame}));
        MultiArray token({1, 1}, DataType::int32);
        const auto d = decoder->predict(
            DictionaryFeatureProvider{{"targets", token}, {"target_length", targetLength}, {"h_in", h}, {"c_in", c}});
        joint->predict(
            DictionaryFeatureProvider{{"encoder_step", frameStep}, {"decoder_step", *d.multiArray("decoder")}});
    };

    // Start values above any real time, so the first round always replaces them.
    double best = 1e300, bestAlone = 1e300;
    for (int round = 0; round < 3; ++round) {
        // A new manager each round starts without state from the last one, and loading stays
        // outside the timed stretch.
        StreamingEouAsrManager asr({}, StreamingChunkSize::ms160, 1280);
        asr.loadModelsFrom(folder);
        const double start = cpuSeconds();
        std::size_t at = 0;
        std::size_t next = static_cast<std::size_t>(g.chunkSamples);
        // Each append brings just enough for one more chunk: a full window first, then a shift at
        // a time. The manager so never has a backlog, as with live audio.
        while (at + next <= audio.size()) {
            asr.appendAudio(pcmOf(audio.data() + at, next));
            asr.processBufferedAudio();
            at += next;
            next = static_cast<std::size_t>(g.shiftSamples);
        }
        best = std::min(best, cpuSeconds() - start);
        // The cost is divided by the planned number of chunks, so a different count would falsify
        // it; the line is printed to make that visible.
        if (asr.processedChunks() != chunks) std::printf("(decoded %lld chunks)\n", (long long)asr.processedChunks());
        // Both minima are taken over the same three rounds but independently, so a disturbance in
        // one measurement doesn't spoil the other.
        bestAlone = std::min(bestAlone, modelsAlone(chunks, g.validOutputLen, encode, step));
    }
    // Seconds over the whole stream become milliseconds a chunk: 1.5 s over 3000 chunks would be
    // 0.5 ms.
    return {1000.0 * (best - bestAlone) / static_cast<double>(chunks), 1000.0 * bestAlone / static_cast<double>(chunks),
            chunks};
}

// Works like eouCost, but with chunks that don't overlap in the samples fed, a separate copy of
// the decoder output and other tensor names.
Cost nemotronCost(const fs::path& root) {
    // The built-in 2240 ms geometry: no metadata.json.
    const fs::path folder = root / "nemotron";
    saveModule(folder / "encoder/encoder_int8.mlmodelc/model.pt", kNemotronEncoder);
    saveModule(folder / "decoder.mlmodelc/model.pt", kNemotronDecoder);
    saveModule(folder / "joint.mlmodelc/model.pt", kNemotronJoint);
    std::ofstream(folder / "tokenizer.json") << vocabulary(1024);
    const std::int64_t chunks = 200;
    // 2.24 s at 16 kHz: 2.24 * 16000 = 35840. The 200 chunks make 448 s of audio.
    const std::size_t chunkSamples = 35840;
    const auto audio = noise(chunkSamples * static_cast<std::size_t>(chunks), 8);

    auto encoder = vd::ml::loadModel(folder / "encoder/encoder_int8.mlmodelc");
    auto decoder = vd::ml::loadModel(folder / "decoder.mlmodelc");
    auto joint = vd::ml::loadModel(folder / "joint.mlmodelc");
    MultiArray mel({1, 128, 233}, DataType::float32), melLength({1}, DataType::int32),
        channel({1, 24, 70, 1024}, DataType::float32), time({1, 24, 1024, 8}, DataType::float32),
        cacheLength({1}, DataType::int32);
    MultiArray tokenLength({1}, DataType::int32), h({2, 1, 640}, DataType::float32), c({2, 1, 640}, DataType::float32);
    // As above, encode has to fill this before step reads it, and the caches it returns go into
    // the next encoder call.
    std::optional<MultiArray> encoded;
    const auto encode = [&] {
        const auto out = encoder->predict(DictionaryFeatureProvider{{"mel", mel},
                                                                    {"mel_length", melLength},
                                                                    {"cache_channel", channel},
                                                                    {"cache_time", time},
                                                                    {"cache_len", cacheLength}});
        channel = *out.multiArray("cache_channel_out");
        time = *out.multiArray("cache_time_out");
        cacheLength = *out.multiArray("cache_len_out");
        encoded = out.multiArray("encoded");
    };
    const auto step = [&](std::int64_t frame, bool) {
        MultiArray frameStep({1, 16, 1}, DataType::float32);
        for (std::int64_t i = 0; i < 16; ++i) frameStep.set({0, i, 0}, encoded->get({0, i, frame}));
        MultiArray token({1, 1}, DataType::int32);
        const auto d = decoder->predict(
            DictionaryFeatureProvider{{"token", token}, {"token_length", tokenLength}, {"h_in", h}, {"c_in", c}});
        // The decoder's output is copied into a fresh array value by value before the joint call.
        // That copy counts towards the model calls, so it is taken off the recogniser's figure.
        MultiArray slice({1, 640, 1}, DataType::float32);
        const auto out = *d.multiArray("decoder_out");
        for (std::int64_t i = 0; i < 640; ++i) slice.set({0, i, 0}, out.get({0, i, 0}));
        joint->predict(DictionaryFeatureProvider{{"encoder", frameStep}, {"decoder", slice}});
    };

    double best = 1e300, bestAlone = 1e300;
    for (int round = 0; round < 3; ++round) {
        StreamingNemotronAsrManager asr({}, NemotronChunkSize::ms2240);
        asr.loadModelsFrom(folder);
        const double start = cpuSeconds();
        // The audio is an exact multiple of the chunk, so the loop runs 200 times and leaves no
        // samples over.
        for (std::size_t at = 0; at + chunkSamples <= audio.size(); at += chunkSamples) {
            asr.appendAudio(pcmOf(audio.data() + at, chunkSamples));
            asr.processBufferedAudio();
        }
        best = std::min(best, cpuSeconds() - start);
        // 28 is the number of frames the stub encoder returns for a chunk and must change with it,
        // or the direct calls would no longer match the recogniser's.
        bestAlone = std::min(bestAlone, modelsAlone(chunks, 28, encode, step));
    }
    return {1000.0 * (best - bestAlone) / static_cast<double>(chunks), 1000.0 * bestAlone / static_cast<double>(chunks),
            chunks};
}

// The thread count is set before any model is loaded or run. The process id in the folder name
// keeps two benches running at once from overwriting each other's models, and the folder is
// removed before the figures are printed.
int overhead() {
    vd::ml::setIntraOpThreadCount(1);
    const fs::path root = fs::temp_directory_path() / ("streaming-bench-" + std::to_string(::getpid()));
    const Cost eouFigures = eouCost(root);
    const Cost nemotronFigures = nemotronCost(root);
    fs::remove_all(root);
    std::printf("one thread, best of 3, processor time; models that answer at once, two decoder steps a frame\n");
    std::printf(
        "end of utterance 160 ms: %.3f ms a chunk beside the models (target <= 0.5 ms); the same model calls "
        "alone %.3f ms (%lld chunks)\n",
        eouFigures.perChunkMs, eouFigures.modelsAloneMs, static_cast<long long>(eouFigures.chunks));
    std::printf(
        "Nemotron 2240 ms: %.3f ms a chunk beside the models (target <= 2 ms); the same model calls alone "
        "%.3f ms (%lld chunks)\n",
        nemotronFigures.perChunkMs, nemotronFigures.modelsAloneMs, static_cast<long long>(nemotronFigures.chunks));
    return 0;
}

// ---- the mel front end ----------------------------------------------------------

constexpr const char* kTorchaudioMel = R"(
import os, sys, time
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
import numpy as np, torch, torchaudio
torch.set_num_threads(1)
audio = torch.from_numpy(np.load(sys.argv[1]))
mel = torchaudio.transforms.MelSpectrogram(sample_rate=16000, n_fft=512, win_length=400, hop_length=160,
    f_min=0.0, f_max=8000.0, n_mels=128, window_fn=lambda n: torch.hann_window(n, periodic=False),
    power=2.0, norm="slaney", mel_scale="slaney", center=True, pad_mode="constant")
def run():
    emphasised = torch.cat([audio[:1], audio[1:] - 0.97 * audio[:-1]])
    return torch.log(mel(emphasised) + 2.0 ** -24)
run()
best = 1e300
for _ in range(5):
    start = time.perf_counter()
    run()
    best = min(best, time.perf_counter() - start)
print(best)
)";

// Times our extractor and torchaudio in the same way: one thread, one untimed run to warm up, then
// the best of five. The two figures are only comparable while both keep to that scheme and to 128
// mel bands.
int melFigures() {
    vd::ml::setIntraOpThreadCount(1);
    const auto audio = noise(60 * 16000, 9);
    const auto extractor = NemotronMelExtractor::make(128);
    (void)extractor.melSpectrogram(audio);
    double best = 1e300;
    for (int round = 0; round < 5; ++round) {
        const double start = wallSeconds();
        (void)extractor.melSpectrogram(audio);
        best = std::min(best, wallSeconds() - start);
    }
    // The factor is audio length over run time, so the target of 1000 is met when the 60 s take 60
    // ms or less.
    std::printf("Nemotron mel on 60 s, one thread: %.1f ms, %.0fx real time (target >= 1000x)\n", 1000.0 * best,
                60.0 / best);
    // The peer is optional. Without it our own figure has already been printed, and the bench
    // still ends with success.
    if (!vd::test::pythonHas({"numpy", "torch", "torchaudio"})) {
        std::printf("torchaudio: not run (needs /usr/bin/python3 with torch, torchaudio and numpy)\n");
        return 0;
    }
    const fs::path npy = fs::temp_directory_path() / ("streaming-bench-mel-" + std::to_string(::getpid()) + ".npy");
    // The peer gets the very samples our extractor was timed on, through a file, instead of
    // drawing its own noise.
    vd::test::writeNpy(npy, audio, {static_cast<std::int64_t>(audio.size())});
    // The script prints nothing but its best time in seconds, which is what lets stod read the
    // output directly.
    const double theirs = std::stod(vd::test::runPythonSource(kTorchaudioMel, {npy.string()}));
    fs::remove(npy);
    std::printf("torchaudio, one thread: %.1f ms, %.0fx real time; ours / torchaudio = %.2f\n", 1000.0 * theirs,
                60.0 / theirs, best / theirs);
    return 0;
}

// ---- end to end at real size ----------------------------------------------------

struct Run {
    // Both in seconds of wall time over the same audio, so their quotient is the ratio that gets
    // printed.
    double ours;
    double peer;
};

// Building a set is slow, so it is kept in the temporary folder under a name without a process id
// and reused by later runs. Only the tag identifies it: names that change under the same tag would
// still find the old models, so a changed set needs a new tag or its folder deleted.
fs::path exportSet(const nlohmann::json& names, const std::string& tag) {
    const fs::path folder = fs::temp_directory_path() / ("streaming-bench-" + tag);
    if (!fs::exists(folder / "complete")) {
        std::printf("building the real-size random-weight set %s in %s...\n", tag.c_str(), folder.c_str());
        // The message has no later output to push it out during the long build, so it is flushed
        // at once.
        std::fflush(stdout);
        fs::remove_all(folder);
        vd::test::exportTorchFolders(vd::test::streaming::parityScript(), folder, names);
        // Written last, so the marker exists only after the export has returned. A build that was
        // interrupted has no marker, and the next run deletes the folder and starts again.
        std::ofstream(folder / "complete") << "1";
    }
    return folder;
}

// Runs each recogniser on the same speech, then has the Python reference stream the same samples
// through the same model folder with the same thread count. Only streaming is timed on our side;
// loading is not. Without torch nothing is run, and that counts as success.
int endToEnd(int threads, double limit) {
    if (!vd::test::torchParityAvailable()) {
        std::printf("end to end: not run (needs /usr/bin/python3 with torch and numpy)\n");
        return 0;
    }
    vd::ml::setIntraOpThreadCount(threads);
    const fs::path scratch = fs::temp_directory_path() / ("streaming-bench-audio-" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    auto audio = vd::test::streaming::spokenAudio(scratch);
    // The speech is 30 * 16000 - 77 = 479923 samples long. The default limit of 30 s allows
    // 480000, so all of it is kept; a limit of 10 cuts it to 160000. A limit beyond the speech
    // doesn't lengthen it.
    audio.resize(std::min(audio.size(), static_cast<std::size_t>(limit * 16000.0)));
    // Taken from the samples really present and not from the limit, so that the real-time factors
    // stay right when the limit exceeds the speech.
    const double seconds = static_cast<double>(audio.size()) / 16000.0;
    const fs::path npy = scratch / "audio.npy";
    vd::test::writeNpy(npy, audio, {static_cast<std::int64_t>(audio.size())});

    // Nemotron, 1120 ms chunks, fused model present (the recogniser takes it).
    const nlohmann::json nemotronNames{
        {"family", "nemotron"}, {"size", "real"}, {"chunk_mel_frames", 112}, {"decoder_layers", 2}};
    // 112 mel frames of 10 ms are the 1120 ms chunk. The exported geometry and the chunk size
    // given to the manager below have to agree.
    const fs::path nemotronFolder = exportSet(nemotronNames, "nemotron-1120");
    Run nemotron{};
    {
        // The enclosing block destroys the recogniser before the peer starts, so the real-size
        // models aren't held in memory during the peer's run.
        StreamingNemotronAsrManager asr({}, NemotronChunkSize::ms1120);
        asr.loadModelsFrom(nemotronFolder);
        const double start = wallSeconds();
        // One second at a time, which is less than the 17920 samples of a 1120 ms chunk. Chunks
        // thus straddle appends, and the manager has to carry samples over from one call to the
        // next.
        const std::size_t piece = 16000;
        for (std::size_t at = 0; at < audio.size(); at += piece) {
            asr.appendAudio(pcmOf(audio.data() + at, std::min(piece, audio.size() - at)));
            asr.processBufferedAudio();
        }
        nemotron.ours = wallSeconds() - start;
    }
    // The reference reports its own streaming time as "wall", so starting Python isn't part of our
    // measurement. It is told to use the fused model, as our recogniser does here.
    nemotron.peer = vd::test::runTorchReference(
                        vd::test::streaming::parityScript(), "stream", nemotronFolder, nemotronNames,
                        {{"audio", npy.string()}, {"fused", true}, {"threads", threads}, {"feed", "all"}})["wall"]
                        .get<double>();

    const nlohmann::json eouNames{{"family", "eou"}, {"size", "real"}};
    const fs::path eouFolder = exportSet(eouNames, "eou");
    // The geometry the recogniser uses is also passed to the peer below, so both cut the audio
    // into the same chunks and keep the same number of encoder frames.
    const auto g = eou::geometry(StreamingChunkSize::ms160);
    Run eouRun{};
    {
        // The last argument matches the debounce_ms given to the peer; if they differed, the two
        // would confirm utterance ends by different rules.
        StreamingEouAsrManager asr({}, StreamingChunkSize::ms160, 1280);
        asr.loadModelsFrom(eouFolder);
        const double start = wallSeconds();
        const std::size_t piece = 16000;
        for (std::size_t at = 0; at < audio.size(); at += piece) {
            asr.appendAudio(pcmOf(audio.data() + at, std::min(piece, audio.size() - at)));
            asr.processBufferedAudio();
        }
        eouRun.ours = wallSeconds() - start;
    }
    eouRun.peer = vd::test::runTorchReference(vd::test::streaming::parityScript(), "stream", eouFolder, eouNames,
                                              {{"audio", npy.string()},
                                               {"fused", false},
                                               {"threads", threads},
                                               {"feed", "all"},
                                               {"chunk_samples", g.chunkSamples},
                                               {"shift_samples", g.shiftSamples},
                                               {"valid_output_len", g.validOutputLen},
                                               {"pre_cache_size", g.preCacheSize},
                                               {"debounce_ms", 1280}})["wall"]
                      .get<double>();
    // Removes the audio only. The exported model sets are meant to outlive the run.
    fs::remove_all(scratch);

    // Seconds here are audio, the times below are processing: 30 s done in 6 s is 5x real time. A
    // ratio of ours to peer below 1 means ours was faster.
    std::printf("%.1f s of speech, %d threads, real-size random-weight sets\n", seconds, threads);
    std::printf(
        "Nemotron 1120 ms: ours %.2f s, %.1fx real time (target >= 5x); python3-torch peer %.2f s, %.1fx; "
        "ours / peer = %.2f\n",
        nemotron.ours, seconds / nemotron.ours, nemotron.peer, seconds / nemotron.peer, nemotron.ours / nemotron.peer);
    std::printf(
        "end of utterance 160 ms: ours %.2f s, %.1fx real time (target >= 10x); python3-torch peer %.2f s, "
        "%.1fx; ours / peer = %.2f\n",
        eouRun.ours, seconds / eouRun.ours, eouRun.peer, seconds / eouRun.peer, eouRun.ours / eouRun.peer);
    return 0;
}

}  // namespace

// Chooses the bench from the first argument; anything it doesn't know, or none at all, runs the
// per-chunk overhead. Log output to the console is turned off first, before any recogniser exists,
// so that only the figures appear and logging to a terminal doesn't weigh on the timings.
int main(int argc, char** argv) {
    AppLogger::setMirrorsToConsole(false);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--mel") return melFigures();
    // Threads and seconds are optional and positional, so giving a length means giving the threads
    // too: "--end-to-end 4 10" uses 4 threads on the first 10 s.
    if (mode == "--end-to-end")
        return endToEnd(argc > 2 ? std::atoi(argv[2]) : 8, argc > 3 ? std::atof(argv[3]) : 30.0);
    return overhead();
}
