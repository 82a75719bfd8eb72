// The spotter's log-probabilities: the two model runs of one pass, the
// chunked pass for long audio with its seam averaging, the reading of the
// encoder output, the log-softmax and the trimming of padded frames.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>

#include "platform/text/CFormat.hpp"
#include "platform/ml/MultiArrayOps.hpp"
#include "speech/Shared/ASRError.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"
#include "speech/ASR/Parakeet/Streaming/SequenceMatcher.hpp"

namespace vd::speech {

using vd::ml::DataType;
using vd::ml::MultiArray;

namespace {

constexpr float kNegativeInfinity = -std::numeric_limits<float>::infinity();
// ln 2 in single precision: the mean of two probabilities is their sum
// halved.
constexpr float kLn2 = 0.6931472f;

MultiArray int32Scalar(std::int64_t value) {
    MultiArray array({1}, DataType::int32);
    array.set(0, static_cast<double>(value));
    return array;
}

// The mel model's "audio" input: its declared element type (16-bit only
// when declared so) and rank ([1, N] when declared two-dimensional), always
// maxModelSamples long, zero beyond the clip.
MultiArray prepareAudioArray(const vd::ml::Model& mel, const float* samples, std::size_t n) {
    const auto* declared = mel.description().input("audio");
    const DataType type = declared && declared->dataType == DataType::float16 ? DataType::float16 : DataType::float32;
    const bool twoDimensional = declared && declared->shape && declared->shape->size() == 2;
    const std::int64_t length = CtcKeywordSpotter::maxModelSamples;
    MultiArray audio(twoDimensional ? std::vector<std::int64_t>{1, length} : std::vector<std::int64_t>{length}, type);
    vd::ml::fill(audio, 0.0);
    if (type == DataType::float32) {
        std::copy(samples, samples + n, audio.dataAs<float>());
    } else {
        vd::ml::floatToHalf(samples, audio.dataAs<std::uint16_t>(), n);
    }
    return audio;
}

// The first element of an output array as a count, when it is one.
std::optional<std::int64_t> firstCount(const MultiArray& array) {
    if (array.count() < 1) return std::nullopt;
    const double value = array.get(0);
    if (!std::isfinite(value)) return std::nullopt;
    if (value > static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

// Reads element (t, v) of the chosen output by its own strides.
class OutputReader {
public:
    OutputReader(const MultiArray& array, std::int64_t timeStride, std::int64_t vocabularyStride)
        : array_(array), timeStride_(timeStride), vocabularyStride_(vocabularyStride) {
        if (array.dataType() == DataType::float16) {
            // One conversion of the whole buffer before any frame is read.
            converted_.resize(static_cast<std::size_t>(array.spanElements()));
            vd::ml::halfToFloat(array.dataAs<std::uint16_t>(), converted_.data(), converted_.size());
        }
    }

    float at(std::int64_t t, std::int64_t v) const {
        const std::int64_t offset = t * timeStride_ + v * vocabularyStride_;
        switch (array_.dataType()) {
            case DataType::float16: return converted_[static_cast<std::size_t>(offset)];
            case DataType::float32: return array_.dataAs<float>()[offset];
            case DataType::float64: return static_cast<float>(array_.dataAs<double>()[offset]);
            case DataType::int32: return static_cast<float>(array_.dataAs<std::int32_t>()[offset]);
        }
        return 0.0f;
    }

private:
    const MultiArray& array_;
    std::int64_t timeStride_;
    std::int64_t vocabularyStride_;
    std::vector<float> converted_;
};

// Four floats at a time: the vector width every x86-64 and ARM64
// processor has.
typedef float Floats4 __attribute__((vector_size(16)));
typedef std::int32_t Ints4 __attribute__((vector_size(16)));

inline __attribute__((always_inline)) Floats4 load4(const float* x) {
    Floats4 v;
    std::memcpy(&v, x, sizeof v);
    return v;
}

// exp(v) for v <= 0, 2^k times a degree-6 polynomial (about 1 ulp); below
// -87.3 it gives e^-87.3, too small to count beside the maximum's 1.
inline __attribute__((always_inline)) Floats4 expNonPositive(Floats4 v) {
    v = v < -87.3f ? Floats4{} - 87.3f : v;
    const Floats4 a = v * 1.44269504088896341f + 0.5f;
    Floats4 k = __builtin_convertvector(__builtin_convertvector(a, Ints4), Floats4);
    k = k > a ? k - 1.0f : k;
    Floats4 r = v - k * 0.693359375f;
    r = r - k * -2.12194440e-4f;
    Floats4 p = Floats4{} + 1.9875691500e-4f;
    p = p * r + 1.3981999507e-3f;
    p = p * r + 8.3334519073e-3f;
    p = p * r + 4.1665795894e-2f;
    p = p * r + 1.6666665459e-1f;
    p = p * r + 5.0000001201e-1f;
    p = p * (r * r) + (r + 1.0f);
    const Ints4 exponent = (__builtin_convertvector(k, Ints4) + 127) << 23;
    Floats4 scale;
    std::memcpy(&scale, &exponent, sizeof scale);
    return p * scale;
}

}  // namespace

// The frames of every model run go through here: the exponentials run
// four at a time, so a frame of 1,025 scores costs about a microsecond.
void CtcKeywordSpotter::logSoftmaxInPlace(float* x, std::size_t n, float temperature) {
    if (n == 0) return;
    if (temperature != 1.0f) {
        for (std::size_t i = 0; i < n; ++i) x[i] /= temperature;
    }
    float largest = x[0];
    for (std::size_t i = 1; i < n; ++i) largest = x[i] > largest ? x[i] : largest;
    Floats4 sums[4] = {};
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        sums[0] += expNonPositive(load4(x + i) - largest);
        sums[1] += expNonPositive(load4(x + i + 4) - largest);
        sums[2] += expNonPositive(load4(x + i + 8) - largest);
        sums[3] += expNonPositive(load4(x + i + 12) - largest);
    }
    for (; i + 4 <= n; i += 4) sums[0] += expNonPositive(load4(x + i) - largest);
    const Floats4 lanes = (sums[0] + sums[1]) + (sums[2] + sums[3]);
    float sum = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    for (; i < n; ++i) sum += std::exp(x[i] - largest);
    const float logSum = std::log(sum);
    for (std::size_t j = 0; j < n; ++j) x[j] = (x[j] - largest) - logSum;
}

std::vector<float> CtcKeywordSpotter::logSoftmax(std::vector<float> frame, float temperature) {
    logSoftmaxInPlace(frame.data(), frame.size(), temperature);
    return frame;
}

CtcLogProbs CtcKeywordSpotter::makeLogProbs(const MultiArray& output, float temperature, float blankBias, int blankId) {
    const auto& shape = output.shape();
    const auto& strides = output.strides();
    std::int64_t frames = 0;
    std::int64_t vocabulary = 0;
    std::int64_t timeStride = 0;
    std::int64_t vocabularyStride = 0;
    if (shape.size() == 3) {
        frames = shape[1];
        vocabulary = shape[2];
        timeStride = strides[1];
        vocabularyStride = strides[2];
    } else if (shape.size() == 4) {
        frames = shape[3];
        vocabulary = shape[1];
        timeStride = strides[3];
        vocabularyStride = strides[1];
    } else {
        throw ASRError::processingFailed("Unexpected CTC output rank: " + vd::ml::shapeDescription(shape));
    }
    CtcLogProbs out;
    if (frames < 1 || vocabulary < 1 || output.count() == 0) return out;
    const OutputReader reader(output, timeStride, vocabularyStride);
    out.reserve(static_cast<std::size_t>(frames));
    for (std::int64_t t = 0; t < frames; ++t) {
        std::vector<float> row(static_cast<std::size_t>(vocabulary));
        for (std::int64_t v = 0; v < vocabulary; ++v) row[static_cast<std::size_t>(v)] = reader.at(t, v);
        logSoftmaxInPlace(row.data(), row.size(), temperature);
        if (blankBias != 0.0f && blankId >= 0 && blankId < vocabulary)
            row[static_cast<std::size_t>(blankId)] -= blankBias;
        out.push_back(std::move(row));
    }
    return out;
}

CtcLogProbs CtcKeywordSpotter::trimLogProbs(CtcLogProbs frames, std::int64_t audioSampleCount) const {
    const std::size_t total = frames.size();
    if (total == 0 || audioSampleCount >= maxModelSamples) return frames;
    const double samplesPerFrame = static_cast<double>(maxModelSamples) / static_cast<double>(total);
    const auto valid = static_cast<std::int64_t>(std::ceil(static_cast<double>(audioSampleCount) / samplesPerFrame));
    const std::size_t kept = static_cast<std::size_t>(
        std::max<std::int64_t>(1, std::min<std::int64_t>(static_cast<std::int64_t>(total), valid)));
    if (debugMode_) {
        logger_.debug("[DEBUG] Trimming CTC frames:");
        logger_.debug("[DEBUG]   totalFrames=" + std::to_string(total) + ", sampleCount=" +
                      std::to_string(audioSampleCount) + ", maxModelSamples=" + std::to_string(maxModelSamples));
        logger_.debug(vd::text::formatC("[DEBUG]   samplesPerFrame=%.2f", samplesPerFrame) +
                      ", validFrames=" + std::to_string(valid) + ", clampedFrames=" + std::to_string(kept));
    }
    frames.resize(kept);
    return frames;
}

CtcKeywordSpotter::CtcLogProbResult CtcKeywordSpotter::computeWithStagedModels(
    const float* samples, std::size_t count, const vd::exec::CancelToken& cancel) const {
    const std::size_t n = std::min<std::size_t>(count, static_cast<std::size_t>(maxModelSamples));
    if (debugMode_) {
        float peak = 0.0f;
        double sum = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            peak = std::max(peak, std::fabs(samples[i]));
            sum += samples[i];
        }
        const double mean = n > 0 ? sum / static_cast<double>(n) : 0.0;
        logger_.debug(vd::text::formatC("  Audio input: count=%d/%d, abs_max=%.4f, mean=%.6f", static_cast<int>(n),
                                        static_cast<int>(maxModelSamples), static_cast<double>(peak), mean));
        std::string middle;
        for (std::size_t i = n / 2; i < n && i < n / 2 + 5; ++i) {
            if (!middle.empty()) middle += ", ";
            middle += vd::text::formatC("%.4f", static_cast<double>(samples[i]));
        }
        logger_.debug("  mid_5=[" + middle + "]");
    }

