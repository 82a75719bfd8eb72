/*
 * Loads audio files as 16 kHz mono samples, converts buffers, and captures live audio with an
 * energy measure for each buffer. File loading turns a time range into frames, moves the reader
 * there and pulls blocks through a mono reader that folds the channels. Live capture collects
 * frames in pending_, cuts them into buffers, stores samples and energies, and then calls the
 * user's callback. engineMutex_ guards the engine, and mutex_ guards samples, energies and
 * settings. Where both are needed, engineMutex_ is taken first, and keeping that order avoids a
 * deadlock.
 */
#include "whisper/Core/Audio/AudioProcessor.hpp"

#include "whisper/Core/Audio/DadezActivity.hpp"
#include "whisper/Utilities/Extensions.hpp"
#include "whisper/Utilities/WhisperError.hpp"
#include "whisper/ThessicCore/FoundationExtensions.hpp"
#include "whisper/ThessicCore/Logging.hpp"

#include "platform/audio/Audio.hpp"
#include "platform/exec/CancelToken.hpp"
#include "platform/exec/TaskGroup.hpp"
#include "platform/media/MediaError.hpp"
#include "platform/media/MonoReader.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace vd::whisper {

using vd::media::AudioFormat;
using vd::media::PcmBuffer;

namespace {

constexpr double kSampleRate = 16000.0;

std::string plain(double value) { return logdetail::describe(value); }

// Copies the sample data plane by plane, so the result shares no storage with the source. An
// interleaved plane holds whole frames and a planar one a single channel: 100 stereo float frames
// are 800 bytes in one plane or 400 bytes in each of two.
std::optional<PcmBuffer> copyOf(const PcmBuffer& source) {
    auto copy = PcmBuffer::make(source.format(), std::max<std::uint32_t>(source.frameCapacity(), 1));
    if (!copy) return std::nullopt;
    copy->setFrameLength(source.frameLength());
    for (int p = 0; p < source.planeCount(); ++p) {
        const std::size_t bytes =
            source.format().isInterleaved()
                ? source.format().bytesPerFrame() * source.frameLength()
                : vd::media::bytesPerSample(source.format().commonFormat()) * source.frameLength();
        std::memcpy(copy->plane(p), source.plane(p), bytes);
    }
    return copy;
}

// Guards the casts from 64-bit frame counts to the 32-bit counts that buffers use. Negative counts
// fail too, and frameRange relies on that to refuse a start behind the end.
bool fitsFrames(std::int64_t frames) { return frames >= 0 && frames <= std::numeric_limits<std::uint32_t>::max(); }

// One channel out of CHANNELS planes (samples STRIDE floats apart) by the
// channel mode: one channel, or the sum of the chosen ones scaled back to
// the peak of the loudest of them.
void foldChannels(const float* const* planes, int channels, std::uint32_t frames, std::size_t stride,
                  const ChannelMode& mode, float* out) {
    auto copyChannel = [&](std::int64_t index) {
        const float* in = planes[index];
        for (std::uint32_t i = 0; i < frames; ++i) out[i] = in[i * stride];
    };
    // A channel the source does not have falls back to the first one instead of failing: channel 5
    // of a stereo source reads channel 0.
    if (mode.kind == ChannelMode::Kind::specificChannel) {
        copyChannel(mode.channel >= 0 && mode.channel < channels ? mode.channel : 0);
        return;
    }
    std::vector<std::int64_t> selected;
    if (!mode.channels || mode.channels->empty()) {
        for (int c = 0; c < channels; ++c) selected.push_back(c);
    } else {
        // Indices outside the source are dropped without a message as long as one valid index
        // remains. Repeats are kept, so the list 0, 0 adds the first channel twice.
        for (const auto c : *mode.channels)
            if (c >= 0 && c < channels) selected.push_back(c);
        if (selected.empty()) {
            Logging::debug("No valid channel indices provided, defaulting to first channel");
            copyChannel(0);
            return;
        }
    }
    std::fill(out, out + frames, 0.0f);
    float peak = 0;
    for (const auto c : selected) {
        const float* in = planes[c];
        for (std::uint32_t i = 0; i < frames; ++i) peak = std::max(peak, std::fabs(in[i * stride]));
    }
    for (const auto c : selected) {
        const float* in = planes[c];
        for (std::uint32_t i = 0; i < frames; ++i) out[i] += in[i * stride];
    }
    float sumPeak = 0;
    for (std::uint32_t i = 0; i < frames; ++i) sumPeak = std::max(sumPeak, std::fabs(out[i]));
    // Brings the sum back to the loudest input peak: two equal channels peaking at 0.8 sum to 1.6,
    // the scale is 0.5 and the result peaks at 0.8 again. The floor of 0.0001 avoids a division by
    // zero when the channels are silent or cancel out.
    const float scale = peak / std::max(sumPeak, 0.0001f);
    for (std::uint32_t i = 0; i < frames; ++i) out[i] *= scale;
}

// The shared mono reader over a file from its position, folding channels
// by MODE in reads of READ_FRAMES (the scale of a sum is the peak of each
// read) and stopping after LIMIT source frames.
vd::media::MonoReader monoReader(vd::media::AudioFile& file, double toSampleRate, const ChannelMode& mode,
                                 std::uint32_t readFrames, std::int64_t limit) {
    vd::media::MonoReader::Options options;
    options.targetRate = toSampleRate;
    // mode is captured by copy, so the fold does not depend on the caller's reference. The stride
    // is 1 because each plane handed over here holds the samples of one channel side by side.
    options.fold = [mode](const float* const* planes, int channels, std::uint32_t frames, float* mono) {
        foldChannels(planes, channels, frames, 1, mode, mono);
    };
    // A sum is scaled per read, so with several channels the read size shapes the result. A file
    // with one channel passes 0 and leaves the caller's size unused.
    options.readFrames = file.processingFormat().channelCount() > 1 ? readFrames : 0;
    options.frameLimit = limit;
    return vd::media::MonoReader(file, std::move(options));
}

// A range of a file in source frames.
struct FrameRange {
    std::int64_t start = 0;
    std::int64_t count = 0;
};

// Turns seconds into source frames, cutting off fractions. At 44100 Hz, 1.5 s to 3.0 s gives start
// 66150 and count 66150. An end past the file is pulled back to its length; a start equal to the
// end gives a count of 0, which is allowed.
FrameRange frameRange(const AudioFileReader& file, std::optional<double> startTime, std::optional<double> endTime) {
    const double rate = file.processingFormat().sampleRate();
    const std::int64_t length = file.length();
    const double start = startTime.value_or(0.0);
    // These tests come before the casts below, because converting NaN or infinity to an integer is
    // undefined.
    if (!fitsFrames(length) || !std::isfinite(start) || start < 0 || (endTime && !std::isfinite(*endTime)))
        throw WhisperError::loadAudioFailed("Failed to read audio file: the requested range cannot be read");
    const auto startFrame = static_cast<std::int64_t>(start * rate);
    const std::int64_t endFrame = endTime ? std::min(length, static_cast<std::int64_t>(*endTime * rate)) : length;
    const std::int64_t frameCount = endFrame - startFrame;
    // A start behind the end makes the count negative, and that is how a range beyond the file is
    // caught.
    if (!fitsFrames(frameCount))
        throw WhisperError::loadAudioFailed("Failed to read audio file: the range " + plain(start) + " s to " +
                                            plain(endTime.value_or(static_cast<double>(length) / rate)) +
                                            " s lies outside the file");
    return {startFrame, frameCount};
}

// The sum is kept in double so that small squares are not lost in long inputs. An empty input
// gives 0 instead of dividing by zero.
float rms(const float* x, std::size_t n) {
    if (n == 0) return 0.0f;
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += static_cast<double>(x[i]) * x[i];
    return static_cast<float>(std::sqrt(sum / static_cast<double>(n)));
}

}  // namespace

