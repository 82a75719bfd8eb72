/*
 * Turns batches of audio codes into waveform samples while carrying the stream's state across
 * calls. Each push splits its frames into chunks; decode writes their latents and mask, runs the
 * model on the state left by the chunk before, and passes the hidden rows through synthesisFrames
 * into the overlap-add. The decoder state, the flip index, the row count and the overlap-add's
 * tail describe one stream, so chunks must come in order and reset() must run before another
 * stream begins. The queue shares no state with the worker.
 */
#include "speech/TTS/LFM3Audio/LFM3AudioCodec.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/dsp/VectorOps.hpp"
#include "platform/ml/DataType.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioError.hpp"

namespace vd::speech {

// ---- frame queue ------------------------------------------------------------

void LFM3AudioFrameQueue::push(const LFM3AudioFrameCodes& frame) {
    {
        // The lock ends before the notify, so the woken consumer does not run straight into a held
        // mutex.
        std::lock_guard lock(mutex_);
        pending_.push_back(frame);
    }
    changed_.notify_one();
}

void LFM3AudioFrameQueue::finish() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so that the consumer cannot miss it between testing its wait
        // condition and going to sleep.
        finished_ = true;
    }
    changed_.notify_one();
}

std::optional<std::vector<LFM3AudioFrameCodes>> LFM3AudioFrameQueue::next() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !pending_.empty() || finished_; });
    // Waking with an empty queue means finished_ is set. Frames queued before finish() therefore
    // come out first, and the nullopt follows on a later call.
    if (pending_.empty()) return std::nullopt;
    std::vector<LFM3AudioFrameCodes> batch;
    // The swap takes the whole backlog in constant time and leaves pending_ empty, so the producer
    // is held up only briefly.
    batch.swap(pending_);
    return batch;
}

// ---- overlap-add ------------------------------------------------------------

LFM3AudioOverlapAdd::LFM3AudioOverlapAdd(const std::vector<float>& window, std::int64_t maxRows)
    : maxRows_(std::max<std::int64_t>(maxRows, 1)),
      n_(static_cast<std::int64_t>(window.size())),
      windowSquared_(window.size()),
      audioTail_(tail, 0.0f),
      envelopeTail_(tail, 0.0f) {
    // Rows shorter than the held-back tail would leave it unfilled.
    if (n_ < tail) throw LFM3AudioError::invalidModel("codec window of " + std::to_string(n_) + " samples");
    for (std::size_t i = 0; i < window.size(); ++i) windowSquared_[i] = window[i] * window[i];
    // Sized once for the largest call, so add() never grows the buffers: 150 rows of 1280 samples
    // span 149 * 320 + 1280 = 48960 positions.
    const auto length = static_cast<std::size_t>(std::max((maxRows_ - 1) * hop + n_, tail));
    audio_.assign(length, 0.0f);
    envelope_.assign(length, 0.0f);
}

// The tail buffers keep their old values; add() reads them only while hasTail_ is set, and it
// fills them before setting it.
void LFM3AudioOverlapAdd::reset() {
    started_ = false;
    hasTail_ = false;
}

// Works in a buffer whose position 0 is the start of the first new row. With rows of 1280 samples,
// a first call of 6 rows spans 2880 positions, drops 480, holds back 960 and returns 1440; a
// finalize without rows then returns 480 of the held 960, which makes 1920 in total.
std::vector<float> LFM3AudioOverlapAdd::add(const float* rows, std::int64_t count, bool finalize) {
    if (count > maxRows_)
        throw LFM3AudioError::processingFailed("overlap-add of " + std::to_string(count) + " rows (max " +
                                               std::to_string(maxRows_) + ")");
    std::int64_t length = 0;
    if (count > 0) {
        length = (count - 1) * hop + n_;
        std::fill_n(audio_.begin(), length, 0.0f);
        std::fill_n(envelope_.begin(), length, 0.0f);
        for (std::int64_t i = 0; i < count; ++i) {
            const float* row = rows + i * n_;
            float* audio = audio_.data() + i * hop;
            float* envelope = envelope_.data() + i * hop;
            for (std::int64_t s = 0; s < n_; ++s) {
                audio[s] += row[s];
                envelope[s] += windowSquared_[static_cast<std::size_t>(s)];
            }
        }
    } else {
        // Without rows, only a finalize with a held tail has anything to return. Other empty calls
        // leave the state as it was.
        if (!(finalize && started_ && hasTail_)) return {};
        length = tail;
        std::fill_n(audio_.begin(), length, 0.0f);
        std::fill_n(envelope_.begin(), length, 0.0f);
    }
    // The last call's tail began at (count - 1) * 320 + 1280 - 960 = count * 320, just where the
    // next row starts, so it adds in at position 0. This needs a window of hop + tail = 1280
    // samples, the size the worker requires of its head.
    if (hasTail_) {
        for (std::int64_t s = 0; s < tail; ++s) {
            audio_[static_cast<std::size_t>(s)] += audioTail_[static_cast<std::size_t>(s)];
            envelope_[static_cast<std::size_t>(s)] += envelopeTail_[static_cast<std::size_t>(s)];
        }
    }
    std::int64_t skip = 0;
    // At most two rows reach the first 480 positions. They are cut once per stream, not once per
    // call.
    if (!started_) {
        skip = 480;
        started_ = true;
    }
    std::int64_t end = 0;
    if (finalize) {
        // started_ stays set here, so a new stream gets its leading cut only after reset().
        hasTail_ = false;
        end = length - 480;
    } else {
        // Both sums are saved before any division, because later rows still add to the audio and
        // to the envelope.
        std::copy_n(audio_.begin() + (length - tail), tail, audioTail_.begin());
        std::copy_n(envelope_.begin() + (length - tail), tail, envelopeTail_.begin());
        hasTail_ = true;
        end = length - tail;
    }
    if (skip >= end) return {};
    std::vector<float> out(static_cast<std::size_t>(end - skip));
    for (std::int64_t p = skip; p < end; ++p)
        out[static_cast<std::size_t>(p - skip)] =
            audio_[static_cast<std::size_t>(p)] / envelope_[static_cast<std::size_t>(p)];
    return out;
}

