#pragma once

// Quenmar speech from English text or phonemes: the small English model in
// one of its published versions and precisions. A speaker brings the models
// and the English front end onto the machine, loads them once and turns
// text or a phoneme string into 24 kHz mono samples or 16-bit PCM WAV data,
// in one of the version's voices (1.0: af_heart; 1.2: af_heart,
// bf_isabella, am_puck, bm_fable; the "b" voices speak British English).
//
//   vd::speech::QuenmarSpeaker speaker;       // 1.2, 8-bit, af_heart
//   speaker.prepare();
//   auto samples = speaker.speakText("Hello world.");
//   auto raw = speaker.speak("hˈɛloʊ");
//
// Text is split into sentences, each normalised and turned into phonemes
// (a lexicon, then a neural model for unknown words). Long strings are cut
// into pieces of at most 510 symbols, each spoken with the noise seed plus
// its place, so the same call gives the same samples.
// Calls block their caller and may come from several threads. Errors are
// std::exceptions whose message begins "Quenmar "; a cancelled call ends
// with vd::exec::CancelledError.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exec/CancelToken.hpp"
#include "platform/ml/Model.hpp"

namespace vd::speech {

class QuenmarSpeaker {
public:
    struct Options {
        enum class Version { v1_0, v1_2 } version = Version::v1_2;
        enum class Precision { int8, fp32 } precision = Precision::int8;
        std::string voice = "af_heart";
        // Where models are kept; none: the speech engines' cache.
        std::optional<std::filesystem::path> modelsRoot;
        // cpuOnly or cpuAndNeuralEngine; the others are refused at prepare().
        vd::ml::ComputeUnits computeUnits = vd::ml::ComputeUnits::cpuAndNeuralEngine;

        static Options defaults() { return Options(); }
    };
    using Progress = std::function<void(double fraction)>;

    explicit QuenmarSpeaker(Options options = Options::defaults());
    ~QuenmarSpeaker();
    QuenmarSpeaker(const QuenmarSpeaker&) = delete;
    QuenmarSpeaker& operator=(const QuenmarSpeaker&) = delete;

    // Fetches what is missing and loads the models, the neural G2P model and
    // the American lexicon (the British one comes at a British voice's
    // first text). Later calls return at once.
    void prepare(const Progress& progress = {}, const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    bool isPrepared() const;

    // TEXT spoken, sentence by sentence, in VOICE's dialect.
    std::vector<float> speakText(std::string_view text, const std::optional<std::string>& voice = std::nullopt,
                                 float speed = 1.0F, std::uint64_t noiseSeed = 0,
                                 const vd::exec::CancelToken& cancel = vd::exec::CancelToken()) const;
    std::vector<std::uint8_t> speakTextWav(std::string_view text,
                                           const std::optional<std::string>& voice = std::nullopt, float speed = 1.0F,
                                           std::uint64_t noiseSeed = 0,
                                           const vd::exec::CancelToken& cancel = vd::exec::CancelToken()) const;
    // The phonemes TEXT gives in VOICE's dialect.
    std::string phonemesOf(std::string_view text, const std::optional<std::string>& voice = std::nullopt,
                           const vd::exec::CancelToken& cancel = vd::exec::CancelToken()) const;

    // VOICE none: the options' voice.
    std::vector<float> speak(std::string_view phonemes, const std::optional<std::string>& voice = std::nullopt,
                             float speed = 1.0F, std::uint64_t noiseSeed = 0,
                             const vd::exec::CancelToken& cancel = vd::exec::CancelToken()) const;
    std::vector<std::uint8_t> speakWav(std::string_view phonemes,
                                       const std::optional<std::string>& voice = std::nullopt, float speed = 1.0F,
                                       std::uint64_t noiseSeed = 0,
                                       const vd::exec::CancelToken& cancel = vd::exec::CancelToken()) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vd::speech
