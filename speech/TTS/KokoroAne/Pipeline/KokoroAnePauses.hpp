#pragma once

// Punctuation pauses of a set length: runs of pause marks are found in a
// phoneme string, their predicted durations forced to the length asked for,
// the lengthened frames silenced in the pitch and noise curves, and an
// over-long piece cut after the pause nearest its middle.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "speech/TTS/KokoroAne/Pipeline/KokoroAneVocab.hpp"

namespace vd::speech {

namespace KokoroAnePauses {

// A half-open range [lower, upper).
struct Range {
    std::int64_t lower = 0;
    std::int64_t upper = 0;
    std::int64_t size() const { return upper - lower; }
    bool empty() const { return upper <= lower; }
    friend bool operator==(const Range&, const Range&) = default;
};

struct Span {
    // Positions among the model's ids (0 is the leading boundary id).
    Range tokens;
    // The length asked for: the largest among the run's marks.
    std::int32_t frames = 0;
    // Positions among the phoneme string's Unicode scalars.
    Range scalars;
    friend bool operator==(const Span&, const Span&) = default;
};

// Character (UTF-8) to pause length in frames.
using PauseTable = std::unordered_map<std::string, std::int32_t>;
// Scalar position in the phoneme string to the text character (UTF-8) that
// produced it.
using SourceMap = std::map<std::int64_t, std::string>;

std::vector<Span> spans(std::string_view phonemes, const KokoroAneVocab& vocab, const SourceMap* sources,
                        const PauseTable& pauses);

// Forces each span's durations to its length; returns the frame ranges that
// were lengthened, one frame short at each edge.
std::vector<Range> apply(const std::vector<Span>& spans, std::vector<std::int32_t>& durations);

// Flattens pitch and sets noise to the boundary ids' median inside the
// frame ranges. Throws KokoroAneError::unexpectedOutputShape (stage
// "prosody") when the curves do not fit the durations.
void silence(std::vector<float>& f0, std::vector<float>& n, const std::vector<Range>& frames,
             const std::vector<std::int32_t>& durations);

struct Piece {
    std::string phonemes;
    std::optional<SourceMap> sources;
};

// Two pieces cut after the span ending nearest the middle, or none.
std::optional<std::pair<Piece, Piece>> split(std::string_view phonemes, const std::vector<Span>& spans,
                                             const SourceMap* sources);

}  // namespace KokoroAnePauses

}  // namespace vd::speech
