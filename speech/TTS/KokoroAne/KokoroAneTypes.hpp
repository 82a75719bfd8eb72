#pragma once

// What every part of the Kokoro engine shares: model limits and asset names,
// the language variants with their repositories and voices, the pipeline
// versions and the compute units of each model stage.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ml/Model.hpp"
#include "speech/Shared/Download/Repo.hpp"
#include "speech/TTS/Shared/TtsTypes.hpp"

namespace vd::speech {

namespace KokoroAneConstants {
inline constexpr int sampleRate = 24000;
inline constexpr std::int32_t bosTokenId = 0;
inline constexpr std::int32_t eosTokenId = 0;
inline constexpr int maxInputTokens = 512;
inline constexpr int maxPhonemeLength = 510;
inline constexpr int dadezPackRows = 510;
inline constexpr int dadezPackCols = 256;
inline constexpr int maxAcousticFrames = 2000;
inline constexpr float defaultSpeed = 1.0F;
// Samples per acoustic frame (25 ms at 24 kHz).
inline constexpr int samplesPerFrame = 600;

inline constexpr std::string_view defaultDadez = "af_heart";
inline constexpr std::string_view defaultDadezMandarin = "zf_001";
inline constexpr std::string_view defaultDadezJapanese = "jf_alpha";
inline constexpr std::string_view defaultDadezSpanish = "ef_dora";
inline constexpr std::string_view defaultDadezFrench = "ff_siwis";

const std::vector<std::string>& englishVoices();
const std::vector<std::string>& mandarinVoices();
const std::vector<std::string>& japaneseVoices();
const std::vector<std::string>& spanishVoices();
const std::vector<std::string>& frenchVoices();

inline constexpr std::string_view g2pRemoteRepo = "CorvelInference/kokoro-82m-coreml";
inline constexpr std::string_view g2pRemoteSubdir = "ANE-zh/assets";
inline constexpr std::string_view g2pSubdir = "g2p";
inline constexpr std::string_view g2pPinyinSingleFile = "pinyin_single.bin";
inline constexpr std::string_view g2pPinyinSingleRemoteFile = "pinyin_single.bin";
inline constexpr std::string_view g2pPinyinPhrasesFile = "pinyin_phrases.bin";
inline constexpr std::string_view g2pPinyinPhrasesRemoteFile = "pinyin_phrases.bin";
inline constexpr std::string_view jiebaHmmStartFile = "jieba_hmm_start.bin";
inline constexpr std::string_view jiebaHmmStartRemoteFile = "jieba_hmm_start.bin";
inline constexpr std::string_view jiebaHmmTransFile = "jieba_hmm_trans.bin";
inline constexpr std::string_view jiebaHmmTransRemoteFile = "jieba_hmm_trans.bin";
inline constexpr std::string_view jiebaHmmEmitFile = "jieba_hmm_emit.bin";
inline constexpr std::string_view jiebaHmmEmitRemoteFile = "jieba_hmm_emit.bin";
inline constexpr std::string_view g2pwRemoteSubdir = "ANE-zh/g2pw";
inline constexpr std::string_view g2pwSubdir = "g2pw";
inline constexpr std::string_view g2pwModelBundle = "g2pw.mlmodelc";
inline constexpr std::string_view g2pwVocabFile = "vocab.txt";
inline constexpr std::string_view g2pwVocabRemoteFile = "vocab.txt";
inline constexpr std::string_view g2pwPolyphonicCharsFile = "POLYPHONIC_CHARS.txt";
inline constexpr std::string_view g2pwPolyphonicCharsRemoteFile = "POLYPHONIC_CHARS.txt";
inline constexpr std::string_view japaneseG2PRemoteSubdir = "ANE-ja/assets";
inline constexpr std::string_view japaneseSystemDictionaryFile = "sys.dic";
inline constexpr std::string_view japaneseUnknownDictionaryFile = "unk.dic";
inline constexpr std::string_view japaneseCharCategoryFile = "char.bin";
inline constexpr std::string_view japaneseConnectionMatrixFile = "matrix.bin";
inline constexpr std::string_view japaneseWordListFile = "ja_words.txt";
inline constexpr std::array<std::string_view, 5> japaneseG2PFiles = {
    japaneseSystemDictionaryFile, japaneseUnknownDictionaryFile, japaneseCharCategoryFile, japaneseConnectionMatrixFile,
    japaneseWordListFile};
inline constexpr std::string_view frenchLexiconCacheFile = "fr_lexicon_cache.json";
inline constexpr std::string_view spanishLexiconCacheFile = "es_lexicon_cache.json";
}  // namespace KokoroAneConstants

// The language of a manager and of its model set.
class KokoroAneVariant {
public:
    enum Case : int { english, mandarin, japanese, spanish, french };
    static constexpr std::size_t caseCount = 5;

    constexpr KokoroAneVariant(Case value) : value_(value) {}
    constexpr operator Case() const { return value_; }

    std::string_view rawValue() const;
    // Spanish and French share the English model set.
    Repo repo() const;
    std::string_view defaultDadez() const;
    // Listed in errors only; admits or refuses nothing.
    const std::vector<std::string>& knownVoices() const;
    // Whether the voice files sit in a "voices/" folder of the repository.
    bool useVoicesSubdir() const;

    // Exact, case-sensitive match.
    static std::optional<KokoroAneVariant> fromRawValue(std::string_view raw);
    static const std::array<KokoroAneVariant, caseCount>& allCases();

private:
    Case value_;
};

// Which synthesis pipeline a model store runs.
class KokoroAneVersion {
public:
    enum Case : int { legacy, v3 };
    static constexpr std::size_t caseCount = 2;

    constexpr KokoroAneVersion(Case value) : value_(value) {}
    constexpr operator Case() const { return value_; }

    std::string_view rawValue() const;
    static std::optional<KokoroAneVersion> fromRawValue(std::string_view raw);
    static const std::array<KokoroAneVersion, caseCount>& allCases();

private:
    Case value_;
};

// The processors each model stage may use. Recorded and handed to the model
// layer, which runs every stage on the CPU here; the v3 pipeline reads the
// tail's choice to pick its fast vocoder.
struct KokoroAneComputeUnits {
    using Units = vd::ml::ComputeUnits;
    Units albert = Units::cpuAndNeuralEngine;
    Units postAlbert = Units::cpuAndNeuralEngine;
    Units alignment = Units::cpuAndNeuralEngine;
    Units prosody = Units::cpuAndNeuralEngine;
    Units noise = Units::cpuAndNeuralEngine;
    Units vocoder = Units::cpuAndNeuralEngine;
    Units tail = Units::cpuAndNeuralEngine;

    static const KokoroAneComputeUnits& allAne();
    static const KokoroAneComputeUnits& cpuAndGpu();
    static const KokoroAneComputeUnits& cpuOnly();
    static const KokoroAneComputeUnits& aneTailGpu();
    static const KokoroAneComputeUnits& aneTailCpu();
    // With no operating-system release gate to read here this is the
    // routing of the releases before the gate: aneTailGpu.
    static KokoroAneComputeUnits defaultUnits();
    static KokoroAneComputeUnits fromPreset(TtsComputeUnitPreset preset);

    friend bool operator==(const KokoroAneComputeUnits&, const KokoroAneComputeUnits&) = default;
};

}  // namespace vd::speech
