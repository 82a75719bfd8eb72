#pragma once

// Offline transcription in 14 languages with Cohere Transcribe: a model set
// loaded once from folders the caller names and shared by every caller,
// and transcriptions of 16 kHz mono audio of any length (35 s windows, 30 s
// apart, whose token streams are joined where they overlap).
//
//   auto model = vd::speech::CohereTranscribe::load({.folder = "/models/cohere-transcribe/q8"});
//   auto options = vd::speech::CohereTranscribe::Options::defaults();
//   options.language = "fr";
//   auto result = model->transcribe(samples16kMono, options);
//
// Calls from several threads are safe and take turns on the models. Errors
// are std::exceptions with a readable message ("Invalid input: Audio too
// short to extract mel features", "Model not found: Decoder not found at …"),
// and vd::exec::CancelledError once the token is cancelled.

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/exec/CancelToken.hpp"
#include "platform/ml/Model.hpp"
#include "speech/ASR/Cohere/CohereTranscriptionResult.hpp"

namespace vd::speech {

class CohereTranscribe {
public:
    struct LoadOptions {
        // Holds "cohere_encoder.mlmodelc", the decoder and "vocab.json".
        std::filesystem::path folder;
        // Where one of the three lies elsewhere.
        std::optional<std::filesystem::path> encoderFolder;
        std::optional<std::filesystem::path> decoderFolder;
        std::optional<std::filesystem::path> vocabularyFolder;
        // "v3", "v2" or "v1": the decoder's version.
        std::string decoderVersion = "v3";
        // Recorded; every model runs on the CPU here.
        vd::ml::ComputeUnits computeUnits = vd::ml::ComputeUnits::cpuAndNeuralEngine;

        static LoadOptions defaults() { return LoadOptions(); }
    };

    struct Options {
        // A two-letter code of languageCodes().
        std::string language = "en";
        // Tokens per 35 s window; none: as many as the decoder holds.
        std::optional<int> maxNewTokens;
        // Scores of tokens already seen are divided by this (1: off).
        float repetitionPenalty = 1.0f;
        // No n-gram of this size repeats (below 1: off).
        int noRepeatNgram = 0;

        static Options defaults() { return Options(); }
    };

    // The text, the token ids, the time each stage took and the windows
    // whose speech ran past the decoder's room.
    using Result = CohereTranscriptionResult;

    // "en", "fr", "de", "es", "it", "pt", "nl", "pl", "el", "ar", "ja", "zh",
    // "vi", "ko".
    static std::vector<std::string> languageCodes();

    // Loads the encoder, the decoder of the chosen version and the
    // vocabulary. Throws for an unknown version, a missing decoder, a
    // decoder that keeps no external cache, an unreadable vocabulary and the
    // model layer's load errors.
    static std::shared_ptr<const CohereTranscribe> load(const LoadOptions& options);

    ~CohereTranscribe();
    CohereTranscribe(const CohereTranscribe&) = delete;
    CohereTranscribe& operator=(const CohereTranscribe&) = delete;

    // The decoder's cache slots (prompt plus tokens of one window).
    int cacheLength() const;

    // SAMPLES (16 kHz mono), at least 10 ms of them.
    Result transcribe(std::span<const float> samples, const Options& options = Options::defaults(),
                      const vd::exec::CancelToken& cancel = vd::exec::CancelToken()) const;

private:
    struct Impl;
    explicit CohereTranscribe(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vd::speech
