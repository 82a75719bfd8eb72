/*
 * Makes the test pack once through a Python script and opens it as the models, tables and prompt
 * that a backbone needs. A test first asks backbonePackFolder for the folder, which may be null,
 * and hands it to openBackbonePack. The configuration loaded there decides which stage functions
 * are opened at once and which are wrapped for later. The resulting BackbonePack then builds
 * prompts and backbones from its contents, and a shared counter tells how many deferred functions
 * have been opened.
 */
#pragma once

// The random-weight backbone pack of lfm3_backbone_parity.py, written once
// per test program: two stage folders with decode and prefill functions,
// the head, the manifest, the embedding table, a Core AI-shaped bundle of
// the same weights and a 40-row prompt with audio rows.

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ml/Model.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioArrays.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioConfig.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioCoreMLBackbone.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioLanguageModel.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioPackConfig.hpp"
#include "speech/Shared/MappedData.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/TorchParity.hpp"

namespace vd::speech::test {

inline std::filesystem::path backboneScript() {
    return vd::test::sourceRoot() / "tests/speech/ASR/LFM3Audio/lfm3_backbone_parity.py";
}

// The exported pack, made on first use; null when python3-torch is missing.
inline const std::filesystem::path* backbonePackFolder() {
    // The folder is held by a pointer that is never deleted, so the returned path stays valid
    // until the program ends. A missing torch is remembered through tried, so the check is not
    // repeated.
    static vd::test::TempDir* dir = nullptr;
    static bool tried = false;
    if (!tried) {
        tried = true;
        if (vd::test::torchParityAvailable()) {
            dir = new vd::test::TempDir();
            vd::test::exportTorchFolders(backboneScript(), dir->path(), nlohmann::json::object());
        }
    }
    return dir ? &dir->path() : nullptr;
}

// Copies of a pack share the table, the head and the load counter through shared pointers, so a
// deferred load started through one copy shows in the count of the others.
struct BackbonePack {
    std::filesystem::path folder;
    LFM3AudioPackConfig config;
    std::shared_ptr<LFM3AudioEmbeddingTable> table;
    LFM3AudioStageModels stages;
    std::shared_ptr<vd::ml::Model> head;
    std::vector<std::int32_t> promptIds;
    std::vector<LFM3AudioHalf> audio;
    std::int32_t placeholder = 0;
    // Deferred stage functions opened so far.
    std::shared_ptr<std::atomic<int>> deferredLoads = std::make_shared<std::atomic<int>>(0);

    LFM3AudioRows prompt() const { return {LFM3AudioRows::Mixed{promptIds, audio, placeholder}}; }
    std::unique_ptr<LFM3AudioCoreMLBackbone> backbone() const {
        return std::make_unique<LFM3AudioCoreMLBackbone>(config, *table, stages, head);
    }
};

// Opens the pack as the loader does: functions of 13 and 16 rows deferred.
inline BackbonePack openBackbonePack(const std::filesystem::path& folder) {
    BackbonePack pack;
    pack.folder = folder;
    pack.config = LFM3AudioPackConfig::load(folder / "assets/config.json");
    const auto& shape = pack.config.embedding.shape;
    // The file must hold rows × width values of two bytes each: a table of 5 rows and 3 columns
    // needs 30 bytes.
    pack.table = std::make_shared<LFM3AudioEmbeddingTable>(
        shape[0], shape[1], LFM3AudioTables::mapped(folder / "assets/embed_tokens.f16.bin", shape[0] * shape[1] * 2));
    const auto stem = [](const std::string& package) { return std::filesystem::path(package).stem().string(); };
    for (const auto& plan : pack.config.callPlans()) {
        // Deferral depends on the plan's row count, taken from the same set the configuration
        // publishes, and holds for each call in that plan.
        const bool deferred = LFM3AudioConfig::deferredPrefillRows().contains(static_cast<int>(plan.q));
        for (std::size_t j = 0; j < plan.calls.size(); ++j) {
            // The key joins the stage index and the function name, as in "1:decode". Plans may
            // share a function, in which case the first plan to name it decides whether it is
            // deferred. calls[j] runs on stages[j], so a plan must not have more calls than there
            // are stages.
            const auto key = std::to_string(j) + ":" + plan.calls[j];
            if (pack.stages.contains(key)) continue;
            const auto modelFolder = folder / "coreml" / (stem(pack.config.stages[j].package) + ".mlmodelc");
            vd::ml::ModelConfiguration configuration;
            configuration.functionName = plan.calls[j];
            if (deferred) {
                // The closure outlives this function, so it captures its own shared pointer to the
                // counter and not a reference to the local pack.
                auto counter = pack.deferredLoads;
                pack.stages[key] = LFM3AudioStageModel::later([modelFolder, configuration, counter] {
                    // The count goes up before the load, so an attempt that fails is counted as
                    // well.
                    ++*counter;
                    return vd::ml::loadModel(modelFolder, configuration);
                });
            } else {
                pack.stages[key] = LFM3AudioStageModel::of(vd::ml::loadModel(modelFolder, configuration));
            }
        }
    }
    pack.head = vd::ml::loadModel(folder / "coreml" / (stem(pack.config.head.package) + ".mlmodelc"));
    std::ifstream promptFile(folder / "prompt.json");
    const auto prompt = nlohmann::json::parse(promptFile);
    pack.promptIds = prompt.at("ids").get<std::vector<std::int32_t>>();
    pack.placeholder = prompt.at("placeholder").get<std::int32_t>();
    const auto audio = MappedData::map(folder / "audio.f16.bin");
    // Two bytes make one value, and the vector must have its full size before the bytes are copied
    // into it.
    pack.audio.resize(audio->size() / 2);
    std::memcpy(pack.audio.data(), audio->data(), pack.audio.size() * 2);
    return pack;
}

}  // namespace vd::speech::test
