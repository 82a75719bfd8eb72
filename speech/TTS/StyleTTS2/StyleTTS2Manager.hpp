#pragma once

// The StyleTTS2 engine: one manager owns the loaded stages and the G2P.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/exec/CancelToken.hpp"
#include "platform/ml/Model.hpp"
#include "speech/TTS/StyleTTS2/StyleTTS2Types.hpp"

namespace vd::speech {

class StyleTTS2Manager {
public:
    struct Options {
        // The cache root; none: ~/.cache/corvelaudio/Models. Its folder
        // "styletts2" holds the stages, "kokoro" the G2P files and lexicon.
        std::optional<std::filesystem::path> directory;
        // Recorded per stage (cpuOnly puts every stage on the CPU); every
        // model runs on the CPU here.
        vd::ml::ComputeUnits computeUnits = vd::ml::ComputeUnits::all;
        // How the stages' folders become models; unset: vd::ml::loadModel.
        std::function<std::shared_ptr<vd::ml::Model>(const std::filesystem::path& folder,
                                                     const vd::ml::ModelConfiguration& configuration)>
            modelLoader;

        static Options defaults() { return Options(); }
    };

    // What callers use without a preference: the weight of the sampled style
    // in the acoustic (alpha) and prosodic (beta) halves, and the seed.
    static constexpr float defaultAlpha = 0.3f;
    static constexpr float defaultBeta = 0.7f;
    static constexpr std::uint64_t defaultNoiseSeed = 42;

    explicit StyleTTS2Manager(Options options = Options::defaults());
    ~StyleTTS2Manager();
    StyleTTS2Manager(const StyleTTS2Manager&) = delete;
    StyleTTS2Manager& operator=(const StyleTTS2Manager&) = delete;

    // A manager over OPTIONS, initialised.
    static std::unique_ptr<StyleTTS2Manager> downloadAndCreate(Options options = Options::defaults());

    // Downloads what is missing (stages, G2P files, the US lexicon) and loads
    // the stages and the G2P model. Returns at once when ready. A lexicon
    // that does not load is a warning: every word then goes to the G2P.
    void initialize(const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    bool isAvailable() const;
    // Forgets the models; a later initialize() loads them again.
    void cleanup();

    // English TEXT in the voice of REFERENCE_AUDIO.
    std::vector<float> synthesize(const std::string& text, const std::filesystem::path& referenceAudio,
                                  float alpha = defaultAlpha, float beta = defaultBeta,
                                  std::uint64_t noiseSeed = defaultNoiseSeed,
                                  const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    // An IPA string, never chunked (at most 255 symbols).
    std::vector<float> synthesizeIpa(const std::string& ipa, const std::filesystem::path& referenceAudio,
                                     float alpha = defaultAlpha, float beta = defaultBeta,
                                     std::uint64_t noiseSeed = defaultNoiseSeed,
                                     const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    // Symbol ids exactly as passed (1 to 256 of them; no pad is added).
    std::vector<float> synthesizeTokenIds(const std::vector<std::int32_t>& tokenIds,
                                          const std::filesystem::path& referenceAudio, float alpha = defaultAlpha,
                                          float beta = defaultBeta, std::uint64_t noiseSeed = defaultNoiseSeed,
                                          const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    std::vector<float> synthesizeTokenIds(const std::vector<std::int32_t>& tokenIds,
                                          const StyleTTS2ReferenceMel& referenceMel, float alpha = defaultAlpha,
                                          float beta = defaultBeta, std::uint64_t noiseSeed = defaultNoiseSeed,
                                          const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

    // The mel of REFERENCE_AUDIO (at least one frame), for the call above.
    StyleTTS2ReferenceMel referenceMel(const std::filesystem::path& referenceAudio);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vd::speech
