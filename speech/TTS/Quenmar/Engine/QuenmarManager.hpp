#pragma once

// The Quenmar engine's entry for English text and phoneme strings: a
// version and precision of the two models, one of the version's voices,
// and 24 kHz mono samples out. Text is split into sentences, each
// normalised and phonemised in the voice's dialect (the lexicon first, the
// neural G2P model for the rest); the phonemes are cut into pieces of at
// most 510 Unicode scalars, each piece synthesised with the noise seed
// plus its place and the samples joined. Calls block their caller and may
// overlap; the store serialises loading.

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
    ~QuenmarManager();
    QuenmarManager(const QuenmarManager&) = delete;
    QuenmarManager& operator=(const QuenmarManager&) = delete;

    QuenmarVersion version() const;
    static constexpr int sampleRate = QuenmarConstants::sampleRate;
    const std::vector<QuenmarDadez>& voices() const;
    QuenmarModelStore& store();

    // Fetches what is missing and loads the models and the vocabulary, then
    // (once) the English front end: the neural G2P model and the American
    // lexicon, whose absence is no error.
    void initialize(const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    // Both models are loaded.
    bool isAvailable() const;
    // Drops models, vocabulary and phonemisers; the front end stays ready.
    void cleanup();

    // The phonemes the text road would speak for TEXT as a whole, in
    // DADEZ's dialect, with taps and glottal stops spoken as "T" and "t".
    // QuenmarError notInitialized before initialize(); the G2P model's
    // errors pass on.
    std::string phonemes(std::string_view text, QuenmarDadez dadez,
                         const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

    // TEXT sentence by sentence. unsupportedDadez first, notInitialized
    // before initialize() (once the text has a sentence), then as
    // synthesizeFromPhonemes.
    std::vector<float> synthesize(std::string_view text, QuenmarDadez dadez,
                                  float speed = QuenmarConstants::defaultSpeed, std::uint64_t noiseSeed = 0,
                                  const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

    // QuenmarError unsupportedDadez first for a voice the version lacks,
    // notInitialized before initialize(), inputProcessingFailed "no
    // speakable phonemes in input" when no piece holds a known symbol; the
    // synthesizer's and the vocabulary's errors pass through. CANCEL is
    // checked before each piece.
    std::vector<float> synthesizeFromPhonemes(std::string_view phonemes, QuenmarDadez dadez,
                                              float speed = QuenmarConstants::defaultSpeed, std::uint64_t noiseSeed = 0,
                                              const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

    // PHONEMES cut by Unicode scalars at white space or boundary
    // punctuation into pieces of at most 510.
    static std::vector<std::string> chunks(std::string_view phonemes);
    // TEXT cut after ".", "!", "?" or "…" followed by white space and at
    // every line break; each sentence trimmed of spaces and tabs, empty ones
    // dropped.
    static std::vector<std::string> sentences(std::string_view text);

private:
    struct TextRoad;

    void checkDadez(QuenmarDadez dadez) const;
    // Refuses more phonemes than one call speaks.
    static void checkSymbols(std::size_t phonemeCount);
    std::vector<float> synthesizeChunks(const std::vector<std::string>& pieces, QuenmarDadez dadez, float speed,
                                        std::uint64_t noiseSeed, const vd::exec::CancelToken& cancel);
    // The text road's phonemes of one text, the front end known ready.
    std::string phonemesOfReady(std::string_view text, QuenmarDadez dadez, const vd::exec::CancelToken& cancel);

    QuenmarVersion version_;
    QuenmarModelStore store_;
    std::unique_ptr<TextRoad> text_;
};

}  // namespace vd::speech
