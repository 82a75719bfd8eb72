#pragma once

// Nemotron Transcribe Lite: a whole recording of 16 kHz mono samples into
// timed words. The log-mel spectrogram (the model set's own window and
// filter bank) is normalised per bin over the recording, the encoder runs
// over 48 s windows (40 s of core, 4 s of context on each side), the CTC
// head over windows of 600 encoder frames, and the head's greedy token ids
// (40 ms apart) join into words. With a speaker source, each word also gets
// the speaker active at its start.
//
// One recognition runs at a time per manager (a second call waits); a
// labelled call leaves the manager free while it waits for its diarizer.
// Errors are ASRError, the model layer's and the converter's, and
// vd::exec::CancelledError once the token is cancelled.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/exec/CancelToken.hpp"
#include "speech/ASR/NemotronTranscribeLite/NemotronTranscribeLiteModels.hpp"
#include "speech/ASR/NemotronTranscribeLite/NemotronTranscribeLiteResult.hpp"
#include "speech/Shared/AudioMelSpectrogram.hpp"
#include "speech/Shared/SpeakerProbabilitySource.hpp"

namespace vd::speech {

class NemotronTranscribeLiteManager {
public:
    // One window: it contributes frames START up to END and is fed frames
    // CONTEXT_START up to CONTEXT_END (mel frames for the encoder, encoder
    // frames for the CTC head).
    struct Window {
        std::int64_t start = 0;
        std::int64_t end = 0;
        std::int64_t contextStart = 0;
        std::int64_t contextEnd = 0;
        bool operator==(const Window&) const = default;
    };
    // The windows over FRAMES frames: cores of CORE frames with CONTEXT
    // frames on each side where the recording has them.
    static std::vector<Window> windows(std::int64_t frames, std::int64_t core, std::int64_t context);

    // Throws ASRError processingFailed when the tables are not 400 and
    // 32,896 values (load() never gives such a set).
    explicit NemotronTranscribeLiteManager(NemotronTranscribeLiteModels models);

    // downloadAndLoad, then a manager over the set.
    static std::unique_ptr<NemotronTranscribeLiteManager> load(
        vd::ml::ComputeUnits computeUnits, const DownloadProgressHandler& progressHandler = {},
        const std::filesystem::path& root = ModelLocation::defaultRoot(),
        const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

    const NemotronTranscribeLiteModels& models() const noexcept { return models_; }

    // Runs each model once on zeros.
    void warmup();

    // The file converted to 16 kHz mono, then transcribed.
    NemotronTranscribeLiteResult transcribe(const std::filesystem::path& audioFile,
                                            const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    // Words without speakers. Fewer than 320 samples throw invalidAudioData.
    NemotronTranscribeLiteResult transcribe(std::span<const float> audio,
                                            const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    // Words with speakers: DIARIZER runs on the executor while the
    // recogniser works. A failed transcription cancels and awaits it.
    NemotronTranscribeLiteResult transcribeWithSpeakers(std::span<const float> audio,
                                                        vd::ml::ComputeUnits diarizerComputeUnits,
                                                        SpeakerProbabilitySource& diarizer,
                                                        const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

    // The encoder frames of the whole recording, channel-major (1,280 rows
    // of n values), and n.
    std::pair<std::vector<float>, int> encode(std::span<const float> audio,
                                              const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    // 2n token ids, one per 40 ms.
    std::vector<int> runCtcHead(const std::vector<float>& states, int frames,
                                const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

    // FRAME_MAJOR (FRAMES x N_MELS) normalised per bin over its first VALID
    // frames, bin-major; frames from VALID on are zero.
    static std::vector<float> normalizePerFeature(std::span<const float> frameMajor, int frames, int valid, int nMels);
    // Greedy CTC collapse into (start seconds, text) words.
    static std::vector<std::pair<double, std::string>> greedyWords(std::span<const int> tokenIds,
                                                                   const std::vector<std::string>& vocabulary);

    // Category "NemotronTranscribeLiteManager".
    static const AppLogger& logger();

private:
    NemotronTranscribeLiteResult transcribeLocked(std::span<const float> audio, const vd::exec::CancelToken& cancel);

    std::mutex lock_;
    NemotronTranscribeLiteModels models_;
    AudioMelSpectrogram mel_;
};

}  // namespace vd::speech
