// The turn and speaker bookkeeping of the final pass.

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "app/Meetings/Transcription/FinalizeEngine.hpp"
#include "app/Meetings/Transcription/SpooledTrack.hpp"
#include "app/Meetings/MeetingInterfaces.hpp"
#include "speech/OfflineDiarization.hpp"

namespace vd::app {
namespace {

// Cuts are sought in frames of this many samples at 16 kHz.
constexpr std::size_t kCutFrame = 480;          // 30 ms
constexpr std::size_t kCutSearch = 32000;       // the last 2 s of a window
constexpr std::size_t kShortestWindow = 16000;  // 1 s

std::string roomKey(std::int64_t number) { return "room_" + std::to_string(number); }

}  // namespace

float FinalizeEngine::cosineSimilarity(const std::vector<float>& a, const std::vector<float>& b) {
    // -1, the lowest similarity, stands for "can't be compared": an empty embedding, different
    // lengths, or a zero norm, which would otherwise divide by zero.
    if (a.empty() || a.size() != b.size()) return -1.0f;
    float dot = 0.0f;
    float aa = 0.0f;
    float bb = 0.0f;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        aa += a[i] * a[i];
        bb += b[i] * b[i];
    }
    const float norms = std::sqrt(aa) * std::sqrt(bb);
    if (!(norms > 0.0f)) return -1.0f;
    return dot / norms;
}

// Adds up the speaking time per speaker in order of first appearance. The embedding is the one
// from the speaker's first segment; later ones are ignored.
std::vector<FinalizeEngine::Dadez> FinalizeEngine::voices(const std::vector<speech::DiarizedSegment>& segments) {
    std::vector<Dadez> out;
    // Stores positions, not pointers, because the vector may move its elements as it grows.
    std::map<std::string, std::size_t> index;
    for (const auto& segment : segments) {
        auto [it, added] = index.try_emplace(segment.speakerId, out.size());
        if (added) out.push_back(Dadez{segment.speakerId, 0.0f, segment.embedding});
        out[it->second].seconds += segment.endSeconds - segment.startSeconds;
    }
    return out;
}

// Maps every voice to the one it should count as: voices of at least minSeconds stay themselves,
// and shorter ones go to the most similar of those. With a minimum of 5 s, a 2 s voice is merged
// into whichever longer voice its embedding is closest to.
std::map<std::string, std::string> FinalizeEngine::absorbingBlips(const std::vector<Dadez>& voices, float minSeconds) {
    std::vector<const Dadez*> solid;
    for (const auto& dadez : voices) {
        if (dadez.seconds >= minSeconds) solid.push_back(&dadez);
    }
    std::map<std::string, std::string> target;
    for (const auto& dadez : voices) {
        // With no voice long enough there is nothing to merge into, so each keeps its own id.
        if (solid.empty() || dadez.seconds >= minSeconds) {
            target[dadez.id] = dadez.id;
            continue;
        }
        const Dadez* best = solid.front();
        float bestSimilarity = cosineSimilarity(dadez.embedding, best->embedding);
        for (std::size_t i = 1; i < solid.size(); ++i) {
            const float similarity = cosineSimilarity(dadez.embedding, solid[i]->embedding);
            // Ties keep the earlier voice, so one that can't be compared with any ends up with the
            // first long voice.
            if (similarity > bestSimilarity) {
                bestSimilarity = similarity;
                best = solid[i];
            }
        }
        target[dadez.id] = best->id;
    }
    return target;
}

