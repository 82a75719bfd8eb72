#pragma once

// The LuxTTS engine: one manager owns the loaded model set and the English
// front end.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/exec/CancelToken.hpp"
#include "platform/ml/Model.hpp"
#include "speech/TTS/LuxTts/LuxTtsTypes.hpp"

namespace vd::speech {

struct DownloadProgress;

class LuxTtsModelStore;

class LuxTtsManager {
public:
    struct Options {
        // The cache root; none: ~/.cache/corvelaudio/Models (the folder
        // "luxtts" below it holds the model set).
        std::optional<std::filesystem::path> directory;
        // "gpu" or "ane"; none: CORVELAUDIO_LUXTTS_VARIANT when it names
        // one, else "gpu". Recorded; every model runs on the CPU here.
        std::optional<std::string> variant;
        // Forces the compute units of every model.
        std::optional<vd::ml::ComputeUnits> computeUnitsOverride;
        // How model folders become models; unset: vd::ml::loadModel.
        std::function<std::shared_ptr<vd::ml::Model>(const std::filesystem::path& folder,
                                                     const vd::ml::ModelConfiguration& configuration)>
            modelLoader;

        static Options defaults() { return Options(); }
    };

    // What callers use without a preference.
    static constexpr float defaultSpeed = 1.0f;
    static constexpr std::uint64_t defaultSeed = 42;
    static constexpr int defaultMaxRedraws = 3;

    explicit LuxTtsManager(Options options = Options::defaults());
    ~LuxTtsManager();
    LuxTtsManager(const LuxTtsManager&) = delete;
    LuxTtsManager& operator=(const LuxTtsManager&) = delete;

    // A manager with CACHE_DIRECTORY as its root, initialised.
    static std::unique_ptr<LuxTtsManager> downloadAndCreate(Options options = Options::defaults());

    const std::string& variant() const;

    // Downloads the variant's files when any is missing, then loads the text
    // encoder, the decoder and the token table. Returns at once when loaded;
    // a failure leaves the manager uninitialised.
    void initialize(const std::function<void(const DownloadProgress&)>& progressHandler = {},
                    const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    bool isAvailable() const;
    // Forgets the loaded models; the English front end stays.
    void cleanup();

    // Normalises and phonemises TEXT and PROMPT_TEXT, then speaks TEXT in the
    // voice of the recording PROMPT_AUDIO, whose words PROMPT_TEXT must be.
    LuxTtsSynthesisResult synthesize(const std::string& text, const std::filesystem::path& promptAudio,
                                     const std::string& promptText, float speed = defaultSpeed,
                                     std::uint64_t seed = defaultSeed, int maxRedraws = defaultMaxRedraws,
                                     const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    // The same from phoneme strings (each Unicode character one token).
    LuxTtsSynthesisResult synthesizePhonemes(const std::string& phonemes, const std::filesystem::path& promptAudio,
                                             const std::string& promptPhonemes, float speed = defaultSpeed,
                                             std::uint64_t seed = defaultSeed, int maxRedraws = defaultMaxRedraws,
                                             int extraPauseAllowance = 0,
                                             const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    // The same from token ids of the model's table.
    LuxTtsSynthesisResult synthesizeTokenIds(const std::vector<int>& tokenIds, const std::filesystem::path& promptAudio,
                                             const std::vector<int>& promptTokenIds, float speed = defaultSpeed,
                                             std::uint64_t seed = defaultSeed, int maxRedraws = defaultMaxRedraws,
                                             int extraPauseAllowance = 0,
                                             const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

    // The phonemes the English front end makes of TEXT (normalised first).
    // Loads the pronunciation files on first use; their errors are thrown.
    std::string phonemize(const std::string& text);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vd::speech
