#pragma once

// The manifest of the audio language model's Core ML backbone pack
// ("assets/config.json"): the model's dimensions, its two kinds of
// attention cache, rotary parameters, prefill chunking, the head's
// candidate chunks, and the stage packages with the named functions that
// form a forward pass (the call plans).

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/JsonFwd.hpp"

namespace vd::speech {

// The manifest's records (the clang front end cannot take records nested in
// a class that holds an optional of one of them; the manifest names them as
// its members below).
struct LFM3AudioPackRope {
    double theta = 0;
    std::int64_t pairs = 0;
};
struct LFM3AudioPackEmbedding {
    std::string file;
    std::vector<std::int64_t> shape;
};
struct LFM3AudioPackFunction {
    std::string name;
    std::int64_t q = 0;
    std::optional<std::int64_t> span;
    std::string role;
    std::optional<std::vector<std::string>> calls;
};
struct LFM3AudioPackStage {
    std::string package;
    std::vector<LFM3AudioPackFunction> functions;
};
struct LFM3AudioPackPrefill {
    std::vector<std::int64_t> buckets;
    bool padFirst = false;
};
struct LFM3AudioPackTopK {
    std::int64_t k = 0;
    std::int64_t chunks = 0;
    std::int64_t chunkSize = 0;
};
struct LFM3AudioPackHead {
    std::string package;
};
struct LFM3AudioPackConfig {
    using Rope = LFM3AudioPackRope;
    using Embedding = LFM3AudioPackEmbedding;
    using Function = LFM3AudioPackFunction;
    using Stage = LFM3AudioPackStage;
    using Prefill = LFM3AudioPackPrefill;
    using TopK = LFM3AudioPackTopK;
    using Head = LFM3AudioPackHead;

    // One forward pass: rows per call, positions the functions cover, and
    // the function to call in each stage.
    struct CallPlan {
        std::int64_t q = 0;
        std::int64_t span = 0;
        std::vector<std::string> calls;
        bool operator==(const CallPlan&) const = default;
    };

    std::int64_t hiddenSize = 0;
    std::int64_t vocabSize = 0;
    std::int64_t headDim = 0;
    std::int64_t cacheLen = 0;
    std::int64_t fifoLen = 0;
    std::int64_t slidingWindow = 0;
    std::map<std::string, Rope> rope;
    Embedding embedding;
    std::vector<Stage> stages;
    Prefill prefill;
    std::optional<TopK> topk;
    Head head;

    // Reads and checks the manifest at PATH. Throws LFM3AudioError
    // modelNotFound (the file's name) when there is no file and invalidModel
    // "unexpected backbone pack config" for a manifest of another model
    // (hidden width other than 2048, no "full" or "sliding" rope, no stages,
    // a size that is not positive); a read failure (or a file that is not a regular file of at most 16 MB) as
    // std::filesystem::filesystem_error;
    // malformed JSON and missing or mistyped keys as vd::json::JsonError
    // naming the key.
    static LFM3AudioPackConfig load(const std::filesystem::path& path);

    // The decode and prefill functions of the last stage, in manifest
    // order, one per distinct call chain (the first wins); a function
    // without "calls" calls its own name in every stage, one without "span"
    // covers cacheLen.
    std::vector<CallPlan> callPlans() const;
};

VD_JSON_RECORD(LFM3AudioPackConfig::Rope);
VD_JSON_RECORD(LFM3AudioPackConfig::Embedding);
VD_JSON_RECORD(LFM3AudioPackConfig::Function);
VD_JSON_RECORD(LFM3AudioPackConfig::Stage);
VD_JSON_RECORD(LFM3AudioPackConfig::Prefill);
VD_JSON_RECORD(LFM3AudioPackConfig::TopK);
VD_JSON_RECORD(LFM3AudioPackConfig::Head);
VD_JSON_RECORD(LFM3AudioPackConfig);

}  // namespace vd::speech
