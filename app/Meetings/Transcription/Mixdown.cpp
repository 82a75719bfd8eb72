// Loudness balancing and the mix file of a meeting.

#include <algorithm>
#include <cmath>

#include "app/Meetings/Transcription/FinalizeEngine.hpp"
#include "app/Meetings/Transcription/SpooledTrack.hpp"
#include "app/Meetings/Capture/CaptureInterfaces.hpp"
#include "platform/dsp/VectorOps.hpp"
#include "platform/media/AudioFile.hpp"
#include "platform/paths/Files.hpp"

namespace vd::app {
namespace {

constexpr float kMixTarget = 0.08f;
constexpr float kSilentLevel = 0.005f;
constexpr float kMinGain = 0.25f;
constexpr float kMaxGain = 4.0f;
constexpr float kQuietPeak = 0.02f;
constexpr float kPeakTarget = 0.95f;
constexpr float kMaxScale = 8.0f;
constexpr double kCheckpointSeconds = 5.0;

// The factor that brings a sum peaking at PEAK to 0.95, at most 8; 1 for
// a sum too quiet to be worth lifting.
float peakScale(float peak) { return peak > kQuietPeak ? std::min(kPeakTarget / peak, kMaxScale) : 1.0f; }

WavWriter::Options writerOptions(int sampleRate) {
    WavWriter::Options options = WavWriter::Options::defaults();
    options.sampleRate = sampleRate;
    options.checkpointInterval = std::chrono::duration<double>(kCheckpointSeconds);
    options.exclusive = true;
    return options;
}

// Writes the mix PASS hands over block by block (called twice: a first
// pass finds the peak, the second writes it scaled) to OUT at RATE. It is
// written under a temporary name beside OUT and put under its own only when
// whole: a final pass cut short (the program quitting or killed, a full
// disk) leaves no part of a mix where the meeting's would be, which the
// next launch would file with the meeting; the sweep of interrupted writes
// takes the temporary.
template <typename Pass>
std::filesystem::path writeScaledMix(const std::filesystem::path& out, int rate, const Pass& pass) {
    float peak = 0.0f;
    pass([&](std::vector<float>& block) { peak = std::max(peak, dsp::maxMagnitude(block.data(), block.size())); });
    const float scale = peakScale(peak);
    paths::writeThroughTemporary(out, [&](const std::filesystem::path& temporary) {
        WavWriter writer(temporary, writerOptions(rate));
        pass([&](std::vector<float>& block) {
            if (scale != 1.0f) dsp::scale(block.data(), scale, block.size());
            writer.append(block, 1.0f);
        });
        writer.finalizeFile();
    });
    return out;
}

}  // namespace

std::vector<float> FinalizeEngine::read(media::AudioFile& file, media::PcmBuffer& buffer, std::uint32_t max) {
    // Reading until the file itself says it is done: the length of a
    // compressed file is only the container's estimate.
    if (file.read(buffer, max) == 0) return {};
    return buffer.copyFirstChannel();
}

float FinalizeEngine::gainFor(float rms, float target) {
    if (!(rms > kSilentLevel)) return 1.0f;
    return std::clamp(target / rms, kMinGain, kMaxGain);
}

float FinalizeEngine::balanceGain(const std::vector<float>& samples, float target) {
    if (samples.empty()) return 1.0f;
    return gainFor(vd::dsp::rootMeanSquare(samples.data(), samples.size()), target);
}

std::vector<float> FinalizeEngine::mixdown(const std::vector<float>& a, const std::vector<float>& b) {
    const std::size_t n = std::max(a.size(), b.size());
    std::vector<float> out(n, 0.0f);
    if (n == 0) return out;
    const float ga = balanceGain(a, kMixTarget);
    const float gb = balanceGain(b, kMixTarget);
    for (std::size_t i = 0; i < a.size(); ++i) out[i] += ga * a[i];
    for (std::size_t i = 0; i < b.size(); ++i) out[i] += gb * b[i];
    const float scale = peakScale(dsp::maxMagnitude(out.data(), n));
    if (scale != 1.0f) dsp::scale(out.data(), scale, n);
    return out;
}

std::filesystem::path FinalizeEngine::mixURL(const std::filesystem::path& micURL) {
    const std::string name = micURL.filename().string();
    std::string mixed;
    std::size_t from = 0;
    for (std::size_t at = name.find("mic_"); at != std::string::npos; at = name.find("mic_", from)) {
        mixed += name.substr(from, at - from) + "mix_";
        from = at + 4;
    }
    mixed += name.substr(from);
    if (mixed == name) mixed = "mix_" + name;
    return micURL.parent_path() / mixed;
}

std::filesystem::path FinalizeEngine::mix(const std::filesystem::path& micURL, const std::filesystem::path& systemURL,
                                          const std::vector<float>& mic, const std::vector<float>& system) {
    return mix(micURL, systemURL, SpooledTrack::of(mic), SpooledTrack::of(system));
}

std::filesystem::path FinalizeEngine::mix(const std::filesystem::path& micURL, const std::filesystem::path& systemURL,
                                          const SpooledTrack& mic, const SpooledTrack& system) {
    const std::filesystem::path out = mixURL(micURL);
    const media::AudioFormat micFormat = media::AudioFile::openForReading(micURL).processingFormat();
    const media::AudioFormat systemFormat = media::AudioFile::openForReading(systemURL).processingFormat();
    const bool direct = micFormat.sampleRate() == systemFormat.sampleRate() && micFormat.channelCount() == 1 &&
                        systemFormat.channelCount() == 1 && micFormat.commonFormat() == media::SampleFormat::float32 &&
                        systemFormat.commonFormat() == media::SampleFormat::float32;
    // The gains are measured on the 16 kHz samples.
    const float micGain = mic.empty() ? 1.0f : gainFor(mic.rootMeanSquare(), kMixTarget);
    const float systemGain = system.empty() ? 1.0f : gainFor(system.rootMeanSquare(), kMixTarget);
    if (!direct) {
        // The 16 kHz tracks summed a block at a time (as mixdown() does at
        // once): a first pass finds the peak, the second writes.
        const std::size_t total = std::max(mic.size(), system.size());
        std::vector<float> a(kReadChunkFrames);
        std::vector<float> b(kReadChunkFrames);
        std::vector<float> mixed;
        auto pass = [&](const auto& consume) {
            for (std::size_t first = 0; first < total; first += kReadChunkFrames) {
                const std::size_t n = std::min<std::size_t>(kReadChunkFrames, total - first);
                const std::size_t na = mic.copy(a.data(), first, n);
                const std::size_t nb = system.copy(b.data(), first, n);
                mixed.assign(n, 0.0f);
                for (std::size_t i = 0; i < na; ++i) mixed[i] += micGain * a[i];
                for (std::size_t i = 0; i < nb; ++i) mixed[i] += systemGain * b[i];
                consume(mixed);
            }
        };
        return writeScaledMix(out, kSampleRate, pass);
    }

    // Applied at the files' own rate. A first pass finds the peak so that
    // the second can stream the scaled mix out without holding the tracks in
    // memory; both read the files afresh, chunk by chunk in step, so they
    // mix the same chunks.
    auto pass = [&](const auto& consume) {
        auto micFile = media::AudioFile::openForReading(micURL);
        auto systemFile = media::AudioFile::openForReading(systemURL);
        auto micBuffer = media::PcmBuffer::make(micFile.processingFormat(), kReadChunkFrames);
        auto systemBuffer = media::PcmBuffer::make(systemFile.processingFormat(), kReadChunkFrames);
        if (!micBuffer || !systemBuffer) {
            throw FinalizeEngineError::readBufferUnavailable();
        }
        std::vector<float> mixed;
        for (;;) {
            const auto a = read(micFile, *micBuffer, kReadChunkFrames);
            const auto b = read(systemFile, *systemBuffer, kReadChunkFrames);
            const std::size_t n = std::max(a.size(), b.size());
            if (n == 0) return;
            mixed.assign(n, 0.0f);
            for (std::size_t i = 0; i < a.size(); ++i) mixed[i] += a[i] * micGain;
            for (std::size_t i = 0; i < b.size(); ++i) mixed[i] += b[i] * systemGain;
            consume(mixed);
        }
    };
    return writeScaledMix(out, static_cast<int>(micFormat.sampleRate()), pass);
}

}  // namespace vd::app
