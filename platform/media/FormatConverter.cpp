#include "platform/media/FormatConverter.hpp"
#include "platform/media/FfmpegText.hpp"
#include "platform/media/MediaError.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <climits>
#include <limits>
#include <cmath>
#include <optional>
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

// Bytes from one frame to the next within a plane.
std::size_t frameStep(const AudioFormat& format) {
    return format.isInterleaved() ? format.bytesPerFrame() : bytesPerSample(format.commonFormat());
}

// Plane pointers of a buffer, starting at frame `offset`.
struct Planes {
    std::uint8_t* at[AudioFormat::maxChannels] = {};
};

Planes planesOf(const PcmBuffer& buffer, std::uint32_t offset) {
    const std::size_t step = frameStep(buffer.format());
    Planes planes;
    for (int p = 0; p < buffer.planeCount(); ++p) {
        planes.at[p] = const_cast<std::uint8_t*>(buffer.plane(p)) + step * offset;
    }
    return planes;
}

int planeCount(const AudioFormat& format) { return format.isInterleaved() ? 1 : format.channelCount(); }

}  // namespace

struct FormatConverter::Impl {
    AudioFormat from;
    AudioFormat to;
    Quality quality = Quality::standard;
    SwrContext* swr = nullptr;
    bool inputEnded = false;
    bool finished = false;

    // Pull style: the block being read (the callback's buffer stays valid
    // until the callback is called again) and output that did not fit the
    // caller's buffer.
    const PcmBuffer* pending = nullptr;
    std::uint32_t pendingOffset = 0;
    std::optional<PcmBuffer> stash;
    std::uint32_t stashOffset = 0;

    Impl(const AudioFormat& f, const AudioFormat& t) : from(f), to(t) {}
    ~Impl() { swr_free(&swr); }

