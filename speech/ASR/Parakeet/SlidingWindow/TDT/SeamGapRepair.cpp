// Re-decoding of speech lost in gaps at window seams.

#include "platform/dsp/VectorOps.hpp"
#include "platform/exec/CancelToken.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "platform/exec/TaskGroup.hpp"
#include "platform/text/Characters.hpp"
#include "platform/text/Text.hpp"
#include "speech/Shared/ASRConstants.hpp"
#include "speech/Shared/StringUtils.hpp"
#include "platform/text/CFormat.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <set>

namespace vd::speech {

namespace {

// A word start: in the set, and a piece that is missing, empty or not only
// punctuation and symbols.
bool isWordStart(int id, const SpliceSafeIds* safe, const Vocabulary& vocabulary) {
    // A null set makes each token count as a word start, while an empty set makes none count.
    // Callers depend on this difference.
    if (!safe) return true;
    if (!safe->contains(id)) return false;
    const std::string* piece = findPiece(vocabulary, id);
    return !piece || piece->empty() || !ChunkProcessor::isSpliceSafePiece(*piece);
}

// A missing or empty piece is not punctuation, so an unknown id is treated as part of a word.
bool isPunctuationToken(int id, const Vocabulary& vocabulary) {
    const std::string* piece = findPiece(vocabulary, id);
    return piece && !piece->empty() && ChunkProcessor::isSpliceSafePiece(*piece);
}

std::string formatSeconds(int frame) {
    const std::string buffer = vd::text::formatC("%.2fs", frame * ChunkProcessor::kFrameSeconds);
    return buffer;
}

// One stretch of audio to decode again. It holds its own copy of the samples, so a worker can
// decode it without reading from the source.
struct Placement {
    std::int64_t start;
    std::vector<float> audio;
    bool isLastChunk;
};

// One gap to examine, as frames from gapStartFrame up to but not including gapEndFrame, with the
// words on either side. leadWord is empty for the gap before the first token. The order of
// placements is the order in which they are tried.
struct Probe {
    int gapStartFrame;
    int gapEndFrame;
    std::optional<ChunkProcessor::NeighborWord> leadWord;
    ChunkProcessor::NeighborWord tailWord;
    std::vector<Placement> placements;

