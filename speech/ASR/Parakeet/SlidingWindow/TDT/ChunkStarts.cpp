// Window starts on a regular grid or moved onto pauses, and the end of
// speech, measured on the recording's samples.

#include "speech/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"

#include <algorithm>
#include <cmath>

namespace vd::speech {

namespace {

constexpr std::int64_t kMinOverlap = 7680;

double meanSquare(const std::vector<float>& samples)
{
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
      noMelWarmupPrefixFrames(warmupFrames)
{
}

std::vector<float> ChunkProcessor::readSamples(std::int64_t offset, std::int64_t count) const
{
    std::vector<float> buffer(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)), 0.0f);
    if (count > 0 && sampleSource) {
        sampleSource->copySamples(buffer.data(), static_cast<std::ptrdiff_t>(offset), static_cast<std::ptrdiff_t>(count));
    }
    return buffer;
}

std::vector<ChunkProcessor::ChunkStartDecision> ChunkProcessor::regularChunkStarts(std::int64_t stride) const
{
    std::vector<ChunkStartDecision> out;
    if (stride <= 0) return {{0, false, false}};
    for (std::int64_t s = 0; s < totalSamples; s += stride) out.push_back({s, false, false});
    return out;
}

float ChunkProcessor::boundaryEnergyScore(std::int64_t center, std::int64_t half) const
{
    const std::int64_t from = std::max<std::int64_t>(center - half, 0);
    const std::int64_t to = std::min(center + half, totalSamples);
    if (to <= from) return 0;
    return static_cast<float>(meanSquare(readSamples(from, to - from)));
}

bool ChunkProcessor::shouldUseWarmupPrefix(std::int64_t start) const
{
    constexpr std::int64_t kBlock = 320;
    constexpr double kThreshold = 0.003;
    std::int64_t position = start;
    for (int block = 0; block < 10; ++block) {
        if (position >= totalSamples) return true;
        const std::int64_t n = std::min(kBlock, totalSamples - position);
        if (std::sqrt(meanSquare(readSamples(position, n))) >= kThreshold) return true;
        position += n;
    }
    return position >= totalSamples;
}

std::vector<float> ChunkProcessor::frameEnergySums() const
{
    if (totalSamples <= 0) return {};
    const std::int64_t frames = (totalSamples + kFrameSamples - 1) / kFrameSamples;
    std::vector<float> sums(static_cast<std::size_t>(frames), 0.0f);
    constexpr std::int64_t kBlockFrames = 256;
    for (std::int64_t firstFrame = 0; firstFrame < frames; firstFrame += kBlockFrames) {
        const std::int64_t offset = firstFrame * kFrameSamples;
        const std::int64_t n = std::min(totalSamples - offset, kBlockFrames * kFrameSamples);
        const auto block = readSamples(offset, n);
        for (std::int64_t i = 0; i < n; ++i) {
            const float s = block[static_cast<std::size_t>(i)];
            sums[static_cast<std::size_t>(firstFrame + i / kFrameSamples)] += s * s;
        }
    }
    return sums;
}

std::optional<std::int64_t> ChunkProcessor::latestPauseCut(std::int64_t previousStart, std::int64_t chunkSamples,
                                                           const std::vector<float>& energies) const
{
    const std::int64_t end = std::min(totalSamples, previousStart + chunkSamples);
    const std::int64_t earliest = std::max(previousStart + kFrameSamples, previousStart + chunkSamples - 80000);
    if (earliest >= end - kFrameSamples) return std::nullopt;
    struct Candidate {
        std::int64_t boundary;
        double energy;
    };
    std::vector<Candidate> candidates;
    for (std::int64_t k = (previousStart + kFrameSamples) / kFrameSamples;
         k * kFrameSamples <= end - kFrameSamples && k < static_cast<std::int64_t>(energies.size()); ++k) {
        if (k < 1) continue;
        const double energy = (static_cast<double>(energies[static_cast<std::size_t>(k - 1)]) +
                               energies[static_cast<std::size_t>(k)]) /
                              2560.0;
        candidates.push_back({k * kFrameSamples, energy});
    }
    if (candidates.empty()) return std::nullopt;
    double loudest = 0;
    for (const auto& c : candidates) loudest = std::max(loudest, c.energy);
    if (loudest <= 0) return std::nullopt;
    std::vector<Candidate> kept;
    for (const auto& c : candidates)
        if (c.boundary >= earliest) kept.push_back(c);
    if (kept.size() <= 2) return std::nullopt;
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
        if (last - first + 1 > 2) return kept[static_cast<std::size_t>((first + last) / 2)].boundary;
    }
    return std::nullopt;
}

