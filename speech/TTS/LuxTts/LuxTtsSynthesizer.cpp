/*
 * Turns prompt and text token ids plus a prompt recording into 48 kHz samples. synthesize() runs
 * straight through: the prompt is levelled and reduced to mel frames, the output length is
 * estimated from it, the text encoder's rows are spread over the frames, the decoder moves seeded
 * noise towards speech features step by step, and the vocoder voices the frames after the prompt.
 * Length limits are checked before a model runs, so most bad input fails cheaply. Model outputs
 * are checked for layout before they are read, and the store must have been loaded beforehand.
 */
#include "speech/TTS/LuxTts/LuxTtsSynthesizer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "platform/ml/FeatureProvider.hpp"
#include "speech/Shared/AudioMelSpectrogram.hpp"
#include "speech/Shared/SplitMix64.hpp"
#include "speech/TTS/LuxTts/LuxTtsConstants.hpp"
#include "speech/TTS/LuxTts/LuxTtsModelStore.hpp"

namespace vd::speech {
namespace {

namespace C = LuxTtsConstants;
using vd::ml::DataType;
using vd::ml::MultiArray;

// The front end's geometry, with its window and bank drawn once per process.
const AudioMelSpectrogram::Config& melConfig() {
    static const AudioMelSpectrogram::Config config = [] {
        AudioMelSpectrogram::Config c;
        c.sampleRate = C::melSampleRate;
        c.nMels = C::nMels;
        c.nFFT = C::nFFT;
        c.hopLength = C::hopLength;
        c.winLength = C::nFFT;
        c.preemph = 0;
        c.logFloor = C::logMelFloor;
        c.logFloorMode = AudioMelSpectrogram::LogFloorMode::clamped;
        c.windowPeriodic = true;
        c.centerPadding = AudioMelSpectrogram::CenterPadding::reflect;
        c.spectrum = AudioMelSpectrogram::Spectrum::magnitude;
        c.frameCount = AudioMelSpectrogram::FrameCount::roundedHops;
        c.window = AudioMelSpectrogram::createHannWindow(C::nFFT, true);
        // The bank comes as one row per band; the rows are laid end to end, so band b starts at b
        // times the row length.
        std::vector<float> flat;
        for (const auto& row : AudioMelSpectrogram::createMelFilterbank(
                 C::nFFT, C::nMels, C::melSampleRate, 0.0f, static_cast<float>(C::melSampleRate) / 2.0f,
                 AudioMelSpectrogram::FilterbankArithmetic::htk)) {
            flat.insert(flat.end(), row.begin(), row.end());
        }
        c.filterbank = std::move(flat);
        return c;
    }();
    return config;
}

// Text for the layout errors: {1, 80} gives "[1, 80]", no values give "[]".
std::string listOf(const std::vector<std::int64_t>& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += ", ";
        out += std::to_string(values[i]);
    }
    return out + "]";
}

// The element type as the other platform numbers it (what the messages print).
int rawTypeNumber(DataType type) {
    switch (type) {
        case DataType::float32: return 65568;
        case DataType::float16: return 65552;
        case DataType::float64: return 65600;
        case DataType::int32: return 131104;
    }
    // An element type outside the four above is printed as 0.
    return 0;
}

// Reports a failed allocation as a LuxTtsError. Callers below write just the nonzero parts of
// masks, token ids and conditions, so they count on a new array starting out as zeros.
MultiArray makeArray(std::vector<std::int64_t> shape, DataType type) {
    try {
        return MultiArray(std::move(shape), type);
    } catch (const std::exception& e) {
        throw LuxTtsError::inferenceFailed("allocation", e.what());
    }
}

// Runs a model and names the stage in any standard exception it throws. A LuxTtsError passes
// unchanged, so it is not wrapped a second time.
vd::ml::DictionaryFeatureProvider predict(const std::string& stage, vd::ml::Model& model,
                                          vd::ml::DictionaryFeatureProvider inputs) {
    try {
        return model.predict(inputs);
    } catch (const LuxTtsError&) {
        throw;
    } catch (const std::exception& e) {
        throw LuxTtsError::inferenceFailed(stage, e.what());
    }
}

}  // namespace

