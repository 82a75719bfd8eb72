/*
 * Reduces a recording to one RMS level per short window, then uses those levels to tell how much
 * of a stretch's speech has passed at a given moment. load() streams the file in blocks and fills
 * levels; voicedFraction() only reads them, turning times into indices with the same
 * kWindowSeconds. Speech is told from pauses by a threshold drawn from the stretch itself.
 */
#include "app/Meetings/SpeechEnvelope.hpp"

#include <algorithm>
#include <cmath>

#include "platform/media/AudioFile.hpp"
#include "platform/media/MediaError.hpp"

namespace vd::app {

std::optional<SpeechEnvelope> SpeechEnvelope::load(const std::filesystem::path& file) {
    try {
        vd::media::AudioFile audio = vd::media::AudioFile::openForReading(file);
        const vd::media::AudioFormat& format = audio.processingFormat();
        // At least one sample: a window of zero would never advance the inner loop below.
        const auto window = static_cast<std::size_t>(std::max(1.0, std::floor(format.sampleRate() * kWindowSeconds)));
        auto buffer = vd::media::PcmBuffer::make(format, static_cast<std::uint32_t>(500 * window));
        if (!buffer) return std::nullopt;
        SpeechEnvelope envelope;
        envelope.levels.reserve(static_cast<std::size_t>(std::max<std::int64_t>(audio.length(), 0)) / window + 1);
        std::vector<float> pending;
        for (;;) {
            try {
                if (audio.read(*buffer, buffer->frameCapacity()) == 0) break;
            } catch (const vd::media::MediaError&) {
                break;
            }
            if (!buffer->floatChannelData(0)) return std::nullopt;
            const std::vector<float> block = buffer->copyFirstChannel();
            pending.insert(pending.end(), block.begin(), block.end());
            std::size_t used = 0;
            for (; pending.size() - used >= window; used += window) {
                double squares = 0;
                for (std::size_t i = used; i < used + window; ++i) squares += double(pending[i]) * pending[i];
                envelope.levels.push_back(static_cast<float>(std::sqrt(squares / static_cast<double>(window))));
            }
            // Samples short of a full window wait for the next block, so windows run on unbroken
            // across reads; a remainder at the end of the file gets no level.
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
        }
        if (envelope.levels.empty()) return std::nullopt;
        return envelope;
    } catch (const vd::media::MediaError&) {
        return std::nullopt;
    }
}

std::optional<double> SpeechEnvelope::voicedFraction(double start, double end, double now) const {
    // A NaN would pass through the clamp below, and converting it to an integer is undefined.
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
    // A stretch that is nearly flat or nearly silent has no speech to tell from pauses, so it gets
    // no answer.
    if (!(1.5f * p20 < p90 && p90 > 0.0001f)) return std::nullopt;
    // A fifth of the way from quiet to loud: p20 = 0.01 and p90 = 0.11 give 0.03.
    const float threshold = p20 + (p90 - p20) * 0.2f;
    const auto loud = [&](long long from, long long to) {
        return std::count_if(levels.begin() + from, levels.begin() + to, [&](float l) { return l >= threshold; });
    };
    const auto total = loud(lo, hi);
    if (total == 0) return std::nullopt;
    // Held within the stretch, so a moment before it gives 0 and one after it gives 1; the window
    // now falls in is not counted yet.
    const long long k = std::clamp(window(std::trunc(now / kWindowSeconds)), lo, hi);
    return std::min(static_cast<double>(loud(lo, k)) / static_cast<double>(total), 1.0);
}

}  // namespace vd::app
