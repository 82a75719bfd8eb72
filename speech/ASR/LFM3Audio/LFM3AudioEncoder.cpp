/*
 * Cuts a stream of mel frames into fixed-size calls for a streaming model and runs them,
 * collecting rows of half-precision values. The planner holds frames back until a call is full,
 * and between calls it remembers the last 8 frames and the number of rows so far. The encoder runs
 * the calls and passes the state outputs of one on as the state inputs of the next. Calls must
 * therefore be planned and run in stream order, with resetState between streams; encode does all
 * of this for one whole buffer.
 */
#include "speech/ASR/LFM3Audio/LFM3AudioEncoder.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "platform/ml/DataType.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioConfig.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioError.hpp"

namespace vd::speech {
namespace {

using vd::ml::DataType;
using vd::ml::MultiArray;

constexpr std::int64_t kBands = LFM3AudioMelBuffer::bands;
constexpr std::int64_t kContextFrames = 8;

const std::vector<std::string> kStateInputs = {"conv", "k", "v"};
const std::vector<std::string> kStateOutputs = {"conv_out", "k_out", "v_out"};
const std::vector<std::string> kCallInputs = {"mel", "m1", "m2", "mask"};

std::string functionName(int size) { return "AudioEncoder function n" + std::to_string(size); }

// Writes VALUES into ARRAY, narrowed to half precision (round to nearest).
void copyInto(const std::vector<float>& values, MultiArray array) {
    // Stops a call that was planned for another size: for 12 rows per call, mel holds 128 * 104 =
    // 13312 values.
    if (static_cast<std::int64_t>(values.size()) != array.count()) {
        throw LFM3AudioError::processingFailed("encoder input size " + std::to_string(values.size()) +
                                               " != " + std::to_string(array.count()));
    }
    // The bulk conversion writes through a raw pointer, so it needs half-precision values lying
    // back to back; other arrays are set value by value.
    if (array.dataType() == DataType::float16 && array.isContiguous()) {
        vd::ml::floatToHalf(values.data(), array.dataAs<std::uint16_t>(), values.size());
        return;
    }
    for (std::size_t i = 0; i < values.size(); ++i) array.set(static_cast<std::int64_t>(i), values[i]);
}

}  // namespace

LFM3AudioEncoderPlanner::LFM3AudioEncoderPlanner(std::int64_t tokensPerCall, std::int64_t fifo, std::int64_t window)
    : tokensPerCall_(tokensPerCall), fifo_(fifo), window_(window) {
    if (tokensPerCall < 1 || fifo < 0 || window < 0) {
        throw std::invalid_argument("encoder planner: rows per call must be positive, fifo and window not negative");
    }
}

std::vector<LFM3AudioEncoderCall> LFM3AudioEncoderPlanner::push(const LFM3AudioMelBuffer& frames, bool isFinal) {
    // Checked before anything is stored, so a rejected buffer leaves the planner as it was, even
    // after the final push.
    if (frames.frames < 0 || static_cast<std::int64_t>(frames.data.size()) != kBands * frames.frames) {
        throw std::invalid_argument("encoder planner: a mel buffer of " + std::to_string(frames.data.size()) +
                                    " values for " + std::to_string(frames.frames) + " frames");
    }
    std::vector<LFM3AudioEncoderCall> calls;
    if (finished_) return calls;
    pending_.append(frames);
    const std::int64_t span = 8 * tokensPerCall_;
    // Calls read the pending frames in place; the rest is kept in one copy.
    std::int64_t first = 0;
    while (pending_.frames - first >= span) {
        // A last block of exactly one span is held back to become the final call: at 12 rows per
        // call, 192 frames give one call here and the final one below.
        if (isFinal && pending_.frames - first == span) break;
        calls.push_back(makeCall(pending_, first, span, false));
        first += span;
    }
    if (!isFinal) {
        if (first > 0) pending_ = pending_.columns(first, pending_.frames);
        return calls;
    }
    // At most one span is left here. With no pending frames at all, calls is empty and one call
    // with 0 output rows is still made.
    if (pending_.frames - first > 0 || calls.empty()) {
        calls.push_back(makeCall(pending_, first, pending_.frames - first, true));
    }
    pending_ = {};
    finished_ = true;
    return calls;
}

// Builds one call from COUNT frames of SOURCE starting at FIRST, then moves context_ and tokens_
// forward, so calls must be made in stream order. COUNT may be at most 8n, or the copy would run
// past its band's row.
LFM3AudioEncoderCall LFM3AudioEncoderPlanner::makeCall(const LFM3AudioMelBuffer& source, std::int64_t first,
                                                       std::int64_t count, bool final) {
    const std::int64_t n = tokensPerCall_;
    const std::int64_t width = 8 * n + kContextFrames;
    LFM3AudioEncoderCall call;
    call.mel.assign(static_cast<std::size_t>(kBands * width), 0.0f);
    for (std::int64_t bin = 0; bin < kBands; ++bin) {
        float* row = call.mel.data() + bin * width;
        if (context_) std::copy_n(context_->begin() + bin * kContextFrames, kContextFrames, row);
        std::copy_n(source.data.begin() + bin * source.frames + first, count, row + kContextFrames);
    }
    // Read before context_ is replaced below. On the first call the 8 leading columns are padding
    // and get masked out; later they are real frames and count toward the length.
    const bool firstCall = !context_.has_value();
    stageMasks(firstCall, firstCall ? count : count + kContextFrames, call);
    // The final call rounds up so that a partial group of frames still gets its row: 20 frames
    // give 27 / 8 = 3.
    call.outputRows = final ? (count + 7) / 8 : count / 8;

    // Number of cached rows that are real. They sit at the right end of the fifo_ cache columns;
    // the empty ones before them stay blocked.
    const std::int64_t past = std::min(fifo_, tokens_);
    const std::int64_t columns = n + fifo_;
    call.mask.assign(static_cast<std::size_t>(n * columns), blocked);
    for (std::int64_t j = 0; j < n; ++j) {
        const std::int64_t q = past + j;
        for (std::int64_t c = 0; c < columns; ++c) {
            // A row may attend to real cached rows and to new rows up to itself, within window_
            // positions counting its own. With fifo 31, window 32 and 12 rows done, row 0 opens
            // columns 19 to 31; with a full cache, row 1 opens columns 1 to 32.
            const std::int64_t p = past + c - fifo_;
            if (p >= 0 && p <= q && q - p < window_) call.mask[static_cast<std::size_t>(j * columns + c)] = 0.0f;
        }
    }

    if (call.outputRows > 0) {
        std::vector<float> context(static_cast<std::size_t>(kBands * kContextFrames), 0.0f);
        const std::int64_t start = 8 * call.outputRows - kContextFrames;
        for (std::int64_t bin = 0; bin < kBands; ++bin) {
            for (std::int64_t c = 0; c < kContextFrames; ++c) {
                const std::int64_t column = start + c;
                // The last row of a final call may be partial: with 20 frames and 3 rows, start is
                // 16, columns 16 to 19 are copied and the other 4 stay zero.
                if (column < count) {
                    context[static_cast<std::size_t>(bin * kContextFrames + c)] =
                        source.data[static_cast<std::size_t>(bin * source.frames + first + column)];
                }
            }
        }
        context_ = std::move(context);
        tokens_ += call.outputRows;
    }
    return call;
}

// Marks the columns that hold real frames once the frame axis is halved (m1) and quartered (m2),
// rounding up so that a partly filled column counts. At 12 rows per call, a first call of 96
// frames sets m1 from 4 to 51; a later one of 20 frames has length 28 and sets 14 values of m1 and
// 7 of m2.
void LFM3AudioEncoderPlanner::stageMasks(bool first, std::int64_t length, LFM3AudioEncoderCall& call) const {
    const auto mask = [&](int stage, std::int64_t count) {
        const std::int64_t scale = std::int64_t{1} << stage;
        const std::int64_t start = first ? kContextFrames / scale : 0;
        const std::int64_t valid = (length + scale - 1) / scale;
        std::vector<float> values(static_cast<std::size_t>(count), 0.0f);
        for (std::int64_t i = start; i < std::min(count, start + valid); ++i)
            values[static_cast<std::size_t>(i)] = 1.0f;
        return values;
    };
    call.m1 = mask(1, 4 * tokensPerCall_ + 4);
    call.m2 = mask(2, 2 * tokensPerCall_ + 2);
}

// One size's model with its input arrays and two sets of outputs, providers and options, picked by
// flip_. The state a call reads lies in the set the previous call wrote, so with a single set the
// model would write over its own inputs.
struct LFM3AudioCoreMLEncoder::Function {
    std::shared_ptr<vd::ml::Model> model;
    LFM3AudioArrayMap inputs;
    std::vector<LFM3AudioArrayMap> outputs;
    std::vector<LFM3AudioInputs> providers;
    std::vector<vd::ml::PredictionOptions> options;
};

LFM3AudioCoreMLEncoder::LFM3AudioCoreMLEncoder(const std::map<int, std::shared_ptr<vd::ml::Model>>& models) {
    if (models.empty()) throw LFM3AudioError::modelNotFound("AudioEncoder functions");
    for (const auto& [size, model] : models) {
        if (size < 1 || !model) throw LFM3AudioError::invalidModel(functionName(size) + " has no rows per call");
        auto function = std::make_unique<Function>();
        function->model = model;
        const auto& description = model->description();
        function->inputs = LFM3AudioArrays::zeroInputs(description);
        for (const auto& name : kCallInputs) LFM3AudioArrays::require(function->inputs, name);
        for (int set = 0; set < 2; ++set) {
            auto outputs = LFM3AudioArrays::outputBackings(description);
            for (std::size_t s = 0; s < kStateInputs.size(); ++s) {
                const auto& input = LFM3AudioArrays::require(function->inputs, kStateInputs[s]);
                const auto& output = LFM3AudioArrays::require(outputs, kStateOutputs[s]);
                // Each call's state outputs are the next call's inputs.
                if (output.shape() != input.shape()) {
                    throw LFM3AudioError::invalidModel(functionName(size) + " output " + kStateOutputs[s] +
                                                       " does not have the shape of its input " + kStateInputs[s]);
                }
            }
            // run copies up to SIZE rows out of emb without checking its length again.
            if (LFM3AudioArrays::require(outputs, "emb").count() < static_cast<std::int64_t>(size) * rowWidth) {
                throw LFM3AudioError::invalidModel(functionName(size) + " output emb holds fewer than " +
                                                   std::to_string(size) + " rows of " + std::to_string(rowWidth));
            }
            vd::ml::PredictionOptions options;
            options.outputBackings = outputs;
            function->outputs.push_back(std::move(outputs));
            function->options.push_back(std::move(options));
        }
        function->providers.emplace_back(function->inputs);
        function->providers.emplace_back(function->inputs);
        functions_.emplace(size, std::move(function));
    }
    // One zero state serves every size, so every function must carry the
    // same state.
    const auto& firstInputs = functions_.begin()->second->inputs;
    // Equal shapes also let a stream change size between runs, because the current state belongs
    // to the encoder and not to one function.
    for (const auto& [size, function] : functions_) {
        for (const auto& name : kStateInputs) {
            if (LFM3AudioArrays::require(function->inputs, name).shape() !=
                LFM3AudioArrays::require(firstInputs, name).shape()) {
                throw LFM3AudioError::invalidModel("AudioEncoder functions declare different shapes for " + name);
            }
        }
    }
    zeroConv_ = LFM3AudioArrays::float16(LFM3AudioArrays::require(firstInputs, "conv").shape(), 0.0f);
    zeroK_ = LFM3AudioArrays::float16(LFM3AudioArrays::require(firstInputs, "k").shape(), 0.0f);
    zeroV_ = LFM3AudioArrays::float16(LFM3AudioArrays::require(firstInputs, "v").shape(), 0.0f);
    conv_ = zeroConv_;
    k_ = zeroK_;
    v_ = zeroV_;
}

LFM3AudioCoreMLEncoder::~LFM3AudioCoreMLEncoder() = default;

std::vector<int> LFM3AudioCoreMLEncoder::functionSizes() const {
    std::vector<int> sizes;
    for (const auto& [size, function] : functions_) sizes.push_back(size);
    return sizes;
}

void LFM3AudioCoreMLEncoder::resetState() {
    // Zero bits are +0.0 in half precision. flip_ can keep its value: the state now lies in the
    // zero arrays, so either output set may be written next.
    for (auto* array : {&zeroConv_, &zeroK_, &zeroV_}) {
        std::fill_n(array->dataAs<std::uint16_t>(), array->count(), std::uint16_t{0});
    }
    conv_ = zeroConv_;
    k_ = zeroK_;
    v_ = zeroV_;
}

void LFM3AudioCoreMLEncoder::run(const std::vector<LFM3AudioEncoderCall>& calls, int tokensPerCall,
                                 std::vector<LFM3AudioHalf>& rows) {
    const auto found = functions_.find(tokensPerCall);
    if (found == functions_.end()) throw LFM3AudioError::modelNotFound(functionName(tokensPerCall));
    Function& function = *found->second;
    for (const auto& call : calls) {
        if (call.outputRows < 0 || call.outputRows > tokensPerCall) {
            throw LFM3AudioError::processingFailed("encoder call of " + std::to_string(call.outputRows) + " rows for " +
                                                   functionName(tokensPerCall));
        }
        copyInto(call.mel, LFM3AudioArrays::require(function.inputs, "mel"));
        copyInto(call.m1, LFM3AudioArrays::require(function.inputs, "m1"));
        copyInto(call.m2, LFM3AudioArrays::require(function.inputs, "m2"));
        copyInto(call.mask, LFM3AudioArrays::require(function.inputs, "mask"));
        auto& provider = function.providers[static_cast<std::size_t>(flip_)];
        provider.set(conv_, "conv");
        provider.set(k_, "k");
        provider.set(v_, "v");
        // If this throws, the state and flip_ still describe the last call that succeeded, since
        // the failed one was writing the other set. Rows of earlier calls stay in ROWS.
        function.model->predict(provider, function.options[static_cast<std::size_t>(flip_)]);
        const auto& outputs = function.outputs[static_cast<std::size_t>(flip_)];
        conv_ = LFM3AudioArrays::require(outputs, "conv_out");
        k_ = LFM3AudioArrays::require(outputs, "k_out");
        v_ = LFM3AudioArrays::require(outputs, "v_out");
        flip_ = 1 - flip_;
        const auto& emb = LFM3AudioArrays::require(outputs, "emb");
        // Rows beyond outputRows come from padding and are dropped: 3 real rows of 12 add 3 * 2048
        // = 6144 values.
        const std::int64_t values = call.outputRows * rowWidth;
        if (emb.dataType() == DataType::float16 && emb.isContiguous()) {
            const auto* source = emb.dataAs<const std::uint16_t>();
            rows.insert(rows.end(), source, source + values);
        } else {
            for (std::int64_t i = 0; i < values; ++i) {
                rows.push_back(vd::ml::floatToHalf(static_cast<float>(emb.get(i))));
            }
        }
    }
}

std::vector<LFM3AudioHalf> LFM3AudioCoreMLEncoder::encode(const LFM3AudioMelBuffer& mel) {
    resetState();
    const std::int64_t needed = (mel.frames + 7) / 8;
    std::vector<int> sizes;
    for (const auto& [size, function] : functions_) {
        if (size != LFM3AudioConfig::liveEncoderTokens) sizes.push_back(size);
    }
    if (sizes.empty()) sizes = functionSizes();
    int n = sizes.back();
    for (const int size : sizes) {
        // Sizes ascend, so the first fit is the smallest. With 96 and 375, 800 frames need 100
        // rows and take 375; 4000 frames need 500, so 375 stays and two calls are made.
        if (size >= needed) {
            n = size;
            break;
        }
    }
    LFM3AudioEncoderPlanner planner(n);
    const auto calls = planner.push(mel, true);
    std::vector<LFM3AudioHalf> rows;
    rows.reserve(static_cast<std::size_t>(needed * rowWidth));
    run(calls, n, rows);
    return rows;
}

}  // namespace vd::speech
