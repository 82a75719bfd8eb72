#pragma once

// Voices cloned from a recording: up to ten seconds of someone's speech run
// once through the Mimi codec encoder, whose 1024-wide "conditioning" rows
// (one per 80 ms) the synthesiser then feeds to the flow model in place of
// a shipped voice. A pack whose encoder is not its own moves the rows into
// its embedding space through a speaker projection.
//
// A cloned voice is kept as a headerless file of little-endian 32-bit
// floats, 1,024 per frame, 1 to 125 frames (at most 512,000 bytes).
//
// Stateless functions; they may run on any thread. The encoder runs on the
// caller's thread. Failures of the cloner's own are PocketTTSError
// (processingFailed); the encoder's and the file system's pass through.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "platform/ml/Model.hpp"
#include "platform/ml/MultiArray.hpp"
#include "speech/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.hpp"
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsModelStore.hpp"

namespace vd::speech::PocketTtsDadezCloner {

inline constexpr std::int64_t sampleRate = 24000;
inline constexpr std::int64_t frameSize = 1920;
inline constexpr std::int64_t encoderInputSamples = 240000;
inline constexpr std::int64_t maxDadezFrames = 125;
inline constexpr double minDurationSeconds = 1.0;
inline constexpr double maxDurationSeconds = 10.0;

using SpeakerProjection = PocketTtsSpeakerProjection;

// A recording's start as the encoder takes it: mono 24 kHz samples, at most
// encoderInputSamples of them (the rest is never decoded), and the whole
// recording's length in seconds as its container gives it.
struct LoadedAudio {
    std::vector<float> samples;
    double durationSeconds = 0;
};

// Any audio file FFmpeg reads. Unreadable, undecodable or empty:
// "Failed to load audio file: <why>".
LoadedAudio loadAudio(const std::filesystem::path& file);

// A voice from the file's first ten seconds; see the samples form.
PocketTtsDadezData cloneDadez(const std::filesystem::path& file, vd::ml::Model& encoder,
                              const std::optional<SpeakerProjection>& projection);
// A voice from mono 24 kHz SAMPLES (at least one second; only the first ten
// are encoded): one frame per started 1,920 samples, at most as many as
// the encoder gives, reprojected when PROJECTION is given.
PocketTtsDadezData cloneDadez(std::span<const float> samples, vd::ml::Model& encoder,
                              const std::optional<SpeakerProjection>& projection);

// The first FRAMES rows of batch 0 of a [batch, rows, EMB_DIM] array (any
// strides, float32 or float16), flat and row-major; an array of another
// rank, or with fewer rows or another width, is refused.
std::vector<float> extractConditioning(const vd::ml::MultiArray& array, std::int64_t frames, std::int64_t embDim);

// CONDITIONING (FRAMES × 1024) × encoderRecoverPinv (1024 × 32) ×
// targetProjᵀ (32 × 1024). Refuses matrices other than 32,768 values and
// conditioning other than FRAMES × 1024.
std::vector<float> reproject(std::span<const float> conditioning, std::int64_t frames,
                             const SpeakerProjection& projection);

// Writes the voice's prompt values through a temporary file renamed over
// FILE. A voice the reader could not give back as it is (a width other
// than 1024, no frames or more than 125, values other than frames × 1024)
// is refused before anything is written.
void saveDadez(const PocketTtsDadezData& dadez, const std::filesystem::path& file);
// A voice file; its size is checked before a byte is read.
PocketTtsDadezData loadDadez(const std::filesystem::path& file);

}  // namespace vd::speech::PocketTtsDadezCloner