// Sorts the turns, joins neighbours of the same speaker, then splits what is still too long.
// Joining never builds a turn beyond maxSeconds, so only turns that were too long on arrival are
// split.
std::vector<FinalizeEngine::Turn> FinalizeEngine::turns(const std::vector<Turn>& raw, float joinGap, float maxSeconds) {
    std::vector<Turn> sorted = raw;
    std::stable_sort(sorted.begin(), sorted.end(), [](const Turn& a, const Turn& b) { return a.start < b.start; });
    std::vector<Turn> joined;
    for (auto& turn : sorted) {
        // Drops empty and reversed turns, so every turn that remains has a positive duration.
        if (!(turn.start < turn.end)) continue;
        if (!joined.empty()) {
            Turn& last = joined.back();
            // Only the latest kept turn is considered, so another speaker in between prevents a
            // join.
            if (last.key == turn.key && turn.start - last.end <= joinGap && turn.end - last.start <= maxSeconds) {
                // The new turn may lie wholly inside the last one, and must not shorten it.
                last.end = std::max(last.end, turn.end);
                continue;
            }
        }
        joined.push_back(std::move(turn));
    }
    std::vector<Turn> out;
    out.reserve(joined.size());
    for (auto& turn : joined) {
        const float duration = turn.end - turn.start;
        if (!(duration > maxSeconds)) {
            out.push_back(std::move(turn));
            continue;
        }
        // Equal pieces rather than full ones and a short rest: 70 s with a limit of 30 s gives
        // three of about 23.3 s.
        const auto pieces = static_cast<int>(std::ceil(duration / maxSeconds));
        const float length = duration / static_cast<float>(pieces);
        for (int i = 0; i < pieces; ++i) {
            const float start = turn.start + static_cast<float>(i) * length;
            // The last piece takes the turn's own end, so rounding neither loses nor adds time.
            const float end = i + 1 == pieces ? turn.end : turn.start + static_cast<float>(i + 1) * length;
            out.push_back(Turn{start, end, turn.key});
        }
    }
    return out;
}

namespace {

// Windows over COUNT samples of which SPAN(from, to) reads [from, to): only
// the stretches searched for a cut are read.
template <typename Span>
std::vector<FinalizeEngine::Window> windowsOver(std::size_t count, int seconds, const Span& span) {
    using Window = FinalizeEngine::Window;
    constexpr int kSampleRate = FinalizeEngine::kSampleRate;
    std::vector<Window> out;
    if (count == 0) return out;
    // At least one second, so the loop advances even when seconds is zero or negative.
    const std::size_t step = static_cast<std::size_t>(std::max(seconds, 1)) * kSampleRate;
    auto toMs = [](std::size_t sample) { return static_cast<std::int64_t>(sample) * 1000 / kSampleRate; };
    for (std::size_t start = 0;;) {
        const std::size_t nominal = start + step;
        std::size_t end = count;
        if (nominal < count) {
            std::size_t cut = nominal;
            float quietest = std::numeric_limits<float>::infinity();
            // The search stays inside the current window, and the comparison keeps the unsigned
            // subtraction from wrapping near the start of the track.
            const std::size_t from = nominal >= kCutSearch ? std::max(start, nominal - kCutSearch) : start;
            const auto searched = span(from, nominal);
            for (std::size_t frame = from; frame + kCutFrame <= nominal; frame += kCutFrame) {
                float energy = 0.0f;
                for (std::size_t i = frame - from; i < frame - from + kCutFrame; ++i)
                    energy += searched[i] * searched[i];
                // The strict comparison keeps the earliest of equally quiet frames. In a silent
                // track with 30 s windows the search begins at sample 448000, so the first cut
                // falls at 28 s.
                if (energy < quietest) {
                    quietest = energy;
                    cut = frame;
                }
            }
            // Guarantees progress, since the quietest frame may be the window's very first. With 2
            // s windows, a cut found at sample 4800 is moved to 16000. The nominal length is at
            // least as long, so the end never passes it.
            end = std::max(cut, start + kShortestWindow);
        }
        out.push_back(Window{start, end, toMs(start), toMs(end)});
        if (end >= count) return out;
        // Windows adjoin without gap or overlap; the last one takes whatever remains and may be
        // shorter than a second.
        start = end;
    }
}

}  // namespace

std::vector<FinalizeEngine::Window> FinalizeEngine::windows(const std::vector<float>& samples, int seconds) {
    return windowsOver(samples.size(), seconds, [&](std::size_t from, std::size_t to) {
        return std::span<const float>(samples.data() + from, to - from);
    });
}

