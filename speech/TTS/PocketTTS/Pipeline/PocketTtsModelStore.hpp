#pragma once

// Everything a PocketTTS manager loads for one language pack: the models of
// the chosen precision and placement with the output names discovered on
// them, the pack's constants, the voices asked for, and on demand the Mimi
// encoder and speaker projection for voice cloning. It never downloads by
// itself: the resource downloader (or what the caller puts in its place)
// hands it folders and files.
//
// The store's calls run one at a time. loadIfNeeded() loads once: what it
// loads is kept only when the whole load succeeds, so after a failure the
// next call starts over instead of reporting success with pieces missing.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/exec/CancelToken.hpp"
#include "platform/ml/Model.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.hpp"
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsLayerKeys.hpp"
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsMimi.hpp"
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsStateEngine.hpp"
#include "speech/TTS/PocketTTS/PocketTtsConstants.hpp"

namespace vd::speech {

// The two matrices that place a cloned voice (32,768 floats each).
struct PocketTtsSpeakerProjection {
    std::vector<float> encoderRecoverPinv;
    std::vector<float> targetProj;
};

class PocketTtsModelStore {
public:
    // The threads the generation step (flowlm_step, or the state
    // pipeline's generate function) runs on: two, or one on a one-core
    // machine. The other models take the model layer's choice.
    static int generationStepThreads();

    // Where folders and files come from, and how model folders are opened.
    // Left empty, each takes the resource downloader's call of the same
    // name and vd::ml::loadModel.
    struct Sources {
        std::function<std::filesystem::path(PocketTtsLanguage, const std::optional<std::filesystem::path>&,
                                            PocketTtsPrecision, PocketTtsModelPlacement, const vd::exec::CancelToken&)>
            ensureModels;
        std::function<std::filesystem::path(const std::optional<std::filesystem::path>&, const vd::exec::CancelToken&)>
            ensureMimiEncoder;
        std::function<std::optional<std::filesystem::path>(
            PocketTtsLanguage, const std::optional<std::filesystem::path>&, const vd::exec::CancelToken&)>
            ensurePackMimiEncoder;
        std::function<PocketTtsDadezData(std::string_view, PocketTtsLanguage, const std::filesystem::path&,
                                         const vd::exec::CancelToken&)>
            ensureDadez;
        std::function<std::shared_ptr<vd::ml::Model>(const std::filesystem::path&, const vd::ml::ModelConfiguration&)>
            loadModel;
    };

    // What the session builders read, taken at one moment.
    struct Loaded {
        std::shared_ptr<vd::ml::Model> condStep;
        std::shared_ptr<vd::ml::Model> condPrefill;
        std::shared_ptr<vd::ml::Model> flowlmStep;
        std::shared_ptr<vd::ml::Model> flowDecoder;
        std::shared_ptr<vd::ml::Model> mimiDecoder;
        std::optional<PocketTtsStateModels> stateModels;
        std::shared_ptr<const PocketTtsConstantsBundle> constants;
        std::optional<PocketTtsLayerKeys> condLayerKeys;
        std::optional<PocketTtsLayerKeys> condPrefillLayerKeys;
        std::optional<PocketTtsLayerKeys> flowlmLayerKeys;
        std::optional<PocketTtsMimiKeys> mimiKeys;
        std::optional<std::filesystem::path> languageRoot;
    };

    PocketTtsModelStore(PocketTtsLanguage language, std::optional<std::filesystem::path> directory,
                        PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                        PocketTtsComputeUnits computeUnits = {}, Sources sources = {});

    PocketTtsLanguage language() const noexcept { return language_; }
    PocketTtsPrecision precision() const noexcept { return precision_; }
    PocketTtsModelPlacement placement() const noexcept { return placement_; }
    const PocketTtsComputeUnits& computeUnits() const noexcept { return computeUnits_; }