// Gives the shortest text that reads back as the same float, marked as a fraction: 2 gives "2.0",
// while 0.5 and 1e+20 already have a point or exponent and stay as they are. NaN and the
// infinities are answered first, or the last check would turn them into "inf.0".
std::string luxTtsDescribe(float value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char text[64];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    std::string out(text, error == std::errc() ? end : text);
    if (out.find_first_of(".e") == std::string::npos) out += ".0";
    return out;
}

struct LuxTtsMelExtractor::Impl {
    AudioMelSpectrogram mel{melConfig()};
};

LuxTtsMelExtractor::LuxTtsMelExtractor() : impl_(std::make_unique<Impl>()) {}
LuxTtsMelExtractor::~LuxTtsMelExtractor() = default;
// A moved-from extractor has a null impl_, so extract() must not be called on it.
LuxTtsMelExtractor::LuxTtsMelExtractor(LuxTtsMelExtractor&&) noexcept = default;

// Rounds to the nearest whole hop, a half going up: were the hop 100, 49 samples would give 0
// frames and 50 would give 1.
int LuxTtsMelExtractor::frameCount(int sampleCount) { return (sampleCount + C::hopLength / 2) / C::hopLength; }

// Returns the frames one after another, nMels values each. Audio too short for one frame gives an
// empty vector, not an error; synthesize() turns that into invalidPromptAudio.
std::vector<float> LuxTtsMelExtractor::extract(std::span<const float> audio) {
    if (audio.empty() || frameCount(static_cast<int>(audio.size())) < 1) return {};
    auto result = impl_->mel.computeFlatTransposed(audio, 0.0f, AudioMelSpectrogram::PaddingMode::center);
    if (result.melLength < 1) return {};
    // Cut to whole counted frames, because synthesize() derives its frame count from size / nMels.
    result.mel.resize(static_cast<std::size_t>(result.melLength) * C::nMels);
    // The move is spelled out since a member of a local variable is not moved implicitly on
    // return.
    return std::move(result.mel);
}

namespace LuxTtsSolver {

// Assumes the text is spoken at the prompt's pace. 100 prompt frames over 20 prompt tokens are 5
// frames per token, so 30 text tokens add 150 and the total is 250; at speed 2 they add 75, giving
// 175. The prompt token count and the speed must be above zero, or the conversion to int has no
// valid value.
int featuresLength(int promptFrames, int promptTokenCount, int textTokenCount, double speed) {
    return promptFrames +
           static_cast<int>(std::ceil(static_cast<double>(promptFrames) / promptTokenCount * textTokenCount / speed));
}

// Gives numSteps + 1 times from 0 to 1, bent by tShift; a value of 1 leaves them evenly spaced.
// With 4 steps and a tShift of 0.5 they are 0, 0.143, 0.333, 0.6 and 1, so early steps are
// shorter. numSteps must be at least 1, as 0 would divide zero by zero.
std::vector<double> timeSteps(int numSteps, double tShift) {
    std::vector<double> out;
    for (int j = 0; j <= numSteps; ++j) {
        const double u = static_cast<double>(j) / numSteps;
        out.push_back(tShift * u / ((tShift - 1.0) * u + 1.0));
    }
    return out;
}

// Gives each token the same whole number of frames, in order. 10 frames over 3 tokens make 3
// frames each, and the frame left over gets index 3: {0,0,0,1,1,1,2,2,2,3}. Throws when there are
// no tokens or fewer frames than tokens.
std::vector<int> tokensIndex(int tokensCount, int featuresLength) {
    const int a = tokensCount > 0 ? featuresLength / tokensCount : 0;
    if (a < 1) throw LuxTtsError::degenerateDuration(featuresLength, tokensCount);
    // Prefilled with tokensCount, the index one past the last token, so leftover frames point at
    // the pad slot's row.
    std::vector<int> out(static_cast<std::size_t>(std::max(featuresLength, 0)), tokensCount);
    for (int i = 0; i < tokensCount; ++i)
        for (int f = i * a; f < (i + 1) * a; ++f) out[static_cast<std::size_t>(f)] = i;
    return out;
}

// Estimates both ends of the path from the current point, then blends them at tNext. With x 1, v
// 2, tCur 0.5 and tNext 0.75, the end estimate is 2 and the start estimate 0, so the result is
// 0.25 * 0 + 0.75 * 2 = 1.5, the same as a plain Euler step. The last step returns the end
// estimate itself. Entries of x beyond the length of v come out as 0.
std::vector<double> anchorEulerUpdate(const std::vector<double>& x, const std::vector<double>& v, double tCur,
                                      double tNext, bool isLast) {
    std::vector<double> out(x.size());
    for (std::size_t i = 0; i < x.size() && i < v.size(); ++i) {
        const double x1 = x[i] + (1 - tCur) * v[i];
        out[i] = isLast ? x1 : (1 - tNext) * (x[i] - tCur * v[i]) + tNext * x1;
    }
    return out;
}

// Values are drawn in sequence from the seed alone, so equal seeds repeat a pass, and a longer
// request starts with the same values as a shorter one.
std::vector<float> noise(std::uint64_t seed, std::size_t count) {
    SplitMix64 random = SplitMix64::nonZero(seed);
    std::vector<float> out(count);
    for (auto& value : out) value = random.nextGaussian();
    return out;
}

}  // namespace LuxTtsSolver

