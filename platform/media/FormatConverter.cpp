#include "platform/media/FormatConverter.hpp"
#include "platform/media/FfmpegText.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <vector>

namespace vd::media {
namespace {

AVSampleFormat toAv(const AudioFormat& f) {
    const bool planar = !f.isInterleaved() && f.channelCount() > 1;
    switch (f.commonFormat()) {
        case SampleFormat::float32: return planar ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_FLT;
        case SampleFormat::int16: return planar ? AV_SAMPLE_FMT_S16P : AV_SAMPLE_FMT_S16;
        case SampleFormat::int32: return planar ? AV_SAMPLE_FMT_S32P : AV_SAMPLE_FMT_S32;
    }
    return AV_SAMPLE_FMT_FLT;
}

using detail::ffmpegErrorText;

// Rate conversion needs an integer rate; fractional rates are refused.
bool integralRate(double rate) { return rate == std::floor(rate) && rate <= 2147483647.0; }

// Pointers to frame `offset` of every plane of a buffer.
void framePointers(const PcmBuffer& buffer, std::uint32_t offset, const std::uint8_t** out) {
    const std::size_t step = buffer.format().isInterleaved() ? buffer.format().bytesPerFrame()
                                                             : bytesPerSample(buffer.format().commonFormat());
    for (int p = 0; p < buffer.planeCount(); ++p) out[p] = buffer.plane(p) + step * offset;
}

}  // namespace

struct FormatConverter::Impl {
    AudioFormat from;
    AudioFormat to;
    Quality quality = Quality::standard;
    SwrContext* swr = nullptr;
    bool inputEnded = false;
    bool finished = false;
    float dummy = 0;

    Impl(const AudioFormat& f, const AudioFormat& t) : from(f), to(t) {}
    ~Impl() { swr_free(&swr); }

    // A context with the channel matrix set, not yet initialised.
    bool allocate() {
        swr_free(&swr);
        AVChannelLayout inLayout{}, outLayout{};
        av_channel_layout_default(&inLayout, from.channelCount());
        av_channel_layout_default(&outLayout, to.channelCount());
        int rc = swr_alloc_set_opts2(&swr, &outLayout, toAv(to), static_cast<int>(to.sampleRate()), &inLayout,
                                     toAv(from), static_cast<int>(from.sampleRate()), 0, nullptr);
        av_channel_layout_uninit(&inLayout);
        av_channel_layout_uninit(&outLayout);
        if (rc < 0) return false;
        const int inChannels = from.channelCount();
        const int outChannels = to.channelCount();
        if (inChannels != outChannels && (outChannels == 1 || inChannels == 1)) {
            // Down-mix to mono is the plain average of the channels; mono
            // up-mix copies the one channel into every output channel.
            std::vector<double> matrix(static_cast<std::size_t>(inChannels * outChannels));
            for (int o = 0; o < outChannels; ++o) {
                for (int i = 0; i < inChannels; ++i) {
                    matrix[static_cast<std::size_t>(o * inChannels + i)] = outChannels == 1 ? 1.0 / inChannels : 1.0;
                }
            }
            if (swr_set_matrix(swr, matrix.data(), inChannels) < 0) return false;
        }
        return true;
    }

