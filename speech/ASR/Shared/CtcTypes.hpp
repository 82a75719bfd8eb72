#pragma once

// The two shapes CTC output takes in the speech package: per-frame
// natural-log probabilities indexed by token id (the blank included), and
// the vocabulary that spells the ids.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace vd::speech {

// Frames of natural-log probabilities, each indexed by CTC token id.
using CtcLogProbs = std::vector<std::vector<float>>;

// Token id → piece text; a piece that begins a word starts with "▁".
using CtcVocabulary = std::unordered_map<std::int64_t, std::string>;

}  // namespace vd::speech
