/*
 * Cuts the recording into windows that start one step apart, stacks them into batches, runs the
 * model on each batch and turns each frame's highest-scoring class into speaker bits. One sample
 * buffer slides along the recording across batches, so the windows have to be filled in offset
 * order. Each decoded window goes first to the optional handler and then into the output, where
 * activity, chunkOffsets and numChunks grow together. Class probabilities and the onset threshold
 * feed only the log lines and never change the decoded activity. Cancellation is checked between
 * batches and leaves by exception, so no partial result is returned.
 */
#include "speech/Diarizer/Offline/OfflineSegmentationProcessor.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>
#include <optional>
#include <string>

#include "platform/text/CFormat.hpp"
#include "platform/dsp/VectorOps.hpp"
#include "platform/exec/CancelToken.hpp"
#include "platform/exec/Interactive.hpp"
#include "speech/Diarizer/Offline/ModelArrays.hpp"
#include "speech/Diarizer/Offline/OfflineDiarizationError.hpp"
#include "speech/Shared/MLMultiArrayExtensions.hpp"
#include "speech/Shared/ZeroCopyFeatureProvider.hpp"

namespace vd::speech {

namespace {

using Clock = std::chrono::steady_clock;
// Three local speakers give 2^3 = 8 possible sets. The table in powerset() spells out the same 8,
// so the two have to change together.
constexpr std::size_t kPowersetSize = 8;
// Lower bounds of cumulative bins: a frame won with probability 0.96 counts in the five bins from
// 0.5 to 0.95.
constexpr std::array<double, 9> kConfidenceBins = {0.5, 0.7, 0.8, 0.9, 0.95, 0.98, 0.99, 0.995, 0.999};

template <typename T>
std::string listText(const std::vector<T>& items, bool quoted) {
    std::string text = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += ", ";
        // Decided at compile time, because std::to_string has no overload for a string and the
        // numeric branch would not compile for one. QUOTED has no effect on numbers.
        if constexpr (std::is_same_v<T, std::string>) {
            text += quoted ? "\"" + items[i] + "\"" : items[i];
        } else {
            text += std::to_string(items[i]);
        }
    }
    return text + "]";
}

// Counters that feed only the closing log lines.
struct Diagnostics {
    // Indexed by class. Entry 0 is the empty set, so all other entries together count the frames
    // with speech.
    std::array<long, kPowersetSize> classHistogram{};
    std::array<double, kPowersetSize> classProbabilitySums{};
    long speakerFrames = 0;
    // The minimum starts at 1 and the maximum at 0, the ends of the probability range, so the
    // first speech frame replaces both.
    double winningSum = 0, winningMin = 1.0, winningMax = 0.0, emptyOnSpeech = 0;
    std::array<long, kConfidenceBins.size()> confidence{};
    // Frames whose total speech probability reaches the onset, which can differ from the number of
    // frames where a speech class won.
    long maskSpeechFrames = 0;
    long framesDecoded = 0;
};

// The multi-array the decoder reads, by the contract's preference.
vd::ml::MultiArray pickOutput(const vd::ml::DictionaryFeatureProvider& output) {
    // A named output wins over position: the loop over all features runs only when neither name
    // yields an array.
    for (const char* name : {"segments", "log_probs"}) {
        if (auto array = output.multiArray(name)) return *array;
    }
    // Collected only for the error text, which lists what the model did return.
    std::vector<std::string> names;
    for (const auto& [name, value] : output.features()) {
        if (value.isMultiArray()) return *value.multiArrayValue();
        names.push_back(name);
    }
    throw OfflineDiarizationError::processingFailed(
        "Segmentation model missing expected multiarray output. Available: " + listText(names, true));
}

}  // namespace

// The position in the table is the model's class index, so the order must match the model. Class 0
// has to stay the empty set, since the decoder's statistics read it as silence.
const std::array<std::vector<int>, 8>& OfflineSegmentationProcessor::powerset() {
    // Never destroyed: work still running on the executor reads it as the program quits.
    static const auto& table = *new const std::array<std::vector<int>, 8>{
        std::vector<int>{}, {0}, {1}, {2}, {0, 1}, {0, 2}, {1, 2},
        {0, 1, 2}
    };
    return table;
}

