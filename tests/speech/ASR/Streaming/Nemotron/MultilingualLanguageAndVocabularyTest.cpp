// The multilingual Nemotron recogniser's language choice (prompt ids and
// the forced prefix) and its custom vocabulary, seen through tiny real
// model folders: what each choice logs, which models then run with which
// state, and how the bias turns a blank into a term's piece in the greedy
// and the speculative search, its trace read off standard error in a child.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "speech/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "speech/MultilingualStreaming.hpp"
#include "tests/speech/ASR/Streaming/Nemotron/MultilingualFolders.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
using Manager = StreamingNemotronMultilingualAsrManager;
using namespace multilingual_test;
using vd::test::SpeechLogCapture;
using vd::test::TempDir;

// Flattens in linear index order, so one tensor compares with one plain vector whatever its shape.
// Exact equality is fine here because the models only ever add 1.0 to zeros.
std::vector<double> valuesOf(const vd::ml::MultiArray& array) {
    std::vector<double> out;
    for (std::int64_t i = 0; i < array.count(); ++i) out.push_back(array.get(i));
    return out;
}

// ---- the language prompt ------------------------------------------------------------

TEST(NemotronMultilingualLanguage, ACodeChoosesThePromptIdThroughTheSetsDictionary) {
    SpeechLogCapture log;
    Manager fresh;
    fresh.setLanguage(std::nullopt);
    // An absent code is logged as "auto". With no set loaded there is no dictionary to ask, so 101
    // is the manager's own default; the set's metadata below replaces it with 3.
    EXPECT_TRUE(log.hasMessage("Prompt id set to 101 for language auto"));
    EXPECT_EQ(fresh.promptId(), 101);
    // Chosen before loading: the code stays, the prompt becomes the set's
    // default until the language is set again.
    fresh.setLanguage("de");
    TempDir dir;
    fresh.loadModels(writeSet(dir.path() / "set", {"encoder", "decoder_joint"}));
    // "de" is 2 in the set's dictionary, so 3 here proves that loading takes default_prompt_id and
    // does not look the remembered code up again.
    EXPECT_EQ(fresh.promptId(), 3);
    EXPECT_EQ(fresh.languageCode(), "de");
    struct Case {
        std::optional<std::string> code;
        std::int64_t prompt;
        const char* line;
    };
    // The dictionary knows just "en", "de" and "auto". "DE_at" reaching 2 and "en-US" reaching 1
    // show that case and a region after "_" or "-" do not matter. An unlisted code and an empty
    // one end at the default 3.
    const Case cases[] = {
        {"de", 2, "Prompt id set to 2 for language de"},
        {"DE_at", 2, "Prompt id set to 2 for language DE_at"},
        {"en-US", 1, "Prompt id set to 1 for language en-US"},
        {"xx", 3, "Prompt id set to 3 for language xx"},
        {"", 3, "Prompt id set to 3 for language "},
        {std::nullopt, 3, "Prompt id set to 3 for language auto"},
    };
    // One manager runs through the cases in order, so each starts from the prompt of the one
    // before. "xx" comes after "en-US" left 1, which shows that an unknown code goes back to the
    // default and does not keep the old prompt.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        fresh.setLanguage(c.code);
        EXPECT_EQ(fresh.promptId(), c.prompt);
        // The code is kept as the caller wrote it, "DE_at" and the empty string included;
        // normalising serves the lookup alone.
        EXPECT_EQ(fresh.languageCode(), c.code);
        EXPECT_TRUE(log.hasMessage(c.line));
    }
    // The prompt id alone, refused outside 32 bits.
    fresh.setPromptId(-7);
    EXPECT_EQ(fresh.promptId(), -7);
    // The limit is that of a signed 32-bit integer: 2147483648 is one above the largest value,
    // while the negative -7 above is accepted.
    EXPECT_THROW(fresh.setPromptId(std::int64_t{1} << 31), std::out_of_range);
    // The message has to carry the whole 64-bit number. The low 32 bits of -(2^40) are all zero,
    // so a value narrowed before the check would pass as 0.
    EXPECT_NE(messageOf([&] { fresh.setPromptId(-(std::int64_t{1} << 40)); }).find("-1099511627776"),
              std::string::npos);
    // A refused id leaves the previous one in place.
    EXPECT_EQ(fresh.promptId(), -7);
    // Choosing a language overrides a prompt id set by hand: -7 gives way to the dictionary's 1.
    fresh.setLanguage("en");
    EXPECT_EQ(fresh.promptId(), 1);
}

