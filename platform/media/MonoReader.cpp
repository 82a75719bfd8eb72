/*
 * Turns float audio, from a file or from memory, into one channel at a chosen rate. MonoReader
 * reads a block from its AudioFile into a buffer, folds the channels if the caller supplied a
 * fold, and passes the result through a MonoResampler when the rate or the channel count still has
 * to change. MonoResampler feeds FormatConverter in slices and needs a finish() after the last
 * push(), which next() makes once the input has ended. readAll() is a loop over next(), so both
 * advance the same position and either can pick up where the other stopped.
 */
#include "platform/media/MonoReader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "platform/media/FormatConverter.hpp"
#include "platform/sys/Memory.hpp"

namespace vd::media {
namespace {

// Input frames handed to the engine at a time: small enough that its
// working buffers stay in the cache and are reused from one slice to the
// next, large enough that the per-call cost is lost in the filtering.
constexpr std::uint32_t kSliceFrames = 16'384;
// Room beyond the expected output for the filter's edges.
constexpr std::size_t kSlackFrames = 4096;

// "16000.0", "22050.5", "1e+300": the shortest text that reads back the same.
std::string rateText(double rate) {
    if (!std::isfinite(rate)) return std::isnan(rate) ? "nan" : (rate > 0 ? "inf" : "-inf");
    char text[64];
    const double magnitude = std::fabs(rate);
    // Fixed notation is kept to this range so that the text fits the buffer: 1e300 written out
    // would need 301 digits.
    const bool plain = magnitude == 0 || (magnitude >= 1e-4 && magnitude < 1e16);
    const auto end =
        std::to_chars(text, text + sizeof text, rate, plain ? std::chars_format::fixed : std::chars_format::scientific)
            .ptr;
    std::string out(text, end);
    // to_chars writes a whole number without a point, so 16000 becomes "16000" and gains its ".0"
    // here.
    if (plain && out.find('.') == std::string::npos) out += ".0";
    return out;
}

MediaError cannotConvert(double from, double to) {
    return MediaError(MediaError::Code::conversionFailed,
                      "No converter can be made from " + rateText(from) + " Hz to " + rateText(to) + " Hz.");
}

}  // namespace

void checkAudioSampleRate(double rate) {
    if (AudioFormat::isAudioSampleRate(rate)) return;
    throw MediaError(MediaError::Code::conversionFailed, "The audio declares a sample rate of " + rateText(rate) +
                                                             " Hz; audio uses " +
                                                             rateText(AudioFormat::minAudioSampleRate) + " to " +
                                                             rateText(AudioFormat::maxAudioSampleRate) + " Hz.");
}

// ---- resampler ----

struct MonoResampler::Impl {
    std::unique_ptr<FormatConverter> converter;
    int channels = 1;
    // The engine's output room, reused for every slice.
    std::vector<float> room;
};

// Only the source rate is held to the audio range; the target is refused only when no format or
// converter can be made for it.
MonoResampler::MonoResampler(double sourceRate, int channels, double targetRate) : impl_(std::make_unique<Impl>()) {
    checkAudioSampleRate(sourceRate);
    const auto from = AudioFormat::makeFloat(sourceRate, channels);
    const auto to = AudioFormat::makeFloat(targetRate, 1);
    if (!from || !to) throw cannotConvert(sourceRate, targetRate);
    // With the rate unchanged only the channels are averaged.
    const auto quality =
        sourceRate == targetRate ? FormatConverter::Quality::standard : FormatConverter::Quality::mastering;
    impl_->converter = FormatConverter::make(*from, *to, quality);
    if (!impl_->converter) throw cannotConvert(sourceRate, targetRate);
    impl_->channels = channels;
    // The output has one channel, so a float of room is a frame of capacity. The room is sized
    // once, for twice what a full slice can yield, and push() and finish() both write into it.
    impl_->room.resize(std::max<std::uint64_t>(2 * impl_->converter->maxOutputFrames(kSliceFrames), 8192));
}

MonoResampler::~MonoResampler() = default;
MonoResampler::MonoResampler(MonoResampler&&) noexcept = default;
MonoResampler& MonoResampler::operator=(MonoResampler&&) noexcept = default;

void MonoResampler::push(const float* const* planes, std::size_t frames, std::vector<float>& out) {
    Impl& s = *impl_;
    const std::uint8_t* at[AudioFormat::maxChannels];
    for (int c = 0; c < s.channels; ++c) at[c] = reinterpret_cast<const std::uint8_t*>(planes[c]);
    std::uint8_t* room[1] = {reinterpret_cast<std::uint8_t*>(s.room.data())};
    const auto capacity = static_cast<std::uint32_t>(s.room.size());
    while (frames > 0) {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(frames, kSliceFrames));
        // The engine may take less than it was offered, so the loop advances by what was consumed.
        // If each slice is taken whole, 40,000 frames go in as 16,384, 16,384 and 7,232.
        const auto progress = s.converter->push(at, n, room, capacity);
        // Without progress the loop would never end.
        if (progress.consumed == 0) {
            throw MediaError(MediaError::Code::conversionFailed, "The resampler took no input.");
        }
        out.insert(out.end(), s.room.data(), s.room.data() + progress.produced);
        // The cursors are byte pointers, hence the scaling by the sample size.
        for (int c = 0; c < s.channels; ++c) at[c] += sizeof(float) * progress.consumed;
        frames -= progress.consumed;
    }
}

