#pragma once

// The loaded model set of a Parakeet CTC head: a mel-spectrogram model that
// turns 16 kHz samples into features, an audio encoder whose CTC head
// scores every encoder frame over a subword vocabulary, and that
// vocabulary ("vocab.json"). Two variants, each its own repository on the
// model hub and its own folder in the model cache:
//
//   <models root>/parakeet-ctc-110m-coreml/
//       MelSpectrogram.mlmodelc/   AudioEncoder.mlmodelc/   vocab.json
//
// Fetching and loading block their caller and take a CancelToken; the two
// models load one after the other. A CtcModels value is immutable; its
// copies share the two loaded models.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exec/CancelToken.hpp"
#include "platform/ml/Model.hpp"
#include "speech/ASR/Shared/CtcTypes.hpp"
#include "speech/Shared/Download/DownloadTypes.hpp"
#include "speech/Shared/Download/Repo.hpp"

namespace vd::speech {

enum class CtcModelVariant { ctc110m, ctc06b };

// ctc110m, ctc06b.
const std::vector<CtcModelVariant>& allCtcModelVariants();
// "ctc110m", "ctc06b".
std::string_view rawValue(CtcModelVariant variant);
// The variant of exactly one of the raw values; none for any other text.
std::optional<CtcModelVariant> ctcModelVariant(std::string_view raw);
// "Parakeet CTC 110M (hybrid)", "Parakeet CTC 0.6B (pure)", for logs.
std::string_view displayName(CtcModelVariant variant);
Repo repoOf(CtcModelVariant variant);

struct CtcModels {
    std::shared_ptr<vd::ml::Model> melSpectrogram;
    std::shared_ptr<vd::ml::Model> encoder;
    // What the encoder was loaded with (defaultConfiguration()).
    vd::ml::ModelConfiguration configuration;
    CtcVocabulary vocabulary;
    CtcModelVariant variant = CtcModelVariant::ctc110m;
    // The folder the models were loaded from.
    std::optional<std::filesystem::path> directory;

    // <application support>/CorvelAudio/Models/<the variant's folder>.
    static std::filesystem::path defaultCacheDirectory(CtcModelVariant variant);
    // <MODELS_ROOT>/<the variant's folder>.
    static std::filesystem::path cacheDirectory(CtcModelVariant variant, const std::filesystem::path& modelsRoot);
    // CPU and Neural Engine, low-precision GPU accumulation allowed (the
    // encoder's); the mel model's is the same on the CPU only. Recorded:
    // every model runs on the CPU here.
    static vd::ml::ModelConfiguration defaultConfiguration();
    static vd::ml::ModelConfiguration melSpectrogramConfiguration();

    // Whether FOLDER holds both model folders and "vocab.json" (nothing is
    // opened).
    static bool modelsExist(const std::filesystem::path& folder);

    // Makes sure the variant's models are in TO (default:
    // defaultCacheDirectory) and load, fetching what is missing; returns
    // the folder. Without FORCE a complete folder is returned at once. With
    // it, the folder the hub fills (TO itself when it bears the variant's
    // folder name, else its namesake beside TO) is removed and fetched
    // again; TO itself, when it is another folder, is left alone.
    static std::filesystem::path download(const std::optional<std::filesystem::path>& to, CtcModelVariant variant,
                                          bool force = false, const DownloadProgressHandler& progressHandler = {},
                                          const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

    // Loads the variant's models from the folder named for it beside (or
    // at) FROM, fetching what is missing and fetching a model again after a
    // failed first load; the vocabulary is read from FROM itself. Progress
    // runs from 0 to 1 with one completion event at the end.
    static CtcModels load(const std::filesystem::path& from, CtcModelVariant variant,
                          const DownloadProgressHandler& progressHandler = {},
                          const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    // load() from the variant's folder under MODELS_ROOT (default: the model
    // cache), PROGRESS getting the fraction done (0 to 1).
    static CtcModels loadFromRoot(CtcModelVariant variant, const std::optional<std::filesystem::path>& modelsRoot,
                                  const std::function<void(double fraction)>& progress = {},
                                  const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    // load() on TO, or on defaultCacheDirectory when none is given.
    static CtcModels downloadAndLoad(const std::optional<std::filesystem::path>& to, CtcModelVariant variant,
                                     const DownloadProgressHandler& progressHandler = {},
                                     const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    // Loads from FROM only, never touching the network. The variant only
    // labels the result.
    static CtcModels loadDirect(const std::filesystem::path& from, CtcModelVariant variant);

    // The vocabulary in FOLDER/vocab.json: keys that are base-10 integers of
    // 64 bits (optional sign) map to their strings, other keys are skipped;
    // a document that is not an object of strings gives an empty vocabulary
    // (with a warning naming the file). Throws AsrModelsError: modelNotFound
    // when the file is missing, loadingFailed naming the file when it cannot
    // be read or is not JSON.
    static CtcVocabulary loadVocabulary(const std::filesystem::path& folder);
};

}  // namespace vd::speech
