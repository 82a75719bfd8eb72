#pragma once

// The merge rules of a tokenizer file in the JSON layout published BPE
// tokenizers use ("model" → "merges"), read into the rule table of Bpe.hpp.

#include "platform/text/Bpe.hpp"

namespace vd::json {
class FastJsonValue;
}

namespace vd::text::bpe {

// Every rule of MERGES (a JSON array), in order, added as addReplacing adds
// it (a pair listed twice takes its later rank). An element is the text
// "left right" or an array of the two texts. For tokenizers whose symbols
// never hold a plain space: a text without exactly one space names no pair
// that can occur, and it is left out like an element of any other form; the
// rules after it keep their order. Nothing is added when MERGES is no array.
void addReplacingRules(const vd::json::FastJsonValue& merges, MergeRanks& ranks);

}  // namespace vd::text::bpe
