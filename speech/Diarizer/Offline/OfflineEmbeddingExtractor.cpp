/*
 * Turns stretches of audio into speaker embeddings by running two models in sequence: the filter
 * bank makes features from samples, and the embedding model turns those plus one weight per frame
 * into a vector. The constructor checks both models and fixes the input shapes and counts that the
 * prepare methods fill later. Spans in seconds become sample ranges, then pieces no longer than a
 * window, and embedWindows averages the vectors of each span's pieces. Features are recentred
 * between the two models, and predictions of both pass through predictWithinBudget, where the
 * thread budget applies.
 */
#include "speech/Diarizer/Offline/OfflineEmbeddingExtractor.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/exec/CancelToken.hpp"
#include "platform/exec/Interactive.hpp"
#include "speech/Diarizer/Offline/ModelArrays.hpp"
#include "speech/Diarizer/Offline/OfflineDiarizationError.hpp"
#include "speech/Shared/NumberFormat.hpp"
#include "speech/Shared/ZeroCopyFeatureProvider.hpp"

namespace vd::speech {

namespace {

constexpr const char* kFbankInput = "audio";
constexpr const char* kFbankOutput = "fbank_features";
// The same text as kFbankOutput, but a name in the other model: one is what the filter bank gives,
// this is what the embedding model takes.
constexpr const char* kFeatureInput = "fbank_features";
constexpr const char* kWeightInput = "weights";
constexpr const char* kEmbeddingOutput = "embedding";
// Used only when the embedding model declares no fixed length for its weights.
constexpr std::int64_t kDefaultWeightFrames = 589;

// Text for the log, such as "1×1×160000" for {1, 1, 160000}.
std::string joinedShape(const std::vector<std::int64_t>& shape) {
    std::string text;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i > 0) text += "\u00D7";
        text += std::to_string(shape[i]);
    }
    return text;
}

// An index past the end repeats the last entry, and an empty fallback counts as all ones, so a
// dimension can be filled in for any rank.
std::int64_t fallbackAt(const std::vector<std::int64_t>& fallback, std::size_t i) {
    if (fallback.empty()) return 1;
    return i < fallback.size() ? fallback[i] : fallback.back();
}

std::string spanText(double a, double b) { return "span [" + formatDouble(a) + "s, " + formatDouble(b) + "s)"; }

}  // namespace

