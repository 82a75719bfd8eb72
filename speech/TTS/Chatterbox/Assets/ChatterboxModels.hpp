#pragma once

// The loaded multilingual Chatterbox model set: the prefill, stateful
// decode, flow and vocoder models, the tokenizer, the tables and the
// default voice, all from the repository folder in the cache
// (ROOT/chatterbox-multilingual, ROOT the caller's directory or
// ~/.cache/corvelaudio/Models). What is missing is downloaded first: the
// repository's models through the hub, the three auxiliary files one by
// one. Tables, voice and tokenizer that fail to read or to match the
// models are deleted and fetched once more (not offline, not when the
// failure was a cancellation). Errors pass through as they come: the hub's,
// the model layer's, ChatterboxError malformedAsset, AssetDownloader::Error
// for a fetch answered with another status than 2xx.

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/exec/CancelToken.hpp"
#include "platform/ml/Model.hpp"
#include "speech/Shared/Download/DownloadTypes.hpp"
#include "speech/TTS/Chatterbox/Assets/ChatterboxTables.hpp"
#include "speech/TTS/Chatterbox/ChatterboxTypes.hpp"
#include "speech/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"
#include "speech/TTS/Shared/EngineModels.hpp"

namespace vd::speech {

// The four models both Chatterbox engines run, and the repository folder
// they came from.
struct ChatterboxStageModels {
    using Loader = EngineModelLoader;

    std::shared_ptr<vd::ml::Model> prefill;
    std::shared_ptr<vd::ml::Model> decode;
    std::shared_ptr<vd::ml::Model> flow;
    std::shared_ptr<vd::ml::Model> vocoder;
    std::filesystem::path repoDir;

    // The four model folders of REPO_DIR, each on the CPU and GPU through
    // LOADER (unset: vd::ml::loadModel), in this order; CANCEL is checked
    // before each.
    void openStages(const std::filesystem::path& folder, std::string_view prefillFile, std::string_view decodeFile,
                    std::string_view flowFile, std::string_view vocoderFile, const Loader& loader,
                    const vd::exec::CancelToken& cancel);
};

struct ChatterboxModels : ChatterboxStageModels {
    std::shared_ptr<const ChatterboxTokenizer> tokenizer;
    std::shared_ptr<const ChatterboxTables> tables;
    std::shared_ptr<const ChatterboxTables::Dadez> dadez;

    // LOADER unset: vd::ml::loadModel. The tables and the voice are checked
    // against GEOMETRY.
    static ChatterboxModels load(const std::optional<std::filesystem::path>& directory,
                                 const DownloadProgressHandler& progressHandler = {},
                                 const vd::exec::CancelToken& cancel = vd::exec::CancelToken(),
                                 const Loader& loader = {},
                                 const ChatterboxGeometry& geometry = ChatterboxGeometry::production());
};

}  // namespace vd::speech