TEST(NemotronMultilingualLanguage, IdsOutside32BitsInTheMetadataAreRefusedAtLoad) {
    TempDir dir;
    // The large values are picked to look valid once cut to 32 bits: 4294967298 would become 2,
    // the id of "<en>", and 4294967296 would become 0. Token ids must also not be negative, unlike
    // the prompt id given to setPromptId. Each override replaces its whole metadata entry, so the
    // dictionary case holds "en" alone.
    const std::pair<nlohmann::json, std::string> cases[] = {
        {{{"lang_tag_token_ids", {2, 4294967298LL}}},
         "metadata.json: unusable \"lang_tag_token_ids\" value 4294967298"},
        {{{"lang_tag_token_ids", {-1, 3}}}, "metadata.json: unusable \"lang_tag_token_ids\" value -1"},
        {{{"prompt_dictionary", {{"en", 4294967296LL}}}},
         "metadata.json: unusable \"prompt_dictionary\" value 4294967296"},
    };
    for (const auto& [overrides, message] : cases) {
        // Hashing the message gives each case its own folder name without putting the quotes and
        // spaces of the message into a path.
        const auto folder = writeSet(dir.path() / std::to_string(std::hash<std::string>()(message)),
                                     {"encoder", "decoder_joint"}, {}, metadataText(overrides));
        Manager manager;
        EXPECT_NE(messageOf([&] { manager.loadModels(folder); }).find(message), std::string::npos) << message;
        // A load that throws must not leave the manager half usable.
        EXPECT_FALSE(manager.isReady());
    }
}

TEST(NemotronMultilingualLanguage, TheForcedPrefixSeedsTheDecoderWithTheLanguagesTag) {
    TempDir dir;
    SpeechLogCapture log;
    Manager manager;
    manager.setForcedPrefix(true);  // before loading: nothing to seed
    EXPECT_TRUE(log.hasMessage("Forced prefix enabled"));
    // The separate decoder matters here: seeding needs a model that can run on a token without an
    // encoder frame.
    manager.loadModels(writeSet(dir.path() / "set", {"encoder", "decoder", "joint"}));
    const auto decoder = manager.models().decoder;
    // runsOf adds a run of its own after the count it returns. If warm-up left 1, this returns 1
    // and leaves 2; the seeding makes 3; the next probe runs as the fourth and returns 3, which is
    // warmed + 2.
    const double warmed = runsOf(decoder);
    manager.setLanguage("de");
    // The decoder ran once on "<de>" (id 3) from the zero state; the stream
    // goes on from its state as if the tag had been decoded.
    EXPECT_EQ(runsOf(decoder), warmed + 2);  // the seeding, and runsOf's own
    EXPECT_TRUE(log.hasMessage("Forced prefix: seeded decoder with lang-tag token id 3 for de"));
    auto state = manager.streamState();
    EXPECT_EQ(state.lastToken, 3);
    // The decoder returns h_in + 1.0, so ones mean exactly one run from zeros. A second seeding on
    // top of the first would show twos.
    EXPECT_EQ(valuesOf(*state.hState), (std::vector<double>{1, 1, 1}));
    EXPECT_EQ(manager.detectedLanguage(), "de");
    // Every reset seeds again, from the fresh state.
    manager.reset();
    state = manager.streamState();
    EXPECT_EQ(state.lastToken, 3);
    // Ones again, not twos: the reset clears the state before it seeds, so repeated resets do not
    // pile up.
    EXPECT_EQ(valuesOf(*state.cState), (std::vector<double>{1, 1, 1}));
    EXPECT_EQ(manager.detectedLanguage(), "de");
    // A code without a tag seeds nothing; the empty code looks for "<>".
    manager.setLanguage("fr");
    EXPECT_TRUE(log.hasMessage("Forced prefix: no lang-tag token for fr; skipping seed"));
    manager.setLanguage("");
    EXPECT_TRUE(log.hasMessage("Forced prefix: no lang-tag token for ; skipping seed"));
    // A missing tag leaves the stream as it was; these ones are still those of the last reset,
    // since setLanguage does not clear the state.
    EXPECT_EQ(valuesOf(*manager.streamState().hState), (std::vector<double>{1, 1, 1}));
    // Off: later resets start from the zero state.
    manager.setForcedPrefix(false);
    EXPECT_TRUE(log.hasMessage("Forced prefix disabled"));
    manager.setLanguage("de");
    manager.reset();
    // Without a seed the last token is the blank, id 4 in this set, and the language detected from
    // the earlier tag is gone too.
    EXPECT_EQ(manager.streamState().lastToken, 4);
    EXPECT_EQ(valuesOf(*manager.streamState().hState), (std::vector<double>{0, 0, 0}));
    EXPECT_FALSE(manager.detectedLanguage());
}

