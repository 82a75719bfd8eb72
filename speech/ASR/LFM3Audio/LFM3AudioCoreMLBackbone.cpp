/*
 * Runs the backbone's stage models over a running cache and picks tokens from the head's
 * candidates. The constructor groups the configured functions by row count, builds those whose
 * models are already open, and creates the caches from the one-row function. feed then asks plan
 * for chunks and passes each to call, which chooses a function, fills x, has writePositions write
 * the tables and masks, and runs the stages in order. Everything is tied together by slot_, the
 * next cache slot, and nPad_, the padding at the front of the cache; both shape later positions
 * and masks until reset clears them. Public entry points that touch this state take a recursive
 * mutex, because feed holds it while calling call.
 */
#include "speech/ASR/LFM3Audio/LFM3AudioCoreMLBackbone.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "platform/ml/DataType.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioError.hpp"

namespace vd::speech {

namespace {

using vd::ml::MultiArray;

// Used in error messages only: {1, 4, 8} becomes "[1, 4, 8]" and an empty shape "[]".
std::string shapeText(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

// Gives -1 for a missing shape or a negative extent. The sizes build passes to expect are never
// negative, so such a feature fails that check instead of slipping through. A shape with no
// dimensions counts as one value.
std::int64_t elementCount(const vd::ml::FeatureDescription& feature) {
    if (!feature.shape) return -1;
    std::int64_t count = 1;
    for (const auto extent : *feature.shape) {
        if (extent < 0) return -1;
        count *= extent;
    }
    return count;
}

// Dropping zero and negative sizes matters to plan: it divides by the largest size and subtracts
// each size in a loop, which would fail or never end on zero.
std::vector<std::int64_t> distinctDescending(const std::vector<std::int64_t>& values) {
    std::vector<std::int64_t> result;
    for (const auto value : values)
        if (value > 0 && std::find(result.begin(), result.end(), value) == result.end()) result.push_back(value);
    std::sort(result.begin(), result.end(), std::greater<>());
    return result;
}

}  // namespace

std::vector<LFM3AudioChunk> LFM3AudioPrefill::plan(std::int64_t n, const std::vector<std::int64_t>& buckets,
                                                   bool padFirst, std::int64_t startSlot) {
    std::vector<LFM3AudioChunk> chunks;
    const auto sizes = distinctDescending(buckets);
    if (sizes.empty() || n <= 0) return chunks;
    // With buckets 128 and 32 and n = 150, the remainder is 22, so the result is {0, 32, 10}
    // followed by {32, 128, 0}. The feed takes 160 slots for 150 rows, and those padding slots
    // count against a function's span.
    if (padFirst && startSlot == 0) {
        const std::int64_t largest = sizes.front();
        const std::int64_t remainder = n % largest;
        std::int64_t slot = 0;
        if (remainder != 0) {
            // The smallest bucket that holds the remainder (the largest
            // always does).
            std::int64_t m = largest;
            // Sizes run downwards, so the last one that still holds the remainder wins, and that
            // is the smallest.
            for (const auto size : sizes)
                if (size >= remainder) m = size;
            chunks.push_back({0, m, m - remainder});
            slot = m;
        }
        for (std::int64_t i = 0; i < n / largest; ++i, slot += largest) chunks.push_back({slot, largest, 0});
        return chunks;
    }
    // The same 150 rows from slot 5 give {5, 128, 0} and then 22 one-row chunks at slots 133 to
    // 154, since 22 is below the smallest bucket. No padding is used here, because call accepts it
    // at slot 0 only.
    std::int64_t slot = startSlot;
    for (const auto size : sizes) {
        while (n >= size) {
            chunks.push_back({slot, size, 0});
            slot += size;
            n -= size;
        }
    }
    // Whatever is smaller than the smallest bucket goes through the one-row function, which the
    // constructor insists on.
    for (; n > 0; --n, ++slot) chunks.push_back({slot, 1, 0});
    return chunks;
}

// For theta 10000 and headDim 4, two pairs give 1 and 0.01, while one pair gives 1 and 0. A zero
// entry keeps its angle at 0 for every position, so its cosine is 1 and its sine 0. A headDim
// below 2 leaves invFreq empty, and writePositions then skips the tables.
LFM3AudioRope LFM3AudioRope::make(double theta, std::int64_t pairs, std::int64_t headDim) {
    LFM3AudioRope rope;
    rope.headDim = headDim;
    if (headDim < 2) return rope;
    const auto half = headDim / 2;
    rope.invFreq.assign(static_cast<std::size_t>(half), 0.0f);
    const float base = static_cast<float>(theta);
    for (std::int64_t i = 0; i < half && i < pairs; ++i) {
        const float exponent = static_cast<float>(2 * i) / static_cast<float>(headDim);
        rope.invFreq[static_cast<std::size_t>(i)] = 1.0f / std::pow(base, exponent);
    }
    return rope;
}

// The kept rows carry no record of the rope they came from, so one RopeRows must always be used
// with the same rope. fullRows_ goes with ropeFull_ and slidingRows_ with ropeSliding_.
void LFM3AudioCoreMLBackbone::RopeRows::write(const LFM3AudioRope& rope, std::int64_t position, LFM3AudioHalf* cosines,
                                              LFM3AudioHalf* sines) {
    const std::int64_t hd = rope.headDim;
    const std::int64_t half = hd / 2;
    const auto compute = [&](std::int64_t p, LFM3AudioHalf* c, LFM3AudioHalf* s) {
        const float at = static_cast<float>(p);
        for (std::int64_t j = 0; j < half; ++j) {
            const float angle = rope.invFreq[static_cast<std::size_t>(j)] * at;
            c[j] = c[j + half] = vd::ml::floatToHalf(std::cos(angle));
            s[j] = s[j + half] = vd::ml::floatToHalf(std::sin(angle));
        }
    };
    // Rows of the positions a context reaches are kept: a decode step then
    // copies its row instead of computing it again.
    constexpr std::int64_t kept = 8192;
    // Negative positions are normal: they belong to the padding rows at the front of a padded
    // chunk. They have no place in the table, so they are computed straight into the output, as
    // are positions past the kept range.
    if (position < 0 || position >= kept) {
        compute(position, cosines, sines);
        return;
    }
    // The table grows without gaps: asking for position 40 when 10 rows exist computes rows 10 to
    // 40. Every row below the count is therefore valid to copy.
    while (rows <= position) {
        cos.resize(static_cast<std::size_t>((rows + 1) * hd));
        sin.resize(static_cast<std::size_t>((rows + 1) * hd));
        compute(rows, cos.data() + rows * hd, sin.data() + rows * hd);
        ++rows;
    }
    std::copy_n(cos.data() + position * hd, hd, cosines);
    std::copy_n(sin.data() + position * hd, hd, sines);
}

// One stage model with its inputs and the buffers its results land in. The same buffers are in
// options.outputBackings, so call reads h from outputs after predict and ignores any return value.
struct LFM3AudioCoreMLBackbone::Stage {
    std::shared_ptr<vd::ml::Model> model;
    std::unique_ptr<LFM3AudioInputs> inputs;
    vd::ml::PredictionOptions options;
    LFM3AudioArrayMap outputs;
};

// One way to run q rows through all stages, usable while the rows end at or before slot span. A
// non-empty pending list means the function is not built yet; build empties it as its last step.
// calls holds one function name per stage, and shared holds the input arrays that the stages use
// in common.
struct LFM3AudioCoreMLBackbone::Function {
    std::int64_t q = 0;
    std::int64_t span = 0;
    std::vector<std::string> calls;
    std::vector<std::unique_ptr<Stage>> stages;
    LFM3AudioArrayMap shared;
    std::vector<LFM3AudioStageModel> pending;
};

LFM3AudioCoreMLBackbone::LFM3AudioCoreMLBackbone(LFM3AudioPackConfig config, LFM3AudioEmbeddingTable embedding,
                                                 LFM3AudioStageModels stageModels, std::shared_ptr<vd::ml::Model> head)
    : config_(std::move(config)), embedding_(std::move(embedding)), head_(std::move(head)) {
    const auto full = config_.rope.find("full");
    const auto sliding = config_.rope.find("sliding");
    if (full == config_.rope.end() || sliding == config_.rope.end())
        throw LFM3AudioError::invalidModel("pack config has no RoPE tables");
    ropeFull_ = LFM3AudioRope::make(full->second.theta, full->second.pairs, config_.headDim);
    ropeSliding_ = LFM3AudioRope::make(sliding->second.theta, sliding->second.pairs, config_.headDim);
    // Rows are written the table's width apart and read hiddenSize apart: a
    // table of another width would overrun the input rows.
    if (embedding_.hidden() != config_.hiddenSize)
        throw LFM3AudioError::invalidModel("embedding width " + std::to_string(embedding_.hidden()) +
                                           " != hidden size " + std::to_string(config_.hiddenSize));

    for (const auto& plan : config_.callPlans()) {
        auto function = std::make_unique<Function>();
        function->q = plan.q;
        function->span = plan.span;
        function->calls = plan.calls;
        std::vector<LFM3AudioStageModel> sources;
        // Stage 0 with a call named "decode" is looked up as "0:decode". A missing entry fails
        // here, even if the model behind it would only be opened later.
        for (std::size_t j = 0; j < plan.calls.size(); ++j) {
            const auto key = std::to_string(j) + ":" + plan.calls[j];
            const auto found = stageModels.find(key);
            if (found == stageModels.end())
                throw LFM3AudioError::modelNotFound("backbone stage " + std::to_string(j) + " function " +
                                                    plan.calls[j]);
            sources.push_back(found->second);
        }
        function->pending = std::move(sources);
        // One deferred stage is enough to put off the whole function, since build opens and checks
        // all of its stages together.
        const bool deferred = std::any_of(function->pending.begin(), function->pending.end(),
                                          [](const LFM3AudioStageModel& s) { return s.isDeferred(); });
        auto& list = functions_[plan.q];
        list.push_back(std::move(function));
        if (!deferred) build(*list.back());
    }
    // The one-row function is required for two reasons: makeStates creates the caches from it, and
    // plan falls back to one-row chunks.
    if (functions_.find(1) == functions_.end()) throw LFM3AudioError::invalidModel("pack has no decode function");
    // function() takes the first candidate whose span suffices, so ascending order makes it choose
    // the shortest one that fits. This has to come before makeStates, which uses the front entry.
    for (auto& [q, list] : functions_)
        std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a->span < b->span; });
    buckets_ = distinctDescending(config_.prefill.buckets);

