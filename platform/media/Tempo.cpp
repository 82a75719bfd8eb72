/*
 * Checks the arguments, then passes audio through one tempo stage obtained from detail::codecs.
 * The caller feeds it with push and drains it with pull; reset restarts the same stage at another
 * tempo, while sample rate and channel count stay as create was given them.
 */
#include "platform/media/Tempo.hpp"

#include <cmath>
#include <stdexcept>

#include "platform/media/AudioFormat.hpp"
#include "platform/media/Codecs.hpp"

namespace vd::media {

namespace {

void checkTempo(double tempo) {
    // NaN fails both comparisons, so only the isfinite test keeps it out; 0.5 and 100 themselves
    // pass.
    if (!std::isfinite(tempo) || tempo < 0.5 || tempo > 100) throw std::invalid_argument("TempoFilter: bad tempo");
}

}  // namespace

struct TempoFilter::Impl {
    std::unique_ptr<detail::TempoStage> stage;
};

TempoFilter::TempoFilter(std::unique_ptr<Impl> impl, double tempo) : impl_(std::move(impl)), tempo_(tempo) {}
TempoFilter::~TempoFilter() = default;

std::unique_ptr<TempoFilter> TempoFilter::create(int sampleRate, int channels, double tempo) {
    checkTempo(tempo);
    if (!AudioFormat::isAudioSampleRate(sampleRate) || channels < 1 || channels > AudioFormat::maxChannels)
        throw std::invalid_argument("TempoFilter: unsupported format");
    auto impl = std::make_unique<Impl>();
    impl->stage = detail::codecs("the speed filter").createTempo(sampleRate, channels, tempo);
    return std::unique_ptr<TempoFilter>(new TempoFilter(std::move(impl), tempo));
}

void TempoFilter::reset(double tempo) {
    checkTempo(tempo);
    impl_->stage->reset(tempo);
    // Stored last: if the tempo is refused or the stage throws, tempo() still reports the old
    // value.
    tempo_ = tempo;
}

void TempoFilter::push(const float* interleaved, std::size_t frames) { impl_->stage->push(interleaved, frames); }
std::size_t TempoFilter::pull(float* interleaved, std::size_t frames) {
    return impl_->stage->pull(interleaved, frames);
}

}  // namespace vd::media
