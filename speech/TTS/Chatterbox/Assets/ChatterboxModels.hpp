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
#include <functional>
#include <memory>
#include <optional>

#include "platform/exec/CancelToken.hpp"
#include "platform/ml/Model.hpp"
#include "speech/Chatterbox.hpp"
#include "speech/Shared/Download/DownloadTypes.hpp"
#include "speech/TTS/Chatterbox/Assets/ChatterboxTables.hpp"
#include "speech/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"

namespace vd::speech {

struct ChatterboxModels {
    using Loader = std::function<std::shared_ptr<vd::ml::Model>(const std::filesystem::path& folder,
                                                                const vd::ml::ModelConfiguration& configuration)>;

    std::shared_ptr<vd::ml::Model> prefill;
    std::shared_ptr<vd::ml::Model> decode;
    std::shared_ptr<vd::ml::Model> flow;
    std::shared_ptr<vd::ml::Model> vocoder;
    std::shared_ptr<const ChatterboxTokenizer> tokenizer;
    std::shared_ptr<const ChatterboxTables> tables;
    std::shared_ptr<const ChatterboxTables::Dadez> dadez;
    std::filesystem::path repoDir;

    // LOADER unset: vd::ml::loadModel. The tables and the voice are checked
    // against GEOMETRY.
    static ChatterboxModels load(const std::optional<std::filesystem::path>& directory,
                                 const DownloadProgressHandler& progressHandler = {},
                                 const vd::exec::CancelToken& cancel = vd::exec::CancelToken(),
                                 const Loader& loader = {},
                                 const ChatterboxGeometry& geometry = ChatterboxGeometry::production());
};

}  // namespace vd::speech