TEST(NemotronMultilingualLanguage, WithoutAUsableDecoderNothingIsSeeded) {
    TempDir dir;
    // Only fused models: no separate decoder, no seeding and no message.
    {
        SpeechLogCapture log;
        Manager manager;
        manager.loadModels(writeSet(dir.path() / "fused", {"encoder", "decoder_joint"}));
        manager.setForcedPrefix(true);
        manager.setLanguage("de");
        EXPECT_EQ(manager.streamState().lastToken, 4);
        // The colon in the searched text matters: "Forced prefix enabled" is logged by the switch
        // itself and must not count, while the seeding messages begin with "Forced prefix:".
        for (const auto& line : log.messages()) EXPECT_FALSE(line.starts_with("Forced prefix:")) << line;
    }
    // A decoder without "h_out": a warning, nothing changed.
    const fs::path silent = writeSet(dir.path() / "silent", {"encoder", "joint"});
    // Written by hand because writeNamedModel's decoder returns both states. This one neither
    // declares nor returns them, so its run succeeds but leaves nothing to continue from.
    writeModel(silent / "decoder.mlmodelc",
               {{"token", "int32", {1, 1}},
                {"token_length", "int32", {1}},
                {"h_in", "float32", {1, 1, 3}},
                {"c_in", "float32", {1, 1, 3}}},
               {{"decoder_out", "float32", {1, 640, 1}}},
               "    return {\"decoder_out\": torch.zeros([1, 640, 1]), \"calls\": n}\n");
    {
        SpeechLogCapture log;
        Manager manager;
        manager.loadModels(silent);
        manager.setLanguage("de");
        // The order is the reverse of the block above: the language is set while the prefix is
        // off, so turning the prefix on is what triggers the attempt.
        manager.setForcedPrefix(true);
        EXPECT_TRUE(log.hasMessage("Forced prefix: decoder did not return h_out/c_out; skipping"));
        EXPECT_EQ(manager.streamState().lastToken, 4);
        EXPECT_FALSE(manager.detectedLanguage());
    }
    // A decoder that fails: logged, and the caller goes on.
    const fs::path failing = writeSet(dir.path() / "failing", {"encoder", "joint"});
    // The assertion fires for token 3 alone, the id of "<de>", so runs on other tokens still work
    // and the failure belongs to the seeding.
    writeModel(
        failing / "decoder.mlmodelc",
        {{"token", "int32", {1, 1}},
         {"token_length", "int32", {1}},
         {"h_in", "float32", {1, 1, 3}},
         {"c_in", "float32", {1, 1, 3}}},
        {{"decoder_out", "float32", {1, 640, 1}}, {"h_out", "float32", {1, 1, 3}}, {"c_out", "float32", {1, 1, 3}}},
        "    assert int(token[0, 0].item()) != 3, \"no tags here\"\n"
        "    return {\"decoder_out\": torch.zeros([1, 640, 1]), \"h_out\": h_in, \"c_out\": c_in, \"calls\": n}\n");
    {
        SpeechLogCapture log;
        Manager manager;
        manager.loadModels(failing);
        manager.setLanguage("de");
        manager.setForcedPrefix(true);
        manager.reset();
        // The language was set while the prefix was off and so tried nothing. Turning it on fails
        // once and the reset fails again, which makes 2. Neither call may throw, or the test would
        // stop here.
        std::size_t failures = 0;
        // Matched by its beginning, since the rest is the error text of the model run.
        for (const auto& line : log.messages()) failures += line.starts_with("Forced prefix seeding failed: ") ? 1 : 0;
        EXPECT_EQ(failures, 2u) << "turning it on, and the reset";
        EXPECT_EQ(manager.streamState().lastToken, 4);
    }
}

// ---- the custom vocabulary ----------------------------------------------------------

