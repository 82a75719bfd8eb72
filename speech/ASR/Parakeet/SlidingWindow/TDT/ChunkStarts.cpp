// Window starts on a regular grid or moved onto pauses, and the end of
// speech, measured on the recording's samples.

#include "speech/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"

#include <algorithm>
#include <cmath>

#include "platform/exec/TaskGroup.hpp"

namespace vd::speech {

namespace {

// Measures energy on the recording's samples and turns it into window starts and a speech end. The
// aligned planner walks forward from sample 0, and each accepted start bounds the search for the
// next one. With late pauses preferred, it first tries the last quiet run of the current window,
// using frame sums taken over the whole recording. Otherwise, or when no such run exists, it
// compares boundary energies around a target spaced by the stride. Measuring may run on several
// workers, but decisions are made in sequence on the calling thread.
constexpr std::int64_t kMinOverlap = 7680;

// Accumulates in double so that long runs of small squares keep their precision. Empty input gives
// 0 instead of dividing by zero, so it reads as silence.
double meanSquare(const std::vector<float>& samples) {
    if (samples.empty()) return 0;
    double sum = 0;
    for (float s : samples) sum += static_cast<double>(s) * s;
    return sum / static_cast<double>(samples.size());
}

}  // namespace

ChunkProcessor::ChunkProcessor(std::shared_ptr<const AudioSampleSource> source, std::int64_t total, AppLogger log,
                               double overlap, std::int64_t melContext, std::int64_t warmupFrames)
    : sampleSource(std::move(source)),
      totalSamples(total),
      logger(std::move(log)),
      overlapSeconds(overlap),
      melContextSamples(melContext),
      noMelWarmupPrefixFrames(warmupFrames) {}

// A negative count yields an empty buffer and a missing source yields zeros, so the energy
// measures see silence there.
std::vector<float> ChunkProcessor::readSamples(std::int64_t offset, std::int64_t count) const {
    std::vector<float> buffer(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)), 0.0f);
    if (count > 0 && sampleSource) {
        sampleSource->copySamples(buffer.data(), static_cast<std::ptrdiff_t>(offset),
                                  static_cast<std::ptrdiff_t>(count));
    }
    return buffer;
}

void ChunkProcessor::sumsOfSquares(const float* samples, const std::int64_t* starts, std::size_t n, std::int64_t length,
                                   double* sums) {
    std::size_t r = 0;
    // The four accumulators stay separate, and each run is added in its own sample order, so
    // grouping does not change the rounding of a sum. Runs may overlap one another.
    for (; r + 4 <= n; r += 4) {
        const float* a = samples + starts[r];
        const float* b = samples + starts[r + 1];
        const float* c = samples + starts[r + 2];
        const float* d = samples + starts[r + 3];
        double sa = 0, sb = 0, sc = 0, sd = 0;
        for (std::int64_t i = 0; i < length; ++i) {
            sa += static_cast<double>(a[i]) * a[i];
            sb += static_cast<double>(b[i]) * b[i];
            sc += static_cast<double>(c[i]) * c[i];
            sd += static_cast<double>(d[i]) * d[i];
        }
        sums[r] = sa, sums[r + 1] = sb, sums[r + 2] = sc, sums[r + 3] = sd;
    }
    // Handles the n % 4 runs left over: with 101 runs, 25 groups of four are done above and one
    // run here.
    for (; r < n; ++r) {
        const float* a = samples + starts[r];
        double sa = 0;
        for (std::int64_t i = 0; i < length; ++i) sa += static_cast<double>(a[i]) * a[i];
        sums[r] = sa;
    }
}

// The pointer refers either to the source's own storage or to scratch, so it must not outlive the
// source or the next reuse of the same scratch vector.
const float* ChunkProcessor::samplesAt(std::int64_t offset, std::int64_t count, std::vector<float>& scratch) const {
    if (sampleSource && offset >= 0 && count >= 0) {
        const auto all = sampleSource->floatSamples();
        // The whole range must lie inside the in-memory samples; a range that only partly fits
        // takes the copying path.
        if (static_cast<std::size_t>(offset + count) <= all.size()) return all.data() + offset;
    }
    scratch = readSamples(offset, count);
    return scratch.data();
}