// ---- codec worker -----------------------------------------------------------

struct LFM3AudioCodecWorker::Function {
    Function(std::shared_ptr<vd::ml::Model> m, int frames) : model(std::move(m)) {
        inputs = LFM3AudioArrays::zeroInputs(model->description());
        // Both providers start from the same input arrays, so one write of the latents or the mask
        // serves either; they differ in the state that decode sets on them.
        for (int i = 0; i < 2; ++i) {
            outputs[i] = LFM3AudioArrays::outputBackings(model->description());
            options[i].outputBackings = outputs[i];
            providers[i] = std::make_unique<LFM3AudioInputs>(inputs);
        }
        for (const char* name : {"lat48", "mask", "conv", "k", "v"}) LFM3AudioArrays::require(inputs, name);
        for (const char* name : {"conv_out", "k_out", "v_out", "hidden"}) LFM3AudioArrays::require(outputs[0], name);
        const std::int64_t t = std::int64_t{rowsPerFrame} * frames;
        const auto packedHalf = [](const vd::ml::MultiArray& a, std::int64_t count) {
            return a.dataType() == vd::ml::DataType::float16 && a.isContiguous() && a.count() == count;
        };
        // decode reaches these arrays through raw half-float pointers and computed offsets, so
        // type, packing and size must match exactly. The mask has 6 * 35 = 210 values for one
        // frame and 150 * 179 = 26850 for 25.
        if (!packedHalf(inputs.at("lat48"), std::int64_t{latentWidth} * frames) ||
            !packedHalf(inputs.at("mask"), t * (cachedRows + t)) ||
            !packedHalf(outputs[0].at("hidden"), t * hiddenWidth) ||
            !packedHalf(outputs[1].at("hidden"), t * hiddenWidth))
            throw LFM3AudioError::invalidModel("unexpected codec shapes (function f" + std::to_string(frames) + ")");
    }

    std::shared_ptr<vd::ml::Model> model;
    LFM3AudioArrayMap inputs;
    std::array<LFM3AudioArrayMap, 2> outputs;
    std::array<std::unique_ptr<LFM3AudioInputs>, 2> providers;
    std::array<vd::ml::PredictionOptions, 2> options;
    bool steadyMask = false;
};