// Pieces 0 "▁hallo", 1 "▁welt", 2 "<en>", 3 "<de>", 4 "▁kub", 5 "ernetes";
// blank 6. Every logits model scores the blank 5.0 and "▁kub" 1.0 (0.0
// right after "▁kub"); the arg-max model answers the blank.
const char* kubTokenizer =
    "{\"0\": \"\xE2\x96\x81hallo\", \"1\": \"\xE2\x96\x81welt\", \"2\": \"<en>\", \"3\": \"<de>\", \"4\": "
    "\"\xE2\x96\x81kub\", \"5\": \"ernetes\"}";

// A TorchScript fragment that expects the code before it to define tok, the last token, and leaves
// its scores in out. The 7 columns are the 6 pieces and the blank at index 6. Withholding the
// score after token 4 is what ends the emission: a biased "▁kub" would otherwise reach 5.5 again
// on the same frame.
const char* kubScores =
    "    out = torch.zeros([1, 1, 1, 7])\n"
    "    out[0, 0, 0, 6] = 5.0\n"
    "    if tok != 4:\n"
    "        out[0, 0, 0, 4] = 1.0\n";

// Writes a set like writeSet, with six pieces and scores that depend on the last token. A name
// ending in ".mlpackage" is written as a package, the others as compiled folders; a name that
// matches no branch is skipped silently, so a misspelt one shows up as a missing model.
fs::path writeKubSet(const fs::path& folder, const std::vector<std::string>& models) {
    // These values must agree with the rest of the set: 6 pieces in the tokenizer, 7 scores per
    // row, and 8 new mel frames behind the 2 carried ones, which make the encoder's 10.
    writeText(folder / "metadata.json", metadataText({{"vocab_size", 6},
                                                      {"blank_idx", 6},
                                                      {"chunk_mel_frames", 8},
                                                      {"chunk_ms", 80},
                                                      {"total_mel_frames", 10}}));
    writeText(folder / "tokenizer.json", kubTokenizer);
    const std::vector<Feature> step = {{"token", "int32", {1, 1}},
                                       {"token_length", "int32", {1}},
                                       {"h_in", "float32", {1, 1, 3}},
                                       {"c_in", "float32", {1, 1, 3}}};
    const std::vector<Feature> state = {{"h_out", "float32", {1, 1, 3}}, {"c_out", "float32", {1, 1, 3}}};
    for (const auto& name : models) {
        const bool package = name.ends_with(".mlpackage");
        // ".mlpackage" has 10 characters, so "decoder_joint.mlpackage" becomes "decoder_joint",
        // and package and compiled folder share one branch below.
        const std::string base = package ? name.substr(0, name.size() - 10) : name;
        const fs::path dir = folder / (package ? name : name + ".mlmodelc");
        if (base == "encoder") {
            // Gives a single encoded frame per chunk, all zeros, and hands the caches back
            // unchanged. The audio therefore cannot influence the scores, and what is decoded
            // depends on the last token and the bias.
            writeModel(dir,
                       {{"mel", "float32", {1, 8, 10}},
                        {"mel_length", "int32", {1}},
                        {"cache_channel", "float32", {1, 1, 2, 2}},
                        {"cache_time", "float32", {1, 1, 2, 2}},
                        {"cache_len", "int32", {1}},
                        {"prompt_id", "int32", {1}}},
                       {{"encoded", "float32", {1, 2, 1}},
                        {"encoder_proj", "float32", {1, 1, 640}},
                        {"cache_channel_out", "float32", {1, 1, 2, 2}},
                        {"cache_time_out", "float32", {1, 1, 2, 2}},
                        {"cache_len_out", "int32", {1}}},
                       "    return {\"encoded\": torch.zeros([1, 2, 1]), \"encoder_proj\": torch.zeros([1, 1, 640]),\n"
                       "            \"cache_channel_out\": cache_channel, \"cache_time_out\": cache_time,\n"
                       "            \"cache_len_out\": cache_len, \"calls\": n}\n");
        } else if (base == "decoder_joint" || base == "decoder_joint_argmax") {
            auto inputs = step;
            inputs.emplace_back("encoder", "float32", std::vector<std::int64_t>{1, 2, 1});
            const bool argmax = base == "decoder_joint_argmax";
            std::vector<Feature> outputs = {argmax ? Feature{"token_id", "int32", {1}}
                                                   : Feature{"logits", "float32", {1, 1, 1, 7}}};
            outputs.insert(outputs.end(), state.begin(), state.end());
            // The arg-max form answers 6, the blank, whatever the token. With no scores in its
            // output there is nothing a bias could be added to, which the fetching test below
            // relies on.
            writeModel(dir, inputs, outputs,
                       argmax ? "    return {\"token_id\": torch.zeros([1]).int() + 6, \"h_out\": h_in + 1.0, "
                                "\"c_out\": c_in + 1.0, \"calls\": n}\n"
                              : std::string("    tok = int(token[0, 0].item())\n") + kubScores +
                                    "    return {\"logits\": out, \"h_out\": h_in + 1.0, \"c_out\": c_in + 1.0, "
                                    "\"calls\": n}\n");
        } else if (base == "decoder") {
            auto outputs = state;
            outputs.insert(outputs.begin(), {"decoder_out", "float32", {1, 640, 1}});
            // The joint takes no token, so the decoder writes the token id into the first value of
            // its output, where the batched joint reads it back as tok. The two bodies must keep
            // to the same position.
            writeModel(
                dir, step, outputs,
                "    out = torch.zeros([1, 640, 1])\n"
                "    out[0, 0, 0] = token[0, 0].float()\n"
                "    return {\"decoder_out\": out, \"h_out\": h_in + 1.0, \"c_out\": c_in + 1.0, \"calls\": n}\n");
        } else if (base == "joint_noencproj_batched") {
            // Applies the rule of kubScores to each of its two rows, so the speculative search
            // sees the same scores as the step models and both must reach the same text.
            writeModel(dir, {{"encoder_proj", "float32", {1, 2, 640}}, {"decoder", "float32", {1, 640, 1}}},
                       {{"logits", "float32", {1, 2, 1, 7}}},
                       "    tok = int(decoder[0, 0, 0].item())\n"
                       "    rows = torch.zeros([1, 2, 1, 7])\n"
                       "    for r in range(2):\n"
                       "        rows[0, r, 0, 6] = 5.0\n"
                       "        if tok != 4:\n"
                       "            rows[0, r, 0, 4] = 1.0\n"
                       "    return {\"logits\": rows, \"calls\": n}\n");
        }
    }
    return folder;
}