    // Downloads (through the sources) and loads the pack's models, keys and
    // constants, unless already loaded. The first failure is thrown as it
    // came; nothing of the failed load is kept but the language root.
    void loadIfNeeded(const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

    // The loaded models; PocketTTSError (modelNotFound) "PocketTTS <name>
    // model not loaded" otherwise.
    std::shared_ptr<vd::ml::Model> condStep() const;
    std::shared_ptr<vd::ml::Model> condPrefill() const;
    bool hasCondPrefill() const;
    std::shared_ptr<vd::ml::Model> flowlmStep() const;
    std::shared_ptr<vd::ml::Model> flowDecoder() const;
    std::shared_ptr<vd::ml::Model> mimiDecoder() const;
    std::shared_ptr<const PocketTtsConstantsBundle> constants() const;
    std::filesystem::path repoDir() const;
    Loaded loaded() const;

    // A voice of the pack, loaded once and kept; a failed load is not kept.
    PocketTtsDadezData dadezData(const std::string& name,
                                 const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

    // The Mimi encoder for voice cloning: the pack's own when it has one,
    // else the shared one; loaded once.
    void loadMimiEncoderIfNeeded(const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    // PocketTTSError (modelNotFound) "Mimi encoder not loaded. Call
    // loadMimiEncoderIfNeeded() first." before that.
    std::shared_ptr<vd::ml::Model> mimiEncoder() const;
    bool mimiEncoderIsPackLocal() const;
    // Whether an encoder folder is on disk (no download); false before the
    // pack is loaded.
    bool isMimiEncoderAvailable() const;

    // The speaker projection, none when the pack's own encoder is in use or
    // a file is missing or of another size than 131,072 bytes (with the
    // pack's warning); kept once both files were read.
    std::optional<PocketTtsSpeakerProjection> speakerProjectionForCloning();
    std::optional<PocketTtsSpeakerProjection> loadSpeakerProjection();
    // The file's little-endian floats, none when it cannot be read or is
    // not exactly EXPECTED_COUNT floats long (with a warning naming it).
    std::optional<std::vector<float>> loadFloatBin(const std::filesystem::path& file, std::size_t expectedCount) const;

    // A voice cloned with the loaded encoder from the first ten seconds of
    // an audio file, or from mono 24 kHz samples taken as they are;
    // reprojected when the encoder is the shared one and the pack has its
    // projection. Clones through one store run one at a time. Before the
    // encoder is loaded: PocketTTSError (modelNotFound) "Mimi encoder not
    // loaded. Call loadMimiEncoderIfNeeded() first.".
    PocketTtsDadezData cloneDadez(const std::filesystem::path& audioFile);
    PocketTtsDadezData cloneDadez(std::span<const float> samples);

private:
    struct Pieces;
    void loadSeparateModels(Pieces& pieces, const std::filesystem::path& root);
    void loadStatePipeline(Pieces& pieces, const std::filesystem::path& root);
    std::shared_ptr<vd::ml::Model> open(const std::filesystem::path& folder, vd::ml::ComputeUnits units,
                                        std::optional<std::string> function = std::nullopt,
                                        std::optional<int> threads = std::nullopt);
    std::optional<PocketTtsSpeakerProjection> loadSpeakerProjectionLocked();

    const PocketTtsLanguage language_;
    const std::optional<std::filesystem::path> directory_;
    const PocketTtsPrecision precision_;
    const PocketTtsModelPlacement placement_;
    const PocketTtsComputeUnits computeUnits_;
    Sources sources_;
    AppLogger logger_;

    mutable std::mutex mutex_;
    Loaded loaded_;
    std::map<std::string, PocketTtsDadezData> dadezCache_;
    std::shared_ptr<vd::ml::Model> mimiEncoder_;
    bool mimiEncoderIsPackLocal_ = false;
    std::optional<PocketTtsSpeakerProjection> speakerProjection_;
};

}  // namespace vd::speech