    vd::ml::DictionaryFeatureProvider melInput;
    melInput.set("audio", prepareAudioArray(*models_.melSpectrogram, samples, n));
    melInput.set("audio_length", int32Scalar(static_cast<std::int64_t>(n)));
    cancel.throwIfCancelled();
    const auto melOutput = models_.melSpectrogram->predict(melInput);
    const auto features = melOutput.multiArray("melspectrogram_features");
    if (!features) throw ASRError::processingFailed("Missing melspectrogram_features from CTC MelSpectrogram model");

    std::optional<std::int64_t> melLength;
    if (const auto length = melOutput.multiArray("mel_length")) melLength = firstCount(*length);
    else if (features->rank() > 0) melLength = features->shape().back();
    if (features->rank() == 4) melLength = features->shape()[2];
    if (debugMode_) {
        logger_.debug("Mel features shape: " + vd::ml::shapeDescription(features->shape()) +
                      ", mel_length: " + (melLength ? std::to_string(*melLength) : "nil"));
    }

    if (!melLength && features->rank() > 0) melLength = features->shape().back();
    if (!melLength || *melLength < 1) throw ASRError::processingFailed("Invalid mel_length for CTC encoder input");
    vd::ml::DictionaryFeatureProvider encoderInput;
    encoderInput.set("melspectrogram_features", *features);
    encoderInput.set("mel_length", int32Scalar(*melLength));
    MultiArray one({1, 1, 1, 1}, DataType::float16);
    one.set(0, 1.0);
    encoderInput.set("input_1", one);
    cancel.throwIfCancelled();
    const auto encoderOutput = models_.encoder->predict(encoderInput);

