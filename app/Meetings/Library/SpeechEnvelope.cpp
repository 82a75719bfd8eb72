#include "app/Meetings/Library/SpeechEnvelope.hpp"

#include <algorithm>
#include <cmath>

#include "platform/media/AudioFile.hpp"
#include "platform/media/MediaError.hpp"

namespace vd::app {

namespace {

// The RMS of COUNT samples. Eight running sums the compiler keeps in one
// vector register: an hour of 48 kHz audio is 173 million squares.
float rootMeanSquare(const float* samples, std::size_t count) {
    float sums[8] = {};
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        for (int lane = 0; lane < 8; ++lane) sums[lane] += samples[i + lane] * samples[i + lane];
    }
    double total = 0;
    for (float sum : sums) total += sum;
    for (; i < count; ++i) total += double(samples[i]) * samples[i];
    return static_cast<float>(std::sqrt(total / static_cast<double>(count)));
}

}  // namespace

std::optional<SpeechEnvelope> SpeechEnvelope::load(const std::filesystem::path& file) {
    try {
        vd::media::AudioFile audio = vd::media::AudioFile::openForReading(file);
        const vd::media::AudioFormat& format = audio.processingFormat();
        // As the speech library reads audio: a rate audio never uses (a
        // header claiming 1 Hz) is a damaged file, not a level a sample.
        if (!vd::media::AudioFormat::isAudioSampleRate(format.sampleRate())) return std::nullopt;
        const auto window = static_cast<std::size_t>(std::max(1.0, std::floor(format.sampleRate() * kWindowSeconds)));
        auto buffer = vd::media::PcmBuffer::make(format, static_cast<std::uint32_t>(500 * window));
        if (!buffer) return std::nullopt;
        SpeechEnvelope envelope;
        // The length is the header's claim; room for at most twelve hours is
        // set aside, the rest grows as levels come.
        constexpr std::size_t kTwelveHours = 12 * 3600 * 50;
        envelope.levels.reserve(
            std::min(static_cast<std::size_t>(std::max<std::int64_t>(audio.length(), 0)) / window + 1, kTwelveHours));
        // The samples of a window a block boundary cut, waiting for the rest.
        std::vector<float> pending;
        pending.reserve(window);
        for (;;) {
            std::uint32_t got = 0;
            try {
                got = audio.read(*buffer, buffer->frameCapacity());
            } catch (const vd::media::MediaError&) {
                break;
            }
            if (got == 0) break;
            const float* samples = buffer->floatChannelData(0);
            if (!samples) return std::nullopt;
            std::size_t at = 0;
            if (!pending.empty()) {
                at = std::min<std::size_t>(window - pending.size(), got);
                pending.insert(pending.end(), samples, samples + at);
                if (pending.size() < window) continue;
                envelope.levels.push_back(rootMeanSquare(pending.data(), window));
                pending.clear();
            }
            for (; at + window <= got; at += window) envelope.levels.push_back(rootMeanSquare(samples + at, window));
            pending.assign(samples + at, samples + got);
        }
        if (envelope.levels.empty()) return std::nullopt;
        return envelope;
    } catch (const vd::media::MediaError&) {
        return std::nullopt;
    }
}

std::optional<double> SpeechEnvelope::voicedFraction(double start, double end, double now) const {
    if (!std::isfinite(start) || !std::isfinite(end) || !std::isfinite(now)) return std::nullopt;
    const auto count = static_cast<long long>(levels.size());
    // Window numbers are clamped to the levels before they become integers:
    // a time far outside the recording would not fit one.
    const auto window = [&](double index) {
        return static_cast<long long>(std::clamp(index, 0.0, static_cast<double>(count)));
    };
    const long long lo = window(std::trunc(start / kWindowSeconds));
    const long long hi = window(std::ceil(end / kWindowSeconds));
    const long long n = hi - lo;
    if (n <= 2) return std::nullopt;
    std::vector<float> sorted(levels.begin() + lo, levels.begin() + hi);
    std::sort(sorted.begin(), sorted.end());
    const float p20 = sorted[static_cast<std::size_t>(n / 5)];
    const float p90 = sorted[static_cast<std::size_t>(std::min(9 * n / 10, n - 1))];
    if (!(1.5f * p20 < p90 && p90 > 0.0001f)) return std::nullopt;
    const float threshold = p20 + (p90 - p20) * 0.2f;
    const auto loud = [&](long long from, long long to) {
        return std::count_if(levels.begin() + from, levels.begin() + to, [&](float l) { return l >= threshold; });
    };
    const auto total = loud(lo, hi);
    if (total == 0) return std::nullopt;
    const long long k = std::clamp(window(std::trunc(now / kWindowSeconds)), lo, hi);
    return std::min(static_cast<double>(loud(lo, k)) / static_cast<double>(total), 1.0);
}

}  // namespace vd::app
