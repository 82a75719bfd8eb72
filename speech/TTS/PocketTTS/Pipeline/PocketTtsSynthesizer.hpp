#pragma once

// The PocketTTS synthesiser's text front end and model inputs: preparing a
// chunk of text (normalisation, sentence-end punctuation, frames kept after
// end of speech), the token and cache budgets of a voice, cutting a long
// text into token-bounded chunks by sentences, clauses and words, and
// turning token ids and latents into model inputs.
//
// Pure functions of their arguments; they may run on any thread at once.
// The text functions take any UTF-8 (malformed sequences read as U+FFFD)
// and never fail.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ml/MultiArray.hpp"
#include "speech/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.hpp"
#include "speech/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "speech/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.hpp"

namespace vd::speech::PocketTtsSynthesizer {

// A chunk's text made ready for conditioning, and how many frames to keep
// after the model signals end of speech.
struct PreparedText {
    std::string text;
    std::int64_t framesAfterEos = PocketTtsConstants::longTextExtraFrames;
    bool operator==(const PreparedText&) const = default;
};

// Trimmed, curly quotes straightened (for french24L also guillemets and
// no-break spaces), white-space runs collapsed; a chunk that starts a
// sentence also gets its first letter upper-cased and sentence-end
// punctuation, and when it has at most four words eight leading spaces and
// 3 frames after end of speech (1 otherwise).
PreparedText normalizeText(std::string_view text, bool isMidSentence, PocketTtsLanguage language);
// TEXT ending like a sentence: kept when it ends in ".", "!", "?" or "…"
// (before closing quotes and brackets); a trailing soft mark (",", ";",
// ":", dashes) becomes "." inside the closing marks; otherwise "." goes at
// the very end.
std::string withTerminalPunctuation(std::string_view text);
// Cache positions speech for TEXT is expected to take: ⌈(words × 0.5 + 2) ×
// 12.5⌉, at least 1.
std::int64_t estimateRequiredCacheFrames(std::string_view text);
// The frames a chunk may generate at most: (words + 2) × 12.5, truncated.
std::int64_t estimateMaxFrames(std::string_view text);
// min(REQUESTED, CACHE_LEN − DADEZ_CACHE_POSITION − 1). Throws
// PocketTTSError (processingFailed) for a request below 1, a negative
// position, or a voice that leaves no room.
std::int64_t effectiveMaxTokensPerChunk(std::int64_t requested, std::int64_t dadezCachePosition, std::int64_t cacheLen);
// Cache positions a voice's conditioning occupies: a snapshot's largest
// layer offset (its length when it has no layers), else prompt frames + 1
// (0 without frames).
std::int64_t dadezCachePosition(const PocketTtsDadezData& dadez);

struct TextChunk {
    std::string text;            // as cleaned here, not yet prepared
    bool isMidSentence = false;  // continues a sentence an earlier chunk began
    bool operator==(const TextChunk&) const = default;
};

// TEXT cut into chunks of at most MAX_TOKENS prepared tokens (and, with
// DADEZ_CACHE_POSITION, leaving cache room for their speech out of
// CACHE_LEN), preferring PREFERRED_MAX_TOKENS, by sentences, then clauses,
// then words; neighbours merged up to the preferred size. Never empty.
std::vector<TextChunk> chunkTextWithMetadata(std::string_view text, const SentencePieceTokenizer& tokenizer,
                                             std::int64_t maxTokens, std::optional<std::int64_t> preferredMaxTokens,
                                             std::optional<std::int64_t> dadezCachePosition, PocketTtsLanguage language,
                                             std::int64_t cacheLen);

// The steps of the chunker, for its callers' tests and tools.
std::vector<std::string> splitSentences(std::string_view text, PocketTtsLanguage language);
struct ClausePart {
    std::string text;
    bool spaced = false;  // white space separated it from the part before
    bool operator==(const ClausePart&) const = default;
};
std::vector<ClausePart> clauseParts(std::string_view sentence);

// One row of 1024 floats of the constants' text embedding table per id; an
// id outside the table is clamped to the nearest row with a warning. Throws
// PocketTTSError (processingFailed) only for a table without a whole row.
std::vector<std::vector<float>> embedTokens(std::span<const int> ids, const PocketTtsConstantsBundle& constants);
// [1, 1, 32] float32 holding the first 32 values of LATENT.
vd::ml::MultiArray createSequenceFromLatent(std::span<const float> latent);
// [1, 1, 32] float32 of quiet NaN (0x7FC00000): the combined-cache flow
// model's start marker.
vd::ml::MultiArray createNaNSequence();
// [32] float32 holding the first 32 values of the start-of-sequence vector.
vd::ml::MultiArray createBosEmbedding(std::span<const float> bosEmbedding);
// The last three throw PocketTTSError (processingFailed) for a vector
// shorter than 32 values.

}  // namespace vd::speech::PocketTtsSynthesizer