    if (!head_) throw LFM3AudioError::modelNotFound("backbone head");
    auto headArrays = LFM3AudioArrays::zeroInputs(head_->description());
    // greedy writes the hidden row through headHidden_ and then predicts with headInputs_, so this
    // handle must refer to the same storage as the h array those inputs are built from.
    headHidden_ = LFM3AudioArrays::require(headArrays, "h");
    if (headHidden_.count() != config_.hiddenSize)
        throw LFM3AudioError::invalidModel("head input h holds " + std::to_string(headHidden_.count()) +
                                           " values, expected " + std::to_string(config_.hiddenSize));
    // Set whether or not the zero inputs already had it: one zero per vocabulary entry, which
    // nothing here changes afterwards.
    headArrays.insert_or_assign("rp", LFM3AudioArrays::float16({1, 1, config_.vocabSize}, 0.0f));
    headInputs_ = std::make_unique<LFM3AudioInputs>(headArrays);
    headOptions_.outputBackings = LFM3AudioArrays::outputBackings(head_->description());
    // greedy reads a score and its index at the same flat offset, so the two outputs must have
    // equal counts. It also reads the indices through a raw int32 pointer, which is why their type
    // is checked below.
    const auto& values = LFM3AudioArrays::require(headOptions_.outputBackings, "topk_v");
    const auto& indices = LFM3AudioArrays::require(headOptions_.outputBackings, "topk_i");
    if (values.count() != indices.count() || values.count() == 0)
        throw LFM3AudioError::invalidModel("head outputs topk_v " + shapeText(values.shape()) + " and topk_i " +
                                           shapeText(indices.shape()) + " do not pair up");
    if (indices.dataType() != vd::ml::DataType::int32)
        throw LFM3AudioError::invalidModel("head output topk_i is not int32");

