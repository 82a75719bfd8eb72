#pragma once

// The NeuTTS engine's three errors, the sizes a model set was exported with
// and a request.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace vd::speech {

enum class NeuTtsTokenizerErrorCode { malformedTokenizerJson };

// A "tokenizer.json" that is not what the tokenizer reads.
class NeuTtsTokenizerError : public std::runtime_error {
public:
    NeuTtsTokenizerError(NeuTtsTokenizerErrorCode code, const std::string& message)
        : std::runtime_error(message), code_(code) {}
    NeuTtsTokenizerErrorCode code() const noexcept { return code_; }

    // "Malformed tokenizer.json: DETAIL" ("root is not an object",
    // "missing model.vocab", "missing model.merges").
    static NeuTtsTokenizerError malformedTokenizerJson(const std::string& detail);

private:
    NeuTtsTokenizerErrorCode code_;
};

enum class NeuTtsPromptErrorCode { unknownSpeaker, unknownEmotion, missingSpecialToken, promptTooLong };

// A request the prompt cannot be built for.
class NeuTtsPromptError : public std::runtime_error {
public:
    NeuTtsPromptError(NeuTtsPromptErrorCode code, const std::string& message)
        : std::runtime_error(message), code_(code) {}
    NeuTtsPromptErrorCode code() const noexcept { return code_; }

    // "Unknown speaker 'NAME'. Available: emily, paul, sophie, steven"
    static NeuTtsPromptError unknownSpeaker(const std::string& name);
    // "Unknown emotion 'NAME'. Available: angry, disgusted, fearful, happy,
    // neutral, sad, surprised"
    static NeuTtsPromptError unknownEmotion(const std::string& name);
    // "Special token TOKEN missing from tokenizer vocabulary"
    static NeuTtsPromptError missingSpecialToken(const std::string& token);
    // "Prompt is LENGTH tokens; prefill window is LIMIT. Use shorter text."
    static NeuTtsPromptError promptTooLong(std::int64_t length, std::int64_t limit);
    // "NeuTTS text too long: DETAIL" (a call's text past what one call
    // takes, refused before it is read)
    static NeuTtsPromptError textTooLong(const std::string& detail);

private:
    NeuTtsPromptErrorCode code_;
};

enum class NeuTtsSynthesisErrorCode { missingOutput, noSpeechGenerated, invalidParameter, noCandidate, unusableArray };

// A synthesis that cannot go on.
class NeuTtsSynthesisError : public std::runtime_error {
public:
    NeuTtsSynthesisError(NeuTtsSynthesisErrorCode code, const std::string& message)
        : std::runtime_error(message), code_(code) {}
    NeuTtsSynthesisErrorCode code() const noexcept { return code_; }

    // "Model output 'WHAT' missing or has unexpected type"
    static NeuTtsSynthesisError missingOutput(const std::string& what);
    // "The language model produced no speech tokens"
    static NeuTtsSynthesisError noSpeechGenerated();
    // "Invalid NeuTTS parameter: DETAIL" ("topK must be at least 1 (got 0)",
    // "temperature must be finite (got nan)").
    static NeuTtsSynthesisError invalidParameter(const std::string& detail);
    // "No token can be drawn: every score is excluded or not a number"
    static NeuTtsSynthesisError noCandidate();
    // "NeuTTS model array unusable: DETAIL", DETAIL naming the array (a
    // prefill cache too short, a decode state buffer missing or of another
    // type or size, an output with an innermost stride other than 1).
    static NeuTtsSynthesisError unusableArray(const std::string& detail);

private:
    NeuTtsSynthesisErrorCode code_;
};

// The sizes a NeuTTS model set was exported with. production() is the
// published model set; the prompt, the decode loop, the cache copy and the
// codec call take their sizes from it.
struct NeuTtsGeometry {
    // Positions of the prefill window: the longest prompt.
    int prefillLength = 768;
    // Positions of the decode model's cache; generation stops before
    // maxContext − 1.
    int maxContext = 2048;
    int layerCount = 28;
    int kvHeads = 4;
    int headDim = 128;
    // Codec codes, and the speech tokens standing for them.
    int codebookSize = 65536;
    // Codes the codec takes in one call; later ones are dropped.
    int maxCodecCodes = 2000;
    // Tokens drawn before the end of speech may be.
    int minNewTokens = 50;

    static NeuTtsGeometry production() { return {}; }

    // One layer's keys (or values): heads × cache × head width.
    std::int64_t layerElements() const { return static_cast<std::int64_t>(kvHeads) * maxContext * headDim; }
    bool operator==(const NeuTtsGeometry&) const = default;
};

// One request.
struct NeuTtsRequest {
    // One of emily, paul, sophie, steven (exactly).
    std::string speaker = "emily";
    // One of angry, disgusted, fearful, happy, neutral, sad, surprised
    // (exactly); neutral adds no emotion token.
    std::string emotion = "neutral";
    // Must be finite; at or below 0.000001 taken as 0.000001 (all but
    // greedy).
    float temperature = 1.0f;
    // Candidates kept at each draw; at least 1.
    int topK = 50;
    std::uint64_t seed = 0;
};

}  // namespace vd::speech