// Copies the first rowCount rows of the last two dimensions, packed without gaps; with larger
// leading dimensions it reads their first entry. Rows may be padded in memory: with a row stride
// of 128 and 100 values per row, row 2 starts at element 256 and three rows need 2 * 128 + 100 =
// 356 elements. Values within a row must be adjacent, since each row is copied as one block.
void luxTtsCopyRows(const MultiArray& output, std::vector<float>& destination, int rowCount, int rowLength,
                    const std::string& stage) {
    const auto& shape = output.shape();
    const auto& strides = output.strides();
    const std::size_t rank = shape.size();
    bool fits = output.dataType() == DataType::float32 && rank >= 2 && strides.back() == 1 &&
                shape.back() >= rowLength && shape[rank - 2] >= rowCount && strides[rank - 2] >= 0;
    if (fits && rowCount > 0) {
        // The last row must end within the array's memory.
        fits = (rowCount - 1) * strides[rank - 2] + rowLength <= output.spanElements();
    }
    // The destination is not resized here; the caller must have made it large enough.
    if (!fits || destination.size() < static_cast<std::size_t>(rowCount) * static_cast<std::size_t>(rowLength)) {
        throw LuxTtsError::inferenceFailed(
            stage, "unexpected output layout: shape " + listOf(shape) + " strides " + listOf(strides) + " dtype " +
                       std::to_string(rawTypeNumber(output.dataType())) + " for " + std::to_string(rowCount) +
                       "\u00D7" + std::to_string(rowLength) + " read");
    }
    const float* data = output.dataAs<float>();
    for (int r = 0; r < rowCount; ++r) {
        std::copy_n(data + r * strides[rank - 2], rowLength,
                    destination.begin() + static_cast<std::ptrdiff_t>(r) * rowLength);
    }
}

// The store is held by reference and must outlive the synthesizer.
LuxTtsSynthesizer::LuxTtsSynthesizer(LuxTtsModelStore& store) : store_(store) {}