// ---- sample stream ----

SampleStream::~SampleStream() = default;

// Lists that arrive after the end are dropped, since the capture side may still deliver when the
// consumer has already cancelled.
void SampleStream::yield(std::vector<float> samples) {
    std::lock_guard guard(mutex_);
    if (finished_) return;
    pending_.push_back(std::move(samples));
    changed_.notify_all();
}

// Must be entered with the lock held, and returns with it released. The action is moved out first,
// so it cannot run a second time, and it is called without the lock, so it may use the stream
// again; mutex_ is not recursive and would otherwise block its own thread.
void SampleStream::terminate(std::unique_lock<std::mutex>& lock) {
    finished_ = true;
    changed_.notify_all();
    auto action = std::move(onTermination_);
    onTermination_ = nullptr;
    lock.unlock();
    if (action) action();
}

// Pending lists are kept, so the consumer still reads them before it meets the error or the end.
// The first ending wins: an error passed to a later call is ignored.
void SampleStream::finish(std::exception_ptr error) {
    std::unique_lock lock(mutex_);
    if (finished_) return;
    error_ = std::move(error);
    terminate(lock);
}

void SampleStream::cancel() {
    std::unique_lock lock(mutex_);
    if (finished_) return;
    // Unlike finish, cancel throws away what is still waiting, so the next read reports the end at
    // once.
    pending_.clear();
    terminate(lock);
}

void SampleStream::setOnTermination(std::function<void()> action) {
    std::unique_lock lock(mutex_);
    // A stream that has already ended runs the action right here, on the caller's thread, so that
    // the cleanup is not lost. Before the end, a new action replaces the one set earlier.
    if (finished_) {
        lock.unlock();
        if (action) action();
        return;
    }
    onTermination_ = std::move(action);
}

bool SampleStream::isFinished() const {
    std::lock_guard guard(mutex_);
    return finished_;
}

std::optional<std::vector<float>> SampleStream::next(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    auto ready = [&] { return !pending_.empty() || finished_; };
    // The largest timeout means waiting without limit. It needs the plain wait, because adding it
    // to the current time would overflow. The predicate covers false wake-ups and data that came
    // before the call.
    if (timeout == std::chrono::milliseconds::max()) changed_.wait(lock, ready);
    else if (!changed_.wait_for(lock, timeout, ready)) return std::nullopt;
    // Data goes before the error, so what was captured ahead of a failure still reaches the
    // consumer.
    if (!pending_.empty()) {
        auto samples = std::move(pending_.front());
        pending_.pop_front();
        return samples;
    }
    if (error_) {
        // The exchange clears error_, so the call after the one that throws returns none like a
        // normal end.
        auto error = std::exchange(error_, nullptr);
        std::rethrow_exception(error);
    }
    return std::nullopt;
}

// ---- file reader ----

AudioFileReader::AudioFileReader(std::filesystem::path path)
    : path_(std::move(path)), file_(vd::media::AudioFile::openForReading(path_)) {}

// The position only moves forward by reading, so going back reopens the file and reads from the
// start. From frame 200000 to 100000 this discards one read of 65536 frames and one of 34464.
void AudioFileReader::setFramePosition(std::int64_t frame) {
    if (frame < file_.framePosition()) file_ = vd::media::AudioFile::openForReading(path_);
    if (frame <= file_.framePosition()) return;
    auto scratch = PcmBuffer::make(file_.processingFormat(), 65536);
    if (!scratch) throw WhisperError::loadAudioFailed("Unable to create audio buffer");
    while (file_.framePosition() < frame) {
        const auto want = static_cast<std::uint32_t>(std::min<std::int64_t>(65536, frame - file_.framePosition()));
        // A read of zero frames means the file ended before the target; the position then stays at
        // the end and no error is raised.
        if (file_.read(*scratch, want) == 0) break;
    }
}

