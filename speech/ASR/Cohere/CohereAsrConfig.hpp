#pragma once

// The constants of the Cohere Transcribe recogniser (an encoder, a decoder
// that keeps its attention caches outside the model, a vocabulary of 16,384
// pieces), its 14 languages with the decoder prompt each one takes, its
// error and its logger.

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "speech/Shared/AppLogger.hpp"

namespace vd::speech {

struct CohereAsrConfig {
    CohereAsrConfig() = delete;

    static constexpr int sampleRate = 16000;
    // One model window: 35 s.
    static constexpr float maxAudioSeconds = 35.0f;
    static constexpr int maxSamples = 560000;
    // Long audio: windows 30 s apart, so consecutive ones share 5 s.
    static constexpr float chunkOverlapSeconds = 5.0f;
    static constexpr float chunkHopSeconds = 30.0f;
    static constexpr int vocabSize = 16384;
    static constexpr int encoderHiddenSize = 1280;
    static constexpr int decoderHiddenSize = 1024;
    static constexpr int numEncoderLayers = 48;
    static constexpr int numDecoderLayers = 8;
    static constexpr int numDecoderHeads = 8;
    static constexpr int headDim = 128;
    // The published decoder's slots (prompt plus generated tokens); the
    // pipeline reads the real capacity from the decoder it loads.
    static constexpr int maxSeqLen = 108;
    static constexpr int numMelBins = 128;

    // What a caller gives the mel extractor for this model.
    struct MelSpec {
        static constexpr int nFFT = 512;
        static constexpr int hopLength = 160;
        static constexpr int nMels = 128;
        static constexpr float fMin = 0.0f;
        static constexpr float fMax = 8000.0f;
        static constexpr float preemphasis = 0.97f;
    };

    // Vocabulary ids of the control tokens.
    struct SpecialTokens {
        static constexpr int unkToken = 0;
        static constexpr int noSpeechToken = 1;
        static constexpr int padToken = 2;
        static constexpr int eosToken = 3;
        static constexpr int startToken = 4;
        static constexpr int pnc = 5;
        static constexpr int startOfContext = 7;
        static constexpr int noitn = 9;
        static constexpr int notimestamp = 11;
        static constexpr int nodiarize = 13;
        static constexpr int emoUndefined = 16;
        // The piece "▁".
        static constexpr int wordBoundary = 13764;
    };

    class Language {
    public:
        enum Case : int {
            english,
            french,
            german,
            spanish,
            italian,
            portuguese,
            dutch,
            polish,
            greek,
            arabic,
            japanese,
            chinese,
            vietnamese,
            korean,
        };
        constexpr Language(Case value) : value_(value) {}
        constexpr operator Case() const { return value_; }

        // The exact two-letter code ("en"); nothing for any other text.
        static std::optional<Language> fromRawValue(std::string_view raw);
        static const std::array<Language, 14>& allCases();

        std::string_view rawValue() const;
        std::string_view englishName() const;
        // The vocabulary id of the language's tag.
        int tokenId() const;
        // The 10 ids fed before the first generated token: punctuated text
        // without normalisation, time stamps or speakers, in this language.
        std::vector<int> promptSequence() const;

        friend constexpr bool operator==(Language a, Language b) { return a.value_ == b.value_; }
        friend constexpr bool operator==(Language a, Case b) { return a.value_ == b; }

    private:
        Case value_;
    };
};

class CohereAsrError : public std::runtime_error {
public:
    enum class Code { modelNotFound, encodingFailed, decodingFailed, invalidInput, generationFailed };

    static CohereAsrError modelNotFound(const std::string& message);
    static CohereAsrError encodingFailed(const std::string& message);
    static CohereAsrError decodingFailed(const std::string& message);
    static CohereAsrError invalidInput(const std::string& message);
    static CohereAsrError generationFailed(const std::string& message);

    Code code() const noexcept { return code_; }
    const std::string& message() const noexcept { return message_; }
    // "Model not found: …", "Encoding failed: …", "Decoding failed: …",
    // "Invalid input: …", "Generation failed: …".
    std::string errorDescription() const { return what(); }

private:
    CohereAsrError(Code code, const std::string& prefix, const std::string& message)
        : std::runtime_error(prefix + message), code_(code), message_(message) {}
    Code code_;
    std::string message_;
};

// Category "CoherePipeline", made on first use.
const AppLogger& cohereLogger();

}  // namespace vd::speech
