#pragma once

// Offline speaker diarization of whole recordings: who spoke when, as timed
// speaker segments ("S1", "S2" …), tuned for meetings (the community
// presets with a chosen clustering threshold, no re-embedding, no export).
//
//   vd::speech::OfflineDiarizer diarizer(0.8);
//   auto segments = diarizer.process(samples16kMono);
//
// A recording of no speech gives no segments. Errors are std::exceptions
// with a readable message (bad configuration, unusable model output, the
// model hub's download errors), and vd::exec::CancelledError when the
// calling thread's token is cancelled.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "speech/Diarization.hpp"

namespace vd::speech {

// 16 kHz mono samples read a stretch at a time, for recordings that do not
// sit in memory. Read from several threads at once.
class SampleSource {
public:
    virtual ~SampleSource() = default;
    virtual std::size_t sampleCount() const = 0;
    // At most COUNT samples from OFFSET (a negative one counts as 0) into
    // DESTINATION; nothing past the end.
    virtual void copySamples(float* destination, std::ptrdiff_t offset, std::ptrdiff_t count) const = 0;
};

class OfflineDiarizer {
public:
    // Speakers closer than CLUSTERING_THRESHOLD (cosine distance) are one.
    explicit OfflineDiarizer(double clusteringThreshold);
    ~OfflineDiarizer();
    OfflineDiarizer(const OfflineDiarizer&) = delete;
    OfflineDiarizer& operator=(const OfflineDiarizer&) = delete;

    // Fetches and loads the models on first use. Runs may overlap, from
    // any threads: each embeds with a model of its own (a copy is loaded
    // the first time two overlap), so they run side by side.
    std::vector<DiarizedSegment> process(const std::vector<float>& samples);
    std::vector<DiarizedSegment> process(std::shared_ptr<const SampleSource> source);
    // The same for a run beside other heavy work of this process, such as
    // another run: it keeps to one core while EMBEDDING_THREADS says one.
    // Its two stages go one after the other: the segmentation at one
    // thread (sharing its model with a run beside it, so the two take
    // turns), then the speaker embeddings, as many at once, each at one
    // thread, as EMBEDDING_THREADS says threads (asked as each window
    // starts; 0 or less: as many as a large prediction would take), so that
    // together they keep to the cores rather than take turns on them. The
    // segments are the same whatever it says.
    std::vector<DiarizedSegment> process(std::shared_ptr<const SampleSource> source,
                                         std::function<int()> embeddingThreads);
    // process(SOURCE), calling SEGMENTED once (on the segmentation's
    // thread) as soon as the last window is segmented, while the
    // embeddings still run: for work that should wait for the segmentation
    // to be done before it starts beside the embeddings.
    std::vector<DiarizedSegment> processTellingSegmented(std::shared_ptr<const SampleSource> source,
                                                         std::function<void()> segmented);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Whole-recording end-to-end diarization with a Sortformer model: up to
// four speakers, from the model's frame probabilities alone (no
// embeddings, no clustering). By default the offline model, which hears
// 30.72 s at a time in overlapping windows whose speakers are matched
// across the overlap; or the streaming model run over the whole recording.
// Or the Nemotron-3 model (up to eight speakers, by a named preset), which
// can also be told where the speech is, so stretches without any skip the
// model.
//
//   vd::speech::EndToEndDiarizer diarizer;
//   auto segments = diarizer.process(samples16kMono);   // "Speaker 0" …
//
// The model is fetched and loaded on first use (or from a folder given to
// prepare()). Features are computed a window at a time, so a long recording
// read through a SampleSource is never in memory as features. Errors are
// std::exceptions with a readable message, and vd::exec::CancelledError
// between windows when the calling thread's token is cancelled.
class EndToEndDiarizer {
public:
    enum class Model { offline, streaming, nemotron3 };

    struct Options {
        Model model = Model::offline;
        // Model::nemotron3's chunking: "offline", "low", "verylow",
        // "ultra", "fast", "efficient", "fast24", "fast32", "fast128", the
        // split-graph presets, each also with "-int8".
        std::string nemotron3Preset = "offline";
        static Options defaults() { return Options(); }
    };

    // Throws std::invalid_argument for a Nemotron-3 preset that does not
    // exist.
    explicit EndToEndDiarizer(Options options = Options::defaults());
    ~EndToEndDiarizer();
    EndToEndDiarizer(const EndToEndDiarizer&) = delete;
    EndToEndDiarizer& operator=(const EndToEndDiarizer&) = delete;

    // Fetches the model when missing and loads it.
    void prepare();
    // Loads the model folder at MODEL_FOLDER instead.
    void prepare(const std::filesystem::path& modelFolder);
    bool isPrepared() const;

    // The speakers' segments, by start; none for a recording without speech.
    std::vector<DiarizedSegment> process(const std::vector<float>& samples);
    std::vector<DiarizedSegment> process(std::shared_ptr<const SampleSource> source);
    // Model::nemotron3 only (std::invalid_argument otherwise): SPEECH_MASK
    // holds one entry per 10 ms from the start (true: speech); a chunk whose
    // stretch has none, or lies past the mask's end, is taken as silent.
    std::vector<DiarizedSegment> process(const std::vector<float>& samples, const std::vector<bool>& speechMask);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vd::speech