LuxTtsSynthesisResult LuxTtsSynthesizer::synthesize(const std::vector<int>& promptTokenIds,
                                                    const std::vector<int>& textTokenIds,
                                                    std::span<const float> promptAudio24k, float speed,
                                                    std::uint64_t seed) const {
    // 1. Inputs.
    if (promptTokenIds.empty()) throw LuxTtsError::tokenizerFailed("prompt produced no tokens");
    if (textTokenIds.empty()) throw LuxTtsError::tokenizerFailed("text produced no tokens");
    if (promptAudio24k.empty()) throw LuxTtsError::invalidPromptAudio("no samples");
    // Written as a negated comparison so that NaN is refused as well.
    if (!(speed > 0)) throw LuxTtsError::invalidPromptAudio("speed must be > 0 (got " + luxTtsDescribe(speed) + ")");

    // 2.–3. The conditioning part of the prompt, raised to the target level
    // when quieter.
    std::vector<float> prompt(
        promptAudio24k.begin(),
        promptAudio24k.begin() + std::min<std::ptrdiff_t>(promptAudio24k.size(), C::maxPromptSamples));
    // Summed in double, so small squares are not lost against a large running total.
    double sumSquares = 0;
    for (float s : prompt) sumSquares += static_cast<double>(s) * s;
    const float meanSquare = static_cast<float>(sumSquares / static_cast<double>(prompt.size()));
    if (!(meanSquare > 0)) throw LuxTtsError::invalidPromptAudio("prompt audio is silent");
    const float rms = std::sqrt(meanSquare);
    // Remembered so the gain can be undone on the output. With a target of 0.1, a prompt at 0.05
    // is doubled here and the speech is halved at the end; a louder prompt is left alone both
    // times.
    const bool raised = rms < C::targetRms;
    if (raised) {
        const float gain = C::targetRms / rms;
        for (float& s : prompt) s *= gain;
    }

    // 4. Prompt features.
    LuxTtsMelExtractor extractor;
    const std::vector<float> promptMel = extractor.extract(prompt);
    const int m = static_cast<int>(promptMel.size() / C::nMels);
    if (m == 0) throw LuxTtsError::invalidPromptAudio("prompt too short for one mel frame");

    // 5. Tokens.
    const int np = static_cast<int>(promptTokenIds.size());
    const int nt = static_cast<int>(textTokenIds.size());
    const int n = np + nt;
    // One slot stays free behind the tokens for padding: of 256 slots, at most 255 hold tokens.
    // Frames left over by tokensIndex() use that slot's row.
    if (n > C::maxTokens - 1) {
        throw LuxTtsError::inputTooLong("prompt + text tokens " + std::to_string(n) + " + pad slot > 256");
    }

    // 6. Duration and bucket.
    const double wExact = std::ceil(static_cast<double>(m) / np * nt / static_cast<double>(speed));
    // Compared as a double before the conversion to int, because a tiny speed can give a value no
    // int can hold. 200 prompt frames, 20 prompt tokens and 30 text tokens give 300 frames at
    // speed 1 and 375 at 0.8.
    if (!(wExact <= C::maxFrames)) {
        throw LuxTtsError::inputTooLong("features length " + std::to_string(static_cast<long long>(m + wExact)) +
                                        " > 1024 frames (shorter text or shorter prompt required)");
    }
    const int w = static_cast<int>(wExact);
    const int f = m + w;
    // The prompt's frames share the decoder's window, so a long prompt leaves less room for
    // speech.
    if (f > C::maxFrames) {
        throw LuxTtsError::inputTooLong("features length " + std::to_string(f) +
                                        " > 1024 frames (shorter text or shorter prompt required)");
    }
    // The samples kept below span w - 1 hops, so a single frame would yield no audio.
    if (w < 2) {
        throw LuxTtsError::tokenizerFailed("estimated only " + std::to_string(w) +
                                           " generated frames \u2014 text too short");
    }
    // Takes the first bucket that holds w, which is the smallest as long as the list ascends. With
    // buckets 282 and 555, 282 frames take the first, 283 the second, and 556 are refused.
    int bucket = 0;
    for (int b : C::vocoderBuckets) {
        if (b >= w) {
            bucket = b;
            break;
        }
    }
    if (bucket == 0) {
        throw LuxTtsError::inputTooLong("generated frames " + std::to_string(w) +
                                        " exceed the largest vocoder bucket (" +
                                        std::to_string(C::vocoderBuckets.back()) + ")");
    }

    // 7. Text encoder and frame alignment.
    MultiArray tokens = makeArray({1, C::maxTokens}, DataType::int32);
    MultiArray tokenMask = makeArray({1, C::maxTokens}, DataType::float32);
    {
        auto* ids = tokens.dataAs<std::int32_t>();
        auto* mask = tokenMask.dataAs<float>();
        for (int i = 0; i < np; ++i) ids[i] = promptTokenIds[static_cast<std::size_t>(i)];
        for (int i = 0; i < nt; ++i) ids[np + i] = textTokenIds[static_cast<std::size_t>(i)];
        // In both masks 1 marks padding. Here it starts at n, so the spare slot is masked too.
        for (int i = n; i < C::maxTokens; ++i) mask[i] = 1.0f;
    }
    // The shared pointer is held for the whole pass, so an unload() on another thread cannot free
    // the model in use.
    const auto encoder = store_.textEncoder();
    const auto encoded = predict("TextEncoder", *encoder, {{"tokens", tokens}, {"padding_mask", tokenMask}});
    const auto embedsArray = encoded.multiArray("token_embeds");
    if (!embedsArray) throw LuxTtsError::inferenceFailed("TextEncoder", "no token_embeds");
    // One row more than there are tokens: row n belongs to the pad slot and serves the leftover
    // frames.
    std::vector<float> embeds(static_cast<std::size_t>(n + 1) * C::featDim);
    luxTtsCopyRows(*embedsArray, embeds, n + 1, C::featDim, "TextEncoder");
    // Throws degenerateDuration when f is below n, so a high speed can still fail here although
    // the length checks passed.
    const std::vector<int> frameToken = LuxTtsSolver::tokensIndex(n, f);

    // 8. Conditions.
    const std::size_t frameValues = static_cast<std::size_t>(C::maxFrames) * C::featDim;
    MultiArray textCondition = makeArray({1, C::maxFrames, C::featDim}, DataType::float32);
    MultiArray speechCondition = makeArray({1, C::maxFrames, C::featDim}, DataType::float32);
    MultiArray frameMask = makeArray({1, C::maxFrames}, DataType::float32);
    MultiArray guidance = makeArray({1}, DataType::float32);
    MultiArray time = makeArray({1}, DataType::float32);
    MultiArray state = makeArray({1, C::maxFrames, C::featDim}, DataType::float32);
    {
        float* text = textCondition.dataAs<float>();
        for (int fr = 0; fr < f; ++fr) {
            std::copy_n(embeds.data() + static_cast<std::size_t>(frameToken[static_cast<std::size_t>(fr)]) * C::featDim,
                        C::featDim, text + static_cast<std::size_t>(fr) * C::featDim);
        }
        float* speech = speechCondition.dataAs<float>();
        // Fills the first m rows from the prompt; the rows of the frames to be generated are left
        // as allocated.
        for (std::size_t i = 0; i < promptMel.size() && i < frameValues; ++i) speech[i] = promptMel[i] * C::featScale;
        float* mask = frameMask.dataAs<float>();
        for (int fr = f; fr < C::maxFrames; ++fr) mask[fr] = 1.0f;
        guidance.dataAs<float>()[0] = C::guidanceScale;
    }

    // 9.–10. Seeded noise through the four solver steps.
    const std::size_t values = static_cast<std::size_t>(f) * C::featDim;
    std::vector<float> x = LuxTtsSolver::noise(seed, values);
    std::vector<float> v(values);
    const std::vector<double> times = LuxTtsSolver::timeSteps(C::numSteps, C::tShift);
    const auto decoder = store_.fmDecoder();
    for (int k = 0; k < C::numSteps; ++k) {
        const float t = static_cast<float>(times[static_cast<std::size_t>(k)]);
        const float tNext = static_cast<float>(times[static_cast<std::size_t>(k) + 1]);
        // time and state are refilled on each step; the other four inputs stay the same through
        // the loop.
        time.dataAs<float>()[0] = t;
        std::copy(x.begin(), x.end(), state.dataAs<float>());
        const std::string stage = "FmDecoder step " + std::to_string(k);
        const auto out = predict(stage, *decoder,
                                 {{"t", time},
                                  {"x", state},
                                  {"text_condition", textCondition},
                                  {"speech_condition", speechCondition},
                                  {"guidance_scale", guidance},
                                  {"padding_mask", frameMask}});
        const auto velocity = out.multiArray("v");
        if (!velocity) throw LuxTtsError::inferenceFailed(stage, "no v output");
        luxTtsCopyRows(*velocity, v, f, C::featDim, stage);
        const bool last = k == C::numSteps - 1;
        for (std::size_t i = 0; i < values; ++i) {
            // The step of anchorEulerUpdate(), worked in float and in place. On the last step the
            // end estimate is taken directly.
            const float x1 = x[i] + (1.0f - t) * v[i];
            x[i] = last ? x1 : (1.0f - tNext) * (x[i] - t * v[i]) + tNext * x1;
        }
    }

    // 11. Vocoder over the generated frames, channel-major.
    MultiArray mel = makeArray({1, C::featDim, bucket}, DataType::float32);
    {
        float* out = mel.dataAs<float>();
        for (int c = 0; c < C::featDim; ++c) {
            float* row = out + static_cast<std::size_t>(c) * static_cast<std::size_t>(bucket);
            // Skips the m prompt frames and turns the layout round: x holds all channels of a
            // frame together, while the vocoder wants all frames of a channel together.
            for (int j = 0; j < w; ++j) row[j] = 10.0f * x[static_cast<std::size_t>(m + j) * C::featDim + c];
            // The model's width is the whole bucket, so the frames behind w are filled with the
            // silent level.
            std::fill(row + w, row + bucket, C::silentLogMel);
        }
    }
    const std::string vocoderStage = "Vocoder" + std::to_string(bucket);
    const auto vocoder = store_.vocoder(bucket);
    const auto voiced = predict(vocoderStage, *vocoder, {{"mel", mel}});
    const auto audio = voiced.multiArray("audio");
    if (!audio) throw LuxTtsError::inferenceFailed(vocoderStage, "no audio output");
    const std::int64_t available = audio->shape().empty() ? audio->count() : audio->shape().back();
    // Cuts off the audio of the filler frames: 100 generated frames in a bucket of 282 keep at
    // most 99 hops. A shorter output is accepted and gives fewer samples.
    const int kept =
        static_cast<int>(std::clamp<std::int64_t>(available, 0, static_cast<std::int64_t>(w - 1) * C::hop48k));
    std::vector<float> samples(static_cast<std::size_t>(kept));
    if (audio->rank() >= 2) {
        luxTtsCopyRows(*audio, samples, 1, kept, vocoderStage);
    } else if (audio->dataType() == DataType::float32 && (audio->rank() == 0 || audio->strides()[0] == 1) &&
               kept <= audio->spanElements()) {
        // A plain vector of samples.
        std::copy_n(audio->dataAs<float>(), kept, samples.begin());
    } else {
        throw LuxTtsError::inferenceFailed(vocoderStage, "unexpected output layout: shape " + listOf(audio->shape()) +
                                                             " strides " + listOf(audio->strides()) + " dtype " +
                                                             std::to_string(rawTypeNumber(audio->dataType())) +
                                                             " for 1\u00D7" + std::to_string(kept) + " read");
    }
    // Clamped before the level is restored. That gain is below 1 whenever it applies, so the
    // result stays within -1 to 1.
    for (float& s : samples) s = std::clamp(s, -1.0f, 1.0f);
    if (raised) {
        const float gain = rms / C::targetRms;
        for (float& s : samples) s *= gain;
    }

    logger_.info("LuxTTS synth: prompt " + std::to_string(m) + " frames, generated " + std::to_string(w) +
                 " frames (bucket " + std::to_string(bucket) + "), " + std::to_string(samples.size()) +
                 " samples @48kHz");
    LuxTtsSynthesisResult result;
    result.samples = std::move(samples);
    result.sampleRate = C::outputSampleRate;
    result.promptFrames = m;
    // Counts mel frames, one more than the hops of audio kept; with promptFrames it adds up to
    // featuresLength.
    result.generatedFrames = w;
    result.featuresLength = f;
    return result;
}

}  // namespace vd::speech
