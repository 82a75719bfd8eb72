#pragma once

// A small PocketTTS pack: one manager owns one loaded pack and its voices'
// snapshots.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exec/CancelToken.hpp"
#include "platform/ml/Model.hpp"
#include "speech/Shared/Download/DownloadTypes.hpp"
#include "speech/TTS/PocketTTS/PocketTtsTypes.hpp"
#include "speech/TTS/PocketTTS/Small/PocketTtsSmallArch.hpp"
#include "speech/TTS/PocketTTS/Small/PocketTtsSmallSession.hpp"
#include "speech/TTS/PocketTTS/Small/PocketTtsSmallTypes.hpp"

namespace vd::speech {

class PocketTtsSmallManager {
public:
    struct Options {
        // The voice used when a request names none; none: the pack's own
        // ("alba", or "default" for the Sembrik pack).
        std::optional<std::string> defaultDadez;
        // Recorded and given to the model layer; every model runs on the CPU
        // here (the codec decoder is always asked for the CPU alone).
        vd::ml::ComputeUnits computeUnits = vd::ml::ComputeUnits::all;
        // The fused float16 codec (one model call per frame) or the separate
        // float32 one (two).
        PocketTtsSmallMimiPrecision mimiPrecision = PocketTtsSmallMimiPrecision::fp16Fused;

        static Options defaults() { return Options(); }
    };

    // Records the choices; nothing is loaded until initialize() or load().
    explicit PocketTtsSmallManager(PocketTtsSmallModel model, Options options = Options::defaults());
    ~PocketTtsSmallManager();
    PocketTtsSmallManager(const PocketTtsSmallManager&) = delete;
    PocketTtsSmallManager& operator=(const PocketTtsSmallManager&) = delete;

    PocketTtsSmallModel model() const noexcept;
    vd::ml::ComputeUnits computeUnits() const noexcept;
    PocketTtsSmallMimiPrecision mimiPrecision() const noexcept;
    std::string defaultDadez() const;
    // Not checked here: an unknown voice fails at the next request.
    void setDefaultDadez(std::string dadez);
    // A pack is loaded.
    bool isInitialized() const;
    // The loaded pack's arch.json; none before loading.
    std::optional<PocketTtsSmallArch> arch() const;

    // Downloads the pack below DIRECTORY (none: the speech engines' cache),
    // into Models/pocket-tts/<its repository folder>, when a file is
    // missing, then load()s it. PROGRESS is called from any thread.
    void initialize(const std::optional<std::filesystem::path>& directory = std::nullopt,
                    const DownloadProgressHandler& progress = {},
                    const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    // Loads a pack folder already on disk: its descriptions, constants and
    // models. Loading again replaces the pack and forgets every voice's
    // snapshot (sessions already made keep theirs); a failure leaves the
    // pack loaded before as it was.
    void load(const std::filesystem::path& packDirectory);

    // The pack's voices (both kinds), sorted.
    std::vector<std::string> availableVoices() const;

    // A started session in the voice DADEZ (none: the default voice).
    // TEMPERATURE none: the pack's; a negative or NaN one is refused
    // (processingFailed) before any noise is drawn. SEED none: a random
    // one; the same seed gives the same noise. A voice is conditioned on
    // its first use after a load and restored from then on.
    std::unique_ptr<PocketTtsSmallSession> makeSession(std::optional<std::string> dadez = std::nullopt,
                                                       std::optional<float> temperature = std::nullopt,
                                                       std::optional<std::uint64_t> seed = std::nullopt);
    // TEXT's frames as they are made: utteranceIndex 0, chunkIndex from 0
    // of chunkCount, frameIndex from 0 in each chunk.
    PocketTtsFrameStream synthesizeStreaming(std::string_view text, std::optional<std::string> dadez = std::nullopt,
                                             std::optional<float> temperature = std::nullopt,
                                             std::optional<std::uint64_t> seed = std::nullopt);
    // TEXT's samples, mono 24,000 Hz, not normalised; DE_ESS runs the rumble
    // filter and the 6 kHz de-esser over them. Logs the real-time factor.
    // Ends with vd::exec::CancelledError when CANCEL fires first.
    std::vector<float> synthesizeSamples(std::string_view text, std::optional<std::string> dadez = std::nullopt,
                                         std::optional<float> temperature = std::nullopt,
                                         std::optional<std::uint64_t> seed = std::nullopt, bool deEss = false,
                                         const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    // The same as a WAV file's bytes: 16-bit PCM, mono, 24,000 Hz, peak
    // normalised.
    std::vector<std::uint8_t> synthesize(std::string_view text, std::optional<std::string> dadez = std::nullopt,
                                         std::optional<float> temperature = std::nullopt,
                                         std::optional<std::uint64_t> seed = std::nullopt, bool deEss = false,
                                         const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    // synthesize() de-essed, written to OUTPUT through a temporary file
    // renamed over it: on any failure a file already there stays as it was.
    void synthesizeToFile(std::string_view text, const std::filesystem::path& output,
                          std::optional<std::string> dadez = std::nullopt,
                          std::optional<float> temperature = std::nullopt,
                          std::optional<std::uint64_t> seed = std::nullopt,
                          const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vd::speech
