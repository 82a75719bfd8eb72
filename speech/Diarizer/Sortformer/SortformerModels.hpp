#pragma once

// The streaming Sortformer model: finding and loading its folder (from a
// path, or from the model hub with the hub's one repair of a damaged
// cache), the processors it may use, its six input arrays (allocated once,
// reused for every chunk), the streaming geometry its author recorded, and
// one prediction step: a chunk of mel frames with the speaker cache and FIFO
// in, probabilities for every cache, FIFO and chunk frame and the chunk's
// embeddings out. It holds no streaming state; copies share the arrays, so
// one step runs at a time.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/exec/CancelToken.hpp"
#include "platform/ml/Model.hpp"
#include "speech/Diarizer/Sortformer/SortformerConfig.hpp"
#include "speech/Shared/ANEMemoryOptimizer.hpp"
#include "speech/Shared/Download/DownloadTypes.hpp"

namespace vd::speech {

struct SortformerModels {
    // The geometry a model folder was exported with.
    struct EmbeddedConfig {
        std::int64_t chunkLen = 0;
        std::int64_t chunkLeftContext = 0;
        std::int64_t chunkRightContext = 0;
        std::int64_t fifoLen = 0;
        std::int64_t spkcacheLen = 0;
        bool operator==(const EmbeddedConfig&) const = default;
    };

    struct MainModelOutput {
        // Per frame of cache, FIFO and chunk, numSpeakers values each.
        std::vector<float> predictions;
        // Per chunk frame, preEncoderDims values each.
        std::vector<float> chunkEmbeddings;
        // Valid embedding frames of the chunk.
        std::int64_t chunkLength = 0;
    };

    std::shared_ptr<vd::ml::Model> mainModel;
    double compilationDuration = 0;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer;
    vd::ml::MultiArray chunkArray;
    vd::ml::MultiArray chunkLengthArray;
    vd::ml::MultiArray fifoArray;
    vd::ml::MultiArray fifoLengthArray;
    vd::ml::MultiArray spkcacheArray;
    vd::ml::MultiArray spkcacheLengthArray;

    // Wraps a loaded model and allocates the arrays for CONFIG's shapes.
    SortformerModels(const SortformerConfig& config, std::shared_ptr<vd::ml::Model> main, double compilationDuration);

    // The model folder at MAIN_MODEL_PATH (there is no compile step here:
    // the folder loads as it is). Without compute units, the recommended
    // ones. Errors of the model layer pass unchanged.
    static SortformerModels load(const SortformerConfig& config, const std::filesystem::path& mainModelPath,
                                 std::optional<vd::ml::ComputeUnits> computeUnits = std::nullopt);
    // The config's bundle from the hub's Sortformer repository, kept under
    // CACHE_DIRECTORY (the models root; default the speech package's),
    // downloading what is missing, with one purge and retry when the cached
    // folder will not load. Without CANCEL, the calling thread's token. A config without a bundle fails with
    // modelLoadFailed "Unsupported Sortformer configuration" before any
    // request.
    static SortformerModels loadFromHuggingFace(const SortformerConfig& config,
                                                const std::optional<std::filesystem::path>& cacheDirectory = {},
                                                std::optional<vd::ml::ComputeUnits> computeUnits = std::nullopt,
                                                const DownloadProgressHandler& progressHandler = {},
                                                std::optional<vd::exec::CancelToken> cancel = std::nullopt);

    // The five sizes of the model's creator-defined metadata ("chunk_len",
    // "chunk_left_context", "chunk_right_context", "fifo_len",
    // "spkcache_len"), each an optional sign and digits within 64 bits;
    // nothing when one is missing or reads otherwise.
    std::optional<EmbeddedConfig> embeddedConfig() const;

    // One prediction. The float inputs are copied into their arrays (cut
    // when longer, zero-padded when shorter); CONFIG is not consulted.
    // Missing outputs fail with inferenceFailed; the model's own errors pass
    // unchanged.
    MainModelOutput runMainModel(std::span<const float> chunk, std::int64_t chunkLength,
                                 std::span<const float> spkcache, std::int64_t spkcacheLength,
                                 std::span<const float> fifo, std::int64_t fifoLength, const SortformerConfig& config);

    // The processors for CONFIG: the CPU alone for a large fp16
    // high-context bundle on a host of less than 8 GiB (with a warning),
    // else all.
    static vd::ml::ComputeUnits recommendedComputeUnits(const SortformerConfig& config);
    static vd::ml::ComputeUnits recommendedComputeUnits(const SortformerConfig& config,
                                                        std::uint64_t physicalMemoryBytes);
    // Low-precision accumulation allowed; all units, or CPU and Neural
    // Engine when the environment has "CI". The loaders do not use it.
    static vd::ml::ModelConfiguration defaultConfiguration();
    // The number the other platform gives the units in its logs: CPU only
    // 0, CPU and GPU 1, all 2, CPU and Neural Engine 3.
    static int computeUnitsRawValue(vd::ml::ComputeUnits units);
};

}  // namespace vd::speech