OfflineEmbeddingExtractor::OfflineEmbeddingExtractor(std::shared_ptr<vd::ml::Model> fbankModel,
                                                     std::shared_ptr<vd::ml::Model> embeddingModel,
                                                     std::optional<PLDATransform> pldaTransform,
                                                     OfflineDiarizerConfig config)
    : fbankModel_(std::move(fbankModel)),
      embeddingModel_(std::move(embeddingModel)),
      pldaTransform_(std::move(pldaTransform)),
      config_(std::move(config)),
      logger_("OfflineEmbedding"),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()) {
    // Throws after logging, so the code after each check can use the pointer it tested.
    const auto fail = [this](const std::string& message) {
        logger_.error(message);
        throw OfflineDiarizationError::processingFailed(message);
    };
    // Tests the members, since the constructor's arguments have already been moved from.
    if (!fbankModel_ || !embeddingModel_) fail("FBANK or embedding model is missing");
    const vd::ml::ModelDescription& fbank = fbankModel_->description();
    const vd::ml::ModelDescription& embedding = embeddingModel_->description();
    const std::int64_t window = windowLength();

    const vd::ml::FeatureDescription* audio = fbank.input(kFbankInput);
    if (!audio) fail("FBANK model is missing `audio` multiarray input; required for offline pipeline");
    // The model's declared length counts only up to the configured window: with a window of 80000
    // samples, a declared 160000 gives 80000 and a declared 48000 stays. An undeclared length
    // gives the window itself, and the result is at least 1.
    audioSampleCount_ = std::max<std::int64_t>(1, std::min(resolveElementCount(audio->shape, window), window));
    // Ones with the sample count last, in as many dimensions as the model declares but at least
    // three: a model without a declared shape gets {1, 1, count}.
    std::vector<std::int64_t> fallback(std::max<std::size_t>(dimensionHint(audio->shape), 3), 1);
    fallback.back() = audioSampleCount_;
    fbankInputShape_ = sanitizedShape(audio->shape, fallback);

    if (!fbank.output(kFbankOutput)) fail("FBANK model missing `fbank_features` multiarray output");
    if (!embedding.input(kFeatureInput)) fail("Embedding model missing `fbank_features` multiarray input");
    const vd::ml::FeatureDescription* weights = embedding.input(kWeightInput);
    if (!weights) fail("Embedding model missing `weights` multiarray input");
    weightFrameCount_ = std::max<std::int64_t>(1, resolveElementCount(weights->shape, kDefaultWeightFrames));
    // Built like the audio fallback but with at least two dimensions, so an undeclared weight
    // shape becomes {1, 589}.
    std::vector<std::int64_t> weightFallback(std::max<std::size_t>(dimensionHint(weights->shape), 2), 1);
    weightFallback.back() = weightFrameCount_;
    weightInputShape_ = sanitizedShape(weights->shape, weightFallback);

    // Keeps the group size usable whatever is configured: 0 becomes 1 and 100 becomes 32.
    // embedWindows advances by this number, so it must not be zero.
    modelBatchLimit_ = std::clamp<std::int64_t>(config_.embedding.batchSize, 1, 32);
    if (!embedding.output(kEmbeddingOutput)) fail("Embedding model missing `embedding` multiarray output");

    logger_.debug(std::string("Offline embedding configured with FBANK input ") + kFbankInput + "[" +
                  joinedShape(fbankInputShape_) + "] \u2192 " + kFbankOutput + "; embedding consumes " + kFeatureInput +
                  " + " + kWeightInput + "[" + joinedShape(weightInputShape_) +
                  "] (frames=" + std::to_string(weightFrameCount_) + "), maxBatch=" + std::to_string(modelBatchLimit_) +
                  ", output=" + kEmbeddingOutput);
}

std::int64_t OfflineEmbeddingExtractor::windowLength() const { return config_.samplesPerWindow(); }

vd::ml::DictionaryFeatureProvider OfflineEmbeddingExtractor::predictWithinBudget(
    vd::ml::Model& model, const vd::ml::FeatureProvider& input) const {
    // A dictation made meanwhile need not wait for the rest of a window's
    // embedding: the prediction stops between its operations for it.
    const vd::exec::MakeWayInside mayStop;
    // Asked anew for each prediction, so the budget may change in the middle of a run. No budget
    // function counts as 0, which leaves the thread count to the layer below.
    const int budget = threadBudget_ ? threadBudget_() : 0;
    if (budget <= 0) return model.predict(input, vd::ml::PredictionOptions());
    // The limit is a scoped object and has to outlive the predict call, which is why this branch
    // has its own return.
    const vd::ml::ThreadLimit limit(budget);
    return model.predict(input, vd::ml::PredictionOptions());
}

// Looks for a fixed size from the back: the last dimension if positive, else the one before it,
// else the fallback. {1, 589, -1} gives 589, {1, 1, 0} gives 1, and an absent or empty shape gives
// the fallback.
std::int64_t OfflineEmbeddingExtractor::resolveElementCount(const DeclaredShape& shape, std::int64_t fallback) {
    if (!shape || shape->empty()) return fallback;
    if (shape->back() > 0) return shape->back();
    if (shape->size() >= 2 && (*shape)[shape->size() - 2] > 0) return (*shape)[shape->size() - 2];
    return fallback;
}

std::size_t OfflineEmbeddingExtractor::dimensionHint(const DeclaredShape& shape) { return shape ? shape->size() : 0; }

// Keeps the rank and the positive sizes the model declares and replaces only the others by
// position: {1, 0, 160000} with fallback {1, 1, 160000} becomes {1, 1, 160000}. Without a declared
// shape the fallback itself is returned, raised to at least 1 in each dimension.
std::vector<std::int64_t> OfflineEmbeddingExtractor::sanitizedShape(const DeclaredShape& shape,
                                                                    const std::vector<std::int64_t>& fallback) {
    if (shape && !shape->empty()) {
        std::vector<std::int64_t> out = *shape;
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (out[i] <= 0) out[i] = fallbackAt(fallback, i);
        }
        return out;
    }
    std::vector<std::int64_t> out = fallback;
    for (auto& v : out) v = std::max<std::int64_t>(v, 1);
    return out;
}

