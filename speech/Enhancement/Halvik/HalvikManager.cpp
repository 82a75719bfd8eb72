/*
 * Obtains the Halvik model, through the model set in load() or straight from a folder in
 * loadFrom(), and runs whole clips on it. The overloads for a lone microphone signal and for files
 * build a reference of matching length and end in the two-signal process(), which gives each call
 * a fresh HalvikStream. Callers therefore share only the model, while block buffers and model
 * states belong to one stream.
 */
#include "speech/Enhancement/Halvik/HalvikManager.hpp"

#include <chrono>

#include "platform/exec/Elapsed.hpp"
#include "speech/Shared/ModelSet/ModelSet.hpp"
#include "speech/Shared/NumberFormat.hpp"

namespace vd::speech {

namespace fs = std::filesystem;

HalvikManager::HalvikManager(HalvikConfig config, std::shared_ptr<vd::ml::Model> model)
    : config_(config), model_(std::move(model)) {}

HalvikManager HalvikManager::load(HalvikConfig config, const std::optional<fs::path>& modelsRoot,
                                  const DownloadProgressHandler& progressHandler, const vd::exec::CancelToken& cancel) {
    // Taken before the model set is asked, so the logged time includes a download as well as the
    // load.
    const auto start = std::chrono::steady_clock::now();
    const std::string file = ModelNames::Halvik::modelFile(config.variant, config.chunk);
    const std::string key = ModelNames::Halvik::variantKey(config.variant, config.chunk);
    HalvikManager manager(
        config, ModelSet(halvik::modelFamily(), modelsRoot)
                    .loadModel(file, config.computeUnits, key, progressHandler, cancel, [](const std::string& missing) {
                        return HalvikError::modelLoadingFailed(missing + " missing after download");
                    }));
    const std::string elapsed = formatFixed(vd::exec::secondsSince(start), 2);
    manager.logger_.info("Halvik " + std::string(rawValue(config.variant)) + "/" + std::string(rawValue(config.chunk)) +
                         " loaded in " + elapsed + "s");
    return manager;
}

HalvikManager HalvikManager::loadFrom(HalvikConfig config, const fs::path& modelDirectory) {
    const fs::path url = modelDirectory / ModelNames::Halvik::modelFile(config.variant, config.chunk);
    try {
        // Inside the try, so whatever loading throws becomes one error type that names the path.
        return HalvikManager(config, vd::ml::loadModel(url, ModelSet::on(config.computeUnits)));
    } catch (const std::exception& error) {
        throw HalvikError::modelLoadingFailed(url.string() + ": " + error.what());
    }
}

std::vector<float> HalvikManager::process(std::span<const float> mic, std::span<const float> reference,
                                          const vd::exec::CancelToken& cancel) const {
    if (!model_) throw HalvikError::notInitialized();
    HalvikStream stream(model_, samplesPerCall(config_.chunk));
    std::vector<float> output = stream.enhance(mic, reference, cancel);
    // Enhancing returns whole blocks less the model's delay, and the flush supplies the rest. With
    // 4,096-sample blocks and a 256-sample delay, 10,000 samples give 8,192 − 256 = 7,936 here and
    // 2,064 from the flush, 10,000 together.
    const std::vector<float> tail = stream.flush(cancel);
    output.insert(output.end(), tail.begin(), tail.end());
    return output;
}

std::vector<float> HalvikManager::process(std::span<const float> mic, const vd::exec::CancelToken& cancel) const {
    const std::vector<float> silence(mic.size(), 0.0f);
    return process(mic, silence, cancel);
}

std::vector<float> HalvikManager::process(const fs::path& micFile, const std::optional<fs::path>& referenceFile,
                                          const vd::exec::CancelToken& cancel) const {
    const std::vector<float> mic = audioConverter_.resampleAudioFile(micFile);
    std::vector<float> reference;
    if (referenceFile) reference = audioConverter_.resampleAudioFile(*referenceFile);
    // Both cuts and pads, so the length check in the stream can't fail for files: against 160,000
    // microphone samples a reference of 192,000 loses its last 32,000, and a missing one becomes
    // 160,000 zeros.
    reference.resize(mic.size(), 0.0f);
    return process(mic, reference, cancel);
}

std::unique_ptr<HalvikStream> HalvikManager::makeStream() const {
    if (!model_) throw HalvikError::notInitialized();
    return std::make_unique<HalvikStream>(model_, samplesPerCall(config_.chunk));
}

}  // namespace vd::speech
