// The iterating part of the embedding stage: every window's local speakers
// under their activity masks, while segmentation still produces windows.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <exception>
#include <thread>
#include <utility>

#include "platform/dsp/VectorOps.hpp"
#include "platform/exec/CancelToken.hpp"
#include "platform/exec/Interactive.hpp"
#include "platform/exec/TaskGroup.hpp"
#include "speech/Diarizer/Offline/ModelArrays.hpp"
#include "speech/Diarizer/Offline/OfflineDiarizationError.hpp"
#include "speech/Diarizer/Offline/OfflineEmbeddingExtractor.hpp"
#include "platform/text/CFormat.hpp"

namespace vd::speech {

namespace {

using Clock = std::chrono::steady_clock;
// Weight a frame must exceed to count as active when a record's first and last frame are sought.
// The sums that decide whether a speaker is kept use the raw weights instead.
constexpr float kActiveWeight = 0.001f;

// Whether MODEL is to be warmed at SHAPE now: once for the life of each
// loaded model. The diarizer keeps its models for the next run, and one
// model that predicts side by side serves every worker, which had each
// warmed it again (three embeddings' time at the start of every track).
bool claimWarmUp(const std::shared_ptr<vd::ml::Model>& model, const std::vector<std::int64_t>& shape) {
    // The claim is entered before the warm-up runs, so a second worker with the same model gets
    // false at once and may predict while the first is still warming. A warm-up that fails is not
    // tried again either. Weak pointers keep this list from holding a model in memory, and entries
    // of released models are dropped on the next call.
    static std::mutex mutex;
    static std::vector<std::pair<std::weak_ptr<vd::ml::Model>, std::vector<std::int64_t>>> warmed;
    const std::lock_guard lock(mutex);
    std::erase_if(warmed, [](const auto& entry) { return entry.first.expired(); });
    for (const auto& [known, knownShape] : warmed) {
        // Neither pointer ordering before the other means both share one owner. Unlike a
        // comparison of addresses, this cannot take a new model for an old one that lay at the
        // same place.
        if (knownShape == shape && !known.owner_before(model) && !model.owner_before(known)) return false;
    }
    warmed.emplace_back(model, shape);
    return true;
}

// What processChunk needs of a window once its audio has been turned into features. Offset and
// frame duration already have the fallbacks of windowOf applied.
struct ChunkBatchInfo {
    std::int64_t chunkIndex = 0;
    double chunkOffsetSeconds = 0;
    double frameDuration = 0;
    LocalSpeakerActivity activity;
};

// The last mask really embedded for a local speaker, with its result. The mask is kept at the
// window's own frame count, before resampling, since that is the form later masks are compared in.
struct CachedSpeakerEmbedding {
    std::vector<float> mask;
    std::vector<float> embedding;
};

// Tallies for the closing log lines. Every evaluated speaker ends as either valid or empty;
// skipped ones are part of valid, and fallback counts masks on the way. Durations are summed over
// the workers, so with several models they can exceed the time that really passed.
struct Counters {
    long windows = 0, fbankBatches = 0, pldaBatches = 0;
    long evaluated = 0, valid = 0, empty = 0, fallback = 0, skipped = 0;
    double activeFrames = 0;
    Clock::duration fbank{}, maskPrep{}, resample{}, embedding{}, plda{};

