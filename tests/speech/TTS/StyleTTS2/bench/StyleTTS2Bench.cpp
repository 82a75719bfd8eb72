// How fast StyleTTS2's host work runs, each figure beside its target and a
// peer: the reference mel of a 10 s clip beside numpy's, expanding 256
// tokens to 2,000 frames over 512 channels beside numpy.matmul on the same
// matrices, phonemising 1,000 lexicon words beside espeak-ng on the same
// words, and the host work of one pipeline run whose stages cost nothing.
// Usage: styletts2_bench.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/ml/FeatureProvider.hpp"
#include "speech/TTS/StyleTTS2/Assets/StyleTTS2ModelStore.hpp"
#include "speech/TTS/StyleTTS2/Pipeline/Preprocess/StyleTTS2MelExtractor.hpp"
#include "speech/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2GlueOps.hpp"
#include "speech/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2Synthesizer.hpp"
#include "speech/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2Phonemizer.hpp"
#include "tests/support/BenchSignals.hpp"
#include "tests/support/InstantModel.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TempHome.hpp"

namespace {

namespace fs = std::filesystem;
using vd::ml::DataType;
using vd::ml::MultiArray;
using vd::test::bestOfSeconds;
using vd::test::commandSeconds;
using vd::test::InstantModel;

// The target is printed as text and is not compared with the value, so a missed target shows in
// the output alone. The caller must already have scaled the value to the unit it names.
void line(const char* what, double value, const char* unit, const char* target, const std::string& peer) {
    std::printf("%-48s %10.3f %-4s target %-10s %s\n", what, value, unit, target, peer.c_str());
}

std::string ratio(const char* peer, double peerSeconds, double ours) {
    char text[128];
    std::snprintf(text, sizeof text, "%s %.3f ms (ours x%.1f faster)", peer, peerSeconds * 1000, peerSeconds / ours);
    return text;
}

// The smallest time numpy takes for STATEMENT over ten runs (the inputs
// loaded first by SETUP), or a negative value.
double numpySeconds(const std::string& setup, const std::string& statement, const std::vector<std::string>& args) {
    if (!vd::test::pythonHas({"numpy"})) return -1;
    // SETUP lands at the left margin and may span lines. STATEMENT is placed inside the for loop
    // with one indent, so it must be a single line, its parts joined with semicolons; a line break
    // in it would end the loop body early or fail to parse.
    const std::string source = "import sys, time\nimport numpy as np\n" + setup +
                               "\nbest = 1e9\nfor _ in range(10):\n    t = time.perf_counter()\n    " + statement +
                               "\n    best = min(best, time.perf_counter() - t)\nprint(best)\n";
    // atof gives 0 for output that does not begin with a number, so a failed script ends up as 0
    // and a lacking numpy as -1. This is why the callers test for more than 0.
    return std::atof(vd::test::runPythonSource(source, args).c_str());
}

}  // namespace

