#pragma once

// The depth decoders of the audio language model's speech output: one
// backbone hidden state becomes one audio frame of 12 codes, one per
// codebook (0 … 2015, or 2016 for end-of-audio). The Core ML form drives a
// pair of models (slot bases, then three passes of four codebooks each) and
// samples here; the bundle form runs one function that samples inside the
// model from the inputs prepared here. Both share the per-frame random draw
// (the codebook order and Gumbel noise), the presence history of recent
// frames and the embedding of a frame's codes as the next backbone row.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ml/Model.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioArrays.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioLanguageModel.hpp"
#include "speech/Shared/MappedData.hpp"
#include "speech/Shared/SplitMix64.hpp"

namespace vd::speech {

// The code space: 12 codebooks of 2017 entries (2016 audio codes and the
// end-of-audio code), laid out codebook after codebook.
namespace LFM3AudioCodes {
inline constexpr int codebooks = 12;
inline constexpr int entries = 2017;
inline constexpr int endOfAudio = 2016;
inline constexpr int tableRows = codebooks * entries;  // 24,204
inline constexpr int hidden = 2048;
inline constexpr int slotWidth = 1024;
}  // namespace LFM3AudioCodes

using LFM3AudioFrameCodes = std::array<std::int32_t, LFM3AudioCodes::codebooks>;

// How the depth decoders sample.
struct LFM3AudioSpeechSampling {
    float temperature = 1.0f;  // logits are divided by it; 0 is greedy
    int topK = 128;            // candidates per codebook
    float penalty = 1.1f;      // for codes used in the recent window
    int window = 4096;         // past frames the presence history covers

    static LFM3AudioSpeechSampling defaults() { return {}; }
};

// The generator of the draws.
using LFM3AudioRandom = SplitMix64;

// The randomness of one frame.
struct LFM3AudioDepthFrame {
    // Draws per frame: 11 for the order, 12,102 for the noise.
    static constexpr int drawsPerFrame = 12113;

    std::array<int, LFM3AudioCodes::codebooks> order{};  // the order codebooks are decided in
    std::vector<LFM3AudioHalf> noise;                    // a standard Gumbel value per entry

    // Advances RANDOM by drawsPerFrame; SCRATCH is resized to the entry
    // count when it differs and keeps its storage between frames.
    static LFM3AudioDepthFrame draw(LFM3AudioRandom& random, std::vector<float>& scratch);
    // 3 x 12, pass-major: row p marks the four codebooks decided in pass p.
    std::array<LFM3AudioHalf, 36> schedule() const;
};

// The codes of the last WINDOW frames, counted per entry.
class LFM3AudioPresenceHistory {
public:
    explicit LFM3AudioPresenceHistory(int window = 4096);

    // Codes must lie in 0 … 2016 (the caller checks).
    void push(const LFM3AudioFrameCodes& codes);
    // 1 where an entry's count is above 0, else 0, as half floats.
    std::vector<LFM3AudioHalf> mask() const;
    void mask(std::vector<LFM3AudioHalf>& out) const;

    int window() const noexcept { return window_; }
    std::int32_t count(int entry) const { return counts_[static_cast<std::size_t>(entry)]; }
    std::size_t frames() const noexcept { return ring_.size(); }

private:
    int window_;
    std::vector<LFM3AudioFrameCodes> ring_;
    std::size_t head_ = 0;
    std::vector<std::int32_t> counts_;
};

// Turns a frame's 12 codes into one backbone input row: the sum of one
// table row per codebook.
class LFM3AudioCodebookEmbedding {
public:
    static constexpr std::int64_t tableBytes = std::int64_t{LFM3AudioCodes::tableRows} * LFM3AudioCodes::hidden * 2;

    // Throws LFM3AudioError invalidModel when TABLE is not 99,139,584 bytes.
    explicit LFM3AudioCodebookEmbedding(std::shared_ptr<const MappedData> table);

