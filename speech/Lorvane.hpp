#pragma once

// Lorvane, a small English text-to-speech family in two sizes (micro and
// nano, 192 and 128 latent channels) speaking English text or IPA at
// 24 kHz: an encoder gives each phoneme symbol a prior and a duration, the
// host samples a latent with seeded noise, and a synthesizer built for
// eight fixed frame lengths makes the waveform.
//
//   vd::speech::LorvaneManager tts({.variant = vd::speech::LorvaneVariant::micro});
//   tts.initialize();                    // models into ~/.cache/corvelaudio/Models/lorvane-v2-coreml/micro
//   auto samples = tts.synthesize("Hello there. How are you?", 42);
//
// Text is phonemised once (the lexicon first, the neural G2P for other
// words), cut into chunks of at most 240 characters, and each chunk spoken
// with its own seed (seed + chunk index) and joined with a pause chosen by
// the chunk's last character. When the English front end cannot load,
// initialize() still succeeds and IPA synthesis works.
//
// The manager's calls run one at a time (a second caller waits); chunks
// run in order on the caller's thread, and the caller's token reaches the
// downloads and is checked between chunks (the call then ends with
// vd::exec::CancelledError). Failures of the engine are LorvaneError with
// one of the messages below; file system errors of the cache pass through.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exec/CancelToken.hpp"
#include "platform/ml/Model.hpp"

namespace vd::speech {

struct DownloadProgress;

enum class LorvaneVariant { micro, nano };

// "micro" or "nano": the folder below "lorvane-v2-coreml" and the word logs use.
std::string_view lorvaneVariantName(LorvaneVariant variant);
// Exactly "micro" or "nano"; none for anything else.
std::optional<LorvaneVariant> lorvaneVariantNamed(std::string_view raw);

enum class LorvaneErrorCode {
    downloadFailed,
    modelFileNotFound,
    corruptedModel,
    phonemizationFailed,
    inputProcessingFailed,
    durationOverflow,
    predictionFailed,
    notInitialized,
};

class LorvaneError : public std::runtime_error {
public:
    LorvaneError(LorvaneErrorCode code, const std::string& message) : std::runtime_error(message), code_(code) {}
    LorvaneErrorCode code() const noexcept { return code_; }

    // "Lorvane model download failed: DETAIL"
    static LorvaneError downloadFailed(const std::string& detail);
    // "Lorvane model file not found: FILE"
    static LorvaneError modelFileNotFound(const std::string& fileName);
    // "Lorvane model FILE failed to load: UNDERLYING"
    static LorvaneError corruptedModel(const std::string& fileName, const std::string& underlying);
    // "Lorvane phonemization failed: DETAIL"
    static LorvaneError phonemizationFailed(const std::string& detail);
    // "Lorvane input processing failed: DETAIL"
    static LorvaneError inputProcessingFailed(const std::string& detail);
    // "Predicted duration FRAMES frames exceeds the largest bucket (MAX); shorten the input chunk."
    static LorvaneError durationOverflow(long frames, int maxFrames);
    // "Lorvane CoreML prediction failed: DETAIL"
    static LorvaneError predictionFailed(const std::string& detail);
    // "Lorvane backend is not initialized; call initialize() first."
    static LorvaneError notInitialized();

private:
    LorvaneErrorCode code_;
};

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