    ChunkProcessor::SeamGap gap() const { return {gapStartFrame, gapEndFrame, leadWord, tailWord}; }
};

// Carries the probe index and worker number along with the tokens, since tasks may finish in a
// different order from the one they started in.
struct ProbeResult {
    std::size_t probe;
    std::vector<TokenTuple> tokens;
    int worker;
};

// Tries the placements in order and returns the first candidate that is non-empty and confident
// enough; later placements are then not decoded. An empty result means the gap stays as it is.
// Each placement gets a new decoder state, so a failed attempt leaves nothing behind for the next.
std::vector<TokenTuple> decodeProbe(TdtWindowDecoder& r, const Probe& probe, const ChunkProcessor::SeamRepair& repair,
                                    const Vocabulary& vocabulary) {
    const int decoderLayers = repair.decoderLayers;
    const std::int64_t maxModelSamples = repair.maxModelSamples;
    for (const auto& placement : probe.placements) {
        TdtDecoderState state = TdtDecoderState::make(decoderLayers);
        state.reset();
        std::vector<float> samples = placement.audio;
        const int length = static_cast<int>(samples.size());
        if (samples.size() < static_cast<std::size_t>(maxModelSamples))
            samples.resize(static_cast<std::size_t>(maxModelSamples), 0.0f);
        // Rounded up, so a partly filled last frame still counts.
        const int frames =
            static_cast<int>((length + ChunkProcessor::kFrameSamples - 1) / ChunkProcessor::kFrameSamples);
        const auto result = r.decode(
            samples,
            {.originalLength = length,
             .actualAudioFrames = frames,
             .position = {.isLastChunk = placement.isLastChunk,
                          .globalFrameOffset = static_cast<int>(placement.start / ChunkProcessor::kFrameSamples),
                          .language = repair.language}},
            state);
        const TdtHypothesis& h = result.hypothesis;
        if (h.ySequence.empty() || result.encoderSequenceLength == 0) continue;
        // Misaligned arrays only rule out this placement. The existing transcript is still usable,
        // so the next placement is tried instead of throwing.
        if (h.ySequence.size() != h.timestamps.size() || h.ySequence.size() != h.tokenConfidences.size()) continue;
        const std::vector<int> durations =
            h.tokenDurations.size() == h.ySequence.size() ? h.tokenDurations : std::vector<int>(h.ySequence.size(), 0);
        auto candidate = ChunkProcessor::spliceCandidate({h.ySequence, h.timestamps, h.tokenConfidences, durations},
                                                         probe.gap(), repair.spliceSafeTokenIds, vocabulary);
        if (!candidate.empty() && ChunkProcessor::isConfidentSplice(candidate)) return candidate;
    }
    return {};
}

}  // namespace

// Gives one RMS value per full frame; a shorter remainder at the end is ignored. Frames of pure
// zeros are left out, so digital silence does not pull down the percentile taken in
// speechRmsThreshold.
std::vector<float> ChunkProcessor::speechFrameRms(const float* samples, std::int64_t count) {
    std::vector<std::int64_t> starts;
    for (std::int64_t offset = 0; offset + kFrameSamples <= count; offset += kFrameSamples) starts.push_back(offset);
    std::vector<double> sums(starts.size());
    sumsOfSquares(samples, starts.data(), starts.size(), kFrameSamples, sums.data());
    std::vector<float> values;
    for (const double sum : sums)
        if (sum > 0) values.push_back(static_cast<float>(std::sqrt(sum / kFrameSamples)));
    return values;
}

float ChunkProcessor::speechRmsThreshold(std::vector<float> values) {
    if (values.empty()) return 0.008f;
    std::sort(values.begin(), values.end());
    const std::size_t position = std::min(values.size() - 1, values.size() * 3 / 4);
    return std::clamp(values[position] * 0.3f, 0.0005f, 0.008f);
}

// Pools the frame levels of all scanned blocks before taking the percentile. The pooled list is
// sorted afterwards, so the order of the blocks has no effect.
float ChunkProcessor::adaptiveSpeechRmsThreshold(std::size_t width) const {
    const auto blocks = scanFrameBlocks<std::vector<float>>(
        width, [](const float* samples, std::int64_t count, std::int64_t) { return speechFrameRms(samples, count); });
    std::vector<float> values;
    for (const auto& block : blocks) values.insert(values.end(), block.begin(), block.end());
    return speechRmsThreshold(std::move(values));
}

// Adds up the frames louder than the threshold, whether or not they are adjacent. A partial frame
// at the end of the range is not counted.
double ChunkProcessor::speechLikeSeconds(std::int64_t from, std::int64_t to, float threshold) const {
    int count = 0;
    for (std::int64_t offset = from; offset + kFrameSamples <= to; offset += kFrameSamples) {
        const auto frame = readSamples(offset, kFrameSamples);
        if (vd::dsp::rootMeanSquare(frame.data(), frame.size()) > threshold) ++count;
    }
    return count * kFrameSeconds;
}

// Reduces a word to text that can be compared across decodes: the U+2581 word marker, punctuation
// and symbols are removed and the joined result is folded. An id without a piece becomes "#" plus
// its number, so two different unknown ids do not compare equal. A word of only punctuation yields
// an empty string, which spliceCandidate refuses to match on.
std::string ChunkProcessor::comparableWord(const std::vector<int>& ids, const Vocabulary& vocabulary) {
    std::string joined;
    for (int id : ids) {
        const std::string* piece = findPiece(vocabulary, id);
        if (!piece) {
            joined += "#" + std::to_string(id);
            continue;
        }
        std::u32string kept;
        for (char32_t c : vd::text::codePoints(*piece)) {
            if (c == U'\u2581' || vd::unicode::isPunctuation(c) || vd::unicode::isSymbol(c)) continue;
            kept.push_back(c);
        }
        joined += vd::text::encodeUtf8(kept);
    }
    return unicode::folded(joined);
}

// Finds the word nearest to position, moving past punctuation in the direction of step. Suppose
// only the first two of "▁good" (10), "▁mor" (14), "ning" (16), "." (18) start words: position 3
// with step -1 moves to "ning", goes back to "▁mor" and yields "morning" at frame 14. The position
// must be a valid index; at either end of the list the search stops even on punctuation.
ChunkProcessor::NeighborWord ChunkProcessor::neighborWord(const std::vector<TokenTuple>& tokens, int position, int step,
                                                          const SpliceSafeIds* safe, const Vocabulary& vocabulary) {
    const int count = static_cast<int>(tokens.size());
    int p = position;
    while (isPunctuationToken(tokens[static_cast<std::size_t>(p)].token, vocabulary) && p + step >= 0 &&
           p + step < count) {
        p += step;
    }
    // Without a set there are no word boundaries to look for, so the token stands alone as a word.
    if (!safe) {
        return {comparableWord({tokens[static_cast<std::size_t>(p)].token}, vocabulary),
                tokens[static_cast<std::size_t>(p)].timestamp};
    }
    // Falls back to the first token if no word start is found going backwards. The end is the next
    // start after it, or the end of the list.
    int start = 0;
    for (int i = p; i >= 0; --i) {
        if (isWordStart(tokens[static_cast<std::size_t>(i)].token, safe, vocabulary)) {
            start = i;
            break;
        }
    }
    int end = count;
    for (int i = start + 1; i < count; ++i) {
        if (isWordStart(tokens[static_cast<std::size_t>(i)].token, safe, vocabulary)) {
            end = i;
            break;
        }
    }
    std::vector<int> ids;
    for (int i = start; i < end; ++i) ids.push_back(tokens[static_cast<std::size_t>(i)].token);
    return {comparableWord(ids, vocabulary), tokens[static_cast<std::size_t>(start)].timestamp};
}

// Requires a median confidence of at least 0.7, so one weak token does not sink a good splice.
// With an even count the upper middle value is used: 0.5 and 0.72 pass on 0.72, while 0.4, 0.6 and
// 0.9 fail on 0.6.
bool ChunkProcessor::isConfidentSplice(const std::vector<TokenTuple>& tokens) {
    if (tokens.empty()) return false;
    std::vector<float> confidences;
    for (const auto& t : tokens) confidences.push_back(t.confidence);
    std::sort(confidences.begin(), confidences.end());
    return confidences[confidences.size() / 2] >= 0.7f;
}

// Cuts out of a new decode the tokens that belong in the gap. The order matters: select by time,
// complete the last word, discard partial words at both edges, then remove words the transcript
// already has on either side. The result may be empty.
std::vector<TokenTuple> ChunkProcessor::spliceCandidate(const DecodedTokens& window, const SeamGap& gap,
                                                        const SpliceSafeIds* safe, const Vocabulary& vocabulary) {
    const std::vector<int>& ids = window.ids;
    const std::vector<int>& stamps = window.timestamps;
    const std::vector<float>& confs = window.confidences;
    const std::vector<int>& durations = window.durations;
    const int gapStart = gap.startFrame;
    const int gapEnd = gap.endFrame;
    const std::optional<NeighborWord>& lead = gap.leadWord;
    const NeighborWord& tail = gap.tailWord;
    std::vector<TokenTuple> candidate;
    std::optional<std::size_t> lastTaken;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const int t = stamps[i];
        // With a word before the gap, the gap's first frame is excluded; without one it is
        // included, so speech at frame 0 can be recovered. For a gap from 100 to 140 with a lead
        // word, frames 101 to 138 qualify.
        const bool afterStart = lead ? t > gapStart : t >= gapStart;
        if (afterStart && t < gapEnd - 1) {
            candidate.push_back({ids[i], t, confs[i], i < durations.size() ? durations[i] : 0});
            lastTaken = i;
        }
    }
    bool ranIntoNextWord = false;
    // Continues past the time limit to finish the last word taken, as its remaining pieces may be
    // stamped later. It stops at the next word start, or at punctuation that ends the decode or
    // precedes a token in the set; punctuation inside a word is kept.
    if (lastTaken && safe) {
        for (std::size_t i = *lastTaken + 1; i < ids.size(); ++i) {
            const int id = ids[i];
            if (!safe->empty() && isWordStart(id, safe, vocabulary)) break;
            if (isPunctuationToken(id, vocabulary) && (i + 1 == ids.size() || safe->contains(ids[i + 1]))) break;
            // A continuation at or beyond the gap's end means the word overlaps the one already
            // there, so it is dropped as a whole below. Other late pieces are stamped no later
            // than gapEnd - 1, which keeps them ahead of the following word when sorted.
            if (stamps[i] >= gapEnd) ranIntoNextWord = true;
            candidate.push_back(
                {id, std::min(stamps[i], gapEnd - 1), confs[i], i < durations.size() ? durations[i] : 0});
        }
    }
    auto startsWord = [&](std::size_t i) { return isWordStart(candidate[i].token, safe, vocabulary); };
    auto dropLeadingNonStarts = [&] {
        std::size_t n = 0;
        while (n < candidate.size() && !startsWord(n)) ++n;
        candidate.erase(candidate.begin(), candidate.begin() + static_cast<std::ptrdiff_t>(n));
    };
    // Word boundaries of the candidate: the first token always opens a word.
    auto wordRanges = [&] {
        std::vector<std::pair<std::size_t, std::size_t>> ranges;
        for (std::size_t i = 0; i < candidate.size(); ++i) {
            if (i == 0 || startsWord(i)) ranges.emplace_back(i, i + 1);
            else ranges.back().second = i + 1;
        }
        return ranges;
    };
    auto wordText = [&](std::pair<std::size_t, std::size_t> r) {
        std::vector<int> w;
        for (std::size_t i = r.first; i < r.second; ++i) w.push_back(candidate[i].token);
        return comparableWord(w, vocabulary);
    };
    if (ranIntoNextWord && !candidate.empty()) {
        const auto ranges = wordRanges();
        candidate.resize(ranges.back().first);
    }
    // Pieces left at the front without a word start belong to a word that began before the gap.
    dropLeadingNonStarts();
    // Removes leading words that repeat the one before the gap. Within 2 frames the text does not
    // matter; up to 6 frames it must match. With "morning" at frame 50, another "morning" at 55 is
    // dropped but "evening" at 55 stays. The ranges are rebuilt on each round because erasing
    // shifts the indices.
    if (lead) {
        while (!candidate.empty()) {
            const auto ranges = wordRanges();
            const auto first = ranges.front();
            const int d = std::abs(candidate[first.first].timestamp - lead->timestamp);
            if (d <= 2 || (d <= 6 && !lead->text.empty() && wordText(first) == lead->text)) {
                candidate.erase(candidate.begin(), candidate.begin() + static_cast<std::ptrdiff_t>(first.second));
            } else {
                break;
            }
        }
    }
    // Applies the same distances to the word after the gap, working from the end of the candidate.
    while (!candidate.empty()) {
        const auto ranges = wordRanges();
        const auto last = ranges.back();
        const int d = std::abs(candidate[last.first].timestamp - tail.timestamp);
        if (d <= 2 || (d <= 6 && !tail.text.empty() && wordText(last) == tail.text)) {
            candidate.resize(last.first);
        } else {
            break;
        }
    }
    // Shortens a run of closing punctuation to its first mark.
    while (candidate.size() >= 2 && isPunctuationToken(candidate[candidate.size() - 1].token, vocabulary) &&
           isPunctuationToken(candidate[candidate.size() - 2].token, vocabulary)) {
        candidate.pop_back();
    }
    dropLeadingNonStarts();
    return candidate;
}

