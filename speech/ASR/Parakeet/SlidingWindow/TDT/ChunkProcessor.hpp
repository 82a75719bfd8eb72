#pragma once

// Transcription of recordings longer than one model window: window
// planning with starts moved onto pauses, a pool of window decoders
// decoding windows concurrently, merging of the window results across their
// overlaps, re-decoding of speech lost in seam gaps, and the alternative
// dual-decode arbitration path.

#include "platform/exec/TaskGroup.hpp"
#include "speech/ASR/Parakeet/ASRConfig.hpp"
#include "speech/Shared/ASRTypes.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV3.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/TDT/WindowDecoder.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/ASRConstants.hpp"
#include "speech/Shared/AudioSampleSource.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vd::speech {

// One decoded token: id, global encoder frame, confidence, duration in frames.
struct TokenTuple {
    int token = 0;
    int timestamp = 0;
    float confidence = 0;
    int duration = 0;
    friend bool operator==(const TokenTuple&, const TokenTuple&) = default;
};

using SpliceSafeIds = std::unordered_set<int>;
using CaseVariantIds = std::unordered_map<int, int>;

struct ChunkProcessor {
    // The model geometry as 64-bit sample counts, for arithmetic over long
    // recordings.
    static constexpr std::int64_t kFrameSamples = ASRConstants::samplesPerEncoderFrame;
    static constexpr std::int64_t kMaxModelSamples = ASRConstants::maxModelSamples;
    static constexpr double kFrameSeconds = ASRConstants::secondsPerEncoderFrame;
    static constexpr std::int64_t kScanBlockFrames = 64;

    std::shared_ptr<const AudioSampleSource> sampleSource;
    std::int64_t totalSamples = 0;
    AppLogger logger{"ChunkProcessor"};
    double overlapSeconds = 2.0;
    std::int64_t melContextSamples = 1280;
    std::int64_t noMelWarmupPrefixFrames = 0;

    ChunkProcessor(std::shared_ptr<const AudioSampleSource> sampleSource, std::int64_t totalSamples, AppLogger logger,
                   double overlapSeconds, std::int64_t melContextSamples, std::int64_t noMelWarmupPrefixFrames);

    // The span of one window in encoder frames on the whole recording.
    struct WindowFrames {
        int decodeStart = 0;
        int end = 0;
        friend bool operator==(const WindowFrames&, const WindowFrames&) = default;
    };

    struct SeamWindows {
        WindowFrames left;
        WindowFrames right;
    };

    struct ChunkStartDecision {
        std::int64_t start = 0;
        bool useWarmupPrefix = false;
        bool pauseCut = false;
        friend bool operator==(const ChunkStartDecision&, const ChunkStartDecision&) = default;
    };

    struct PlannedWindow {
        int index = 0;
        std::int64_t start = 0;
        std::int64_t warmupSamples = 0;
        std::int64_t contextSamples = 0;
        std::int64_t chunkEnd = 0;
        std::int64_t audioEnd = 0;
        bool isLastChunk = false;
        friend bool operator==(const PlannedWindow&, const PlannedWindow&) = default;
    };

    struct ChunkLayout {
        std::int64_t chunkSamples = 0;
        std::int64_t strideSamples = 0;
        std::int64_t melContextSamples = 0;
        std::int64_t warmupPrefixSamples = 0;
    };

    using ProgressHandler = std::function<void(double)>;
    using Clock = std::chrono::steady_clock;

    // One decoded window, reported as it completes.
    struct WindowProgress {
        int index = 0;
        int windowCount = 0;
        double startSeconds = 0;
        double endSeconds = 0;
        std::string text;
    };
    using WindowHandler = std::function<void(const WindowProgress&)>;

    // What long audio uses of its recogniser.
    struct Recogniser {
        ASRConfig config;
        // The recogniser's own window decoder: the first worker, and the
        // model set the other workers copy.
        std::shared_ptr<TdtWindowDecoder> decoder;
        WindowHandler windowHandler;  // may be empty
        bool melChunkContext = false;
    };
    using Workers = std::vector<std::shared_ptr<TdtWindowDecoder>>;

    // ---- planning and the worker pool -------------------------------------

    ASRResult process(const Recogniser& recogniser, Clock::time_point startTime, const ProgressHandler& progressHandler,
                      std::optional<Language> language) const;

    ChunkLayout chunkLayout(bool melChunkContext, std::optional<AsrModelVersion> modelVersion) const;
    std::int64_t strideSamples(std::int64_t chunkSamples) const;