// One chunk of loud audio through MANAGER, then the finished text.
std::string decodeOneChunk(Manager& manager) {
    // 1280 samples are 80 ms at 16 kHz, exactly the set's chunk_ms, so one chunk is decoded.
    // finish() leaves the manager ready for another utterance, which lets the tests call this
    // repeatedly on one manager.
    manager.process(std::vector<float>(1280, 0.2f));
    return manager.finish();
}

TEST(NemotronMultilingualVocabulary, ATermsPieceDisplacesTheBlankInGreedyAndSpeculativeSearch) {
    TempDir dir;
    // The second set adds the separate decoder and the batched joint for the speculation, and
    // keeps decoder_joint for the step-by-step drain once a window holds something other than
    // blanks.
    for (const auto& [label, models] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"B1", {"encoder", "decoder_joint"}},
             {"speculative with a B1 drain", {"encoder", "decoder", "decoder_joint", "joint_noencproj_batched"}}}) {
        SCOPED_TRACE(label);
        const auto folder = writeKubSet(dir.path() / label, models);
        Manager manager;
        manager.loadModels(folder);
        // The baseline without a bias: the blank's 5.0 beats 1.0, so any text later on comes from
        // the bias.
        EXPECT_EQ(decodeOneChunk(manager), "");
        manager.setCustomVocabulary({CustomVocabularyTerm("Kubernetes")});
        ASSERT_TRUE(manager.hasVocabularyBias());
        // Blank at 5.0 loses to "▁kub" at 1.0 + 4.5; after it, neither "▁kub"
        // nor "ernetes" (0.0 + 4.5) beats the blank.
        EXPECT_EQ(decodeOneChunk(manager), "kub");
        const auto stats = manager.statistics();
        if (label != "B1") {
            // The unbiased utterance before had blanks throughout, so the single hit is the window
            // in which the bias lifted "▁kub" over the blank.
            EXPECT_EQ(stats.specWindowsHitNonBlank, 1);
        }
        // finish() forgot the match: the next utterance starts afresh.
        EXPECT_EQ(manager.vocabularyCandidates(), (std::vector<NemotronVocabularyBias::Candidate>{{4, 4.5f}}));
        // An empty list removes the bias, and the same audio gives no text again.
        manager.setCustomVocabulary({});
        EXPECT_FALSE(manager.hasVocabularyBias());
        EXPECT_EQ(decodeOneChunk(manager), "");
    }
}

