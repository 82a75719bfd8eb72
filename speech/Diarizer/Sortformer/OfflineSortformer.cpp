/*
 * Loads the offline Sortformer model and runs it over a whole recording in overlapping windows.
 * Each processComplete ends in processLocked, which pulls mel frames for a window, has runOffline
 * predict speaker probabilities, asks the stitcher which global slot each window slot continues,
 * and blends the result into one matrix that becomes the timeline. The order of windows matters,
 * since each is aligned to what the earlier ones have merged. The input arrays belong to the
 * models and are overwritten for each window, which is why the work happens inside serveReady.
 */
#include "speech/Diarizer/Sortformer/OfflineSortformer.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <numeric>

#include "platform/exec/Elapsed.hpp"
#include "platform/ml/MultiArrayOps.hpp"
#include "speech/Diarizer/Sortformer/CenteredMelFrames.hpp"
#include "speech/Diarizer/DiarizerTimeline/DiarizerAudio.hpp"
#include "speech/Diarizer/Sortformer/SortformerError.hpp"
#include "speech/Diarizer/Sortformer/SortformerLog.hpp"
#include "speech/Diarizer/Sortformer/SortformerModels.hpp"
#include "speech/Shared/ModelSet/ModelSet.hpp"

namespace vd::speech {

namespace fs = std::filesystem;
using vd::ml::DataType;

namespace {

const AppLogger& offlineModelsLogger() {
    // Allocated once and never deleted, so it stays usable while other static objects are being
    // destroyed at exit.
    static const AppLogger* logger = new AppLogger("OfflineSortformerModels");
    return *logger;
}

}  // namespace

// Models.

OfflineSortformerModels::OfflineSortformerModels(OfflineSortformerConfig config, std::shared_ptr<vd::ml::Model> main,
                                                 double compilationDuration)
    : mainModel(std::move(main)),
      compilationDuration(compilationDuration),
      config(config),
      memoryOptimizer(std::make_shared<ANEMemoryOptimizer>()),
      melArray(
          memoryOptimizer->createAlignedArray({1, config.melFeatures(), config.windowMelFrames()}, DataType::float32)),
      melLengthArray(memoryOptimizer->createAlignedArray({1}, DataType::int32)) {}

OfflineSortformerModels OfflineSortformerModels::load(const OfflineSortformerConfig& config, const fs::path& modelPath,
                                                      vd::ml::ComputeUnits computeUnits) {
    // The time measured here covers loading alone and is stored as compilationDuration; in
    // loadFromHuggingFace the same field also includes any download.
    const auto start = std::chrono::steady_clock::now();
    auto model = vd::ml::loadModel(modelPath, ModelSet::on(computeUnits));
    const double elapsed = vd::exec::secondsSince(start);
    offlineModelsLogger().info("Loaded offline Sortformer model in " + sortformer::fixedDecimals(elapsed, 2) + "s " +
                               "(computeUnits=" + std::to_string(SortformerModels::computeUnitsRawValue(computeUnits)) +
                               ")");
    return OfflineSortformerModels(config, std::move(model), elapsed);
}

OfflineSortformerModels OfflineSortformerModels::loadFromHuggingFace(const OfflineSortformerConfig& config,
                                                                     const std::optional<fs::path>& cacheDirectory,
                                                                     vd::ml::ComputeUnits computeUnits,
                                                                     const DownloadProgressHandler& progressHandler,
                                                                     std::optional<vd::exec::CancelToken> cancel) {
    const auto start = std::chrono::steady_clock::now();
    const fs::path root = cacheDirectory.value_or(ModelLocation::defaultRoot());
    const std::string bundle = ModelNames::Sortformer::offlineBundle(config.precision);
    offlineModelsLogger().info("Downloading offline Sortformer model: " + bundle + "...");
    // An explicit token comes first, then the calling thread's, then a fresh one that nobody else
    // holds and that therefore is not cancelled from outside.
    auto model = ModelSet(catalogue::family(Repo::sortformer), root)
                     .loadModel(bundle, computeUnits, bundle, progressHandler,
                                cancel ? *cancel : vd::exec::CancelToken::current().value_or(vd::exec::CancelToken()),
                                [](const std::string&) {
                                    // The text handed in is dropped, and the caller gets this
                                    // fixed message instead.
                                    return SortformerError::modelLoadFailed(
                                        "Failed to load offline Sortformer model from HuggingFace");
                                });
    const double elapsed = vd::exec::secondsSince(start);
    offlineModelsLogger().info("Offline Sortformer model loaded from HuggingFace in " +
                               sortformer::fixedDecimals(elapsed, 2) + "s");
    return OfflineSortformerModels(config, std::move(model), elapsed);
}

// Fills the two member arrays in place and then predicts, so two calls on the same models must not
// overlap in time.
std::vector<float> OfflineSortformerModels::runOffline(std::span<const float> melTimeMajor,
                                                       std::int64_t validMelFrames) {
    const std::int64_t bands = config.melFeatures();
    const std::int64_t window = config.windowMelFrames();
    // A count outside 0 ... 3072 is clamped rather than refused, and the size check below uses the
    // clamped value. A caller may thus pass a longer buffer, whose surplus is ignored.
    const std::int64_t n = std::clamp<std::int64_t>(validMelFrames, 0, window);
    if (static_cast<std::int64_t>(melTimeMajor.size()) < n * bands) {
        throw SortformerError::preprocessorFailed("the window's mel features hold " +
                                                  std::to_string(melTimeMajor.size()) + " values, " +
                                                  std::to_string(n * bands) + " expected");
    }
    // Time-major frames straight into the band-major input, zeros after them.
    auto* mel = melArray.dataAs<float>();
    // The array is addressed through its strides because its rows need not be packed. Band 5 of
    // frame 2 is read from 2 × 128 + 5 = 261 and written to 5 × strides[1] + 2 × strides[2].
    const auto& strides = melArray.strides();
    for (std::int64_t b = 0; b < bands; ++b) {
        float* row = mel + b * strides[1];
        for (std::int64_t t = 0; t < n; ++t)
            row[t * strides[2]] = melTimeMajor[static_cast<std::size_t>(t * bands + b)];
        // The array is reused between windows, so without these zeros a short last window would
        // still contain frames of the one before it.
        for (std::int64_t t = n; t < window; ++t) row[t * strides[2]] = 0.0f;
    }
    // Tells the model how many leading frames are real, as the zeros alone would look like input.
    melLengthArray.set(0, static_cast<double>(n));
    const vd::ml::DictionaryFeatureProvider inputs{{"mel", melArray}, {"mel_length", melLengthArray}};
    const auto outputs = mainModel->predict(inputs);
    // Either float type is accepted and returned as float32 values. An output of another type ends
    // in the same error as a missing one.
    for (const auto type : {DataType::float32, DataType::float16}) {
        const auto value = outputs.multiArray("speaker_preds");
        if (value && value->dataType() == type) return vd::ml::toFloats(*value);
    }
    throw SortformerError::inferenceFailed("Missing speaker_preds");
}

// Stitching.

namespace {

// Tries every assignment of window slots to global slots and keeps the one with the largest summed
// correlation. current[g] is the window slot tried for global slot g and is a permutation
// throughout, changed just by swaps. The correlation matrix is held by reference and must outlive
// the search.
struct Search {
    std::int64_t n;
    const std::vector<float>& correlation;
    std::vector<std::int64_t> current;
    std::vector<std::int64_t> best;
    float bestScore = std::numeric_limits<float>::lowest();

