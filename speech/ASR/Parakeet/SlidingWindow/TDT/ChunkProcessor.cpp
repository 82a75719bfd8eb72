// Long-audio window planning, the worker pool and the final merge.

#include "speech/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"

#include "platform/exec/CancelToken.hpp"
#include "platform/exec/TaskGroup.hpp"
#include "platform/text/Text.hpp"
#include "speech/Shared/ASRConstants.hpp"
#include "speech/Shared/StringUtils.hpp"

#include <algorithm>
#include <deque>
#include <mutex>

namespace vd::speech {

namespace {

// Both kinds of pool task return this one type, so a single task group can run them together. A
// negative scanBlock marks a window result; otherwise the index, tokens and workerIndex keep their
// defaults and mean nothing.
struct TaskResult {
    int index = 0;
    std::vector<TokenTuple> tokens;
    int workerIndex = 0;
    // A block of the speech-threshold scan instead of a window: its
    // position and the RMS of its frames.
    int scanBlock = -1;
    std::vector<float> frameRms;
};

// Hands the pool's workers to window tasks as they start (first free
// worker first) and reports progress as windows are dispatched, in window
// order. Windows are queued in the task group all at once; the group starts
// the next one on the thread that finished the last, so handing out work
// never waits for the caller.
class WindowDispatch {
public:
    // The plan and the progress handler are kept by reference, so both must outlive this object
    // and the plan must not change while windows run.
    WindowDispatch(std::size_t workers, const std::vector<ChunkProcessor::PlannedWindow>& plan,
                   std::int64_t totalSamples, const ChunkProcessor::ProgressHandler& progress)
        : plan_(plan), totalSamples_(totalSamples), progress_(progress), started_(plan.size(), false) {
        for (std::size_t i = 0; i < workers; ++i) free_.push_back(static_cast<int>(i));
    }

    // Called by a window task before it decodes; the returned index picks both its decoder and its
    // buffer. An empty free list yields 0, so exclusive use of a worker depends on no more windows
    // running at once than there are workers, which is why the group's width is the pool size.
    int begin(int window) {
        std::lock_guard lock(mutex_);
        int worker = 0;
        if (!free_.empty()) {
            worker = free_.front();
            free_.pop_front();
        }
        started_[static_cast<std::size_t>(window)] = true;
        // Windows may start out of order, so reporting stops at the first one not yet started. If
        // 0 and 2 have started, reported_ stays at 1; when 1 starts, the loop reports 1 and then
        // 2.
        for (; reported_ < plan_.size() && started_[reported_]; ++reported_) {
            const auto& w = plan_[reported_];
            // The last window is passed over without a report, so the handler gets no value from
            // here for the end of the recording. The handler runs under the mutex, which keeps its
            // calls one at a time and in order, but a slow handler holds up other tasks that start
            // or finish.
            if (progress_ && !w.isLastChunk) {
                progress_(
                    std::min(std::max(static_cast<double>(w.chunkEnd) / static_cast<double>(totalSamples_), 0.0), 1.0));
            }
        }
        return worker;
    }

