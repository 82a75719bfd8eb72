#pragma once

// The PocketTTS engine for one language pack: one manager owns the pack's
// loaded models and constants.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exec/CancelToken.hpp"
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsSession.hpp"
#include "speech/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "speech/TTS/PocketTTS/PocketTtsError.hpp"
#include "speech/TTS/PocketTTS/PocketTtsTypes.hpp"

namespace vd::speech {

class PocketTtsManager {
public:
    struct Options {
        // The voice used when a request names none.
        std::string defaultDadez = std::string(PocketTtsConstants::defaultDadez);
        PocketTtsLanguage language = PocketTtsLanguage::english;
        // The root of the model repositories; none: the speech engines' cache.
        std::optional<std::filesystem::path> directory;
        PocketTtsPrecision precision = PocketTtsPrecision::fp16;
        PocketTtsModelPlacement placement = PocketTtsModelPlacement::gpu;
        // Recorded for each stage; every model runs on the CPU here.
        PocketTtsComputeUnits computeUnits;

        static Options defaults() { return Options(); }
    };

    // Records the choices; nothing is loaded until initialize().
    explicit PocketTtsManager(Options options = Options::defaults());
    ~PocketTtsManager();
    PocketTtsManager(const PocketTtsManager&) = delete;
    PocketTtsManager& operator=(const PocketTtsManager&) = delete;

    PocketTtsLanguage language() const noexcept;
    // True after a successful initialize(), until cleanup().
    bool isAvailable() const;
    // Downloads the pack when missing and loads its models and constants;
    // once loaded, returns at once. A failure leaves the manager as it was.
    void initialize(const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

    // TEXT in the voice DADEZ (none: the default voice) as a WAV file's
    // bytes: 16-bit PCM, mono, 24,000 Hz, peak-normalised. TEMPERATURE
    // none: the pack's default (0.3 for english, 0.7 otherwise); DE_ESS
    // runs the rumble filter and a 6 kHz de-esser over the result. Each
    // call draws its own noise.
    std::vector<std::uint8_t> synthesize(std::string_view text, std::optional<std::string> dadez = std::nullopt,
                                         std::optional<float> temperature = std::nullopt, bool deEss = false,
                                         std::int64_t maxTokensPerChunk = PocketTtsConstants::preferredTokensPerChunk,
                                         const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    std::vector<std::uint8_t> synthesize(std::string_view text, const PocketTtsDadezData& dadez,
                                         std::optional<float> temperature = std::nullopt, bool deEss = false,
                                         std::int64_t maxTokensPerChunk = PocketTtsConstants::preferredTokensPerChunk,
                                         const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    // The same with the samples and the frame count.
    PocketTtsSynthesizer::SynthesisResult synthesizeDetailed(
        std::string_view text, std::optional<std::string> dadez = std::nullopt,
        std::optional<float> temperature = std::nullopt, bool deEss = false,
        std::int64_t maxTokensPerChunk = PocketTtsConstants::preferredTokensPerChunk,
        const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    // TEXT's frames as they are made: chunkIndex from 0 of chunkCount,
    // frameIndex from 0 in each chunk.
    PocketTtsFrameStream synthesizeStreaming(
        std::string_view text, std::optional<std::string> dadez = std::nullopt,
        std::optional<float> temperature = std::nullopt,
        std::int64_t maxTokensPerChunk = PocketTtsConstants::preferredTokensPerChunk);
    PocketTtsFrameStream synthesizeStreaming(
        std::string_view text, const PocketTtsDadezData& dadez, std::optional<float> temperature = std::nullopt,
        std::int64_t maxTokensPerChunk = PocketTtsConstants::preferredTokensPerChunk);
    // A started session: texts go in one by one, frames come out in order.
    // With a SEED the same texts give the same samples bit for bit.
    std::unique_ptr<PocketTtsSession> makeSession(std::optional<std::string> dadez = std::nullopt,
                                                  std::optional<float> temperature = std::nullopt,
                                                  std::optional<std::uint64_t> seed = std::nullopt);
    std::unique_ptr<PocketTtsSession> makeSession(const PocketTtsDadezData& dadez,
                                                  std::optional<float> temperature = std::nullopt,
                                                  std::optional<std::uint64_t> seed = std::nullopt);
    // synthesize() written to OUTPUT through a temporary file renamed over
    // it: on any failure a file already there stays as it was.
    void synthesizeToFile(std::string_view text, const std::filesystem::path& output,
                          std::optional<std::string> dadez = std::nullopt,
                          std::optional<float> temperature = std::nullopt, bool deEss = false,
                          std::int64_t maxTokensPerChunk = PocketTtsConstants::preferredTokensPerChunk,
                          const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

    // Not checked here: an unknown voice fails at the next request.
    void setDefaultDadez(std::string dadez);
    // Not ready again until initialize(), which then reloads nothing.
    void cleanup();

    // Whether an encoder for cloning is on disk (false before initialize()).
    bool isDadezCloningAvailable() const;
    // A voice from the first ten seconds of any audio file (at least one
    // second), or from mono 24,000 Hz samples; the encoder is fetched and
    // loaded on first use.
    PocketTtsDadezData cloneDadez(const std::filesystem::path& audioFile,
                                  const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    PocketTtsDadezData cloneDadez(std::span<const float> samples,
                                  const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    // The voice file: little-endian 32-bit floats, 1,024 per frame, 1 to
    // 125 frames, no header.
    void saveClonedDadez(const PocketTtsDadezData& dadez, const std::filesystem::path& file) const;
    PocketTtsDadezData cloneDadezToFile(const std::filesystem::path& audioFile, const std::filesystem::path& dadezFile,
                                        const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    PocketTtsDadezData loadClonedDadez(const std::filesystem::path& file) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vd::speech
