/*
 * Builds a complete model set from the cache folder. The steps depend on each other: ensure yields
 * the folder, openStages opens the four models from it, and then the tokenizer, tables and voice
 * are read and checked against one another. The loaded parts are held by shared pointers to const,
 * so copies of the set share them.
 */
#include "speech/TTS/Chatterbox/Nano/ChatterboxNanoModels.hpp"

#include "speech/TTS/Chatterbox/Assets/ChatterboxAssets.hpp"
#include "speech/TTS/Chatterbox/Nano/ChatterboxNanoConstants.hpp"
#include "speech/TTS/Chatterbox/Nano/ChatterboxNanoModelFiles.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
namespace Names = ModelNames::ChatterboxNano;

// Function-local statics put off the setup to the first load; the logger comes first because the
// repository is built with it.
const ChatterboxAssets::Repository& repository() {
    static const AppLogger logger("ChatterboxNanoModels");
    static const auto value =
        TtsRepositoryAssets::named(chatterboxNanoModelFamily(), "chatterbox-nano", "Chatterbox Nano", logger);
    return value;
}

}  // namespace

ChatterboxNanoModels ChatterboxNanoModels::load(const std::optional<fs::path>& directory,
                                                ChatterboxNanoOutputCapacity capacity,
                                                const DownloadProgressHandler& progressHandler,
                                                const vd::exec::CancelToken& cancel, const Loader& loader,
                                                const std::optional<ChatterboxGeometry>& geometry) {
    // The same sizes must later go to the synthesizer, which validates tables and voice against
    // its own geometry again.
    const ChatterboxGeometry sizes = geometry ? *geometry : ChatterboxNanoConstants::geometry(capacity);
    const std::vector<std::string> aux(Names::auxFiles.begin(), Names::auxFiles.end());
    const auto models = Names::requiredModels(capacity);
    // Has to agree with the family's variant text: "extended" or nothing, so that the downloaded
    // files match the names in models.
    const std::optional<std::string_view> variant =
        capacity == ChatterboxNanoOutputCapacity::extended ? std::optional<std::string_view>("extended") : std::nullopt;
    const fs::path repoDir = ChatterboxAssets::ensure(repository(), ChatterboxAssets::cacheRoot(directory),
                                                      std::vector<std::string>(models.begin(), models.end()), aux,
                                                      variant, progressHandler, cancel);
    ChatterboxNanoModels set;
    set.capacity = capacity;
    set.openStages(repoDir, Names::prefillFile, Names::decodeFile, Names::flowFileOf(capacity),
                   Names::vocoderFileOf(capacity), loader, cancel);

    // The lambda may run a second time after a repair, so it reads everything afresh from disk.
    ChatterboxAssets::loadWithRepair(
        repository(), repoDir, aux,
        [&] {
            auto tokenizer = std::make_shared<const ChatterboxNanoTokenizer>(
                repoDir / Names::vocabFile, repoDir / Names::mergesFile, repoDir / Names::addedTokensFile);
            auto tables =
                std::make_shared<const ChatterboxTables::Nano>(ChatterboxTables::loadNano(repoDir / Names::tablesFile));
            auto dadez = std::make_shared<const ChatterboxTables::Dadez>(
                ChatterboxTables::loadDadez(repoDir / Names::defaultDadezFile));
            ChatterboxTables::validateNano(*tables, *dadez, sizes);
            // The tokenizer's ids index rows of this very table, so the two files are checked as a
            // pair.
            tokenizer->validate(tables->textEmb.rows);
            // Filled in after both checks have passed; an attempt that throws leaves these members
            // unset.
            set.tokenizer = std::move(tokenizer);
            set.tables = std::move(tables);
            set.dadez = std::move(dadez);
        },
        cancel);
    return set;
}

}  // namespace vd::speech