    states_ = makeStates();
}

// Defined here because Stage and Function are complete only in this file, and destroying the
// unique_ptr members needs the complete types.
LFM3AudioCoreMLBackbone::~LFM3AudioCoreMLBackbone() = default;

// Opens the pending models, checks them against the sizes the rest of the class writes, and wires
// their arrays. Stages and shared inputs are gathered in locals and moved into the function at the
// end, so a throw leaves pending filled and the function is tried again on its next use.
void LFM3AudioCoreMLBackbone::build(Function& function) {
    const std::int64_t hidden = config_.hiddenSize;
    std::vector<std::shared_ptr<vd::ml::Model>> models;
    for (auto& source : function.pending) models.push_back(source.loaded ? source.loaded : source.deferred());
    LFM3AudioArrayMap shared;
    std::vector<std::unique_ptr<Stage>> stages;
    for (std::size_t i = 0; i < models.size(); ++i) {
        const auto& model = models[i];
        if (!model)
            throw LFM3AudioError::modelNotFound("backbone stage " + std::to_string(i) + " function " +
                                                function.calls[i]);
        const auto& description = model->description();
        const std::string where = "stage " + std::to_string(i) + " function " + function.calls[i];
        // emplace keeps the first array seen under a name. Later stages that declare the same
        // input get that array too, so writePositions fills a mask or table once for all stages.
        for (const auto& [name, array] : LFM3AudioArrays::zeroInputs(description)) shared.emplace(name, array);

        // The sizes this side writes and reads: a model of another shape
        // would be fed rows it cannot hold.
        const auto expect = [&](const std::string& name, std::int64_t count, bool input) {
            const auto* feature = input ? description.input(name) : description.output(name);
            if (!feature) return;
            if (elementCount(*feature) != count)
                throw LFM3AudioError::invalidModel(where + (input ? " input " : " output ") + name + " is " +
                                                   (feature->shape ? shapeText(*feature->shape) : "unshaped") +
                                                   ", expected " + std::to_string(count) + " values");
        };
        if (i == 0 && !description.input("x")) throw LFM3AudioError::invalidModel(where + ": missing tensor x");
        if (!description.output("h")) throw LFM3AudioError::invalidModel(where + ": missing tensor h");
        expect("x", function.q * hidden, true);
        expect("h", function.q * hidden, false);
        for (const char* name : {"cos_g", "sin_g", "cos_s", "sin_s"}) expect(name, function.q * config_.headDim, true);
        expect("mask_s", function.q * (config_.fifoLen + function.q), true);
        // The column count is taken from the model, not the config, because it may differ between
        // functions. writePositions uses the last dimension as the row width, so the total must be
        // exactly q such rows.
        if (const auto* mask = description.input("mask_g")) {
            if (!mask->shape || mask->shape->size() != 4 || elementCount(*mask) != function.q * mask->shape->back())
                throw LFM3AudioError::invalidModel(
                    where + " input mask_g is " + (mask->shape ? shapeText(*mask->shape) : "unshaped") +
                    ", expected 4 dimensions of " + std::to_string(function.q) + " rows");
        }

        // Every function of a stage runs against one cache.
        if (stateDeclarations_.size() <= i) stateDeclarations_.resize(i + 1);
        auto& declared = stateDeclarations_[i];
        if (declared.empty()) {
            declared = description.states;
        } else if (declared.size() != description.states.size()) {
            throw LFM3AudioError::invalidModel(where + " declares " + std::to_string(description.states.size()) +
                                               " states, its siblings " + std::to_string(declared.size()));
        } else {
            // States are compared by position, so siblings must declare them in the same order as
            // well as with the same names, types and shapes. The caches are created from the
            // one-row function's models and handed to the others.
            for (std::size_t s = 0; s < declared.size(); ++s) {
                const auto& a = declared[s];
                const auto& b = description.states[s];
                if (a.name != b.name || a.dataType != b.dataType || a.shape != b.shape)
                    throw LFM3AudioError::invalidModel(
                        where + " declares state " + b.name + " " + (b.shape ? shapeText(*b.shape) : "unshaped") +
                        " unlike its siblings' " + a.name + " " + (a.shape ? shapeText(*a.shape) : "unshaped"));
            }
        }

        auto stage = std::make_unique<Stage>();
        stage->model = model;
        LFM3AudioArrayMap arrays;
        // Each stage is given only the inputs it declares. For stages after the first, x is
        // replaced on each call by the previous stage's output.
        for (const auto& name : description.inputNames()) {
            const auto found = shared.find(name);
            if (found != shared.end()) arrays.emplace(name, found->second);
        }
        stage->inputs = std::make_unique<LFM3AudioInputs>(arrays);
        stage->outputs = LFM3AudioArrays::outputBackings(description);
        stage->options.outputBackings = stage->outputs;
        stages.push_back(std::move(stage));
    }
    function.stages = std::move(stages);
    function.shared = std::move(shared);
    function.pending.clear();
}