    // Codes in 0 … 2016; throws processingFailed otherwise.
    std::vector<LFM3AudioHalf> embed(const LFM3AudioFrameCodes& codes) const;

private:
    std::shared_ptr<const MappedData> table_;
};

// A depth decoder that runs its sampling inside the model.
class LFM3AudioDepthModel {
public:
    virtual ~LFM3AudioDepthModel() = default;
    virtual LFM3AudioFrameCodes frame(const std::vector<LFM3AudioHalf>& hidden, const LFM3AudioDepthFrame& frame,
                                      const std::vector<LFM3AudioHalf>& present) = 0;
};

// The Core ML pair: "depth_in" (h → din, 12 slot bases of 1024) and
// "depth_pass" (slots → logits, 12 x 2017), with the slot tables (24,205
// rows of 1024: one per entry, the last for an undecided codebook).
// Not for concurrent use: its arrays and scratch are reused every frame.
class LFM3AudioDepthDecoder {
public:
    static constexpr std::int64_t tableBytes =
        std::int64_t{LFM3AudioCodes::tableRows + 1} * LFM3AudioCodes::slotWidth * 2;

    // Throws LFM3AudioError invalidModel "missing tensor <name>", "unexpected
    // depth decoder shapes", or for tables that are not 49,571,840 bytes.
    LFM3AudioDepthDecoder(std::shared_ptr<vd::ml::Model> depthIn, std::shared_ptr<vd::ml::Model> depthPass,
                          std::shared_ptr<const MappedData> tables, LFM3AudioSpeechSampling sampling);
    ~LFM3AudioDepthDecoder();

    // Throws processingFailed "depth decoder hidden size <n>", and the model
    // runtime's errors.
    LFM3AudioFrameCodes frame(const std::vector<LFM3AudioHalf>& hidden, const LFM3AudioDepthFrame& frame,
                              const LFM3AudioPresenceHistory& history);

    // The K-th largest of the first COUNT values (k below 2 is the largest,
    // k above COUNT the smallest), by an in-place quickselect; negative
    // infinity for no values. NaN must have been replaced beforehand.
    static float kthLargest(float* values, std::int64_t count, std::int64_t k);
    // One codebook's code from its 2017 LOGITS (already widened) and the
    // frame's NOISE at the same entries; COUNTS are the history's counts of
    // those entries. ROW and SELECTION are 2017-value scratch.
    static int pick(const float* logits, const LFM3AudioHalf* noise, const std::int32_t* counts,
                    const LFM3AudioSpeechSampling& sampling, float* row, float* selection);

private:
    std::shared_ptr<vd::ml::Model> depthIn_;
    std::shared_ptr<vd::ml::Model> depthPass_;
    std::unique_ptr<LFM3AudioInputs> inInputs_;
    std::unique_ptr<LFM3AudioInputs> passInputs_;
    vd::ml::PredictionOptions inOptions_;
    vd::ml::PredictionOptions passOptions_;
    std::optional<vd::ml::MultiArray> hidden_;
    std::optional<vd::ml::MultiArray> depthInput_;
    std::optional<vd::ml::MultiArray> slots_;
    std::optional<vd::ml::MultiArray> logits_;
    std::shared_ptr<const MappedData> tables_;
    LFM3AudioSpeechSampling sampling_;
    std::vector<float> row_;
    std::vector<float> selection_;
    std::vector<float> widened_;
};

// The bundle form: one function "depth_frame" taking h, sched, noise,
// present and params, returning codes. Calls are serialised.
class LFM3AudioCoreAIDepthDecoder final : public LFM3AudioDepthModel {
public:
    // Opens BUNDLE's depth_frame function. Throws LFM3AudioError
    // invalidModel "Core AI depth bundle has no `depth_frame` ([names])",
    // "Core AI depth_frame input <name>", "Core AI depth_frame output
    // codes"; the model layer's errors opening the folder unchanged.
    LFM3AudioCoreAIDepthDecoder(const std::filesystem::path& bundle, const LFM3AudioSpeechSampling& sampling);
    ~LFM3AudioCoreAIDepthDecoder() override;

    LFM3AudioFrameCodes frame(const std::vector<LFM3AudioHalf>& hidden, const LFM3AudioDepthFrame& frame,
                              const std::vector<LFM3AudioHalf>& present) override;

    // NAME's input array filled with VALUES, row by row at the array's row
    // stride. Throws invalidModel "input <name>" for an unknown name and
    // processingFailed "depth_frame <name>: <n> values for shape [..]".
    vd::ml::MultiArray array(const std::string& name, const LFM3AudioHalf* values, std::size_t count) const;
    const std::array<LFM3AudioHalf, 4>& params() const noexcept { return params_; }

private:
    std::shared_ptr<vd::ml::Model> function_;
    std::map<std::string, vd::ml::FeatureDescription> descriptors_;
    std::array<LFM3AudioHalf, 4> params_{};
    std::mutex mutex_;
};

}  // namespace vd::speech