    void visit(std::int64_t depth) {
        if (depth == n) {
            float score = 0;
            for (std::int64_t g = 0; g < n; ++g) score += correlation[static_cast<std::size_t>(g * n + current[g])];
            // The strict comparison lets the first of equal scores win. NaN scores never pass it,
            // so best then keeps the identity it was given at the start.
            if (score > bestScore) {
                bestScore = score;
                best = current;
            }
            return;
        }
        // Positions before depth are settled; each pass puts another remaining slot at depth, and
        // the second swap restores the order for the next pass. For three slots the visits are
        // 012, 021, 102, 120, 210, 201, beginning with the identity because i = 0 swaps nothing.
        for (std::int64_t i = 0; i < n - depth; ++i) {
            if (i > 0) std::swap(current[depth], current[depth + i]);
            visit(depth + 1);
            if (i > 0) std::swap(current[depth], current[depth + i]);
        }
    }
};

// Past this many slots the exhaustive search would take too long; a model
// with more slots is matched greedily, strongest pair first.
constexpr std::int64_t exhaustiveLimit = 8;

}  // namespace

// Sums the products of global and window probabilities for each slot pair, finds the best
// one-to-one pairing, and inverts it so that the result is indexed by window slot. It has no side
// effects, and returns a full permutation whenever the slot count is positive.
std::vector<std::int64_t> SortformerSpeakerStitcher::alignment(std::span<const float> global,
                                                               std::span<const float> window, std::int64_t frames,
                                                               std::int64_t numSpeakers) {
    const std::int64_t n = numSpeakers;
    std::vector<std::int64_t> identity(static_cast<std::size_t>(std::max<std::int64_t>(n, 0)));
    std::iota(identity.begin(), identity.end(), std::int64_t{0});
    const std::int64_t k = frames;
    // n is tested before the divisions, which would fail on zero. Dividing the sizes, rather than
    // multiplying k by n, also avoids overflow for a huge frame count.
    if (k <= 0 || n <= 0 || static_cast<std::int64_t>(global.size()) / n < k ||
        static_cast<std::int64_t>(window.size()) / n < k) {
        return identity;
    }
    // Rows are global slots and columns window slots: the entry g × n + w grows when both are
    // active in the same frames.
    std::vector<float> correlation(static_cast<std::size_t>(n * n), 0.0f);
    for (std::int64_t t = 0; t < k; ++t) {
        for (std::int64_t g = 0; g < n; ++g) {
            const float a = global[static_cast<std::size_t>(t * n + g)];
            // A silent global slot adds nothing in this frame, so its row of products is skipped.
            if (a == 0) continue;
            for (std::int64_t w = 0; w < n; ++w) {
                correlation[static_cast<std::size_t>(g * n + w)] += a * window[static_cast<std::size_t>(t * n + w)];
            }
        }
    }
    std::vector<std::int64_t> permutation;
    // Eight slots mean 8! = 40320 permutations, and the four used by the configuration just 24.
    if (n <= exhaustiveLimit) {
        Search search{n, correlation, identity, identity};
        search.visit(0);
        permutation = std::move(search.best);
    } else {
        permutation.assign(static_cast<std::size_t>(n), -1);
        std::vector<bool> taken(static_cast<std::size_t>(n), false);
        for (std::int64_t round = 0; round < n; ++round) {
            std::int64_t bestG = -1, bestW = -1;
            float bestValue = -std::numeric_limits<float>::infinity();
            for (std::int64_t g = 0; g < n; ++g) {
                if (permutation[static_cast<std::size_t>(g)] >= 0) continue;
                for (std::int64_t w = 0; w < n; ++w) {
                    const float c = correlation[static_cast<std::size_t>(g * n + w)];
                    // The test on bestG takes the first free pair whatever its value, even
                    // −infinity or NaN. Each round thus finds a pair, and the indexes used after
                    // the loops are never −1.
                    if (!taken[static_cast<std::size_t>(w)] && (bestG < 0 || c > bestValue)) {
                        bestG = g;
                        bestW = w;
                        bestValue = c;
                    }
                }
            }
            permutation[static_cast<std::size_t>(bestG)] = bestW;
            taken[static_cast<std::size_t>(bestW)] = true;
        }
    }
    // Window slot permutation[g] continues global slot g.
    std::vector<std::int64_t> result(static_cast<std::size_t>(n));
    // Inverts the pairing. If global slots 0, 1, 2 are continued by window slots 1, 2, 0, the
    // result is [2, 0, 1]: window slot 0 belongs to global slot 2.
    for (std::int64_t g = 0; g < n; ++g) result[static_cast<std::size_t>(permutation[g])] = g;
    return result;
}

// The diarizer.

OfflineSortformerDiarizer::OfflineSortformerDiarizer(OfflineSortformerConfig config,
                                                     std::optional<DiarizerTimelineConfig> timelineConfig)
    : logger_("OfflineSortformerDiarizer"),
      config_(config),
      timelineConfig_(timelineConfig.value_or(
          DiarizerTimelineConfig::defaults(config.numSpeakers(), config.frameDurationSeconds()))) {
    timelineConfig_.validate();
}

bool OfflineSortformerDiarizer::isAvailable() const { return models_.isReady(); }

void OfflineSortformerDiarizer::initialize(const fs::path& modelPath, vd::ml::ComputeUnits computeUnits) {
    // Loading finishes before the installed models are touched, so an error from it leaves the
    // earlier ones in place.
    initialize(OfflineSortformerModels::load(config_, modelPath, computeUnits));
}

void OfflineSortformerDiarizer::initializeFromHuggingFace(vd::ml::ComputeUnits computeUnits,
                                                          const DownloadProgressHandler& progressHandler,
                                                          const std::optional<fs::path>& cacheDirectory) {
    initialize(OfflineSortformerModels::loadFromHuggingFace(config_, cacheDirectory, computeUnits, progressHandler));
}

void OfflineSortformerDiarizer::initialize(OfflineSortformerModels models) {
    models_.replace([&] { return std::move(models); });
}

std::shared_ptr<DiarizerTimeline> OfflineSortformerDiarizer::processComplete(std::span<const float> samples,
                                                                             std::optional<double> sourceSampleRate) {
    return models_.serveReady(
        [&](OfflineSortformerModels& models) {
            // The reader merely views the normalized samples, which may lie in this buffer, so it
            // has to live until processLocked returns.
            std::vector<float> converted;
            const auto normalized =
                diarizer::normalizeSamples(samples, sourceSampleRate, config_.sampleRate(), converted);
            return processLocked(models, static_cast<std::int64_t>(normalized.size()),
                                 CenteredMelFrames::readerOf(normalized));
        },
        &SortformerError::notInitialized);
}

std::shared_ptr<DiarizerTimeline> OfflineSortformerDiarizer::processComplete(const fs::path& audioFile) {
    // The file is read before the models are asked for, so a read error comes ahead of
    // notInitialized. The samples are requested at the model's rate, hence no rate is passed on.
    const auto samples = diarizer::readAudioFile(audioFile, config_.sampleRate());
    return processComplete(samples);
}

std::shared_ptr<DiarizerTimeline> OfflineSortformerDiarizer::processComplete(const AudioSampleSource& source) {
    return models_.serveReady(
        [&](OfflineSortformerModels& models) {
            // Nothing is converted here; the source's samples are taken to be at 16 kHz already.
            return processLocked(models, static_cast<std::int64_t>(source.sampleCount()),
                                 CenteredMelFrames::readerOf(source));
        },
        &SortformerError::notInitialized);
}

std::shared_ptr<DiarizerTimeline> OfflineSortformerDiarizer::processLocked(
    OfflineSortformerModels& models, std::int64_t sampleCount,
    const std::function<void(float*, std::int64_t, std::int64_t)>& read) {
    if (sampleCount == 0) return std::make_shared<DiarizerTimeline>(timelineConfig_);
    CenteredMelFrames mel(sampleCount, read);
    const std::int64_t frames = mel.frameCount();
    if (frames < 1) return std::make_shared<DiarizerTimeline>(timelineConfig_);

    const std::int64_t w = config_.windowOutputFrames();
    const std::int64_t sub = config_.subsamplingFactor();
    const std::int64_t n = config_.numSpeakers();
    const std::int64_t windowMel = config_.windowMelFrames();
    // Kept below the window length so that each step advances by at least one output frame;
    // otherwise the loop could stand still. The next line turns a negative setting into no
    // overlap.
    const std::int64_t overlap = std::min(w - 1, config_.overlapOutputFrames);
    const std::int64_t clamped = std::max<std::int64_t>(overlap, 0);
    // Counted in whole output frames and then scaled, so window starts always fall on an output
    // frame. The defaults give (384 − 100) × 8 = 2272 mel frames.
    const std::int64_t hopMel = (w - clamped) * sub;
    // Rounds up, so a partial group of mel frames still gets an output frame: 5000 mel frames give
    // 625, and 5001 give 626.
    const std::int64_t total = (frames + sub - 1) / sub;
    std::vector<float> merged(static_cast<std::size_t>(total * n), 0.0f);
    std::vector<bool> written(static_cast<std::size_t>(total), false);

    std::int64_t v = 0;
    std::int64_t windows = 0;
    while (true) {
        vd::exec::checkCurrent();
        // With 5000 mel frames the second window starts at 2272 and has 2728 valid ones. It uses
        // 341 predictions, placed from output frame 284, which ends exactly at 625.
        const std::int64_t valid = std::min(frames - v, windowMel);
        const auto features = mel.frames(v, v + valid);
        const auto predictions = models.runOffline(features, valid);
        const std::int64_t used = std::min((valid + sub - 1) / sub, w);
        // Must come before the predictions are viewed or indexed below; values beyond the used
        // frames, which belong to the zero padding, are ignored.
        if (static_cast<std::int64_t>(predictions.size()) < used * n) {
            throw SortformerError::inferenceFailed("speaker_preds holds " + std::to_string(predictions.size()) +
                                                   " values; the window uses " + std::to_string(used * n));
        }
        const std::int64_t first = v / sub;
        std::vector<std::int64_t> slots(static_cast<std::size_t>(n));
        std::iota(slots.begin(), slots.end(), std::int64_t{0});
        // The first window has nothing to match and defines the global slots by keeping the
        // identity.
        if (windows > 0 && overlap >= 1) {
            // The comparison is limited to frames that both sides have: in the 5000-frame example
            // min(341, 341, 100) = 100. Alignment must precede the merge below, which changes
            // those same rows.
            const std::int64_t k = std::min({total - first, used, clamped});
            if (k >= 1) {
                slots = SortformerSpeakerStitcher::alignment(
                    std::span<const float>(merged).subspan(static_cast<std::size_t>(first * n),
                                                           static_cast<std::size_t>(k * n)),
                    std::span<const float>(predictions).first(static_cast<std::size_t>(k * n)), k, n);
            }
        }
        for (std::int64_t i = 0; i < used && first + i < total; ++i) {
            const auto frame = static_cast<std::size_t>(first + i);
            float* row = merged.data() + frame * static_cast<std::size_t>(n);
            const float* q = predictions.data() + i * n;
            for (std::int64_t s = 0; s < n; ++s) {
                float& target = row[slots[static_cast<std::size_t>(s)]];
                // Frames seen before are averaged with the new value, the rest are set directly.
                // When the overlap exceeds half a window, a frame can be seen three times, and
                // values a, b, c end as a ÷ 4 + b ÷ 4 + c ÷ 2, so later windows weigh more.
                target = written[frame] ? (target + q[s]) * 0.5f : q[s];
            }
            // Set after the slot loop, since setting it earlier would average the remaining slots
            // of a new frame with their initial zeros.
            written[frame] = true;
        }
        windows += 1;
        // A window that was not full has reached the end. An exactly full one continues: 3072 mel
        // frames get a second window from 2272 with 800 valid, averaged over the overlap.
        if (frames - v < windowMel) break;
        v += hopMel;
        // Needed when there is no overlap and the recording ends on a window boundary, as the next
        // window would have no valid frames.
        if (v >= frames) break;
    }
    logger_.info("Offline diarization: " + std::to_string(windows) + " window(s), " + std::to_string(total) +
                 " frames");
    return std::make_shared<DiarizerTimeline>(std::move(merged), timelineConfig_, true);
}

}  // namespace vd::speech