std::uint32_t AudioFileReader::read(PcmBuffer& buffer, std::uint32_t frames) { return file_.read(buffer, frames); }

// ---- files ----

AudioProcessor::AudioProcessor() : lifeline_(std::make_shared<Lifeline>()) { lifeline_->owner = this; }

// The owner is cleared first, under the lifeline's mutex. A stream's termination action that is
// already running is waited for, and a later one finds no owner and returns. Without this, a
// stream that outlives the processor would call into a destroyed object.
AudioProcessor::~AudioProcessor() {
    {
        std::lock_guard guard(lifeline_->mutex);
        lifeline_->owner = nullptr;
    }
    stopRecording();
}

PcmBuffer AudioProcessor::loadAudio(const std::string& path, const ChannelMode& mode, std::optional<double> startTime,
                                    std::optional<double> endTime, std::optional<std::uint32_t> maxReadFrameSize) {
    std::error_code error;
    // The error_code form does not throw, so a path that cannot be examined is reported like one
    // that does not exist.
    if (!std::filesystem::exists(path, error))
        throw WhisperError::loadAudioFailed("Resource path does not exist " + path);
    AudioFileReader file(path);
    return loadAudio(file, mode, startTime, endTime, maxReadFrameSize);
}

// Source audio that is already 16 kHz with one channel is copied straight into the buffer;
// everything else goes through resampleAudio. Media errors leave as WhisperError, so callers meet
// one error type for reading problems, while a cancellation raised during resampling passes
// through unchanged.
PcmBuffer AudioProcessor::loadAudio(AudioFileReader& file, const ChannelMode& mode, std::optional<double> startTime,
                                    std::optional<double> endTime, std::optional<std::uint32_t> maxReadFrameSize) {
    const double rate = file.processingFormat().sampleRate();
    const int channels = file.processingFormat().channelCount();
    const std::int64_t length = file.length();
    const auto [startFrame, frameCount] = frameRange(file, startTime, endTime);
    std::optional<PcmBuffer> buffer;
    try {
        // A rate far outside what audio uses would size every buffer by it.
        vd::media::checkAudioSampleRate(rate);
        file.setFramePosition(startFrame);
        if (rate == kSampleRate && channels == 1) {
            buffer = PcmBuffer::make(file.processingFormat(),
                                     std::max<std::uint32_t>(static_cast<std::uint32_t>(frameCount), 1));
            if (!buffer) throw WhisperError::loadAudioFailed("Unable to create audio buffer");
            auto reader = monoReader(file.file(), kSampleRate, mode, 0, frameCount);
            std::uint32_t total = 0;
            for (auto block = reader.next(); !block.empty(); block = reader.next()) {
                // The copy has no bound of its own. It relies on the reader's limit of frameCount
                // source frames, which at equal rates is also the room in the buffer.
                std::memcpy(buffer->floatChannelData(0) + total, block.data(), block.size() * sizeof(float));
                total += static_cast<std::uint32_t>(block.size());
            }
            // The length is what was really read, so a file that ends early gives a shorter buffer
            // and no padding.
            buffer->setFrameLength(total);
        } else {
            buffer = resampleAudio(file, kSampleRate, 1, mode, frameCount, maxReadFrameSize.value_or(1323000));
            if (!buffer) throw WhisperError::loadAudioFailed("Failed to process audio buffer");
        }
    } catch (const vd::media::MediaError& e) {
        throw WhisperError::loadAudioFailed(std::string("Failed to read audio file: ") + e.what());
    }
    Logging::debug("Audio source details - Sample Rate: " + plain(rate) +
                   " Hz, Channel Count: " + std::to_string(channels) + ", Frame Length: " + std::to_string(length) +
                   ", Duration: " + plain(static_cast<double>(length) / rate) + "s");
    Logging::debug("Audio buffer details - Sample Rate: " + plain(buffer->format().sampleRate()) +
                   " Hz, Channel Count: " + std::to_string(buffer->format().channelCount()) +
                   ", Frame Length: " + std::to_string(buffer->frameLength()) +
                   ", Duration: " + plain(buffer->frameLength() / buffer->format().sampleRate()) + "s");
    Logging::logCurrentMemoryUsage("After loadAudio function");
    return std::move(*buffer);
}