void MonoResampler::finish(std::vector<float>& out) {
    Impl& s = *impl_;
    std::uint8_t* room[1] = {reinterpret_cast<std::uint8_t*>(s.room.data())};
    // One flush may not empty the engine, so it is repeated until it yields nothing.
    while (const std::uint32_t got = s.converter->flush(room, static_cast<std::uint32_t>(s.room.size()))) {
        out.insert(out.end(), s.room.data(), s.room.data() + got);
    }
}

// ---- reader ----

struct MonoReader::Impl {
    // Filled only by open(); with a caller's file it stays empty and `file` points outside the
    // reader. Impl lives on the heap, so moving a MonoReader leaves a pointer into `owned` valid.
    std::optional<AudioFile> owned;
    AudioFile* file = nullptr;
    Options options;
    AudioFormat format;
    std::uint32_t readFrames = 0;
    std::optional<PcmBuffer> input;
    bool folds = false;
    std::vector<float> folded;
    // Empty when the samples already have the target rate and a single channel; next() then hands
    // out its input directly.
    std::optional<MonoResampler> resampler;
    std::vector<float> out;
    // Counted in source frames, before any rate change; it is measured against frameLimit and
    // decides whether a failed read may end the input quietly.
    std::int64_t framesRead = 0;
    bool ended = false;
    bool flushed = false;

    Impl(AudioFile& f, Options o) : file(&f), options(std::move(o)), format(f.processingFormat()) {}
    void init();
};

MonoReader::MonoReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

void MonoReader::Impl::init() {
    const double rate = format.sampleRate();
    const double target = options.targetRate;
    checkAudioSampleRate(rate);
    if (!AudioFormat::makeFloat(target, 1)) throw cannotConvert(rate, target);
    // One second at 44,100 Hz is 44,100 frames; at 1,000 Hz the floor of 4,096 applies.
    readFrames =
        options.readFrames != 0 ? options.readFrames : static_cast<std::uint32_t>(std::max(std::floor(rate), 4096.0));
    input = PcmBuffer::make(format, readFrames);
    if (!input) throw MediaError(MediaError::Code::conversionFailed, "No room for the audio being read.");
    const int channels = format.channelCount();
    // A file with one channel ignores the caller's fold.
    folds = channels > 1 && static_cast<bool>(options.fold);
    if (folds) folded.resize(readFrames);
    const int resampled = folds ? 1 : channels;
    // Stereo at the target rate needs no resampler if a fold makes it mono, but does without one,
    // because the resampler is then what averages the channels.
    if (rate != target || resampled != 1) resampler.emplace(rate, resampled, target);
}

MonoReader::MonoReader(AudioFile& file, Options options) : impl_(std::make_unique<Impl>(file, std::move(options))) {
    impl_->init();
}

MonoReader MonoReader::open(const std::filesystem::path& path, Options options) {
    auto file = AudioFile::openForReading(path);
    auto impl = std::make_unique<Impl>(file, std::move(options));
    impl->owned.emplace(std::move(file));
    // Impl was built around the local file, which has just been moved from, so the pointer must
    // follow it into `owned` before anything is read.
    impl->file = &*impl->owned;
    impl->init();
    return MonoReader(std::move(impl));
}

MonoReader::~MonoReader() = default;
MonoReader::MonoReader(MonoReader&&) noexcept = default;
MonoReader& MonoReader::operator=(MonoReader&&) noexcept = default;

