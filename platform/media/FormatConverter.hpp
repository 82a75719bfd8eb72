#pragma once

// Conversion of PCM audio from one format to another: sample type,
// interleaving, channel count and sample rate. Input is pulled from the
// caller through a callback, or pushed from memory the caller holds, and
// output is written into the caller's memory, so any length of audio passes
// through bounded memory.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/media/AudioFormat.hpp"

namespace vd::media {

class FormatConverter {
public:
    // `standard` is a fast, good resampler. `mastering` is the SoX engine:
    // a stop band at least 120 dB deep from the lower of the two Nyquist
    // frequencies up, a pass band flat (within 0.01 dB) to 91 % of it, for
    // recognisers that are sensitive to aliasing.
    enum class Quality { standard, mastering };

    // What the input callback answers.
    enum class InputStatus { haveData, noDataNow, endOfStream };

    // What a conversion call reports: output buffer full (more may come),
    // input ran dry for now, everything converted and flushed, or failure.
    enum class Status { haveData = 0, inputRanDry = 1, endOfStream = 2, error = 3 };

    // The callback is told how many input frames would fill the output and
    // answers a buffer in the input format (any length) with haveData, or
    // nullptr with noDataNow or endOfStream. The converter may go on reading
    // a buffer in later convert() calls: it must stay untouched until the
    // callback is called again (or the converter is destroyed).
    using InputBlock = std::function<const PcmBuffer*(std::uint32_t framesWanted, InputStatus& status)>;

    // Nothing when the two formats cannot be converted.
    static std::unique_ptr<FormatConverter> make(const AudioFormat& from, const AudioFormat& to,
                                                 Quality quality = Quality::standard);
    ~FormatConverter();

    const AudioFormat& inputFormat() const noexcept;
    const AudioFormat& outputFormat() const noexcept;

    // Pull style. Fills `output` (which must be in the output format) from
    // its start and sets its frame length; haveData means it is full. On
    // `error` the reason is stored in `error`. Once endOfStream was
    // reported, further calls report it again with no frames.
    Status convert(PcmBuffer& output, const InputBlock& input, std::string& error);

    // Push style, for input that lies in the caller's memory; a converter
    // is used in one style only. Planes are one pointer per channel, or one
    // for interleaved formats. Failures throw MediaError (conversionFailed).

    // The most output frames that pushing `inputFrames` more frames can
    // produce now (frames the converter still holds included).
    std::uint64_t maxOutputFrames(std::uint64_t inputFrames) const;

    struct Progress {
        std::uint32_t consumed = 0;  // input frames taken
        std::uint32_t produced = 0;  // output frames written
    };
    // Converts input frames into `output`, taking only as many as the room
    // of `capacity` frames is sure to hold: all of them when `capacity` is
    // at least maxOutputFrames(frames).
    Progress push(const std::uint8_t* const* input, std::uint32_t frames, std::uint8_t* const* output,
                  std::uint32_t capacity);

    // After the last push: writes up to `capacity` of the frames the
    // converter still holds; 0 once nothing is left.
    std::uint32_t flush(std::uint8_t* const* output, std::uint32_t capacity);

private:
    struct Impl;
    explicit FormatConverter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vd::media
