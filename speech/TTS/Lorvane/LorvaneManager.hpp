#pragma once

// The Lorvane engine: one manager owns the loaded models of one size.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/exec/CancelToken.hpp"
#include "platform/ml/Model.hpp"
#include "speech/TTS/Lorvane/LorvaneTypes.hpp"

namespace vd::speech {

struct DownloadProgress;

class LorvaneManager {
public:
    static constexpr float defaultNoiseScale = 0.667f;
    static constexpr float defaultSpeed = 1.0f;
    static constexpr int sampleRate = 24000;

    struct Options {
        LorvaneVariant variant = LorvaneVariant::micro;
        // The cache root; none: ~/.cache/corvelaudio/Models.
        std::optional<std::filesystem::path> directory;
        // Recorded; every model runs on the CPU here.
        vd::ml::ComputeUnits computeUnits = vd::ml::ComputeUnits::all;
        // Scale of the sampling noise (finite) and speaking rate (above 0;
        // durations are divided by it).
        float noiseScale = defaultNoiseScale;
        float speed = defaultSpeed;
        // How model folders become models; unset: vd::ml::loadModel.
        std::function<std::shared_ptr<vd::ml::Model>(const std::filesystem::path& folder,
                                                     const vd::ml::ModelConfiguration& configuration)>
            modelLoader;

        static Options defaults() { return Options(); }
    };

    explicit LorvaneManager(Options options = Options::defaults());
    ~LorvaneManager();
    LorvaneManager(const LorvaneManager&) = delete;
    LorvaneManager& operator=(const LorvaneManager&) = delete;

    // A manager of VARIANT with the default noise scale and speed, initialised.
    static std::unique_ptr<LorvaneManager> downloadAndCreate(
        LorvaneVariant variant, std::optional<std::filesystem::path> directory = std::nullopt,
        vd::ml::ComputeUnits computeUnits = vd::ml::ComputeUnits::all);

    LorvaneVariant variant() const;

    // Downloads the size's models when any is missing and loads the
    // encoder, then the English front end (G2P files, US lexicon), whose
    // failure is only a warning. Returns at once when ready.
    void initialize(const std::function<void(const DownloadProgress&)>& progressHandler = {},
                    const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    bool isAvailable() const;
    // Forgets the models and the front end; a later initialize() loads them again.
    void cleanup();

    // English TEXT, phonemised, then as synthesizeIpa.
    std::vector<float> synthesize(const std::string& text, std::uint64_t noiseSeed,
                                  const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    // An IPA string; unknown characters are dropped.
    std::vector<float> synthesizeIpa(const std::string& ipa, std::uint64_t noiseSeed,
                                     const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vd::speech
