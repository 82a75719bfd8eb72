#pragma once

// One loaded Nemotron-3 diarization model with everything a chunk needs:
// the model (full graph: mel frames in, probabilities and the chunk's
// pre-encoded frames out; split graph: the host projects the mel frames and
// packs cache, FIFO and chunk into one sequence), the silence embedding and
// projection table read from their side files, input arrays and output
// buffers allocated once, and the hub download with its weights-version
// marker. Copies share arrays, buffers and options: one chunk at a time.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/exec/CancelToken.hpp"
#include "platform/ml/Model.hpp"
#include "speech/Diarizer/Nemotron3/Nemotron3Config.hpp"
#include "speech/Shared/ANEMemoryOptimizer.hpp"
#include "speech/Shared/Download/DownloadTypes.hpp"

namespace vd::speech {

struct Nemotron3Models {
    struct Output {
        // Row-major [rows × numSpeakers]: speaker cache, FIFO, then chunk
        // positions (80 ms).
        std::vector<float> predictions;
        // The same positions split into upsampleFactor 10 ms rows each.
        std::vector<float> highResPredictions;
        // [chunkEncFrames × preEncoderDims].
        std::vector<float> chunkEmbeddings;
        // Valid encoder frames of the chunk.
        std::int64_t chunkLength = 0;
        double inputPrepSeconds = 0;
        double predictSeconds = 0;
        double readbackSeconds = 0;
    };

    std::shared_ptr<vd::ml::Model> model;
    std::vector<float> silenceEmbedding;
    // 1024 × 512, row-major; split graph only.
    std::optional<std::vector<float>> preEncodeProjection;
    double compilationDuration = 0;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer;
    vd::ml::MultiArray chunkArray;
    vd::ml::MultiArray chunkLengthArray;
    vd::ml::MultiArray spkcacheArray;
    vd::ml::MultiArray spkcacheLengthArray;
    vd::ml::MultiArray fifoArray;
    vd::ml::MultiArray fifoLengthArray;
    std::optional<vd::ml::MultiArray> packedArray;
    std::optional<vd::ml::MultiArray> attnBiasArray;
    std::optional<vd::ml::MultiArray> outputMaskArray;
    vd::ml::MultiArray predsBacking;
    vd::ml::MultiArray hiresBacking;
    std::optional<vd::ml::MultiArray> embsBacking;
    // Registers the backings; emptied for good once the model refuses them.
    std::shared_ptr<vd::ml::PredictionOptions> predictionOptions;

    // Allocates the inputs for CONFIG's form and the output buffers, typed
    // as MODEL declares its outputs (16-bit float where it does not).
    Nemotron3Models(const Nemotron3Config& config, std::shared_ptr<vd::ml::Model> model,
                    std::vector<float> silenceEmbedding, std::optional<std::vector<float>> preEncodeProjection,
                    double compilationDuration);

    // The config's bundle under <cacheDirectory>/nemotron-3-diarization
    // (default: the speech package's models root): a cache of other weights
    // is removed first, a missing bundle or side file is downloaded, then
    // the marker is written. Errors of the hub and the model layer pass
    // unchanged.
    static Nemotron3Models loadFromHuggingFace(const Nemotron3Config& config,
                                               const std::optional<std::filesystem::path>& cacheDirectory = {},
                                               vd::ml::ComputeUnits computeUnits = vd::ml::ComputeUnits::all,
                                               const DownloadProgressHandler& progressHandler = {},
                                               std::optional<vd::exec::CancelToken> cancel = std::nullopt);
    // DIRECTORY/modelFileName with the side files of DIRECTORY; no download,
    // no marker.
    static Nemotron3Models load(const Nemotron3Config& config, const std::filesystem::path& directory,
                                vd::ml::ComputeUnits computeUnits = vd::ml::ComputeUnits::all);

    // Full graph. CHUNK: chunkMelFrames × melFeatures, frame-major;
    // CHUNK_LENGTH: its valid mel frames.
    Output run(std::span<const float> chunk, std::int64_t chunkLength, const Nemotron3StreamingState& state,
               const Nemotron3Config& config);
    // Split graph; invalidState on a model set loaded for the full graph.
    Output runSplit(std::span<const float> chunk, std::int64_t chunkLength, const Nemotron3StreamingState& state,
                    const Nemotron3Config& config);

    // The array's elements as dense floats (row-major), honouring padded
    // rows and any strides.
    static std::vector<float> floats(const vd::ml::MultiArray& array);

    // Removes REPOSITORY_FOLDER unless its marker holds the current weights
    // version. Removal errors are thrown; symbolic links are removed, never
    // followed.
    static void discardStaleCache(const std::filesystem::path& repositoryFolder);

    // The model's outputs with the shared options; when they carry backings
    // and the prediction fails, the backings are dropped for every later
    // prediction and it runs once more.
    vd::ml::DictionaryFeatureProvider predict(const vd::ml::FeatureProvider& inputs);

private:
    static Nemotron3Models load(const Nemotron3Config& config, const std::filesystem::path& modelURL,
                                const std::filesystem::path& assetsDirectory, vd::ml::ComputeUnits computeUnits);
    vd::ml::MultiArray resultOrBacking(const vd::ml::DictionaryFeatureProvider& outputs, const std::string& name,
                                       const char* missing) const;
};

}  // namespace vd::speech
