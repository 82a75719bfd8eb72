/*
 * Loads the StyleTTS2 models and hands them out as shared pointers. loadIfNeeded() comes first: it
 * finds or downloads the files, records their folder and fills the table of default stages. bert()
 * and sampler() then answer from that table for short inputs, or from a per-size cache that is
 * filled on demand. One mutex guards the folder and the three maps, and it stays held through
 * downloads and loads, so a second caller waits and then finds the finished model.
 */
#include "speech/TTS/StyleTTS2/Assets/StyleTTS2ModelStore.hpp"

#include <array>
#include <chrono>

#include "speech/Shared/NumberFormat.hpp"
#include "speech/TTS/Shared/EngineModels.hpp"
#include "speech/TTS/StyleTTS2/Assets/StyleTTS2ModelFiles.hpp"
#include "speech/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.hpp"
#include "speech/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "speech/TTS/StyleTTS2/StyleTTS2Types.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
using CU = vd::ml::ComputeUnits;
using Stage = StyleTTS2ModelStore::Stage;
namespace names = ModelNames::StyleTTS2;

// One default stage: its key in defaults_, its file below the repository folder and the units it
// is loaded with.
struct StageFile {
    Stage stage;
    std::string_view file;
    CU units;
};

// In load order, with each stage's units.
constexpr std::array<StageFile, 8> kStages = {{
    {Stage::textEncoder, names::textEncoderFile, CU::cpuOnly},
    {Stage::bert, names::bertFile, CU::all},
    {Stage::refEncoder, names::refEncoderFile, CU::cpuAndGPU},
    {Stage::fusedDiffusionSampler, names::fusedDiffusionSamplerFile, CU::all},
    {Stage::durationPredictor, names::durationPredictorFile, CU::cpuOnly},
    {Stage::fusedF0nHarSource, names::fusedF0nHarSourceFile, CU::cpuOnly},
    {Stage::decoderPre, names::decoderPreFile, CU::cpuAndNeuralEngine},
    {Stage::decoderUpsample, names::decoderUpsampleFile, CU::cpuOnly},
}};

std::string_view bucketFile(bool bert, int t) {
    switch (t) {
        case 64: return bert ? names::bertT64File : names::fusedDiffusionSamplerT64File;
        case 128: return bert ? names::bertT128File : names::fusedDiffusionSamplerT128File;
        case 256: return bert ? names::bertT256File : names::fusedDiffusionSamplerT256File;
        default: return {};
    }
}

}  // namespace

// Touches no files. An unset loader is replaced here once, so load() can pass loader_ on without
// checking it.
StyleTTS2ModelStore::StyleTTS2ModelStore(std::optional<fs::path> directory, CU computeUnits, Loader loader)
    : directory_(std::move(directory)),
      computeUnits_(computeUnits),
      loader_(engineModelLoaderOrDefault(std::move(loader))) {}

// Of the constructor's choices only cpuOnly overrides the table. With cpuAndGPU, for example, the
// text encoder still gets cpuOnly and BERT still gets all.
CU StyleTTS2ModelStore::unitsFor(Stage stage) const {
    if (computeUnits_ == CU::cpuOnly) return CU::cpuOnly;
    for (const auto& entry : kStages)
        if (entry.stage == stage) return entry.units;
    return CU::cpuOnly;
}

// Call with mutex_ held and repoDirectory_ set: it dereferences the folder unchecked and takes no
// lock of its own.
std::shared_ptr<vd::ml::Model> StyleTTS2ModelStore::load(const std::string& file, CU units) const {
    auto model = loadEngineModel<StyleTTS2Error>(*repoDirectory_, file, units, loader_);
    logger_.info("Loaded " + file);
    return model;
}

void StyleTTS2ModelStore::loadIfNeeded(const vd::exec::CancelToken& cancel) {
    std::lock_guard lock(mutex_);
    if (defaults_.contains(Stage::textEncoder)) return;
    repoDirectory_ = StyleTTS2ResourceDownloader::ensureDefaultModels(directory_, {}, cancel);
    logger_.info("Loading StyleTTS2 CoreML models from " + repoDirectory_->string() + "\u2026");
    // Started after the download, so the logged seconds cover loading alone.
    const auto started = std::chrono::steady_clock::now();
    for (const auto& entry : kStages) defaults_[entry.stage] = load(std::string(entry.file), unitsFor(entry.stage));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    logger_.info("StyleTTS2 default models loaded in " + formatFixed(seconds, 2) + "s");
}

// The caller shares ownership, so a model already handed out outlives unload().
std::shared_ptr<vd::ml::Model> StyleTTS2ModelStore::stage(Stage stage) const {
    std::lock_guard lock(mutex_);
    const auto it = defaults_.find(stage);
    if (it == defaults_.end()) throw StyleTTS2Error::notInitialized();
    return it->second;
}

// Returns the first size that fits, which is the smallest only while bucketTokenSizes is
// ascending. 100 tokens give 128; 257 fit none and throw.
int StyleTTS2ModelStore::resolveBucket(int tokenCount) {
    for (const int t : StyleTTS2Constants::bucketTokenSizes)
        if (t >= tokenCount) return t;
    throw StyleTTS2Error::noBucketAvailable(tokenCount);
}

std::shared_ptr<vd::ml::Model> StyleTTS2ModelStore::bucketed(bool bert, int tokenCount,
                                                             const vd::exec::CancelToken& cancel) {
    // Must stay ahead of the lock below: stage() locks the same non-recursive mutex, so calling it
    // with the lock held would deadlock.
    if (tokenCount <= StyleTTS2Constants::defaultBertTokens) {
        return stage(bert ? Stage::bert : Stage::fusedDiffusionSampler);
    }
    const int t = resolveBucket(tokenCount);
    std::lock_guard lock(mutex_);
    auto& cache = bert ? bucketBerts_ : bucketSamplers_;
    // The key is the bucket size, not the token count, so 65 and 100 tokens share the entry for
    // 128.
    if (const auto it = cache.find(t); it != cache.end()) return it->second;
    if (!repoDirectory_) throw StyleTTS2Error::notInitialized();
    // Fetches the BERT and the sampler file of this size together, so the other one is already on
    // disk when its turn comes.
    StyleTTS2ResourceDownloader::ensureBucket(t, *repoDirectory_, cancel);
    auto model = load(std::string(bucketFile(bert, t)), computeUnits_ == CU::cpuOnly ? CU::cpuOnly : CU::all);
    // Stored only after a successful load, so a failure leaves no entry and the next call tries
    // again.
    cache[t] = model;
    return model;
}

std::shared_ptr<vd::ml::Model> StyleTTS2ModelStore::bert(int tokenCount, const vd::exec::CancelToken& cancel) {
    return bucketed(true, tokenCount, cancel);
}

std::shared_ptr<vd::ml::Model> StyleTTS2ModelStore::sampler(int tokenCount, const vd::exec::CancelToken& cancel) {
    return bucketed(false, tokenCount, cancel);
}

fs::path StyleTTS2ModelStore::repoDir() const {
    std::lock_guard lock(mutex_);
    if (!repoDirectory_) throw StyleTTS2Error::notInitialized();
    return *repoDirectory_;
}

// repoDirectory_ is kept, so repoDir() still answers afterwards, while stage() throws until
// loadIfNeeded() has run again.
void StyleTTS2ModelStore::unload() {
    std::lock_guard lock(mutex_);
    defaults_.clear();
    bucketBerts_.clear();
    bucketSamplers_.clear();
}

}  // namespace vd::speech
