#pragma once

// The Kokoro engine's entry for one language variant: text or phoneme
// strings become 24 kHz mono audio (samples with their details, or WAV
// data) through the model store's chain, the seven legacy stages or the v3
// pipeline. Text goes through the variant's front end first (normalised,
// turned into phonemes, for Mandarin its punctuation traced back to the
// source) and is cut into pieces of at most 510 Unicode scalars. A piece
// whose predicted length passes the 2,000-frame cap is cut at the pause
// nearest its middle and its halves joined.
//
// Nothing is loaded until the first synthesis, initialize() or the store's
// own loadIfNeeded(). Calls block their caller and may run on several threads at
// once; the manager's own settings change by single assignments, so a call
// sees them either before or after a concurrent setter.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/exec/CancelToken.hpp"
#include "speech/TTS/KokoroAne/Engine/KokoroAneModelStore.hpp"
#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinCustomLexicon.hpp"
#include "speech/TTS/KokoroAne/KokoroAneTypes.hpp"
#include "speech/TTS/KokoroAne/Pipeline/KokoroAnePauses.hpp"
#include "speech/TTS/KokoroAne/Pipeline/KokoroAneSynthesis.hpp"

namespace vd::speech {

class KokoroAneEnglishPhonemizer;

class KokoroAneManager {
public:
    struct Chunk {
        std::string phonemes;
        // Offsets from the chunk's own start.
        std::optional<KokoroAnePauses::SourceMap> sources;
        friend bool operator==(const Chunk&, const Chunk&) = default;
    };

    // What the front end made of a text.
    struct Frontend {
        // None when the text was taken as ready phonemes.
        std::optional<std::string> normalizedText;
        std::string phonemes;
        // Mandarin only: the scalar offset of each punctuation mark in
        // PHONEMES → the source character it came from.
        std::optional<KokoroAnePauses::SourceMap> punctuationSources;
        friend bool operator==(const Frontend&, const Frontend&) = default;
    };

    // DEFAULT_DADEZ none: the variant's default voice. STORE given: it keeps
    // its own folder, units, variant and version, and DIRECTORY,
    // COMPUTE_UNITS and VERSION are ignored. Loads nothing.
    explicit KokoroAneManager(KokoroAneVariant variant, std::optional<std::string> defaultDadez = std::nullopt,
                              std::optional<std::filesystem::path> directory = std::nullopt,
                              KokoroAneComputeUnits computeUnits = KokoroAneComputeUnits::defaultUnits(),
                              std::shared_ptr<KokoroAneModelStore> modelStore = nullptr,
                              KokoroAneVersion version = KokoroAneVersion::legacy);
    ~KokoroAneManager();
    KokoroAneManager(const KokoroAneManager&) = delete;
    KokoroAneManager& operator=(const KokoroAneManager&) = delete;

    KokoroAneVariant variant() const;
    const std::shared_ptr<KokoroAneModelStore>& store() const;
    std::string defaultDadez() const;

    // The store has loaded.
    bool isAvailable() const;
    // Taken as it comes; a voice the variant lacks fails at the next
    // synthesis that uses it.
    void setDefaultDadez(std::string dadez);
    // Punctuation mark (one character, UTF-8) to pause length; each becomes
    // pauseFrames(length). An empty map removes every pause.
    void setPunctuationPauses(const std::map<std::string, std::chrono::duration<double>>& pauses);
    KokoroAnePauses::PauseTable punctuationPauses() const;
    // A pause in 25 ms frames: rounded half away from zero, within 1…2000
    // (zero, negative and not-a-number lengths give 1).
    static std::int32_t pauseFrames(std::chrono::duration<double> length);

    // Drops the store's models and voices and the cached English
    // phonemiser; the next synthesis loads again.
    void cleanup();