std::vector<ChunkProcessor::ChunkStartDecision> ChunkProcessor::regularChunkStarts(std::int64_t stride) const {
    std::vector<ChunkStartDecision> out;
    // A stride that does not advance would never end the loop below, so the recording becomes a
    // single window at 0. With a stride of 100 and 250 samples the loop gives 0, 100 and 200; an
    // empty recording gives no starts.
    if (stride <= 0) return {{0, false, false}};
    for (std::int64_t s = 0; s < totalSamples; s += stride) out.push_back({s, false, false});
    return out;
}

// The span is clipped to the recording and averaged over the samples that remain, so a boundary
// near an edge is not made quieter by padding. A span entirely outside scores 0.
float ChunkProcessor::boundaryEnergyScore(std::int64_t center, std::int64_t half) const {
    const std::int64_t from = std::max<std::int64_t>(center - half, 0);
    const std::int64_t to = std::min(center + half, totalSamples);
    if (to <= from) return 0;
    return static_cast<float>(meanSquare(readSamples(from, to - from)));
}

// Looks at up to ten blocks of 320 samples, 3200 in all. The answer is true at the first block
// whose RMS reaches 0.003, or when the recording runs out, and false when sound does not begin
// within that stretch.
bool ChunkProcessor::shouldUseWarmupPrefix(std::int64_t start) const {
    constexpr std::int64_t kBlock = 320;
    constexpr double kThreshold = 0.003;
    std::int64_t position = start;
    for (int block = 0; block < 10; ++block) {
        if (position >= totalSamples) return true;
        const std::int64_t n = std::min(kBlock, totalSamples - position);
        if (std::sqrt(meanSquare(readSamples(position, n))) >= kThreshold) return true;
        position += n;
    }
    // Ten quiet blocks still count as true when they end exactly at the recording's end: 3200
    // remaining samples give true, 3201 give false.
    return position >= totalSamples;
}

// Returns raw sums, not means, so a part frame at the end has fewer terms. Indices inside the scan
// are local to a block; joining the blocks in order makes the position in the result the global
// frame number.
std::vector<float> ChunkProcessor::frameEnergySums(std::size_t width) const {
    const auto blocks = scanFrameBlocks<std::vector<float>>(
        width, [](const float* samples, std::int64_t count, std::int64_t frameCount) {
            std::vector<float> sums(static_cast<std::size_t>(frameCount), 0.0f);
            for (std::int64_t i = 0; i < count; ++i)
                sums[static_cast<std::size_t>(i / kFrameSamples)] += samples[i] * samples[i];
            return sums;
        });
    std::vector<float> sums;
    for (const auto& block : blocks) sums.insert(sums.end(), block.begin(), block.end());
    return sums;
}

