#pragma once

// Live speaker diarization: telling speakers apart in audio that arrives in
// pieces, with a speaker database that lives as long as the diarizer.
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

#include <memory>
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

}  // namespace vd::speech
