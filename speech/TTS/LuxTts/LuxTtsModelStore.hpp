#pragma once

// The LuxTTS model set of one variant: brought into the cache (the whole set
// is downloaded when any file is missing), then the text encoder, the
// decoder and the token table loaded once, each vocoder on first use, all
// forgotten by unload(). Thread-safe: its loads are serialised.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/exec/CancelToken.hpp"
#include "platform/ml/Model.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/Download/DownloadTypes.hpp"

namespace vd::speech {

class LuxTtsTokenizer;

namespace LuxTtsResourceDownloader {
// ROOT / "luxtts" (ROOT: DIRECTORY, else the speech engines' cache root /
// "Models", created when missing) with every file of VARIANT present:
// downloaded when any is missing. Download failures are LuxTtsError
// downloadFailed; cancellation passes through.
std::filesystem::path ensureModels(const std::optional<std::filesystem::path>& directory, const std::string& variant,
                                   const DownloadProgressHandler& progressHandler = {},
                                   const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
}  // namespace LuxTtsResourceDownloader

class LuxTtsModelStore {
public:
    using Loader = std::function<std::shared_ptr<vd::ml::Model>(const std::filesystem::path& folder,
                                                                const vd::ml::ModelConfiguration& configuration)>;

    // LOADER unset: vd::ml::loadModel.
    LuxTtsModelStore(std::optional<std::filesystem::path> directory, std::string variant,
                     std::optional<vd::ml::ComputeUnits> computeUnitsOverride, Loader loader = {});
    ~LuxTtsModelStore();

    // Downloads when needed, then loads the text encoder, the decoder and the
    // token table, in that order. Returns at once when loaded. Errors:
    // LuxTtsError modelFileNotFound, corruptedModel, tokenizerFailed,
    // downloadFailed.
    void loadIfNeeded(const DownloadProgressHandler& progressHandler = {},
                      const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

    // The loaded item; LuxTtsError notInitialized when it is not loaded.
    std::shared_ptr<vd::ml::Model> textEncoder() const;
    std::shared_ptr<vd::ml::Model> fmDecoder() const;
    std::shared_ptr<const LuxTtsTokenizer> tokenizer() const;
    // The vocoder of BUCKET (282, else 555), loaded on first use; needs the
    // repository folder (notInitialized before a load found it).
    std::shared_ptr<vd::ml::Model> vocoder(int bucket);
    // Forgets every model and the token table; the folder stays known.
    void unload();

    const std::string& variant() const { return variant_; }
    vd::ml::ComputeUnits encoderComputeUnits() const;
    vd::ml::ComputeUnits vocoderComputeUnits() const;

private:
    std::shared_ptr<vd::ml::Model> loadModel(const std::filesystem::path& repoDir, const std::string& fileName,
                                             vd::ml::ComputeUnits units) const;

    AppLogger logger_{"LuxTtsModelStore"};
    std::optional<std::filesystem::path> directory_;
    std::string variant_;
    std::optional<vd::ml::ComputeUnits> computeUnitsOverride_;
    Loader loader_;
    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> repoDirectory_;
    std::shared_ptr<vd::ml::Model> textEncoder_;
    std::shared_ptr<vd::ml::Model> fmDecoder_;
    std::map<int, std::shared_ptr<vd::ml::Model>> vocoders_;
    std::shared_ptr<const LuxTtsTokenizer> tokenizer_;
};

}  // namespace vd::speech