// Reads from the file's current position, so the caller must set that first. Unusable arguments
// and media errors are logged and give none, which loadAudio turns into its own exception.
std::optional<PcmBuffer> AudioProcessor::resampleAudio(AudioFileReader& file, double toSampleRate, int channelCount,
                                                       const ChannelMode& mode, std::optional<std::int64_t> frameCount,
                                                       std::uint32_t maxReadFrameSize) {
    const double rate = file.processingFormat().sampleRate();
    const std::int64_t length = file.length();
    const std::int64_t position = file.framePosition();
    const std::int64_t count = frameCount.value_or(length);
    if (!fitsFrames(count) || maxReadFrameSize == 0) {
        Logging::error("Failed to create output buffer");
        return std::nullopt;
    }
    const std::int64_t endPosition = std::min(length + 1, position + count);
    // The shared reader makes one channel; that is all the pipeline uses.
    const auto outputFormat = AudioFormat::makeFloat(toSampleRate, channelCount);
    if (!outputFormat || channelCount != 1) {
        Logging::error("Failed to create output audio format");
        return std::nullopt;
    }
    Logging::debug("Resampling " + formatted("%.2f", static_cast<double>(count) / rate) + " seconds of audio");
    // Output room is the duration times the new rate: 88200 frames at 44100 Hz are 2 s, or 32000
    // frames at 16000 Hz.
    const double capacity = static_cast<double>(count) / rate * toSampleRate;
    // Written as a negated comparison so that NaN, which a rate of 0 with no frames would give, is
    // refused as well.
    if (!(capacity >= 0) || capacity > std::numeric_limits<std::uint32_t>::max()) {
        Logging::error("Failed to create output buffer");
        return std::nullopt;
    }
    const auto room = static_cast<std::uint32_t>(capacity);
    auto output = PcmBuffer::make(*outputFormat, std::max<std::uint32_t>(room, 1));
    if (!output) {
        Logging::error("Failed to create output buffer");
        return std::nullopt;
    }
    if (position >= endPosition) return output;
    // One converter for the whole range, so no seam at the reads' edges;
    // output beyond the buffer's room is dropped.
    try {
        auto reader = monoReader(file.file(), toSampleRate, mode, maxReadFrameSize, endPosition - position);
        std::uint32_t filled = 0;
        for (auto block = reader.next(); !block.empty(); block = reader.next()) {
            // Lets a cancelled task stop between blocks instead of finishing a long file. The
            // handler below takes media errors only, so the cancellation reaches the caller.
            vd::exec::checkCurrent();
            // Once the buffer is full, n is 0: the loop goes on emptying the reader but writes
            // nothing more.
            const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(block.size(), room - filled));
            std::memcpy(output->floatChannelData(0) + filled, block.data(), n * sizeof(float));
            filled += n;
        }
        output->setFrameLength(filled);
    } catch (const vd::media::MediaError& e) {
        if (e.code() == vd::media::MediaError::Code::readFailed) {
            Logging::error(std::string("Error reading audio file: ") + e.what());
        } else {
            Logging::error(std::string("Failed to resample audio chunk: ") + e.what());
        }
        return std::nullopt;
    }
    return output;
}

std::optional<PcmBuffer> AudioProcessor::convertToMono(const PcmBuffer& buffer, const ChannelMode& mode) {
    const int channels = buffer.format().channelCount();
    // Even when there is nothing to fold, the caller gets a copy of its own and not a view of the
    // input.
    if (channels < 2) return copyOf(buffer);
    if (!buffer.floatChannelData(0)) {
        Logging::error("Buffer did not contain floatChannelData.");
        return std::nullopt;
    }
    const auto monoFormat = AudioFormat::makeFloat(buffer.format().sampleRate(), 1);
    if (!monoFormat) {
        Logging::error("Failed to create AVAudioFormat object.");
        return std::nullopt;
    }
    auto mono = PcmBuffer::make(*monoFormat, std::max<std::uint32_t>(buffer.frameCapacity(), 1));
    if (!mono) {
        Logging::error("Failed to create mono buffer.");
        return std::nullopt;
    }
    const std::uint32_t frames = buffer.frameLength();
    mono->setFrameLength(frames);
    const float* planes[AudioFormat::maxChannels];
    for (int c = 0; c < channels; ++c) planes[c] = buffer.floatChannelData(c);
    // Passing the buffer's stride lets the same fold serve both layouts, since interleaved
    // channels lie several floats apart and planar ones lie side by side.
    foldChannels(planes, channels, frames, buffer.floatStride(), mode, mono->floatChannelData(0));
    return mono;
}

// Makes a fresh converter for each call and turns failures into a log line and none.
// resampleBuffer does the work with a converter from its caller, and it throws instead.
std::optional<PcmBuffer> AudioProcessor::resampleAudio(const PcmBuffer& buffer, double toSampleRate, int channelCount) {
    const auto outputFormat = AudioFormat::makeFloat(toSampleRate, channelCount);
    if (!outputFormat) {
        Logging::error("Failed to create output audio format");
        return std::nullopt;
    }
    auto converter = vd::media::FormatConverter::make(buffer.format(), *outputFormat);
    if (!converter) {
        Logging::error("Failed to create audio converter");
        return std::nullopt;
    }
    try {
        return resampleBuffer(buffer, *converter);
    } catch (const std::exception& e) {
        Logging::error(std::string("Failed to resample buffer: ") + e.what());
        return std::nullopt;
    }
}

PcmBuffer AudioProcessor::resampleBuffer(const PcmBuffer& buffer, vd::media::FormatConverter& converter) {
    double capacity = converter.outputFormat().sampleRate() * static_cast<double>(buffer.frameLength()) /
                      converter.inputFormat().sampleRate();
    // A fractional size is rounded to the nearest frame, but not below one: 1000 frames from 44100
    // to 16000 Hz come to 362.81 and get 363, while a single frame comes to 0.36 and gets 1.
    if (capacity != std::floor(capacity)) {
        const double rounded = std::max(1.0, std::nearbyint(capacity));
        Logging::debug("Rounding buffer frame capacity from " + plain(capacity) + " to " + plain(rounded) +
                       " to better fit new sample rate");
        capacity = rounded;
    }
    if (capacity > std::numeric_limits<std::uint32_t>::max())
        throw WhisperError::audioProcessingFailed("Failed to create converted buffer");
    const auto frames = static_cast<std::uint32_t>(capacity);
    auto output = PcmBuffer::make(converter.outputFormat(), std::max<std::uint32_t>(frames, 1));
    if (!output) throw WhisperError::audioProcessingFailed("Failed to create converted buffer");
    // With nothing to convert, the new buffer goes back without the converter being run.
    if (frames == 0 || buffer.frameLength() == 0) return std::move(*output);
    // The converter is fed the buffer once and then told the input ended,
    // so its tail is flushed into the output instead of repeating audio.
    bool given = false;
    std::string error;
    const auto status = converter.convert(
        *output,
        [&](std::uint32_t, vd::media::FormatConverter::InputStatus& inputStatus) -> const PcmBuffer* {
            if (given || buffer.frameLength() == 0) {
                inputStatus = vd::media::FormatConverter::InputStatus::endOfStream;
                return nullptr;
            }
            given = true;
            inputStatus = vd::media::FormatConverter::InputStatus::haveData;
            return &buffer;
        },
        error);
    if (status == vd::media::FormatConverter::Status::error)
        throw WhisperError::audioProcessingFailed("Error converting audio: " + error);
    return std::move(*output);
}

