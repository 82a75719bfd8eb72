/*
 * Turns speech samples into text or timed segments by running four models in a fixed order:
 * preprocessor, encoder, weights model, decoder. run() does this for both kinds of result, and the
 * weights decide how many token slots the decoder must fill. The text path takes the best id per
 * slot straight to text. The timed path also fires the same weights again on a finer time grid and
 * matches pieces to loud stretches of the audio. The mutex is held through the model runs and the
 * decoding; the two decode methods take no lock and only read the vocabulary.
 */
#include "speech/ASR/Paraformer/ParaformerManager.hpp"

#include <algorithm>
#include <cmath>

#include "platform/dsp/VectorOps.hpp"
#include "platform/ml/MultiArrayOps.hpp"
#include "speech/ASR/Paraformer/ParaformerConfig.hpp"
#include "speech/Shared/ASRError.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CTC/CtcDecoders.hpp"
#include "speech/ASR/Shared/LogitsArgmax.hpp"
#include "speech/ASR/Shared/PaddedFeatures.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/AudioConverter.hpp"
#include "speech/Shared/MLMultiArrayExtensions.hpp"

namespace vd::speech {

namespace {

using vd::ml::DataType;
using vd::ml::MultiArray;

// Built on first use and never deleted, so it can still be used while other statics are being
// destroyed at exit.
const AppLogger& managerLogger() {
    static const AppLogger* logger = new AppLogger("ParaformerManager");
    return *logger;
}

// Turns an absent output into an exception naming the model and the output, so callers get an
// array and never an empty result.
MultiArray outputOf(const vd::ml::DictionaryFeatureProvider& outputs, const std::string& name,
                    const std::string& model) {
    auto array = outputs.multiArray(name);
    if (!array) throw ASRError::processingFailed("Paraformer " + model + " produced no `" + name + "`");
    return std::move(*array);
}

// Only builds the error; the caller throws it. With 40 weights for 57 frames the text ends "has 40
// weights, needs 57".
ASRError tooSmall(const std::string& output, const std::string& what, std::int64_t has, std::int64_t needs) {
    return ASRError::processingFailed("Paraformer output `" + output + "` has " + std::to_string(has) + " " + what +
                                      ", needs " + std::to_string(needs));
}

// Writes ROWS (each at most WIDTH values) into the rows of a zero-filled
// [1, ROW_COUNT, WIDTH] array.
MultiArray paddedRows(const std::vector<std::vector<float>>& rows, std::size_t used, std::int64_t rowCount,
                      std::int64_t width) {
    MultiArray array({1, rowCount, width}, DataType::float32);
    float* data = array.dataAs<float>();
    std::fill(data, data + rowCount * width, 0.0f);
    // Three limits hold at once: the rows in use, the rows present and the rows that fit. Without
    // the last, extra rows would be written past the end of the array.
    for (std::size_t i = 0; i < used && i < rows.size() && static_cast<std::int64_t>(i) < rowCount; ++i) {
        // A longer row is cut to the width; a shorter one keeps zeros in its tail.
        const std::size_t n = std::min(rows[i].size(), static_cast<std::size_t>(width));
        std::copy_n(rows[i].data(), n, data + static_cast<std::int64_t>(i) * width);
    }
    return array;
}

// Drops the ids up to eosId (blank, start, end) and ids with no text. Empty pieces must not count,
// because the timed path expects exactly one fire per piece plus a closing one. The lookup also
// guarantees that the later vocabulary.at() finds its entry.
bool countsAsPiece(int id, const CtcVocabulary& vocabulary) {
    if (id <= ParaformerConfig::eosId) return false;
    const auto it = vocabulary.find(id);
    return it != vocabulary.end() && !it->second.empty();
}

constexpr std::string_view continuation = "@@";
// The UTF-8 bytes of U+2581, which marks the start of a word in a piece.
constexpr std::string_view wordStart = "\xE2\x96\x81";

}  // namespace

// The run methods dereference all four model pointers, so the set must be fully loaded.
ParaformerManager::ParaformerManager(ParaformerModels models) : models_(std::move(models)) {}

std::unique_ptr<ParaformerManager> ParaformerManager::load(ParaformerPrecision precision,
                                                           const DownloadProgressHandler& progressHandler,
                                                           const std::optional<std::filesystem::path>& modelsRoot,
                                                           const vd::exec::CancelToken& cancel) {
    // The manager lives behind a pointer because its mutex makes it neither copyable nor movable.
    return std::make_unique<ParaformerManager>(
        ParaformerModels::downloadAndLoad(precision, progressHandler, modelsRoot, cancel));
}

std::string ParaformerManager::transcribe(std::span<const float> audio) {
    std::lock_guard lock(mutex_);
    const Decoded decoded = run(audio);
    // With no tokens the logits are unset, so this test must come before the dereference.
    if (decoded.tokenCount == 0) return {};
    return decode(*decoded.logits, decoded.tokenCount);
}

std::string ParaformerManager::transcribe(const std::filesystem::path& audioFile) {
    const std::vector<float> samples = AudioConverter().resampleAudioFile(audioFile);
    // The span overload takes the lock. Locking here as well would deadlock, since the mutex is
    // not recursive, and file conversion would needlessly hold up other callers.
    return transcribe(samples);
}

std::vector<TimestampedSegment> ParaformerManager::transcribeWithTimestamps(std::span<const float> audio) {
    std::lock_guard lock(mutex_);
    const Decoded decoded = run(audio);
    if (decoded.tokenCount == 0) return {};
    return decodeWithTimestamps(*decoded.logits, decoded.tokenCount, decoded.alphas, audio);
}

std::vector<TimestampedSegment> ParaformerManager::transcribeWithTimestamps(const std::filesystem::path& audioFile) {
    const std::vector<float> samples = AudioConverter().resampleAudioFile(audioFile);
    return transcribeWithTimestamps(samples);
}

// An early return leaves tokenCount at 0 and logits unset; a count above 0 means that logits is
// set.
ParaformerManager::Decoded ParaformerManager::run(std::span<const float> audio) {
    Decoded decoded;
    // No samples make no frame; the models are not asked about nothing.
    if (audio.empty()) return decoded;
    const MultiArray features = runPreprocessor(audio);
    if (features.rank() < 2) throw tooSmall("features", "dimensions", static_cast<std::int64_t>(features.rank()), 3);
    std::int64_t frames = features.shape()[1];
    if (frames <= 0) return decoded;
    if (frames > ParaformerConfig::decoderEncFrames) {
        managerLogger().warning("audio too long (" + std::to_string(frames) + " frames); truncating to " +
                                std::to_string(ParaformerConfig::decoderEncFrames));
        // From here on only the first 512 frames exist: 700 frames become 512, which also selects
        // the 512 bucket.
        frames = ParaformerConfig::decoderEncFrames;
    }
    const int validLen = static_cast<int>(frames);
    const int bucket = ParaformerConfig::pickEncoderBucket(validLen);
    const MultiArray encOut = runEncoder(features, validLen, bucket);
    decoded.alphas = runCifAlphas(encOut, validLen);

    if (encOut.rank() < 3 || encOut.shape()[1] < validLen) {
        throw tooSmall("enc_out", "rows", encOut.rank() < 3 ? 0 : encOut.shape()[1], validLen);
    }
    if (encOut.shape()[2] < ParaformerConfig::encoderDim) {
        throw tooSmall("enc_out", "values per row", encOut.shape()[2], ParaformerConfig::encoderDim);
    }
    std::vector<std::vector<float>> encRows = LogitsArgmax::leadingRows(encOut, validLen);
    // The decoder input is 512 values wide, so anything beyond that in a row is dropped before the
    // token embeddings are built from it.
    for (auto& row : encRows) row.resize(ParaformerConfig::encoderDim);

    auto cif = ParaformerCif::integrateAndFireWithFireFrames(encRows, decoded.alphas);
    // The decoder has 128 slots, so embeddings after the 128th are left out.
    const int tokenCount = static_cast<int>(
        std::min<std::size_t>(cif.embeds.size(), static_cast<std::size_t>(ParaformerConfig::decoderMaxTokens)));
    if (tokenCount == 0) return decoded;
    decoded.logits = runDecoder(encRows, validLen, cif.embeds, tokenCount);
    decoded.tokenCount = tokenCount;
    return decoded;
}

MultiArray ParaformerManager::runPreprocessor(std::span<const float> audio) {
    MultiArray waveform({1, static_cast<std::int64_t>(audio.size())}, DataType::float32);
    float* data = waveform.dataAs<float>();
    // Scales samples in [-1, 1] to the 16-bit range: 0.5 becomes 16384.
    for (std::size_t i = 0; i < audio.size(); ++i) data[i] = audio[i] * ParaformerConfig::waveformScale;
    const auto outputs = models_.preprocessor->predict(vd::ml::DictionaryFeatureProvider({{"waveform", waveform}}));
    return outputOf(outputs, "features", "preprocessor");
}

// The input is padded to the bucket's length, and speech_lengths tells the model how many frames
// are real. For 300 frames, 300 × 560 = 168000 feature values must be present, which is checked
// before they are copied.
MultiArray ParaformerManager::runEncoder(const MultiArray& features, int validLen, int bucket) {
    const std::int64_t needed = static_cast<std::int64_t>(validLen) * ParaformerConfig::featureDim;
    if (features.count() < needed) throw tooSmall("features", "values", features.count(), needed);
    const MultiArray speech = paddedFeatures(features, needed, bucket, ParaformerConfig::featureDim);
    const auto outputs = models_.encoder->predict(
        vd::ml::DictionaryFeatureProvider({{"speech", speech}, {"speech_lengths", int32Scalar(validLen)}}));
    return outputOf(outputs, "enc_out", "encoder");
}

std::vector<float> ParaformerManager::runCifAlphas(const MultiArray& encOut, int validLen) {
    const auto outputs = models_.cifAlphas->predict(vd::ml::DictionaryFeatureProvider({{"enc_out", encOut}}));
    const MultiArray alphas = outputOf(outputs, "alphas", "CifAlphas");
    if (alphas.count() < validLen) throw tooSmall("alphas", "weights", alphas.count(), validLen);
    std::vector<float> values = vd::ml::toFloats(alphas);
    // The encoder output still has the bucket's padding rows. Cutting the weights to validLen
    // keeps those rows from firing tokens.
    values.resize(static_cast<std::size_t>(validLen));
    return values;
}

// Both inputs have fixed shapes, [1, 512, 512] and [1, 128, 512], so elen and tn carry the real
// row counts. The logits must have a row for each token, since decoding reads tokenCount rows.
MultiArray ParaformerManager::runDecoder(const std::vector<std::vector<float>>& encRows, int validLen,
                                         const std::vector<std::vector<float>>& embeds, int tokenCount) {
    const MultiArray enc = paddedRows(encRows, static_cast<std::size_t>(validLen), ParaformerConfig::decoderEncFrames,
                                      ParaformerConfig::encoderDim);
    const MultiArray ac = paddedRows(embeds, static_cast<std::size_t>(tokenCount), ParaformerConfig::decoderMaxTokens,
                                     ParaformerConfig::encoderDim);
    const auto outputs = models_.decoder->predict(vd::ml::DictionaryFeatureProvider(
        {{"enc", enc}, {"elen", int32Scalar(validLen)}, {"ac", ac}, {"tn", int32Scalar(tokenCount)}}));
    MultiArray logits = outputOf(outputs, "logits", "decoder");
    if (logits.rank() < 3 || logits.shape()[1] < tokenCount) {
        throw tooSmall("logits", "rows", logits.rank() < 3 ? 0 : logits.shape()[1], tokenCount);
    }
    return logits;
}

std::string ParaformerManager::decode(const MultiArray& logits, int tokenCount) const {
    std::vector<int> ids;
    for (int id : LogitsArgmax::argmaxPerFrame(logits, tokenCount)) {
        if (id > ParaformerConfig::eosId && models_.vocabulary.contains(id)) ids.push_back(id);
    }
    return decodeCtcTokenIds(ids, models_.vocabulary);
}

// Fires at most once per index, and what is left of the sum carries over to the next. With
// threshold 1, weights 0.6, 0.6, 0.9 sum to 0.6, 1.2 (fire, 0.2 left) and 1.1 (fire), giving
// indices 1 and 2.
std::vector<int> ParaformerManager::cifWoHiddenFireIndices(std::span<const float> alphas, float threshold) {
    std::vector<int> fires;
    float integrate = 0;
    for (std::size_t i = 0; i < alphas.size(); ++i) {
        if (!std::isnan(alphas[i])) integrate += alphas[i];
        if (integrate >= threshold) {
            fires.push_back(static_cast<int>(i));
            integrate -= 1.0f;
        }
    }
    return fires;
}

std::vector<float> ParaformerManager::energyEnvelope(std::span<const float> audio, int sampleRate, double hopSec) {
    // A hop of at least 1 keeps the loop below advancing. At 16000 Hz and 0.01 s it is 160
    // samples.
    const std::size_t hop = std::max<std::size_t>(1, static_cast<std::size_t>(sampleRate * hopSec));
    std::vector<float> envelope;
    if (hop >= audio.size()) return envelope;
    envelope.reserve(audio.size() / hop);
    // A partial last block is dropped: 400 samples with a hop of 160 give two values.
    for (std::size_t start = 0; start + hop <= audio.size(); start += hop) {
        envelope.push_back(vd::dsp::rootMeanSquare(audio.data() + start, hop));
    }
    return envelope;
}

std::vector<float> ParaformerManager::smooth(const std::vector<float>& values, int window) {
    const auto count = static_cast<std::int64_t>(values.size());
    if (window <= 1 || window >= count) return values;
    const std::int64_t half = window / 2;
    std::vector<float> result(values.size());
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int64_t from = std::max<std::int64_t>(0, i - half);
        const std::int64_t to = std::min(count - 1, i + half);
        float sum = 0;
        for (std::int64_t k = from; k <= to; ++k) sum += values[static_cast<std::size_t>(k)];
        // Near the ends the window is cut, so the divisor is the number of values really summed.
        // With window 3, {3, 6, 9, 12} becomes {4.5, 6, 9, 10.5}.
        result[static_cast<std::size_t>(i)] = sum / static_cast<float>(to - from + 1);
    }
    return result;
}

