/*
 * Gives punctuation pauses a requested length, in steps that belong at different points of a
 * synthesis run. The spans function finds runs of pause marks and records them both as token
 * positions and as scalar positions. The token positions drive apply, which edits the predicted
 * durations and returns the frame ranges it lengthened; silence then needs those ranges together
 * with the edited durations. The scalar positions serve split, which cuts a phoneme string after a
 * pause. No state is held here, so the caller must pass matching strings, spans and durations
 * along.
 */
#include "speech/TTS/KokoroAne/Pipeline/KokoroAnePauses.hpp"

#include <algorithm>
#include <cstdlib>

#include "platform/text/Text.hpp"
#include "speech/TTS/KokoroAne/KokoroAneError.hpp"

namespace vd::speech::KokoroAnePauses {

namespace {

std::optional<std::int32_t> lengthOf(const PauseTable& pauses, const std::string& character) {
    const auto it = pauses.find(character);
    if (it == pauses.end()) return std::nullopt;
    return it->second;
}

}  // namespace

// Scans the scalars once, growing an open run until a recognised symbol that is neither whitespace
// nor a pause mark closes it. For "a, b" with all four in the vocabulary and only the comma in the
// table, the span has tokens {2, 4} and scalars {1, 3}.
std::vector<Span> spans(std::string_view phonemes, const KokoroAneVocab& vocab, const SourceMap* sources,
                        const PauseTable& pauses) {
    std::vector<Span> found;
    if (pauses.empty()) return found;
    const std::u32string scalars = vd::text::codePoints(phonemes);
    std::optional<Span> run;
    std::int64_t k = 0;
    for (std::int64_t p = 0; p < static_cast<std::int64_t>(scalars.size()); ++p) {
        const char32_t c = scalars[static_cast<std::size_t>(p)];
        // Scalars outside the vocabulary get no token number, so k stays in step with the model's
        // ids while p moves on. They do not end an open run either.
        if (vocab.idOf(c) == nullptr) continue;
        // Incremented before use, so the first recognised scalar is token 1 and position 0 stays
        // with the leading boundary id.
        ++k;
        if (vd::text::isWhitespace(c)) {
            // Whitespace extends an open run but never starts one.
            if (run) {
                run->tokens.upper = k + 1;
                run->scalars.upper = p + 1;
            }
            continue;
        }
        std::optional<std::int32_t> length;
        const std::string own = vd::text::encodeUtf8(c);
        if (sources != nullptr) {
            // The source character's length wins over that of the phoneme symbol itself. With a
            // map present, a position missing from it counts as no pause, even if its symbol is in
            // the table.
            if (const auto it = sources->find(p); it != sources->end()) {
                length = lengthOf(pauses, it->second);
                if (!length) length = lengthOf(pauses, own);
            }
        } else {
            length = lengthOf(pauses, own);
        }
        if (length) {
            if (run) {
                run->tokens.upper = k + 1;
                run->scalars.upper = p + 1;
                run->frames = std::max(run->frames, *length);
            } else {
                run = Span{{k, k + 1}, *length, {p, p + 1}};
            }
        } else if (run) {
            found.push_back(*run);
            run.reset();
        }
    }
    if (run) found.push_back(*run);
    return found;
}

// Edits durations in place. Spans that are empty or reach outside the list are skipped, not
// reported.
std::vector<Range> apply(const std::vector<Span>& spans, std::vector<std::int32_t>& durations) {
    std::vector<Range> noted;
    const auto count = static_cast<std::int64_t>(durations.size());
    for (const Span& span : spans) {
        if (span.tokens.empty() || span.tokens.lower < 0 || span.tokens.upper > count) continue;
        std::int64_t sum = 0;
        for (std::int64_t i = span.tokens.lower; i < span.tokens.upper; ++i) sum += durations[i];
        // The target is at least one frame per token, so shrinking can reach it without taking a
        // token below 1.
        const std::int64_t target = std::max<std::int64_t>(span.frames, span.tokens.size());
        if (sum >= target) {
            std::int64_t excess = sum - target;
            for (std::int64_t i = span.tokens.lower; i < span.tokens.upper && excess > 0; ++i) {
                // Takes frames from the front and leaves each token at least 1. Durations 3 and 5
                // with a target of 4 have an excess of 4: the first gives 2, the second gives 2,
                // leaving 1 and 3.
                const std::int64_t give = std::min<std::int64_t>(excess, std::max(durations[i] - 1, 0));
                durations[i] = static_cast<std::int32_t>(durations[i] - give);
                excess -= give;
            }
        } else {
            // The whole shortfall goes to the run's first token. Only lengthened runs are noted
            // for silencing.
            durations[span.tokens.lower] = static_cast<std::int32_t>(durations[span.tokens.lower] + (target - sum));
            noted.push_back(span.tokens);
        }
    }
    if (noted.empty()) return {};
    // Prefix sums are built after all spans are applied, since an earlier change shifts later
    // frames. Durations {2, 6, 3} give offsets 0, 2, 8, 11, so token range {1, 2} becomes frames
    // {3, 7} once a frame is trimmed at each edge.
    std::vector<std::int64_t> offsets(durations.size() + 1, 0);
    for (std::size_t i = 0; i < durations.size(); ++i) offsets[i + 1] = offsets[i] + durations[i];
    std::vector<Range> ranges;
    for (const Range& t : noted) {
        const Range frames{offsets[t.lower] + 1, offsets[t.upper] - 1};
        if (!frames.empty()) ranges.push_back(frames);
    }
    return ranges;
}

void silence(std::vector<float>& f0, std::vector<float>& n, const std::vector<Range>& frames,
             const std::vector<std::int32_t>& durations) {
    std::int64_t total = 0;
    for (std::int32_t d : durations) total += d;
    const auto pitchCount = static_cast<std::int64_t>(f0.size());
    // The total is tested first, so the remainder is never taken by zero. The durations must be
    // those the curves were predicted from, or the lengths will not divide evenly.
    if (total < 1 || f0.empty() || f0.size() != n.size() || pitchCount % total != 0)
        throw KokoroAneError::unexpectedOutputShape(
            "prosody", "F0/N at a multiple of " + std::to_string(total) + " frames",
            "F0 " + std::to_string(f0.size()) + ", N " + std::to_string(n.size()));
    // Curve values per frame: 200 values over 100 frames give 2, and frame range {3, 7} then
    // covers values 6 to 13.
    const std::int64_t e = pitchCount / total;
    // The boundary ids' noise is the chunk's own silence.
    std::vector<float> edge;
    const auto take = [&](std::int64_t from, std::int64_t to) {
        from = std::clamp<std::int64_t>(from, 0, pitchCount);
        to = std::clamp<std::int64_t>(to, from, pitchCount);
        edge.insert(edge.end(), n.begin() + from, n.begin() + to);
    };
    if (!durations.empty()) {
        take(0, std::max<std::int64_t>(durations.front(), 0) * e);
        take(pitchCount - std::max<std::int64_t>(durations.back(), 0) * e, pitchCount);
    }
    float level = 0;
    if (!edge.empty()) {
        std::sort(edge.begin(), edge.end());
        // The middle of the sorted values, the upper one for an even count. With no boundary
        // values the level stays 0.
        level = edge[edge.size() / 2];
    }
    for (const Range& r : frames) {
        const std::int64_t from = std::clamp<std::int64_t>(r.lower * e, 0, pitchCount);
        const std::int64_t to = std::clamp<std::int64_t>(r.upper * e, from, pitchCount);
        std::fill(f0.begin() + from, f0.begin() + to, 0.0F);
        std::fill(n.begin() + from, n.begin() + to, level);
    }
}

// Expects spans whose scalar positions were computed from this same phoneme string. The pause
// itself stays at the end of the first piece.
std::optional<std::pair<Piece, Piece>> split(std::string_view phonemes, const std::vector<Span>& spans,
                                             const SourceMap* sources) {
    const std::u32string scalars = vd::text::codePoints(phonemes);
    const auto count = static_cast<std::int64_t>(scalars.size());
    const std::int64_t middle = count / 2;
    std::optional<std::int64_t> cut;
    for (const Span& span : spans) {
        const std::int64_t end = span.scalars.upper;
        // A cut at either end would leave one piece empty.
        if (end <= 0 || end >= count) continue;
        // The strict comparison lets the earlier span win a tie: with 10 scalars the middle is 5,
        // and ends at 3 and 7 choose 3.
        if (!cut || std::llabs(end - middle) < std::llabs(*cut - middle)) cut = end;
    }
    if (!cut) return std::nullopt;
    const auto piece = [&](std::int64_t from, std::int64_t to) {
        Piece p;
        p.phonemes = vd::text::encodeUtf8(
            std::u32string_view(scalars).substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)));
        if (sources != nullptr) {
            SourceMap local;
            for (auto it = sources->lower_bound(from); it != sources->end() && it->first < to; ++it)
                local.emplace(it->first - from, it->second);
            p.sources = std::move(local);
        }
        return p;
    };
    return std::make_pair(piece(0, *cut), piece(*cut, count));
}

}  // namespace vd::speech::KokoroAnePauses
