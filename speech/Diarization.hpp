#pragma once

// Live speaker diarization: telling speakers apart in audio that arrives in
// pieces, with a speaker database that lives as long as the diarizer.
// Two kinds: LiveDiarizer (segmentation, speaker embeddings and a speaker
// database) and StreamingDiarizer (an end-to-end model that follows up to
// four speakers through its own memory; below).
//
//   vd::speech::LiveDiarizer diarizer;
//   diarizer.prepare();                       // fetches and loads the models; blocks
//   auto segments = diarizer.diarize(samples16kMono);
//   // speaker ids persist across calls; times in seconds from the start of
//   // the samples; one 256-value embedding each.
//
// One diarizer serves one call at a time (run it on one serial queue).
// Errors are std::exceptions with a readable message: the diarizer's own,
// the model layer's and the model hub's (vd::net::NetError for transport).

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vd::speech {

// One speaker's stretch of a recording.
struct DiarizedSegment {
    std::string speakerId;
    float startSeconds = 0;
    float endSeconds = 0;
    std::vector<float> embedding;

    // End minus start.
    float durationSeconds() const { return endSeconds - startSeconds; }
    bool operator==(const DiarizedSegment&) const = default;
};

class LiveDiarizer {
public:
    // The package's default settings; loads nothing.
    LiveDiarizer();
    ~LiveDiarizer();
    LiveDiarizer(const LiveDiarizer&) = delete;
    LiveDiarizer& operator=(const LiveDiarizer&) = delete;

    // Fetches the models that are missing and loads them.
    void prepare();
    bool isPrepared() const;

    // The speakers of SAMPLES (16 kHz mono). Throws when not prepared or
    // when the models fail.
    std::vector<DiarizedSegment> diarize(const std::vector<float>& samples);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Streaming end-to-end diarization with a Sortformer model: up to four
// speakers told apart as the audio arrives, each 80 ms frame final once the
// model has heard the audio after it, provisional before. A speaker known
// beforehand can be enrolled by name, so that the model keeps a slot for
// that voice. With an LS-EEND model instead (family lseend), a recurrent
// model that carries its memory from step to step: each frame is final as
// soon as its step has run, at the step the options choose.
//
//   vd::speech::StreamingDiarizer diarizer;   // the fast preset
//   diarizer.prepare();                       // fetches and loads the model; blocks
//   diarizer.enroll(sampleOfAda, 16000, "Ada");  // optional, before the stream
//   diarizer.addAudio(samples, 48000);        // any rate, any piece size
//   auto update = diarizer.process();         // what the audio so far allows
//   auto last = diarizer.finish();            // at the end of the stream
//
// Segments are named after the enrolled speaker, else "Speaker N" (the
// model's slot); times are seconds from the start of the stream. One
// diarizer serialises its calls; it may be called from any thread. Errors
// are std::exceptions with a readable message; a rate that is not a finite
// number above 0 is refused (std::invalid_argument) before anything is
// taken in.
class StreamingDiarizer {
public:
    // The published models: how much audio a frame waits for before it is
    // final (fast and balanced 1.04 s, efficient 2.56 s, high context 30.4 s;
    // balanced and high context remember more of the past).
    enum class Preset { fast, balanced, efficient, highContext };

    enum class Family { sortformer, lseend };
    // The corpus an LS-EEND model was trained on: AMI meetings, CALLHOME
    // telephone calls, DIHARD II or DIHARD III.
    enum class LSEENDVariant { ami, callhome, dihard2, dihard3 };

    struct Options {
        // For the Sortformer family.
        Preset preset = Preset::fast;
        Family family = Family::sortformer;
        // For the LS-EEND family: the model, and the audio one step of it
        // takes (100, 200, 300, 400 or 500 ms; the longer, the cheaper).
        LSEENDVariant variant = LSEENDVariant::dihard3;
        int stepMilliseconds = 100;
        static Options defaults() { return Options(); }
    };

    struct Update {
        // Segments that became final with this call.
        std::vector<DiarizedSegment> finalized;
        // The whole provisional set after it.
        std::vector<DiarizedSegment> tentative;
    };

    // A step that is not one of the five is refused (std::invalid_argument).
    explicit StreamingDiarizer(Options options = Options::defaults());
    ~StreamingDiarizer();
    StreamingDiarizer(const StreamingDiarizer&) = delete;
    StreamingDiarizer& operator=(const StreamingDiarizer&) = delete;

    // Fetches the chosen model when missing and loads it.
    void prepare();
    // Loads the model folder at MODEL_FOLDER instead.
    void prepare(const std::filesystem::path& modelFolder);
    bool isPrepared() const;

    // Takes SAMPLES (mono) at SAMPLE_RATE in. After finish(), audio is
    // ignored until reset().
    void addAudio(std::span<const float> samples, double sampleRate = 16000);
    // Runs what the audio so far allows.
    Update process();
    // Ends the stream: the rest of the audio is run and every frame final.
    Update finish();
    // Runs SAMPLES alone and names the speaker the model heard NAME; false
    // when too little speech was heard (about a second at least) or the voice
    // matches a speaker already enrolled. Before the stream starts.
    bool enroll(std::span<const float> samples, double sampleRate, const std::string& name);
    // Every segment so far, final and provisional, by start.
    std::vector<DiarizedSegment> segments() const;
    // A new stream; enrolled speakers are forgotten.
    void reset();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vd::speech