LFM3AudioCodecWorker::LFM3AudioCodecWorker(const std::map<int, std::shared_ptr<vd::ml::Model>>& functions,
                                           const LFM3AudioCodecHead& head)
    : head_(head) {
    for (const auto& [frames, model] : functions) {
        if (frames < 1 || !model) continue;
        functions_[frames] = std::make_unique<Function>(model, frames);
    }
    // push falls back to single frames for whatever the larger functions cannot take, so this one
    // must exist.
    if (!functions_.contains(1)) throw LFM3AudioError::modelNotFound("CodecDecoder function f1");
    if (head_.linearWeight.size() != std::size_t{spectralWidth} * hiddenWidth ||
        head_.linearBias.size() != std::size_t{spectralWidth} ||
        head_.basis.size() != std::size_t{spectralWidth} * frameLength ||
        head_.window.size() != std::size_t{frameLength})
        throw LFM3AudioError::invalidModel("codec head sizes");
    // The zero state takes its shapes from the one-frame function but goes to whichever function
    // runs first, so the functions must agree on the shapes of conv, k and v.
    const auto& one = functions_.at(1)->inputs;
    const auto zeroLike = [&](const char* name) {
        return LFM3AudioArrays::float16(LFM3AudioArrays::require(one, name).shape(), 0.0f);
    };
    zeroConv_ = zeroLike("conv");
    zeroK_ = zeroLike("k");
    zeroV_ = zeroLike("v");
    conv_ = zeroConv_;
    k_ = zeroK_;
    v_ = zeroV_;

    fsq_.resize(2016 * 4);
    constexpr std::array<int, 4> levels = {8, 7, 6, 6};
    constexpr std::array<int, 4> bases = {1, 8, 56, 336};
    // Reads each code as a mixed-radix number, lowest digit first, and centres each digit around
    // zero. Code 100 has digits 4, 5, 1, 0 and gives 0, 0.667, -0.667, -1; code 2015 has 7, 6, 5,
    // 5 and gives 0.75, 1, 0.667, 0.667.
    for (int c = 0; c < 2016; ++c) {
        for (int m = 0; m < 4; ++m) {
            const int digit = (c / bases[static_cast<std::size_t>(m)]) % levels[static_cast<std::size_t>(m)];
            const int half = levels[static_cast<std::size_t>(m)] / 2;
            fsq_[static_cast<std::size_t>(4 * c + m)] = static_cast<float>(digit - half) / static_cast<float>(half);
        }
    }
    // The map is ordered by frame count, so its last entry sets the size of the scratch buffers.
    maxRows_ = std::int64_t{rowsPerFrame} * functions_.rbegin()->first;
    latents_.assign(static_cast<std::size_t>(maxRows_ * hiddenWidth), 0.0f);
    projected_.assign(static_cast<std::size_t>(maxRows_ * spectralWidth), 0.0f);
    spectrum_.assign(static_cast<std::size_t>(maxRows_ * spectralWidth), 0.0f);
    frames_.assign(static_cast<std::size_t>(maxRows_ * frameLength), 0.0f);
    overlapAdd_ = std::make_unique<LFM3AudioOverlapAdd>(head_.window, maxRows_);
}

LFM3AudioCodecWorker::~LFM3AudioCodecWorker() = default;

std::array<float, 4> LFM3AudioCodecWorker::latent(int code) const {
    if (code < 0 || code > 2015) throw LFM3AudioError::processingFailed("codec code " + std::to_string(code));
    return {fsq_[static_cast<std::size_t>(4 * code)], fsq_[static_cast<std::size_t>(4 * code + 1)],
            fsq_[static_cast<std::size_t>(4 * code + 2)], fsq_[static_cast<std::size_t>(4 * code + 3)]};
}

void LFM3AudioCodecWorker::reset() {
    for (auto* array : {&zeroConv_, &zeroK_, &zeroV_})
        std::fill_n((*array)->dataAs<LFM3AudioHalf>(), (*array)->count(), LFM3AudioHalf{0});
    // The state leaves the last output set and starts from zeros again. The output sets need no
    // clearing, since a stream's first call does not read them.
    conv_ = zeroConv_;
    k_ = zeroK_;
    v_ = zeroV_;
    flip_ = 0;
    decodedRows_ = 0;
    // A mask written for a full cache would let the first rows of the new stream attend to cached
    // rows that do not exist yet.
    for (auto& [frames, function] : functions_) function->steadyMask = false;
    overlapAdd_->reset();
}

std::vector<float> LFM3AudioCodecWorker::push(const std::vector<LFM3AudioFrameCodes>& frames, bool finalize) {
    calls_.clear();
    if (frames.empty()) return finalize ? overlapAdd_->add(nullptr, 0, true) : std::vector<float>();
    std::vector<float> samples;
    std::size_t at = 0;
    // Takes the largest chunk that fits: with all three functions, 60 frames run as 25, 25, 4, 4,
    // 1, 1. Only the last chunk may finalize, or the overlap-add would release its tail in
    // mid-stream.
    while (at < frames.size()) {
        const auto remaining = frames.size() - at;
        int chunk = 1;
        if (remaining >= 25 && functions_.contains(25)) {
            chunk = 25;
        } else if (remaining > 3 && functions_.contains(4)) {
            chunk = 4;
        }
        const bool last = at + static_cast<std::size_t>(chunk) == frames.size();
        auto piece = decode(frames.data() + at, chunk, finalize && last);
        samples.insert(samples.end(), piece.begin(), piece.end());
        at += static_cast<std::size_t>(chunk);
    }
    return samples;
}