TEST(NemotronMultilingualVocabulary, WithOnlyTheArgMaxModelTheBiasFetchesDecoderJoint) {
    TempDir dir;
    {
        // decoder_joint only as a package: loading prefers the arg-max model;
        // the bias compiles and loads the other, and keeps it when cleared.
        const auto folder =
            writeKubSet(dir.path() / "fetch", {"encoder", "decoder_joint_argmax", "decoder_joint.mlpackage"});
        SpeechLogCapture log;
        Manager manager;
        manager.loadModels(folder);
        // The rest of the block means nothing if loading already took decoder_joint, hence an
        // assertion that stops the test.
        ASSERT_FALSE(manager.models().decoderJoint);
        EXPECT_EQ(decodeOneChunk(manager), "");
        manager.setCustomVocabulary({CustomVocabularyTerm("Kubernetes")});
        EXPECT_TRUE(log.hasMessage(
            "Loaded decoder_joint for custom vocabulary \xE2\x80\x94 the fused-argmax (B2) path exposes no logits, so "
            "biased decoding uses B1"));
        EXPECT_TRUE(log.hasMessage(
            "Custom vocabulary active: preferring the logits-producing step decoder over the fused-argmax "
            "(decoder_joint_argmax) asset so emissions can be biased"));
        ASSERT_TRUE(manager.models().decoderJoint);
        // The package is compiled into the set's own folder, beside the source.
        EXPECT_TRUE(fs::exists(folder / "decoder_joint.mlmodelc"));
        const auto argmax = manager.models().decoderJointArgmax;
        // With R the count returned here, the probe leaves R + 1. If the biased decoding stays
        // away from this model, the next probe returns R + 1 and leaves R + 2; one arg-max run
        // after clearing then makes the last probe return at least R + 3.
        const double argmaxRuns = runsOf(argmax);
        EXPECT_EQ(decodeOneChunk(manager), "kub");
        EXPECT_EQ(runsOf(argmax), argmaxRuns + 1) << "the arg-max model did not run";
        manager.setCustomVocabulary({});
        // Clearing the bias does not unload the fetched model; it just stops being preferred.
        EXPECT_TRUE(manager.models().decoderJoint);
        EXPECT_EQ(decodeOneChunk(manager), "");
        EXPECT_GT(runsOf(argmax), argmaxRuns + 2) << "B2 again without a bias";
    }
    {
        // Nothing to fetch: no bias, said at error level.
        SpeechLogCapture log;
        Manager manager;
        manager.loadModels(writeKubSet(dir.path() / "none", {"encoder", "decoder_joint_argmax"}));
        manager.setCustomVocabulary({CustomVocabularyTerm("Kubernetes")});
        EXPECT_FALSE(manager.hasVocabularyBias());
        EXPECT_TRUE(log.hasMessage(
            "Custom vocabulary requires a logits-producing step decoder, but only the fused-argmax "
            "(decoder_joint_argmax) asset is loaded. Vocabulary biasing is DISABLED. Ship the decoder_joint_noencproj "
            "or decoder_joint asset to enable it."));
        // Decoding still works through the arg-max model; the terms have no effect.
        EXPECT_EQ(decodeOneChunk(manager), "");
    }
}

