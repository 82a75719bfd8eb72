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
#include <memory>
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

    // Fetches and loads the models on first use.
    std::vector<DiarizedSegment> process(const std::vector<float>& samples);
    std::vector<DiarizedSegment> process(std::shared_ptr<const SampleSource> source);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vd::speech