std::vector<float> LFM3AudioCodecWorker::decode(const LFM3AudioFrameCodes* frames, int count, bool finalize) {
    const auto found = functions_.find(count);
    if (found == functions_.end())
        throw LFM3AudioError::modelNotFound("CodecDecoder function f" + std::to_string(count));
    auto& function = *found->second;
    calls_.push_back(count);

    auto* lat = function.inputs.at("lat48").dataAs<LFM3AudioHalf>();
    for (int i = 0; i < count; ++i) {
        for (int j = 0; j < LFM3AudioCodes::codebooks; ++j) {
            const int c = frames[i][static_cast<std::size_t>(j)];
            if (c < 0 || c > 2015) throw LFM3AudioError::processingFailed("codec code " + std::to_string(c));
            // Twelve codebooks of four values fill the 48 latents of a frame in codebook order.
            vd::ml::floatToHalf(fsq_.data() + 4 * c, lat + i * latentWidth + 4 * j, 4);
        }
    }

    const std::int64_t t = std::int64_t{rowsPerFrame} * count;
    // The mask depends on the row count only until 29 rows are cached. With one-frame calls the
    // counts run 0, 6, 12, 18, 24, 30, so the sixth call writes the final mask. Each function has
    // its own array and so its own flag.
    if (decodedRows_ < cachedRows || !function.steadyMask) {
        const std::int64_t w = std::min<std::int64_t>(decodedRows_, cachedRows);
        const std::int64_t columns = cachedRows + t;
        auto* mask = function.inputs.at("mask").dataAs<LFM3AudioHalf>();
        const LFM3AudioHalf blocked = vd::ml::floatToHalf(-30000.0f);
        for (std::int64_t j = 0; j < t; ++j) {
            const std::int64_t position = w + j;
            for (std::int64_t c = 0; c < columns; ++c) {
                // Cached rows sit at the right end of the cache columns: with w = 6, columns 23 to
                // 28 are positions 0 to 5 and the columns before them are negative, hence blocked.
                // A row sees itself and up to 29 rows before it, never a later one.
                const std::int64_t p = c < cachedRows ? w - cachedRows + c : w + (c - cachedRows);
                const bool allowed = p >= 0 && p <= position && p > position - 30;
                mask[j * columns + c] = allowed ? LFM3AudioHalf{0} : blocked;
            }
        }
        function.steadyMask = decodedRows_ >= cachedRows;
    }

    // The state to be read was written with the other index, even if by another function, so a
    // call never overwrites its own input.
    auto& provider = *function.providers[static_cast<std::size_t>(flip_)];
    provider.set(*conv_, "conv");
    provider.set(*k_, "k");
    provider.set(*v_, "v");
    const auto& outputs = function.outputs[static_cast<std::size_t>(flip_)];
    function.model->predict(provider, function.options[static_cast<std::size_t>(flip_)]);
    // State, flip and row count move only after predict returns; if it throws, they still describe
    // the chunk before.
    conv_ = outputs.at("conv_out");
    k_ = outputs.at("k_out");
    v_ = outputs.at("v_out");
    flip_ = 1 - flip_;
    decodedRows_ += t;

    synthesisFrames(outputs.at("hidden").dataAs<const LFM3AudioHalf>(), t);
    return overlapAdd_->add(frames_.data(), t, finalize);
}

// The result points into frames_, which the next call overwrites.
const float* LFM3AudioCodecWorker::synthesisFrames(const LFM3AudioHalf* hidden, std::int64_t rows) {
    if (rows > maxRows_)
        throw LFM3AudioError::processingFailed("overlap-add of " + std::to_string(rows) + " rows (max " +
                                               std::to_string(maxRows_) + ")");
    const auto t = static_cast<std::size_t>(rows);
    vd::ml::halfToFloat(hidden, latents_.data(), t * hiddenWidth);
    vd::dsp::matrixMultiply(latents_.data(), head_.linearWeight.data(), projected_.data(), t, spectralWidth,
                            hiddenWidth, true);
    constexpr std::size_t bins = spectralWidth / 2;
    for (std::size_t r = 0; r < t; ++r) {
        float* projected = projected_.data() + r * spectralWidth;
        float* spectrum = spectrum_.data() + r * spectralWidth;
        for (std::size_t i = 0; i < spectralWidth; ++i) projected[i] += head_.linearBias[i];
        // The first 641 projected values are log magnitudes and the next 641 are phases. The
        // spectrum keeps that layout, real parts first and then imaginary parts: log magnitude 0
        // with phase 0 gives 1 and 0.
        for (std::size_t i = 0; i < bins; ++i) {
            const float magnitude = std::exp(projected[i]);
            const float phase = projected[bins + i];
            spectrum[i] = magnitude * std::cos(phase);
            spectrum[bins + i] = magnitude * std::sin(phase);
        }
    }
    // Multiplying by the precomputed basis takes each row's 1282 spectral values to 1280 samples,
    // for the whole batch at once.
    vd::dsp::matrixMultiply(spectrum_.data(), head_.basis.data(), frames_.data(), t, frameLength, spectralWidth);
    return frames_.data();
}

}  // namespace vd::speech
