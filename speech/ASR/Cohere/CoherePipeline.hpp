#pragma once

// Cohere Transcribe: loading a model set from folders the caller names,
// running the encoder over one 35 s window, greedy decoding with a
// cache-external decoder (the caches of its 8 layers go in and come back
// with every step), and transcription of one window or of audio of any
// length in overlapping windows whose token streams are joined.
//
//   auto mel = std::make_shared<CohereMelSpectrogram>(CohereMelSpectrogram::Config::cohere());
//   CoherePipeline pipeline(mel);
//   auto models = CoherePipeline::loadModels(dir, dir, dir, CoherePipeline::DecoderVariant::v3);
//   auto result = pipeline.transcribeLong(samples, models, CohereAsrConfig::Language::english,
//                                         std::nullopt, 1.3f, 3);
//
// A pipeline runs one transcription at a time (a second call waits); the
// loaded models may be shared by many pipelines. Errors are CohereAsrError,
// the model layer's vd::ml::ModelError, file and JSON errors as they come,
// and vd::exec::CancelledError when the token is cancelled.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exec/CancelToken.hpp"
#include "platform/ml/Model.hpp"
#include "speech/ASR/Cohere/CohereAsrConfig.hpp"
#include "speech/ASR/Cohere/CohereMelSpectrogram.hpp"
#include "speech/ASR/Cohere/CohereTranscriptionResult.hpp"

namespace vd::speech {

class CoherePipeline {
public:
    using Language = CohereAsrConfig::Language;
    // Token pieces by vocabulary id.
    using Vocabulary = std::map<int, std::string>;

    class DecoderVariant {
    public:
        enum Case : int { v3, v2, v1 };
        constexpr DecoderVariant(Case value) : value_(value) {}
        constexpr operator Case() const { return value_; }

        // "v3", "v2", "v1".
        std::string_view name() const;
        static std::optional<DecoderVariant> fromName(std::string_view name);
        // The compiled decoder's folder name.
        std::string_view compiledFileName() const;
        // v3 and v2 take a mask of one value per cache slot; v1 one that
        // grows by a value per step.
        bool usesStaticSelfMask() const { return value_ != v1; }

        friend constexpr bool operator==(DecoderVariant a, DecoderVariant b) { return a.value_ == b.value_; }
        friend constexpr bool operator==(DecoderVariant a, Case b) { return a.value_ == b; }

    private:
        Case value_;
    };

    // A loaded model set; copies share the models.
    struct LoadedModels {
        std::shared_ptr<vd::ml::Model> encoder;
        std::shared_ptr<vd::ml::Model> decoder;
        std::shared_ptr<const Vocabulary> vocabulary;
        DecoderVariant decoderVariant = DecoderVariant::v3;
        // Cache slots N: prompt plus generated tokens.
        int cacheLength = 0;
        // The caches' and masks' number format.
        vd::ml::DataType cacheDataType = vd::ml::DataType::float16;
        vd::ml::ComputeUnits encoderComputeUnits = vd::ml::ComputeUnits::cpuAndNeuralEngine;
        vd::ml::ComputeUnits decoderComputeUnits = vd::ml::ComputeUnits::cpuAndNeuralEngine;
    };

    static constexpr vd::ml::ComputeUnits defaultEncoderComputeUnits = vd::ml::ComputeUnits::cpuAndNeuralEngine;
    static constexpr vd::ml::ComputeUnits defaultDecoderComputeUnits = vd::ml::ComputeUnits::cpuAndNeuralEngine;

    using TranscriptionResult = CohereTranscriptionResult;

    // The features every window is brought to, and the encoder frames they
    // give.
    static constexpr int melFrames = 3500;
    static constexpr int encoderFrames = 438;
    static constexpr int promptLength = 10;
    static constexpr float maskBlocked = -10000.0f;

    // Throws CohereAsrError invalidInput when MEL is null or gives another
    // number of bins than the encoder's 128.
    explicit CoherePipeline(std::shared_ptr<const CohereMelSpectrogram> mel);

