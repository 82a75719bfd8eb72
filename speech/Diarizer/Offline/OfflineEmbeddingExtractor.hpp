#pragma once

// The embedding stage of the offline pipeline over two models: the filter
// bank ("audio" [.., S] in, "fbank_features" out, rank 4 with bins in
// dimension 2 and 10 ms frames in dimension 3) and the speaker embedding
// ("fbank_features" and per-frame "weights" in, a 256-value "embedding"
// out). It embeds every window's local speakers under their activity masks
// while segmentation still runs, and embeds arbitrary time spans of a
// recording with all-ones weights.
//
// Copies share the models and the buffer pool: one extractor (and its
// copies) serves one extraction at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/ml/Model.hpp"
#include "speech/Diarizer/Offline/OfflineDiarizerConfig.hpp"
#include "speech/Diarizer/Offline/OfflineTypes.hpp"
#include "speech/Diarizer/Offline/PLDATransform.hpp"
#include "speech/Diarizer/Offline/SegmentationChunkStream.hpp"
#include "speech/Shared/ANEMemoryOptimizer.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/AudioSampleSource.hpp"

namespace vd::speech {

// Linear resampling of a frame-weight vector, sample centres aligned at
// half a step, end values held.
struct WeightInterpolation {
    struct InterpolationCoefficients {
        std::vector<std::size_t> lower;
        std::vector<std::size_t> upper;
        std::vector<float> lowerWeight;
        std::vector<float> upperWeight;
        std::size_t maxUpperIndex = 0;
        std::size_t outputLength = 0;

        // Both lengths positive.
        InterpolationCoefficients(std::size_t inputLength, std::size_t outputLength);
        // VALUES must hold more than maxUpperIndex entries (empty gives empty).
        std::vector<float> interpolate(const std::vector<float>& values) const;
    };
};

struct SilenceAwareFbank {
    // One flag per filter-bank frame f (samples [160 f, 160 f + 400)): true
    // when no sample of the frame is non-zero. Frames beyond the audio are
    // silent; only exact zeros count.
    static std::vector<bool> silentFrames(const std::vector<float>& audio, std::size_t frameCount);
};

class OfflineEmbeddingExtractor {
public:
    // A span of a recording in seconds, [start, end).
    using Span = std::pair<double, double>;
    // A span index and a half-open range of sample indices.
    struct Piece {
        std::size_t spanIndex = 0;
        std::int64_t start = 0;
        std::int64_t end = 0;
    };
    using SampleRange = std::pair<std::int64_t, std::int64_t>;

    // Reads the two models' descriptions. Throws
    // OfflineDiarizationError::processingFailed naming the first broken part
    // of the contract (logged at error level too).
    OfflineEmbeddingExtractor(std::shared_ptr<vd::ml::Model> fbankModel, std::shared_ptr<vd::ml::Model> embeddingModel,
                              std::optional<PLDATransform> pldaTransform, OfflineDiarizerConfig config);

    // Asked as each filter-bank and embedding prediction starts: the most
    // threads it may take then (0 or less: the layer's own choice). For a
    // run beside other heavy work of this process, which then keeps its
    // cores; once that work ends, the next predictions take them again.
    using ThreadBudget = std::function<int()>;
    void setThreadBudget(ThreadBudget budget) { threadBudget_ = std::move(budget); }

    // More speaker-embedding models (each its own object, the same model):
    // the windows then go to whichever model is free, each prediction at
    // one thread, and with a thread budget only as many models predict at
    // once as it gives threads (all of them at the layer's own choice). Apart
    // predictions keep busy cores busier than one prediction's threads,
    // which meet at every step and wait for whichever lost its time slice.
    // The embeddings and their order are the same.
    void setParallelModels(std::vector<std::shared_ptr<vd::ml::Model>> models) {
        parallelModels_ = std::move(models);
    }

    // Every window's local speakers with enough clean speech, embedded and
    // projected, in window order and by speaker within a window.
    std::vector<TimedEmbedding> extractEmbeddings(const std::vector<float>& audio,
                                                  const SegmentationOutput& segmentation) const;
    std::vector<TimedEmbedding> extractEmbeddings(const AudioSampleSource& audioSource,
                                                  const SegmentationOutput& segmentation) const;
    // Consumes STREAM as segmentation produces it.
    std::vector<TimedEmbedding> extractEmbeddings(const AudioSampleSource& audioSource,
                                                  SegmentationChunkStream& segmentationStream) const;