TEST(NemotronMultilingualVocabulary, TermsAreGuardedAndReportedAndWaitForALoad) {
    TempDir dir;
    SpeechLogCapture log;
    Manager manager;
    // Set before loading: kept, and built by the load.
    manager.setCustomVocabulary({CustomVocabularyTerm("Kubernetes", 9.0f), CustomVocabularyTerm("kubectl", 7.5f),
                                 CustomVocabularyTerm("Kubota", 6.0f)});
    // Without a tokenizer there are no pieces to match, so the terms wait and no bias exists yet.
    EXPECT_FALSE(manager.hasVocabularyBias());
    manager.loadModels(writeKubSet(dir.path() / "set", {"encoder", "decoder_joint"}));
    EXPECT_TRUE(manager.hasVocabularyBias());
    // 9.0 and 7.5 are above the limit and count as the 2 terms; 6.0 lies exactly on it and is
    // kept.
    EXPECT_TRUE(log.hasMessage(
        "Custom vocabulary: 2 term(s) with weight > 6.0 use the 4.5 default instead (a weight that large is a CTC "
        "rescoring value, not a per-token logit bonus)"));
    // Terms that share a first piece give one candidate. "Kubernetes" brings its reduced 4.5 and
    // "Kubota" its 6.0, and the larger weight stands.
    EXPECT_EQ(manager.vocabularyCandidates(), (std::vector<NemotronVocabularyBias::Candidate>{{4, 6.0f}}));
    manager.setCustomVocabulary({CustomVocabularyTerm("AI")});
    // The new list replaces the old one even when nothing in it is usable: the two-letter term is
    // dropped and the earlier bias does not survive.
    EXPECT_FALSE(manager.hasVocabularyBias());
    EXPECT_TRUE(log.hasMessage("Custom vocabulary: no usable terms after length/weight guards"));
    // Through the front, with aliases.
    MultilingualStreamingRecognizer recognizer;
    recognizer.loadFrom(writeKubSet(dir.path() / "front", {"encoder", "decoder_joint"}));
    // No piece spells the start of "k8s", so the match has to come from the alias. The missing
    // weight falls back to the default, which must exceed 4.0 to lift 1.0 over the blank's 5.0.
    recognizer.setCustomVocabulary({{"k8s", std::nullopt, {"Kubernetes"}}});
    recognizer.push(std::vector<float>(1280, 0.2f));
    // The text is what the pieces spell; the alias is not rewritten to its term here.
    EXPECT_EQ(recognizer.finish().text, "kub");
}

// ---- the trace, in a child ----------------------------------------------------------

TEST(NemotronMultilingualVocabularyChild, Run) {
    // The variable marks a run started by the parent test below. In an ordinary run of the whole
    // program it is unset and the test skips.
    const char* folder = std::getenv("VD_NEMOTRON_BIAS_FOLDER");
    if (folder == nullptr) GTEST_SKIP() << "run by NemotronMultilingualVocabulary in a child process";
    Manager manager;
    manager.loadModels(folder);
    manager.setCustomVocabulary({CustomVocabularyTerm("Kubernetes")});
    // The parent must set this variable together with the folder. The temporary stream closes at
    // the end of the statement, so the text is on disk before the process ends.
    std::ofstream(std::getenv("VD_NEMOTRON_BIAS_OUT")) << decodeOneChunk(manager);
}

// Starts this same test program again with the switch in its environment, so the child's standard
// error can be compared byte for byte without output from other tests.
TEST(NemotronMultilingualVocabulary, WithTheSwitchOnAFlipIsOneLineOnStandardError) {
    TempDir dir;
    const auto folder = writeKubSet(dir.path() / "set", {"encoder", "decoder_joint"});
    // The trace shows the scores before the bias, 1.0 and not the 5.5 that won. "0" must count as
    // off, not merely as a variable that is present.
    for (const auto& [value, expected] : std::vector<std::pair<std::string, std::string>>{
             {"1", "bias-flip: '<blank>'(5.0) -> '\xE2\x96\x81kub'(1.0)\n"}, {"0", ""}}) {
        SCOPED_TRACE(value);
        const fs::path out = dir.path() / "text.txt";
        const fs::path err = dir.path() / "stderr.txt";
        // The executable's link is resolved here because inside the shell /proc/self would name
        // another process. Paths stand in single quotes, so they must not contain one. Standard
        // output is discarded, which leaves the trace alone in the error file.
        const std::string command = "CORVELAUDIO_BIAS_LOG='" + value + "' VD_NEMOTRON_BIAS_FOLDER='" + folder.string() +
                                    "' VD_NEMOTRON_BIAS_OUT='" + out.string() + "' '" +
                                    fs::read_symlink("/proc/self/exe").string() +
                                    "' --gtest_filter=NemotronMultilingualVocabularyChild.Run --gtest_brief=1 "
                                    ">/dev/null 2>'" +
                                    err.string() + "'";
        // A skipped child also exits with 0; the comparison of the text below is what shows that
        // it really decoded.
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::ostringstream text, trace;
        text << std::ifstream(out).rdbuf();
        // Inserting an empty file sets the stream's fail bit, but str() still returns the empty
        // string that the "0" case expects.
        trace << std::ifstream(err).rdbuf();
        // The switch governs the trace alone: the biased text is the same with it on or off.
        EXPECT_EQ(text.str(), "kub");
        EXPECT_EQ(trace.str(), expected);
    }
}

}  // namespace
}  // namespace vd::speech
