#pragma once

// The Nemotron Transcribe Lite model set: the encoder and CTC head, the
// vocabulary (a JSON array of pieces) and the mel window and filter bank
// (raw little-endian float32 tables), checked for their sizes when loaded.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exec/CancelToken.hpp"
#include "platform/ml/Model.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/Download/DownloadTypes.hpp"
#include "speech/Shared/Download/ModelFamily.hpp"

namespace vd::speech {

struct NemotronTranscribeLiteModels {
    std::shared_ptr<vd::ml::Model> encoder;
    std::shared_ptr<vd::ml::Model> ctcHead;
    // Piece text by token id: 23,862 entries once loaded.
    std::vector<std::string> vocabulary;
    // 400 values once loaded.
    std::vector<float> melWindow;
    // 128 rows of 257 values, row after row, once loaded.
    std::vector<float> melFilterbank;

    // Brings the five files into ROOT's "nemotron-3.5-transcribe-lite"
    // folder when any is missing or incomplete, and loads them; a load that
    // fails on the cached files deletes them, downloads them again and
    // loads once more. Throws the hub's errors and load's.
    static NemotronTranscribeLiteModels downloadAndLoad(
        vd::ml::ComputeUnits computeUnits, const DownloadProgressHandler& progressHandler = {},
        const std::filesystem::path& root = ModelLocation::defaultRoot(),
        const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

    // Loads the set from FOLDER. Throws ASRError processingFailed for a
    // missing model, a vocabulary that is not an array of 23,862 strings or
    // tables that are not 400 and 32,896 floats; file, JSON and model
    // errors as they come.
    static NemotronTranscribeLiteModels load(const std::filesystem::path& folder, vd::ml::ComputeUnits computeUnits);

    // FOLDER / NAME, or the package of the same base name compiled for this
    // load (and compiled again on the next: the copy is not kept). NAME must
    // stay inside FOLDER.
    static std::shared_ptr<vd::ml::Model> loadModel(std::string_view name, const std::filesystem::path& folder,
                                                    const vd::ml::ModelConfiguration& configuration);
    static std::vector<std::string> loadVocabulary(const std::filesystem::path& file);
    static std::vector<float> loadFloats(const std::filesystem::path& file);

    // Category "NemotronTranscribeLiteModels".
    static const AppLogger& logger();
};

}  // namespace vd::speech
