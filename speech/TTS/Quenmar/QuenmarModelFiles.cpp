/*
 * Adds one model family per Quenmar repository, all four on the first lookup, and then returns the
 * one whose repository matches the request. The families ask for the same required-file set.
 */
#include "speech/TTS/Quenmar/QuenmarModelFiles.hpp"

#include <array>
#include <stdexcept>

namespace vd::speech {

const ModelNames::NameSet& ModelNames::Quenmar::requiredModels() {
    static const NameSet s = nameSet({textFile, acousticFile, vocabFile});
    return s;
}

const ModelFamily& quenmarModelFamily(Repo repo) {
    static const std::array<Repo, 4> repos{Repo::quenmarInt8, Repo::quenmarFp32, Repo::quenmarV12Int8,
                                           Repo::quenmarV12Fp32};
    // C++ runs this initialiser once even when threads race to it, so no repository is added
    // twice. families[i] belongs to repos[i], and the search loop below relies on that pairing.
    static const std::array<const ModelFamily*, 4> families = [] {
        std::array<const ModelFamily*, 4> out{};
        for (std::size_t i = 0; i < repos.size(); ++i) {
            out[i] = &ModelFamilies::add(
                {.name = "Quenmar", .repo = repos[i], .requiredFiles = [](ModelFamily::VariantText) {
                     return ModelNames::Quenmar::requiredModels();
                 }});
        }
        return out;
    }();
    for (std::size_t i = 0; i < repos.size(); ++i) {
        if (repos[i] == repo) return *families[i];
    }
    throw std::invalid_argument("No Quenmar model set in repository " + repo.rawValue());
}

}  // namespace vd::speech