// The optimizer sits behind a shared pointer, so the const process() can still ask it for buffers,
// and copies of a processor share one.
OfflineSegmentationProcessor::OfflineSegmentationProcessor()
    : logger_("OfflineSegmentation"),
      signposter_(Signposter::diarization()),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()) {}

SegmentationOutput OfflineSegmentationProcessor::process(const AudioSampleSource& audioSource,
                                                         vd::ml::Model& segmentationModel,
                                                         const OfflineDiarizerConfig& config,
                                                         const ChunkHandler& chunkHandler) const {
    const auto length = static_cast<std::int64_t>(audioSource.sampleCount());
    if (length <= 0) throw OfflineDiarizationError::noSpeechDetected();

    const auto& settings = config.segmentation;
    const std::int64_t windowSamples = config.samplesPerWindow();
    const std::int64_t step = config.samplesPerStep();
    const float onset = settings.speechOnsetThreshold;
    // A negative batch size becomes 0, which yields no offsets and ends in the "no analysis
    // windows" error below.
    const auto batchLimit = std::max<std::int64_t>(settings.batchSize, 0);
    logger_.debug("Offline segmentation: chunkSize=" + std::to_string(windowSamples) +
                  ", stepSize=" + std::to_string(step) + ", totalSamples=" + std::to_string(length));

    std::vector<float> window(static_cast<std::size_t>(windowSamples), 0.0f);
    SegmentationOutput output;
    // Matches the three speaker slots each activity gets below and the highest index, 2, in the
    // powerset table.
    output.numSpeakers = 3;
    std::int64_t chunkIndex = 0;
    std::int64_t nextOffset = 0;
    // Empty until the first window is filled, which forces that one to be read in full.
    std::optional<std::int64_t> previousOffset;
    bool delivering = static_cast<bool>(chunkHandler);
    Diagnostics stats;
    Clock::duration prepareTotal{}, predictionTotal{};
    std::int64_t windowsFilled = 0;

    // A prediction on silence before the real work, outside the timings. Its failure is only
    // logged; an error that persists comes up again in the first real prediction, where it is not
    // caught.
    try {
        vd::ml::MultiArray warmup =
            memoryOptimizer_->getPooledBuffer("offline_segmentation_warmup_" + std::to_string(windowSamples),
                                              {1, 1, windowSamples}, vd::ml::DataType::float32);
        vd::ml::fill(warmup, 0.0);
        segmentationModel.predict(ZeroCopyDiarizerFeatureProvider({{"audio", vd::ml::FeatureValue(warmup)}}));
    } catch (const std::exception& e) {
        logger_.debug(std::string("Segmentation warmup skipped due to error: ") + e.what());
    }

    // Fills the window buffer for OFFSET, reusing the overlap with the
    // previous window when the windows are consecutive.
    const auto populateWindow = [&](std::int64_t offset) {
        // The buffer and previousOffset outlive a batch, so the first window of the next batch
        // reuses the overlap too.
        const bool reuse = step < windowSamples && previousOffset && *previousOffset + step == offset;
        if (reuse) {
            // Shifts the overlap to the front. With a window of 10 and a step of 2, samples 2 to 9
            // move to 0 to 7; for offset 2 the fresh read then starts at 2 + 8 = 10. Copying
            // forwards is correct here because the destination lies before the source.
            std::copy(window.begin() + step, window.end(), window.begin());
            const std::int64_t readStart = offset + (windowSamples - step);
            // Near the end less than a step may remain: with 11 samples in all, a read at 10 gets
            // 1 and the rest is zeroed. Once the read would start past the end nothing is read,
            // and the whole fresh part becomes silence.
            const std::int64_t count = readStart < length ? std::min(step, length - readStart) : 0;
            float* fresh = window.data() + (windowSamples - step);
            if (count > 0) audioSource.copySamples(fresh, readStart, count);
            std::fill(fresh + std::max<std::int64_t>(count, 0), window.data() + windowSamples, 0.0f);
        } else {
            // Covers the first window and steps as long as the window or longer. A recording
            // shorter than one window is read whole and padded with zeros.
            const std::int64_t count = std::min(length - offset, windowSamples);
            if (count >= 1) audioSource.copySamples(window.data(), offset, count);
            std::fill(window.begin() + std::max<std::int64_t>(count, 0), window.end(), 0.0f);
        }
        previousOffset = offset;
    };

    bool firstBatch = true;
    while (true) {
        vd::exec::checkCurrent();
        std::vector<std::int64_t> offsets;
        // Each offset below the length gets a window, even if mostly padding: 11 samples with a
        // step of 2 give offsets 0, 2, 4, 6, 8 and 10.
        while (nextOffset < length && static_cast<std::int64_t>(offsets.size()) < batchLimit) {
            offsets.push_back(nextOffset);
            nextOffset += step;
        }
        if (offsets.empty()) {
            // The recording is known to have samples here, so an empty first batch can only come
            // from a batch size of zero or less. Later on, an empty batch means the end was
            // reached.
            if (firstBatch)
                throw OfflineDiarizationError::processingFailed("Segmentation produced no analysis windows");
            break;
        }
        firstBatch = false;
        const auto n = static_cast<std::int64_t>(offsets.size());

        const auto fillStart = Clock::now();
        // The name carries the batch size as well as the window size, so a shorter last batch asks
        // for a buffer of its own shape under its own name.
        vd::ml::MultiArray batch = memoryOptimizer_->getPooledBuffer(
            "offline_segmentation_audio_" + std::to_string(n) + "_" + std::to_string(windowSamples),
            {n, 1, windowSamples}, vd::ml::DataType::float32);
        for (std::int64_t i = 0; i < n; ++i) {
            populateWindow(offsets[static_cast<std::size_t>(i)]);
            // Each window must be copied into its slot before the next one is filled, since both
            // use the same sample buffer.
            memoryOptimizer_->optimizedCopy(window, batch, i * windowSamples);
        }
        windowsFilled += n;
        prepareTotal += Clock::now() - fillStart;

        const ZeroCopyDiarizerFeatureProvider provider({{"audio", vd::ml::FeatureValue(batch)}});
        prefetchToNeuralEngine(batch);
        // Declared outside the block so that the result outlives the signpost interval and the
        // make-way guard, which both end with the prediction.
        vd::ml::DictionaryFeatureProvider prediction;
        {
            const auto interval = signposter_.beginInterval("Segmentation Model Prediction");
            // A dictation made meanwhile goes first: the recording can wait.
            vd::exec::yieldToInteractive();
            // Taken after the yield, so waiting for a dictation beforehand is not counted as
            // prediction time, though the signpost interval does include it.
            const auto predictStart = Clock::now();
            // And one that comes while the window is segmented, between the
            // prediction's operations.
            const vd::exec::MakeWayInside mayStop;
            prediction = segmentationModel.predict(provider, vd::ml::PredictionOptions());
            predictionTotal += Clock::now() - predictStart;
        }

        const vd::ml::MultiArray scores = pickOutput(prediction);
        const auto& shape = scores.shape();
        std::int64_t outWindows = 0, frames = 0, classes = 0;
        // Without a window dimension the output is taken as the scores of a single window.
        if (shape.size() == 2) {
            outWindows = 1;
            frames = shape[0];
            classes = shape[1];
        } else if (shape.size() == 3) {
            outWindows = shape[0];
            frames = shape[1];
            classes = shape[2];
        } else {
            throw OfflineDiarizationError::processingFailed("Unexpected segmentation output shape " +
                                                            listText(shape, false));
        }
        if (classes > static_cast<std::int64_t>(kPowersetSize)) {
            logger_.error("Segmentation model returned " + std::to_string(classes) + " classes but only " +
                          std::to_string(kPowersetSize) + " powerset entries available");
        }
        const std::vector<float> values = offline::readFloats(scores);
        output.numFrames = frames;
        // A 10 s window decoded into 500 frames gives 0.02 s per frame.
        output.frameDuration = settings.windowDurationSeconds / static_cast<double>(frames);

        // Output windows beyond the n that were submitted have no offset and are ignored.
        const std::int64_t decodeCount = std::min(outWindows, n);
        const auto C = static_cast<std::size_t>(classes);
        // One frame's log-probabilities; they only feed the diagnostics, so
        // no window keeps them.
        std::vector<float> logRow(C);
        for (std::int64_t i = 0; i < decodeCount; ++i) {
            const double offsetSeconds =
                static_cast<double>(offsets[static_cast<std::size_t>(i)]) / static_cast<double>(settings.sampleRate);
            output.chunkOffsets.push_back(offsetSeconds);
            LocalSpeakerActivity activity(static_cast<std::size_t>(frames), 3);
            for (std::int64_t f = 0; f < frames; ++f) {
                // Scores lie window by window, then frame by frame. With 4 frames and 8 classes,
                // window 1, frame 2 starts at (1 * 4 + 2) * 8 = 48.
                const float* row = values.data() + static_cast<std::size_t>((i * frames + f) * classes);
                std::size_t best = 0;
                float bestScore = std::numeric_limits<float>::lowest();
                for (std::size_t c = 0; c < C; ++c) {
                    // Strictly greater, so a tie goes to the lower class, and silence wins any tie
                    // it is part of. NaN never compares greater, so a row of NaN decodes as
                    // silence.
                    if (row[c] > bestScore) {
                        bestScore = row[c];
                        best = c;
                    }
                }
                // Subtracting the log of the summed exponentials makes the probabilities add up to
                // 1 whatever the scale of the scores: two classes scoring 0 each become -0.693, or
                // 0.5. The winner was picked before this and is unaffected.
                const float lse = vd::dsp::logSumExp(row, C);
                for (std::size_t c = 0; c < C; ++c) logRow[c] = row[c] - lse;
                const auto& speakers = powerset()[std::min(best, kPowersetSize - 1)];
                // Class 4 stands for speakers 0 and 1, so bits 0 and 1 are set and the frame's
                // byte becomes 3.
                for (const int s : speakers) activity.set(static_cast<std::size_t>(f), static_cast<std::size_t>(s));

                ++stats.framesDecoded;
                if (best < kPowersetSize) ++stats.classHistogram[best];
                for (std::size_t c = 0; c < std::min(kPowersetSize, C); ++c) {
                    stats.classProbabilitySums[c] += std::exp(static_cast<double>(logRow[c]));
                }
                const double emptyProbability = C > 0 ? std::exp(static_cast<double>(logRow[0])) : 0.0;
                // True for every class but 0, so these figures describe only frames decoded as
                // speech.
                if (!speakers.empty()) {
                    const double winning = C > 0 ? std::exp(static_cast<double>(logRow[best])) : 0.0;
                    ++stats.speakerFrames;
                    stats.winningSum += winning;
                    stats.winningMin = std::min(stats.winningMin, winning);
                    stats.winningMax = std::max(stats.winningMax, winning);
                    stats.emptyOnSpeech += emptyProbability;
                    for (std::size_t b = 0; b < kConfidenceBins.size(); ++b) {
                        if (winning >= kConfidenceBins[b]) ++stats.confidence[b];
                    }
                }
                // Adds up all speech classes. If silence wins with 0.4 while the rest is split
                // among the others, speech totals 0.6 and the frame counts at an onset of 0.5. The
                // clamp absorbs rounding just outside 0 to 1.
                if (std::clamp(1.0 - emptyProbability, 0.0, 1.0) >= onset) ++stats.maskSpeechFrames;
            }

            if (chunkIndex == 0) {
                std::vector<long> counts(3, 0);
                for (std::size_t f = 0; f < activity.frames; ++f) {
                    for (std::size_t s = 0; s < 3; ++s) {
                        if (activity.at(f, s) >= onset) ++counts[s];
                    }
                }
                logger_.debug("Chunk 0 speaker frame counts: " + listText(counts, false));
            }
            if (delivering) {
                // The chunk gets its own copy of the activity, because the original is moved into
                // the output just below.
                SegmentationChunk chunk{chunkIndex, offsetSeconds, output.frameDuration, activity};
                if (chunkHandler(std::move(chunk)) == SegmentationChunkContinuation::stop) delivering = false;
            }
            output.activity.push_back(std::move(activity));
            ++chunkIndex;
        }
        vd::exec::checkCurrent();
    }

    output.numChunks = chunkIndex;
    const long totalFrames = std::accumulate(stats.classHistogram.begin(), stats.classHistogram.end(), 0L);
    if (totalFrames >= 1) {
        const long speech = totalFrames - stats.classHistogram[0];
        logger_.debug("Segmentation histogram: speechFrames=" + std::to_string(speech) +
                      " totalFrames=" + std::to_string(totalFrames) + " speechRatio=" +
                      vd::text::formatC("%.3f", static_cast<double>(speech) / static_cast<double>(totalFrames)) +
                      " avgNonSpeechProb=" +
                      vd::text::formatC("%.3f", stats.classProbabilitySums[0] / static_cast<double>(totalFrames)));
    }
    // Frames are counted per window, so audio covered by several overlapping windows enters this
    // total, and the seconds logged below, once for each of them.
    const long maskFrames = static_cast<long>(output.numChunks * output.numFrames);
    if (maskFrames >= 1) {
        logger_.debug(
            "Segmentation mask speech frames = " + std::to_string(stats.maskSpeechFrames) + " / " +
            std::to_string(maskFrames) + " (ratio=" +
            vd::text::formatC("%.3f", static_cast<double>(stats.maskSpeechFrames) / static_cast<double>(maskFrames)) +
            ", speechSeconds\u2248" +
            vd::text::formatC("%.1f", output.frameDuration * static_cast<double>(stats.maskSpeechFrames)) + "s)");
    }
    // Guards the averages against division by zero when no frame decoded as speech.
    if (stats.speakerFrames >= 1) {
        const auto count = static_cast<double>(stats.speakerFrames);
        logger_.debug("Winning speaker probability stats: count=" + std::to_string(stats.speakerFrames) +
                      ", avg=" + vd::text::formatC("%.3f", stats.winningSum / count) +
                      ", min=" + vd::text::formatC("%.3f", stats.winningMin) +
                      ", max=" + vd::text::formatC("%.3f", stats.winningMax));
        std::string bins;
        for (std::size_t b = 0; b < kConfidenceBins.size(); ++b) {
            if (b > 0) bins += ", ";
            bins +=
                "\u2265" + vd::text::formatC("%.3f", kConfidenceBins[b]) + ":" + std::to_string(stats.confidence[b]);
        }
        logger_.debug("Winning probability distribution " + bins);
        logger_.debug("Empty-class probability on speech frames: avg=" +
                      vd::text::formatC("%.3f", stats.emptyOnSpeech / count));
    }
    if (windowsFilled >= 1) {
        const double prepare = std::chrono::duration<double>(prepareTotal).count();
        const double predict = std::chrono::duration<double>(predictionTotal).count();
        const double windows = static_cast<double>(windowsFilled);
        const std::string line = "Segmentation timings: windows=" + std::to_string(windowsFilled) +
                                 " prepareTotal=" + offline::formatMilliseconds(prepare, "%.2f") +
                                 "ms (perWindow=" + offline::formatMilliseconds(prepare / windows, "%.4f") +
                                 "ms) predictionTotal=" + offline::formatMilliseconds(predict, "%.2f") +
                                 "ms (perWindow=" + offline::formatMilliseconds(predict / windows, "%.4f") + "ms)";
        logger_.debug(line);
        // Kept for the life of the process, as the powerset table is, so a run ending during exit
        // still finds it.
        static const auto& profilingLogger = *new const AppLogger("OfflineSegmentation");
        offline::emitProfileLog(line, profilingLogger);
    }
    return output;
}

}  // namespace vd::speech
