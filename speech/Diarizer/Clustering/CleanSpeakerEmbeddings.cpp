/*
 * Computes one representative embedding per speaker from chunk embeddings, counting only time in
 * which no other speaker talks. Segments become intervals per speaker, the merged intervals of the
 * others are subtracted, and what is left is clipped to each chunk. Chunks with enough such speech
 * go through an outlier test around a medoid, and the survivors are summed with weights that split
 * the time shared by overlapping chunks. A speaker who fails a threshold is absent from the
 * result. The helpers depend on order: subtract needs its second list sorted and disjoint, as
 * merged returns it.
 */
#include "speech/Diarizer/Clustering/CleanSpeakerEmbeddings.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "speech/Speaker/SpeakerUtilities.hpp"
#include "speech/Speaker/VDSPOperations.hpp"

namespace vd::speech::SpeakerUtilities {

namespace {

struct Entry {
    std::vector<float> embedding;
    // Position of the chunk's interval list among the speaker's lists, not among the entries: a
    // chunk with too little clean speech has a list but no entry, so the two can differ.
    std::size_t slot = 0;
};

// Sum of weight × embedding over the first DIMENSION components.
std::vector<float> weightedSum(const std::vector<const std::vector<float>*>& embeddings,
                               const std::vector<float>& weights, std::size_t dimension) {
    // Not divided by the total weight; the caller normalises the sum, which cancels any common
    // scale.
    std::vector<float> sum(dimension, 0.0f);
    for (std::size_t k = 0; k < embeddings.size() && k < weights.size(); ++k) {
        const auto& e = *embeddings[k];
        for (std::size_t i = 0; i < dimension && i < e.size(); ++i) sum[i] += weights[k] * e[i];
    }
    return sum;
}

double coveredSeconds(const std::vector<SpeechInterval>& intervals) {
    // Overlaps would be counted twice, so the intervals must be disjoint.
    double total = 0;
    for (const auto& [start, end] : intervals) total += end - start;
    return total;
}

// The entries to keep: the one, both of a close pair, or the medoid and
// every entry close to it.
std::vector<std::size_t> keptEntries(const std::vector<Entry>& entries, float maxDistanceToMedoid) {
    const std::size_t n = entries.size();
    std::vector<float> distance(n * n, 0.0f);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) {
            const float d = cosineDistance(entries[i].embedding, entries[j].embedding);
            distance[i * n + j] = distance[j * n + i] = d;
        }
    }
    if (n == 1) return {0};
    // With two entries both distance sums are equal and no medoid stands out, so the pair is kept
    // or dropped whole.
    if (n == 2) return distance[1] <= maxDistanceToMedoid ? std::vector<std::size_t>{0, 1} : std::vector<std::size_t>{};
    std::size_t medoid = 0;
    float bestSum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        float sum = 0;
        for (std::size_t j = 0; j < n; ++j) sum += distance[i * n + j];
        // The strict comparison lets the lowest index win a tie. With distances 0.1 (0 and 1), 0.5
        // (0 and 2) and 0.45 (1 and 2) the sums are 0.6, 0.55 and 0.95, so entry 1 is the medoid,
        // and a limit of 0.3 keeps 0 and 1.
        if (i == 0 || sum < bestSum) {
            bestSum = sum;
            medoid = i;
        }
    }
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < n; ++i) {
        if (i == medoid || distance[medoid * n + i] <= maxDistanceToMedoid) kept.push_back(i);
    }
    return kept;
}

}  // namespace

std::vector<SpeechInterval> merged(std::vector<SpeechInterval> intervals) {
    // The negated test also drops intervals with a NaN bound, which would break the ordering the
    // sort relies on.
    std::erase_if(intervals, [](const SpeechInterval& i) { return !(i.first < i.second); });
    std::stable_sort(intervals.begin(), intervals.end(),
                     [](const SpeechInterval& a, const SpeechInterval& b) { return a.first < b.first; });
    std::vector<SpeechInterval> out;
    for (const auto& interval : intervals) {
        if (!out.empty() && interval.first <= out.back().second) {
            // The maximum matters when an interval lies inside the previous one: (0, 10) then (2,
            // 3) must still end at 10. Touching intervals join as well, so (0, 2) and (2, 3) give
            // (0, 3).
            out.back().second = std::max(out.back().second, interval.second);
        } else {
            out.push_back(interval);
        }
    }
    return out;
}

// The cursor marks where the uncut rest of an interval begins; an interval of b that lies behind
// it is skipped, hence the need for sorted input. For (0, 10) minus (2, 3) and (5, 12), (0, 2) is
// emitted, the cursor moves to 3, (3, 5) is emitted, and the cursor at 12 leaves no tail.
std::vector<SpeechInterval> subtract(const std::vector<SpeechInterval>& a, const std::vector<SpeechInterval>& b) {
    std::vector<SpeechInterval> out;
    for (const auto& [start, end] : a) {
        double cursor = start;
        for (const auto& [bStart, bEnd] : b) {
            if (!(cursor < bEnd && bStart < end)) continue;
            if (cursor < bStart) out.emplace_back(cursor, bStart);
            cursor = std::max(cursor, bEnd);
        }
        if (cursor < end) out.emplace_back(cursor, end);
    }
    return out;
}

