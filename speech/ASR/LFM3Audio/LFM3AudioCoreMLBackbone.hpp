#pragma once

// The audio language model's backbone as stage models: the network is cut
// into consecutive stage folders, each offering several functions (a
// one-row decode step and prefill chunks of fixed row counts, some over
// shorter spans of the cache) that share the stage's caches. One call runs
// q rows through every stage, each stage's output rows handed to the next
// stage as its input without a copy. The backbone writes the rotary tables,
// the attention masks and the write position of every call itself, cuts a
// feed of any length into calls of the sizes the pack offers (the first one
// of a fresh cache padded so that later ones are full), and reads the next
// token from the head's chunked top-k candidates.
//
// One caller at a time (the manager's gate); calls block.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ml/Model.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioArrays.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioLanguageModel.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioPackConfig.hpp"

namespace vd::speech {

// One backbone call: the first cache slot it writes, its rows (padding
// included) and the zero rows it starts with.
struct LFM3AudioChunk {
    std::int64_t slotStart = 0;
    std::int64_t q = 0;
    std::int64_t nPad = 0;
    bool operator==(const LFM3AudioChunk&) const = default;
};

namespace LFM3AudioPrefill {
// The calls for N rows over BUCKETS (duplicates dropped, largest first).
// A fresh cache with PADFIRST takes the remainder of the largest bucket
// first, padded into the smallest bucket that holds it, then whole largest
// buckets; otherwise the largest buckets that fit, then the next smaller,
// then one-row calls. Empty for no buckets or no rows.
std::vector<LFM3AudioChunk> plan(std::int64_t n, const std::vector<std::int64_t>& buckets, bool padFirst,
                                 std::int64_t startSlot);
}  // namespace LFM3AudioPrefill

// Inverse frequencies of one kind of rotary attention: headDim / 2 entries,
// 1 / theta^(2i / headDim) for the first PAIRS, 0 (no rotation) after.
struct LFM3AudioRope {
    std::int64_t headDim = 0;
    std::vector<float> invFreq;

    static LFM3AudioRope make(double theta, std::int64_t pairs, std::int64_t headDim);
};

// A stage function as the pack loader hands it over: opened, or a loader
// that opens it on first use.
struct LFM3AudioStageModel {
    std::shared_ptr<vd::ml::Model> loaded;
    std::function<std::shared_ptr<vd::ml::Model>()> deferred;

    static LFM3AudioStageModel of(std::shared_ptr<vd::ml::Model> model) { return {std::move(model), {}}; }
    static LFM3AudioStageModel later(std::function<std::shared_ptr<vd::ml::Model>()> loader) {
        return {nullptr, std::move(loader)};
    }
    bool isDeferred() const noexcept { return !loaded; }
};

// Keyed "<stage index>:<function name>".
using LFM3AudioStageModels = std::map<std::string, LFM3AudioStageModel>;

class LFM3AudioCoreMLBackbone final : public LFM3AudioLanguageModel {
public:
    static constexpr float blocked = -30000.0f;

    // Builds every function the manifest's call plans name (deferred ones
    // stay unopened) and fresh caches. Throws LFM3AudioError: invalidModel
    // "pack config has no RoPE tables", "pack has no decode function",
    // "embedding width <w> != hidden size <h>", or naming a stage or head
    // tensor of the wrong size or a state a sibling function declares
    // differently; modelNotFound "backbone stage <j> function <name>".
    LFM3AudioCoreMLBackbone(LFM3AudioPackConfig config, LFM3AudioEmbeddingTable embedding,
                            LFM3AudioStageModels stageModels, std::shared_ptr<vd::ml::Model> head);
    ~LFM3AudioCoreMLBackbone() override;

    void reset() override;
    void prepare(std::int64_t rows) override;
    LFM3AudioFeedResult feed(const LFM3AudioRows& rows, const LFM3AudioWant& want) override;

    // One call for CHUNK: FILL writes the chunk's q - nPad real rows at the
    // pointer it is given (hiddenSize values each). Returns the last
    // stage's output rows (overwritten by the next call).
    vd::ml::MultiArray call(const LFM3AudioChunk& chunk, const std::function<void(LFM3AudioHalf*)>& fill);

    std::int64_t slot() const noexcept { return slot_; }
    std::int64_t nPad() const noexcept { return nPad_; }
    const std::vector<std::int64_t>& buckets() const noexcept { return buckets_; }
    const LFM3AudioRope& ropeFull() const noexcept { return ropeFull_; }
    const LFM3AudioRope& ropeSliding() const noexcept { return ropeSliding_; }
    // The inputs every stage of the function chosen for a call of Q rows
    // at the current slot sees (for inspection; builds it when pending).
    const LFM3AudioArrayMap& sharedInputs(std::int64_t q);

private:
    struct Stage;
    struct Function;
    // Cosines and sines of a rotary kind by position, half precision, both
    // halves of a row alike.
    struct RopeRows {
        std::vector<LFM3AudioHalf> cos;
        std::vector<LFM3AudioHalf> sin;
        std::int64_t rows = 0;
        void write(const LFM3AudioRope& rope, std::int64_t position, LFM3AudioHalf* cosines, LFM3AudioHalf* sines);
    };

    Function& function(std::int64_t q);
    void build(Function& function);
    std::vector<std::shared_ptr<vd::ml::ModelState>> makeStates();
    void writePositions(Function& function, const LFM3AudioChunk& chunk);
    std::int32_t greedy(const LFM3AudioHalf* row, const std::set<std::int32_t>& suppress);

    LFM3AudioPackConfig config_;
    LFM3AudioEmbeddingTable embedding_;
    LFM3AudioRope ropeFull_;
    LFM3AudioRope ropeSliding_;
    std::map<std::int64_t, std::vector<std::unique_ptr<Function>>> functions_;
    std::vector<std::int64_t> buckets_;
    std::shared_ptr<vd::ml::Model> head_;
    std::unique_ptr<LFM3AudioInputs> headInputs_;
    vd::ml::PredictionOptions headOptions_;
    vd::ml::MultiArray headHidden_{std::vector<std::int64_t>{0}, vd::ml::DataType::float16};
    // The state declarations of each stage, from the first function built:
    // every function of a stage runs against the same cache.
    std::vector<std::vector<vd::ml::FeatureDescription>> stateDeclarations_;
    std::vector<std::shared_ptr<vd::ml::ModelState>> states_;
    RopeRows fullRows_;
    RopeRows slidingRows_;
    std::int64_t slot_ = 0;
    std::int64_t nPad_ = 0;
    std::recursive_mutex mutex_;
};

}  // namespace vd::speech
