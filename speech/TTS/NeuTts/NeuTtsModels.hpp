#pragma once

// The loaded NeuTTS-2E model set: the prefill, stateful decode and codec
// models and the tokenizer, from the repository folder in the cache
// (ROOT/neutts-2e, ROOT the caller's directory or
// ~/.cache/corvelaudio/Models), whose "samples/" also hold the speaker
// references the synthesizer reads. When anything is missing, the
// repository is downloaded through the hub and each missing speaker
// reference fetched on its own; nothing is repaired. Errors pass through as
// they come: the hub's, AssetDownloader::Error for a reference answered
// with another status than 2xx, the model layer's, the tokenizer's.

#include <filesystem>
#include <memory>
#include <optional>

#include "platform/exec/CancelToken.hpp"
#include "platform/ml/Model.hpp"
#include "speech/Shared/Download/DownloadTypes.hpp"
#include "speech/TTS/Shared/EngineModels.hpp"
#include "speech/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"

namespace vd::speech {

struct NeuTtsModels {
    using Loader = EngineModelLoader;

    std::shared_ptr<vd::ml::Model> prefill;
    std::shared_ptr<vd::ml::Model> decode;
    std::shared_ptr<vd::ml::Model> codec;
    std::shared_ptr<const NeuTtsBpeTokenizer> tokenizer;
    std::filesystem::path repoDir;

    // LOADER unset: vd::ml::loadModel. The prefill may use every unit, the
    // decode the CPU and GPU, the codec the CPU and Neural Engine.
    static NeuTtsModels load(const std::optional<std::filesystem::path>& directory,
                             const DownloadProgressHandler& progressHandler = {},
                             const vd::exec::CancelToken& cancel = vd::exec::CancelToken(), const Loader& loader = {});

    // Each speaker reference REPO_DIR lacks, fetched in speaker order from
    // the repository's "main" revision.
    static void ensureSpeakerReferences(const std::filesystem::path& repoDir,
                                        const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
};

}  // namespace vd::speech