int main() {
    using namespace vd::speech;
    vd::test::TempDir dir;
    // Collects the size of each result, so the timed calls have a use that the program's exit
    // status depends on.
    std::size_t sink = 0;

    // The reference mel of a 10 s clip.
    const auto clip = vd::test::speechLikeSignal(240000);
    StyleTTS2MelExtractor extractor;
    // The extractor is built before the clock starts, so its construction is not part of the
    // figure.
    const double mel = bestOfSeconds(10, [&] { sink += extractor.compute(clip).values.size(); });
    vd::test::writeNpy(dir / "clip.npy", clip, {240000});
    // Loading the clip, the filter bank and the window are setup and stay untimed. The 82 edge
    // points give 80 triangles, each made of a lower, a centre and an upper point. The
    // 1,200-sample window sits in the middle of 2,048 with 424 zeros on either side. Padding adds
    // 1,024 samples at each end, so the clip makes (242,048 - 2,048) / 300 + 1 = 801 frames.
    const double numpyMel =
        numpySeconds(R"(
x = np.load(sys.argv[1])
mel = lambda f: 2595 * np.log10(1 + f / 700)
hz = 700 * (10 ** (np.linspace(0, mel(8000.0), 82) / 2595) - 1)
f = np.arange(1025) * (16000 / 2048)
lo, c, up = hz[:80, None], hz[1:81, None], hz[2:, None]
bank = np.where((f >= lo) & (f <= up), np.maximum(np.where(f <= c, (f - lo) / (c - lo), (up - f) / (up - c)), 0), 0)
bank = bank.astype(np.float32)
window = np.zeros(2048, np.float32)
window[424:1624] = 0.5 * (1 - np.cos(2 * np.pi * np.arange(1200) / 1200)))",
                     "ext = np.pad(x, 1024, mode='reflect'); frames = (len(ext) - 2048) // 300 + 1; "
                     "idx = np.arange(2048)[None] + 300 * np.arange(frames)[:, None]; "
                     "spec = (np.abs(np.fft.rfft(ext[idx] * window, axis=1)) ** 2).astype(np.float32); "
                     "out = (np.log(1e-5 + bank @ spec.T) + 4) / 4",
                     {(dir / "clip.npy").string()});
    line("reference mel of a 10 s clip", mel * 1000, "ms", "<= 10 ms",
         numpyMel > 0 ? ratio("numpy", numpyMel, mel) : "numpy not available");

    // 256 tokens to 2,000 frames over 512 channels.
    std::mt19937 random(5);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    // Laid out row by row, 512 channels of 256 tokens, which is the shape the .npy file declares
    // below.
    std::vector<float> features(512 * 256);
    for (float& v : features) v = gauss(random);
    // 256 x 7 is 1,792 frames; one more for each of the first 208 tokens brings the sum to 2,000.
    std::vector<int> durations(256, 7);
    for (int i = 0; i < 208; ++i) ++durations[static_cast<std::size_t>(i)];  // 2,000 frames in all
    // Built once outside the timing, so the figure covers the multiplication alone; numpy likewise
    // loads both matrices in its setup.
    const auto alignment = StyleTTS2GlueOps::buildAlignmentMatrix(durations);
    const double expand = bestOfSeconds(10, [&] {
        sink += StyleTTS2GlueOps::matmulAligned(features, 512, 256, alignment.matrix, alignment.totalFrames).size();
    });
    vd::test::writeNpy(dir / "features.npy", features, {512, 256});
    vd::test::writeNpy(dir / "alignment.npy", alignment.matrix, {256, alignment.totalFrames});
    const double numpyMatmul = numpySeconds("a = np.load(sys.argv[1]); b = np.load(sys.argv[2])", "c = np.matmul(a, b)",
                                            {(dir / "features.npy").string(), (dir / "alignment.npy").string()});
    line("expand 256 tokens to 2,000 frames x 512", expand * 1000, "ms", "<= 10 ms",
         numpyMatmul > 0 ? ratio("numpy.matmul", numpyMatmul, expand) : "numpy not available");

    // 1,000 lexicon words.
    auto lexicon = std::make_shared<StyleTTS2Phonemizer::Lexicon>();
    std::vector<std::string> words;
    {
        // If this file cannot be opened, getline fails at once and the loop after it supplies all
        // 1,000 words.
        std::ifstream dictionary("/usr/share/dict/words");
        std::string word;
        // The size is tested before getline, so reading stops as soon as the thousandth word is
        // in.
        while (words.size() < 1000 && std::getline(dictionary, word)) {
            // Lowercase words of three letters or more pass; names with a capital, and forms with
            // an apostrophe, are skipped. The minimum length also keeps the insert at begin() + 1
            // below within the vector.
            if (word.size() < 3 || word.find_first_not_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos) continue;
            words.push_back(word);
        }
        // The filler has 26 different forms, "wordax" to "wordzx", and then repeats. A repeat
        // rewrites the same lexicon entry but still adds a word to the text, so the text holds
        // 1,000 words either way.
        for (int i = 0; words.size() < 1000; ++i) words.push_back("word" + std::string(1, 'a' + i % 26) + "x");
    }
    std::string text;
    for (const auto& word : words) {
        std::vector<std::string> pieces;
        for (const char c : word) pieces.emplace_back(1, c);
        // Puts a primary stress mark after the first letter, so "cat" is stored as c, the mark, a,
        // t.
        pieces.insert(pieces.begin() + 1, "\u02C8");
        (*lexicon)[word] = pieces;
        text += word + " ";
    }
    // Each word of the text has an entry in the first lexicon; the second one is empty.
    const StyleTTS2Phonemizer phonemizer(lexicon, std::make_shared<StyleTTS2Phonemizer::Lexicon>(), {});
    const double phonemize = bestOfSeconds(10, [&] { sink += phonemizer.phonemize(text).size(); });
    // The temporary stream is closed at the end of this statement, so the whole text is on disk
    // before espeak-ng opens the file.
    std::ofstream(dir / "words.txt") << text;
    const double espeak =
        commandSeconds("espeak-ng -q --ipa -v en-us -f '" + (dir / "words.txt").string() + "' > /dev/null");
    line("phonemise 1,000 lexicon words", phonemize * 1000, "ms", "<= 10 ms",
         espeak > 0 ? ratio("espeak-ng -q --ipa", espeak, phonemize) : "espeak-ng failed");

    // One run of 50 ids (three frames each) whose stages cost nothing.
    const std::int64_t n = 50;
    // The outputs made up below all take their lengths from n and this value, so they stay in step
    // when n changes: 150 frames, 300 F0 values and 45,000 samples.
    const std::int64_t frames = 3 * n;
    MultiArray logits({1, n, 4}, DataType::float32);
    // Of the four logits of each token three are strongly positive and one strongly negative,
    // which gives the three frames a token that the frame count above assumes.
    for (std::int64_t i = 0; i < n * 4; ++i) logits.dataAs<float>()[i] = (i % 4) < 3 ? 20.0f : -20.0f;
    // Stands in for the model loader: it picks a stage's outputs by the start of its folder name
    // and returns a model that already holds them. It captures n, frames and logits by reference,
    // so those must outlive the store's loading.
    const auto instant = [&](const fs::path& folder, const vd::ml::ModelConfiguration&) {
        const std::string name = folder.filename().string();
        vd::ml::DictionaryFeatureProvider out;
        if (name.starts_with("text_encoder")) out.set("t_en", MultiArray({1, 512, n}, DataType::float32));
        if (name.starts_with("bert")) {
            out.set("bert_dur", MultiArray({1, 57, 768}, DataType::float32));
            out.set("d_en", MultiArray({1, 640, 57}, DataType::float32));
        }
        if (name.starts_with("ref_encoder") || name.starts_with("fused_diffusion"))
            out.set("style", MultiArray({1, 256}, DataType::float32));
        if (name.starts_with("duration_predictor")) {
            out.set("a_en", MultiArray({1, n, 640}, DataType::float32));
            out.set("b_logits", logits);
        }
        if (name.starts_with("fused_f0n")) {
            out.set("F0_pred", MultiArray({1, 2 * frames}, DataType::float32));
            out.set("N_pred", MultiArray({1, 2 * frames}, DataType::float32));
            out.set("har_source", MultiArray({1, 1, 300 * frames}, DataType::float32));
        }
        if (name.starts_with("decoder_pre")) out.set("x_pre", MultiArray({1, 512, 2 * frames}, DataType::float32));
        if (name.starts_with("decoder_upsample")) out.set("waveform", MultiArray({1, 300 * frames}, DataType::float32));
        return std::make_shared<InstantModel>(std::move(out));
    };
    // The folders are left empty, since the models come from the factory above and not from disk.
    for (const char* file :
         {"text_encoder_fp16", "bert_fp16", "ref_encoder_fp16", "fused_diffusion_sampler_fp16",
          "duration_predictor_fp16", "fused_f0n_har_source", "decoder_pre_fp16", "decoder_upsample_fp16"}) {
        fs::create_directories(dir / "styletts2" / (std::string(file) + ".mlmodelc"));
    }
    StyleTTS2ModelStore store(dir.path(), vd::ml::ComputeUnits::all, instant);
    // Loading happens before the timed runs and so is not counted in the host figure.
    store.loadIfNeeded();
    const StyleTTS2Synthesizer synthesizer(store);
    const std::vector<std::int32_t> ids(static_cast<std::size_t>(n), 43);
    // 80 mel bands by 200 frames; the 200 passed to synthesize must match this size.
    const std::vector<float> referenceMel(80 * 200, 0.1f);
    const double host =
        bestOfSeconds(10, [&] { sink += synthesizer.synthesize(ids, referenceMel, 200, 0.3f, 0.7f, 42).size(); });
    line("host work of one run (stages free)", host * 1000, "ms", "<= 5 ms", "50 ids, 150 frames");
    // A failing status means that no timed call returned anything. Missed targets and absent peers
    // do not change it.
    return sink == 0 ? 1 : 0;
}