    const auto raw = encoderOutput.multiArray("ctc_head_raw_output");
    const auto normalised = raw ? std::nullopt : encoderOutput.multiArray("ctc_head_output");
    if (debugMode_) {
        logger_.debug(std::string("CTC outputs available: ctc_head_raw_output=") + (raw ? "true" : "false") +
                      ", ctc_head_output=" + (encoderOutput.multiArray("ctc_head_output") ? "true" : "false"));
    }
    if (!raw && !normalised) {
        throw ASRError::processingFailed(
            "Missing CTC head output from encoder model (expected ctc_head_raw_output or ctc_head_output)");
    }
    const MultiArray& chosen = raw ? *raw : *normalised;
    if (debugMode_) {
        logger_.debug("CTC raw output shape: " + vd::ml::shapeDescription(chosen.shape()));
        logger_.debug(std::string("Using output: ") +
                      (raw ? "ctc_head_raw_output (raw logits)" : "ctc_head_output (post-softmax)"));
    }

    CtcLogProbs frames =
        trimLogProbs(makeLogProbs(chosen, temperature, blankBias, blankId_), static_cast<std::int64_t>(n));
    CtcLogProbResult result;
    result.totalFrames = static_cast<int>(frames.size());
    result.frameDuration =
        frames.empty() ? 0.0
                       : static_cast<double>(n) / static_cast<double>(frames.size()) / static_cast<double>(sampleRate);
    result.audioSamplesUsed = static_cast<std::int64_t>(n);
    result.logProbs = std::move(frames);
    if (debugMode_) {
        logger_.debug("Log-probs: " + std::to_string(result.totalFrames) +
                      " frames (total: " + std::to_string(result.totalFrames) +
                      "), vocab size: " + std::to_string(result.logProbs.empty() ? 0 : result.logProbs.front().size()));
    }
    return result;
}

CtcKeywordSpotter::CtcLogProbResult CtcKeywordSpotter::computeLogProbsChunked(
    const std::vector<float>& samples, const vd::exec::CancelToken& cancel) const {
    const auto total = static_cast<std::int64_t>(samples.size());
    const std::int64_t stride = chunkStrideSamples;
    std::vector<std::pair<std::int64_t, std::int64_t>> chunks;
    for (std::int64_t start = 0; start < total; start += stride) {
        const std::int64_t end = std::min(total, start + maxModelSamples);
        chunks.emplace_back(start, end);
        if (start + maxModelSamples >= total) break;
    }
    const double rate = sampleRate;
    if (debugMode_) {
        logger_.debug("=== Chunked CTC Processing ===");
        logger_.debug("Total samples: " + std::to_string(total) +
                      vd::text::formatC(" (%.2fs)", static_cast<double>(total) / rate));
        logger_.debug("Chunk size: " + std::to_string(maxModelSamples) +
                      ", overlap: " + std::to_string(chunkOverlapSamples) + ", stride: " + std::to_string(stride));
        logger_.debug("Number of chunks: " + std::to_string(chunks.size()));
    }

    // Each chunk is merged as soon as it is done, so memory holds the
    // merged frames and one chunk's.
    CtcLogProbs merged;
    double frameDuration = 0.0;
    std::size_t overlapFrames = 0;
    bool usable = true;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const auto [start, end] = chunks[i];
        if (debugMode_) {
            logger_.debug(
                "  Chunk " + std::to_string(i + 1) + "/" + std::to_string(chunks.size()) + ": samples [" +
                std::to_string(start) + "-" + std::to_string(end) + "] = [" +
                vd::text::formatC("%.2f-%.2fs]", static_cast<double>(start) / rate, static_cast<double>(end) / rate));
        }
        CtcLogProbResult result =
            computeWithStagedModels(samples.data() + start, static_cast<std::size_t>(end - start), cancel);
        if (debugMode_) {
            logger_.debug("    -> " + std::to_string(result.totalFrames) + " frames" +
                          vd::text::formatC(", frameDuration=%.4fs", result.frameDuration));
        }
        if (i == 0) {
            frameDuration = result.frameDuration;
            // Without a frame duration the seams cannot be placed; the
            // remaining chunks still run, so that their failures show.
            usable = frameDuration > 0.0;
        }
        if (!usable) continue;
        CtcLogProbs& frames = result.logProbs;
        if (frames.empty()) continue;
        if (i == 0) {
            merged = std::move(frames);
            continue;
        }
        // The chunk starts on a frame of the clip's grid; what is merged past
        // that frame is the overlap, so a seam neither repeats nor drops a
        // frame. (A stride of samples that is no whole number of frames
        // would slide every later chunk half a frame against the grid and
        // smear each seam's averages.) The previous chunk's last frame runs
        // past its audio into the padding (240,000 samples are 187.5
        // frames); this chunk sees that frame whole, so it replaces it.
        const auto firstFrame = static_cast<std::size_t>(start / encoderFrameSamples);
        const auto wholeFrames = static_cast<std::size_t>(chunks[i - 1].second / encoderFrameSamples);
        if (merged.size() > wholeFrames && wholeFrames > firstFrame) merged.resize(wholeFrames);
        const std::size_t shared = merged.size() > firstFrame ? merged.size() - firstFrame : 0;
        if (i == 1) overlapFrames = std::min(shared, frames.size());
        joinChunkFrames(merged, std::move(frames), firstFrame, blankId_);
    }

