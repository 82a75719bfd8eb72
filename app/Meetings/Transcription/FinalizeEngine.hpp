#pragma once

// The final pass over a stopped meeting: each whole track is diarized
// offline, its speaker segments become turns with speaker keys (the user at
// the microphone "mic", other people in the room "room_<n>", far-end voices
// "final_<id>"), every turn is transcribed again, microphone text that only
// echoes the far end is dropped, the live speaker keys are mapped onto the
// final ones (a far-end voice heard live keeps its live key, so its number
// and colour stay what the user saw), and a mix of both tracks is written
// beside the microphone track.
//
// The type-level functions are the pieces of that pass that keep no state:
// reading a track as 16 kHz mono, loudness balancing and the mixdown, and
// the turn and speaker bookkeeping. The meeting export and the benchmark
// use some of them too.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/Meetings/MeetingInterfaces.hpp"
#include "app/Meetings/Transcription/TranscriptionInterfaces.hpp"

namespace vd::speech {
struct DiarizedSegment;
}  // namespace vd::speech

namespace vd::media {
class AudioFile;
class PcmBuffer;
}  // namespace vd::media

namespace vd::app {

class LoadedModels;
class SpooledTrack;

// The final pass's own failures (domain "FinalizeEngine"); reading and
// writing errors of the media layer and the WAV writer pass through as
// they are.
class FinalizeEngineError : public std::runtime_error {
public:
    enum class Code {
        modelFailedToLoad = 1,      // "ASR model failed to load"
        readBufferUnavailable = 2,  // "Can't allocate read buffer"
        conversionUnavailable = 3,  // "Can't convert " + file name
        recognitionFailed = 4,      // "Speech recognition failed: " + why
    };
    static constexpr const char* domain = "FinalizeEngine";
    FinalizeEngineError(Code code, const std::string& description) : std::runtime_error(description), code_(code) {}
    static FinalizeEngineError readBufferUnavailable() {
        return {Code::readBufferUnavailable, "Can't allocate read buffer"};
    }
    Code code() const noexcept { return code_; }

private:
    Code code_;
};

class FinalizeEngine : public MeetingFinalizer {
public:
    using Result = FinalPassResult;

    static constexpr int kSampleRate = 16000;

    // A track at or below this RMS counts as silent.
    static constexpr float kSilentTrack = 0.001f;
    // A microphone turn over which the call's track is at least this loud
    // (RMS, about -34 dBFS), and which is both more than 20 dB quieter than
    // the call and quieter than the live transcript's quiet gate, is what
    // the echo canceller left of the call, not words of the user: a
    // loudspeaker's echo the canceller has not yet learnt comes out 25 to
    // 30 dB down, garbled into words of its own. A user speaking softly over
    // the call is louder than the gate, and a quiet call says nothing of it.
    static constexpr double kFarEndSpeaking = 0.02;
    static constexpr double kResidueShare = 0.1;
    // Whether MIC, a microphone turn's samples, is such a leftover of
    // FAR_END, the call's track over the same moments.
    static bool isEchoResidue(const std::vector<float>& mic, const std::vector<float>& farEnd);
    // The offline diarizer's cut distance for meetings: one voice is split
    // in two less often than at the package's 0.6.
    static constexpr double kClusteringThreshold = 0.8;

    // Builds its own recogniser (nothing loaded) over MODELS (shared with
    // the program's other users; none: a cache of its own) and its own
    // offline diarizer.
    explicit FinalizeEngine(std::shared_ptr<LoadedModels> models = nullptr);
    ~FinalizeEngine() override;
    FinalizeEngine(const FinalizeEngine&) = delete;
    FinalizeEngine& operator=(const FinalizeEngine&) = delete;

    // The whole pass; blocking. The microphone's track is diarized on a
    // task of the executor while the far end's track is diarized and its
    // turns are recognised here; the result is what one step after the
    // other would give. Writes
    // nothing but the mix. Throws the reading and mix errors of the tracks,
    // FinalizeEngineError(modelFailedToLoad) when the speech model does not
    // prepare, and vd::exec::CancelledError when the calling thread's token
    // is cancelled.
    Result run(const std::filesystem::path& micURL, const std::filesystem::path& systemURL, const std::string& model,
               const std::map<std::string, std::vector<float>>& liveSpeakerEmbeddings) override;

    // --- Reading tracks and the mixdown ----------------------------------

