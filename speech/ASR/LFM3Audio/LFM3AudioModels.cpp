/*
 * Gathers the files of an audio language model from local folders, or downloads them first, and
 * opens them as one LFM3AudioModels value. downloadAndLoad fetches the file sets the chosen
 * backend needs and then runs load, which reads the manifest before it opens a model, because the
 * embedding size, the stage packages and the head's package come from it. Core ML models are
 * opened through loadPackModel, some at once and some by a stored loader on first use; Core AI
 * bundles are only located and their paths kept. Free disk space is read before loading to warn,
 * and after a failure to pick the error.
 */
#include "speech/ASR/LFM3Audio/LFM3AudioModels.hpp"

#include <cmath>
#include <numbers>

#include "speech/ASR/LFM3Audio/LFM3AudioArrays.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioError.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioModelFiles.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/ModelSet/ModelSet.hpp"

namespace vd::speech {

namespace fs = std::filesystem;
namespace names = ModelNames::LFM3Audio;

namespace {

const AppLogger& logger() {
    static const AppLogger log("LFM3AudioModels");
    return log;
}

constexpr std::int64_t kDiskThreshold = 29999999999;

// The value all counts too, since it leaves the GPU among the permitted processors.
bool usesGPU(vd::ml::ComputeUnits units) {
    return units == vd::ml::ComputeUnits::cpuAndGPU || units == vd::ml::ComputeUnits::all;
}

// One model of the pack: its compiled folder, else its package compiled
// now, else modelNotFound naming the compiled folder.
std::shared_ptr<vd::ml::Model> loadPackModel(const std::string& name, const fs::path& folder,
                                             const std::optional<std::string>& function, vd::ml::ComputeUnits units) {
    const fs::path compiled = folder / names::compiledModelFile(name);
    // Both forms share a base name and differ in extension, so the package path is derived from
    // the compiled one. The checks use the error_code overload, which returns false on an error,
    // so a folder that cannot be read ends as modelNotFound and not as a filesystem exception.
    fs::path package = compiled;
    package.replace_extension(".mlpackage");
    std::error_code ec;
    fs::path location;
    fs::path temporary;
    if (fs::exists(compiled, ec)) {
        location = compiled;
    } else if (fs::exists(package, ec)) {
        location = vd::ml::compileModel(package);
        // temporary stays empty when the pack already holds the compiled folder; that is what
        // keeps the guard below from deleting the pack's own files.
        temporary = location;
    } else {
        throw LFM3AudioError::modelNotFound(names::compiledModelFile(name));
    }
    // A package compiled for this load lives in the temporary folder; once
    // the model holds what it needs (a mapping outlives its file), the
    // folder goes, so every load does not leave a copy of the model behind.
    struct RemoveTemporary {
        fs::path folder;
        // Runs when loadModel returns and also when it throws. Removal errors are dropped, since
        // an exception leaving a destructor would end the program.
        ~RemoveTemporary() {
            if (folder.empty()) return;
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    } removeTemporary{temporary};
    vd::ml::ModelConfiguration configuration = ModelSet::on(units);
    configuration.functionName = function;
    return vd::ml::loadModel(location, configuration);
}

// Only logs; a load that then fails is turned into lowDiskSpace by downloadAndLoad. Without a
// probe, or when the probe has no answer, nothing is logged. The figure shown is cut to whole
// gigabytes: 29,999,999,999 bytes prints as 29, while 30,000,000,000 is above the threshold and
// logs nothing.
void warnIfLowDisk(const LFM3AudioComputeUnits& units, const LFM3AudioModels::Environment& environment) {
    if (!usesGPU(units.languageModel) && !usesGPU(units.offlineEncoder) && !usesGPU(units.depthDecoder)) return;
    const auto free = environment.freeDiskBytes ? environment.freeDiskBytes() : std::nullopt;
    if (!free || *free > kDiskThreshold) return;
    logger().warning("Only " + std::to_string(*free / 1000000000) +
                     " GB free disk. A first LFM3-Audio load compiles several GB of GPU kernels into the Core ML "
                     "cache, and below 30 GB free the system can purge them mid-load (load errors, or an "
                     "MPSGraphTensorData abort on the first prediction). Free up disk space if that happens.");
}

// Takes a manifest package such as "Head.mlpackage" down to "Head", dropping any folder part too;
// loadPackModel then works out the file names it looks for.
std::string stem(const std::string& package) { return fs::path(package).stem().string(); }

}  // namespace

// The file is one run of floats: 656,384 weights, 1,282 biases and 1,280 window values, 658,946
// together. The window takes whatever follows the biases, so its length depends on float32
// delivering exactly floatCount values.
LFM3AudioCodecHead LFM3AudioCodecHead::read(const fs::path& file) {
    auto values = LFM3AudioTables::float32(file, floatCount);
    LFM3AudioCodecHead head;
    constexpr std::int64_t weights = 1282 * 512;
    head.linearWeight.assign(values.begin(), values.begin() + weights);
    head.linearBias.assign(values.begin() + weights, values.begin() + weights + 1282);
    head.window.assign(values.begin() + weights + 1282, values.end());
    constexpr std::int64_t n = 1280;
    // Each row is one input coefficient and each column one output sample of a windowed 1280-point
    // inverse real transform. Rows 0 to 640 hold the cosine parts and rows 641 to 1281 the sine
    // parts. Filling with zero first matters: rows 641 and 1281, the sine rows of bins 0 and 640,
    // are not written below because those sines are zero at every sample.
    head.basis.assign(static_cast<std::size_t>(1282 * n), 0.0f);
    for (std::int64_t i = 0; i <= 640; ++i) {
        // Bins 1 to 639 stand for themselves and their mirrored conjugates, hence the factor 2;
        // bins 0 and 640 have no mirror and count once.
        const double weight = (i == 0 || i == 640) ? 1.0 : 2.0;
        for (std::int64_t j = 0; j < n; ++j) {
            // Reducing i * j modulo n keeps the angle within one turn, which preserves precision:
            // for i = 640 and j = 3 the product 1920 becomes 640, so theta is pi and the cosine
            // -1.
            const double theta = 2.0 * std::numbers::pi * static_cast<double>((i * j) % n) / static_cast<double>(n);
            const double w = static_cast<double>(head.window[static_cast<std::size_t>(j)]);
            head.basis[static_cast<std::size_t>(i * n + j)] = static_cast<float>(std::cos(theta) * (weight * w / n));
            if (i > 0 && i < 640)
                head.basis[static_cast<std::size_t>((641 + i) * n + j)] =
                    static_cast<float>(-2.0 * w / n * std::sin(theta));
        }
    }
    return head;
}

LFM3AudioSpeechModels LFM3AudioSpeechModels::load(const fs::path& folder, const std::optional<fs::path>& coreAIDepth,
                                                  const LFM3AudioComputeUnits& units) {
    LFM3AudioSpeechModels speech;
    // One package holds a function per chunk length, so it is opened as f1, f4 and f25, each filed
    // under its frame count.
    for (const int frames : codecFrames)
        speech.codec[frames] =
            loadPackModel(std::string(names::codec), folder, "f" + std::to_string(frames), units.codec);
    if (coreAIDepth) {
        speech.depth = CoreAIDepth{*coreAIDepth};
    } else {
        CoreMLDepth depth;
        depth.depthIn = loadPackModel(std::string(names::depthDecoder), folder, "depth_in", units.depthDecoder);
        depth.depthPass = loadPackModel(std::string(names::depthDecoder), folder, "depth_pass", units.depthDecoder);
        depth.tables = LFM3AudioTables::mapped(folder / names::depthTablesFile, depthTablesBytes);
        speech.depth = std::move(depth);
    }
    speech.codebook = LFM3AudioTables::mapped(folder / names::codebookFile, codebookBytes);
    speech.codecHead = LFM3AudioCodecHead::read(folder / names::codecHeadFile);
    return speech;
}

const ModelFamily& LFM3AudioModels::family() {
    // A function-local static is initialised once even when threads race, so the family is added a
    // single time however often this is called.
    static const ModelFamily& family =
        ModelFamilies::add({.name = "LFM3 Audio",
                            .repo = Repo::lfm3Audio,
                            .requiredFiles = [](ModelFamily::VariantText v) { return names::requiredModels(v); }});
    return family;
}

const ModelFamily& LFM3AudioModels::coreAIFamily() {
    static const ModelFamily& family = ModelFamilies::add(
        {.name = "LFM3 Audio (Core AI)",
         .repo = Repo::lfm3AudioCoreAI,
         .requiredFiles = [](ModelFamily::VariantText v) { return names::coreAIRequiredModels(v); }});
    return family;
}

LFM3AudioModels LFM3AudioModels::load(const fs::path& folder, LFM3AudioBackend backend,
                                      const std::optional<fs::path>& coreAIDirectory, bool includeSpeech,
                                      const LFM3AudioComputeUnits& units, const Environment& environment) {
    // Checked ahead of file access, so a platform without the runtime reports that and not a
    // missing bundle.
    if (backend == LFM3AudioBackend::coreAI && !environment.coreAIAvailable)
        throw LFM3AudioError::unsupportedPlatform(std::string(LFM3AudioConfig::coreAIUnavailableMessage()));
    warnIfLowDisk(units, environment);

    LFM3AudioModels models;
    models.backend = backend;
    models.config = LFM3AudioPackConfig::load(folder / names::packConfigFile);
    const auto& shape = models.config.embedding.shape;
    // The order of the tests matters: the rank is checked before indexing, and shape[1] before
    // dividing by it. The last test bounds the product to 2^40 without computing it, so the byte
    // count below, two bytes per value, cannot overflow. A 65536 x 2048 table passes (65536 is
    // under 2^40 / 2048 = 536,870,912) and is mapped as 268,435,456 bytes.
    if (shape.size() != 2 || shape[0] <= 0 || shape[1] <= 0 || shape[0] > (std::int64_t{1} << 40) / shape[1])
        throw LFM3AudioError::invalidModel("embedding shape");
    models.embedding = std::make_shared<const LFM3AudioEmbeddingTable>(
        shape[0], shape[1], LFM3AudioTables::mapped(folder / names::embeddingFile, shape[0] * shape[1] * 2));
    models.tokenizerURL = folder / names::tokenizerFile;
    std::error_code ec;
    // Only presence is checked; the tokenizer is not parsed during this load.
    if (!fs::is_regular_file(models.tokenizerURL, ec))
        throw LFM3AudioError::modelNotFound(std::string(names::tokenizerFile));

    std::optional<fs::path> coreAIDepth;
    if (backend == LFM3AudioBackend::coreAI) {
        const fs::path directory = coreAIDirectory.value_or(folder.parent_path() / "lfm3-audio-2b-coreai");
        const fs::path bundle = directory / names::coreAIBundleFile(names::coreAILanguageModel);
        if (!fs::exists(bundle, ec))
            throw LFM3AudioError::modelNotFound(names::coreAIBundleFile(names::coreAILanguageModel));
        // Only the path is kept; nothing in the bundle is opened here.
        models.languageModel = CoreAI{bundle};
        if (includeSpeech) {
            const fs::path depth = directory / names::coreAIBundleFile(names::coreAIDepthDecoder);
            if (!fs::exists(depth, ec))
                throw LFM3AudioError::modelNotFound(names::coreAIBundleFile(names::coreAIDepthDecoder));
            coreAIDepth = depth;
        }
    } else {
        CoreML coreML;
        for (const auto& plan : models.config.callPlans()) {
            const bool deferred = LFM3AudioConfig::deferredPrefillRows().contains(static_cast<int>(plan.q));
            for (std::size_t j = 0; j < plan.calls.size(); ++j) {
                // Plans may share a stage function, so models are keyed by stage and function, as
                // in "0:decode", and a shared one is loaded once. The first plan that reaches a
                // key also settles whether it loads now or later, so plan order matters.
                const std::string key = std::to_string(j) + ":" + plan.calls[j];
                if (coreML.stages.contains(key)) continue;
                // A manifest's calls list may be longer than its stage list; this stops the index
                // below from running past the end.
                if (j >= models.config.stages.size()) throw LFM3AudioError::invalidModel("stage " + std::to_string(j));
                const std::string model = stem(models.config.stages[j].package);
                const std::string function = plan.calls[j];
                if (deferred) {
                    const auto languageModel = units.languageModel;
                    // Everything is captured by value because the loader runs after this function
                    // has returned, when its locals and the caller's folder may be gone. The pack
                    // must stay on disk until then, and a missing model is reported at first use
                    // and not by load.
                    coreML.stages[key] = LFM3AudioStageModel::later([model, function, folder, languageModel] {
                        logger().info("Loading backbone " + model + " " + function + " on first use");
                        return loadPackModel(model, folder, function, languageModel);
                    });
                } else {
                    coreML.stages[key] =
                        LFM3AudioStageModel::of(loadPackModel(model, folder, function, units.languageModel));
                }
            }
        }
        coreML.head = loadPackModel(stem(models.config.head.package), folder, std::nullopt, units.languageModel);
        models.languageModel = std::move(coreML);
    }

    // The map key is the row count and also names the function: 12 rows open n12. The live size is
    // opened apart from the others because it has its own compute units.
    models.encoder[LFM3AudioConfig::liveEncoderTokens] =
        loadPackModel(std::string(names::encoder), folder, "n" + std::to_string(LFM3AudioConfig::liveEncoderTokens),
                      units.liveEncoder);
    for (const int tokens : LFM3AudioConfig::offlineEncoderTokens)
        models.encoder[tokens] =
            loadPackModel(std::string(names::encoder), folder, "n" + std::to_string(tokens), units.offlineEncoder);
    // coreAIDepth is set only for the Core AI backend, so a Core ML load with speech opens the
    // pack's own depth decoder. includesSpeech is then taken from the result, which keeps the flag
    // and the optional in step.
    if (includeSpeech) models.speech = LFM3AudioSpeechModels::load(folder, coreAIDepth, units);
    models.includesSpeech = models.speech.has_value();
    logger().info(std::string("Loaded LFM3-Audio-2B (") + std::string(rawValue(backend)) +
                  ", speech: " + (models.includesSpeech ? "true" : "false") + ")");
    return models;
}

LFM3AudioModels LFM3AudioModels::downloadAndLoad(LFM3AudioBackend backend, bool includeSpeech,
                                                 const LFM3AudioComputeUnits& units,
                                                 const DownloadProgressHandler& progress,
                                                 const Environment& environment, const vd::exec::CancelToken& cancel) {
    // Refused before a download starts; load repeats the check for callers that bring their own
    // folders.
    if (backend == LFM3AudioBackend::coreAI && !environment.coreAIAvailable)
        throw LFM3AudioError::unsupportedPlatform(std::string(LFM3AudioConfig::coreAIUnavailableMessage()));
    const fs::path root = environment.modelsRoot.value_or(ModelLocation::defaultRoot());
    const ModelSet pack(family(), root);
    const ModelSet bundles(coreAIFamily(), root);

    // Shared by both backends. Free space is measured at the moment of failure, after the load has
    // had its chance to fill the disk.
    const auto loadStep = [&] {
        try {
            return load(pack.folder(), backend, bundles.folder(), includeSpeech, units, environment);
        } catch (const LFM3AudioError& e) {
            // An error already marked lowDiskSpace is passed on as it is, so it is not wrapped a
            // second time. The bare throw statements rethrow the original exception with its type
            // intact.
            if (e.code() == LFM3AudioError::Code::lowDiskSpace) throw;
            const auto free = environment.freeDiskBytes ? environment.freeDiskBytes() : std::nullopt;
            if (!free || *free > kDiskThreshold) throw;
            throw LFM3AudioError::lowDiskSpace(*free, e.what());
        } catch (const std::exception& e) {
            const auto free = environment.freeDiskBytes ? environment.freeDiskBytes() : std::nullopt;
            if (!free || *free > kDiskThreshold) throw;
            throw LFM3AudioError::lowDiskSpace(*free, e.what());
        }
    };
    if (backend == LFM3AudioBackend::coreML) {
        // The same variant goes into required, which picks the files, and into the download call,
        // so that both speak of one file set.
        const ModelFamily::VariantText variant =
            includeSpeech ? ModelFamily::VariantText() : ModelFamily::VariantText("recognition");
        return pack.downloadAndLoad(pack.required(variant), variant, progress, loadStep, cancel);
    }
    const ModelFamily::VariantText bundleVariant =
        includeSpeech ? ModelFamily::VariantText() : ModelFamily::VariantText("recognition");
    // The bundles go first with a load step that does nothing, because load needs both folders and
    // so runs only with the pack step that follows. Both downloads are given the same progress
    // handler.
    bundles.downloadAndLoad(
        bundles.required(bundleVariant), bundleVariant, progress, [] {}, cancel);
    const ModelFamily::VariantText packVariant =
        includeSpeech ? ModelFamily::VariantText("coreai") : ModelFamily::VariantText("coreai-recognition");
    return pack.downloadAndLoad(pack.required(packVariant), packVariant, progress, loadStep, cancel);
}

void LFM3AudioModels::clearCoreAICache(const std::optional<fs::path>&) {
    // Below the bundle runtime's gate there is nothing to clear, and this
    // platform has no such runtime.
}

}  // namespace vd::speech
