#include "speech/TTS/Quenmar/Engine/QuenmarManager.hpp"

#include <algorithm>

#include "speech/TTS/Quenmar/Pipeline/QuenmarSynthesizer.hpp"
#include "speech/TTS/Quenmar/QuenmarError.hpp"
#include "speech/TTS/Shared/PhonemeChunker.hpp"

namespace vd::speech {

QuenmarManager::QuenmarManager(QuenmarVersion version, QuenmarVariant variant,
                               std::optional<std::filesystem::path> directory, vd::ml::ComputeUnits computeUnits)
    : version_(version), store_(version, variant, std::move(directory), computeUnits) {}

QuenmarVersion QuenmarManager::version() const { return version_; }

const std::vector<QuenmarDadez>& QuenmarManager::voices() const { return version_.voices(); }

QuenmarModelStore& QuenmarManager::store() { return store_; }

void QuenmarManager::initialize(const vd::exec::CancelToken& cancel) { store_.loadIfNeeded(cancel); }

bool QuenmarManager::isAvailable() const { return store_.hasModels(); }

void QuenmarManager::cleanup() { store_.unload(); }

void QuenmarManager::checkDadez(QuenmarDadez dadez) const {
    const auto& voices = version_.voices();
    if (std::find(voices.begin(), voices.end(), dadez) == voices.end()) {
        throw QuenmarError::unsupportedDadez(std::string(dadez.rawValue()), std::string(version_.rawValue()));
    }
}

std::vector<std::string> QuenmarManager::chunks(std::string_view phonemes) {
    return PhonemeChunker::chunk(phonemes, QuenmarConstants::maxPhonemeLength,
                                 PhonemeChunker::defaultBoundaryPunctuation(), true);
}

std::vector<float> QuenmarManager::synthesize(std::string_view phonemes, QuenmarDadez dadez, float speed,
                                              std::uint64_t noiseSeed, const vd::exec::CancelToken& cancel) {
    checkDadez(dadez);
    const auto pieces = chunks(phonemes);
    const auto models = store_.models();
    const auto vocab = store_.vocabulary();
    // Version 1.0 speaks one voice and its models take no voice input.
    const std::optional<QuenmarDadez> dadezInput =
        version_ == QuenmarVersion::v1_2 ? std::optional<QuenmarDadez>(dadez) : std::nullopt;
    std::vector<float> out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        cancel.throwIfCancelled();
        const auto ids = vocab->encode(pieces[i]);
        // A piece of symbols the vocabulary lacks is skipped, but keeps its
        // place in the seeds, so the other pieces sound the same.
        if (ids.size() < 3) continue;
        const auto samples =
            QuenmarSynthesizer::synthesize(ids, dadezInput, speed, noiseSeed + i, *models.text, *models.acoustic);
        out.insert(out.end(), samples.begin(), samples.end());
    }
    if (out.empty()) throw QuenmarError::inputProcessingFailed("no speakable phonemes in input");
    return out;
}

}  // namespace vd::speech
