/*
 * Turns mono samples into log mel values: windowed frames pass through a Fourier transform, a bank
 * of mel filters and a logarithm with a floor. The constructor takes or builds the window and the
 * filter bank and sizes the scratch buffers for one frame. computeFlatTransposed and computeFlat
 * share one path through those buffers and differ in layout and options, while compute works frame
 * by frame on vectors of its own. Since the flat path writes the shared scratch, one object can
 * serve only one such call at a time.
 */
#include "speech/Shared/AudioMelSpectrogram.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "platform/dsp/VectorOps.hpp"

namespace vd::speech {
namespace {

// Slaney mel scale in single precision: linear below 1 kHz, logarithmic above.
constexpr float kLinearStep = 66.666664f;  // 200 / 3
// Slightly above 15 because the linear step is rounded. Both directions switch to the logarithm
// here, and melToHz of this value gives exactly 1000 Hz.
constexpr float kLogStart = 15.000001f;    // 1000 / kLinearStep
constexpr float kLogStep = 0.068751775f;   // ln(6.4) / 27

// For example, 500 Hz gives about 7.5 mel, and 6400 Hz gives about 15 + 27 = 42 mel.
float hzToMel(float f) { return f >= 1000.0f ? kLogStart + std::log(f / 1000.0f) / kLogStep : f / kLinearStep; }

float melToHz(float m) { return m >= kLogStart ? std::exp((m - kLogStart) * kLogStep) * 1000.0f : m * kLinearStep; }

// The same scale with the round constants of the other arithmetic.
constexpr float kRoundLogStart = 15.0f;
constexpr float kRoundLogStep = 0.06875177f;

// Must be paired with melToHzAfterTriangle. Here 1000 Hz maps to exactly 15, not 15.000001, so
// sharing one set of constants with hzToMel would shift the last digits of the band edges.
float hzToMelAfterTriangle(float f) {
    return f >= 1000.0f ? kRoundLogStart + std::log(f / 1000.0f) / kRoundLogStep : f / kLinearStep;
}

float melToHzAfterTriangle(float m) {
    return m >= kRoundLogStart ? 1000.0f * std::exp((m - kRoundLogStart) * kRoundLogStep) : m * kLinearStep;
}

// The scale and the triangles in double precision, rounded once at the end.
double hzToMelDouble(double f) {
    constexpr double kLogStepInverse = 14.54507850578556;  // 27 / ln 6.4
    // For example, 200 Hz gives 3 mel and 1000 Hz gives 15, where the two branches meet.
    return f < 1000.0 ? 3.0 * f / 200.0 : 15.0 + std::log(std::max(f, 1e-30) / 1000.0) * kLogStepInverse;
}

double melToHzDouble(double m) {
    constexpr double kLogStep = 0.06875177742094912;  // ln 6.4 / 27
    return m < 15.0 ? 200.0 * m / 3.0 : 1000.0 * std::exp((m - 15.0) * kLogStep);
}

std::vector<std::vector<float>> melFilterbankInDoubles(int nFFT, int nMels, int sampleRate, double fMin, double fMax) {
    const std::size_t bins = static_cast<std::size_t>(std::max(nFFT, 0) / 2 + 1);
    const std::size_t mels = static_cast<std::size_t>(std::max(nMels, 0));
    const double melMin = hzToMelDouble(fMin);
    const double melMax = hzToMelDouble(fMax);
    // Each band needs a lower edge, a peak and an upper edge, and neighbours share them, so 80
    // bands take 82 points. Band b uses points b, b + 1 and b + 2.
    std::vector<double> hz(mels + 2);
    for (std::size_t i = 0; i < mels + 2; ++i) {
        hz[i] = melToHzDouble(melMin + (melMax - melMin) * static_cast<double>(i) / static_cast<double>(mels + 1));
    }
    const double nyquist = static_cast<double>(sampleRate) * 0.5;
    // The last bin sits at half the sample rate: with nFFT 512 at 16 kHz there are 257 bins, 31.25
    // Hz apart. The lower limit of 1 avoids 0 / 0 when there is a single bin.
    const double lastBin = static_cast<double>(std::max<std::size_t>(bins - 1, 1));
    std::vector<std::vector<float>> bank(mels, std::vector<float>(bins, 0.0f));
    for (std::size_t b = 0; b < mels; ++b) {
        for (std::size_t k = 0; k < bins; ++k) {
            const double f = nyquist * static_cast<double>(k) / lastBin;
            const double lower = (f - hz[b]) / (hz[b + 1] - hz[b]);
            const double upper = (hz[b + 2] - f) / (hz[b + 2] - hz[b + 1]);
            // The smaller of the two ramps forms the triangle, and negative values outside the
            // band become 0. The factor 2 / width gives each triangle an area of 1 in Hz, so wide
            // bands do not outweigh narrow ones.
            const double weight = std::max(0.0, std::min(lower, upper)) * 2.0 / (hz[b + 2] - hz[b]);
            bank[b][k] = static_cast<float>(weight);
        }
    }
    return bank;
}

}  // namespace

// Checks the sizes first, then fills the tables and scratch buffers from them. The loops of the
// flat path index without checks of their own and rely on what is established here.
AudioMelSpectrogram::AudioMelSpectrogram(Config config)
    : sampleRate_(config.sampleRate),
      nFFT_(config.nFFT),
      hopLength_(config.hopLength),
      winLength_(config.winLength),
      fMax_(static_cast<float>(config.sampleRate) * 0.5f),
      preemph_(config.preemph),
      logFloor_(config.logFloor),
      logFloorMode_(config.logFloorMode),
      nMels_(config.nMels),
      padTo_(std::max(config.padTo, 1)),
      windowPeriodic_(config.windowPeriodic),
      centerPadding_(config.centerPadding),
      spectrum_(config.spectrum),
      frameCount_(config.frameCount) {
    const int nFFT = config.nFFT;
    const int winLength = config.winLength;
    const int hopLength = config.hopLength;
    const int nMels = config.nMels;
    const bool windowPeriodic = config.windowPeriodic;
    // References into the by-value config, so the caller's window and filter bank can be moved out
    // below without another copy.
    auto& window = config.window;
    auto& filterbank = config.filterbank;
    if (nFFT < 0) throw std::invalid_argument("AudioMelSpectrogram: nFFT must not be negative");
    // A window longer than the transform would be written past the end of frame_, since its part
    // starts at (nFFT - winLength) / 2.
    if (winLength < 0 || winLength > nFFT) {
        throw std::invalid_argument("AudioMelSpectrogram: winLength must lie between 0 and nFFT");
    }
    // The hop is a divisor in every frame count.
    if (hopLength < 1) throw std::invalid_argument("AudioMelSpectrogram: hopLength must be positive");
    if (nMels < 0) throw std::invalid_argument("AudioMelSpectrogram: nMels must not be negative");
    // A real signal's spectrum is symmetric, so nFFT / 2 + 1 bins describe it: 257 for nFFT 512.
    bins_ = static_cast<std::size_t>(nFFT / 2 + 1);

    if (window) {
        // The frame loop reads up to winLength values from the window, so a shorter one would be
        // read past its end.
        if (window->size() != static_cast<std::size_t>(winLength)) {
            throw std::invalid_argument("AudioMelSpectrogram: the window must hold winLength values");
        }
        hannWindow_ = std::move(*window);
    } else {
        hannWindow_ = createHannWindow(winLength, windowPeriodic);
    }

    const std::size_t mels = static_cast<std::size_t>(nMels);
    if (filterbank) {
        // The weights are expected band by band: bin k of band m lies at m * bins_ + k.
        if (filterbank->size() != mels * bins_) {
            throw std::invalid_argument("AudioMelSpectrogram: the filter bank must hold nMels x (nFFT / 2 + 1) values");
        }
        // The rows are copied out before the flat bank is moved away, since the move gives up its
        // contents. The nested form serves applyMelFilterbank, the flat one
        // applyFilterbankInPlace.
        melFilterbank_.resize(mels);
        for (std::size_t m = 0; m < mels; ++m) {
            melFilterbank_[m].assign(filterbank->begin() + static_cast<std::ptrdiff_t>(m * bins_),
                                     filterbank->begin() + static_cast<std::ptrdiff_t>((m + 1) * bins_));
        }
        melFilterbankFlat_ = std::move(*filterbank);
    } else {
        melFilterbank_ = createMelFilterbank(nFFT, nMels, config.sampleRate, 0.0f, fMax_, config.filterbankArithmetic);
        melFilterbankFlat_.reserve(mels * bins_);
        for (const auto& row : melFilterbank_)
            melFilterbankFlat_.insert(melFilterbankFlat_.end(), row.begin(), row.end());
    }

    // Mel filters are narrow: only the span between a row's first and last
    // non-zero weight takes part in its sum.
    rowFirst_.assign(mels, 0);
    rowLast_.assign(mels, 0);
    for (std::size_t m = 0; m < mels; ++m) {
        const float* row = melFilterbankFlat_.data() + m * bins_;
        // The span is half open. A row 0, 0, 0.5, 1, 0.5, 0 gives first 2 and last 5, so three
        // products are summed. A row of zeros gives first = last = bins_, an empty sum.
        std::size_t first = 0;
        while (first < bins_ && row[first] == 0.0f) ++first;
        std::size_t last = bins_;
        while (last > first && row[last - 1] == 0.0f) --last;
        rowFirst_[m] = first;
        rowLast_[m] = last;
    }

    // A transform of length 0 does not exist. fftSetup_ then stays empty, and the spectrum
    // functions leave or return zeros.
    if (nFFT >= 1) fftSetup_.emplace(static_cast<std::size_t>(nFFT));
    // Scratch kept between frames and calls, so the frame loop allocates nothing per frame.
    frame_.assign(static_cast<std::size_t>(nFFT), 0.0f);
    framePower_.assign(bins_, 0.0f);
    mel_.assign(mels, 0.0f);
}

AudioMelSpectrogram::AudioMelSpectrogram(AudioMelSpectrogram&&) noexcept = default;
AudioMelSpectrogram& AudioMelSpectrogram::operator=(AudioMelSpectrogram&&) noexcept = default;
AudioMelSpectrogram::~AudioMelSpectrogram() = default;

std::vector<float> AudioMelSpectrogram::createHannWindow(int length, bool periodic) {
    if (length <= 0) return {};
    // A symmetric window of one value would divide by zero; it passes the
    // one sample unchanged.
    if (length == 1 && !periodic) return {1.0f};
    // A periodic window divides by its length and a symmetric one by its length minus 1, so only
    // the latter needs the special case above.
    return vd::dsp::hannWindow(static_cast<std::size_t>(length), periodic);
}

// Returns one row per band with nFFT / 2 + 1 weights each. The arithmetic chooses the mel scale,
// the precision and the order of operations. Even variants that agree on paper can differ in their
// last bits, so they are kept as separate paths.
std::vector<std::vector<float>> AudioMelSpectrogram::createMelFilterbank(int nFFT, int nMels, int sampleRate,
                                                                         float fMin, float fMax,
                                                                         FilterbankArithmetic arithmetic) {
    const std::size_t bins = static_cast<std::size_t>(std::max(nFFT, 0) / 2 + 1);
    const std::size_t mels = static_cast<std::size_t>(std::max(nMels, 0));
    if (arithmetic == FilterbankArithmetic::doublePrecision) {
        return melFilterbankInDoubles(nFFT, nMels, sampleRate, fMin, fMax);
    }
    if (arithmetic == FilterbankArithmetic::htk) {
        // The HTK scale is logarithmic throughout, with no linear part: 700 Hz gives 2595 *
        // log10(2), about 781 mel.
        const auto toMel = [](double f) { return 2595.0 * std::log10(1.0 + f / 700.0); };
        const auto toHz = [](double m) { return 700.0 * (std::pow(10.0, m / 2595.0) - 1.0); };
        const double melMin = toMel(fMin);
        const double melMax = toMel(fMax);
        std::vector<double> edges(mels + 2);
        for (std::size_t i = 0; i < mels + 2; ++i) {
            edges[i] = toHz(melMin + (melMax - melMin) * static_cast<double>(i) / static_cast<double>(mels + 1));
        }
        std::vector<std::vector<float>> bank(mels, std::vector<float>(bins, 0.0f));
        for (std::size_t b = 0; b < mels; ++b) {
            for (std::size_t k = 0; k < bins; ++k) {
                const double f = static_cast<double>(sampleRate) * static_cast<double>(k) / static_cast<double>(nFFT);
                const double rise = (f - edges[b]) / (edges[b + 1] - edges[b]);
                const double fall = (edges[b + 2] - f) / (edges[b + 2] - edges[b + 1]);
                // Not divided by the band's width, unlike the other variants, so a triangle peaks
                // at 1 whatever its width.
                bank[b][k] = static_cast<float>(std::max(0.0, std::min(rise, fall)));
            }
        }
        return bank;
    }
    const bool standard = arithmetic == FilterbankArithmetic::standard;
    // Both directions must come from the same pair, or the edges would not return to the
    // frequencies they started from.
    const auto toMel = standard ? hzToMel : hzToMelAfterTriangle;
    const auto toHz = standard ? melToHz : melToHzAfterTriangle;
    const float melMin = toMel(fMin);
    const float melMax = toMel(fMax);
    const float step = (melMax - melMin) / static_cast<float>(nMels + 1);
    std::vector<float> hz(mels + 2);
    for (std::size_t i = 0; i < mels + 2; ++i) {
        // Equal on paper, but multiplying before dividing rounds differently from multiplying by a
        // step already divided. At 16 kHz with 80 bands the range is about 45.25 mel and a step
        // about 0.559.
        const float m = standard ? melMin + ((melMax - melMin) * static_cast<float>(i)) / static_cast<float>(nMels + 1)
                                 : melMin + static_cast<float>(i) * step;
        hz[i] = toHz(m);
    }
    std::vector<float> binHz(bins);
    for (std::size_t k = 0; k < bins; ++k) {
        // For example, bin 32 of a 512-point transform at 16 kHz lies at 1000 Hz.
        binHz[k] = (static_cast<float>(sampleRate) * static_cast<float>(k)) / static_cast<float>(nFFT);
    }
    std::vector<std::vector<float>> bank(mels, std::vector<float>(bins, 0.0f));
    for (std::size_t i = 0; i < mels; ++i) {
        const float left = hz[i], centre = hz[i + 1], right = hz[i + 2];
        if (standard) {
            const float enorm = 2.0f / (right - left);
            for (std::size_t k = 0; k < bins; ++k) {
                const float f = binHz[k];
                // A bin exactly on the centre goes to the falling side, where it gets the full
                // peak. With edges 100, 200 and 300 Hz the peak is 2 / 200 = 0.01, and a bin at
                // 150 Hz gets 0.005.
                if (f >= left && f < centre) {
                    bank[i][k] = (enorm * (f - left)) / (centre - left);
                } else if (f >= centre && f <= right) {
                    bank[i][k] = (enorm * (right - f)) / (right - centre);
                }
            }
            continue;
        }
        // Guarded against bands of no width, which a range narrower than
        // the mel points' spacing gives.
        constexpr float kTiny = 1e-10f;
        const float width = right - left;
        // The fallback is 2 / kTiny, so a band of no width gets a large but finite scale instead
        // of a division by zero.
        const float enorm = width > kTiny ? 2.0f / width : 2e10f;
        for (std::size_t k = 0; k < bins; ++k) {
            const float f = binHz[k];
            if (f < left || f > right) continue;
            const float weight = f > centre ? (right - f) / std::max(right - centre, kTiny)
                                            : (f - left) / std::max(centre - left, kTiny);
            bank[i][k] = weight * enorm;
        }
    }
    return bank;
}

// The two floor modes agree at 0 but not above it. With a floor of 0.001, a value of 0 gives about
// -6.91 in both; a value of 0.001 gives about -6.21 when the floor is added and -6.91 when it is a
// lower limit.
float AudioMelSpectrogram::logOf(float value) const {
    if (logFloorMode_ == LogFloorMode::additive) return std::log(value + logFloor_);
    return std::log(value <= logFloor_ ? logFloor_ : value);
}

// Reads frame_ and writes framePower_, which holds magnitudes instead of powers when the spectrum
// is set so. Without a transform it keeps the zeros from the constructor.
void AudioMelSpectrogram::computePowerSpectrumInPlace() {
    if (!fftSetup_) return;
    fftSetup_->powerSpectrum(frame_.data(), framePower_.data());
    if (spectrum_ == Spectrum::magnitude) {
        for (float& v : framePower_) v = std::sqrt(v);
    }
}

// Must follow computePowerSpectrumInPlace, whose framePower_ it reads. Bank and spectrum are both
// advanced to the row's first non-zero weight, so they stay aligned.
void AudioMelSpectrogram::applyFilterbankInPlace() {
    const float* bank = melFilterbankFlat_.data();
    const float* power = framePower_.data();
    for (std::size_t m = 0; m < mel_.size(); ++m) {
        const std::size_t first = rowFirst_[m];
        mel_[m] = vd::dsp::dot(bank + m * bins_ + first, power + first, rowLast_[m] - first);
    }
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlatTransposed(std::span<const float> audio,
                                                                           float lastAudioSample,
                                                                           PaddingMode paddingMode,
                                                                           std::optional<int> expectedFrameCount) {
    return computeFlatInto(audio, lastAudioSample, paddingMode, expectedFrameCount, Layout::frameMajor);
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlat(std::span<const float> audio, float lastAudioSample) {
    // With preemph 0 the pre-emphasis is a plain copy, so one path serves both.
    return computeFlatInto(audio, lastAudioSample, PaddingMode::center, std::nullopt, Layout::bandMajor);
}

// Builds one padded copy of the signal, then takes each frame through window, spectrum, filters
// and logarithm, writing straight into its place in the result. lastAudioSample is the sample just
// before audio[0], which lets pre-emphasis continue across consecutive chunks.
AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlatInto(std::span<const float> audio,
                                                                     float lastAudioSample, PaddingMode paddingMode,
                                                                     std::optional<int> expectedFrameCount,
                                                                     Layout layout) {
    const std::ptrdiff_t length = static_cast<std::ptrdiff_t>(audio.size());
    const std::ptrdiff_t hop = hopLength_;
    std::ptrdiff_t pad = 0;
    std::ptrdiff_t frames = 0;
    if (paddingMode == PaddingMode::center) {
        pad = nFFT_ / 2;
        // With 16,000 samples, hop 160, nFFT 512 and winLength 400, roundedHops gives 100 frames
        // and the other two give 101. Without centring the same signal gives 97.
        switch (frameCount_) {
            case FrameCount::roundedHops: frames = (length + hop / 2) / hop; break;
            case FrameCount::fittingTransforms: frames = (length + 2 * pad - nFFT_) / hop + 1; break;
            case FrameCount::fittingWindows: frames = (length + 2 * pad - winLength_) / hop + 1; break;
        }
    } else {
        frames = std::max<std::ptrdiff_t>((length - nFFT_) / hop + 1, 0);
    }
    // A count from the caller overrides the computed one. Frames asked for beyond the signal are
    // computed from zeros, so they hold the logarithm of the floor, not padValue_.
    const std::ptrdiff_t count = expectedFrameCount ? *expectedFrameCount : frames;
    const std::size_t mels = static_cast<std::size_t>(nMels_);
    // Nothing to analyse still gives one frame of zeros. Past this point audio[0] exists and there
    // is at least one frame.
    if (count < 1 || audio.empty()) return {std::vector<float>(mels, 0.0f), 0, 1};

    // Padded, pre-emphasised signal.
    std::vector<float> y(static_cast<std::size_t>(length + 2 * pad), 0.0f);
    float* yp = y.data() + pad;
    if (preemph_ != 0.0f) {
        // Each output takes away a share of the previous raw sample, so the inputs are read from
        // audio and not from the values already written. With preemph 0.97, no earlier signal and
        // input 1, 1, the result is 1, 0.03.
        yp[0] = audio[0] - lastAudioSample * preemph_;
        for (std::ptrdiff_t i = 1; i < length; ++i) yp[i] = audio[i] - preemph_ * audio[i - 1];
    } else {
        std::copy(audio.begin(), audio.end(), yp);
    }
    if (centerPadding_ == CenterPadding::reflect && pad > 0) {
        // Mirrored about the end samples; a signal shorter than the padding
        // holds its far end sample.
        for (std::ptrdiff_t i = 0; i < pad; ++i) {
            // The mirror copies the signal after pre-emphasis and does not repeat the end samples:
            // a, b, c, d with a padding of 2 becomes c, b, a, b, c, d, c, b.
            y[static_cast<std::size_t>(i)] = yp[std::min(length - 1, pad - i)];
            y[static_cast<std::size_t>(length + pad + i)] = yp[std::max<std::ptrdiff_t>(0, length - 2 - i)];
        }
    }

    // Rounded up to a multiple of padTo_, which the constructor keeps at 1 or more: 101 frames
    // with padTo 8 become 104. The three extra frames keep padValue_, and melLength still says
    // 101.
    const std::ptrdiff_t numFrames = (count + padTo_ - 1) / padTo_ * padTo_;
    FlatResult result;
    result.mel.assign(mels * static_cast<std::size_t>(numFrames), padValue_);
    result.melLength = static_cast<int>(count);
    result.numFrames = static_cast<int>(numFrames);

    // Centres the window in the transform: 56 zeros on each side for winLength 400 and nFFT 512.
    const std::ptrdiff_t offset = (nFFT_ - winLength_) / 2;
    const std::ptrdiff_t yLength = static_cast<std::ptrdiff_t>(y.size());
    std::fill(frame_.begin(), frame_.end(), 0.0f);
    float* frame = frame_.data() + offset;
    const float* window = hannWindow_.data();
    for (std::ptrdiff_t t = 0; t < count; ++t) {
        // Outside [offset, offset + winLength) the frame stays zero; only the
        // window's part is rewritten.
        const std::ptrdiff_t start = t * hop + offset;
        // The number of samples left for this window. It drops below winLength near the end and to
        // 0 past it, where the signal is not read at all.
        const std::ptrdiff_t n = std::clamp<std::ptrdiff_t>(yLength - start, 0, winLength_);
        if (n > 0) vd::dsp::multiply(y.data() + start, window, frame, static_cast<std::size_t>(n));
        // Clears what the previous frame left behind: with 150 samples remaining for a window of
        // 400, the last 250 places are zeroed.
        std::fill(frame + n, frame + winLength_, 0.0f);

        computePowerSpectrumInPlace();
        applyFilterbankInPlace();

        if (layout == Layout::frameMajor) {
            float* out = result.mel.data() + static_cast<std::size_t>(t) * mels;
            for (std::size_t m = 0; m < mels; ++m) out[m] = logOf(mel_[m]);
        } else {
            float* out = result.mel.data() + static_cast<std::size_t>(t);
            // One band's values lie together, so neighbouring bands are numFrames apart. The step
            // is the padded count, not melLength.
            for (std::size_t m = 0; m < mels; ++m) out[m * static_cast<std::size_t>(numFrames)] = logOf(mel_[m]);
        }
    }
    return result;
}

// Works on its own buffers and leaves the scratch untouched. A frame shorter than nFFT is filled
// up with zeros and a longer one is cut.
std::vector<float> AudioMelSpectrogram::computePowerSpectrum(const std::vector<float>& frame) {
    std::vector<float> power(bins_, 0.0f);
    if (!fftSetup_) return power;
    std::vector<float> input(static_cast<std::size_t>(nFFT_), 0.0f);
    std::copy_n(frame.begin(), std::min(frame.size(), input.size()), input.begin());
    fftSetup_->powerSpectrum(input.data(), power.data());
    if (spectrum_ == Spectrum::magnitude) {
        for (float& v : power) v = std::sqrt(v);
    }
    return power;
}

// Sums whole rows in order instead of the non-zero spans, so its last bits can differ from
// applyFilterbankInPlace. Bins missing from a short spectrum count as zero.
std::vector<float> AudioMelSpectrogram::applyMelFilterbank(const std::vector<float>& power) const {
    std::vector<float> mel(melFilterbank_.size(), 0.0f);
    for (std::size_t i = 0; i < melFilterbank_.size(); ++i) {
        const auto& row = melFilterbank_[i];
        const std::size_t n = std::min(row.size(), power.size());
        float sum = 0;
        for (std::size_t k = 0; k < n; ++k) sum += row[k] * power[k];
        mel[i] = sum;
    }
    return mel;
}

// Uses neither padding nor pre-emphasis. The window starts at the beginning of the transform
// instead of its middle, a shift that changes the phase but not the power, apart from rounding.
AudioMelSpectrogram::NestedResult AudioMelSpectrogram::compute(std::span<const float> audio) {
    const std::ptrdiff_t length = static_cast<std::ptrdiff_t>(audio.size());
    // Counts by window length: 16,000 samples with winLength 400 and hop 160 give 98 frames. The
    // division truncates towards zero, so 300 samples still give one frame, and the bound in the
    // inner loop leaves its missing end at zero.
    const std::ptrdiff_t frames = (length - winLength_) / hopLength_ + 1;
    NestedResult result;
    if (frames <= 0) return result;
    const std::size_t mels = static_cast<std::size_t>(nMels_);
    std::vector<std::vector<float>> bands(mels, std::vector<float>(static_cast<std::size_t>(frames)));
    for (std::ptrdiff_t t = 0; t < frames; ++t) {
        std::vector<float> frame(static_cast<std::size_t>(nFFT_), 0.0f);
        for (std::ptrdiff_t j = 0; j < winLength_ && t * hopLength_ + j < length; ++j) {
            frame[static_cast<std::size_t>(j)] =
                audio[static_cast<std::size_t>(t * hopLength_ + j)] * hannWindow_[static_cast<std::size_t>(j)];
        }
        const std::vector<float> mel = applyMelFilterbank(computePowerSpectrum(frame));
        for (std::size_t m = 0; m < mels; ++m) bands[m][static_cast<std::size_t>(t)] = logOf(mel[m]);
    }
    // The result is nested as one entry holding bands, each holding its frames. A signal too short
    // for a frame returns earlier with no entry.
    result.mel.push_back(std::move(bands));
    result.melLength = static_cast<int>(frames);
    return result;
}

}  // namespace vd::speech