    bool build() {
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
            // Down-mix to mono is the plain average of the channels, whatever
            // their count; mono up-mix copies the one channel into every
            // output channel.
            std::vector<double> matrix(static_cast<std::size_t>(inChannels * outChannels));
            for (int o = 0; o < outChannels; ++o) {
                for (int i = 0; i < inChannels; ++i) {
                    matrix[static_cast<std::size_t>(o * inChannels + i)] = outChannels == 1 ? 1.0 / inChannels : 1.0;
                }
            }
            if (swr_set_matrix(swr, matrix.data(), inChannels) < 0) return false;
        }
        if (quality == Quality::mastering && from.sampleRate() != to.sampleRate()) {
            // The SoX engine at 20 bits: about 120 dB of stop band starting
            // right at the output's Nyquist frequency, so nothing above it
            // folds back, at a third of the cost of a long Kaiser-windowed
            // sinc that still leaves its transition band across Nyquist.
            // It must never be handed more input than the output room holds
            // (see fit()).
            if (av_opt_set_int(swr, "resampler", SWR_ENGINE_SOXR, 0) < 0) return false;
            av_opt_set_int(swr, "precision", 20, 0);
        }
        return swr_init(swr) >= 0;
    }

    // Output frames `input` more input frames can yield in the next call.
    std::int64_t bound(std::int64_t input) const {
        const int n = swr_get_out_samples(swr, static_cast<int>(std::min<std::int64_t>(input, INT_MAX / 2)));
        return n < 0 ? std::numeric_limits<std::int64_t>::max() : n;
    }

    // The most input frames (up to `available`) whose output is sure to fit
    // `room` frames. The SoX engine behind swresample cannot keep input
    // whose output exceeds the room it is given: swresample then hands the
    // surplus back to it in a way that makes it copy samples into an input
    // queue it never allocated (a write through a null pointer inside
    // soxr_process) as soon as the output would overrun by two frames. So
    // input is only ever handed over in pieces whose output fits.
    std::uint32_t fit(std::uint32_t available, std::uint32_t room) const {
        if (available == 0 || room == 0) return 0;
        const auto all = std::min<std::int64_t>(available, INT_MAX / 2);
        if (bound(all) <= room) return static_cast<std::uint32_t>(all);
        const double ratio = from.sampleRate() / to.sampleRate();
        const std::int64_t held = bound(0);
        if (held >= room) return 0;
        auto k = static_cast<std::int64_t>(std::floor(static_cast<double>(room - held) * ratio));
        k = std::clamp<std::int64_t>(k, 0, all - 1);
        while (k > 0) {
            const std::int64_t over = bound(k) - room;
            if (over <= 0) break;
            k -= std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(static_cast<double>(over) * ratio)));
        }
        return static_cast<std::uint32_t>(std::max<std::int64_t>(k, 0));
    }

    int run(std::uint8_t* const* out, std::uint32_t capacity, const std::uint8_t* const* in, std::uint32_t frames) {
        const int got = swr_convert(swr, const_cast<std::uint8_t**>(out),
                                    static_cast<int>(std::min<std::uint32_t>(capacity, INT_MAX)),
                                    const_cast<const std::uint8_t**>(in), static_cast<int>(frames));
        if (got < 0) throw MediaError(MediaError::Code::conversionFailed, ffmpegErrorText(got));
        return got;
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

std::uint64_t FormatConverter::maxOutputFrames(std::uint64_t inputFrames) const {
    // The bound is linear in the input beyond what is held; count in
    // pieces the library's int arithmetic takes.
    constexpr std::uint64_t piece = 1u << 24;
    const Impl& s = *impl_;
    if (inputFrames <= piece) return static_cast<std::uint64_t>(s.bound(static_cast<std::int64_t>(inputFrames)));
    const double perFrame = s.to.sampleRate() / s.from.sampleRate();
    return static_cast<std::uint64_t>(s.bound(0)) +
           static_cast<std::uint64_t>(std::ceil(static_cast<double>(inputFrames) * perFrame)) + 2;
}

FormatConverter::Progress FormatConverter::push(const std::uint8_t* const* input, std::uint32_t frames,
                                                std::uint8_t* const* output, std::uint32_t capacity) {
    Impl& s = *impl_;
    const std::uint32_t k = s.fit(frames, capacity);
    if (k == 0) return {};
    return {k, static_cast<std::uint32_t>(s.run(output, capacity, input, k))};
}

std::uint32_t FormatConverter::flush(std::uint8_t* const* output, std::uint32_t capacity) {
    Impl& s = *impl_;
    if (capacity == 0 || s.finished) return 0;
    const int got = s.run(output, capacity, nullptr, 0);
    if (got == 0) s.finished = true;
    return static_cast<std::uint32_t>(got);
}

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
    const std::size_t outStep = frameStep(s.to);
    std::uint32_t written = 0;
    auto full = [&] {
        output.setFrameLength(written);
        return Status::haveData;
    };

    try {
        while (true) {
            // Output kept back from an earlier call comes first.
            if (s.stash && s.stashOffset < s.stash->frameLength()) {
                const std::uint32_t n = std::min(s.stash->frameLength() - s.stashOffset, capacity - written);
                const Planes from = planesOf(*s.stash, s.stashOffset);
                const Planes to = planesOf(output, written);
                for (int p = 0; p < planeCount(s.to); ++p) std::copy_n(from.at[p], n * outStep, to.at[p]);
                s.stashOffset += n;
                written += n;
                if (written == capacity) return full();
            }
            if (s.inputEnded) {
                const std::uint32_t got = flush(planesOf(output, written).at, capacity - written);
                written += got;
                if (got == 0) {
                    output.setFrameLength(written);
                    return Status::endOfStream;
                }
                if (written == capacity) return full();
                continue;
            }
            if (!s.pending) {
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
                s.pending = block;
                s.pendingOffset = 0;
            }
            const std::uint32_t left = s.pending->frameLength() - s.pendingOffset;
            const Planes in = planesOf(*s.pending, s.pendingOffset);
            std::uint32_t taken = s.fit(left, capacity - written);
            if (taken > 0) {
                written +=
                    static_cast<std::uint32_t>(s.run(planesOf(output, written).at, capacity - written, in.at, taken));
            } else {
                // Too little room left for what the next piece may yield:
                // convert it aside and hand it out from there.
                taken = std::min<std::uint32_t>(left, 4096);
                const auto need = static_cast<std::uint32_t>(std::min<std::int64_t>(s.bound(taken), 0x7fffffff));
                if (!s.stash || s.stash->frameCapacity() < need) {
                    auto made = PcmBuffer::make(s.to, std::max<std::uint32_t>(need, 8192));
                    if (!made) {
                        error = "Out of memory for the conversion.";
                        return Status::error;
                    }
                    s.stash = std::move(*made);
                }
                const int got = s.run(planesOf(*s.stash, 0).at, s.stash->frameCapacity(), in.at, taken);
                s.stash->setFrameLength(static_cast<std::uint32_t>(got));
                s.stashOffset = 0;
            }
            s.pendingOffset += taken;
            if (s.pendingOffset >= s.pending->frameLength()) s.pending = nullptr;
            if (written == capacity) return full();
        }
    } catch (const MediaError& e) {
        error = e.what();
        return Status::error;
    }
}

}  // namespace vd::media