// Returns the middle of the latest quiet stretch in the window's final 80000 samples, or nothing,
// in which case the caller searches around its target instead.
std::optional<std::int64_t> ChunkProcessor::latestPauseCut(std::int64_t previousStart, std::int64_t chunkSamples,
                                                           const std::vector<float>& energies) const {
    const std::int64_t end = std::min(totalSamples, previousStart + chunkSamples);
    // The first bound keeps the cut at least one frame after the previous start when the window is
    // shorter than 80000 samples.
    const std::int64_t earliest = std::max(previousStart + kFrameSamples, previousStart + chunkSamples - 80000);
    if (earliest >= end - kFrameSamples) return std::nullopt;
    struct Candidate {
        std::int64_t boundary;
        double energy;
    };
    // Candidates cover the whole window, not just its tail, so that the loudness reference below
    // includes speech from before the tail.
    std::vector<Candidate> candidates;
    for (std::int64_t k = (previousStart + kFrameSamples) / kFrameSamples;
         k * kFrameSamples <= end - kFrameSamples && k < static_cast<std::int64_t>(energies.size()); ++k) {
        if (k < 1) continue;
        // Boundary k is scored from the frames on both sides of it. The divisor makes this a mean
        // square when the two frames hold 2560 samples together, which is the scale of the squared
        // RMS threshold.
        const double energy =
            (static_cast<double>(energies[static_cast<std::size_t>(k - 1)]) + energies[static_cast<std::size_t>(k)]) /
            2560.0;
        candidates.push_back({k * kFrameSamples, energy});
    }
    if (candidates.empty()) return std::nullopt;
    double loudest = 0;
    for (const auto& c : candidates) loudest = std::max(loudest, c.energy);
    // A window of digital silence has no loudness to compare with, so no cut is chosen from it.
    if (loudest <= 0) return std::nullopt;
    std::vector<Candidate> kept;
    for (const auto& c : candidates)
        if (c.boundary >= earliest) kept.push_back(c);
    if (kept.size() <= 2) return std::nullopt;
    // Quiet means at most 18% of the loudest RMS, with a floor of 0.004. A loudest energy of 0.01
    // is RMS 0.1, giving 0.018 and a threshold of 0.000324; at 0.0001 the floor applies and the
    // threshold is 0.000016.
    const double rms = std::max(std::sqrt(loudest) * 0.18, 0.004);
    const double threshold = rms * rms;
    std::int64_t i = static_cast<std::int64_t>(kept.size()) - 1;
    while (i >= 0) {
        if (kept[static_cast<std::size_t>(i)].energy > threshold) {
            --i;
            continue;
        }
        const std::int64_t last = i;
        while (i >= 0 && kept[static_cast<std::size_t>(i)].energy <= threshold) --i;
        const std::int64_t first = i + 1;
        // At least three adjacent quiet boundaries are needed; shorter dips are passed over and
        // the scan goes on backwards. A run at indices 4 to 7 gives index 5.
        if (last - first + 1 > 2) return kept[static_cast<std::size_t>((first + last) / 2)].boundary;
    }
    return std::nullopt;
}