// Takes the samples out of the first channel and sets each one to zero in the source, so the
// buffer cannot be read again afterwards. 1000 frames with a chunk size of 400 go in steps of 400,
// 400 and 200; a size of 0 takes all frames in one step.
std::vector<float> AudioProcessor::convertBufferToArray(PcmBuffer& buffer, std::uint32_t chunkSize) {
    float* data = buffer.floatChannelData(0);
    if (!data) return {};
    const std::uint32_t frames = buffer.frameLength();
    const std::size_t stride = buffer.floatStride();
    const std::uint32_t chunk = chunkSize == 0 ? std::max<std::uint32_t>(frames, 1) : chunkSize;
    std::vector<float> out;
    out.reserve(frames);
    for (std::uint32_t offset = 0; offset < frames; offset += chunk) {
        const std::uint32_t n = std::min(chunk, frames - offset);
        for (std::uint32_t i = offset; i < offset + n; ++i) {
            out.push_back(data[i * stride]);
            data[i * stride] = 0.0f;
        }
    }
    return out;
}

std::vector<float> AudioProcessor::loadAudioAsFloatArray(const std::string& path, const ChannelMode& mode,
                                                         std::optional<double> startTime,
                                                         std::optional<double> endTime) {
    std::error_code error;
    if (!std::filesystem::exists(path, error))
        throw WhisperError::loadAudioFailed("Resource path does not exist " + path);
    AudioFileReader file(path);
    const std::int64_t length = file.length();
    if (!fitsFrames(length)) throw WhisperError::loadAudioFailed("Failed to read audio file: the file is too long");
    const double rate = file.processingFormat().sampleRate();
    const double duration = static_cast<double>(length) / rate;
    const double end = std::min(endTime.value_or(duration), duration);
    // An empty range gives an empty result here, where a start past the end makes loadAudio throw:
    // in a 10 s file, a start of 12 s is not below the end of 10 s. The negated form also catches
    // a NaN start.
    if (!(startTime.value_or(0.0) < end)) return {};
    const auto [startFrame, frameCount] = frameRange(file, startTime, end);
    // The whole range through one reader straight into the result: no
    // piece of it is held twice.
    try {
        vd::media::checkAudioSampleRate(rate);
        file.setFramePosition(startFrame);
        return monoReader(file.file(), kSampleRate, mode, 1323000, frameCount).readAll();
    } catch (const vd::media::MediaError& e) {
        // A read failure in a file that needs a new rate is logged and thrown with the general
        // message that loadAudio uses when resampling fails. Other failures carry the reader's own
        // text.
        if (e.code() != vd::media::MediaError::Code::readFailed || rate == kSampleRate) {
            throw WhisperError::loadAudioFailed(std::string("Failed to read audio file: ") + e.what());
        }
        Logging::error(std::string("Error reading audio file: ") + e.what());
        throw WhisperError::loadAudioFailed("Failed to process audio buffer");
    }
}

std::vector<Outcome<std::vector<float>>> AudioProcessor::loadAudio(const std::vector<std::string>& paths,
                                                                   const ChannelMode& mode) {
    using Loaded = Outcome<std::vector<float>>;
    vd::exec::TaskGroup<Loaded> group;
    for (const auto& path : paths) {
        // path and mode are captured by copy, so each task has its own. A failed file is stored as
        // its own outcome and does not spoil the others; a cancellation is thrown on, since it
        // concerns the whole group and not one file.
        group.spawn([path, mode] {
            try {
                return Loaded::success(loadAudioAsFloatArray(path, mode, 0.0, std::nullopt));
            } catch (const vd::exec::CancelledError&) {
                throw;
            } catch (...) {
                return Loaded::failure(std::current_exception());
            }
        });
    }
    return group.collect();
}

// Runs the load directly and returns when it is done, so the caller waits. It takes the whole file
// with all channels summed.
PcmBuffer AudioProcessor::loadAudioAsync(const std::string& path) {
    return loadAudio(path, ChannelMode::sumChannels(), 0.0, std::nullopt, std::nullopt);
}

std::optional<vd::ml::MultiArray> AudioProcessor::padOrTrimAudio(const std::vector<float>& samples,
                                                                 std::int64_t startAt, std::int64_t toLength, bool) {
    const auto n = static_cast<std::int64_t>(samples.size());
    // Empty samples are refused for every start, since then n is 0.
    if (startAt < 0 || startAt >= n) {
        Logging::error("startIndex is outside the buffer size");
        return std::nullopt;
    }
    if (toLength <= 0) {
        Logging::error("The window length must be positive");
        return std::nullopt;
    }
    vd::ml::MultiArray window({toLength}, vd::ml::DataType::float32);
    // The copy takes what is left after the start, up to the window: with 100 samples, start 80
    // and length 50, 20 are copied. The other 30 are not written here, so the padding depends on
    // the array starting out as zeros.
    const std::int64_t copied = std::min(n - startAt, toLength);
    std::memcpy(window.dataAs<float>(), samples.data() + startAt, static_cast<std::size_t>(copied) * sizeof(float));
    return window;
}

std::optional<vd::ml::MultiArray> AudioProcessor::padOrTrim(const std::vector<float>& samples, std::int64_t startAt,
                                                            std::int64_t toLength) {
    return padOrTrimAudio(samples, startAt, toLength);
}

