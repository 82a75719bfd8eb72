#pragma once

// The Supertonic-3 engine: one manager owns the loaded models of one build.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/exec/CancelToken.hpp"
#include "platform/ml/Model.hpp"
#include "speech/TTS/Supertonic3/Supertonic3Constants.hpp"
#include "speech/TTS/Supertonic3/Supertonic3Types.hpp"

namespace vd::speech {

struct DownloadProgress;

class Supertonic3Manager {
public:
    static constexpr int defaultTotalSteps = Supertonic3Constants::defaultTotalSteps;
    static constexpr float defaultSpeed = Supertonic3Constants::defaultSpeed;
    static constexpr float defaultSilenceDuration = Supertonic3Constants::defaultSilenceDuration;

    struct Options {
        // The cache root; none: ~/.cache/corvelaudio/Models.
        std::optional<std::filesystem::path> directory;
        // Recorded on the text encoder, duration predictor and vocoder (and
        // the float16 estimator); every model runs on the CPU here.
        vd::ml::ComputeUnits computeUnits = vd::ml::ComputeUnits::all;
        Supertonic3VectorEstimator vectorEstimator = Supertonic3VectorEstimator::defaults();
        // How model folders become models; unset: vd::ml::loadModel.
        std::function<std::shared_ptr<vd::ml::Model>(const std::filesystem::path& folder,
                                                     const vd::ml::ModelConfiguration& configuration)>
            modelLoader;

        static Options defaults() { return Options(); }
    };

    struct Synthesis {
        std::vector<float> samples;
        // Seconds: each chunk's predicted duration plus the pauses.
        float duration = 0;
    };

    explicit Supertonic3Manager(Options options = Options::defaults());
    ~Supertonic3Manager();
    Supertonic3Manager(const Supertonic3Manager&) = delete;
    Supertonic3Manager& operator=(const Supertonic3Manager&) = delete;

    // A manager of these settings, initialised.
    static std::unique_ptr<Supertonic3Manager> downloadAndCreate(
        std::optional<std::filesystem::path> cacheDirectory = std::nullopt,
        vd::ml::ComputeUnits computeUnits = vd::ml::ComputeUnits::all,
        Supertonic3VectorEstimator vectorEstimator = Supertonic3VectorEstimator::defaults());

    // Downloads the build's files when any is missing, reads tts.json (a
    // bad one only warns), loads the models and the character indexer
    // (unicodeIndexerLoadFailed when it is not an integer array). Returns at
    // once when ready; a failure leaves the manager uninitialised.
    void initialize(const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    bool isAvailable() const;
    // Forgets the models; a later initialize() loads them again.
    void cleanup();

    // TEXT in LANGUAGE (one of the 32 codes, exactly) spoken with STYLE.
    // TOTAL_STEPS must be 0 or more; durations are divided by SPEED (at
    // least 0.05); SILENCE_DURATION seconds of zeros go between chunks (none
    // when 0 or less). Throws notInitialized, emptyText (nothing to speak),
    // unsupportedLanguage, the style's tensor errors, model failures, and
    // inferenceFailed naming a step count, duration or silence that gives
    // no usable count. No partial audio is returned.
    Synthesis synthesize(const std::string& text, const std::string& language, const Supertonic3DadezStyle& style,
                         int totalSteps = defaultTotalSteps, float speed = defaultSpeed,
                         float silenceDuration = defaultSilenceDuration,
                         const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

    // A stored voice: its file below the cache root's "supertonic-3" folder,
    // fetched alone when missing (downloadFailed), then read and checked.
    static Supertonic3DadezStyle loadDadezStyle(
        Supertonic3Dadez dadez, const std::optional<std::filesystem::path>& directory = std::nullopt,
        const std::function<void(const DownloadProgress&)>& progressHandler = {},
        const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vd::speech
