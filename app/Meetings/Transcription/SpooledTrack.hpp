#pragma once

// A recorded track converted once to 16 kHz mono floats into an unnamed
// temporary file and read back a stretch at a time, so the final pass over
// hours of audio holds only the stretch it works on. Its loudness is
// measured on the way in. The file goes with the object (it never has a
// name to leave behind).

#include <cstddef>
#include <filesystem>
#include <vector>

namespace vd::app {

class SpooledTrack {
public:
    // Converts PATH (channel 0, any rate audio uses) block by block. Throws
    // the media layer's errors, FinalizeEngineError(conversionUnavailable)
    // for a track that cannot be converted, and std::system_error when the
    // temporary file cannot be written.
    static SpooledTrack convert(const std::filesystem::path& path);
    // A track of SAMPLES (for callers that hold them already).
    static SpooledTrack of(const std::vector<float>& samples);

    SpooledTrack(SpooledTrack&& other) noexcept;
    SpooledTrack& operator=(SpooledTrack&& other) noexcept;
    SpooledTrack(const SpooledTrack&) = delete;
    SpooledTrack& operator=(const SpooledTrack&) = delete;
    ~SpooledTrack();

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // Root mean square of the whole track, summed in 64 bits; 0 for none.
    float rootMeanSquare() const;
    // Samples [FIRST, FIRST + COUNT) clipped to the track, into DESTINATION.
    // Returns how many were copied.
    std::size_t copy(float* destination, std::size_t first, std::size_t count) const;
    // Samples [FIRST, LAST) clipped to the track.
    std::vector<float> piece(std::size_t first, std::size_t last) const;

private:
    SpooledTrack();
    void append(const float* samples, std::size_t count);

    int fd_ = -1;
    std::size_t count_ = 0;
    double sumOfSquares_ = 0.0;
};

}  // namespace vd::app