// Picks by the slot the call would end at: with slot_ at 100, a 32-row call needs a span of at
// least 132. A function still pending is built here, so the first call that needs it also pays for
// opening its models. An unknown row count is reported as a full context with limit 0.
LFM3AudioCoreMLBackbone::Function& LFM3AudioCoreMLBackbone::function(std::int64_t q) {
    const std::int64_t needed = slot_ + q;
    const auto found = functions_.find(q);
    if (found == functions_.end() || found->second.empty()) throw LFM3AudioError::contextFull(needed, 0);
    for (auto& candidate : found->second) {
        if (candidate->span < needed) continue;
        if (!candidate->pending.empty()) build(*candidate);
        return *candidate;
    }
    throw LFM3AudioError::contextFull(needed, found->second.back()->span);
}

// Makes one entry per stage, null where the stage keeps no state, so that indices match the stages
// in call. It may have to build the one-row function first.
std::vector<std::shared_ptr<vd::ml::ModelState>> LFM3AudioCoreMLBackbone::makeStates() {
    const auto found = functions_.find(1);
    if (found == functions_.end() || found->second.empty()) throw LFM3AudioError::invalidModel("no decode function");
    auto& decode = *found->second.front();
    if (!decode.pending.empty()) build(decode);
    std::vector<std::shared_ptr<vd::ml::ModelState>> states;
    for (const auto& stage : decode.stages)
        states.push_back(stage->model->description().isStateful() ? stage->model->makeState() : nullptr);
    return states;
}