vd::ml::MultiArray OfflineEmbeddingExtractor::prepareFbankInput(const float* samples, std::size_t length) const {
    vd::ml::MultiArray array = memoryOptimizer_->createAlignedArray(fbankInputShape_, vd::ml::DataType::float32);
    // The smallest of the three bounds keeps the copy from reading past the samples or writing
    // past the array. Extra samples are dropped without an error.
    const auto count =
        std::min({static_cast<std::size_t>(array.count()), static_cast<std::size_t>(audioSampleCount_), length});
    memoryOptimizer_->optimizedCopy(std::span<const float>(samples, count), array);
    return array;
}

vd::ml::MultiArray OfflineEmbeddingExtractor::prepareWeightsInput(const std::vector<float>& weights) const {
    vd::ml::MultiArray array = memoryOptimizer_->createAlignedArray(weightInputShape_, vd::ml::DataType::float32);
    // Bounded as in prepareFbankInput: weights beyond the model's frame count are dropped.
    const auto count = std::min(
        {static_cast<std::size_t>(array.count()), static_cast<std::size_t>(weightFrameCount_), weights.size()});
    memoryOptimizer_->optimizedCopy(std::span<const float>(weights.data(), count), array);
    return array;
}

// Runs one prediction per array, in order, and gives exactly one result for each input or throws.
// Callers match results to inputs by position.
std::vector<vd::ml::MultiArray> OfflineEmbeddingExtractor::runFbankBatch(
    const std::vector<vd::ml::MultiArray>& audioArrays) const {
    std::vector<vd::ml::MultiArray> features;
    features.reserve(audioArrays.size());
    for (std::size_t i = 0; i < audioArrays.size(); ++i) {
        const ZeroCopyDiarizerFeatureProvider provider({{kFbankInput, vd::ml::FeatureValue(audioArrays[i])}});
        const auto output = predictWithinBudget(*fbankModel_, provider);
        auto array = output.multiArray(kFbankOutput);
        if (!array) {
            throw OfflineDiarizationError::processingFailed(std::string("FBANK model missing ") + kFbankOutput +
                                                            " output at batch index " + std::to_string(i));
        }
        // Needs the very audio these features came from, as silence is judged on the samples and
        // not on the features. It edits the array in place, so it comes before the array is
        // stored.
        recenterOnSignal(*array, audioArrays[i]);
        features.push_back(*array);
    }
    return features;
}

vd::ml::MultiArray OfflineEmbeddingExtractor::runFbankModel(const vd::ml::MultiArray& audioArray) const {
    auto features = runFbankBatch({audioArray});
    if (features.empty()) throw OfflineDiarizationError::processingFailed("FBANK model produced no output");
    return features.front();
}

// One weight array serves the whole group, and results keep the order of the features.
std::vector<std::vector<float>> OfflineEmbeddingExtractor::runEmbeddingBatch(
    const std::vector<vd::ml::MultiArray>& fbankFeatures, const vd::ml::MultiArray& weightsArray) const {
    std::vector<std::vector<float>> embeddings;
    embeddings.reserve(fbankFeatures.size());
    for (const auto& features : fbankFeatures) embeddings.push_back(runEmbeddingModel(*embeddingModel_, features, weightsArray));
    return embeddings;
}

std::vector<float> OfflineEmbeddingExtractor::runEmbeddingModel(const vd::ml::MultiArray& fbankFeatures,
                                                                const vd::ml::MultiArray& weightsArray) const {
    return runEmbeddingModel(*embeddingModel_, fbankFeatures, weightsArray);
}