    // Any audio file as 16 kHz mono 32-bit floats, read to its very end.
    // Throws the media layer's errors and FinalizeEngineError (2, 3).
    static std::vector<float> samples(const std::filesystem::path& file);
    // The gain that brings SAMPLES to the level TARGET (RMS), within
    // 0.25 … 4; 1 for silence (RMS at most 0.005) and for no samples.
    static float balanceGain(const std::vector<float>& samples, float target);
    // Both tracks balanced to 0.08 RMS and summed (the shorter one ends in
    // silence); a sum peaking above 0.02 is scaled to peak at 0.95, by at
    // most 8.
    static std::vector<float> mixdown(const std::vector<float>& a, const std::vector<float>& b);
    // Writes the mix of a meeting beside its microphone track and returns
    // its path. Tracks of one rate, both mono, are mixed at that rate from
    // the files; otherwise the 16 kHz MIC and SYSTEM samples are mixed.
    // Throws the media layer's and the WAV writer's errors and
    // FinalizeEngineError (2).
    static std::filesystem::path mix(const std::filesystem::path& micURL, const std::filesystem::path& systemURL,
                                     const std::vector<float>& mic, const std::vector<float>& system);
    // The same over the tracks as the final pass holds them, a block at a time.
    static std::filesystem::path mix(const std::filesystem::path& micURL, const std::filesystem::path& systemURL,
                                     const SpooledTrack& mic, const SpooledTrack& system);
    // Where the mix of MIC_URL goes: "mic_" replaced by "mix_" in the file
    // name, or "mix_" put before a name without "mic_" so the microphone
    // track itself is never overwritten.
    static std::filesystem::path mixURL(const std::filesystem::path& micURL);

    // --- Turns and speakers ----------------------------------------------

    // A stretch of one speaker, in seconds from the start of the recording.
    struct Turn {
        float start = 0;
        float end = 0;
        std::string key;
        bool operator==(const Turn&) const = default;
    };

    // One diarized speaker of a track: its id, total speech and the
    // embedding of its first segment.
    struct Dadez {
        std::string id;
        float seconds = 0;
        std::vector<float> embedding;
        bool operator==(const Dadez&) const = default;
    };

    // A stretch of a track: samples [begin, end) and their times.
    struct Window {
        std::size_t begin = 0;
        std::size_t end = 0;
        std::int64_t startMs = 0;
        std::int64_t endMs = 0;
        bool operator==(const Window&) const = default;
    };

    // Dot product over the product of the norms, summed in 32-bit floats;
    // −1 for empty or unequal lengths, or when a norm is zero.
    static float cosineSimilarity(const std::vector<float>& a, const std::vector<float>& b);

    // The speakers of a track in order of first appearance.
    static std::vector<Dadez> voices(const std::vector<speech::DiarizedSegment>& segments);
    // Speaker id → the id it counts as: a speaker with less than MIN_SECONDS
    // of speech joins the most similar one that has enough (when any has).
    static std::map<std::string, std::string> absorbingBlips(const std::vector<Dadez>& voices, float minSeconds);
    // Sorted turns, same-key neighbours joined across gaps up to JOIN_GAP
    // unless that makes them longer than MAX_SECONDS, and every turn longer
    // than MAX_SECONDS split into equal pieces. Empty turns are dropped.
    static std::vector<Turn> turns(const std::vector<Turn>& raw, float joinGap, float maxSeconds);
    // Windows of at most SECONDS (and at least one second, but for the
    // last) covering a 16 kHz track, each cut at the quietest 30 ms of the
    // last two seconds of its nominal length.
    static std::vector<Window> windows(const std::vector<float>& samples, int seconds);
    // The same over samples [FROM, TO) of a track on disk, counted from
    // FROM, reading only the stretches searched for a cut.
    static std::vector<Window> trackWindows(const SpooledTrack& track, std::size_t from, std::size_t to, int seconds);
    // The share of TURNS' time that OTHER covers, at most 1.
    static float overlapFraction(const std::vector<Turn>& turns, const std::vector<Turn>& other);
    // The microphone's speakers that are no far-end echo: the one with the
    // most speech clear of the far end becomes "mic"; the others
    // "room_<n>" from FIRST_ROOM_NUMBER, unless they mostly talk over the
    // far end (far overlap at least ECHO_OVERLAP), in which case they get
    // no key.
    static std::map<std::string, std::string> nearKeys(const std::vector<Dadez>& voices,
                                                       const std::vector<std::vector<float>>& farEmbeddings,
                                                       const std::map<std::string, float>& farOverlap,
                                                       std::int64_t firstRoomNumber, float echoSimilarity,
                                                       float echoOverlap);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;

    // Frames per read from a track file.
    static constexpr std::uint32_t kReadChunkFrames = 65536;

    // The gain that brings a track of level RMS to TARGET (see balanceGain).
    static float gainFor(float rms, float target);

    // The next frames of channel 0 (at most MAX), empty at the end.
    static std::vector<float> read(media::AudioFile& file, media::PcmBuffer& buffer, std::uint32_t max);
};

}  // namespace vd::app
