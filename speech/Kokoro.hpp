#pragma once

// Kokoro speech from phonemes: a speaker for one language brings the
// language's model set onto the machine, loads it once, and turns a phoneme
// string (Kokoro's phoneme symbols, at most 510 of them) into 24 kHz mono
// audio: samples, the run's details, or 16-bit PCM WAV data.
//
//   vd::speech::KokoroSpeaker speaker;        // English, voice af_heart
//   speaker.prepare();                        // fetches what is missing, loads
//   auto wav = speaker.speakWav("hˈɛloʊ");
//
// A piece whose speech would run past 2,000 frames (50 s) is cut at the
// punctuation pause nearest its middle and its halves joined. Calls block
// their caller and may come from several threads; the models load once.
// Errors are std::exceptions whose message names the engine ("KokoroAne
// …"); a cancelled call ends with vd::exec::CancelledError.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exec/CancelToken.hpp"

namespace vd::speech {

// One synthesis with what it came from.
struct KokoroSpeech {
    std::vector<float> samples;
    int sampleRate = 24000;
    // The model ids, id 0 at both ends, and the frames (25 ms) each got.
    std::vector<std::int32_t> inputIds;
    std::vector<std::int32_t> predictedDurations;
    long long acousticFrames = 0;
    std::string phonemes;
    // Milliseconds spent in the models, all stages together.
    double modelMilliseconds = 0;
    bool usedFastVocoder = false;
};

class KokoroSpeaker {
public:
    struct Options {
        enum class Language { english, mandarin, japanese, spanish, french } language = Language::english;
        // The seven-stage set, or the pinned v3 set (English, Mandarin and
        // Japanese only).
        enum class Version { legacy, v3 } version = Version::legacy;
        // A voice of the language ("af_heart", "zf_001", …); none: the
        // language's default.
        std::optional<std::string> voice;
        // Where models are kept; none: the speech engines' cache.
        std::optional<std::filesystem::path> modelsRoot;
        // Which processors each stage may use; recorded, every stage runs
        // on the CPU here. v3 takes automatic and the two tail routings.
        enum class ComputeUnits {
            automatic,
            allNeuralEngine,
            cpuAndGpu,
            cpuOnly,
            neuralEngineTailGpu,
            neuralEngineTailCpu,
        } computeUnits = ComputeUnits::automatic;
        // Pause lengths for punctuation marks (one character each).
        std::map<std::string, std::chrono::duration<double>> punctuationPauses;

        static Options defaults() { return Options(); }
    };
    // Receives the fraction of the download done, 0 to 1, from any thread.
    using Progress = std::function<void(double fraction)>;

    explicit KokoroSpeaker(Options options = Options::defaults());
    ~KokoroSpeaker();
    KokoroSpeaker(const KokoroSpeaker&) = delete;
    KokoroSpeaker& operator=(const KokoroSpeaker&) = delete;

    // Makes sure the model set is on disk (fetching what is missing) and
    // loads it with the chosen voice. Later calls return at once.
    void prepare(const Progress& progress = {}, const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    bool isPrepared() const;

    // VOICE none: the options' voice. SPEED 1 is the model's own pace.
    std::vector<float> speak(std::string_view phonemes, const std::optional<std::string>& voice = std::nullopt,
                             float speed = 1.0F, const vd::exec::CancelToken& cancel = vd::exec::CancelToken()) const;
    KokoroSpeech speakDetailed(std::string_view phonemes, const std::optional<std::string>& voice = std::nullopt,
                               float speed = 1.0F, const vd::exec::CancelToken& cancel = vd::exec::CancelToken()) const;
    std::vector<std::uint8_t> speakWav(std::string_view phonemes,
                                       const std::optional<std::string>& voice = std::nullopt, float speed = 1.0F,
                                       const vd::exec::CancelToken& cancel = vd::exec::CancelToken()) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vd::speech