void LFM3AudioCoreMLBackbone::reset() {
    std::lock_guard lock(mutex_);
    // New caches are made before anything is replaced, so a failure here leaves the current
    // context and its counters as they were.
    auto fresh = makeStates();
    states_ = std::move(fresh);
    slot_ = 0;
    nPad_ = 0;
}

// Builds the functions of every span for this row count ahead of use, so that no later call of
// that size stops to open models. A row count without functions is ignored.
void LFM3AudioCoreMLBackbone::prepare(std::int64_t rows) {
    std::lock_guard lock(mutex_);
    const auto found = functions_.find(rows);
    if (found == functions_.end()) return;
    for (auto& candidate : found->second)
        if (!candidate->pending.empty()) build(*candidate);
}

// The reference outlives the lock, and the arrays behind it are rewritten by the next call that
// uses this function.
const LFM3AudioArrayMap& LFM3AudioCoreMLBackbone::sharedInputs(std::int64_t q) {
    std::lock_guard lock(mutex_);
    return function(q).shared;
}

void LFM3AudioCoreMLBackbone::writePositions(Function& function, const LFM3AudioChunk& chunk) {
    const std::int64_t q = chunk.q;
    const std::int64_t hd = config_.headDim;
    // Positions count real rows only. With 10 padding rows, slots 0 to 9 get positions -10 to -1,
    // slot 10 gets 0, and a following chunk at slot 32 starts at 22.
    const auto position = [&](std::int64_t i) { return chunk.slotStart - nPad_ + i; };

    const auto rotary = [&](const char* cosName, const char* sinName, const LFM3AudioRope& rope, RopeRows& rows) {
        const auto c = function.shared.find(cosName);
        const auto s = function.shared.find(sinName);
        if (c == function.shared.end() || s == function.shared.end() || hd < 2) return;
        auto* cosines = c->second.dataAs<LFM3AudioHalf>();
        auto* sines = s->second.dataAs<LFM3AudioHalf>();
        for (std::int64_t i = 0; i < q; ++i) rows.write(rope, position(i), cosines + i * hd, sines + i * hd);
    };
    rotary("cos_g", "sin_g", ropeFull_, fullRows_);
    rotary("cos_s", "sin_s", ropeSliding_, slidingRows_);

    // -30000 stays within half precision, whose largest finite value is 65504, so the blocked
    // value converts without becoming infinite.
    const auto open = vd::ml::floatToHalf(0.0f);
    const auto shut = vd::ml::floatToHalf(blocked);
    if (const auto found = function.shared.find("mask_g"); found != function.shared.end()) {
        const std::int64_t columns = found->second.shape().back();
        auto* mask = found->second.dataAs<LFM3AudioHalf>();
        for (std::int64_t i = 0; i < q; ++i) {
            const std::int64_t slot = chunk.slotStart + i;
            const std::int64_t last = std::min(slot, columns - 1);
            auto* row = mask + i * columns;
            std::int64_t firstOpen = 0;
            // A real row must not see the padding, so its open run starts at nPad_: with 10
            // padding rows, slot 40 sees slots 10 to 40. A padding row keeps 0 as its start and
            // sees the padding up to itself, so its row is not fully blocked.
            if (nPad_ >= 1 && slot >= nPad_) firstOpen = std::min(columns, nPad_);
            // Blocked, open, blocked: whole runs, the row is long.
            const std::int64_t openEnd = std::max(firstOpen, last + 1);
            std::fill(row, row + firstOpen, shut);
            std::fill(row + firstOpen, row + openEnd, open);
            std::fill(row + openEnd, row + columns, shut);
        }
    }
    if (const auto found = function.shared.find("mask_s"); found != function.shared.end()) {
        const std::int64_t fifo = config_.fifoLen;
        // The first fifoLen columns stand for the slots just before this chunk and the last q for
        // the chunk's own rows, so column c is slot slotStart - fifo + c.
        const std::int64_t columns = fifo + q;
        auto* mask = found->second.dataAs<LFM3AudioHalf>();
        for (std::int64_t i = 0; i < q; ++i) {
            const std::int64_t f = chunk.slotStart + i;
            // The slots a row sees are one run: within the window, not
            // before slot 0, and on its own side of the padding.
            std::int64_t from = std::max<std::int64_t>(0, f - config_.slidingWindow + 1);
            if (nPad_ > 0 && f >= nPad_) from = std::max(from, nPad_);
            // With fifo 64, a window of 8 and a chunk at slot 32, its first row sees slots 25 to
            // 32, which are columns 57 to 64. In a chunk at slot 0, first is never below fifo, so
            // the columns for earlier slots stay blocked. The clamp matters when the window
            // reaches back further than fifo.
            const std::int64_t first = std::clamp<std::int64_t>(from - chunk.slotStart + fifo, 0, columns);
            const std::int64_t end = std::clamp<std::int64_t>(f - chunk.slotStart + fifo + 1, first, columns);
            auto* row = mask + i * columns;
            std::fill(row, row + first, shut);
            std::fill(row + first, row + end, open);
            std::fill(row + end, row + columns, shut);
        }
    }
    if (const auto found = function.shared.find("write_pos"); found != function.shared.end()) {
        if (found->second.count() > 0) found->second.set(0, static_cast<double>(chunk.slotStart));
    }
    if (const auto found = function.shared.find("onehot"); found != function.shared.end()) {
        auto& onehot = found->second;
        // The array is kept between calls, so the mark of the previous call has to be cleared
        // first. A start slot past its end leaves it all zero.
        for (std::int64_t i = 0; i < onehot.count(); ++i) onehot.set(i, 0.0);
        if (chunk.slotStart < onehot.count()) onehot.set(chunk.slotStart, 1.0);
    }
}

