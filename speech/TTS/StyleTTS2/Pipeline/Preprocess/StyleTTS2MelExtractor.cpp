/*
 * Turns a reference clip into normalised log-mel values. The constructor fixes the transform
 * settings and builds the filter bank once; compute() then runs the shared AudioMelSpectrogram and
 * shifts and scales its output in place. An empty clip bypasses the transform and gets its one
 * frame directly.
 */
#include "speech/TTS/StyleTTS2/Pipeline/Preprocess/StyleTTS2MelExtractor.hpp"

#include <cmath>

#include "speech/Shared/AudioMelSpectrogram.hpp"
#include "speech/TTS/StyleTTS2/StyleTTS2Constants.hpp"

namespace vd::speech {

// Keeps the spectrogram type out of the header. logEpsilon is held here as well as in the
// transform's configuration, because the empty clip needs it without running the transform.
struct StyleTTS2MelExtractor::Impl {
    AudioMelSpectrogram mel;
    int nMels;
    float mean;
    float std;
    float logEpsilon;
};

StyleTTS2MelExtractor::StyleTTS2MelExtractor()
    : StyleTTS2MelExtractor(StyleTTS2Constants::melNFFT, StyleTTS2Constants::melWinLength,
                            StyleTTS2Constants::melHopLength, StyleTTS2Constants::melNMels,
                            StyleTTS2Constants::melFilterSampleRate, StyleTTS2Constants::melLogMean,
                            StyleTTS2Constants::melLogStd, StyleTTS2Constants::melLogEpsilon) {}

// The parameter std does not disturb std::vector below: a name before :: is looked up among
// namespaces and types only.
StyleTTS2MelExtractor::StyleTTS2MelExtractor(int nFFT, int winLength, int hopLength, int nMels, int filterSampleRate,
                                             float mean, float std, float logEpsilon) {
    AudioMelSpectrogram::Config config;
    config.sampleRate = StyleTTS2Constants::sampleRate;
    config.nMels = nMels;
    config.nFFT = nFFT;
    config.hopLength = hopLength;
    config.winLength = winLength;
    config.preemph = 0;
    config.logFloor = logEpsilon;
    // Additive means ln(power + logEpsilon), so zero power gives ln(logEpsilon). compute() uses
    // that value for an empty clip, so changing the mode means changing both.
    config.logFloorMode = AudioMelSpectrogram::LogFloorMode::additive;
    config.windowPeriodic = true;
    config.centerPadding = AudioMelSpectrogram::CenterPadding::reflect;
    config.spectrum = AudioMelSpectrogram::Spectrum::power;
    config.frameCount = AudioMelSpectrogram::FrameCount::fittingTransforms;
    std::vector<float> flat;
    // The bank follows filterSampleRate, not config.sampleRate, and ends at half of it: 16,000
    // gives an upper edge of 8,000 Hz. Its rows are joined one after another into the flat form
    // the configuration takes.
    for (const auto& row : AudioMelSpectrogram::createMelFilterbank(nFFT, nMels, filterSampleRate, 0.0f,
                                                                    static_cast<float>(filterSampleRate) / 2.0f,
                                                                    AudioMelSpectrogram::FilterbankArithmetic::htk)) {
        flat.insert(flat.end(), row.begin(), row.end());
    }
    config.filterbank = std::move(flat);
    impl_ = std::make_unique<Impl>(Impl{AudioMelSpectrogram(std::move(config)), nMels, mean, std, logEpsilon});
}

// Defined here, where Impl is complete, as unique_ptr needs that to delete it.
StyleTTS2MelExtractor::~StyleTTS2MelExtractor() = default;
// Leaves the source without an Impl, so neither compute() nor nMels() may be called on it
// afterwards.
StyleTTS2MelExtractor::StyleTTS2MelExtractor(StyleTTS2MelExtractor&&) noexcept = default;

int StyleTTS2MelExtractor::nMels() const { return impl_->nMels; }

StyleTTS2MelExtractor::Mel StyleTTS2MelExtractor::compute(std::span<const float> audio) {
    Mel out;
    const auto normalise = [&](float logMel) { return (logMel - impl_->mean) / impl_->std; };
    if (audio.empty()) {
        // The padding of an empty clip is silence: one frame of zero power.
        out.frames = 1;
        // One value per band, all equal. With an epsilon of 1e-5 the logarithm is about -11.51; a
        // mean of -4 and a std of 4 would make it about -1.88.
        out.values.assign(static_cast<std::size_t>(impl_->nMels), normalise(std::log(impl_->logEpsilon)));
        return out;
    }
    auto flat = impl_->mel.computeFlat(audio);
    out.frames = flat.melLength;
    out.values = std::move(flat.mel);
    for (float& v : out.values) v = normalise(v);
    return out;
}

}  // namespace vd::speech