    // Joins the back of the queue, so the worker that has been idle longest is handed out next.
    void end(int worker) {
        std::lock_guard lock(mutex_);
        free_.push_back(worker);
    }

private:
    const std::vector<ChunkProcessor::PlannedWindow>& plan_;
    std::int64_t totalSamples_;
    const ChunkProcessor::ProgressHandler& progress_;
    std::mutex mutex_;
    std::deque<int> free_;
    std::vector<bool> started_;
    // Index of the first window not yet passed by the reporting loop. It only moves forward, so no
    // window is reported twice.
    std::size_t reported_ = 0;
};

}  // namespace

// Overlap is capped at half a chunk, then rounded down to whole frames. For a chunk of 11 frames
// and a configured overlap of 8, the cap gives 5.5, rounding gives 5 and the stride is 6. The
// result is at least one frame, so stepping by it always advances.
std::int64_t ChunkProcessor::strideSamples(std::int64_t chunkSamples) const {
    std::int64_t overlap = std::min(chunkSamples / 2, static_cast<std::int64_t>(overlapSeconds * 16000.0));
    overlap = overlap / kFrameSamples * kFrameSamples;
    return std::max(chunkSamples - overlap, kFrameSamples) / kFrameSamples * kFrameSamples;
}

// Mel context and warm-up prefix exclude each other: the prefix is set only when there is no mel
// context and the model is of the V3 family.
ChunkProcessor::ChunkLayout ChunkProcessor::chunkLayout(bool melChunkContext,
                                                        std::optional<AsrModelVersion> modelVersion) const {
    ChunkLayout layout;
    layout.melContextSamples = melChunkContext ? melContextSamples : 0;
    // The context is taken out of the model's capacity here, so planWindows can add it in front of
    // a window without shortening the chunk. The warm-up prefix is not deducted here; planWindows
    // subtracts it window by window.
    layout.chunkSamples =
        std::max(kMaxModelSamples - 160 - layout.melContextSamples, kFrameSamples) / kFrameSamples * kFrameSamples;
    layout.warmupPrefixSamples =
        !melChunkContext && isV3Family(modelVersion) ? noMelWarmupPrefixFrames * kFrameSamples : 0;
    layout.strideSamples = strideSamples(layout.chunkSamples);
    return layout;
}

// Gives the frame range a window covers, used for seam realignment and for progress times.
// Look-back counts only for a warm-up window, with the same maximum as in decodeWindow; plain
// context is left out, so such a window begins at its own start.
ChunkProcessor::WindowFrames ChunkProcessor::windowFrames(const PlannedWindow& w) {
    const std::int64_t lookBack = w.warmupSamples > 0 ? std::max(w.warmupSamples, w.contextSamples) : 0;
    return WindowFrames{static_cast<int>((w.start - lookBack) / kFrameSamples),
                        static_cast<int>(w.audioEnd / kFrameSamples)};
}

// Walks forward from the first start and emits windows until one reaches the end. Starts come from
// the decisions while they last, then from the fixed stride. All quantities are in samples. The
// loop stops instead of skipping, so a window's index always equals its position in the plan,
// which process relies on for its parallel arrays.
std::vector<ChunkProcessor::PlannedWindow> ChunkProcessor::planWindows(const std::vector<ChunkStartDecision>& d,
                                                                       const ChunkLayout& layout, std::size_t ladder,
                                                                       bool trimming, std::int64_t E) const {
    const std::int64_t C = layout.chunkSamples;
    const std::int64_t S = layout.strideSamples;
    const std::int64_t X = layout.melContextSamples;
    const std::int64_t W = layout.warmupPrefixSamples;
    const std::int64_t T = totalSamples;
    std::vector<PlannedWindow> plan;
    std::int64_t start = 0;
    bool useWarmup = false;
    if (!d.empty()) {
        start = d[0].start;
        useWarmup = d[0].useWarmupPrefix;
        if (start >= T) return plan;
    } else if (T <= 0) {
        return plan;
    }
    for (std::size_t i = 0;; ++i) {
        // The first window never gets a prefix, and later ones cannot reach back past the
        // beginning of the recording.
        std::int64_t warmup = i > 0 && useWarmup ? std::min(start, W) : 0;
        if (trimming) {
            const std::int64_t span = std::max(C - warmup, kFrameSamples);
            const std::int64_t speechLeft = std::min(T, E) - start;
            // A window that would reach the end often has less speech than it can hold, so the
            // unused room is spent on earlier audio. With a 10-frame chunk, a start at frame 20
            // and both speech and recording ending at 24, 4 frames of speech leave 6 spare;
            // warm-up becomes 6 and the window reads frames 14 to 24.
            if (start + span >= T && start >= 1 && speechLeft >= 1) {
                const std::int64_t spare = (C - speechLeft) / kFrameSamples * kFrameSamples;
                if (spare >= kFrameSamples)
                    warmup = std::max(warmup, std::min(spare, start / kFrameSamples * kFrameSamples));
            }
        }
        // Warm-up uses up the window's own capacity, so a longer prefix means a nearer end. The
        // one-frame minimum keeps the window from being empty when the prefix fills the chunk.
        const std::int64_t rawEnd = start + std::max(C - warmup, kFrameSamples);
        const std::int64_t chunkEnd = std::min(rawEnd, T);
        if (start >= chunkEnd) break;
        const bool isLast = rawEnd >= T;
        // chunkEnd stays as planned and drives progress, while audioEnd is what gets decoded. Only
        // the last window is cut back to the end of speech.
        std::int64_t audioEnd = trimming && isLast ? std::min(E, chunkEnd) : chunkEnd;
        // When the next window begins at a pause, this one stops reading exactly there, so the two
        // share no new audio beyond the next window's look-back.
        if (ladder > 0 && !isLast && i + 1 < d.size() && d[i + 1].pauseCut) {
            audioEnd = std::min(d[i + 1].start, audioEnd);
        }
        // Reached when the last window would start at or after the end of speech; it is dropped
        // and the plan ends with the window before it.
        if (start >= audioEnd) break;
        // Context is given only to later windows without warm-up, so at most one of the two kinds
        // of look-back is nonzero.
        const std::int64_t context = i > 0 && warmup <= 0 ? X : 0;
        plan.push_back(PlannedWindow{static_cast<int>(i), start, warmup, context, chunkEnd, audioEnd, isLast});
        if (isLast) break;
        if (i + 1 < d.size()) {
            start = d[i + 1].start;
            useWarmup = d[i + 1].useWarmupPrefix;
        } else {
            start += S;
            useWarmup = false;
        }
        if (start >= T) break;
    }
    return plan;
}

namespace {

// Decodes one planned window on a worker; window-relative inputs,
// global-frame tokens out. The window is read from the source straight into
// the worker's own buffer, padded with zeros to the model's length.
std::vector<TokenTuple> decodeWindow(TdtWindowDecoder& r, const ChunkProcessor::PlannedWindow& w,
                                     const AudioSampleSource& source, std::vector<float>& samples, int decoderLayers,
                                     std::optional<Language> language) {
    // Each window starts from a fresh decoder state. Nothing carries over from its neighbour,
    // which is what lets windows run in any order on any worker.
    TdtDecoderState state = TdtDecoderState::make(decoderLayers);
    state.reset();
    const std::int64_t lookBack = std::max(w.warmupSamples, w.contextSamples);
    std::int64_t offsetSamples = w.start;
    std::optional<int> emitAfter;
    // The two look-backs are placed differently. With a start at frame 20 and 6 frames of warm-up,
    // reading and the global offset both begin at 14 and the emit limit is 20. With 1 frame of
    // context, reading begins at 19 but the offset stays 20, and the extra frame is declared
    // through contextFrameAdjustment.
    if (w.warmupSamples > 0) {
        offsetSamples = w.start - lookBack;
        emitAfter = static_cast<int>(w.start / ChunkProcessor::kFrameSamples);
    }
    const std::int64_t readStart = w.start - lookBack;
    const std::int64_t count = std::max<std::int64_t>(w.audioEnd - readStart, 0);
    const auto length = static_cast<int>(count);
    if (length == 0) return {};
    // The buffer is reused from window to window and resize keeps old contents, so samples of an
    // earlier window may still be in it at this point.
    samples.resize(static_cast<std::size_t>(std::max(count, ChunkProcessor::kMaxModelSamples)));
    // What the source does not supply, and the padding, stay zero.
    const auto total = static_cast<std::int64_t>(source.sampleCount());
    const std::int64_t from = std::max<std::int64_t>(readStart, 0);
    const std::int64_t supplied = from < total ? std::min(count, total - from) : 0;
    source.copySamples(samples.data(), static_cast<std::ptrdiff_t>(readStart), static_cast<std::ptrdiff_t>(count));
    // Clears everything after the supplied samples. Without it, a short window would be followed
    // by audio left from the worker's previous window instead of silence.
    std::fill(samples.begin() + supplied, samples.end(), 0.0f);
    // Context is excluded and a partial frame counts as a whole one, so 2.5 frames of audio give
    // 3.
    const int actualFrames = static_cast<int>((length - w.contextSamples + ChunkProcessor::kFrameSamples - 1) /
                                              ChunkProcessor::kFrameSamples);

    // The decoder's recovery sequence retries an empty decode of a family
    // model under other length declarations.
    const TdtWindowDecoder::InferenceResult result = r.decode(
        samples,
        {.originalLength = length,
         .actualAudioFrames = actualFrames,
         .position = {.contextFrameAdjustment = static_cast<int>(w.contextSamples / ChunkProcessor::kFrameSamples),
                      .isLastChunk = w.isLastChunk,
                      .globalFrameOffset = static_cast<int>(offsetSamples / ChunkProcessor::kFrameSamples),
                      .language = language,
                      .emitTokensAfterGlobalFrame = emitAfter,
                      .initialTimeIndexOverride = emitAfter ? std::optional<int>(0) : std::nullopt}},
        state);
    const TdtHypothesis& h = result.hypothesis;
    // An empty vector is still a result: process stores it and merges it like any other window's
    // tokens.
    if (h.ySequence.empty() || result.encoderSequenceLength == 0) return {};
    // The loop below reads the three arrays with one index, so a length mismatch must stop here.
    if (h.ySequence.size() != h.timestamps.size() || h.ySequence.size() != h.tokenConfidences.size()) {
        throw ASRError::processingFailed("Token, timestamp, and confidence arrays are misaligned");
    }
    // Durations are optional, unlike the other arrays. If their count does not match, every token
    // of the window gets 0 rather than a misaligned value.
    const bool durationsUsable = h.tokenDurations.size() == h.ySequence.size();
    std::vector<TokenTuple> tuples;
    tuples.reserve(h.ySequence.size());
    for (std::size_t i = 0; i < h.ySequence.size(); ++i) {
        tuples.push_back(
            {h.ySequence[i], h.timestamps[i], h.tokenConfidences[i], durationsUsable ? h.tokenDurations[i] : 0});
    }
    return tuples;
}

// The first worker is the recogniser's own decoder; the others are new decoders built on the
// models it hands out. If no models are available the pool comes back empty, and process then
// falls back to the single decoder.
ChunkProcessor::Workers makeWorkerPool(const ChunkProcessor::Recogniser& recogniser, int count,
                                       const AppLogger& logger) {
    if (count < 1) return {};
    ChunkProcessor::Workers pool{recogniser.decoder};
    if (count == 1) return pool;
    for (int i = 1; i < count; ++i) {
        auto models = recogniser.decoder->models();
        if (!models) return {};
        pool.push_back(std::make_shared<TdtWindowDecoder>(recogniser.config, std::move(models)));
    }
    logger.debug("ChunkProcessor using worker pool of size " + std::to_string(pool.size()));
    return pool;
}

}  // namespace

// Splits the tuples into parallel arrays, filters unknown tokens from all four together so they
// stay aligned, then derives text, timings and confidence from what was kept. The duration is that
// of the whole recording, not the time of the last token.
ASRResult assembleChunkResult(const ChunkProcessor::Recogniser& recogniser, const std::vector<TokenTuple>& merged,
                              std::int64_t totalSamples, double processingTime) {
    const TokenPostProcessor tokens = recogniser.decoder->tokens();
    std::vector<int> ids;
    std::vector<int> timestamps;
    std::vector<float> confidences;
    std::vector<int> durations;
    for (const auto& t : merged) {
        ids.push_back(t.token);
        timestamps.push_back(t.timestamp);
        confidences.push_back(t.confidence);
        durations.push_back(t.duration);
    }
    const auto kept = tokens.droppingUnknownTokens(ids, timestamps, confidences, durations);
    ASRResult result;
    result.text = tokens.convertTokensToText(kept.tokenIds);
    result.tokenTimings =
        tokens.createTokenTimings(kept.tokenIds, kept.timestamps, kept.confidences, kept.tokenDurations);
    result.confidence = tokens.calculateConfidence(static_cast<int>(kept.tokenIds.size()),
                                                   vd::text::trimWhitespace(result.text).empty(), kept.confidences);
    result.duration = static_cast<double>(totalSamples) / recogniser.config.sampleRate;
    result.processingTime = processingTime;
    return result;
}

// Plans the windows, decodes them on the pool, merges the token lists in window order and finally
// repairs gaps. Tasks finish in any order, so results are stored by index and merging waits until
// the group has drained.
ASRResult ChunkProcessor::process(const Recogniser& recogniser, Clock::time_point startTime,
                                  const ProgressHandler& progressHandler, std::optional<Language> language) const {
    const ASRConfig& config = recogniser.config;
    const TdtWindowDecoder& decoder = *recogniser.decoder;
    auto pool = makeWorkerPool(recogniser, std::max(config.parallelChunkConcurrency, 1), logger);
    if (pool.empty()) pool.push_back(recogniser.decoder);

    const int decoderLayers = decoder.decoderLayerCount();
    const bool melContext = recogniser.melChunkContext;
    const auto version = decoder.modelVersion();

    // This mode replaces the whole path below, including planning and gap repair, so it branches
    // off before any window is planned.
    if (config.dualDecodeArbitration && !melContext && isV3Family(version)) {
        return processWithDualDecodeArbitration(recogniser, pool, decoderLayers, kMaxModelSamples, startTime,
                                                progressHandler, language);
    }

    const ChunkLayout layout = chunkLayout(melContext, version);
    const std::size_t ladder = decoder.encoderLadderCount();
    // The second condition keeps silence-aligned starts for V3 models without mel context even
    // when the warm-up prefix is configured as zero frames. Every other case uses evenly spaced
    // starts.
    const auto decisions = layout.warmupPrefixSamples > 0 || (!melContext && isV3Family(version))
                               ? silenceAlignedChunkStarts(layout.chunkSamples, layout.strideSamples,
                                                           layout.warmupPrefixSamples > 0, ladder > 0, pool.size())
                               : regularChunkStarts(layout.strideSamples);
    const bool trimming = isV3Family(version) || version == AsrModelVersion::tdtJa;
    const std::int64_t speechEnd = trimming ? speechEndSamples() : totalSamples;
    const auto plan = planWindows(decisions, layout, ladder, trimming, speechEnd);
    std::vector<WindowFrames> frames;
    for (const auto& w : plan) frames.push_back(windowFrames(w));
    const bool realign = config.seamTimingRealignment;

    // One slot per planned window. An unset slot means no result arrived, which differs from a
    // window that decoded to no tokens.
    std::vector<std::optional<std::vector<TokenTuple>>> results(plan.size());
    const bool scanSpeechFrames = config.seamGapRepair && plan.size() > 1;
    std::vector<std::vector<float>> frameRmsBlocks;
    {
        // One decoder and one window buffer per worker; each window task
        // reads its own audio into the buffer of the worker it was given.
        // The group comes last: leaving early (an error, a cancellation)
        // waits for its tasks before what they use goes.
        std::vector<std::vector<float>> buffers(pool.size());
        WindowDispatch dispatch(pool.size(), plan, totalSamples, progressHandler);
        const int windowCount = static_cast<int>(plan.size());
        const AudioSampleSource& source = *sampleSource;
        vd::exec::TaskGroup<TaskResult> group({.width = pool.size()});

        for (const auto& w : plan) {
            group.spawn([&, w] {
                const int worker = dispatch.begin(w.index);
                // Hands the worker back on every way out, including an exception from
                // decodeWindow. The return value is built before the destructor runs, so the
                // decoder and buffer are no longer in use when another task can take them.
                struct Release {
                    WindowDispatch& dispatch;
                    int worker;
                    ~Release() { dispatch.end(worker); }
                } release{dispatch, worker};
                const auto index = static_cast<std::size_t>(worker);
                return TaskResult{
                    w.index, decodeWindow(*pool[index], w, source, buffers[index], decoderLayers, language), worker};
            });
        }
        // Seam repair's speech threshold scans the whole recording; its
        // blocks queue behind the windows and keep the workers busy while
        // the last windows finish.
        if (scanSpeechFrames) {
            const std::int64_t blocks = scanBlockCount();
            // At most one part per worker, and none that is empty. Integer division gives
            // adjoining ranges: 10 blocks in 4 parts become 0 to 2, 2 to 5, 5 to 7 and 7 to 10,
            // each end excluded. Scan tasks use no decoder, so they do not go through the
            // dispatcher.
            const auto parts = std::min(static_cast<std::int64_t>(pool.size()), blocks);
            for (std::int64_t part = 0; part < parts; ++part) {
                group.spawn([this, part, parts, blocks] {
                    auto scan = [](const float* samples, std::int64_t count, std::int64_t) {
                        return speechFrameRms(samples, count);
                    };
                    std::vector<float> frameRms;
                    for (const auto& block :
                         scanBlocks<std::vector<float>>(part * blocks / parts, (part + 1) * blocks / parts, scan))
                        frameRms.insert(frameRms.end(), block.begin(), block.end());
                    return TaskResult{.scanBlock = static_cast<int>(part), .frameRms = std::move(frameRms)};
                });
            }
        }
        while (group.inFlight() > 0) {
            vd::exec::checkCurrent();
            TaskResult finished = group.next();
            // Scan results must leave the loop body here: their index is the default 0 and would
            // overwrite the tokens of window 0.
            if (finished.scanBlock >= 0) {
                const auto block = static_cast<std::size_t>(finished.scanBlock);
                // Parts can finish in any order, so the list grows to fit whichever arrives, and
                // gaps are filled as the others come in.
                if (frameRmsBlocks.size() <= block) frameRmsBlocks.resize(block + 1);
                frameRmsBlocks[block] = std::move(finished.frameRms);
                continue;
            }
            const auto index = static_cast<std::size_t>(finished.index);
            // Runs on the calling thread in order of completion, not of position, and shows the
            // window's text before merging, so neighbouring windows may repeat words. It has to
            // come before the tokens are moved into results.
            if (const auto& handler = recogniser.windowHandler) {
                std::vector<int> ids;
                for (const auto& t : finished.tokens) ids.push_back(t.token);
                const WindowFrames& f = frames[index];
                handler(WindowProgress{finished.index, windowCount, f.decodeStart * kFrameSeconds,
                                       f.end * kFrameSeconds, decoder.tokens().convertTokensToText(ids)});
            }
            results[index] = std::move(finished.tokens);
        }
    }

    std::vector<std::vector<TokenTuple>> ordered;
    // Keeps each list's place in the plan, because frames is indexed by window and not by position
    // in ordered.
    std::vector<std::size_t> orderedIndex;
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (results[i]) {
            ordered.push_back(std::move(*results[i]));
            orderedIndex.push_back(i);
        }
    }
    std::vector<TokenTuple> merged;
    if (ordered.size() == 1) {
        merged = enforceMonotonicTimestamps(std::move(ordered[0]));
    } else if (ordered.size() >= 2) {
        const auto vocabulary = decoder.vocabulary();
        const auto spliceSafe = version == AsrModelVersion::tdtJa ? std::nullopt : spliceSafeTokenIds(*vocabulary);
        const auto caseVariants = caseVariantCanonicalIds(*vocabulary);
        // Merges from left to right: the result so far is joined with the next window, and the
        // seam is described by the frames of the two neighbours alone. With three windows, the
        // first two are merged and that result is then merged with the third.
        merged = ordered[0];
        for (std::size_t k = 1; k < ordered.size(); ++k) {
            std::optional<SeamWindows> seam;
            if (realign) seam = SeamWindows{frames[orderedIndex[k - 1]], frames[orderedIndex[k]]};
            merged = mergeChunks(merged, ordered[k], spliceSafe ? &*spliceSafe : nullptr,
                                 caseVariants ? &*caseVariants : nullptr, seam);
        }
        // Timestamps are put in order first, so duplicate words at seams are looked for in a
        // sequence that no longer runs backwards.
        merged = collapseSeamWordDuplicates(enforceMonotonicTimestamps(std::move(merged)), *vocabulary);
    }