// Takes the model as an argument so that a caller can run on another copy than embeddingModel_;
// the two-argument form passes the member.
std::vector<float> OfflineEmbeddingExtractor::runEmbeddingModel(vd::ml::Model& model,
                                                                const vd::ml::MultiArray& fbankFeatures,
                                                                const vd::ml::MultiArray& weightsArray) const {
    const ZeroCopyDiarizerFeatureProvider provider(
        {{kFeatureInput, vd::ml::FeatureValue(fbankFeatures)}, {kWeightInput, vd::ml::FeatureValue(weightsArray)}});
    const auto output = predictWithinBudget(model, provider);
    const auto array = output.multiArray(kEmbeddingOutput);
    if (!array) {
        throw OfflineDiarizationError::processingFailed(std::string("Embedding model missing ") + kEmbeddingOutput +
                                                        " output");
    }
    return offline::readFloats(*array);
}

// Frame f covers up to 400 samples from 160 × f, so frame 2 looks at samples 320 to 719. It is
// silent only if all of them are exactly zero; the faintest noise makes it signal. Frames that
// start past the end of the audio cover nothing and count as silent.
std::vector<bool> SilenceAwareFbank::silentFrames(const std::vector<float>& audio, std::size_t frameCount) {
    const std::size_t n = audio.size();
    std::vector<std::size_t> nonZero(n + 1, 0);
    // nonZero[i] counts the non-zero samples among the first i, so equal counts at both ends of a
    // frame mean it holds none. Each frame then costs two lookups instead of a scan over its
    // overlapping samples.
    for (std::size_t i = 0; i < n; ++i) nonZero[i + 1] = nonZero[i] + (audio[i] != 0.0f ? 1 : 0);
    std::vector<bool> silent(frameCount);
    for (std::size_t f = 0; f < frameCount; ++f) {
        const std::size_t start = std::min(160 * f, n);
        const std::size_t end = std::min(start + 400, n);
        silent[f] = nonZero[end] == nonZero[start];
    }
    return silent;
}

// Shifts each bin so that its mean over the frames with signal becomes zero, which keeps digital
// silence from pulling the level. With values 2 and 4 in signal frames and -10 in a silent one,
// the mean is 3 and the row becomes -1, 1, -13: silent frames are left out of the mean but still
// shifted.
void OfflineEmbeddingExtractor::recenterOnSignal(vd::ml::MultiArray& features, const vd::ml::MultiArray& audio) {
    // Features of another type or rank pass through unchanged, since the code below relies on
    // floats with bins in dimension 2 and frames in dimension 3.
    if (features.dataType() != vd::ml::DataType::float32 || audio.dataType() != vd::ml::DataType::float32 ||
        features.rank() != 4) {
        return;
    }
    const auto bins = static_cast<std::size_t>(features.shape()[2]);
    const auto frames = static_cast<std::size_t>(features.shape()[3]);
    const std::vector<bool> silent = SilenceAwareFbank::silentFrames(offline::readFloats(audio), frames);
    const auto signal = static_cast<std::size_t>(std::count(silent.begin(), silent.end(), false));
    // All frames silent would mean dividing by zero, and with no silent frame there is nothing to
    // leave out; both keep the features as the model gave them.
    if (signal == 0 || signal == frames) return;

    float* data = features.dataAs<float>();
    // Steps through the array by its own strides, as rows need not lie directly behind one another
    // in memory.
    const std::int64_t binStride = features.strides()[2];
    const std::int64_t frameStride = features.strides()[3];
    for (std::size_t b = 0; b < bins; ++b) {
        float* row = data + static_cast<std::int64_t>(b) * binStride;
        float sum = 0.0f;
        for (std::size_t f = 0; f < frames; ++f) {
            if (!silent[f]) sum += row[static_cast<std::int64_t>(f) * frameStride];
        }
        const float mean = sum / static_cast<float>(signal);
        for (std::size_t f = 0; f < frames; ++f) row[static_cast<std::int64_t>(f) * frameStride] -= mean;
    }
}