    CtcLogProbResult out;
    if (!usable || chunks.empty()) return out;
    if (debugMode_) {
        logger_.debug("Concatenated: " + std::to_string(merged.size()) + " total frames");
        logger_.debug("Overlap frames averaged: " + std::to_string(overlapFrames) + " per boundary");
        logger_.debug("==============================");
    }
    out.totalFrames = static_cast<int>(merged.size());
    out.frameDuration = frameDuration;
    out.audioSamplesUsed = total;
    out.logProbs = std::move(merged);
    return out;
}

void CtcKeywordSpotter::mergeChunkFrames(CtcLogProbs& merged, CtcLogProbs frames, std::size_t overlapFrames) {
    const std::size_t k = std::min(frames.size(), std::min(merged.size(), overlapFrames));
    for (std::size_t j = 0; j < k; ++j) {
        std::vector<float>& old = merged[merged.size() - k + j];
        const std::vector<float>& next = frames[j];
        if (old.empty() || next.empty()) continue;
        const std::size_t width = std::min(old.size(), next.size());
        old.resize(width);
        for (std::size_t v = 0; v < width; ++v) {
            const float a = old[v];
            const float b = next[v];
            const float m = std::max(a, b);
            old[v] =
                m == kNegativeInfinity ? kNegativeInfinity : m + std::log(std::exp(a - m) + std::exp(b - m)) - kLn2;
        }
    }
    merged.insert(merged.end(), std::make_move_iterator(frames.begin() + static_cast<std::ptrdiff_t>(k)),
                  std::make_move_iterator(frames.end()));
}