// Sweeps over starts and ends in time order and divides each stretch equally among the intervals
// open during it. For (0, 10) and (5, 15), chunk 0 gets 5 alone, each gets 2.5 of the shared 5
// seconds, and chunk 1 gets 5 alone: 7.5 each, 15 in all.
std::vector<float> sharedWeights(const std::vector<std::vector<SpeechInterval>>& chunks) {
    struct Event {
        double time;
        bool opening;
        std::size_t chunk;
    };
    std::vector<Event> events;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        for (const auto& [start, end] : chunks[i]) {
            if (!(start < end)) continue;
            events.push_back({start, true, i});
            events.push_back({end, false, i});
        }
    }
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        if (a.time != b.time) return a.time < b.time;
        return !a.opening && b.opening;
    });
    std::vector<double> weights(chunks.size(), 0.0);
    std::multiset<std::size_t> active;
    double previous = events.empty() ? 0 : events.front().time;
    for (const auto& event : events) {
        const double dt = event.time - previous;
        if (dt > 0 && !active.empty()) {
            const double share = dt / static_cast<double>(active.size());
            for (const auto chunk : active) weights[chunk] += share;
        }
        if (event.opening) {
            active.insert(event.chunk);
        } else if (const auto found = active.find(event.chunk); found != active.end()) {
            active.erase(found);
        }
        previous = event.time;
    }
    return {weights.begin(), weights.end()};
}

std::map<std::string, std::vector<float>> cleanEmbeddingsBySpeaker(const DiarizationResult& result,
                                                                   double minChunkCleanSpeech,
                                                                   double minTotalCleanSpeech,
                                                                   float maxDistanceToMedoid, double minConsensus,
                                                                   int minChunks) {
    std::map<std::string, std::vector<float>> out;
    if (!result.chunkEmbeddings) {
        logger().warning("cleanEmbeddingsBySpeaker needs chunk embeddings; set exposeChunkEmbeddings = true");
        return out;
    }
    const auto& chunks = *result.chunkEmbeddings;

    // Speech of every speaker, the unnamed one included: its speech is
    // another speaker's speech for everyone.
    std::map<std::string, std::vector<SpeechInterval>> speech;
    for (const auto& segment : result.segments) {
        const double start = segment.startTimeSeconds;
        const double end = segment.endTimeSeconds;
        if (start < end) speech[segment.speakerId].emplace_back(start, end);
    }

    std::map<std::string, std::vector<SpeechInterval>> clean;
    for (const auto& chunk : chunks) {
        if (chunk.speakerId.empty() || clean.contains(chunk.speakerId)) continue;
        std::vector<SpeechInterval> others;
        for (const auto& [id, intervals] : speech) {
            if (id != chunk.speakerId) others.insert(others.end(), intervals.begin(), intervals.end());
        }
        const auto own =
            speech.contains(chunk.speakerId) ? merged(speech.at(chunk.speakerId)) : std::vector<SpeechInterval>{};
        clean[chunk.speakerId] = subtract(own, merged(std::move(others)));
    }

    std::map<std::string, std::vector<std::vector<SpeechInterval>>> chunkCleanLists;
    std::map<std::string, std::vector<Entry>> entries;
    for (const auto& chunk : chunks) {
        if (chunk.speakerId.empty()) continue;
        const auto& e = chunk.embedding256;
        if (!std::all_of(e.begin(), e.end(), [](float v) { return std::isfinite(v); })) continue;
        if (!validateEmbedding(e, 0.1f)) continue;
        std::vector<SpeechInterval> inside;
        for (const auto& [start, end] : clean[chunk.speakerId]) {
            const double from = std::max(start, chunk.startTimeSeconds);
            const double to = std::min(end, chunk.endTimeSeconds);
            if (from < to) inside.emplace_back(from, to);
        }
        auto& lists = chunkCleanLists[chunk.speakerId];
        // Stored before the length test, so a chunk too short to be kept still takes its share of
        // overlapping time and still counts in the consensus total. Chunks skipped above for their
        // embedding do neither.
        lists.push_back(inside);
        if (coveredSeconds(inside) < minChunkCleanSpeech) continue;
        entries[chunk.speakerId].push_back({VDSPOperations::l2Normalize(e), lists.size() - 1});
    }

    for (const auto& [id, speakerEntries] : entries) {
        const std::size_t dimension = speakerEntries.front().embedding.size();
        if (std::any_of(speakerEntries.begin(), speakerEntries.end(),
                        [&](const Entry& entry) { return entry.embedding.size() != dimension; })) {
            logger().warning("Mixed embedding sizes for speaker " + id + "; skipping");
            continue;
        }
        const auto kept = keptEntries(speakerEntries, maxDistanceToMedoid);
        // The size is made signed so that a negative minChunks is compared as negative and not as
        // a huge unsigned number.
        if (kept.empty() || static_cast<std::ptrdiff_t>(kept.size()) < minChunks) continue;

        const auto weights = sharedWeights(chunkCleanLists[id]);
        float total = 0;
        for (const float w : weights) total += w;
        float keptWeight = 0;
        std::vector<const std::vector<float>*> keptEmbeddings;
        std::vector<float> keptWeights;
        for (const auto k : kept) {
            const float w = weights[speakerEntries[k].slot];
            keptWeight += w;
            keptEmbeddings.push_back(&speakerEntries[k].embedding);
            keptWeights.push_back(w);
        }
        // Both tests use the shared weights, in seconds. With a total of 10 and minConsensus 0.7
        // the kept chunks need at least 7, so a speaker whose chunks disagree too much is left
        // out.
        if (static_cast<double>(keptWeight) < minTotalCleanSpeech ||
            static_cast<double>(keptWeight) < minConsensus * static_cast<double>(total)) {
            continue;
        }
        out[id] = VDSPOperations::l2Normalize(weightedSum(keptEmbeddings, keptWeights, dimension));
    }
    return out;
}

}  // namespace vd::speech::SpeakerUtilities
