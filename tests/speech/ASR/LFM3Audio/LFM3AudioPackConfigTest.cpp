/*
 * Checks how a backbone pack manifest is read, refused and turned into call plans. The tests start
 * from one sample manifest, changed key by key, and either convert it in memory or write it to a
 * temporary folder and load it from there. Two kinds of refusal are kept apart: readable values
 * that do not fit the model end in LFM3AudioError, while missing or mistyped keys end in
 * JsonError. Plans are worked out from the config's current fields, so a test can edit a loaded
 * config and ask again.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json/Json.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioError.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioPackConfig.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::speech {
namespace {

using Json = nlohmann::json;
using Plan = LFM3AudioPackConfig::CallPlan;

// A two-stage pack as published: decode, two prefill sizes and a head
// function in the last stage.
Json manifest() {
    // Parsed anew on each call, so a test may change its copy freely. The sizes hang together: 16
    // chunks of 8016 make the vocabulary of 128256, and 32 rope pairs are half of head_dim 64. The
    // "other" rope and the null span and calls must be accepted as they are.
    return Json::parse(R"({
      "hidden_size": 2048, "vocab_size": 128256, "head_dim": 64, "cache_len": 4160, "fifo_len": 511,
      "sliding_window": 512,
      "rope": {"full": {"theta": 1000000.0, "pairs": 32}, "sliding": {"theta": 10000.0, "pairs": 32},
               "other": {"theta": 1.0, "pairs": 1}},
      "embedding": {"file": "embed_tokens.f16.bin", "shape": [128256, 2048]},
      "stages": [
        {"package": "LFM3-A-C4160-int8b32.mlpackage",
         "functions": [{"name": "only_a", "q": 1, "role": "decode"}]},
        {"package": "LFM3-B-C4160-int8b32.mlpackage",
         "functions": [{"name": "decode", "q": 1, "role": "decode"},
                       {"name": "decode_short", "q": 1, "span": 1024, "role": "decode"},
                       {"name": "prefill64", "q": 64, "role": "prefill", "calls": ["p64a", "p64b"]},
                       {"name": "prefill16", "q": 16, "span": null, "calls": null, "role": "prefill"},
                       {"name": "lm_head", "q": 1, "role": "head"}]}
      ],
      "prefill": {"buckets": [64, 16], "pad_first": true},
      "topk": {"k": 8, "chunks": 16, "chunk_size": 8016},
      "head": {"package": "LFM3-Head-int8b32.mlpackage"}
    })");
}

// The temporary stream closes at the end of its statement, so the text is on disk before load()
// opens it. A second call in the same folder replaces the file, which the loops below count on.
std::filesystem::path write(const vd::test::TempDir& dir, const std::string& text) {
    const auto path = dir / "config.json";
    std::ofstream(path) << text;
    return path;
}

TEST(LFM3AudioPackConfig, ReadsThePublishedManifestAndItsCallPlans) {
    vd::test::TempDir dir;
    const auto config = LFM3AudioPackConfig::load(write(dir, manifest().dump()));
    EXPECT_EQ(config.hiddenSize, 2048);
    EXPECT_EQ(config.cacheLen, 4160);
    EXPECT_EQ(config.rope.at("full").theta, 1000000.0);
    EXPECT_EQ(config.embedding.shape, (std::vector<std::int64_t>{128256, 2048}));
    EXPECT_TRUE(config.prefill.padFirst);
    ASSERT_TRUE(config.topk);
    EXPECT_EQ(config.topk->chunkSize, 8016);
    EXPECT_EQ(config.head.package, "LFM3-Head-int8b32.mlpackage");
    // prefill16 spells its span as null, which reads the same as leaving the key out.
    EXPECT_FALSE(config.stages[1].functions[3].span);
    // One plan for each function of the last stage that is not a head: q, the span or else
    // cache_len, and the chain. Without "calls" the name is repeated once per stage, so two stages
    // give decode twice; prefill64 brings its own chain. only_a, from the first stage, shows up
    // nowhere.
    EXPECT_EQ(config.callPlans(), (std::vector<Plan>{{1, 4160, {"decode", "decode"}},
                                                     {1, 1024, {"decode_short", "decode_short"}},
                                                     {64, 4160, {"p64a", "p64b"}},
                                                     {16, 4160, {"prefill16", "prefill16"}}}));

    // What is written reads back the same; absent optionals stay out.
    Json written = config;
    EXPECT_FALSE(written["stages"][1]["functions"][0].contains("span"));
    EXPECT_FALSE(written["stages"][1]["functions"][0].contains("calls"));
    // The plans draw on cacheLen, q, span, calls and role, so a loss of one of these in writing
    // would show here.
    EXPECT_EQ(written.get<LFM3AudioPackConfig>().callPlans(), config.callPlans());
}

TEST(LFM3AudioPackConfig, CallPlansTakeTheFirstOfEachChainFromTheLastStageOnly) {
    LFM3AudioPackConfig config = manifest().get<LFM3AudioPackConfig>();
    // The push_back on config.stages further down may move the stages, so this reference must not
    // be used after it; the later step goes through stages.back() instead.
    auto& functions = config.stages[1].functions;
    // A later function with the same chain and another q is dropped.
    functions.push_back({"decode", 7, 99, "prefill", std::nullopt});
    // Here the chain is spelled out under another name. It still equals the one built from
    // "decode" over two stages, so what is compared is the finished chain, not the function's
    // name: six candidates leave four plans.
    functions.push_back({"x", 3, std::nullopt, "prefill", std::vector<std::string>{"decode", "decode"}});
    auto plans = config.callPlans();
    EXPECT_EQ(plans.size(), 4u);
    EXPECT_EQ(plans[0], (Plan{1, 4160, {"decode", "decode"}}));

    // A third stage makes the repeated name three long, and the functions of the second stage no
    // longer count.
    config.stages.push_back({"C.mlpackage", {{"solo", 1, std::nullopt, "decode", std::nullopt}}});
    EXPECT_EQ(config.callPlans(), (std::vector<Plan>{{1, 4160, {"solo", "solo", "solo"}}}));

    // A last stage with nothing but a head gives no plan, and neither does a config without
    // stages.
    config.stages.back().functions = {{"lm_head", 1, std::nullopt, "head", std::nullopt}};
    EXPECT_TRUE(config.callPlans().empty());
    config.stages.clear();
    EXPECT_TRUE(config.callPlans().empty());
}

TEST(LFM3AudioPackConfig, TopKMayBeAbsentOrNull) {
    vd::test::TempDir dir;
    auto absent = manifest();
    absent.erase("topk");
    EXPECT_FALSE(LFM3AudioPackConfig::load(write(dir, absent.dump())).topk);
    auto null = manifest();
    null["topk"] = nullptr;
    EXPECT_FALSE(LFM3AudioPackConfig::load(write(dir, null.dump())).topk);
}

TEST(LFM3AudioPackConfig, AManifestOfAnotherModelIsRefused) {
    // Each change keeps the JSON readable, so the refusal comes from the check of values. The q of
    // 0 sits in the first stage, which adds no plans of its own but is checked all the same.
    const std::vector<std::pair<std::string, std::function<void(Json&)>>> cases = {
        {"hidden 4096", [](Json& j) { j["hidden_size"] = 4096; }},
        {"full rope only", [](Json& j) { j["rope"].erase("sliding"); }},
        {"no stages", [](Json& j) { j["stages"] = Json::array(); }},
        {"head_dim 1", [](Json& j) { j["head_dim"] = 1; }},
        {"cache_len 0", [](Json& j) { j["cache_len"] = 0; }},
        {"bucket 0",
         [](Json& j) {
             j["prefill"]["buckets"] = {64, 0};
         }},
        {"q 0", [](Json& j) { j["stages"][0]["functions"][0]["q"] = 0; }},
        {"span -1", [](Json& j) { j["stages"][1]["functions"][1]["span"] = -1; }},
        {"chunk_size 0", [](Json& j) { j["topk"]["chunk_size"] = 0; }},
    };
    vd::test::TempDir dir;
    for (const auto& [name, change] : cases) {
        auto json = manifest();
        change(json);
        try {
            LFM3AudioPackConfig::load(write(dir, json.dump()));
            // ADD_FAILURE lets the loop go on to the other cases, where FAIL would leave the test.
            ADD_FAILURE() << name << " was accepted";
        } catch (const LFM3AudioError& error) {
            EXPECT_EQ(error.code(), LFM3AudioError::Code::invalidModel) << name;
            // The message is the same for every case and does not tell which value was wrong,
            // hence the case name beside it.
            EXPECT_STREQ(error.what(), "Invalid LFM3-Audio model: unexpected backbone pack config") << name;
        }
    }
}

TEST(LFM3AudioPackConfig, MissingOrMistypedKeysNameTheKey) {
    // Nothing is converted or guessed: "4160" is no number, 1.5 is not cut to 1, and padFirst does
    // not stand in for pad_first.
    const std::vector<std::pair<std::string, std::function<void(Json&)>>> cases = {
        {"pad_first",
         [](Json& j) {
             j["prefill"] = {{"buckets", {64}}, {"padFirst", true}};
         }},
        {"chunk_size", [](Json& j) { j["topk"].erase("chunk_size"); }},
        {"cache_len", [](Json& j) { j["cache_len"] = "4160"; }},
        {"q", [](Json& j) { j["stages"][1]["functions"][0]["q"] = 1.5; }},
        {"rope", [](Json& j) { j.erase("rope"); }},
    };
    vd::test::TempDir dir;
    for (const auto& [key, change] : cases) {
        auto json = manifest();
        change(json);
        try {
            LFM3AudioPackConfig::load(write(dir, json.dump()));
            ADD_FAILURE() << key << " was accepted";
        } catch (const vd::json::JsonError& error) {
            EXPECT_NE(std::string(error.what()).find(key), std::string::npos) << error.what();
        }
    }
    EXPECT_THROW(LFM3AudioPackConfig::load(write(dir, "{\"hidden_size\": 2048,")), vd::json::JsonError);
}

TEST(LFM3AudioPackConfig, AMissingManifestIsNotFoundByName) {
    vd::test::TempDir dir;
    try {
        // The message carries the last part of the path only, without the folder "assets".
        LFM3AudioPackConfig::load(dir / "assets/config.json");
        FAIL();
    } catch (const LFM3AudioError& error) {
        EXPECT_EQ(error.code(), LFM3AudioError::Code::modelNotFound);
        EXPECT_STREQ(error.what(), "LFM3-Audio model not found: config.json");
    }
    // A folder in the manifest's place is not read as one.
    std::filesystem::create_directories(dir / "folder.json");
    EXPECT_THROW(LFM3AudioPackConfig::load(dir / "folder.json"), std::filesystem::filesystem_error);
}

}  // namespace
}  // namespace vd::speech
