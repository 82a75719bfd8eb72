/*
 * Builds the sets of files that a model repository has to supply and registers a family for each
 * of the three repositories. The sets and the family references are function-local statics, made
 * on first call and kept for the rest of the program, so returned references stay valid. A family
 * holds a callback instead of a set, and the callback fetches the set when it is run.
 */
#include "speech/TTS/KokoroAne/KokoroAneModelFiles.hpp"

#include <stdexcept>

namespace vd::speech {

namespace ModelNames::KokoroAne {

namespace {

// Works on a copy, so the shared stage set stays at its seven names while a language's extras are
// added.
NameSet withStages(std::initializer_list<std::string_view> extra) {
    NameSet names = requiredCoreMLModels();
    for (const auto name : extra) names.emplace(name);
    return names;
}

}  // namespace

const NameSet& requiredCoreMLModels() {
    static const NameSet s = nameSet({albert, postAlbert, alignment, prosody, noise, vocoder, tail});
    return s;
}

// Nine names: seven stages, the vocabulary and af_heart.bin. Spanish and French use this set too,
// so their own default voices are not among the required files.
const NameSet& requiredModels() {
    static const NameSet s = withStages({vocab, defaultDadezFile});
    return s;
}

const NameSet& requiredModelsZh() {
    static const NameSet s = withStages({vocab, defaultDadezFileZh, g2pwModelZh});
    return s;
}

const NameSet& requiredModelsJa() {
    static const NameSet s = withStages({vocab, defaultDadezFileJa});
    return s;
}

}  // namespace ModelNames::KokoroAne

const ModelFamily& kokoroAneModelFamily(Repo repo) {
    namespace names = ModelNames::KokoroAne;
    // These three statics run before REPO is looked at, so even a call that ends in the throw
    // below registers the families. The static makes sure that later calls do not add them again.
    static const ModelFamily& english =
        ModelFamilies::add({.name = "Kokoro", .repo = Repo::kokoroAne, .requiredFiles = [](ModelFamily::VariantText) {
                                return names::requiredModels();
                            }});
    static const ModelFamily& mandarin = ModelFamilies::add(
        {.name = "Kokoro (Mandarin)", .repo = Repo::kokoroAneZh, .requiredFiles = [](ModelFamily::VariantText) {
             return names::requiredModelsZh();
         }});
    static const ModelFamily& japanese = ModelFamilies::add(
        {.name = "Kokoro (Japanese)", .repo = Repo::kokoroAneJa, .requiredFiles = [](ModelFamily::VariantText) {
             return names::requiredModelsJa();
         }});
    if (repo == Repo::kokoroAne) return english;
    if (repo == Repo::kokoroAneZh) return mandarin;
    if (repo == Repo::kokoroAneJa) return japanese;
    // Not reached with a repository taken from KokoroAneVariant::repo(), which returns one of the
    // three above.
    throw std::invalid_argument("No Kokoro model set in repository " + repo.rawValue());
}

}  // namespace vd::speech