// Expects the chunk to start at slot_, because function() checks the span against slot_ while the
// masks and write position use chunk.slotStart. The chunks feed gets from plan meet this.
MultiArray LFM3AudioCoreMLBackbone::call(const LFM3AudioChunk& chunk, const std::function<void(LFM3AudioHalf*)>& fill) {
    std::lock_guard lock(mutex_);
    auto& fn = function(chunk.q);
    // Recorded before writePositions, which needs it for this chunk's masks and positions. It then
    // stays in force for all later calls until reset.
    if (chunk.nPad > 0) {
        if (chunk.slotStart != 0) throw LFM3AudioError::processingFailed("padding after slot 0");
        nPad_ = chunk.nPad;
    }
    const auto found = fn.shared.find("x");
    if (found == fn.shared.end()) throw LFM3AudioError::invalidModel("missing tensor x");
    auto* x = found->second.dataAs<LFM3AudioHalf>();
    const std::int64_t hidden = config_.hiddenSize;
    // x still holds rows of an earlier call, so the padding rows are zeroed each time. fill gets a
    // pointer just past them and must write every remaining row.
    std::fill_n(x, chunk.nPad * hidden, LFM3AudioHalf{0});
    fill(x + chunk.nPad * hidden);

    writePositions(fn, chunk);
    if (fn.stages.empty()) throw LFM3AudioError::invalidModel("function has no stages");
    for (std::size_t i = 0; i < fn.stages.size(); ++i) {
        auto& stage = *fn.stages[i];
        if (i > 0) stage.inputs->set(LFM3AudioArrays::require(fn.stages[i - 1]->outputs, "h"), "x");
        auto* state = i < states_.size() ? states_[i].get() : nullptr;
        if (state) stage.model->predict(*stage.inputs, *state, stage.options);
        else stage.model->predict(*stage.inputs, stage.options);
    }
    // Padding counts here, since it takes up cache slots. slot_ moves only after every stage has
    // run.
    slot_ = chunk.slotStart + chunk.q;
    return LFM3AudioArrays::require(fn.stages.back()->outputs, "h");
}

