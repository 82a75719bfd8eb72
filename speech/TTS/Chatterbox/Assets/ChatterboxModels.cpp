/*
 * Assembles a complete Chatterbox model set. load() makes sure the repository folder is on disk,
 * opens the four stage models from it, then reads the tokenizer, tables and Dadez data and checks
 * that they fit together. The stages are opened outside the repair step, so a failure there goes
 * straight to the caller, while a failure among the auxiliary files leads to one fresh fetch and a
 * second try.
 */
#include "speech/TTS/Chatterbox/Assets/ChatterboxModels.hpp"

#include "speech/TTS/Chatterbox/Assets/ChatterboxAssets.hpp"
#include "speech/TTS/Chatterbox/Assets/ChatterboxModelFiles.hpp"
#include "speech/TTS/Shared/EngineModels.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
namespace Names = ModelNames::Chatterbox;

// The logger is declared first because the repository value is initialised with it.
const ChatterboxAssets::Repository& repository() {
    static const AppLogger logger("ChatterboxModels");
    static const ChatterboxAssets::Repository value{
        chatterboxModelFamily(), "chatterbox", "Chatterbox assets found in cache at ",
        "Downloading Chatterbox Multilingual CoreML assets from HuggingFace\u2026", logger};
    return value;
}

// Makes owned strings from a range of string views, as ensure() and loadWithRepair() take vectors
// of std::string.
std::vector<std::string> strings(auto&& names) { return {names.begin(), names.end()}; }

// Groups the three results so that the load callback can hand them over in one assignment.
struct Aux {
    std::shared_ptr<const ChatterboxTokenizer> tokenizer;
    std::shared_ptr<const ChatterboxTables> tables;
    std::shared_ptr<const ChatterboxTables::Dadez> dadez;
};

Aux loadAux(const fs::path& repoDir, const ChatterboxGeometry& geometry) {
    auto tokenizer = std::make_shared<const ChatterboxTokenizer>(repoDir / Names::tokenizerFile);
    auto tables = std::make_shared<const ChatterboxTables>(ChatterboxTables::load(repoDir / Names::tablesFile));
    auto dadez =
        std::make_shared<const ChatterboxTables::Dadez>(ChatterboxTables::loadDadez(repoDir / Names::defaultDadezFile));
    // The checks belong inside the load step: files that parse but do not match each other or
    // GEOMETRY then count as a failed load and are fetched again.
    ChatterboxTables::validate(*tables, *dadez, geometry);
    // Needs the tables already loaded, as the tokenizer is checked against the row count of
    // textEmb.
    tokenizer->validate(tables->textEmb.rows);
    return {std::move(tokenizer), std::move(tables), std::move(dadez)};
}

}  // namespace

void ChatterboxStageModels::openStages(const fs::path& folder, std::string_view prefillFile,
                                       std::string_view decodeFile, std::string_view flowFile,
                                       std::string_view vocoderFile, const Loader& loader,
                                       const vd::exec::CancelToken& cancel) {
    repoDir = folder;
    const auto open = [&](std::string_view file) {
        return openEngineModel(folder, file, vd::ml::ComputeUnits::cpuAndGPU, loader, cancel);
    };
    // Members are filled one by one, so an exception midway leaves the earlier stages set; load()
    // then discards them with its local object.
    prefill = open(prefillFile);
    decode = open(decodeFile);
    flow = open(flowFile);
    vocoder = open(vocoderFile);
}

ChatterboxModels ChatterboxModels::load(const std::optional<fs::path>& directory,
                                        const DownloadProgressHandler& progressHandler,
                                        const vd::exec::CancelToken& cancel, const Loader& loader,
                                        const ChatterboxGeometry& geometry) {
    const auto aux = strings(Names::auxFiles);
    const fs::path repoDir =
        ChatterboxAssets::ensure(repository(), ChatterboxAssets::cacheRoot(directory), strings(Names::requiredModels()),
                                 aux, std::nullopt, progressHandler, cancel);
    ChatterboxModels models;
    models.openStages(repoDir, Names::prefillFile, Names::decodeFile, Names::flowFile, Names::vocoderFile, loader,
                      cancel);

    Aux loaded;
    // The assignment happens only after loadAux() returns, so a failed first try leaves the struct
    // empty for the second.
    ChatterboxAssets::loadWithRepair(
        repository(), repoDir, aux, [&] { loaded = loadAux(repoDir, geometry); }, cancel);
    models.tokenizer = std::move(loaded.tokenizer);
    models.tables = std::move(loaded.tables);
    models.dadez = std::move(loaded.dadez);
    return models;
}

}  // namespace vd::speech