OfflineEmbeddingExtractor::SampleRange OfflineEmbeddingExtractor::sampleRange(double startSeconds, double endSeconds,
                                                                              std::int64_t sampleRate,
                                                                              std::int64_t sampleCount) {
    // Comes first because comparisons with NaN are false, so a NaN bound would slip through the
    // checks below.
    if (!std::isfinite(startSeconds) || !std::isfinite(endSeconds)) {
        throw OfflineDiarizationError::invalidSpan(spanText(startSeconds, endSeconds) + " is not finite");
    }
    if (startSeconds > endSeconds) {
        throw OfflineDiarizationError::invalidSpan(spanText(startSeconds, endSeconds) + " ends before it starts");
    }
    const double duration = static_cast<double>(sampleCount) / static_cast<double>(sampleRate);
    // Only the start must lie inside the audio. An end beyond it is cut to the last sample and a
    // negative start is raised to 0 by the clamp below.
    if (startSeconds >= duration) {
        throw OfflineDiarizationError::invalidSpan(spanText(startSeconds, endSeconds) +
                                                   " starts after the audio ends (" + formatDouble(duration) + "s)");
    }
    const auto toSample = [&](double seconds) {
        // Rounded and clamped while still a double, since casting a huge value to an integer first
        // would be undefined. At 16000 samples per second, 0.5 s becomes 8000.
        const double position = std::round(seconds * static_cast<double>(sampleRate));
        return static_cast<std::int64_t>(std::clamp(position, 0.0, static_cast<double>(sampleCount)));
    };
    const std::int64_t lo = toSample(startSeconds);
    const std::int64_t hi = toSample(endSeconds);
    // A span can pass the checks above and still hold no sample: at 16000 per second, 1.00001 s
    // and 1.00002 s both round to 16000. Equal bounds end here too, so they raise processingFailed
    // and not invalidSpan.
    if (lo < hi) return {lo, hi};
    throw OfflineDiarizationError::processingFailed("embedSpan: empty " + spanText(startSeconds, endSeconds));
}

// Cuts a range into the fewest pieces that fit the window, all of nearly equal length, rather than
// full windows with a short rest. 250 samples with a window of 100 give 3 pieces, bounded at 0,
// 83, 166 and 250.
std::vector<OfflineEmbeddingExtractor::SampleRange> OfflineEmbeddingExtractor::spanPieces(SampleRange range,
                                                                                          std::int64_t windowLength) {
    const std::int64_t length = range.second - range.first;
    // A window below 1 would break the division that follows; returning no pieces leaves the
    // configuration error to embedWindows.
    if (length <= 0 || windowLength < 1) return {};
    const std::int64_t count = (length + windowLength - 1) / windowLength;
    std::vector<SampleRange> pieces;
    for (std::int64_t i = 0; i < count; ++i) {
        // Multiplying before dividing keeps rounding from adding up: each piece starts where the
        // one before ended, and the last ends exactly at the range's end.
        pieces.emplace_back(range.first + length * i / count, range.first + length * (i + 1) / count);
    }
    return pieces;
}