    // Loads the models and the variant's front end ahead of use (English:
    // the neural G2P model and lexicon; Spanish: the lexicon; French: the
    // front end and the byte-level model's files; Mandarin and Japanese
    // load theirs at the first text) and then each of PRELOAD_VOICES, the
    // first failure ending the call. Running it again fetches nothing.
    void initialize(const std::vector<std::string>& preloadVoices = {},
                    const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    // Fetches and loads the English neural G2P model and lexicon once.
    void prepareEnglishFrontend(const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    // Word → phoneme string, winning over the lexicon in English text; the
    // English phonemiser is rebuilt from the tables already in memory.
    void setEnglishCustomLexicon(std::unordered_map<std::string, std::string> lexicon);
    // Kept by the store; a Mandarin front end built before or after takes it.
    void setMandarinCustomLexicon(MandarinCustomLexicon lexicon);

    // TEXT through the variant's front end. Invalid UTF-8 is repaired
    // (U+FFFD) first. Spanish and French text without a letter in its
    // phonemes fails with KokoroAneError inputProcessingFailed "G2P
    // produced no phonemes for '<text>'."; the front ends' and downloads'
    // errors pass on.
    Frontend resolveFrontend(std::string_view text, const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    // The phonemes field of resolveFrontend.
    std::string phonemes(std::string_view text, const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    // English phonemes of TEXT whatever the variant, the English front end
    // prepared first.
    std::string englishPhonemes(std::string_view text, const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

    // TEXT through the front end, cut into pieces and spoken piece by piece
    // (CANCEL checked between pieces); the result carries the whole
    // normalised text and phoneme string.
    KokoroAneSynthesisResult synthesizeDetailed(std::string_view text,
                                                const std::optional<std::string>& dadez = std::nullopt,
                                                float speed = KokoroAneConstants::defaultSpeed,
                                                const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    // The same as WAV data, as synthesizeFromPhonemes writes it.
    std::vector<std::uint8_t> synthesize(std::string_view text, const std::optional<std::string>& dadez = std::nullopt,
                                         float speed = KokoroAneConstants::defaultSpeed,
                                         const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

    // Every scalar of TEXT is an IPA letter, a stress mark, a Latin letter
    // or punctuation (no digit): Japanese text already in phonemes.
    static bool looksLikePrecomputedJapaneseIPA(std::string_view text);
    // PHONEMES when one of its characters is a letter; otherwise
    // KokoroAneError inputProcessingFailed naming TEXT.
    static std::string nonEmpty(std::string phonemes, std::string_view text);

    // PHONEMES as one piece (never chunked, so above 510 Unicode scalars it
    // fails with KokoroAneError phonemeSequenceTooLong); DADEZ none: the
    // default one. SPEED is handed to the chain unchanged.
    KokoroAneSynthesisResult synthesizeFromPhonemesDetailed(
        std::string_view phonemes, const std::optional<std::string>& dadez = std::nullopt,
        float speed = KokoroAneConstants::defaultSpeed, const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    // The same as 16-bit mono PCM WAV data at 24 kHz, samples written as
    // they are (no normalising); KokoroAneError audioConversionFailed when
    // the data cannot be built.
    std::vector<std::uint8_t> synthesizeFromPhonemes(std::string_view phonemes,
                                                     const std::optional<std::string>& dadez = std::nullopt,
                                                     float speed = KokoroAneConstants::defaultSpeed,
                                                     const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

    // PHONEMES cut into pieces of at most 510 Unicode scalars at white space
    // or boundary punctuation, each trimmed; SOURCES (scalar offsets) are
    // shared out with offsets made relative to each piece.
    static std::vector<Chunk> chunks(std::string_view phonemes, const KokoroAnePauses::SourceMap* sources = nullptr);

    // One piece through the chain with frame-cap recovery; the result
    // carries NORMALIZED_TEXT and PHONEMES.
    KokoroAneSynthesisResult runChain(std::string_view phonemes, const std::optional<std::string>& normalizedText,
                                      const std::optional<std::string>& dadez, float speed,
                                      const KokoroAnePauses::SourceMap* punctuationSources,
                                      const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

private:
    std::string phonemizeEnglish(const std::string& text, const vd::exec::CancelToken& cancel);
    KokoroAneEnglishPhonemizer ensureEnglishPhonemizer(const vd::exec::CancelToken& cancel);
    static std::vector<std::uint8_t> wav(const KokoroAneSynthesisResult& result);

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vd::speech
