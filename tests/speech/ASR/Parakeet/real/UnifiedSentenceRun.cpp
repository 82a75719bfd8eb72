// Transcribes every utterance of a sentence manifest with a converted unified
// Parakeet model folder through the application's recogniser (15 s windows,
// each decoded afresh, merged at their seams), and writes what it decoded for
// the scorer.
//
//   unified_sentence_run --model FOLDER --manifest MANIFEST.json --out PROGRAM.json [--threads N]
//
// The folder is loaded as the application loads its model folder, with the
// application's configuration and encoder choice. The tokens are those the
// recogniser's timings carry, in the checkpoint's own ids: the folder's
// metadata.json says which ids the conversion traded ("checkpoint_ids", the
// folder's id to the checkpoint's), so they can stand beside the reference's.
//
// Then the speech package's front (speech/Recognition.hpp), given a models
// folder holding the folder under the application's model id, must say the
// same as the recogniser on the first utterance.
//
// PROGRAM.json: {"utterances": [{"id", "tokens", "text", "seconds"}],
// "peak_rss_mb"}. Exits 1 with a message naming what failed.

#include "platform/ml/Model.hpp"
#include "speech/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"
#include "speech/Models.hpp"
#include "speech/Recognition.hpp"
#include "tests/real/RealRun.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace vd::speech;
namespace real = vd::test::real;

namespace {

// The folder's id -> the checkpoint's, for the ids the conversion traded.
std::map<std::int64_t, int> checkpointIds(const fs::path& folder) {
    const auto metadata = real::readJson(folder / "metadata.json");
    std::map<std::int64_t, int> out;
    const auto it = metadata.find("checkpoint_ids");
    if (it == metadata.end()) return out;
    if (!it->is_object()) throw std::runtime_error((folder / "metadata.json").string() + ": checkpoint_ids is no object");
    for (const auto& [key, value] : it->items()) {
        const auto id = Tokenizer::parseId(key);
        if (!id || !value.is_number_integer())
            throw std::runtime_error((folder / "metadata.json").string() + ": checkpoint_ids holds \"" + key + "\"");
        out[*id] = value.get<int>();
    }
    return out;
}

// A models folder of its own for the front, the model folder linked into it
// under the application's id; removed with it.
class FrontFolder {
public:
    explicit FrontFolder(const fs::path& model) {
        std::string pattern = (fs::temp_directory_path() / "unified-front.XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder under " + pattern);
        root_ = pattern;
        fs::create_directory_symlink(fs::absolute(model), modelFolder(RecognitionModel::parakeetUnifiedEnglish, root_));
    }
    ~FrontFolder() {
        std::error_code ignored;
        fs::remove(modelFolder(RecognitionModel::parakeetUnifiedEnglish, root_), ignored);  // the link, not the model
        fs::remove_all(root_, ignored);
    }
    FrontFolder(const FrontFolder&) = delete;
    FrontFolder& operator=(const FrontFolder&) = delete;
    const fs::path& root() const { return root_; }

private:
    fs::path root_;
};

}  // namespace

int main(int argc, char** argv) {
    // libgomp is loaded before main here, as in the program: start again
    // with its threads set to sleep once their work is done, as the
    // program does, so a busy machine's other tests keep their cores.
    vd::ml::restartWithThreadPoolSettled(argv);
    const auto options = real::parseRunOptions(
        argc, argv, "unified_sentence_run",
        "unified_sentence_run --model FOLDER --manifest MANIFEST.json --out PROGRAM.json [--threads N]");
    if (!options) return 2;
    try {
        const auto manifest = real::readJson(options->manifest);
        const auto& utterances = manifest.at("utterances");
        const auto traded = checkpointIds(options->model);
        if (options->threads) vd::ml::setIntraOpThreadCount(*options->threads);
        const auto loadStart = std::chrono::steady_clock::now();
        auto manager = std::make_shared<unified::UnifiedAsrManager>(std::nullopt, unified::UnifiedConfig::defaults(),
                                                                    UnifiedEncoderPrecision::int8);
        manager->loadModelsFrom(options->model);
        std::cerr << "unified_sentence_run: loaded " << options->model.string() << " in "
                  << std::chrono::duration<double>(std::chrono::steady_clock::now() - loadStart).count() << " s\n";
        const real::Transcribe transcribe = [&manager, &traded](const std::vector<float>& samples) {
            const auto result = manager->transcribeWithTimings(samples);
            real::Decoded out;
            out.text = result.text;
            for (const auto& timing : result.tokenTimings) {
                const auto it = traded.find(timing.tokenId);
                out.tokens.push_back(it == traded.end() ? static_cast<int>(timing.tokenId) : it->second);
            }
            return out;
        };
        auto out = real::transcribeUtterances(options->manifest, utterances, transcribe);
        // The recogniser's own peak, before the front loads a second copy.
        out["peak_rss_mb"] = real::peakRssMegabytes();
        manager.reset();
        {
            const FrontFolder front(options->model);
            Recognizer::Options chosen;
            chosen.modelsRoot = front.root();
            Recognizer recognizer(chosen);
            recognizer.prepare();
            const auto& first = utterances.front();
            const std::string said = recognizer.transcribe(real::readAudio(real::audioPath(options->manifest, first)));
            const std::string expected = out["utterances"].front().at("text").get<std::string>();
            if (said != expected)
                throw std::runtime_error(first.at("id").get<std::string>() + ": the front said \"" + said +
                                         "\" where the recogniser said \"" + expected + "\"");
        }
        std::cerr << "unified_sentence_run: peak resident memory " << out["peak_rss_mb"].get<double>() << " MB\n";
        real::writeJson(options->out, out);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "unified_sentence_run: " << e.what() << "\n";
        return 1;
    }
}