std::vector<ChunkProcessor::ChunkStartDecision> ChunkProcessor::silenceAlignedChunkStarts(std::int64_t chunkSamples,
                                                                                          std::int64_t stride,
                                                                                          bool canUseWarmupPrefix,
                                                                                          bool preferLatePause) const
{
    std::vector<ChunkStartDecision> decisions{{0, false, false}};
    const std::int64_t total = totalSamples;
    std::vector<float> energies;
    if (preferLatePause) energies = frameEnergySums();
    if (stride >= total) return decisions;

    std::int64_t previous = 0;
    std::int64_t target = stride;
    const std::int64_t lastFrame = (total - 1) / kFrameSamples;

    struct Search {
        std::optional<std::int64_t> best;
        double bestEnergy = 0;
        double median = 0;
    };
    auto search = [&](std::int64_t fromFrame, std::int64_t toFrame, std::int64_t latest) {
        Search result;
        std::vector<double> values;
        for (std::int64_t k = fromFrame; k <= toFrame; ++k) {
            const std::int64_t b = k * kFrameSamples;
            if (!(previous < b && b <= latest)) continue;
            const double energy = boundaryEnergyScore(b, kFrameSamples);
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
    auto accepted = [](const Search& s, double ratio) {
        return s.median > 0 ? s.bestEnergy <= ratio * s.median : s.bestEnergy <= 0;
    };

    while (target < total) {
        if (preferLatePause) {
            if (auto cut = latestPauseCut(previous, chunkSamples, energies)) {
                decisions.push_back({*cut, false, true});
                previous = *cut;
                target = *cut + stride;
                continue;
            }
        }
        const std::int64_t latest = previous + chunkSamples - kMinOverlap;
        const std::int64_t targetFrame = target / kFrameSamples;
        const std::int64_t fallback = std::min(latest, std::max(previous + kFrameSamples, targetFrame * kFrameSamples));

        ChunkStartDecision decision{fallback, false, false};
        const Search coarse =
            search(std::max<std::int64_t>(targetFrame - 50, 1), std::min(targetFrame + 50, lastFrame), latest);
        if (coarse.best && accepted(coarse, 0.05)) {
            decision = {*coarse.best, false, true};
            if (canUseWarmupPrefix) {
                const bool warm = shouldUseWarmupPrefix(*coarse.best);
                decision.useWarmupPrefix = warm;
                const std::int64_t probe = *coarse.best + chunkSamples - kMinOverlap;
                if (coarse.median > 0 && warm && *coarse.best < fallback && probe < total &&
                    boundaryEnergyScore(fallback, kFrameSamples) > 0.8 * coarse.median &&
                    boundaryEnergyScore(probe, kFrameSamples) > 0.8 * coarse.median) {
                    decision = {fallback, false, false};
                }
            }
        } else {
            const Search fine =
                search(std::max<std::int64_t>(targetFrame - 6, 1), std::min(targetFrame + 6, lastFrame), latest);
            if (fine.best && accepted(fine, 0.35)) decision = {*fine.best, false, false};
        }
        if (decision.start <= previous) decision = {std::min(total, previous + stride), false, false};
        decisions.push_back(decision);
        previous = decision.start;
        target += stride;
    }
    return decisions;
}

std::int64_t ChunkProcessor::speechEndSamples() const
{
    if (totalSamples < 1) return totalSamples;
    std::int64_t end = totalSamples;
    while (true) {
        const std::int64_t blockStart = std::max<std::int64_t>(end - kFrameSamples, 0);
        if (std::sqrt(meanSquare(readSamples(blockStart, end - blockStart))) >= 0.0005) return end;
        if (end <= kFrameSamples) return totalSamples;
        end = blockStart;
    }
}

}  // namespace vd::speech
