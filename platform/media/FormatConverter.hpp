#pragma once

// Conversion of PCM audio from one format to another: sample type,
// interleaving, channel count and sample rate. Input is pulled from the
// caller through a callback and output is written into the caller's buffer,
// so any length of audio passes through bounded memory.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/media/AudioFormat.hpp"

namespace vd::media {

class FormatConverter {
public:
    // `standard` is a fast, good resampler; `mastering` the most exact one
    // (for recognisers that are sensitive to aliasing).
    enum class Quality { standard, mastering };

    // What the input callback answers.
    enum class InputStatus { haveData, noDataNow, endOfStream };

    // What a conversion call reports: output buffer full (more may come),
    // input ran dry for now, everything converted and flushed, or failure.
    enum class Status { haveData = 0, inputRanDry = 1, endOfStream = 2, error = 3 };

    // The callback is told how many input frames would fill the output and
    // answers a buffer in the input format (any length) with haveData, or
    // nullptr with noDataNow or endOfStream. The buffer must stay untouched
    // until the callback is called again or convert() returns.
    using InputBlock = std::function<const PcmBuffer*(std::uint32_t framesWanted, InputStatus& status)>;

    // Nothing when the two formats cannot be converted.
    static std::unique_ptr<FormatConverter> make(const AudioFormat& from, const AudioFormat& to,
                                                 Quality quality = Quality::standard);
    ~FormatConverter();

    const AudioFormat& inputFormat() const noexcept;
    const AudioFormat& outputFormat() const noexcept;

    // Fills `output` (which must be in the output format) from its start and
    // sets its frame length. On `error` the reason is stored in `error`.
    // Once endOfStream was reported, further calls report it again with no
    // frames.
    Status convert(PcmBuffer& output, const InputBlock& input, std::string& error);

private:
    struct Impl;
    explicit FormatConverter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vd::media