std::optional<WaveformImage> AudioProcessor::createWaveformImage(const std::vector<float>& samples, double width,
                                                                 double height) {
    // The limits come before the casts to int. NaN and infinity cannot be converted, and with
    // sides of up to a million a row has at most 4000000 bytes, which fits an int.
    if (!std::isfinite(width) || !std::isfinite(height) || width < 1 || height < 1 || width > 1e6 || height > 1e6)
        return std::nullopt;
    WaveformImage image;
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.bytesPerRow = image.width * 4;
    const std::size_t bytes = static_cast<std::size_t>(image.bytesPerRow) * static_cast<std::size_t>(image.height);
    // One float fills the four bytes of a pixel, so an image of 100 by 50 needs at least 5000
    // samples; any more are left out.
    if (samples.size() * sizeof(float) < bytes) return std::nullopt;
    image.pixels.resize(bytes);
    std::memcpy(image.pixels.data(), samples.data(), bytes);
    return image;
}

// ---- live capture ----

struct AudioProcessor::Engine {
    std::unique_ptr<vd::audio::CaptureStream> stream;
    // Name of the chosen source, kept so that resuming can start the stream on the same one. It
    // stays empty when no device was asked for or found.
    std::string source;
};

std::vector<AudioDevice> AudioProcessor::getAudioDevices() {
    try {
        vd::audio::PulseClient client("vellumox-dadez-whisper");
        std::vector<AudioDevice> devices;
        for (const auto& source : client.inputs())
            if (source.channels > 0) devices.push_back({source.index, source.description});
        // An error while asking the server is logged and gives an empty list, so callers see the
        // same as with no inputs.
        return devices;
    } catch (const std::exception&) {
        Logging::error("Error: Unable to get the number of audio devices.");
        return {};
    }
}

bool AudioProcessor::recordPermission() { return vd::audio::serverAvailable(); }

std::unique_ptr<AudioProcessor::Engine> AudioProcessor::setupEngine(std::optional<AudioDeviceID> inputDeviceID) {
    auto engine = std::make_unique<Engine>();
    if (inputDeviceID) {
        // A device the server does not know leaves the default input in use.
        try {
            // Devices are chosen by index, but the stream is opened by name, so the server is
            // asked for the name first.
            vd::audio::PulseClient client("vellumox-dadez-whisper");
            if (auto source = client.sourceByIndex(*inputDeviceID)) {
                engine->source = source->name;
                Logging::info("Successfully set input device.");
            } else {
                Logging::error("Error setting Audio Unit property: " + std::to_string(*inputDeviceID));
            }
        } catch (const vd::audio::AudioError& e) {
            Logging::error("Error setting Audio Unit property: " + std::to_string(e.status()));
        }
    }
    if (minBufferLength() <= 0) throw WhisperError::audioProcessingFailed("Failed to create node format");
    engine->stream = std::make_unique<vd::audio::CaptureStream>();
    // Asking for 16 kHz and one channel means live samples need no resampling or folding here. The
    // callback holds a plain pointer to this processor, so the stream must stop before the
    // processor is gone; the destructor sees to that through stopRecording.
    engine->stream->start(engine->source, vd::audio::StreamFormat{16000, 1},
                          [this](const float* samples, std::size_t frames) { onCapturedFrames(samples, frames); });
    return engine;
}

// Blocks from the server come in sizes of their own and are cut into equal buffers. With a length
// of 1600 and 500 frames waiting, a block of 3000 gives two buffers and leaves 300 for the next
// call.
void AudioProcessor::onCapturedFrames(const float* samples, std::size_t frames) {
    std::vector<std::vector<float>> ready;
    {
        std::lock_guard guard(mutex_);
        pending_.insert(pending_.end(), samples, samples + frames);
        // Reads the field directly, because minBufferLength() would lock mutex_ a second time on
        // this thread.
        const auto size = static_cast<std::size_t>(std::max(minBufferLength_, 1));
        std::size_t used = 0;
        while (pending_.size() - used >= size) {
            ready.emplace_back(pending_.begin() + static_cast<std::ptrdiff_t>(used),
                               pending_.begin() + static_cast<std::ptrdiff_t>(used + size));
            used += size;
        }
        // All used frames are erased once after the loop, so the rest is shifted down only once.
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
        // Suppressed input is replaced by silence and not dropped, so the sample count still
        // follows the time that has passed.
        if (isInputSuppressed_)
            for (auto& buffer : ready) std::fill(buffer.begin(), buffer.end(), 0.0f);
    }
    // Must come after the lock is released, since processBuffer takes mutex_ itself.
    for (const auto& buffer : ready) processBuffer(buffer);
}

void AudioProcessor::processBuffer(const std::vector<float>& samples) {
    AudioBufferCallback callback;
    std::size_t stored = 0;
    EnergyEntry entry;
    std::int64_t period = 0;
    {
        std::lock_guard guard(mutex_);
        audioSamples_.insert(audioSamples_.end(), samples.begin(), samples.end());
        // The reference is the lowest average among the last 20 buffers, not counting this one,
        // which is added afterwards. For the first buffer it stays infinite, the relative energy
        // works out as NaN, and calculateRelativeEnergy turns that into 0.
        float reference = std::numeric_limits<float>::infinity();
        const std::size_t from = audioEnergy_.size() > 20 ? audioEnergy_.size() - 20 : 0;
        for (std::size_t i = from; i < audioEnergy_.size(); ++i) reference = std::min(reference, audioEnergy_[i].avg);
        entry = calculateEnergy(samples);
        entry.rel = calculateRelativeEnergy(samples, reference);
        audioEnergy_.push_back(entry);
        // The callback is copied under the lock and called after it, so it may use the processor's
        // getters without blocking on mutex_.
        callback = audioBufferCallback_;
        stored = audioSamples_.size();
        period = static_cast<std::int64_t>(minBufferLength_) * relativeEnergyWindow_;
    }
    if (callback) callback(samples);
    // Keeps the debug line rare: with buffers of 1600 samples and a window of 20, it appears when
    // the stored count is a multiple of 32000. The test for a positive period also guards the
    // remainder against zero.
    if (period > 0 && stored % static_cast<std::size_t>(period) == 0 && Logging::enabled(Logging::LogLevel::debug)) {
        Logging::debug("Current audio size: " + std::to_string(stored) +
                       " samples, most recent buffer: " + std::to_string(samples.size()) +
                       " samples, most recent energy: (rel: " + plain(entry.rel) + ", avg: " + plain(entry.avg) +
                       ", max: " + plain(entry.max) + ", min: " + plain(entry.min) + ")");
    }
}