float ParaformerManager::percentile(std::vector<float> values, float q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // The position is truncated, not interpolated: for four values and q = 0.5 it is 1.5, which
    // picks index 1, the lower of the middle two.
    const float position = q * static_cast<float>(values.size() - 1);
    std::int64_t index = std::isfinite(position) ? static_cast<std::int64_t>(position) : 0;
    index = std::clamp<std::int64_t>(index, 0, static_cast<std::int64_t>(values.size()) - 1);
    return values[static_cast<std::size_t>(index)];
}

// Works in three stages: place a time anchor for each piece from the weights, move each piece to a
// nearby loud stretch, then join pieces that belong to one word.
std::vector<TimestampedSegment> ParaformerManager::decodeWithTimestamps(const MultiArray& logits, int tokenCount,
                                                                        std::span<const float> alphas,
                                                                        std::span<const float> audio) const {
    std::vector<std::string> pieces;
    for (int id : LogitsArgmax::argmaxPerFrame(logits, tokenCount)) {
        if (countsAsPiece(id, models_.vocabulary)) pieces.push_back(models_.vocabulary.at(id));
    }
    if (pieces.empty()) return {};
    const auto pieceCount = static_cast<std::int64_t>(pieces.size());

    std::vector<float> upsampled;
    upsampled.reserve(alphas.size() * 3 + 1);
    // Each weight is repeated three times, so one encoder row covers three steps. A weight that is
    // not a number becomes 0 here because the plain sum used for scaling would otherwise be lost
    // to it.
    for (float a : alphas) upsampled.insert(upsampled.end(), 3, std::isnan(a) ? 0.0f : a);
    upsampled.push_back(ParaformerConfig::cifTailThreshold);
    std::vector<int> fires = cifWoHiddenFireIndices(upsampled, 0.9999f);
    if (static_cast<std::int64_t>(fires.size()) != pieceCount + 1) {
        float sum = 0;
        for (float a : upsampled) sum += a;
        // Rescales the weights to sum to one more than the pieces: 4 pieces and a sum of 12.45
        // give 5 / 12.45, about 0.402. The lower bound prevents division by zero.
        const float scale = static_cast<float>(pieceCount + 1) / std::max(sum, 1e-6f);
        for (float& a : upsampled) a *= scale;
        // The 0.9999 threshold lets the last fire happen even when rounding leaves the sum just
        // under a whole number. The count may still differ from the one wanted, so it is read
        // again below.
        fires = cifWoHiddenFireIndices(upsampled, 0.9999f);
    }
    const auto fireCount = static_cast<std::int64_t>(fires.size());
    if (fireCount < 2) return {};

    std::vector<double> anchors(fires.size());
    // A step is 0.02 s, so an encoder row is 0.06 s and a fire at step 30 lies at 0.6 s.
    for (std::size_t k = 0; k < fires.size(); ++k) anchors[k] = fires[k] * 0.02;

    const std::vector<float> env = smooth(energyEnvelope(audio, ParaformerConfig::sampleRate, 0.01), 3);
    // The quiet level is the 10th percentile, and loud means above 2.5 times it: 0.004 gives 0.01.
    // The floor keeps near-silent audio from counting as loud.
    const float voiced = env.empty() ? 0.0001f : std::max(percentile(env, 0.1f) * 2.5f, 0.0001f);
    // The last fire only closes the sequence and times no piece.
    const std::int64_t timed = std::min(fireCount - 1, pieceCount);
    double typical = static_cast<double>(0.6f);
    if (timed >= 2) {
        std::vector<float> spans;
        for (std::int64_t k = 0; k + 1 < timed; ++k) spans.push_back(static_cast<float>(anchors[k + 1] - anchors[k]));
        typical = 2.0 * static_cast<double>(percentile(spans, 0.5f));
    }
    const double duration = static_cast<double>(audio.size()) / 16000.0;
    const auto envCount = static_cast<std::int64_t>(env.size());

    struct Record {
        std::string text;
        double start;
        double end;
    };
    std::vector<Record> records;
    double cursor = 0;
    for (std::int64_t i = 0; i < timed; ++i) {
        const double d = anchors[static_cast<std::size_t>(i)];
        // The distance to the next anchor. The last timed piece has none, so it gets twice the
        // median gap, at least 0.4 s, limited by the audio's end.
        const double h = i + 1 < timed ? anchors[static_cast<std::size_t>(i + 1)] - d
                                       : std::min(std::max(typical, 0.4), duration - d);
        // Anchors at 0.60 and 0.84 give h = 0.24 and a search up to 0.60 + 0.36 + 0.15 = 1.11 s.
        const double searchEnd = std::min(d + 1.5 * h + 0.15, duration);
        std::optional<std::pair<std::int64_t, std::int64_t>> best;
        if (!env.empty() && cursor < searchEnd) {
            // The search starts where the previous record ended, which keeps records in order even
            // when anchors lie close together.
            const std::int64_t k0 = std::max<std::int64_t>(0, static_cast<std::int64_t>(cursor / 0.01));
            const std::int64_t k1 = std::min(std::max(k0, static_cast<std::int64_t>(searchEnd / 0.01)), envCount - 1);
            if (k0 < envCount) {
                const std::int64_t t = static_cast<std::int64_t>(d / 0.01);
                std::int64_t bestDistance = 0;
                std::int64_t k = k0;
                while (k <= k1) {
                    if (!(env[static_cast<std::size_t>(k)] > voiced)) {
                        ++k;
                        continue;
                    }
                    const std::int64_t first = k;
                    while (k + 1 <= k1 && env[static_cast<std::size_t>(k + 1)] > voiced) ++k;
                    const std::int64_t last = k;
                    ++k;
                    // Runs shorter than three blocks (30 ms) are skipped as too brief, including
                    // the block or so left over from the previous piece's run.
                    if (last - first + 1 < 3) continue;
                    // Twice the distance from the run's middle to the anchor, which stays in whole
                    // numbers. For t = 12, run 10 to 15 gives 1 and run 20 to 23 gives 19, so the
                    // first wins; a tie keeps the earlier run.
                    const std::int64_t distance = std::llabs(first + last - 2 * t);
                    if (!best || distance < bestDistance) {
                        best = {first, last};
                        bestDistance = distance;
                    }
                }
            }
        }
        Record record{pieces[static_cast<std::size_t>(i)], 0, 0};
        if (best) {
            record.start = static_cast<double>(best->first) * 0.01;
            record.end = static_cast<double>(best->second) * 0.01;
        } else {
            // With no loud run the piece follows straight on from the previous one, lasting h but
            // at least 0.1 s, and never past the audio's end.
            record.start = cursor;
            record.end = std::min(cursor + std::max(h, 0.1), duration);
        }
        cursor = record.end;
        records.push_back(std::move(record));
    }

    std::vector<TimestampedSegment> segments;
    for (std::size_t i = 0; i < records.size(); ++i) {
        std::string text = records[i].text;
        const double start = records[i].start;
        double end = records[i].end;
        // A trailing "@@" joins the next record: "hel@@" and "lo" become "hello" with the first
        // start and the second end. Advancing i consumes the joined record, so it is not emitted
        // again. On the last record the mark is just removed.
        while (text.ends_with(continuation)) {
            text.resize(text.size() - continuation.size());
            if (i + 1 < records.size()) {
                ++i;
                std::string_view next = records[i].text;
                if (next.starts_with(wordStart)) next.remove_prefix(wordStart.size());
                text += next;
                end = records[i].end;
            }
        }
        if (text.starts_with(wordStart)) text.erase(0, wordStart.size());
        // A piece that was only a marker is empty by now and gives no segment.
        if (!text.empty()) segments.push_back({std::max(start, 0.0), end, std::move(text)});
    }
    return segments;
}

}  // namespace vd::speech