    if (merged.size() > 1 && config.seamGapRepair) {
        const auto vocabulary = decoder.vocabulary();
        const auto spliceSafe = version == AsrModelVersion::tdtJa ? std::nullopt : spliceSafeTokenIds(*vocabulary);
        float threshold = 0;
        // Joining the parts by position restores recording order. A plan with a single window had
        // no scan queued, so its threshold is computed now.
        if (scanSpeechFrames) {
            std::vector<float> frameRms;
            for (const auto& block : frameRmsBlocks) frameRms.insert(frameRms.end(), block.begin(), block.end());
            threshold = speechRmsThreshold(std::move(frameRms));
        } else {
            threshold = adaptiveSpeechRmsThreshold(pool.size());
        }
        // The task group has ended by this point, so all the pool's decoders are idle and can be
        // used again for the repair.
        merged = repairSeamGaps(merged, pool,
                                {.decoderLayers = decoderLayers,
                                 .maxModelSamples = kMaxModelSamples,
                                 .ladderSeconds = decoder.encoderLadderSeconds(),
                                 .minGapSeconds = config.seamGapRepairMinGapSeconds,
                                 .speechRmsThreshold = threshold,
                                 .spliceSafeTokenIds = spliceSafe ? &*spliceSafe : nullptr,
                                 .language = language},
                                *vocabulary);
    }

    // Taken after merging and repair, so both are included; the conversion to text that follows is
    // not.
    const double processingTime = std::chrono::duration<double>(Clock::now() - startTime).count();
    return assembleChunkResult(recogniser, merged, totalSamples, processingTime);
}

}  // namespace vd::speech
