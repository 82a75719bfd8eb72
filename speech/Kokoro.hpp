#pragma once

// Kokoro speech in English, Mandarin, Japanese, Spanish or French: a speaker
// for one language brings the language's model set and text front end onto
// the machine, loads them once, and turns text, or a phoneme string
// (Kokoro's phoneme symbols, at most 510 of them), into 24 kHz mono audio:
// samples, the run's details, or 16-bit PCM WAV data.
//
//   vd::speech::KokoroSpeaker speaker;        // English, voice af_heart
//   speaker.prepare();                        // fetches what is missing, loads
//   auto wav = speaker.speakTextWav("Hello world.");
//   auto raw = speaker.speakWav("hˈɛloʊ");
//
// Text is normalised (numbers, dates and the like spelled out), turned into
// phonemes by the language's front end (a lexicon, rules and a neural model
// for unknown words), cut into pieces of at most 510 symbols and spoken
// piece by piece. A piece whose speech would run past 2,000 frames (50 s)
// is cut at the punctuation pause nearest its middle and its halves joined. Calls block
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
    // The text as the front end normalised it; none for phonemes spoken as
    // given.
    std::optional<std::string> normalizedText;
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
        // Further voices loaded by prepare(), so their first use waits for
        // nothing.
        std::vector<std::string> warmVoices;

        static Options defaults() { return Options(); }
    };
    // Receives the fraction of the download done, 0 to 1, from any thread.
    using Progress = std::function<void(double fraction)>;

    explicit KokoroSpeaker(Options options = Options::defaults());
    ~KokoroSpeaker();
    KokoroSpeaker(const KokoroSpeaker&) = delete;
    KokoroSpeaker& operator=(const KokoroSpeaker&) = delete;

    // Makes sure the model set is on disk (fetching what is missing) and
    // loads it with the chosen voice, the language's text front end (for
    // English the neural G2P model and lexicon, for Spanish the lexicon, for
    // French the lexicon and its neural model; Mandarin and Japanese fetch
    // theirs at the first text) and the warm voices. Later calls return at
    // once.
    void prepare(const Progress& progress = {}, const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    bool isPrepared() const;

    // Word → phoneme string, winning over the lexicon in English text.
    // Replaces the earlier set; may be given before prepare().
    void setEnglishPronunciations(std::map<std::string, std::string> pronunciations);
    // Word → pinyin syllables with tone digits ("chong2") or, after "@",
    // phonemes written directly, for Mandarin text. Throws when a syllable
    // cannot be read; may be given before prepare().
    void setMandarinPronunciations(const std::map<std::string, std::vector<std::string>>& pronunciations);

    // TEXT spoken. Invalid UTF-8 is repaired first; Spanish or French text
    // that gives no phonemes (punctuation only) fails naming it. Japanese
    // text written in phoneme symbols is spoken as it is.
    KokoroSpeech speakTextDetailed(std::string_view text, const std::optional<std::string>& voice = std::nullopt,
                                   float speed = 1.0F,
                                   const vd::exec::CancelToken& cancel = vd::exec::CancelToken()) const;
    std::vector<float> speakText(std::string_view text, const std::optional<std::string>& voice = std::nullopt,
                                 float speed = 1.0F,
                                 const vd::exec::CancelToken& cancel = vd::exec::CancelToken()) const;
    std::vector<std::uint8_t> speakTextWav(std::string_view text,
                                           const std::optional<std::string>& voice = std::nullopt, float speed = 1.0F,
                                           const vd::exec::CancelToken& cancel = vd::exec::CancelToken()) const;
    // The phonemes the speaker would speak for TEXT.
    std::string phonemesOf(std::string_view text, const vd::exec::CancelToken& cancel = vd::exec::CancelToken()) const;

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