    // The window plan for start decisions and the geometry.
    std::vector<PlannedWindow> planWindows(const std::vector<ChunkStartDecision>& decisions, const ChunkLayout& layout,
                                           std::size_t ladderCount, bool trimming, std::int64_t speechEnd) const;
    static WindowFrames windowFrames(const PlannedWindow& window);

    // ---- merging ------------------------------------------------------------

    std::vector<TokenTuple> mergeChunks(const std::vector<TokenTuple>& left, const std::vector<TokenTuple>& right,
                                        const SpliceSafeIds* spliceSafeTokenIds, const CaseVariantIds* caseVariantIds,
                                        const std::optional<SeamWindows>& seam) const;
    std::vector<TokenTuple> collapseSeamWordDuplicates(const std::vector<TokenTuple>& tokens,
                                                       const Vocabulary& vocabulary) const;
    static std::optional<SpliceSafeIds> spliceSafeTokenIds(const Vocabulary& vocabulary);
    static std::optional<CaseVariantIds> caseVariantCanonicalIds(const Vocabulary& vocabulary);
    static std::vector<TokenTuple> enforceMonotonicTimestamps(std::vector<TokenTuple> tokens);
    static bool isSpliceSafePiece(std::string_view piece);

    // ---- chunk starts and speech end -----------------------------------------

    std::vector<ChunkStartDecision> regularChunkStarts(std::int64_t strideSamples) const;
    std::vector<ChunkStartDecision> silenceAlignedChunkStarts(std::int64_t chunkSamples, std::int64_t strideSamples,
                                                              bool canUseWarmupPrefix, bool preferLatePause,
                                                              std::size_t width = 1) const;
    std::optional<std::int64_t> latestPauseCut(std::int64_t previousStart, std::int64_t chunkSamples,
                                               const std::vector<float>& frameEnergySums) const;
    // Energy scans over the whole recording run off the calling thread, in
    // blocks of frames, `width` blocks at once.
    std::vector<float> frameEnergySums(std::size_t width = 1) const;
    std::int64_t speechEndSamples() const;
    bool shouldUseWarmupPrefix(std::int64_t start) const;
    float boundaryEnergyScore(std::int64_t center, std::int64_t halfWindowSamples) const;

    // ---- seam gap repair ------------------------------------------------------

    struct NeighborWord {
        std::string text;
        int timestamp = 0;
    };

    // A gap between two merged words that a probe window re-decodes.
    struct SeamGap {
        int startFrame = 0;
        int endFrame = 0;
        std::optional<NeighborWord> leadWord;
        NeighborWord tailWord;
    };

    // The tokens a probe window decoded, with their frames, confidences and
    // durations.
    struct DecodedTokens {
        std::vector<int> ids;
        std::vector<int> timestamps;
        std::vector<float> confidences;
        std::vector<int> durations;
    };

    // How seam gaps are found and probed.
    struct SeamRepair {
        int decoderLayers = 2;
        std::int64_t maxModelSamples = kMaxModelSamples;
        // The encoder ladder's lengths; a probe fits the shortest.
        std::vector<double> ladderSeconds;
        double minGapSeconds = 0.5;
        // Frames above this RMS count as speech.
        float speechRmsThreshold = 0.008f;
        const SpliceSafeIds* spliceSafeTokenIds = nullptr;
        std::optional<Language> language;

        static SeamRepair defaults() { return SeamRepair(); }
    };

    float adaptiveSpeechRmsThreshold(std::size_t width = 1) const;
    // The parts of it: the RMS of each whole frame of a block of samples
    // that is not digital silence, and the threshold from all of them.
    static std::vector<float> speechFrameRms(const float* samples, std::int64_t count);
    static float speechRmsThreshold(std::vector<float> frameRms);
    double speechLikeSeconds(std::int64_t from, std::int64_t to, float threshold) const;
    std::vector<TokenTuple> repairSeamGaps(const std::vector<TokenTuple>& tokens, const Workers& workers,
                                           const SeamRepair& repair, const Vocabulary& vocabulary) const;
    static NeighborWord neighborWord(const std::vector<TokenTuple>& tokens, int position, int step,
                                     const SpliceSafeIds* spliceSafeTokenIds, const Vocabulary& vocabulary);
    static std::string comparableWord(const std::vector<int>& ids, const Vocabulary& vocabulary);
    static std::vector<TokenTuple> spliceCandidate(const DecodedTokens& window, const SeamGap& gap,
                                                   const SpliceSafeIds* spliceSafeTokenIds,
                                                   const Vocabulary& vocabulary);
    static bool isConfidentSplice(const std::vector<TokenTuple>& tokens);