// Returns a copy made under the lock, so capture can go on while the caller works with it. The
// cost grows with the length of the recording.
std::vector<float> AudioProcessor::audioSamples() const {
    std::lock_guard guard(mutex_);
    return audioSamples_;
}

void AudioProcessor::purgeAudioSamples(std::int64_t keepingLast) {
    std::lock_guard guard(mutex_);
    // A negative count keeps nothing, and a count above what is stored erases nothing. Only
    // samples are removed: audioEnergy_ stays whole, so its entries still count from the start of
    // the recording.
    const auto keep = static_cast<std::size_t>(std::max<std::int64_t>(keepingLast, 0));
    if (audioSamples_.size() > keep)
        audioSamples_.erase(audioSamples_.begin(), audioSamples_.end() - static_cast<std::ptrdiff_t>(keep));
}

std::vector<EnergyEntry> AudioProcessor::audioEnergy() const {
    std::lock_guard guard(mutex_);
    return audioEnergy_;
}

std::vector<float> AudioProcessor::relativeEnergy() const {
    std::lock_guard guard(mutex_);
    std::vector<float> out;
    out.reserve(audioEnergy_.size());
    for (const auto& e : audioEnergy_) out.push_back(e.rel);
    return out;
}

int AudioProcessor::relativeEnergyWindow() const {
    std::lock_guard guard(mutex_);
    return relativeEnergyWindow_;
}

void AudioProcessor::setRelativeEnergyWindow(int window) {
    if (window <= 0) throw std::invalid_argument("The relative-energy window must be positive");
    std::lock_guard guard(mutex_);
    relativeEnergyWindow_ = window;
}

int AudioProcessor::minBufferLength() const {
    std::lock_guard guard(mutex_);
    return minBufferLength_;
}

// The new length applies from the next captured block on, and frames already waiting in pending_
// are then cut by it too.
void AudioProcessor::setMinBufferLength(int length) {
    if (length <= 0) throw std::invalid_argument("The buffer length must be positive");
    std::lock_guard guard(mutex_);
    minBufferLength_ = length;
}

bool AudioProcessor::isInputSuppressed() const {
    std::lock_guard guard(mutex_);
    return isInputSuppressed_;
}

void AudioProcessor::setInputSuppressed(bool suppressed) {
    std::lock_guard guard(mutex_);
    isInputSuppressed_ = suppressed;
}

// A buffer already being processed may still reach the old callback once, because processBuffer
// works with its own copy.
void AudioProcessor::setAudioBufferCallback(AudioBufferCallback callback) {
    std::lock_guard guard(mutex_);
    audioBufferCallback_ = std::move(callback);
}

bool AudioProcessor::isRecording() const {
    std::lock_guard guard(engineMutex_);
    // A paused recording still has its engine but reports false, since its stream is not running.
    return audioEngine_ && audioEngine_->stream && audioEngine_->stream->running();
}

void AudioProcessor::startRecordingLive(std::optional<AudioDeviceID> inputDeviceID, AudioBufferCallback callback) {
    std::lock_guard engineGuard(engineMutex_);
    {
        std::lock_guard guard(mutex_);
        audioSamples_.clear();
        audioEnergy_.clear();
        pending_.clear();
    }
    // The engine is built in a local first, so if setup throws, audioEngine_ and the callback stay
    // as they were. The samples and energies of the earlier recording are cleared by then.
    auto engine = setupEngine(inputDeviceID);
    audioEngine_ = std::move(engine);
    std::lock_guard guard(mutex_);
    audioBufferCallback_ = std::move(callback);
    lastInputDevice_ = inputDeviceID;
}

std::shared_ptr<SampleStream> AudioProcessor::startStreamingRecordingLive(std::optional<AudioDeviceID> inputDeviceID) {
    auto stream = std::make_shared<SampleStream>();
    // The processor keeps the callback, so a strong pointer there would hold the stream in memory
    // after its consumer let go of it. With a weak one, samples for a stream that is gone are
    // simply not delivered.
    std::weak_ptr<SampleStream> weakStream = stream;
    // The action holds the lifeline and not the processor, since the stream may live longer. It
    // keeps the lifeline's mutex while it works, which makes the destructor wait until the
    // recording has been stopped.
    stream->setOnTermination([lifeline = lifeline_] {
        std::lock_guard guard(lifeline->mutex);
        if (!lifeline->owner) return;
        lifeline->owner->setAudioBufferCallback(nullptr);
        lifeline->owner->stopRecording();
    });
    try {
        startRecordingLive(inputDeviceID, [weakStream](const std::vector<float>& samples) {
            if (auto s = weakStream.lock()) s->yield(samples);
        });
    } catch (...) {
        // A failed start reaches the consumer through the stream, where next() throws it.
        // startRecordingLive has already released engineMutex_ at this point, and the termination
        // action needs that mutex to stop the recording.
        stream->finish(std::current_exception());
    }
    return stream;
}

void AudioProcessor::pauseRecording() {
    std::lock_guard engineGuard(engineMutex_);
    // Only the stream stops. The engine and its source stay for resuming, and the samples captured
    // so far are kept.
    if (audioEngine_ && audioEngine_->stream) audioEngine_->stream->stop();
}

