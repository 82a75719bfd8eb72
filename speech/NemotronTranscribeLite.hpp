#pragma once

// Offline transcription of whole recordings into timed words with Nemotron
// Transcribe Lite, with speaker labels when a diarizer is given: a model set
// fetched into the model cache and loaded once, shared by every caller.
//
//   auto recogniser = vd::speech::NemotronTranscribeLite::load();
//   auto result = recogniser->transcribe(samples16kMono);
//   for (const auto& turn : result.turns()) …   // turn.speaker, turn.start, turn.text()
//   double speed = result.rtfx();
//
// Calls from several threads are safe and take turns on the models. Errors
// are std::exceptions with a readable message ("ASR processing failed: …",
// the model hub's vd::net::NetError for transport), and
// vd::exec::CancelledError once the token is cancelled.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "platform/exec/CancelToken.hpp"
#include "platform/ml/Model.hpp"
#include "speech/ASR/NemotronTranscribeLite/NemotronTranscribeLiteResult.hpp"
#include "speech/Shared/SpeakerProbabilitySource.hpp"

namespace vd::speech {

class NemotronTranscribeLite {
public:
    struct Options {
        // Where models are kept; none: the speech package's model cache.
        std::optional<std::filesystem::path> modelsRoot;
        // Recorded; every model runs on the CPU here.
        vd::ml::ComputeUnits computeUnits = vd::ml::ComputeUnits::cpuAndNeuralEngine;
        // Labels each word with a speaker; none gives words without.
        std::shared_ptr<SpeakerProbabilitySource> diarizer;
        vd::ml::ComputeUnits diarizerComputeUnits = vd::ml::ComputeUnits::cpuAndNeuralEngine;

        static Options defaults() { return Options(); }
    };
    // The fraction fetched and loaded, 0 to 1, from any thread.
    using Progress = std::function<void(double fraction)>;

    // Fetches the files that are missing and loads them; a load that fails
    // on cached files fetches them once more.
    static std::shared_ptr<const NemotronTranscribeLite> load(
        const Options& options = Options::defaults(), const Progress& progress = {},
        const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

    ~NemotronTranscribeLite();
    NemotronTranscribeLite(const NemotronTranscribeLite&) = delete;
    NemotronTranscribeLite& operator=(const NemotronTranscribeLite&) = delete;

    // SAMPLES (16 kHz mono), at least 20 ms of them.
    NemotronTranscribeLiteResult transcribe(std::span<const float> samples,
                                            const vd::exec::CancelToken& cancel = vd::exec::CancelToken()) const;
    // Any audio file the media layer reads.
    NemotronTranscribeLiteResult transcribeFile(const std::filesystem::path& file,
                                                const vd::exec::CancelToken& cancel = vd::exec::CancelToken()) const;

private:
    struct Impl;
    explicit NemotronTranscribeLite(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vd::speech