    // ---- dual-decode arbitration --------------------------------------------

    ASRResult processWithDualDecodeArbitration(const Recogniser& recogniser, const Workers& workers, int decoderLayers,
                                               std::int64_t maxModelSamples, Clock::time_point startTime,
                                               const ProgressHandler& progressHandler,
                                               std::optional<Language> language) const;

    // The sums of squares (in double) of n runs of `length` samples starting
    // at samples + starts[i], each summed in order from its first sample, as
    // one loop per run would; four runs at a time so that their additions
    // overlap.
    static void sumsOfSquares(const float* samples, const std::int64_t* starts, std::size_t n, std::int64_t length,
                              double* sums);

    // Reads `count` samples from `offset` into a zero-filled buffer.
    std::vector<float> readSamples(std::int64_t offset, std::int64_t count) const;
    // `count` samples from `offset`: in place when the source holds them
    // in memory, else read into `scratch`.
    const float* samplesAt(std::int64_t offset, std::int64_t count, std::vector<float>& scratch) const;

    // Runs `scan(samples, count, frameCount)` over consecutive blocks of
    // whole frames of the recording (the last block may end in a part
    // frame), at most `width` blocks at once on the executor; the blocks'
    // results in order.
    template <typename Result, typename Scan>
    std::vector<Result> scanFrameBlocks(std::size_t width, Scan scan) const;
    // The number of scan blocks, and blocks [firstBlock, endBlock) scanned
    // one after the other on the calling thread.
    std::int64_t scanBlockCount() const {
        const std::int64_t frames = (totalSamples + kFrameSamples - 1) / kFrameSamples;
        return totalSamples > 0 ? (frames + kScanBlockFrames - 1) / kScanBlockFrames : 0;
    }
    template <typename Result, typename Scan>
    std::vector<Result> scanBlocks(std::int64_t firstBlock, std::int64_t endBlock, Scan& scan) const;

private:
    std::vector<TokenTuple> mergeUsingMatches(const std::vector<std::pair<int, int>>& matches,
                                              const std::vector<TokenTuple>& left, const std::vector<TokenTuple>& right,
                                              const SpliceSafeIds* spliceSafeTokenIds,
                                              const std::optional<SeamWindows>& seam) const;
};

template <typename Result, typename Scan>
std::vector<Result> ChunkProcessor::scanBlocks(std::int64_t firstBlock, std::int64_t endBlock, Scan& scan) const {
    const std::int64_t frames = (totalSamples + kFrameSamples - 1) / kFrameSamples;
    std::vector<Result> results;
    std::vector<float> scratch;
    for (std::int64_t block = firstBlock; block < endBlock; ++block) {
        const std::int64_t first = block * kScanBlockFrames;
        const std::int64_t offset = first * kFrameSamples;
        const std::int64_t count = std::min(totalSamples - offset, kScanBlockFrames * kFrameSamples);
        results.push_back(scan(samplesAt(offset, count, scratch), count, std::min(kScanBlockFrames, frames - first)));
    }
    return results;
}

template <typename Result, typename Scan>
std::vector<Result> ChunkProcessor::scanFrameBlocks(std::size_t width, Scan scan) const {
    // One task per worker over a run of consecutive blocks: blocks are
    // short, and handing each to the pool on its own costs more than
    // scanning it.
    const std::int64_t blocks = scanBlockCount();
    const auto parts = std::min<std::int64_t>(static_cast<std::int64_t>(std::max<std::size_t>(width, 1)), blocks);
    vd::exec::TaskGroup<std::vector<Result>> group(
        {.width = static_cast<std::size_t>(std::max<std::int64_t>(parts, 1))});
    for (std::int64_t part = 0; part < parts; ++part) {
        group.spawn([this, part, parts, blocks, &scan] {
            return scanBlocks<Result>(part * blocks / parts, (part + 1) * blocks / parts, scan);
        });
    }
    std::vector<Result> results;
    for (auto& run : group.collect()) std::move(run.begin(), run.end(), std::back_inserter(results));
    return results;
}

// Turns a merged token list into the result, with the recogniser's
// post-processing.
ASRResult assembleChunkResult(const ChunkProcessor::Recogniser& recogniser, const std::vector<TokenTuple>& merged,
                              std::int64_t totalSamples, double processingTime);

}  // namespace vd::speech
