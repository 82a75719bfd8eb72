// Canary's own cost per window with models that answer at once (input
// fill, frame copy, masks, argmax over 16,384 entries, detokenising), the
// seam merge of two 32-token edges, and with --end-to-end a random-weight
// set of the real shape beside the python3-torch reference on the same
// folders. Prints figures beside their targets; not a test.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ml/Model.hpp"
#include "speech/ASR/Canary/CanaryManager.hpp"
#include "speech/ASR/Canary/CanaryModelFiles.hpp"
#include "speech/ASR/Canary/CanaryWindow.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/TorchParity.hpp"

namespace {

using namespace vd::speech;
using vd::ml::DataType;
using vd::ml::MultiArray;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Gives back the same outputs at once; the decoder declares a capacity.
class CannedModel : public vd::ml::Model {
public:
    // A capacity above zero is declared as an input_ids input of shape {1, capacity}. With the
    // default of -1 the description stays empty, which is what the canned models other than the
    // decoder use.
    CannedModel(vd::ml::DictionaryFeatureProvider outputs, std::int64_t capacity = -1) : outputs_(std::move(outputs)) {
        if (capacity > 0) {
            vd::ml::FeatureDescription ids;
            ids.name = "input_ids";
            ids.shape = std::vector<std::int64_t>{1, capacity};
            description_.inputs.push_back(ids);
        }
    }
    const vd::ml::ModelDescription& description() const override { return description_; }
    const vd::ml::ModelConfiguration& configuration() const override { return configuration_; }
    // The features are ignored, so the time measured around a call is that of the caller's own
    // work plus handing back the stored outputs.
    vd::ml::DictionaryFeatureProvider predict(const vd::ml::FeatureProvider&,
                                              const vd::ml::PredictionOptions& = {}) override {
        ++calls;
        return outputs_;
    }
    // Counts predictions over the model's whole life and is never reset, so a reader has to take
    // it before another run adds to it.
    std::size_t calls = 0;

private:
    vd::ml::DictionaryFeatureProvider outputs_;
    vd::ml::ModelDescription description_;
    vd::ml::ModelConfiguration configuration_;
};

// Writes through the flat index as double, so one routine fills every element type. The values lie
// in [-1, 1), which lets a single entry set to 5.0 afterwards win any argmax.
MultiArray filled(std::vector<std::int64_t> shape, DataType type, std::mt19937& random) {
    MultiArray array(std::move(shape), type);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    for (std::int64_t i = 0; i < array.count(); ++i) array.set(i, value(random));
    return array;
}

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Times the same windows twice, once running to the step limit and once stopping at the first
// step, and takes the cost per step from the difference. The models, prompt and audio are shared
// by both runs; only the projection is swapped between them.
void overhead() {
    std::mt19937 random(3);
    const fs::path vocab = fs::temp_directory_path() / "canary-bench-vocab.json";
    {
        // The inner scope closes the stream, so the whole vocabulary is on disk before the
        // tokenizer reads it.
        std::ofstream out(vocab);
        out << "{";
        // Every id from 0 to 16383 gets a piece, so whichever entry wins the argmax has text. The
        // doubled backslash writes the JSON escape itself, not the character.
        for (int i = 0; i < 16384; ++i) out << (i ? "," : "") << "\"" << i << "\":\"\\u2581w" << i << "\"";
        out << "}";
    }
    MultiArray length({1}, DataType::int32);
    // The reported lengths equal the last dimension of the arrays they go with, 1501 feature
    // frames here and 188 encoder frames below, so the whole of each output counts as valid.
    length.dataAs<std::int32_t>()[0] = 1501;
    MultiArray encoderLength({1}, DataType::int32);
    encoderLength.dataAs<std::int32_t>()[0] = 188;
    CanaryModels models;
    models.preprocessor = std::make_shared<CannedModel>(vd::ml::DictionaryFeatureProvider{
        {"processed", MultiArray({1, 128, 1501}, DataType::float32)}, {"processed_length", length}});
    models.encoder = std::make_shared<CannedModel>(vd::ml::DictionaryFeatureProvider{
        {"encoder", filled({1, 1024, 188}, DataType::float16, random)}, {"encoder_length", encoderLength}});
    // Kept under its concrete type as well, because the call counter cannot be reached through the
    // base pointer stored in the models. The declared capacity of 128 matches the 128 rows of the
    // output.
    auto decoder = std::make_shared<CannedModel>(
        vd::ml::DictionaryFeatureProvider{{"decoder", filled({1, 128, 1024}, DataType::float16, random)}}, 128);
    models.decoder = decoder;
    // Logits whose best entry is never the end token: every window runs
    // all 118 steps.
    MultiArray logits = filled({1, 16384}, DataType::float16, random);
    logits.set(std::int64_t{777}, 5.0);
    models.projection = std::make_shared<CannedModel>(vd::ml::DictionaryFeatureProvider{{"logits", logits}});
    models.tokenizer = std::make_shared<const Tokenizer>(vocab);
    const std::vector<std::int32_t> prompt(CanaryConfig::promptEnTranscribePnc.begin(),
                                           CanaryConfig::promptEnTranscribePnc.end());
    const std::vector<float> audio(240000, 0.01f);

    const int windows = 40;
    // Captures the models by reference, so replacing the projection changes what the next call
    // measures. It returns the mean seconds and the mean text bytes of a window.
    const auto run = [&] {
        std::size_t bytes = 0;
        const auto start = Clock::now();
        for (int w = 0; w < windows; ++w) {
            // Adding up the text sizes makes use of every window's result, and gives the byte
            // figure printed at the end.
            bytes += canary::detokenize(*models.tokenizer, canary::transcribeWindow(models, prompt, audio)).size();
        }
        return std::make_pair(seconds(start) / windows, bytes / windows);
    };
    const auto [full, bytes] = run();
    // Must be read before the second run, whose calls land on the same counter. With 40 windows of
    // 118 steps, 4720 calls give 118.
    const double steps = static_cast<double>(decoder->calls) / windows;
    // The same windows ending at the first step: what a window costs
    // besides its steps.
    MultiArray endAtOnce = filled({1, 16384}, DataType::float16, random);
    endAtOnce.set(std::int64_t{CanaryConfig::eosId}, 5.0);
    models.projection = std::make_shared<CannedModel>(vd::ml::DictionaryFeatureProvider{{"logits", endAtOnce}});
    const double fixed = run().first;
    // The short run still includes one step, so the difference between the runs covers steps - 1
    // of them: 117 for a window of 118 steps.
    std::printf(
        "window overhead without models: %.3f ms per window besides its steps (target <= 5 ms), %.4f ms per "
        "decoder step (target <= 0.1 ms); %.0f steps, %.3f ms in all, %zu text bytes a window\n",
        fixed * 1e3, (full - fixed) / (steps - 1) * 1e3, steps, full * 1e3, bytes);
    fs::remove(vocab);
}

void merge() {
    std::vector<int> prefix(200);
    std::vector<int> suffix(200);
    std::mt19937 random(9);
    for (auto& t : prefix) t = static_cast<int>(random() % 16384);
    for (auto& t : suffix) t = static_cast<int>(random() % 16384);
    // Plants the prefix's last 10 tokens at suffix positions 5 to 14. Both copies lie inside the
    // 32-token edges, so the merge has a real overlap to find among random tokens.
    std::copy(prefix.end() - 10, prefix.end(), suffix.begin() + 5);
    const int runs = 20000;
    std::size_t total = 0;
    const auto start = Clock::now();
    for (int i = 0; i < runs; ++i) total += canary::mergeTokenStreams(prefix, suffix, 32, 4).size();
    std::printf("mergeTokenStreams of two 32-token edges: %.2f us (target <= 10 us; %zu tokens)\n",
                seconds(start) / runs * 1e6, total / runs);
}

// Both sides read the same exported folders and the same audio, so their times and tokens can be
// compared. Without python3-torch it prints a note and still returns 0.
int endToEnd() {
    if (!vd::test::torchParityAvailable()) {
        std::printf("end to end: python3-torch is not installed\n");
        return 0;
    }
    const fs::path script = fs::path(VD_CANARY_REFERENCE_DIR) / "canary_parity.py";
    vd::test::TempDir dir;
    const auto name = [](std::string_view n) { return std::string(n) + ".mlmodelc"; };
    // The script names its folders from this table, and the names come from the same constants as
    // the int8 model set loaded below. Encoders and decoders are lists, hence the index 0 in the
    // later request.
    const nlohmann::json names = {{"preprocessor", name(ModelNames::Canary::preprocessor)},
                                  {"encoders", {name(ModelNames::Canary::encoderName(CanaryPrecision::int8))}},
                                  {"decoders", {name(ModelNames::Canary::decoderName(CanaryPrecision::int8))}},
                                  {"projection", name(ModelNames::Canary::projection)},
                                  {"vocabulary", std::string(ModelNames::Canary::vocabularyFile)},
                                  {"capacity", 128}};
    const fs::path folder = dir / "canary";
    vd::test::exportTorchFolders(script, folder, names);
    std::mt19937 random(5);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> samples(240000);
    for (auto& s : samples) s = noise(random);
    const fs::path raw = dir / "audio.f32";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the reference opens it. Each sample takes four bytes, 960,000 in all.
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));

    const CanaryModels models = CanaryModels::load(folder, CanaryPrecision::int8);
    const std::vector<std::int32_t> prompt(CanaryConfig::promptEnTranscribePnc.begin(),
                                           CanaryConfig::promptEnTranscribePnc.end());
    canary::transcribeWindow(models, prompt, samples);  // warm-up
    const int windows = 2;
    std::vector<int> ours;
    const auto start = Clock::now();
    for (int w = 0; w < windows; ++w) ours = canary::transcribeWindow(models, prompt, samples);
    const double perWindow = seconds(start) / windows;
    // One span more than the timed windows, three in all, to stand against the warm-up window and
    // the two timed ones on this side.
    std::vector<std::pair<int, int>> spans(windows + 1, {0, 240000});
    const nlohmann::json peer = vd::test::runTorchReference(script, "decode", folder, names,
                                                            {{"audio", raw.string()},
                                                             {"windows", spans},
                                                             {"prompt", prompt},
                                                             {"encoder", names["encoders"][0]},
                                                             {"decoder", names["decoders"][0]},
                                                             {"threads", 8}});
    // The peer's first window warms it up too.
    const double peerPerWindow = peer["seconds"].get<double>() / (windows + 1);
    // A ratio below 1 means this side is faster. Differing tokens only add a note to the line; the
    // exit code stays 0.
    std::printf(
        "real-size random-weight window (%zu tokens): %.2f s ours, %.2f s python3-torch, ratio %.2f "
        "(target <= 1.0)%s\n",
        ours.size(), perWindow, peerPerWindow, perWindow / peerPerWindow,
        peer["windows"][0].get<std::vector<int>>() == ours ? "" : " [tokens differ]");
    return 0;
}

}  // namespace

// The flag counts only as the first argument, and it replaces the two quick measurements instead
// of adding to them.
int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--end-to-end") return endToEnd();
    overhead();
    merge();
    return 0;
}
