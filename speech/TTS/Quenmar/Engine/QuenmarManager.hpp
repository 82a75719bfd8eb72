#pragma once

// The Quenmar engine's entry for phoneme strings: a version and precision
// of the two models, one of the version's voices, and 24 kHz mono samples
// out. The string is cut into pieces of at most 510 Unicode scalars, each
// piece synthesised with the noise seed plus its place and the samples
// joined. Calls block their caller and may overlap; the store serialises
// loading.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exec/CancelToken.hpp"
#include "platform/ml/Model.hpp"
#include "speech/TTS/Quenmar/Assets/QuenmarModelStore.hpp"
#include "speech/TTS/Quenmar/QuenmarTypes.hpp"

namespace vd::speech {

class QuenmarManager {
public:
    // Nothing is checked, fetched or loaded here.
    QuenmarManager(QuenmarVersion version, QuenmarVariant variant,
                   std::optional<std::filesystem::path> directory = std::nullopt,
                   vd::ml::ComputeUnits computeUnits = vd::ml::ComputeUnits::cpuAndNeuralEngine);

    QuenmarVersion version() const;
    static constexpr int sampleRate = QuenmarConstants::sampleRate;
    const std::vector<QuenmarDadez>& voices() const;
    QuenmarModelStore& store();

    // Fetches what is missing and loads the models and the vocabulary.
    void initialize(const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    // Both models are loaded.
    bool isAvailable() const;
    void cleanup();

    // QuenmarError unsupportedDadez first for a voice the version lacks,
    // notInitialized before initialize(), inputProcessingFailed "no
    // speakable phonemes in input" when no piece holds a known symbol; the
    // synthesizer's and the vocabulary's errors pass through. CANCEL is
    // checked before each piece.
    std::vector<float> synthesize(std::string_view phonemes, QuenmarDadez dadez,
                                  float speed = QuenmarConstants::defaultSpeed, std::uint64_t noiseSeed = 0,
                                  const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

    // PHONEMES cut by Unicode scalars at white space or boundary
    // punctuation into pieces of at most 510.
    static std::vector<std::string> chunks(std::string_view phonemes);

private:
    void checkDadez(QuenmarDadez dadez) const;

    QuenmarVersion version_;
    QuenmarModelStore store_;
};

}  // namespace vd::speech