const AudioFormat& MonoReader::sourceFormat() const noexcept { return impl_->format; }

std::int64_t MonoReader::sourceFramesRead() const noexcept { return impl_->framesRead; }

std::span<const float> MonoReader::next() {
    Impl& s = *impl_;
    // A short block may stay entirely inside the resampler's filter. An empty span means the end
    // to the caller, so the loop reads on instead of returning one.
    while (true) {
        if (s.ended) {
            if (s.flushed || !s.resampler) return {};
            // Set before finish(), so the tail is asked for once and later calls return an empty
            // span.
            s.flushed = true;
            s.out.clear();
            s.resampler->finish(s.out);
            return s.out;
        }
        std::uint32_t want = s.readFrames;
        if (s.options.frameLimit) {
            // With a limit of 50,000 and 44,100 frames already read, a block of 44,100 shrinks to
            // 5,900. A limit already reached gives 0, which skips the read and ends the input.
            want = static_cast<std::uint32_t>(
                std::clamp<std::int64_t>(*s.options.frameLimit - s.framesRead, 0, static_cast<std::int64_t>(want)));
        }
        std::uint32_t got = 0;
        if (want > 0) {
            try {
                got = s.file->read(*s.input, want);
            } catch (const MediaError& error) {
                if (s.framesRead == 0 || !s.options.onReadFailureAfterAudio) throw;
                // `got` is still 0 after the failed read, so the code below treats the failure as
                // the end of the input and the resampler's tail is still handed out.
                s.options.onReadFailureAfterAudio(error);
            }
        }
        if (got == 0) {
            s.ended = true;
            continue;
        }
        s.framesRead += got;
        const float* planes[AudioFormat::maxChannels];
        for (int c = 0; c < s.format.channelCount(); ++c) planes[c] = s.input->floatChannelData(c);
        if (s.folds) {
            s.options.fold(planes, s.format.channelCount(), got, s.folded.data());
            // The resampler was made for one channel in this case and looks at no other plane.
            planes[0] = s.folded.data();
        }
        // This span points into the input or fold buffer, which the next read overwrites.
        if (!s.resampler) return {planes[0], got};
        s.out.clear();
        s.resampler->push(planes, got, s.out);
        if (!s.out.empty()) return s.out;
    }
}

std::vector<float> MonoReader::readAll() {
    Impl& s = *impl_;
    const double rate = s.format.sampleRate();
    const double target = s.options.targetRate;
    // A length short of the current position counts as nothing left.
    std::int64_t claimed = std::max<std::int64_t>(s.file->length() - s.file->framePosition(), 0);
    if (s.options.frameLimit)
        claimed = std::min(claimed, std::max<std::int64_t>(*s.options.frameLimit - s.framesRead, 0));
    // What the header claims in output frames, and the part of it set
    // aside before anything is decoded.
    const double claimedOutput = std::ceil(target / rate * static_cast<double>(claimed));
    std::vector<float> result;
    auto reserve = [&](std::size_t frames) {
        result.reserve(frames);
        // The hint covers the whole capacity and is given before samples are written there.
        vd::sys::preferLargePages(result.data(), result.capacity() * sizeof(float));
    };
    reserve(outputFramesToReserve(claimed, rate, target) + kSlackFrames);
    for (auto block = next(); !block.empty(); block = next()) {
        const std::size_t needed = result.size() + block.size();
        if (needed > result.capacity()) {
            // The claim is trusted as far as eight times what decoding has
            // proven to be there; past the claim (an estimate for some
            // compressed formats), by a quarter more at a time.
            const double proven = 8.0 * static_cast<double>(needed);
            // With 10 million frames needed and 100 million claimed, room is made for 80 million.
            // Past the claim, 20 million at 16 kHz grow to 25 million; the least step is a minute
            // of output.
            double frames = claimedOutput > static_cast<double>(needed)
                                ? std::min(claimedOutput, proven)
                                : static_cast<double>(needed) + std::max(static_cast<double>(needed) / 4, target * 60);
            // Converting a double too large for size_t is undefined, so the cap comes before the
            // cast.
            frames = std::min(frames, static_cast<double>(std::numeric_limits<std::ptrdiff_t>::max() / 8));
            // Room for at least `needed` means the insert below does not reallocate by itself.
            reserve(std::max(needed, static_cast<std::size_t>(frames)) + kSlackFrames);
        }
        result.insert(result.end(), block.begin(), block.end());
    }
    return result;
}

}  // namespace vd::media
