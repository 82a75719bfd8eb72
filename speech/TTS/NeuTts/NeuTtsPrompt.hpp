#pragma once

// The NeuTTS prompt: the speaker reference's transcript and the text (with
// an emotion token between them unless the emotion is neutral) as BPE ids
// between the text-prompt tokens, then the speech-start token and the
// reference's codec codes as speech tokens, so that the model goes on
// speaking the text in the reference's voice; and the codec codes of the
// ids it generates. Special tokens are found by their exact text in the
// tokenizer; special-token text inside the texts is tokenised as plain
// characters.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/JsonFwd.hpp"
#include "speech/TTS/NeuTts/NeuTtsTypes.hpp"
#include "speech/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"

namespace vd::speech {

// A speaker preset's reference ("samples/<speaker>.json"): the codec codes
// of its clip in time order (50 a second) and the clip's transcript. Both
// keys are required; other keys are ignored.
struct NeuTtsSpeakerReference {
    std::vector<std::int64_t> codes;
    std::string text;

    bool operator==(const NeuTtsSpeakerReference&) const = default;
};
VD_JSON_RECORD(NeuTtsSpeakerReference);

namespace NeuTtsPrompt {

using SpeakerReference = NeuTtsSpeakerReference;
using PromptError = NeuTtsPromptError;

// The reference in FILE (a regular file of at most 16 MiB). Errors name the
// file: the file system's, and vd::json::JsonError for JSON that does not
// parse, a missing or mistyped key, or a code outside 0 … CODEBOOK_SIZE − 1.
SpeakerReference readReference(const std::filesystem::path& file, int codebookSize = 65536);

// Curly quotes straightened, then Unicode normalisation form KC.
std::string normalized(std::string_view text);

// The prompt's ids: PromptError unknownEmotion, missingSpecialToken (the
// emotion token, "<|speech_0|>", then the framing tokens in order) and,
// past PREFILL_LENGTH ids, promptTooLong.
std::vector<std::int64_t> buildIds(const NeuTtsBpeTokenizer& tokenizer, std::string_view text,
                                   const SpeakerReference& reference, std::string_view emotion,
                                   std::int64_t prefillLength = 768);

// The codec codes the speech tokens among IDS stand for, in order; every
// other id is dropped. PromptError missingSpecialToken without
// "<|speech_0|>".
std::vector<std::int64_t> extractCodes(const NeuTtsBpeTokenizer& tokenizer, const std::vector<std::int64_t>& ids,
                                       int codebookSize = 65536);

}  // namespace NeuTtsPrompt

}  // namespace vd::speech
