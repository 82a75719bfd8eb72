#pragma once

// The loaded Chatterbox Nano model set of one output capacity: the prefill,
// stateful decode, flow and vocoder models, the tokenizer, the two tables
// and the built-in voice, from ROOT/chatterbox-nano (ROOT the caller's
// directory or ~/.cache/corvelaudio/Models). What is missing is downloaded
// first (the variant "extended" for that capacity), then each auxiliary file
// on its own; tables, voice or tokenizer files that fail to read or to fit
// the models are deleted and fetched once more (not offline, not on
// cancellation). Errors pass through as they come.

#include <filesystem>
#include <memory>
#include <optional>

#include "platform/exec/CancelToken.hpp"
#include "platform/ml/Model.hpp"
#include "speech/Shared/Download/DownloadTypes.hpp"
#include "speech/TTS/Chatterbox/Assets/ChatterboxModels.hpp"
#include "speech/TTS/Chatterbox/Assets/ChatterboxTables.hpp"
#include "speech/TTS/Chatterbox/Nano/ChatterboxNanoOutputCapacity.hpp"
#include "speech/TTS/Chatterbox/Nano/ChatterboxNanoTokenizer.hpp"
#include "speech/TTS/Shared/EngineModels.hpp"

namespace vd::speech {

struct ChatterboxNanoModels : ChatterboxStageModels {
    ChatterboxNanoOutputCapacity capacity = ChatterboxNanoOutputCapacity::standard;
    std::shared_ptr<const ChatterboxNanoTokenizer> tokenizer;
    std::shared_ptr<const ChatterboxTables::Nano> tables;
    std::shared_ptr<const ChatterboxTables::Dadez> dadez;

    // LOADER unset: vd::ml::loadModel. The tables and the voice are checked
    // against GEOMETRY; none: the published sizes of CAPACITY.
    static ChatterboxNanoModels load(const std::optional<std::filesystem::path>& directory,
                                     ChatterboxNanoOutputCapacity capacity,
                                     const DownloadProgressHandler& progressHandler = {},
                                     const vd::exec::CancelToken& cancel = vd::exec::CancelToken(),
                                     const Loader& loader = {},
                                     const std::optional<ChatterboxGeometry>& geometry = std::nullopt);
};

}  // namespace vd::speech