// The first start is 0, even for an empty recording. The stride must be positive, because the
// target loops advance by it.
std::vector<ChunkProcessor::ChunkStartDecision> ChunkProcessor::silenceAlignedChunkStarts(std::int64_t chunkSamples,
                                                                                          std::int64_t stride,
                                                                                          bool canUseWarmupPrefix,
                                                                                          bool preferLatePause,
                                                                                          std::size_t width) const {
    std::vector<ChunkStartDecision> decisions{{0, false, false}};
    const std::int64_t total = totalSamples;
    std::vector<float> energies;
    if (preferLatePause) energies = frameEnergySums(width);
    if (stride >= total) return decisions;

    std::int64_t previous = 0;
    std::int64_t target = stride;
    const std::int64_t lastFrame = (total - 1) / kFrameSamples;

    // Without late pauses the targets are the stride's multiples whatever
    // is decided, so the boundary energies around them are measured up
    // front on up to `width` workers; the search below only reads them.
    constexpr std::int64_t kSearchFrames = 50;
    std::vector<double> boundaryEnergies;
    if (!preferLatePause) {
        // NaN marks frames that were not measured up front; the lookup below measures those on
        // demand. With late pauses the vector stays empty, so each lookup is measured on demand.
        boundaryEnergies.assign(static_cast<std::size_t>(lastFrame + 1), std::nan(""));
        struct Measured {
            std::int64_t firstFrame;
            std::vector<double> energies;
        };
        // The frames searched around one target, measured in one read
        // (boundaries whose two frames lie inside the recording four at a
        // time; one clipped by its end on its own).
        auto measure = [this](std::int64_t from, std::int64_t to) {
            // Ranges begin at frame 1 or later, so stepping back one frame cannot go below sample
            // 0.
            const std::int64_t readFrom = (from - 1) * kFrameSamples;
            const std::int64_t readTo = std::min((to + 1) * kFrameSamples, totalSamples);
            std::vector<float> scratch;
            const float* samples = samplesAt(readFrom, readTo - readFrom, scratch);
            std::vector<std::int64_t> starts;
            for (std::int64_t k = from; k <= to && (k + 1) * kFrameSamples <= totalSamples; ++k)
                starts.push_back((k - 1) * kFrameSamples - readFrom);
            std::vector<double> sums(starts.size());
            sumsOfSquares(samples, starts.data(), starts.size(), 2 * kFrameSamples, sums.data());
            Measured m{from, {}};
            // Rounding through float matches what boundaryEnergyScore returns, so energies from
            // both paths compare on equal terms.
            for (const double sum : sums)
                m.energies.push_back(static_cast<float>(sum / static_cast<double>(2 * kFrameSamples)));
            for (std::int64_t k = from + static_cast<std::int64_t>(starts.size()); k <= to; ++k)
                m.energies.push_back(boundaryEnergyScore(k * kFrameSamples, kFrameSamples));
            return m;
        };
        std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
        for (std::int64_t t = stride; t < total; t += stride) {
            ranges.emplace_back(std::max<std::int64_t>(t / kFrameSamples - kSearchFrames, 1),
                                std::min(t / kFrameSamples + kSearchFrames, lastFrame));
        }
        // One task per worker over a run of targets.
        const auto count = static_cast<std::int64_t>(ranges.size());
        const std::int64_t parts = std::min(static_cast<std::int64_t>(std::max<std::size_t>(width, 1)), count);
        vd::exec::TaskGroup<std::vector<Measured>> group(
            {.width = static_cast<std::size_t>(std::max<std::int64_t>(parts, 1))});
        for (std::int64_t part = 0; part < parts; ++part) {
            // The tasks refer to locals of this function, which must stay alive until collect
            // returns; only the loop variable is copied. Integer division splits the targets
            // without gaps: 10 targets over 4 parts break at 0, 2, 5, 7 and 10.
            group.spawn([&, part] {
                std::vector<Measured> run;
                for (std::int64_t r = part * count / parts; r < (part + 1) * count / parts; ++r)
                    run.push_back(
                        measure(ranges[static_cast<std::size_t>(r)].first, ranges[static_cast<std::size_t>(r)].second));
                return run;
            });
        }
        // Results are copied on the calling thread after collection, so tasks never write to the
        // shared vector. Where the ranges of neighbouring targets overlap, the same values are
        // written again.
        for (const auto& run : group.collect()) {
            for (const auto& m : run)
                std::copy(m.energies.begin(), m.energies.end(), boundaryEnergies.begin() + m.firstFrame);
        }
    }
    auto boundaryEnergy = [&](std::int64_t frame) {
        const auto k = static_cast<std::size_t>(frame);
        if (k < boundaryEnergies.size() && !std::isnan(boundaryEnergies[k])) return boundaryEnergies[k];
        return static_cast<double>(boundaryEnergyScore(frame * kFrameSamples, kFrameSamples));
    };

    struct Search {
        std::optional<std::int64_t> best;
        double bestEnergy = 0;
        double median = 0;
    };
    // Finds the quietest boundary after the previous start and no later than `latest`; on a tie
    // the earlier one wins. The median is the upper one for an even count, so four values give the
    // third smallest.
    auto search = [&](std::int64_t fromFrame, std::int64_t toFrame, std::int64_t latest) {
        Search result;
        std::vector<double> values;
        for (std::int64_t k = fromFrame; k <= toFrame; ++k) {
            const std::int64_t b = k * kFrameSamples;
            if (!(previous < b && b <= latest)) continue;
            const double energy = boundaryEnergy(k);
            values.push_back(energy);
            if (!result.best || energy < result.bestEnergy) {
                result.best = b;
                result.bestEnergy = energy;
            }
        }
        if (!values.empty()) {
            std::sort(values.begin(), values.end());
            result.median = values[values.size() / 2];
        }
        return result;
    };
    // The minimum must stand out from its surroundings: with ratio 0.05 and median 0.01 it may be
    // at most 0.0005. An empty search also passes, through its zero defaults, so callers check
    // `best` first.
    auto accepted = [](const Search& s, double ratio) {
        return s.median > 0 ? s.bestEnergy <= ratio * s.median : s.bestEnergy <= 0;
    };

    while (target < total) {
        if (preferLatePause) {
            if (auto cut = latestPauseCut(previous, chunkSamples, energies)) {
                decisions.push_back({*cut, false, true});
                previous = *cut;
                // A late cut moves the grid: the next target is counted from the cut, not from the
                // old target.
                target = *cut + stride;
                continue;
            }
        }
        // A start chosen up to this limit overlaps the previous window's full length by at least
        // 7680 samples.
        const std::int64_t latest = previous + chunkSamples - kMinOverlap;
        const std::int64_t targetFrame = target / kFrameSamples;
        // The fallback is the target rounded down to a frame and kept at least one frame past the
        // previous start, but the overlap limit wins if the two conflict.
        const std::int64_t fallback = std::min(latest, std::max(previous + kFrameSamples, targetFrame * kFrameSamples));

        ChunkStartDecision decision{fallback, false, false};
        const Search coarse = search(std::max<std::int64_t>(targetFrame - kSearchFrames, 1),
                                     std::min(targetFrame + kSearchFrames, lastFrame), latest);
        if (coarse.best && accepted(coarse, 0.05)) {
            decision = {*coarse.best, false, true};
            if (canUseWarmupPrefix) {
                const bool warm = shouldUseWarmupPrefix(*coarse.best);
                decision.useWarmupPrefix = warm;
                const std::int64_t probe = *coarse.best + chunkSamples - kMinOverlap;
                // The probe is the latest start the following window could take if this pause were
                // used. When both the fallback and the probe are louder than 0.8 of the median, an
                // early pause is given up for the fallback and loses its pause mark.
                if (coarse.median > 0 && warm && *coarse.best < fallback && probe < total &&
                    boundaryEnergyScore(fallback, kFrameSamples) > 0.8 * coarse.median &&
                    boundaryEnergyScore(probe, kFrameSamples) > 0.8 * coarse.median) {
                    decision = {fallback, false, false};
                }
            }
        } else {
            // The second try stays within six frames of the target and accepts a shallower dip, so
            // its start is not marked as a pause cut.
            const Search fine =
                search(std::max<std::int64_t>(targetFrame - 6, 1), std::min(targetFrame + 6, lastFrame), latest);
            if (fine.best && accepted(fine, 0.35)) decision = {*fine.best, false, false};
        }
        // Starts must increase. With a window of 7680 samples the limit equals the previous start,
        // so the fallback cannot advance and one stride is added instead.
        if (decision.start <= previous) decision = {std::min(total, previous + stride), false, false};
        decisions.push_back(decision);
        previous = decision.start;
        // The target advances by the stride whatever start was chosen, which keeps it on the
        // multiples whose energies were measured up front.
        target += stride;
    }
    return decisions;
}

// Steps back from the end one frame length at a time until a block reaches RMS 0.0005, and returns
// that block's end. Two quiet frames at the end of ten give the end of the eighth. Blocks are
// counted from the recording's end, so they need not match the encoder frame grid.
std::int64_t ChunkProcessor::speechEndSamples() const {
    if (totalSamples < 1) return totalSamples;
    std::int64_t end = totalSamples;
    while (true) {
        const std::int64_t blockStart = std::max<std::int64_t>(end - kFrameSamples, 0);
        if (std::sqrt(meanSquare(readSamples(blockStart, end - blockStart))) >= 0.0005) return end;
        // Reaching the beginning without sound returns the full length, so a silent recording is
        // not cut to nothing.
        if (end <= kFrameSamples) return totalSamples;
        end = blockStart;
    }
}

}  // namespace vd::speech
