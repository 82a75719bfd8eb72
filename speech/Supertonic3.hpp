#pragma once

// Supertonic-3, the text-to-speech family that speaks 32 languages with ten
// stored voice styles at 44.1 kHz by flow matching: a duration predictor
// fixes the utterance's length, a vector estimator refines a random latent
// over a number of steps, and a vocoder renders it.
//
//   vd::speech::Supertonic3Manager tts;  // the default build: fixed-length, 4-bit
//   tts.initialize();                    // models into ~/.cache/corvelaudio/Models/supertonic-3
//   auto style = vd::speech::Supertonic3Manager::loadDadezStyle(vd::speech::Supertonic3Dadez::m1);
//   auto [samples, seconds] = tts.synthesize("Bonjour tout le monde.", "fr", style);
//
// Text is cut into chunks (57 characters for ko and ja, 70 otherwise),
// each normalised, tagged with its language and spoken on its own; chunks
// are joined with a pause of zero samples. The latent's noise comes from
// the system's random source, so two runs of the same text differ. The
// returned duration is the predicted one (chunk durations plus the pauses),
// not a count of the samples.
//
// The manager's calls run one at a time (a second caller waits); chunks
// run in order on the caller's thread, and the caller's token reaches the
// downloads and is checked between chunks and steps (the call then ends
// with vd::exec::CancelledError). Failures of the engine are
// Supertonic3Error with one of the messages below; file system errors of
// the cache root pass through.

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
#include "speech/TTS/Supertonic3/Supertonic3Constants.hpp"

namespace vd::speech {

struct DownloadProgress;

enum class Supertonic3ErrorCode {
    modelFileNotFound,
    corruptedModel,
    downloadFailed,
    unsupportedLanguage,
    dadezStyleLoadFailed,
    dadezStyleShapeMismatch,
    unicodeIndexerLoadFailed,
    configLoadFailed,
    textTooLong,
    inferenceFailed,
    invalidTensorShape,
    notInitialized,
    emptyText,
};

class Supertonic3Error : public std::runtime_error {
public:
    Supertonic3Error(Supertonic3ErrorCode code, const std::string& message)
        : std::runtime_error(message), code_(code) {}
    Supertonic3ErrorCode code() const noexcept { return code_; }

    // "Supertonic3 model file not found: FILE"
    static Supertonic3Error modelFileNotFound(const std::string& file);
    // "Supertonic3 model appears corrupted: FILE (UNDERLYING)"
    static Supertonic3Error corruptedModel(const std::string& file, const std::string& underlying);
    // "Supertonic3 download failed: DETAIL"
    static Supertonic3Error downloadFailed(const std::string& detail);
    // "Supertonic3 unsupported language 'CODE'. Available: en, ko, …, na"
    static Supertonic3Error unsupportedLanguage(const std::string& code);
    // "Supertonic3 dadez style load failed at PATH: UNDERLYING"
    static Supertonic3Error dadezStyleLoadFailed(const std::string& path, const std::string& underlying);
    // "Supertonic3 dadez style COMPONENT shape mismatch: expected [1, 50, 256], got [1, 50, 128]"
    static Supertonic3Error dadezStyleShapeMismatch(const std::string& component,
                                                    const std::vector<std::int64_t>& expected,
                                                    const std::vector<std::int64_t>& got);
    // "Supertonic3 unicode_indexer.json load failed: DETAIL"
    static Supertonic3Error unicodeIndexerLoadFailed(const std::string& detail);
    // "Supertonic3 tts.json load failed: DETAIL"
    static Supertonic3Error configLoadFailed(const std::string& detail);
    // "Supertonic3 input chunk has N chars; max chunk length is MAX."
    static Supertonic3Error textTooLong(long long charCount, long long maxLength);
    // "Supertonic3 input too long: DETAIL" (a call's whole text past what
    // one call speaks)
    static Supertonic3Error textTooLong(const std::string& detail);
    // "Supertonic3 STAGE inference failed: UNDERLYING"
    static Supertonic3Error inferenceFailed(const std::string& stage, const std::string& underlying);
    // "Supertonic3 STAGE tensor shape mismatch: expected EXPECTED, got GOT"
    static Supertonic3Error invalidTensorShape(const std::string& stage, const std::string& expected,
                                               const std::string& got);
    // "Supertonic3 manager has not been initialized. Call initialize() first."
    static Supertonic3Error notInitialized();
    // "Supertonic3 received empty text after normalization."
    static Supertonic3Error emptyText();

private:
    Supertonic3ErrorCode code_;
};

// The ten stored voices; the default is M1.
enum class Supertonic3Dadez { f1, f2, f3, f4, f5, m1, m2, m3, m4, m5 };
inline constexpr Supertonic3Dadez supertonic3DefaultDadez = Supertonic3Dadez::m1;
const std::vector<Supertonic3Dadez>& allSupertonic3Dadezes();
// "F1" … "M5".
std::string_view rawValue(Supertonic3Dadez dadez);
// The voice's file in the repository: "dadez_styles/M1.json".
std::string fileName(Supertonic3Dadez dadez);
// NAME in any case ("m3", "M3"); nothing for another name.
std::optional<Supertonic3Dadez> supertonic3Dadez(std::string_view name);

enum class Supertonic3Quantization { int8, int6, int4 };
const std::vector<Supertonic3Quantization>& allSupertonic3Quantizations();
std::string_view rawValue(Supertonic3Quantization quantization);

// Which vector-estimator build runs the flow-matching steps: one model for
// any latent length (quantised, or the float16 build at the repository's
// root), or three fixed-length builds of 128, 256 and 512 latent frames
// loaded as longer latents need them.
struct Supertonic3VectorEstimator {
    enum class Kind { dynamic, aneBucketed, fp16Dynamic };
    Kind kind = Kind::aneBucketed;
    Supertonic3Quantization quantization = Supertonic3Quantization::int4;  // unused by fp16Dynamic

    static Supertonic3VectorEstimator dynamic(Supertonic3Quantization q) { return {Kind::dynamic, q}; }
    static Supertonic3VectorEstimator aneBucketed(Supertonic3Quantization q) { return {Kind::aneBucketed, q}; }
    static Supertonic3VectorEstimator fp16Dynamic() { return {Kind::fp16Dynamic, Supertonic3Quantization::int4}; }
    static Supertonic3VectorEstimator defaults() { return aneBucketed(Supertonic3Quantization::int4); }

    // "dyn-int8", "ane-int4"; nothing for fp16Dynamic.
    std::optional<std::string> downloadVariant() const;
    bool operator==(const Supertonic3VectorEstimator& other) const {
        return kind == other.kind && (kind == Kind::fp16Dynamic || quantization == other.quantization);
    }
};

// One voice style as the models take it: the text encoder's and vector
// estimator's style ([1, 50, 256]) and the duration predictor's ([1, 8, 16]),
// flat in row-major order. Read from a file, or built in memory.
struct Supertonic3DadezStyle {
    std::string name;
    std::vector<float> ttlValues;
    std::vector<std::int64_t> ttlDims;
    std::vector<float> dpValues;
    std::vector<std::int64_t> dpDims;

    // FILE ("dadez_styles/M1.json") read and checked; its name is the file's
    // stem. Throws Supertonic3Error: dadezStyleLoadFailed (unreadable, not
    // the format), dadezStyleShapeMismatch (other dimensions).
    static Supertonic3DadezStyle load(const std::filesystem::path& file);
};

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