namespace {

bool blankWins(const std::vector<float>& frame, int blankId) {
    if (blankId < 0 || static_cast<std::size_t>(blankId) >= frame.size()) return false;
    return std::max_element(frame.begin(), frame.end()) - frame.begin() == blankId;
}

struct Emission {
    int id;
    std::size_t first;
    std::size_t last;
};

// The greedy decoder's emissions in FRAMES[from, to): runs of one
// non-blank winner.
std::vector<Emission> emissions(const CtcLogProbs& frames, std::size_t from, std::size_t to, int blankId) {
    std::vector<Emission> out;
    int previous = -1;
    for (std::size_t f = from; f < to; ++f) {
        const auto& frame = frames[f];
        const int id = frame.empty() ? blankId
                                     : static_cast<int>(std::max_element(frame.begin(), frame.end()) - frame.begin());
        if (id != blankId && id == previous) out.back().last = f - from;
        else if (id != blankId) out.push_back({id, f - from, f - from});
        previous = id;
    }
    return out;
}

// Where a seam leaves the earlier chunk and takes up the later one, counted
// from the later chunk's first frame: the earlier chunk gives the frames
// before EARLIER_END, the later those from LATER_START on, and any frames
// between are copies of FILLER, a frame the blank wins.
struct SeamCut {
    std::size_t earlierEnd = 0;
    std::size_t laterStart = 0;
    std::vector<float> filler;
};

// A cut between two tokens both chunks emitted one after the other, with
// nothing else of either chunk between them: the earlier chunk keeps the
// first token, the later gives the second, whatever the two chunks' timing
// differs by. The widest stretch of frames after the first token and before
// the second in both chunks wins (a single cut in its middle, within the
// SHARED frames). A later chunk short of left context may hear every token
// later than the gaps between tokens, so that no frame lies between the two
// tokens in both; the earlier chunk then ends before its copy of the second
// token and the later starts after its copy of the first, the few frames
// between (where one chunk hears the first token and the other the second)
// taken by a blank frame of one of them. The fewest such frames win.
std::optional<SeamCut> cutBetweenSharedTokens(const std::vector<Emission>& a, const std::vector<Emission>& b,
                                              const CtcLogProbs& merged, std::size_t start,
                                              const CtcLogProbs& laterFrames, std::size_t shared, int blankId) {
    constexpr std::size_t kMaxDrift = 6;  // frames the two chunks' timing may differ by
    const auto pairs = SequenceMatcher::findLongestCommonSubsequence(a, b, [](const Emission& x, const Emission& y) {
        return x.id == y.id && (x.first > y.first ? x.first - y.first : y.first - x.first) <= kMaxDrift;
    });
    std::optional<SeamCut> best;
    std::ptrdiff_t bestWidth = 0;  // negative: the frames filled in
    const std::vector<float>* bestFiller = nullptr;
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        const auto i = static_cast<std::size_t>(pairs[k].leftStartIndex);
        const auto j = static_cast<std::size_t>(pairs[k].rightStartIndex);
        // Where each chunk's next token starts (the earlier chunk's: the end
        // of the shared frames when it has none there).
        std::size_t nextA = shared;
        std::size_t nextB = laterFrames.size();
        if (k + 1 < pairs.size()) {
            const auto ni = static_cast<std::size_t>(pairs[k + 1].leftStartIndex);
            const auto nj = static_cast<std::size_t>(pairs[k + 1].rightStartIndex);
            if (ni != i + 1 || nj != j + 1) continue;
            nextA = std::min(a[ni].first, shared);
            nextB = b[nj].first;
        } else {
            if (i + 1 != a.size()) continue;
            if (j + 1 < b.size()) nextB = b[j + 1].first;
        }
        const std::size_t lo = std::max(a[i].last, b[j].last) + 1;
        const std::size_t hi = std::min(nextA, std::min(nextB, shared));
        if (lo <= hi) {
            const auto width = static_cast<std::ptrdiff_t>(hi - lo);
            if (!best || width > bestWidth) {
                best = SeamCut{(lo + hi) / 2, (lo + hi) / 2, {}};
                bestWidth = width;
                bestFiller = nullptr;
            }
            continue;
        }
        // The later chunk hears the first token after the earlier one hears
        // the second.
        const std::size_t earlierEnd = nextA;
        const std::size_t laterStart = b[j].last + 1;
        if (earlierEnd <= a[i].last || earlierEnd >= laterStart || laterStart > laterFrames.size()) continue;
        const std::vector<float>* filler = nullptr;
        if (blankWins(merged[start + earlierEnd - 1], blankId))
            filler = &merged[start + earlierEnd - 1];
        else if (laterStart < laterFrames.size() && blankWins(laterFrames[laterStart], blankId))
            filler = &laterFrames[laterStart];
        if (!filler) continue;
        const auto width = -static_cast<std::ptrdiff_t>(laterStart - earlierEnd);
        if (!best || width > bestWidth) {
            best = SeamCut{earlierEnd, laterStart, {}};
            bestWidth = width;
            bestFiller = filler;
        }
    }
    if (best && bestFiller) best->filler = *bestFiller;
    return best;
}