// Runs at most three passes over the tokens. Each pass collects gaps that contain speech, decodes
// them on the workers and merges what was recovered, so a later pass can probe what remains of a
// gap. It ends early when a pass finds no gap to probe or recovers nothing. At least one worker is
// required, because the first one's model version is read.
std::vector<TokenTuple> ChunkProcessor::repairSeamGaps(const std::vector<TokenTuple>& tokensIn, const Workers& workers,
                                                       const SeamRepair& repair, const Vocabulary& vocabulary) const {
    const std::int64_t maxModelSamples = repair.maxModelSamples;
    const std::vector<double>& ladderSeconds = repair.ladderSeconds;
    const double minGapSeconds = repair.minGapSeconds;
    const float threshold = repair.speechRmsThreshold;
    const SpliceSafeIds* safe = repair.spliceSafeTokenIds;
    const int minimumGap = std::max(2, static_cast<int>(std::floor(minGapSeconds / kFrameSeconds)));
    std::int64_t limit = maxModelSamples;
    if (!ladderSeconds.empty()) {
        limit = std::min(maxModelSamples, static_cast<std::int64_t>(std::floor(ladderSeconds.front() * 16000.0)));
    }
    // Longest placement in samples: the limit less 160, rounded down to whole frames and never
    // below one frame.
    const std::int64_t W = std::max(kFrameSamples, (limit - 160) / kFrameSamples * kFrameSamples);
    const auto firstVersion = workers.front()->modelVersion();
    // Starting at -1 also examines the stretch before the first token, which is done only for the
    // V3 family.
    const int firstPosition = isV3Family(firstVersion) ? -1 : 0;
    const double totalSeconds = static_cast<double>(totalSamples) / 16000.0;
    // Allows 12 probes per minute of audio but at least 32, shared by all passes: 10 minutes give
    // 120, while 2 minutes would give 24 and get 32.
    const int probeCap = std::max(32, static_cast<int>(std::floor(totalSeconds / 60.0 * 12.0)));

    // Kept across passes, so a gap that yielded nothing is not decoded again. After a partial
    // recovery the remainder starts at a new frame and can still be probed.
    std::set<int> probedStarts;
    int probeCount = 0;
    std::vector<TokenTuple> tokens = tokensIn;

    // Moves the window inside the audio and aligns its start down to a frame, since decodeProbe
    // derives the frame offset by integer division. Returns nothing if no samples remain.
    auto makePlacement = [&](std::int64_t candidateStart, std::int64_t candidateLength) -> std::optional<Placement> {
        const std::int64_t length = std::min(W, candidateLength);
        std::int64_t start =
            std::clamp<std::int64_t>(candidateStart, 0, std::max<std::int64_t>(totalSamples - length, 0));
        start = start / kFrameSamples * kFrameSamples;
        const std::int64_t end = std::min(totalSamples, start + length);
        if (end <= start) return std::nullopt;
        return Placement{start, readSamples(start, end - start), start + length >= totalSamples};
    };

    for (int pass = 0; pass < 3; ++pass) {
        std::vector<Probe> probes;
        const int count = static_cast<int>(tokens.size());
        for (int j = firstPosition; j <= count - 2 && probeCount < probeCap; ++j) {
            const TokenTuple* a = j >= 0 ? &tokens[static_cast<std::size_t>(j)] : nullptr;
            const TokenTuple& b = tokens[static_cast<std::size_t>(j + 1)];
            // If the token after the gap continues a word, the gap lies inside that word and is
            // skipped.
            if (safe && !isWordStart(b.token, safe, vocabulary)) continue;
            if (safe && safe->empty()) continue;
            // Counts at least one frame for the earlier token, as durations can be 0 when the
            // decoder gave no usable ones. A token at 100 with duration 3 puts the gap's start at
            // 103, with duration 0 at 101.
            const int gapStart = a ? a->timestamp + std::max(a->duration, 1) : 0;
            const int gap = b.timestamp - gapStart;
            // Without a set, word boundaries are unknown and a longer gap of 18 frames is
            // demanded.
            if (gap < minimumGap || (!safe && gap < 18)) continue;
            if (probedStarts.contains(gapStart)) continue;
            const std::int64_t from = static_cast<std::int64_t>(gapStart) * kFrameSamples;
            const std::int64_t to = std::min(totalSamples, static_cast<std::int64_t>(b.timestamp) * kFrameSamples);
            if (to <= from) continue;
            // Placed last because it reads audio. A gap with less than half a second of loud
            // frames is taken as a real pause, and it uses up neither the probe budget nor an
            // entry in probedStarts.
            if (speechLikeSeconds(from, to, threshold) < 0.5) continue;
            probedStarts.insert(gapStart);
            ++probeCount;
            Probe probe;
            probe.gapStartFrame = gapStart;
            probe.gapEndFrame = b.timestamp;
            if (a) probe.leadWord = neighborWord(tokens, j, -1, safe, vocabulary);
            probe.tailWord = neighborWord(tokens, j + 1, 1, safe, vocabulary);
            // The gap before the first token has one placement, from the beginning of the audio up
            // to that token or W samples, whichever is shorter.
            if (j == -1) {
                const std::int64_t length = std::min(W, static_cast<std::int64_t>(b.timestamp) * kFrameSamples);
                if (length > 0) probe.placements.push_back({0, readSamples(0, length), length >= totalSamples});
            } else {
                std::vector<std::pair<std::int64_t, std::int64_t>> candidates;
                // Long gaps are tried first with a full window from the gap's start and then with
                // one centred on the gap. The last attempt, and the only one for short gaps, is
                // the gap with 12800 samples (0.8 s) on each side, cut to W.
                if (gap >= 18) {
                    candidates.emplace_back(from, W);
                    candidates.emplace_back((from + to) / 2 - W / 2, W);
                }
                candidates.emplace_back(from - 12800, (to - from) + 25600);
                for (const auto& [start, length] : candidates)
                    if (auto p = makePlacement(start, length)) probe.placements.push_back(std::move(*p));
            }
            probes.push_back(std::move(probe));
        }
        if (probes.empty()) return tokens;

        // Indexed by probe, so the outcome does not depend on which worker finishes first.
        std::vector<std::vector<TokenTuple>> results(probes.size());
        {
            // The tasks hold pointers into probes and references to vocabulary and repair. All of
            // them are collected before the block ends, and probes is not changed while they run.
            vd::exec::TaskGroup<ProbeResult> group;
            std::deque<int> freeWorkers;
            for (int i = 0; i < static_cast<int>(workers.size()); ++i) freeWorkers.push_back(i);
            auto store = [&](ProbeResult r) {
                results[r.probe] = std::move(r.tokens);
                freeWorkers.push_back(r.worker);
            };
            for (std::size_t p = 0; p < probes.size(); ++p) {
                // Waits for a finished task when no worker is free, so a decoder handles one probe
                // at a time. store returns the worker to the queue along with saving the tokens.
                if (freeWorkers.empty()) store(group.next());
                const int worker = freeWorkers.front();
                freeWorkers.pop_front();
                auto decoder = workers[static_cast<std::size_t>(worker)];
                const Probe* probe = &probes[p];
                group.spawn([=, &vocabulary, &repair]() {
                    return ProbeResult{p, decodeProbe(*decoder, *probe, repair, vocabulary), worker};
                });
            }
            while (group.inFlight() > 0) store(group.next());
        }

        std::vector<TokenTuple> collected;
        for (std::size_t p = 0; p < probes.size(); ++p) {
            if (results[p].empty()) continue;
            logger.info("Seam-gap repair: recovered " + std::to_string(results[p].size()) + " tokens in " +
                        formatSeconds(probes[p].gapStartFrame) + "\u2013" + formatSeconds(probes[p].gapEndFrame) +
                        " gap");
            collected.insert(collected.end(), results[p].begin(), results[p].end());
        }
        if (collected.empty()) return tokens;
        // Appended and then sorted stably, so at equal timestamps the existing tokens stay ahead
        // of the recovered ones. The next pass needs this time order to measure gaps between
        // neighbours.
        tokens.insert(tokens.end(), collected.begin(), collected.end());
        std::stable_sort(tokens.begin(), tokens.end(),
                         [](const TokenTuple& x, const TokenTuple& y) { return x.timestamp < y.timestamp; });
    }
    return tokens;
}

}  // namespace vd::speech