    // One embedding per span, each the mean over the fewest nearly equal
    // pieces of at most one window that cover it.
    std::vector<std::vector<float>> embedSpans(const AudioSampleSource& audioSource,
                                               const std::vector<Span>& spans) const;
    // The embedding of the span's first window only.
    std::vector<float> embedSpan(const AudioSampleSource& audioSource, double startSeconds, double endSeconds) const;

    static float maskCosineSimilarity(const std::vector<float>& a, const std::vector<float>& b);

    // Model plumbing, used by the stages above and by warm-up.
    vd::ml::MultiArray prepareFbankInput(const float* samples, std::size_t length) const;
    vd::ml::MultiArray prepareWeightsInput(const std::vector<float>& weights) const;
    std::vector<vd::ml::MultiArray> runFbankBatch(const std::vector<vd::ml::MultiArray>& audioArrays) const;
    vd::ml::MultiArray runFbankModel(const vd::ml::MultiArray& audioArray) const;
    std::vector<std::vector<float>> runEmbeddingBatch(const std::vector<vd::ml::MultiArray>& fbankFeatures,
                                                      const vd::ml::MultiArray& weightsArray) const;
    std::vector<float> runEmbeddingModel(const vd::ml::MultiArray& fbankFeatures,
                                         const vd::ml::MultiArray& weightsArray) const;
    // The same on MODEL, one of the parallel models.
    std::vector<float> runEmbeddingModel(vd::ml::Model& model, const vd::ml::MultiArray& fbankFeatures,
                                         const vd::ml::MultiArray& weightsArray) const;
    // Subtracts each bin's mean over the frames that hold audio.
    static void recenterOnSignal(vd::ml::MultiArray& features, const vd::ml::MultiArray& audio);

    static SampleRange sampleRange(double startSeconds, double endSeconds, std::int64_t sampleRate,
                                   std::int64_t sampleCount);
    static std::vector<SampleRange> spanPieces(SampleRange range, std::int64_t windowLength);

    // Shape calculations over a declared shape (-1 for a flexible
    // dimension; nothing when undeclared).
    using DeclaredShape = std::optional<std::vector<std::int64_t>>;
    static std::int64_t resolveElementCount(const DeclaredShape& shape, std::int64_t fallback);
    static std::size_t dimensionHint(const DeclaredShape& shape);
    static std::vector<std::int64_t> sanitizedShape(const DeclaredShape& shape,
                                                    const std::vector<std::int64_t>& fallback);

    const std::vector<std::int64_t>& fbankInputShape() const { return fbankInputShape_; }
    const std::vector<std::int64_t>& weightInputShape() const { return weightInputShape_; }
    std::int64_t audioSampleCount() const { return audioSampleCount_; }
    std::int64_t weightFrameCount() const { return weightFrameCount_; }
    std::int64_t modelBatchLimit() const { return modelBatchLimit_; }

private:
    std::vector<std::vector<float>> embedWindows(const AudioSampleSource& audioSource, const std::vector<Piece>& pieces,
                                                 std::size_t spanCount) const;
    std::int64_t windowLength() const;
    vd::ml::DictionaryFeatureProvider predictWithinBudget(vd::ml::Model& model, const vd::ml::FeatureProvider& input) const;

    std::shared_ptr<vd::ml::Model> fbankModel_;
    std::shared_ptr<vd::ml::Model> embeddingModel_;
    std::optional<PLDATransform> pldaTransform_;
    OfflineDiarizerConfig config_;
    AppLogger logger_;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
    std::vector<std::int64_t> fbankInputShape_;
    std::vector<std::int64_t> weightInputShape_;
    std::int64_t audioSampleCount_ = 1;
    std::int64_t weightFrameCount_ = 1;
    std::int64_t modelBatchLimit_ = 1;
    ThreadBudget threadBudget_;
    std::vector<std::shared_ptr<vd::ml::Model>> parallelModels_;
};

}  // namespace vd::speech