// The middle of the longest run of the SHARED frames where the blank wins in
// both chunks (EARLIER from frame START of merged, LATER from its first);
// among equally long runs, the one nearest the middle of the overlap.
std::optional<std::size_t> cutInSharedSilence(const CtcLogProbs& merged, std::size_t start, const CtcLogProbs& later,
                                              std::size_t shared, int blankId) {
    const auto silent = [&](std::size_t j) {
        return blankWins(merged[start + j], blankId) && blankWins(later[j], blankId);
    };
    std::optional<std::size_t> best;
    std::size_t bestLength = 0;
    double bestDistance = 0;
    for (std::size_t j = 0; j < shared;) {
        if (!silent(j)) {
            ++j;
            continue;
        }
        std::size_t end = j;
        while (end < shared && silent(end)) ++end;
        const std::size_t length = end - j;
        const std::size_t cut = j + length / 2;
        const double distance = std::abs(static_cast<double>(cut) - static_cast<double>(shared) / 2);
        if (length > bestLength || (length == bestLength && distance < bestDistance)) {
            best = cut;
            bestLength = length;
            bestDistance = distance;
        }
        j = end;
    }
    return best;
}

}  // namespace

void CtcKeywordSpotter::joinChunkFrames(CtcLogProbs& merged, CtcLogProbs frames, std::size_t firstFrame,
                                        int blankId) {
    const std::size_t start = std::min(firstFrame, merged.size());
    const std::size_t shared = std::min(merged.size() - start, frames.size());
    const auto earlier = emissions(merged, start, start + shared, blankId);
    const auto later = emissions(frames, 0, std::min(frames.size(), shared + 8), blankId);
    std::optional<SeamCut> cut = cutBetweenSharedTokens(earlier, later, merged, start, frames, shared, blankId);
    if (!cut) {
        if (const auto silence = cutInSharedSilence(merged, start, frames, shared, blankId))
            cut = SeamCut{*silence, *silence, {}};
    }
    if (!cut) {
        merged.resize(start + shared);
        mergeChunkFrames(merged, std::move(frames), shared);
        return;
    }
    merged.resize(start + cut->earlierEnd);
    merged.insert(merged.end(), cut->laterStart - cut->earlierEnd, cut->filler);
    const auto from = frames.begin() + static_cast<std::ptrdiff_t>(cut->laterStart);
    merged.insert(merged.end(), std::make_move_iterator(from), std::make_move_iterator(frames.end()));
}

CtcKeywordSpotter::CtcLogProbResult CtcKeywordSpotter::computeLogProbs(const std::vector<float>& samples,
                                                                       const vd::exec::CancelToken& cancel) const {
    if (samples.empty()) return {};
    if (static_cast<std::int64_t>(samples.size()) > maxModelSamples) return computeLogProbsChunked(samples, cancel);
    return computeWithStagedModels(samples.data(), samples.size(), cancel);
}

}  // namespace vd::speech