    // A field added to the struct has to be added here as well, or the workers' share of it is
    // lost when their counters are merged.
    Counters& operator+=(const Counters& o) {
        windows += o.windows;
        fbankBatches += o.fbankBatches;
        pldaBatches += o.pldaBatches;
        evaluated += o.evaluated;
        valid += o.valid;
        empty += o.empty;
        fallback += o.fallback;
        skipped += o.skipped;
        activeFrames += o.activeFrames;
        fbank += o.fbank;
        maskPrep += o.maskPrep;
        resample += o.resample;
        embedding += o.embedding;
        plda += o.plda;
        return *this;
    }
};

// One window's embeddings, before their PLDA projection.
struct WindowEmbeddings {
    std::int64_t chunkIndex = 0;
    std::vector<TimedEmbedding> records;
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string perCount(Clock::duration total, long count) {
    return offline::formatMilliseconds(count > 0 ? seconds(total) / static_cast<double>(count) : 0.0, "%.3f");
}

}  // namespace

WeightInterpolation::InterpolationCoefficients::InterpolationCoefficients(std::size_t inputLength,
                                                                          std::size_t outputLength)
    : outputLength(outputLength) {
    const float scale = static_cast<float>(outputLength) / static_cast<float>(inputLength);
    const float last = static_cast<float>(inputLength - 1);
    for (std::size_t i = 0; i < outputLength; ++i) {
        const float source = std::clamp((static_cast<float>(i) + 0.5f) / scale - 0.5f, 0.0f, last);
        const auto low = static_cast<std::size_t>(std::floor(source));
        const std::size_t high = std::min(low + 1, inputLength - 1);
        const float fraction = source - static_cast<float>(low);
        lower.push_back(low);
        upper.push_back(high);
        lowerWeight.push_back(1.0f - fraction);
        upperWeight.push_back(fraction);
        maxUpperIndex = std::max(maxUpperIndex, high);
    }
}

// The values must be as long as the inputLength the coefficients were made for, since the stored
// indices are used as they are; only an empty list is answered separately.
std::vector<float> WeightInterpolation::InterpolationCoefficients::interpolate(const std::vector<float>& values) const {
    if (values.empty()) return {};
    std::vector<float> out(outputLength);
    for (std::size_t i = 0; i < outputLength; ++i) {
        out[i] = values[lower[i]] * lowerWeight[i] + values[upper[i]] * upperWeight[i];
    }
    return out;
}

// Returns 0 for empty masks, masks of different length and masks without any weight, which reads
// as "not similar" under any positive threshold.
float OfflineEmbeddingExtractor::maskCosineSimilarity(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.empty() || a.size() != b.size()) return 0.0f;
    const float product =
        std::sqrt(vd::dsp::dot(a.data(), a.data(), a.size())) * std::sqrt(vd::dsp::dot(b.data(), b.data(), b.size()));
    return product == 0.0f ? 0.0f : vd::dsp::dot(a.data(), b.data(), a.size()) / product;
}

// The temporary source lives until the full return expression is done, so it covers the whole
// extraction.
std::vector<TimedEmbedding> OfflineEmbeddingExtractor::extractEmbeddings(const std::vector<float>& audio,
                                                                         const SegmentationOutput& segmentation) const {
    return extractEmbeddings(ArrayAudioSampleSource(audio), segmentation);
}

// Replays a finished segmentation through the stream interface, so that stored and live windows
// take the same path. All windows are queued and the stream is finished before the first one is
// read.
std::vector<TimedEmbedding> OfflineEmbeddingExtractor::extractEmbeddings(const AudioSampleSource& audioSource,
                                                                         const SegmentationOutput& segmentation) const {
    SegmentationChunkStream stream;
    for (std::int64_t i = 0; i < segmentation.numChunks; ++i) {
        const auto index = static_cast<std::size_t>(i);
        // Windows without activity are left out, but the others keep their own index, so
        // chunkIndex may have gaps.
        if (index >= segmentation.activity.size() || segmentation.activity[index].frames == 0) continue;
        SegmentationChunk chunk;
        chunk.chunkIndex = i;
        // Without a stored offset the windows are taken to lie end to end: at 10 s per window,
        // window 3 starts at 30 s.
        chunk.chunkOffsetSeconds = index < segmentation.chunkOffsets.size()
                                       ? segmentation.chunkOffsets[index]
                                       : config_.segmentation.windowDurationSeconds * static_cast<double>(i);
        chunk.frameDuration = segmentation.frameDuration;
        chunk.activity = segmentation.activity[index];
        stream.yield(std::move(chunk));
    }
    stream.finish();
    return extractEmbeddings(audioSource, stream);
}

std::vector<TimedEmbedding> OfflineEmbeddingExtractor::extractEmbeddings(
    const AudioSampleSource& audioSource, SegmentationChunkStream& segmentationStream) const {
    const auto& segmentation = config_.segmentation;
    const auto& settings = config_.embedding;
    std::vector<TimedEmbedding> results;
    results.reserve(static_cast<std::size_t>(8 * std::max<std::int64_t>(settings.batchSize, 1)));

    // The one-model path holds the features of at most 32 windows before it embeds their speakers.
    const auto fbankBatchSize = static_cast<std::size_t>(std::min<std::int64_t>(modelBatchLimit_, 32));
    const auto pendingBatchSize =
        static_cast<std::size_t>(std::max<std::int64_t>(1, std::min(modelBatchLimit_, settings.batchSize)));
    const std::int64_t window = windowLength();
    // Reused for every window in the one-model path; the workers take only its size and allocate
    // their own.
    std::vector<float> buffer(static_cast<std::size_t>(std::max<std::int64_t>(window, 0)), 0.0f);
    const auto totalSamples = static_cast<std::int64_t>(audioSource.sampleCount());
    const bool skipBySimilarity =
        settings.skipStrategy.kind == OfflineDiarizerConfig::EmbeddingSkipStrategy::Kind::maskSimilarity;
    const float skipThreshold = settings.skipStrategy.threshold;

    Counters counters;
    std::map<std::size_t, CachedSpeakerEmbedding> cache;
    // A batch of windows waits for its embeddings as filter-bank features:
    // each window's audio goes as soon as its features are made.
    std::vector<vd::ml::MultiArray> fbankFeatures;
    std::vector<ChunkBatchInfo> fbankInfos;
    std::vector<std::vector<float>> pendingEmbeddings;
    std::vector<TimedEmbedding> pendingRecords;

    // Runs both models once on silence under an all-zero mask and throws the result away. An
    // ordinary failure is only logged, because the run can go on without a warm-up.
    const auto warmUp = [&](const std::shared_ptr<vd::ml::Model>& model) {
        if (!claimWarmUp(model, fbankInputShape_)) return;
        try {
            const vd::ml::MultiArray silence =
                memoryOptimizer_->createAlignedArray(fbankInputShape_, vd::ml::DataType::float32);
            runEmbeddingModel(
                *model, runFbankModel(silence),
                prepareWeightsInput(std::vector<float>(static_cast<std::size_t>(weightFrameCount_), 0.0f)));
        } catch (const vd::exec::CancelledError&) {
            // Cancellation has to end the run, so it must not be swallowed as a failed warm-up.
            throw;
        } catch (const std::exception& e) {
            logger_.debug(std::string("Embedding warmup skipped due to error: ") + e.what());
        }
    };

    // Projects the waiting embeddings in one batch and moves their records to the results. Entry i
    // of pendingEmbeddings belongs to entry i of pendingRecords, and the projections are matched
    // by the same position, hence the size check. It is called only with records waiting, so a
    // missing PLDA transform raises no error in a run that found no speaker.
    const auto flushPending = [&] {
        if (!pldaTransform_) throw OfflineDiarizationError::modelNotLoaded("PLDA transform");
        const auto start = Clock::now();
        const auto projections = pldaTransform_->transform(pendingEmbeddings);
        counters.plda += Clock::now() - start;
        ++counters.pldaBatches;
        if (projections.size() != pendingRecords.size()) {
            throw OfflineDiarizationError::processingFailed("PldaRho batch size mismatch (expected " +
                                                            std::to_string(pendingRecords.size()) + ", got " +
                                                            std::to_string(projections.size()) + ")");
        }
        for (std::size_t i = 0; i < pendingRecords.size(); ++i) {
            pendingRecords[i].rho128 = projections[i];
            results.push_back(std::move(pendingRecords[i]));
        }
        pendingRecords.clear();
        pendingEmbeddings.clear();
    };

    // One window's local speakers, embedded with MODEL, each handed to EMIT
    // with its record.
    const auto processChunk = [&](const ChunkBatchInfo& info, const vd::ml::MultiArray& features,
                                  vd::ml::Model& model, Counters& counters,
                                  std::map<std::size_t, CachedSpeakerEmbedding>& cache, const auto& emit) {
        // The counters and cache parameters hide the outer variables of the same names: a worker
        // writes to its own, and emit alone decides where a record goes.
        const std::size_t frames = info.activity.frames;
        const std::size_t speakers = info.activity.speakers;
        if (frames == 0 || speakers == 0) return;
        const double fd = info.frameDuration;
        // Minimum duration in frames, rounded up and never below 1: 1 s at 0.0625 s per frame
        // gives 16.
        const std::int64_t minimumActive =
            fd > 0 ? std::max<std::int64_t>(
                         1, static_cast<std::int64_t>(std::ceil(settings.minSegmentDurationSeconds / fd)))
                   : 1;
        // Frames in which two or more local speakers are active. They are found once per window
        // and then removed from each speaker's mask.
        std::vector<bool> overlapped(frames, false);
        if (settings.excludeOverlap) {
            for (std::size_t f = 0; f < frames; ++f) overlapped[f] = info.activity.count(f) >= 2;
        }

        for (std::size_t j = 0; j < speakers; ++j) {
            ++counters.evaluated;
            const auto prepStart = Clock::now();
            const std::vector<float> mask = info.activity.weightsOf(j);
            float full = 0.0f;
            for (const float v : mask) full += v;
            // Written as a negation so that a NaN sum counts as empty too.
            if (!(full > 0.0f)) {
                ++counters.empty;
                continue;
            }
            std::vector<float> clean = mask;
            if (settings.excludeOverlap) {
                for (std::size_t f = 0; f < frames; ++f) {
                    if (overlapped[f]) clean[f] = 0.0f;
                }
            }
            float cleanSum = 0.0f;
            for (const float v : clean) cleanSum += v;
            // The clean mask must carry at least a fifth of the window, and this comes before any
            // fallback. With 500 frames and minimumActive at 150, a clean sum of 99 drops the
            // speaker, 120 falls back on the full mask with its overlap, and 160 uses the clean
            // mask. The fallback is thus reached only when minimumActive lies above a fifth of the
            // window.
            if (cleanSum < 0.2f * static_cast<float>(frames)) {
                ++counters.empty;
                continue;
            }
            std::vector<float> selected;
            float active;
            if (cleanSum >= static_cast<float>(minimumActive)) {
                selected = std::move(clean);
                active = cleanSum;
            } else {
                ++counters.fallback;
                selected = mask;
                active = full;
            }
            counters.maskPrep += Clock::now() - prepStart;
            if (!(active > 0.0f)) {
                ++counters.empty;
                continue;
            }

            const auto resampleStart = Clock::now();
            // Only the model's input is resampled. The selected mask stays at the window's own
            // frames, because the similarity test and the start and end frames below are counted
            // in those.
            std::vector<float> weights = static_cast<std::int64_t>(selected.size()) == weightFrameCount_
                                             ? selected
                                             : WeightInterpolation::InterpolationCoefficients(
                                                   frames, static_cast<std::size_t>(weightFrameCount_))
                                                   .interpolate(selected);
            counters.resample += Clock::now() - resampleStart;
            float weightSum = 0.0f;
            for (const float v : weights) weightSum += v;
            // A mask with weight can still come out as zero, since each output reads just two
            // neighbouring frames. From 8 to 2 frames only frames 1, 2, 5 and 6 are read, so a
            // speaker active in frame 0 alone vanishes here.
            if (weights.empty() || !(weightSum > 0.0f)) {
                ++counters.empty;
                continue;
            }

            std::vector<float> embedding;
            const auto cached = cache.find(j);
            // A reused embedding does not replace the cached mask. The next mask is therefore
            // compared with the one that was really embedded, and small changes cannot add up
            // unnoticed over a row of skips.
            if (skipBySimilarity && cached != cache.end() &&
                maskCosineSimilarity(selected, cached->second.mask) >= skipThreshold) {
                ++counters.skipped;
                embedding = cached->second.embedding;
            } else {
                const auto embedStart = Clock::now();
                embedding = runEmbeddingModel(model, features, prepareWeightsInput(weights));
                counters.embedding += Clock::now() - embedStart;
                if (skipBySimilarity) cache[j] = {selected, embedding};
            }

            // Both ends are inclusive and stay 0 when no weight exceeds kActiveWeight.
            std::int64_t startFrame = 0, endFrame = 0;
            const auto firstActive =
                std::find_if(selected.begin(), selected.end(), [](float v) { return v > kActiveWeight; });
            if (firstActive != selected.end()) {
                startFrame = firstActive - selected.begin();
                const auto lastActive =
                    std::find_if(selected.rbegin(), selected.rend(), [](float v) { return v > kActiveWeight; });
                // The distance from a reverse iterator to rend is the element's index plus one,
                // hence the subtraction: for frames 10 to 19 it is 20, giving 19.
                endFrame = static_cast<std::int64_t>(selected.rend() - lastActive) - 1;
            }
            ++counters.valid;
            counters.activeFrames += active;

            TimedEmbedding record;
            record.chunkIndex = info.chunkIndex;
            record.speakerIndex = static_cast<std::int64_t>(j);
            record.startFrame = startFrame;
            record.endFrame = endFrame;
            record.startTime = info.chunkOffsetSeconds + fd * static_cast<double>(startFrame);
            // The inclusive end frame needs one more to reach its far edge. Frames 10 to 19 at
            // 0.02 s in a window at 30 s run from 30.2 s to 30.4 s.
            record.endTime = info.chunkOffsetSeconds + fd * static_cast<double>(endFrame + 1);
            record.embedding256 = std::move(embedding);
            emit(std::move(record));
        }
    };

    const auto emitPending = [&](TimedEmbedding record) {
        // Copied before the record is moved away on the next line; the record keeps its own
        // embedding for the result.
        pendingEmbeddings.push_back(record.embedding256);
        pendingRecords.push_back(std::move(record));
        if (pendingRecords.size() >= pendingBatchSize) flushPending();
    };

    // Where a window's audio starts and ends in the recording; none for a
    // window past its end.
    const auto windowOf = [&](SegmentationChunk& chunk) -> std::optional<std::pair<ChunkBatchInfo, SampleRange>> {
        const std::size_t frames = chunk.activity.frames;
        if (frames == 0) return std::nullopt;
        // A missing frame duration is derived from the window: 10 s over 500 frames gives 0.02 s.
        const double fd = chunk.frameDuration > 0 ? chunk.frameDuration
                                                  : segmentation.windowDurationSeconds / static_cast<double>(frames);
        // A NaN or infinite offset would spoil every time computed from it, so the window's index
        // stands in, as if windows lay end to end.
        const double offset = std::isfinite(chunk.chunkOffsetSeconds)
                                  ? chunk.chunkOffsetSeconds
                                  : segmentation.windowDurationSeconds * static_cast<double>(chunk.chunkIndex);
        const double startPosition = std::round(offset * static_cast<double>(segmentation.sampleRate));
        // Clamped while still a double, because converting a value outside the integer's range is
        // undefined. A negative offset starts at sample 0.
        const auto start = static_cast<std::int64_t>(std::clamp(startPosition, 0.0, static_cast<double>(totalSamples)));
        // The last window may be short: with 100000 samples, a start at 80000 and a window of
        // 160000, the range is 80000 to 100000. A start at the very end leaves nothing and yields
        // no window.
        const std::int64_t end = std::min(totalSamples, start + window);
        if (end <= start) return std::nullopt;
        // The activity is moved out of the chunk, which must not be used for it afterwards.
        return std::pair{ChunkBatchInfo{chunk.chunkIndex, offset, fd, std::move(chunk.activity)},
                         SampleRange{start, end}};
    };
    // The next segmented window that lies in the recording; none once the
    // segmentation has ended. Safe from several threads: the stream hands
    // each window out once.
    const auto nextWindow = [&]() -> std::optional<std::pair<ChunkBatchInfo, SampleRange>> {
        // Windows that windowOf turns down are passed over here, so an empty result means the end
        // of the stream and nothing else.
        while (true) {
            // Each window is a prediction or more: a dictation made
            // meanwhile goes ahead of the next.
            vd::exec::yieldToInteractive();
            std::optional<SegmentationChunk> chunk = segmentationStream.next();
            if (!chunk) return std::nullopt;
            if (auto placed = windowOf(*chunk)) return placed;
        }
    };
    const auto featuresOf = [&](std::vector<float>& samples, SampleRange range, Counters& counters) {
        // The buffer still holds the previous window. Without the reset, a window cut short by the
        // end of the recording would be followed by old audio instead of silence.
        std::fill(samples.begin(), samples.end(), 0.0f);
        audioSource.copySamples(samples.data(), range.first, range.second - range.first);
        const auto fbankStart = Clock::now();
        // Workers get here side by side, each with its own samples and counters, so copySamples
        // and runFbankModel must stand concurrent calls.
        auto features = runFbankModel(prepareFbankInput(samples.data(), static_cast<std::size_t>(range.second - range.first)));
        counters.fbank += Clock::now() - fbankStart;
        ++counters.windows;
        return features;
    };

    // Embeds the speakers of the collected windows in the order they arrived; features and infos
    // are paired by position and cleared together.
    const auto processFbankBatch = [&] {
        ++counters.fbankBatches;
        for (std::size_t i = 0; i < fbankInfos.size(); ++i) {
            processChunk(fbankInfos[i], fbankFeatures[i], *embeddingModel_, counters, cache, emitPending);
        }
        // Local speakers are compared only within one batch of windows; the next batch starts with
        // fresh embeddings.
        if (skipBySimilarity) cache.clear();
        fbankFeatures.clear();
        fbankInfos.clear();
    };

    // Skipping by similarity depends on which window came before, and workers take windows in no
    // fixed order, so it stays on one model even when more are loaded.
    if (parallelModels_.empty() || skipBySimilarity) {
        warmUp(embeddingModel_);
        while (auto placed = nextWindow()) {
            fbankFeatures.push_back(featuresOf(buffer, placed->second, counters));
            fbankInfos.push_back(std::move(placed->first));
            if (fbankInfos.size() >= fbankBatchSize) processFbankBatch();
        }
        // The last batch is rarely full and would otherwise be lost.
        if (!fbankInfos.empty()) processFbankBatch();
    } else {
        // Windows go to whichever model is free, each prediction at one
        // thread; their embeddings are put back in window order, so what
        // comes out (and each PLDA batch) is what one model would give.
        std::vector<std::shared_ptr<vd::ml::Model>> models{embeddingModel_};
        models.insert(models.end(), parallelModels_.begin(), parallelModels_.end());
        // With a thread budget, as many models predict at once as it gives
        // threads, and every one once it gives the layer's own choice: a
        // model kept out goes on when the budget grows, or ends with the
        // windows.
        std::atomic<bool> windowsEnded{false};
        // Model 0 never waits, so windows get through whatever the budget. A budget of 2 admits
        // models 0 and 1 and holds back the rest; 0 or less admits all.
        const auto keptOut = [&](std::size_t index) {
            if (index == 0 || !threadBudget_) return false;
            const int budget = threadBudget_();
            return budget > 0 && static_cast<std::size_t>(budget) <= index;
        };
        // Guards done while workers append. After collect has returned their counters, the list is
        // read without it.
        std::mutex doneMutex;
        std::vector<WindowEmbeddings> done;
        {
            vd::exec::TaskGroup<Counters> workers;
            for (std::size_t index = 0; index < models.size(); ++index) {
                // Index and model are captured by value because they change with each turn of the
                // loop. Everything else is shared by reference and must outlive the group, which
                // the enclosing block ensures.
                workers.spawn([&, index, model = models[index]] {
                    const vd::ml::ThreadLimit oneThread(1);
                    Counters own;
                    // Stays empty, since processChunk writes to the cache only when skipping by
                    // similarity, and that never takes this branch.
                    std::map<std::size_t, CachedSpeakerEmbedding> unused;
                    std::vector<float> samples(buffer.size(), 0.0f);
                    // A model that fails leaves none waiting for a budget
                    // that may not grow.
                    struct EndsTheWaits {
                        std::atomic<bool>& ended;
                        ~EndsTheWaits() {
                            // An uncaught exception at this point means the worker is being
                            // unwound by an error. The flag also stops the other workers before
                            // their next window.
                            if (std::uncaught_exceptions() > 0) ended = true;
                        }
                    } endsTheWaits{windowsEnded};
                    bool warm = false;
                    while (true) {
                        while (keptOut(index) && !windowsEnded) {
                            // Lets a cancelled run leave the wait instead of sleeping on until the
                            // budget changes.
                            vd::exec::checkCurrent();
                            std::this_thread::sleep_for(std::chrono::milliseconds(20));
                        }
                        // Checked after the wait, so a worker released only because the windows
                        // ran out does not warm its model for nothing.
                        if (windowsEnded) break;
                        // The exchange returns the old value, so each worker asks once, and only
                        // when it is first admitted; claimWarmUp then settles it between workers
                        // that share a model.
                        if (!std::exchange(warm, true)) warmUp(model);
                        auto placed = nextWindow();
                        if (!placed) {
                            // Releases the models still kept out. Workers busy with a window
                            // finish it, as the flag is read only between windows.
                            windowsEnded = true;
                            break;
                        }
                        const vd::ml::MultiArray features = featuresOf(samples, placed->second, own);
                        WindowEmbeddings window{placed->first.chunkIndex, {}};
                        processChunk(placed->first, features, *model, own, unused,
                                     [&](TimedEmbedding record) { window.records.push_back(std::move(record)); });
                        // The window was filled without the lock, which covers just the append, so
                        // predictions never wait for each other here.
                        const std::lock_guard lock(doneMutex);
                        done.push_back(std::move(window));
                    }
                    return own;
                });
            }
            for (const Counters& own : workers.collect()) counters += own;
        }
        // Workers form no filter-bank batches, so the count is what one model would have reported,
        // rounded up: 70 windows at 32 per batch make 3.
        counters.fbankBatches = (counters.windows + static_cast<long>(fbankBatchSize) - 1) /
                                static_cast<long>(fbankBatchSize);
        // Windows finish in any order. The sort relies on each having its own chunkIndex, since
        // equal ones would come out in no fixed order.
        std::sort(done.begin(), done.end(),
                  [](const WindowEmbeddings& a, const WindowEmbeddings& b) { return a.chunkIndex < b.chunkIndex; });
        for (auto& window : done) {
            // Pending lists and results are touched on the calling thread alone, which is why they
            // need no lock.
            for (auto& record : window.records) emitPending(std::move(record));
        }
    }
    // Projects the last, partly filled batch; without it those records would be missing from the
    // results.
    if (!pendingRecords.empty()) flushPending();

    // No valid speaker is not an error: the caller gets an empty list.
    if (counters.valid < 1) {
        logger_.debug("Embedding extractor produced no valid speaker masks");
    } else {
        // The mean is taken over summed mask weights, not whole frames, and so can be fractional.
        const std::string mean = vd::text::formatC("%.2f", counters.activeFrames / static_cast<double>(counters.valid));
        logger_.debug("Embedding masks generated: " + std::to_string(results.size()) + " (meanActiveFrames=" + mean +
                      ", fallbackMasks=" + std::to_string(counters.fallback) +
                      ", emptyMasks=" + std::to_string(counters.empty) + ")");
    }
    if (counters.windows >= 1) {
        std::string line =
            "Embedding timings: fbankTotal=" + offline::formatMilliseconds(seconds(counters.fbank), "%.2f") +
            "ms (perWindow=" + perCount(counters.fbank, counters.windows) +
            "ms), maskPrepTotal=" + offline::formatMilliseconds(seconds(counters.maskPrep), "%.2f") +
            "ms (perEval=" + perCount(counters.maskPrep, counters.evaluated) +
            "ms), resampleTotal=" + offline::formatMilliseconds(seconds(counters.resample), "%.2f") +
            "ms (perValid=" + perCount(counters.resample, counters.valid) +
            "ms), embeddingTotal=" + offline::formatMilliseconds(seconds(counters.embedding), "%.2f") +
            "ms (perValid=" + perCount(counters.embedding, counters.valid) +
            "ms), pldaTotal=" + offline::formatMilliseconds(seconds(counters.plda), "%.2f") +
            "ms (perValid=" + perCount(counters.plda, counters.valid) +
            "ms), batches(fbank=" + std::to_string(counters.fbankBatches) +
            ", plda=" + std::to_string(counters.pldaBatches) + ")";
        if (counters.skipped >= 1) {
            line += ", skipped=" + std::to_string(counters.skipped) + "/" + std::to_string(counters.valid);
        }
        logger_.debug(line);
        // Never destroyed: work still running on the executor reads it as the program quits.
        static const auto& sharedLogger = *new const AppLogger("OfflineEmbedding");
        offline::emitProfileLog(line, sharedLogger);
    }
    return results;
}

}  // namespace vd::speech