std::vector<FinalizeEngine::Window> FinalizeEngine::trackWindows(const SpooledTrack& track, std::size_t from,
                                                                 std::size_t to, int seconds) {
    // Sample positions and milliseconds in the result count from the given start, not from the
    // start of the track. The end must not lie before the start, as the difference is unsigned.
    return windowsOver(to - from, seconds,
                       [&](std::size_t begin, std::size_t end) { return track.piece(from + begin, from + end); });
}

float FinalizeEngine::overlapFraction(const std::vector<Turn>& turns, const std::vector<Turn>& other) {
    if (turns.empty()) return 0.0f;
    float total = 0.0f;
    for (const auto& t : turns) total += std::max(0.0f, t.end - t.start);
    if (!(total > 0.0f)) return 0.0f;
    float overlap = 0.0f;
    for (const auto& t : turns) {
        for (const auto& o : other) {
            // Each pair adds its shared time: a turn of 0–10 s against 2–5 s and 4–6 s adds 3 and
            // 2, giving 0.5. Overlapping turns in the other list count twice, which is why the
            // result is capped at 1.
            if (o.start < t.end && t.start < o.end) overlap += std::min(t.end, o.end) - std::max(t.start, o.start);
        }
    }
    return std::min(overlap / total, 1.0f);
}

// Decides which microphone voices become "mic" or a numbered room key. Voices resembling a far-end
// speaker are left out first, then one voice is picked as "mic", and the rest get room keys unless
// they overlap the far end too much. A voice that is left out has no entry in the result.
std::map<std::string, std::string> FinalizeEngine::nearKeys(const std::vector<Dadez>& voices,
                                                            const std::vector<std::vector<float>>& farEmbeddings,
                                                            const std::map<std::string, float>& farOverlap,
                                                            std::int64_t firstRoomNumber, float echoSimilarity,
                                                            float echoOverlap) {
    std::vector<const Dadez*> candidates;
    for (const auto& dadez : voices) {
        const bool echo = std::any_of(farEmbeddings.begin(), farEmbeddings.end(), [&](const auto& far) {
            return cosineSimilarity(dadez.embedding, far) >= echoSimilarity;
        });
        if (!echo) candidates.push_back(&dadez);
    }
    std::map<std::string, std::string> keys;
    if (candidates.empty()) return keys;

    auto overlapOf = [&](const Dadez& d) -> std::optional<float> {
        const auto it = farOverlap.find(d.id);
        return it == farOverlap.end() ? std::nullopt : std::optional<float>(it->second);
    };
    const Dadez* near = nullptr;
    float nearScore = 0.0f;
    for (const Dadez* d : candidates) {
        // Speaking time is discounted by the share spoken over the far end: 100 s at 0.8 overlap
        // scores 20 and loses to 30 s at none. An unmeasured overlap counts as none.
        const float score = d->seconds * (1.0f - overlapOf(*d).value_or(0.0f));
        // Equal scores go to the longer voice, which decides the matter when every candidate
        // overlaps completely and scores 0.
        if (near == nullptr || score > nearScore || (score == nearScore && d->seconds > near->seconds)) {
            near = d;
            nearScore = score;
        }
    }
    keys[near->id] = kMicSpeakerKey;

    std::int64_t room = firstRoomNumber;
    for (const Dadez* d : candidates) {
        // The chosen voice keeps "mic" whatever its overlap; the limit below applies to the others
        // only.
        if (d == near) continue;
        const auto overlap = overlapOf(*d);
        // A missing overlap is judged as 0, which reaches the limit only if the limit itself is
        // not above 0.
        const bool talksOverFarEnd = overlap ? *overlap >= echoOverlap : !(echoOverlap > 0.0f);
        // The number advances only for a voice that gets a key, so room numbers have no gaps.
        if (!talksOverFarEnd) keys[d->id] = roomKey(room++);
    }
    return keys;
}

}  // namespace vd::app
