#pragma once

// The "vocab.json" of the non-autoregressive recognisers: either a JSON
// array of pieces (entry i is token i) or an object whose keys are decimal
// token ids.

#include <filesystem>

#include "speech/ASR/Shared/CtcTypes.hpp"

namespace vd::speech {

// Reads FILE. An unreadable file passes its read error on; content that is
// neither an array of strings nor an object of strings (or not JSON at all)
// throws ASRError::processingFailed "Failed to parse vocab.json (expected
// array or dict)". Object keys that are not integers, and negative ids, are
// skipped: no token can carry them. Of two keys naming the same id ("7" and
// "07") one is kept.
CtcVocabulary loadPieceVocabulary(const std::filesystem::path& file);
CtcVocabulary parsePieceVocabulary(const std::string& text);

}  // namespace vd::speech
