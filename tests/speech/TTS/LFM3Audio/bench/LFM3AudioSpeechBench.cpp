// The audio language model's speech output, timed (figures, not tests):
// the host work of one frame around the models (the random draw of 24,204
// Gumbel values, the presence mask, the codebook embedding, the codec head
// and the overlap-add of 6 rows) beside its 1 ms target, the head and
// overlap-add beside numpy on the same rows, the inverse transform as a
// basis product beside FFTW's real inverse transform of the same spectra,
// and a 200-frame synthesis with tiny models (first-audio latency, RTFx).
//
// Run on one core: OPENBLAS_NUM_THREADS=1 taskset -c 0 lfm3audio_speech_bench

#include <fftw3.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/dsp/VectorOps.hpp"
#include "platform/ml/DataType.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioManager.hpp"
#include "speech/TTS/LFM3Audio/LFM3AudioSpeech.hpp"
#include "tests/speech/ASR/LFM3Audio/TinyParts.hpp"
#include "tests/speech/TTS/LFM3Audio/TinySpeech.hpp"
#include "tests/support/BenchSignals.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::speech {
namespace {

// Hidden states for FRAMES frames, then the end of audio and the end token.
class QuickBackbone : public LFM3AudioLanguageModel {
public:
    explicit QuickBackbone(int frames) : frames_(frames) {}
    // Nothing else sets fed_ back to 0, so a second synthesis with this backbone gets its full run
    // of frames only if reset() comes first.
    void reset() override { fed_ = 0; }
    void prepare(std::int64_t) override {}
    LFM3AudioFeedResult feed(const LFM3AudioRows&, const LFM3AudioWant& want) override {
        LFM3AudioFeedResult result;
        // A token request is answered at once and leaves fed_ alone, so only requests for a hidden
        // state count as frames.
        if (std::holds_alternative<LFM3AudioWant::Token>(want.value)) {
            result.token = 125014;
            return result;
        }
        ++fed_;
        result.hidden.assign(2048, 0);
        // This first value steers the scripted depth model, which copies it into every codebook's
        // row. With frames_ = 200, calls 1 to 200 give 1 to 200 and call 201 gives 1000, which the
        // depth rule in run() turns into code 2016. The remainder keeps ordinary frames below 500,
        // so they cannot reach 1000 by counting, and whole numbers this small are exact in half
        // floats.
        result.hidden[0] = vd::ml::floatToHalf(fed_ > frames_ ? 1000.0f : static_cast<float>(fed_ % 500));
        return result;
    }

private:
    int frames_;
    int fed_ = 0;
};

// The head, the codec folder and the codebook table are written first because both the timings and
// the closing synthesis use them. The figures are printed and not checked, so a slow run still
// returns 0; an empty result in the timed host work aborts instead.
int run() {
    vd::test::TempDir dir;
    const auto head = test::tinyCodecHead(dir / "codec_head.f32.bin");
    test::writeTinyCodec(dir / "CodecDecoder-fp16.mlmodelc");
    const auto codebookFile = dir / "codebook_embedding.f16.bin";
    // With no rows given, the file is only extended to its full length, so it reads as zeros and
    // the row width has no effect.
    test::writeSparseHalfTable(codebookFile, LFM3AudioCodebookEmbedding::tableBytes, 2048, {});
    const auto tablesFile = dir / "depth_tables.f16.bin";
    test::writeSparseHalfTable(tablesFile, LFM3AudioDepthDecoder::tableBytes, 1024, {});

    // ---- host work of one frame ----
    LFM3AudioCodecWorker worker(test::openCodec(dir / "CodecDecoder-fp16.mlmodelc"), head);
    const LFM3AudioCodebookEmbedding embedding(MappedData::map(codebookFile));
    LFM3AudioPresenceHistory history;
    LFM3AudioOverlapAdd overlapAdd(head.window, 150);
    std::mt19937 random(5);
    std::normal_distribution<float> normal(0.0f, 0.5f);
    // Six rows of 512 values match what the tiny codec yields for one frame, since it repeats each
    // frame's latent six times.
    std::vector<float> hiddenValues(6 * 512);
    for (auto& v : hiddenValues) v = normal(random);
    std::vector<LFM3AudioHalf> hidden(hiddenValues.size());
    vd::ml::floatToHalf(hiddenValues.data(), hidden.data(), hidden.size());
    LFM3AudioRandom generator(1);
    std::vector<float> uniforms;
    std::vector<LFM3AudioHalf> present;
    LFM3AudioFrameCodes codes{};
    int frame = 0;
    // One round stands for one frame. The mask is taken before the round's codes are pushed, so it
    // can reflect earlier frames only. The factor 1000 turns seconds into milliseconds.
    const double hostMs = 1000.0 * vd::test::bestOfSeconds(200, [&] {
                              const auto draw = LFM3AudioDepthFrame::draw(generator, uniforms);
                              history.mask(present);
                              // The scripted codes stay within 0 to 2015 and vary with frame and
                              // codebook: frame 10, codebook 3 gives 70 + 393 = 463, and frame
                              // 300, codebook 0 gives 2100 mod 2016 = 84. Code 2016, which ends
                              // the synthesis further down, never comes up here.
                              for (int i = 0; i < 12; ++i)
                                  codes[static_cast<std::size_t>(i)] = (frame * 7 + i * 131) % 2016;
                              ++frame;
                              history.push(codes);
                              const auto row = embedding.embed(codes);
                              const float* rows = worker.synthesisFrames(hidden.data(), 6);
                              const auto samples = overlapAdd.add(rows, 6, false);
                              // Testing the results gives them a use inside the timed body, so the
                              // work behind them is not idle computation.
                              if (draw.noise.empty() || row.empty() || samples.empty()) std::abort();
                          });
    const double headMs = 1000.0 * vd::test::bestOfSeconds(200, [&] {
                              const float* rows = worker.synthesisFrames(hidden.data(), 6);
                              const auto samples = overlapAdd.add(rows, 6, false);
                              if (samples.empty()) std::abort();
                          });
    // Each part is timed again by itself, so these figures need not add up to the combined one.
    const double drawMs =
        1000.0 * vd::test::bestOfSeconds(200, [&] { (void)LFM3AudioDepthFrame::draw(generator, uniforms); });
    const double maskMs = 1000.0 * vd::test::bestOfSeconds(200, [&] { history.mask(present); });
    const double embedMs = 1000.0 * vd::test::bestOfSeconds(200, [&] { (void)embedding.embed(codes); });
    std::printf(
        "frame host work (draw, mask, embedding, head, overlap-add of 6 rows): %.3f ms  (target <= 1 ms; a "
        "frame is 80 ms of audio)\n  of which draw %.3f ms, mask %.3f ms, embedding %.3f ms\n",
        hostMs, drawMs, maskMs, embedMs);

    // ---- the head and overlap-add beside numpy ----
    if (vd::test::pythonHas({"numpy"})) {
        std::vector<float> widened(hidden.size());
        // numpy must work on the values the head gets, so the half floats are widened back;
        // hiddenValues still holds the draws before rounding.
        vd::ml::halfToFloat(hidden.data(), widened.data(), widened.size());
        nlohmann::json rows = nlohmann::json::array();
        for (int r = 0; r < 6; ++r)
            rows.push_back(std::vector<float>(widened.begin() + r * 512, widened.begin() + (r + 1) * 512));
        const auto answer = vd::test::runPythonReference(
            vd::test::sourceRoot() / "tests/speech/TTS/LFM3Audio/lfm3_codec_reference.py",
            {{"command", "bench"}, {"rounds", 200}, {"hidden", rows}, {"head", (dir / "codec_head.f32.bin").string()}});
        const double numpyMs = 1000.0 * answer.at("seconds").get<double>();
        std::printf("codec head + overlap-add of 6 rows: ours %.3f ms, numpy %.3f ms (ratio %.2f)\n", headMs, numpyMs,
                    headMs / numpyMs);
    } else {
        std::printf("codec head + overlap-add of 6 rows: ours %.3f ms (numpy not installed)\n", headMs);
    }

    // ---- the inverse transform: basis product beside FFTW ----
    std::vector<float> spectrum(6 * 1282);
    // Each of the six spectra holds 641 real parts followed by 641 imaginary parts, 1282 in all,
    // because a real signal of 1280 samples has 1280 / 2 + 1 = 641 distinct bins.
    for (auto& v : spectrum) v = normal(random);
    std::vector<float> frames(6 * 1280);
    const double basisMs =
        1000.0 * vd::test::bestOfSeconds(500, [&] {
            // Six rows of 1282 times a basis of 1282 by 1280 give six rows of 1280 samples, so one
            // product does the whole batch.
            vd::dsp::matrixMultiply(spectrum.data(), head.basis.data(), frames.data(), 6, 1280, 1282);
        });
    auto* in = fftwf_alloc_complex(6 * 641);
    auto* out = fftwf_alloc_real(6 * 1280);
    int n = 1280;
    // Spectra start 641 complex values apart and outputs 1280 samples apart. Planning with
    // FFTW_MEASURE overwrites both arrays, so the spectra must be copied in after this call.
    const auto plan = fftwf_plan_many_dft_c2r(1, &n, 6, in, nullptr, 1, 641, out, nullptr, 1, 1280, FFTW_MEASURE);
    for (int r = 0; r < 6; ++r)
        for (int i = 0; i < 641; ++i) {
            in[r * 641 + i][0] = spectrum[static_cast<std::size_t>(r * 1282 + i)];
            // The imaginary half starts 641 values into the row: row 2, bin 3 reads index 2 * 1282
            // + 641 + 3 = 3208, and its real part index 2567.
            in[r * 641 + i][1] = spectrum[static_cast<std::size_t>(r * 1282 + 641 + i)];
        }
    const double fftwMs = 1000.0 * vd::test::bestOfSeconds(500, [&] {
                              fftwf_execute(plan);
                              // FFTW leaves its inverse transform unscaled, so the division by
                              // 1280 belongs to the timed work along with the window.
                              for (int r = 0; r < 6; ++r)
                                  for (int s = 0; s < 1280; ++s)
                                      out[r * 1280 + s] *= head.window[static_cast<std::size_t>(s)] / 1280.0f;
                          });
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
    std::printf("inverse transform of 6 spectra: basis product %.4f ms, FFTW c2r x window %.4f ms (ratio %.2f)\n",
                basisMs, fftwMs, basisMs / fftwMs);

    // ---- a 200-frame synthesis with tiny models ----
    LFM3AudioManager::Parts parts;
    const auto tokenizerPath = test::writeByteTokenizer(dir / "tokenizer.json");
    parts.tokenizer = std::make_unique<LFM3AudioTokenizer>(tokenizerPath);
    parts.languageModel = std::make_unique<QuickBackbone>(200);
    std::map<int, std::shared_ptr<vd::ml::Model>> encoders;
    for (const int e : {12, 96, 375}) encoders[e] = std::make_shared<test::QuietEncoder>(e);
    parts.encoder = std::make_unique<LFM3AudioCoreMLEncoder>(encoders);
    LFM3AudioSpeechModels models;
    // The rule receives a slot's first value and the codebook: value 5 in codebook 3 gives code 8,
    // while 1000 or more gives 2016 in all twelve codebooks. That is the last index of the 2017
    // logits, so a larger code would write into the next codebook's row.
    models.depth = LFM3AudioSpeechModels::CoreMLDepth{test::depthIn(), test::depthPass([](float v, int c) {
                                                          return v >= 1000 ? 2016 : (static_cast<int>(v) + c) % 2016;
                                                      }),
                                                      MappedData::map(tablesFile)};
    models.codec = test::openCodec(dir / "CodecDecoder-fp16.mlmodelc");
    models.codebook = MappedData::map(codebookFile);
    models.codecHead = head;
    parts.includesSpeech = true;
    parts.speech = std::make_shared<LFM3AudioSpeechRuntime>(std::move(models), nullptr);
    LFM3AudioManager manager(std::move(parts));
    // The first call also pays the TorchScript codec's first-run optimisation.
    for (const char* run : {"first", "second"}) {
        const auto result = manager.synthesize("A benchmark.", LFM3AudioDadez::female, "English", 1, 1000);
        // The latency is optional, and -1.0 in the output means that none was recorded.
        std::printf(
            "200-frame synthesis (tiny models, %s call): %lld frames, %.2f s of audio in %.3f s, RTFx %.1f, "
            "first audio after %.1f ms\n",
            run, static_cast<long long>(result.frames), result.duration(), result.processingTime, result.rtfx(),
            result.firstAudioLatency ? *result.firstAudioLatency * 1000 : -1.0);
    }
    return 0;
}

}  // namespace
}  // namespace vd::speech

int main() { return vd::speech::run(); }