// Runs all rows through the cache but reports on the last one only. A feed without rows yields no
// chunks and is an error, as there would be no output row to read.
LFM3AudioFeedResult LFM3AudioCoreMLBackbone::feed(const LFM3AudioRows& rows, const LFM3AudioWant& want) {
    std::lock_guard lock(mutex_);
    const std::int64_t hidden = config_.hiddenSize;
    const std::int64_t count = lfm3AudioRowCount(rows, hidden);
    const auto chunks = LFM3AudioPrefill::plan(count, buckets_, slot_ == 0 && config_.prefill.padFirst, slot_);
    if (chunks.empty()) throw LFM3AudioError::processingFailed("no backbone call");

    // consumed counts real rows over all chunks, while audioCursor moves only at placeholders.
    // Both live outside the loop so that the next chunk goes on where the last one stopped: ids
    // {5, P, P, 7} with placeholder P use audio rows 0 and 1, wherever a chunk boundary falls.
    std::int64_t consumed = 0;
    std::int64_t audioCursor = 0;
    MultiArray last(std::vector<std::int64_t>{0}, vd::ml::DataType::float16);
    std::int64_t lastRows = 0;
    for (const auto& chunk : chunks) {
        const std::int64_t k = chunk.q - chunk.nPad;
        last = call(chunk, [&](LFM3AudioHalf* out) {
            if (const auto* tokens = std::get_if<LFM3AudioRows::Tokens>(&rows.value)) {
                for (std::int64_t i = 0; i < k; ++i)
                    embedding_.gather(tokens->ids[static_cast<std::size_t>(consumed + i)], out + i * hidden);
            } else if (const auto* embeddings = std::get_if<LFM3AudioRows::Embeddings>(&rows.value)) {
                if (static_cast<std::int64_t>(embeddings->values.size()) < hidden * (consumed + k))
                    throw LFM3AudioError::processingFailed("row overflow");
                std::copy_n(embeddings->values.begin() + consumed * hidden, k * hidden, out);
            } else {
                const auto& mixed = std::get<LFM3AudioRows::Mixed>(rows.value);
                for (std::int64_t i = 0; i < k; ++i) {
                    const auto id = mixed.ids[static_cast<std::size_t>(consumed + i)];
                    if (id != mixed.placeholder) {
                        embedding_.gather(id, out + i * hidden);
                        continue;
                    }
                    if (static_cast<std::int64_t>(mixed.audio.size()) < hidden * (audioCursor + 1))
                        throw LFM3AudioError::processingFailed("more placeholders than audio rows");
                    std::copy_n(mixed.audio.begin() + audioCursor * hidden, hidden, out + i * hidden);
                    ++audioCursor;
                }
            }
        });
        lastRows = chunk.q;
        consumed += k;
    }
    if (last.count() < lastRows * hidden)
        throw LFM3AudioError::invalidModel("backbone output h holds " + std::to_string(last.count()) + " values");
    // Padding is at the front of a chunk, so its final row is always a real one and holds the
    // output for the last row fed.
    const auto* lastRow = last.dataAs<LFM3AudioHalf>() + (lastRows - 1) * hidden;

    LFM3AudioFeedResult result;
    if (const auto* token = std::get_if<LFM3AudioWant::Token>(&want.value)) {
        result.token = greedy(lastRow, token->suppress);
    } else {
        result.token = -1;
        result.hidden.assign(lastRow, lastRow + hidden);
    }
    return result;
}