// Gives one vector per span index, the mean over that span's pieces. Each spanIndex must be below
// spanCount, as it is used unchecked; a span without pieces keeps an empty vector.
std::vector<std::vector<float>> OfflineEmbeddingExtractor::embedWindows(const AudioSampleSource& audioSource,
                                                                        const std::vector<Piece>& pieces,
                                                                        std::size_t spanCount) const {
    const std::int64_t window = windowLength();
    if (window < 1) {
        throw OfflineDiarizationError::invalidConfiguration(
            "segmentation.windowDurationSeconds must be positive to embed spans");
    }
    // Every frame weighs the same here, so one array is built up front and reused for all pieces.
    const vd::ml::MultiArray weights =
        prepareWeightsInput(std::vector<float>(static_cast<std::size_t>(weightFrameCount_), 1.0f));
    std::vector<std::vector<float>> sums(spanCount);
    std::vector<std::size_t> counts(spanCount, 0);
    const auto groupSize = static_cast<std::size_t>(std::min<std::int64_t>(modelBatchLimit_, 32));
    std::vector<float> samples;
    std::vector<float> filled(static_cast<std::size_t>(window));

    for (std::size_t first = 0; first < pieces.size(); first += groupSize) {
        // Cancellation is looked at once per group, so a smaller batch size makes a run stop
        // sooner. The group size also bounds how many inputs are held at once.
        vd::exec::checkCurrent();
        const std::size_t last = std::min(pieces.size(), first + groupSize);
        std::vector<vd::ml::MultiArray> inputs;
        for (std::size_t p = first; p < last; ++p) {
            const Piece& piece = pieces[p];
            // Cleared for each piece, so a sample the source does not write is zero and not left
            // over from the piece before.
            samples.assign(static_cast<std::size_t>(piece.end - piece.start), 0.0f);
            audioSource.copySamples(samples.data(), piece.start, piece.end - piece.start);
            // A short piece is repeated end to end to fill the window.
            for (std::size_t i = 0; i < filled.size(); ++i) {
                // With a window of 5, a piece a b c becomes a b c a b. The empty case is split off
                // because the modulus would divide by zero.
                filled[i] = samples.empty() ? 0.0f : samples[i % samples.size()];
            }
            inputs.push_back(prepareFbankInput(filled.data(), filled.size()));
        }
        const auto embeddings = runEmbeddingBatch(runFbankBatch(inputs), weights);
        for (std::size_t i = 0; i < embeddings.size() && first + i < last; ++i) {
            // A group may mix pieces of several spans, so each result finds its span through its
            // piece and not through its position.
            const std::size_t s = pieces[first + i].spanIndex;
            auto& sum = sums[s];
            if (sum.empty()) {
                sum = embeddings[i];
            } else {
                // Vectors of unequal length are added over their common part only, and the sum
                // stays at the shorter length.
                const std::size_t common = std::min(sum.size(), embeddings[i].size());
                sum.resize(common);
                for (std::size_t d = 0; d < common; ++d) sum[d] += embeddings[i][d];
            }
            ++counts[s];
        }
    }
    for (std::size_t s = 0; s < spanCount; ++s) {
        // The floor of 1 avoids dividing by zero for a span without pieces. Pieces count equally,
        // which is fair because spanPieces makes them nearly the same length. The mean is not
        // scaled to unit length.
        const float scale = 1.0f / static_cast<float>(std::max<std::size_t>(counts[s], 1));
        for (float& v : sums[s]) v *= scale;
    }
    return sums;
}

std::vector<std::vector<float>> OfflineEmbeddingExtractor::embedSpans(const AudioSampleSource& audioSource,
                                                                      const std::vector<Span>& spans) const {
    if (spans.empty()) return {};
    const auto count = static_cast<std::int64_t>(audioSource.sampleCount());
    std::vector<Piece> pieces;
    for (std::size_t s = 0; s < spans.size(); ++s) {
        // All ranges are worked out before the first prediction, so one bad span throws early and
        // no embedding is returned for the others.
        const SampleRange range = sampleRange(spans[s].first, spans[s].second, config_.segmentation.sampleRate, count);
        for (const auto& [start, end] : spanPieces(range, windowLength())) pieces.push_back({s, start, end});
    }
    // Results follow the order of the spans, as the index stored in each piece is the span's
    // position.
    return embedWindows(audioSource, pieces, spans.size());
}

std::vector<float> OfflineEmbeddingExtractor::embedSpan(const AudioSampleSource& audioSource, double startSeconds,
                                                        double endSeconds) const {
    const SampleRange range = sampleRange(startSeconds, endSeconds, config_.segmentation.sampleRate,
                                          static_cast<std::int64_t>(audioSource.sampleCount()));
    // Only the first window of the span is embedded: with a 10 s window, a 25 s span is judged by
    // its first 10 s, whereas embedSpans covers all of it in three pieces.
    const Piece piece{0, range.first, std::min(range.first + windowLength(), range.second)};
    auto result = embedWindows(audioSource, {piece}, 1);
    // A caller thus gets a non-empty vector or an exception, unlike embedSpans, which passes empty
    // vectors on.
    if (result.empty() || result.front().empty()) {
        throw OfflineDiarizationError::processingFailed("embedSpan: no embedding produced");
    }
    return std::move(result.front());
}

}  // namespace vd::speech