void AudioProcessor::resumeRecordingLive(std::optional<AudioDeviceID> inputDeviceID, AudioBufferCallback callback) {
    std::lock_guard engineGuard(engineMutex_);
    std::optional<AudioDeviceID> last;
    {
        std::lock_guard guard(mutex_);
        last = lastInputDevice_;
    }
    if (inputDeviceID == last) {
        // The same device restarts the paused stream on its stored source, and a running stream is
        // left alone. Samples are not cleared, so the recording goes on where it paused.
        if (audioEngine_ && audioEngine_->stream && !audioEngine_->stream->running()) {
            audioEngine_->stream->start(
                audioEngine_->source, vd::audio::StreamFormat{16000, 1},
                [this](const float* samples, std::size_t frames) { onCapturedFrames(samples, frames); });
        }
    } else {
        audioEngine_ = setupEngine(inputDeviceID);
    }
    // Without a new callback, the one set before stays in use.
    if (callback) setAudioBufferCallback(std::move(callback));
}

// A second call finds no engine and does nothing, so the destructor and a stream's termination
// action can both use it. Samples and energies stay readable until the next start.
void AudioProcessor::stopRecording() {
    std::lock_guard engineGuard(engineMutex_);
    if (!audioEngine_) return;
    if (audioEngine_->stream) audioEngine_->stream->stop();
    audioEngine_.reset();
}

// ---- energy ----

float AudioProcessor::calculateAverageEnergy(const std::vector<float>& samples) {
    return rms(samples.data(), samples.size());
}

// Peaks are taken from absolute values: for -0.5 and 0.1 the max is 0.5, the min 0.1 and the
// average about 0.36. Empty input returns early, as min would otherwise stay infinite.
EnergyEntry AudioProcessor::calculateEnergy(const std::vector<float>& samples) {
    EnergyEntry entry;
    entry.avg = rms(samples.data(), samples.size());
    if (samples.empty()) return entry;
    float largest = 0, smallest = std::numeric_limits<float>::infinity();
    for (const float s : samples) {
        largest = std::max(largest, std::fabs(s));
        smallest = std::min(smallest, std::fabs(s));
    }
    entry.max = largest;
    entry.min = smallest;
    return entry;
}

// Places the level between the reference and full scale, in decibels. An RMS of 0.1 is -20 dB;
// against a reference of 0.001, or -60 dB, that is 40 of 60, about 0.67. Silence has a level of
// minus infinity and gives 0. The floor on the reference keeps its logarithm finite.
float AudioProcessor::calculateRelativeEnergy(const std::vector<float>& samples, std::optional<float> reference) {
    const float level = 20.0f * std::log10(rms(samples.data(), samples.size()));
    const float referenceLevel = reference ? 20.0f * std::log10(std::max(*reference, 0.00000001f)) : -60.0f;
    const float value = (level - referenceLevel) / (0.0f - referenceLevel);
    if (std::isnan(value) || value < 0) return 0.0f;
    return std::min(value, 1.0f);
}

bool AudioProcessor::isDadezDetected(const std::vector<float>& energy, float nextBufferInSeconds,
                                     float silenceThreshold) {
    // Values that are not finite or far too large are refused before the cast, which would be
    // undefined for them. Negative ones become 0 below and leave no entries to check.
    if (!std::isfinite(nextBufferInSeconds) || nextBufferInSeconds / 0.1f > 1.0e9f) return false;
    const auto n = static_cast<std::size_t>(std::max(0.0f, std::trunc(nextBufferInSeconds / 0.1f)));
    const std::size_t tailStart = energy.size() > n ? energy.size() - n : 0;
    const std::size_t tailLength = energy.size() - tailStart;
    // Counts one entry per 0.1 s and leaves out the newest ten, but checks at least the first ten
    // of the tail. For 3 s and 50 entries, the tail is the last 30 and its first 20 are checked; a
    // tail of 15 has its first 10 checked.
    const std::size_t k = std::max<std::size_t>(tailLength > 10 ? tailLength - 10 : 0, 10);
    for (std::size_t i = 0; i < std::min(k, tailLength); ++i)
        if (energy[tailStart + i] > silenceThreshold) return true;
    return false;
}

std::vector<bool> AudioProcessor::calculateDadezActivityInChunks(const std::vector<float>& samples,
                                                                 std::int64_t chunkCount,
                                                                 std::int64_t frameLengthSamples,
                                                                 std::int64_t frameOverlapSamples,
                                                                 float energyThreshold) {
    std::vector<bool> flags;
    // Unusable sizes give an empty list; otherwise there is exactly one flag for each chunk asked
    // for.
    if (chunkCount <= 0 || frameLengthSamples <= 0 || frameOverlapSamples < 0) return flags;
    const auto total = static_cast<std::int64_t>(samples.size());
    flags.reserve(static_cast<std::size_t>(chunkCount));
    for (std::int64_t i = 0; i < chunkCount; ++i) {
        const std::int64_t start = i * frameLengthSamples;
        // A chunk starting past the audio has nothing to measure.
        if (start >= total) {
            flags.push_back(false);
            continue;
        }
        // Each chunk runs on into the next by the overlap and is cut at the end of the audio. Ten
        // samples with length 4 and overlap 1 give the ranges 0 to 5, 4 to 9 and 8 to 10, with the
        // ends not included.
        const std::int64_t end = std::min(start + frameLengthSamples + frameOverlapSamples, total);
        flags.push_back(rms(samples.data() + start, static_cast<std::size_t>(end - start)) > energyThreshold);
    }
    return flags;
}

std::vector<std::pair<std::int64_t, std::int64_t>> AudioProcessor::calculateNonSilentChunks(
    const std::vector<float>& samples) {
    // The detector is made anew for each call, so one call's audio does not affect the next.
    return EnergyVAD(16000, 1600, 0, 0.02f).calculateActiveChunks(samples);
}

}  // namespace vd::whisper