// Finds the best-scoring candidate over all chunks that is not suppressed. Only the candidates the
// head returns are considered, so if every one of them is suppressed the call throws.
std::int32_t LFM3AudioCoreMLBackbone::greedy(const LFM3AudioHalf* row, const std::set<std::int32_t>& suppress) {
    std::copy_n(row, config_.hiddenSize, headHidden_.dataAs<LFM3AudioHalf>());
    head_->predict(*headInputs_, headOptions_);
    const auto& values = LFM3AudioArrays::require(headOptions_.outputBackings, "topk_v");
    const auto& indices = LFM3AudioArrays::require(headOptions_.outputBackings, "topk_i");
    // A rank 3 output has its chunks in the second dimension. Any other rank is read as one chunk,
    // whose indices are then token ids as they stand.
    const std::int64_t chunks = values.rank() == 3 ? values.shape()[1] : 1;
    const std::int64_t width = chunks > 0 ? values.count() / chunks : 0;
    const std::int64_t stride = config_.topk ? config_.topk->chunkSize : config_.vocabSize;
    const auto* index = indices.dataAs<std::int32_t>();
    float best = -std::numeric_limits<float>::infinity();
    std::int32_t choice = -1;
    for (std::int64_t b = 0; b < chunks; ++b) {
        for (std::int64_t j = 0; j < width; ++j) {
            const std::int64_t x = b * width + j;
            const float score = static_cast<float>(values.get(x));
            // Indices count from the start of their chunk: with a stride of 1000, index 5 in chunk
            // 2 is token 2005.
            const std::int64_t id = b * stride + index[x];
            // Candidates outside the vocabulary are a broken head's, never
            // a token; NaN never compares greater.
            if (id < 0 || id >= config_.vocabSize) continue;
            // The strict comparison keeps the earlier candidate on a tie, and a score of minus
            // infinity is never chosen.
            if (score > best && !suppress.contains(static_cast<std::int32_t>(id))) {
                best = score;
                choice = static_cast<std::int32_t>(id);
            }
        }
    }
    if (choice < 0) throw LFM3AudioError::processingFailed("head returned no candidate");
    return choice;
}

}  // namespace vd::speech