    // Loads "cohere_encoder.mlmodelc" from ENCODER_DIR, the variant's
    // decoder from DECODER_DIR and "vocab.json" from VOCAB_DIR, and reads
    // the decoder's cache length and number format. Compute units: the
    // encoder's or decoder's own, else COMPUTE_UNITS, else CPU and Neural
    // Engine.
    static LoadedModels loadModels(const std::filesystem::path& encoderDir, const std::filesystem::path& decoderDir,
                                   const std::filesystem::path& vocabDir, DecoderVariant decoderVariant,
                                   std::optional<vd::ml::ComputeUnits> computeUnits = std::nullopt,
                                   std::optional<vd::ml::ComputeUnits> encoderComputeUnits = std::nullopt,
                                   std::optional<vd::ml::ComputeUnits> decoderComputeUnits = std::nullopt);
    // "cpu-only", "cpu-gpu", "all", "cpu-ane".
    static std::string describe(vd::ml::ComputeUnits units);
    // The decoder's cache slots, from its "k_cache_0" (and, for v3 and v2,
    // "attention_mask"); PATH names it in messages.
    static int probeCacheLength(const vd::ml::Model& decoder, DecoderVariant variant, const std::string& path);
    // The largest size FEATURE accepts in DIMENSION: the largest enumerated
    // shape's, a range's upper end, else the declared (or default) shape's;
    // 0 for a dimension it does not have.
    static std::int64_t maxExtent(const vd::ml::FeatureDescription& feature, int dimension);
    // The pieces of VOCAB_DIR/vocab.json by id (keys that are no decimal
    // integer are skipped).
    static Vocabulary loadVocabulary(const std::filesystem::path& vocabDir);

    // One window: audio past 35 s is left out (a warning says so). With
    // MAX_NEW_TOKENS absent each window may fill the decoder's slots; a
    // REPETITION_PENALTY of 1 and a NO_REPEAT_NGRAM below 1 turn those rules
    // off.
    TranscriptionResult transcribe(std::span<const float> audio, const LoadedModels& models, Language language,
                                   std::optional<int> maxNewTokens, float repetitionPenalty, int noRepeatNgram,
                                   const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    // Any length, in 35 s windows 30 s apart.
    TranscriptionResult transcribeLong(std::span<const float> audio, const LoadedModels& models, Language language,
                                       std::optional<int> maxNewTokens, float repetitionPenalty, int noRepeatNgram,
                                       const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

    // PREFIX then SUFFIX, the longest run shared by PREFIX's last and
    // SUFFIX's first WINDOW_TOKENS tokens kept once when it has at least
    // MIN_MATCH tokens and lies within that reach.
    static std::vector<int> mergeTokenStreams(const std::vector<int>& prefix, const std::vector<int>& suffix,
                                              int windowTokens, int minMatch);

    // max(1, min(S, ceil(featureLength * encoderFrames / melFrames))).
    static int encoderValidFrames(int featureLength, int encoderSeqLen, int melFrames, int encoderFrames);
    // [1, 1, 1, S]: 0, and maskBlocked from index ENCODER_VALID on.
    static vd::ml::MultiArray buildCrossAttentionMask(int encoderSeqLen, int encoderValid, vd::ml::DataType dtype);
    // Static: [1, 1, 1, LENGTH], open at 0 … STEP. Growing: STEP + 1 zeros.
    static vd::ml::MultiArray buildSelfAttentionMask(int step, int length, bool useStatic, vd::ml::DataType dtype);
    static void zeroFill(vd::ml::MultiArray& array);
    // The scores in storage order.
    static std::vector<float> copyLogitsFloat32(const vd::ml::MultiArray& logits);
    // Each distinct id of HISTORY: a score >= 0 divided by PENALTY, a
    // negative one multiplied by it.
    static void applyRepetitionPenalty(std::vector<float>& scores, std::span<const int> history, float penalty);
    // Bans (-1e9) every token that would repeat an N-gram of HISTORY.
    static void applyNoRepeatNgram(std::vector<float>& scores, std::span<const int> history, int n);
    // The byte of a piece "<0xNN>".
    static std::optional<std::uint8_t> parseByteFallback(std::string_view piece);
    // The text of TOKENS: control ids and "<|…|>" pieces left out, byte
    // pieces joined as UTF-8, "▁" as a space, trimmed.
    static std::string convertTokensToText(std::span<const int> tokens, const Vocabulary& vocabulary);

private:
    struct DecodeOutput {
        std::vector<int> tokens;
        bool hitCap = false;
    };
    struct WindowResult {
        DecodeOutput decode;
        double encoderSeconds = 0;
        double decoderSeconds = 0;
    };

    WindowResult decodeWindow(std::span<const float> window, const LoadedModels& models, Language language,
                              std::optional<int> maxNewTokens, float repetitionPenalty, int noRepeatNgram,
                              const vd::exec::CancelToken& cancel);
    std::pair<vd::ml::MultiArray, int> runEncoder(const std::vector<std::vector<float>>& paddedMel, int featureLength,
                                                  vd::ml::Model& encoder);
    DecodeOutput decodeCacheExternal(const vd::ml::MultiArray& encoderHidden, int encoderValidFrames, Language language,
                                     int maxNewTokens, float repetitionPenalty, int noRepeatNgram,
                                     vd::ml::Model& decoder, int cacheLength, vd::ml::DataType cacheDType,
                                     bool useStaticSelfMask, std::size_t vocabularySize,
                                     const vd::exec::CancelToken& cancel);

    std::mutex lock_;
    std::shared_ptr<const CohereMelSpectrogram> melExtractor_;
};

}  // namespace vd::speech
