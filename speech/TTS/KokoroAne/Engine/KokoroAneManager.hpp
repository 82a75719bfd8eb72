#pragma once

// The Kokoro engine's entry for one language variant: phoneme strings
// become 24 kHz mono audio (samples with their details, or WAV data)
// through the model store's chain, the seven legacy stages or the v3
// pipeline. A piece whose predicted length passes the 2,000-frame cap is
// cut at the pause nearest its middle and its halves joined.
//
// Nothing is loaded until the first synthesis (or the store's own
// loadIfNeeded). Calls block their caller and may run on several threads at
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
#include <vector>

#include "platform/exec/CancelToken.hpp"
#include "speech/TTS/KokoroAne/Engine/KokoroAneModelStore.hpp"
#include "speech/TTS/KokoroAne/KokoroAneTypes.hpp"
#include "speech/TTS/KokoroAne/Pipeline/KokoroAnePauses.hpp"
#include "speech/TTS/KokoroAne/Pipeline/KokoroAneSynthesis.hpp"

namespace vd::speech {

class KokoroAneManager {
public:
    struct Chunk {
        std::string phonemes;
        // Offsets from the chunk's own start.
        std::optional<KokoroAnePauses::SourceMap> sources;
        friend bool operator==(const Chunk&, const Chunk&) = default;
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
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vd::speech
