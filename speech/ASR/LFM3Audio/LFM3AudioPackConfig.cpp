/*
 * Turns the pack's JSON manifest into an LFM3AudioPackConfig, refuses one that does not fit this
 * backbone, and derives the forward passes from it. The field tables tie manifest keys to members,
 * load parses through them and then checks the values, and callPlans works only on the parsed
 * record. LFM3AudioModels::load uses the plans to decide which stage functions to open.
 */
#include "speech/ASR/LFM3Audio/LFM3AudioPackConfig.hpp"

#include <algorithm>
#include <set>

#include "platform/json/Json.hpp"
#include "platform/paths/Files.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioError.hpp"

namespace vd::speech {

namespace json = vd::json;
using Config = LFM3AudioPackConfig;

// The quoted names are the manifest's spelling, such as pad_first for padFirst: a member can be
// renamed without touching the packs, but a changed string no longer reads existing ones.
VD_JSON_FIELDS(Config::Rope, json::field("theta", &Config::Rope::theta), json::field("pairs", &Config::Rope::pairs))
VD_JSON_FIELDS(Config::Embedding, json::field("file", &Config::Embedding::file),
               json::field("shape", &Config::Embedding::shape))
VD_JSON_FIELDS(Config::Function, json::field("name", &Config::Function::name), json::field("q", &Config::Function::q),
               json::field("span", &Config::Function::span), json::field("role", &Config::Function::role),
               json::field("calls", &Config::Function::calls))
VD_JSON_FIELDS(Config::Stage, json::field("package", &Config::Stage::package),
               json::field("functions", &Config::Stage::functions))
VD_JSON_FIELDS(Config::Prefill, json::field("buckets", &Config::Prefill::buckets),
               json::field("pad_first", &Config::Prefill::padFirst))
VD_JSON_FIELDS(Config::TopK, json::field("k", &Config::TopK::k), json::field("chunks", &Config::TopK::chunks),
               json::field("chunk_size", &Config::TopK::chunkSize))
VD_JSON_FIELDS(Config::Head, json::field("package", &Config::Head::package))
VD_JSON_FIELDS(Config, json::field("hidden_size", &Config::hiddenSize), json::field("vocab_size", &Config::vocabSize),
               json::field("head_dim", &Config::headDim), json::field("cache_len", &Config::cacheLen),
               json::field("fifo_len", &Config::fifoLen), json::field("sliding_window", &Config::slidingWindow),
               json::field("rope", &Config::rope), json::field("embedding", &Config::embedding),
               json::field("stages", &Config::stages), json::field("prefill", &Config::prefill),
               json::field("topk", &Config::topk), json::field("head", &Config::head))

namespace {

// A manifest is a few kilobytes; anything far larger is not one.
constexpr std::uintmax_t kMaxManifestBytes = 16u << 20;

// The backbone divides by these or allocates by them: a pack that sets one
// below its least meaningful value belongs to no model this code runs.
bool sizesArePositive(const Config& config) {
    // headDim needs at least 2, so a value of 1 is refused here though it would pass the other
    // checks. An empty bucket list passes.
    if (config.headDim < 2 || config.cacheLen <= 0) return false;
    if (std::any_of(config.prefill.buckets.begin(), config.prefill.buckets.end(),
                    [](std::int64_t bucket) { return bucket <= 0; })) {
        return false;
    }
    for (const auto& stage : config.stages) {
        for (const auto& function : stage.functions) {
            // A missing span is accepted because callPlans replaces it with cacheLen, which has
            // already been found positive.
            if (function.q <= 0 || (function.span && *function.span <= 0)) return false;
        }
    }
    return !config.topk || config.topk->chunkSize > 0;
}

}  // namespace

LFM3AudioPackConfig LFM3AudioPackConfig::load(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) throw LFM3AudioError::modelNotFound(path.filename().string());
    const auto config = json::parse(vd::paths::readRegularFile(path, kMaxManifestBytes)).get<Config>();
    // The embedding shape is not checked here; LFM3AudioModels::load does that before it maps the
    // table.
    if (config.hiddenSize != 2048 || !config.rope.contains("full") || !config.rope.contains("sliding") ||
        config.stages.empty() || !sizesArePositive(config)) {
        throw LFM3AudioError::invalidModel("unexpected backbone pack config");
    }
    return config;
}

std::vector<LFM3AudioPackConfig::CallPlan> LFM3AudioPackConfig::callPlans() const {
    std::vector<CallPlan> plans;
    if (stages.empty()) return plans;
    std::set<std::string> seen;
    // The last stage lists the passes for the whole chain. With two stages and cacheLen 4160, a
    // prefill function p64 with q 64 and neither span nor calls gives the plan {64, 4160, {p64,
    // p64}}.
    for (const auto& function : stages.back().functions) {
        if (function.role != "decode" && function.role != "prefill") continue;
        auto chain = function.calls.value_or(std::vector<std::string>(stages.size(), function.name));
        // The separator keeps different chains apart: ab, c becomes ab|c and a, bc becomes a|bc,
        // where plain joining would give abc for both.
        std::string key;
        for (std::size_t i = 0; i < chain.size(); ++i) {
            if (i > 0) key += '|';
            key += chain[i];
        }
        // A repeated chain is dropped together with its q and span, even if those differ from the
        // first one's.
        if (!seen.insert(std::move(key)).second) continue;
        plans.push_back({function.q, function.span.value_or(cacheLen), std::move(chain)});
    }
    return plans;
}

}  // namespace vd::speech
