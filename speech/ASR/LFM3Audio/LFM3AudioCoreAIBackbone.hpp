#pragma once

// The audio language model's backbone as one bundle: a model folder whose
// functions "prefill", "main" and "hidden" share three states (keyCache,
// valueCache, convStates) made as long as the context may grow. Each run
// is given its rows' embeddings and the positions of every row in the
// context; all rows of a feed but the last go through prefill in bounded
// ranges, the last through main (its logits give the greedy token) or
// hidden (its hidden vector). The context is bounded by one length, checked
// before anything runs.
//
// One caller at a time (the manager's gate); a second caller that reaches
// a run while another holds the states is refused, not interleaved.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/ml/Model.hpp"
#include "speech/ASR/LFM3Audio/CoreAIStorage.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioLanguageModel.hpp"

namespace vd::speech {

class LFM3AudioCoreAIBackbone final : public LFM3AudioLanguageModel {
public:
    // One run of a feed: the function and the rows it was given.
    struct Run {
        std::string function;
        std::int64_t rows = 0;
        std::int64_t positions = 0;
        bool operator==(const Run&) const = default;
    };

    // Opens BUNDLE's three functions and makes the states CACHELENGTH
    // long. Throws LFM3AudioError invalidModel "unexpected Core AI LM bundle
    // contract" (main without inputs_embeds and a positions input, logits
    // or exactly the three states; hidden without its output), "Core AI
    // bundle has no `prefill` function ([names])", "Core AI hidden size <h>
    // != embedding <w>"; the model layer's errors opening the folder
    // unchanged.
    LFM3AudioCoreAIBackbone(const std::filesystem::path& bundle, LFM3AudioEmbeddingTable embedding,
                            std::int64_t cacheLength, std::int64_t chunk);
    ~LFM3AudioCoreAIBackbone() override;

    void reset() override;
    // Nothing is deferred in a bundle.
    void prepare(std::int64_t rows) override;
    LFM3AudioFeedResult feed(const LFM3AudioRows& rows, const LFM3AudioWant& want) override;

    std::int64_t offset() const noexcept { return offset_; }
    std::int64_t hiddenSize() const noexcept { return hiddenSize_; }
    std::int64_t vocab() const noexcept { return vocab_; }
    // The runs of the last feed, in order.
    const std::vector<Run>& lastRuns() const noexcept { return runs_; }

private:
    vd::ml::DictionaryFeatureProvider run(vd::ml::Model& function, const std::string& name,
                                          const std::vector<LFM3AudioHalf>& rows, std::int64_t lo, std::int64_t hi);

    CoreAIStorage<std::shared_ptr<vd::ml::Model>> main_;
    CoreAIStorage<std::shared_ptr<vd::ml::Model>> prefill_;
    CoreAIStorage<std::shared_ptr<vd::ml::Model>> hidden_;
    std::string positionsName_;
    LFM3AudioEmbeddingTable embedding_;
    std::int64_t hiddenSize_ = 0;
    std::int64_t vocab_ = 0;
    std::int64_t chunk_ = 0;
    std::int64_t cacheLength_ = 0;
    // The three states live in one state object of the bundle.
    CoreAIStorage<std::shared_ptr<vd::ml::ModelState>> states_;
    std::atomic<bool> statesInUse_{false};
    std::int64_t offset_ = 0;
    std::vector<float> logits_;
    std::vector<Run> runs_;
};

}  // namespace vd::speech
