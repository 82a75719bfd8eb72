#include "speech/TTS/Chatterbox/Assets/ChatterboxModels.hpp"

#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/Download/AssetDownloader.hpp"
#include "speech/Shared/Download/ModelHub.hpp"
#include "speech/Shared/Download/ModelRegistry.hpp"
#include "speech/Shared/Download/RetryPolicy.hpp"
#include "speech/TTS/Chatterbox/Assets/ChatterboxModelFiles.hpp"
#include "speech/TTS/Shared/TtsCacheDirectory.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
namespace Names = ModelNames::Chatterbox;

const AppLogger& logger() {
    static const AppLogger instance("ChatterboxModels");
    return instance;
}

fs::path defaultCacheRoot() {
    const fs::path root = TtsCacheDirectory::ensure() / "Models";
    fs::create_directories(root);
    return root;
}

void ensureAuxAssets(const fs::path& repoDir, const vd::exec::CancelToken& cancel) {
    const Repo repo(Repo::chatterbox);
    for (const auto file : Names::auxFiles) {
        std::error_code error;
        const fs::path destination = repoDir / file;
        if (fs::exists(destination, error)) continue;
        AssetDownloader::Descriptor descriptor;
        descriptor.description = "chatterbox " + std::string(file);
        descriptor.remoteURL = ModelRegistry::resolveModel(repo.remotePath(), file, "main");
        descriptor.destinationURL = destination;
        descriptor.skipIfExists = true;
        descriptor.transferMode = AssetDownloader::TransferMode::data(AssetDownloader::defaultDataWriter());
        AssetDownloader::ensure(descriptor, ModelHub::session(), logger(), cancel);
    }
}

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
    ChatterboxTables::validate(*tables, *dadez, geometry);
    tokenizer->validate(tables->textEmb.rows);
    return {std::move(tokenizer), std::move(tables), std::move(dadez)};
}

}  // namespace

ChatterboxModels ChatterboxModels::load(const std::optional<fs::path>& directory,
                                        const DownloadProgressHandler& progressHandler,
                                        const vd::exec::CancelToken& cancel, const Loader& loader,
                                        const ChatterboxGeometry& geometry) {
    const fs::path root = directory ? *directory : defaultCacheRoot();
    const ModelLocation location{chatterboxModelFamily(), root};
    const fs::path repoDir = location.folder();

    bool complete = true;
    std::error_code error;
    for (const auto& name : Names::requiredModels()) complete = complete && fs::exists(repoDir / name, error);
    for (const auto file : Names::auxFiles) complete = complete && fs::exists(repoDir / file, error);
    if (complete) {
        logger().info("Chatterbox assets found in cache at " + repoDir.string());
    } else {
        logger().info("Downloading Chatterbox Multilingual CoreML assets from HuggingFace\u2026");
        ModelHub::download(location, std::nullopt, {}, DownloadConfig::defaults(), progressHandler, std::nullopt,
                           cancel);
        ensureAuxAssets(repoDir, cancel);
    }

    ChatterboxModels models;
    models.repoDir = repoDir;
    vd::ml::ModelConfiguration configuration;
    configuration.computeUnits = vd::ml::ComputeUnits::cpuAndGPU;
    const auto open = [&](std::string_view file) {
        cancel.throwIfCancelled();
        return loader ? loader(repoDir / file, configuration) : vd::ml::loadModel(repoDir / file, configuration);
    };
    models.prefill = open(Names::prefillFile);
    models.decode = open(Names::decodeFile);
    models.flow = open(Names::flowFile);
    models.vocoder = open(Names::vocoderFile);

    Aux aux;
    try {
        aux = loadAux(repoDir, geometry);
    } catch (const std::exception& e) {
        const auto failure = std::current_exception();
        if (ModelHub::offlineMode()) {
            logger().warning(std::string("Offline mode: aux assets failed to load and re-fetch blocked. ") + e.what());
            throw;
        }
        if (RetryPolicy::isCancellation(failure) || cancel.isCancelled()) throw;
        logger().warning(std::string("Aux assets failed to load (") + e.what() + "); re-fetching");
        for (const auto file : Names::auxFiles) {
            std::error_code ignored;
            fs::remove(repoDir / file, ignored);
        }
        ensureAuxAssets(repoDir, cancel);
        aux = loadAux(repoDir, geometry);
    }
    models.tokenizer = std::move(aux.tokenizer);
    models.tables = std::move(aux.tables);
    models.dadez = std::move(aux.dadez);
    return models;
}

}  // namespace vd::speech