    bool build() {
        if (!allocate()) return false;
        if (quality == Quality::mastering && from.sampleRate() != to.sampleRate()) {
            // A longer windowed-sinc filter with finer phases than the
            // default: a flatter pass band and a deeper stop band. (The SoX
            // engine is not used: it corrupts memory when it is handed more
            // input than the output buffer takes.)
            av_opt_set_int(swr, "filter_size", 64, 0);
            av_opt_set_int(swr, "phase_shift", 12, 0);
            av_opt_set_double(swr, "cutoff", 0.97, 0);
            av_opt_set_int(swr, "filter_type", SWR_FILTER_TYPE_KAISER, 0);
            av_opt_set_int(swr, "kaiser_beta", 9, 0);
        }
        return swr_init(swr) >= 0;
    }
};

FormatConverter::FormatConverter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FormatConverter::~FormatConverter() = default;

std::unique_ptr<FormatConverter> FormatConverter::make(const AudioFormat& from, const AudioFormat& to,
                                                       Quality quality) {
    if (!integralRate(from.sampleRate()) || !integralRate(to.sampleRate())) return nullptr;
    auto impl = std::make_unique<Impl>(from, to);
    impl->quality = quality;
    if (!impl->build()) return nullptr;
    return std::unique_ptr<FormatConverter>(new FormatConverter(std::move(impl)));
}

const AudioFormat& FormatConverter::inputFormat() const noexcept { return impl_->from; }
const AudioFormat& FormatConverter::outputFormat() const noexcept { return impl_->to; }

FormatConverter::Status FormatConverter::convert(PcmBuffer& output, const InputBlock& input, std::string& error) {
    Impl& s = *impl_;
    output.setFrameLength(0);
    if (!(output.format() == s.to)) {
        error = "The output buffer is not in the converter's output format.";
        return Status::error;
    }
    if (s.finished) return Status::endOfStream;
    const std::uint32_t capacity = output.frameCapacity();
    if (capacity == 0) {
        error = "The output buffer has no room.";
        return Status::error;
    }
    std::uint32_t written = 0;
    const std::uint8_t* outPlanesConst[AudioFormat::maxChannels];
    std::uint8_t* outPlanes[AudioFormat::maxChannels];
    const std::uint8_t* inPlanes[AudioFormat::maxChannels];
    const std::uint8_t* noInput[AudioFormat::maxChannels];
    for (auto& p : noInput) p = reinterpret_cast<const std::uint8_t*>(&s.dummy);

    auto run = [&](const std::uint8_t** in, int inCount) -> bool {
        framePointers(output, written, outPlanesConst);
        for (int p = 0; p < output.planeCount(); ++p) outPlanes[p] = const_cast<std::uint8_t*>(outPlanesConst[p]);
        const int got = swr_convert(s.swr, outPlanes, static_cast<int>(capacity - written), in, inCount);
        if (got < 0) {
            error = "Audio conversion failed: " + ffmpegErrorText(got);
            return false;
        }
        written += static_cast<std::uint32_t>(got);
        return true;
    };

    while (true) {
        // Output the converter still holds before asking for more input.
        if (!run(s.inputEnded ? nullptr : noInput, 0)) return Status::error;
        const bool drainedNow = s.inputEnded && written < capacity;
        if (written == capacity) {
            output.setFrameLength(written);
            return Status::haveData;
        }
        if (drainedNow) {
            // Flushing gives everything left at once when there is room.
            s.finished = true;
            output.setFrameLength(written);
            return Status::endOfStream;
        }
        const double ratio = s.from.sampleRate() / s.to.sampleRate();
        const double want = std::ceil(static_cast<double>(capacity - written) * ratio);
        const auto wanted = static_cast<std::uint32_t>(std::min(std::max(want, 1.0), 4294967295.0));
        InputStatus status = InputStatus::endOfStream;
        const PcmBuffer* block = input(wanted, status);
        if (status == InputStatus::noDataNow) {
            output.setFrameLength(written);
            return Status::inputRanDry;
        }
        if (status == InputStatus::endOfStream || !block) {
            s.inputEnded = true;
            continue;
        }
        if (!(block->format() == s.from)) {
            error = "The input buffer is not in the converter's input format.";
            return Status::error;
        }
        if (block->frameLength() == 0) continue;
        framePointers(*block, 0, inPlanes);
        if (!run(inPlanes, static_cast<int>(block->frameLength()))) return Status::error;
        if (written == capacity) {
            output.setFrameLength(written);
            return Status::haveData;
        }
    }
}

}  // namespace vd::media
