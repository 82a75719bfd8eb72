#include "speech/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"

#include <stdexcept>
#include <string>

namespace vd::speech {

NemotronMelExtractor NemotronMelExtractor::make(std::int64_t melFeatures) {
    // A band count from a downloaded metadata file: keep it in a range a
    // 512-point transform can fill, so a wild value cannot ask for gigabytes.
    if (melFeatures < 1 || melFeatures > 1024) {
        throw std::invalid_argument("mel band count out of range: " + std::to_string(melFeatures));
    }
    AudioMelSpectrogram::Config config = AudioMelSpectrogram::Config::defaults();
    config.sampleRate = 16000;
    config.nFFT = 512;
    config.hopLength = 160;
    config.winLength = 400;
    config.windowPeriodic = false;
    config.preemph = AudioMelSpectrogram::defaultPreemph;
    config.logFloor = AudioMelSpectrogram::defaultLogFloor;
    config.logFloorMode = AudioMelSpectrogram::LogFloorMode::additive;
    config.padTo = 1;
    config.nMels = static_cast<int>(melFeatures);
    return NemotronMelExtractor{std::make_shared<AudioMelSpectrogram>(std::move(config)), melFeatures, 160};
}

vd::ml::MultiArray NemotronMelExtractor::melSpectrogram(std::span<const float> samples) const {
    const auto features =
        mel->computeFlatTransposed(samples, 0.0f, AudioMelSpectrogram::PaddingMode::center, std::nullopt);
    const std::int64_t frames = features.numFrames;
    vd::ml::MultiArray out({1, nMels, frames}, vd::ml::DataType::float32);
    float* dst = out.dataAs<float>();
    const float* src = features.mel.data();
    // Frame-major in, band-major out, straight into the array's storage.
    for (std::int64_t f = 0; f < frames; ++f) {
        const float* row = src + f * nMels;
        for (std::int64_t m = 0; m < nMels; ++m) dst[m * frames + f] = row[m];
    }
    return out;
}

}  // namespace vd::speech
