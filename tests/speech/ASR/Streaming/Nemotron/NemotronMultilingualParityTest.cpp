// The random-weight multilingual set of the real architecture
// (reference/nemotron_multilingual_parity.py), loaded every way the
// recogniser loads a set, runs as python3-torch runs the same files: each
// model on seeded inputs, and the batched joint's warm-up output kept in its
// output backing, within 1e-5 in float32 and 1e-2 in float16. Streamed
// through the recogniser, 60 s of English and German speech decodes token
// for token as the reference's streaming loop decodes it, in every
// arrangement, with the next chunk encoded ahead or not, speculative
// search on or off, in float32 from the audio alone and in float16 from
// our own mel features (which lie within 5e-4 of the reference's).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>
#include <optional>

#include "platform/ml/MultiArrayOps.hpp"
#include "speech/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"
#include "speech/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "tests/speech/ASR/Streaming/Nemotron/MultilingualFolders.hpp"
#include "tests/speech/ASR/Streaming/StreamingParity.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/TorchParity.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
using Manager = StreamingNemotronMultilingualAsrManager;
using vd::ml::DataType;
using vd::ml::MultiArray;

fs::path script() {
    return vd::test::sourceRoot() / "tests/speech/ASR/Streaming/reference/nemotron_multilingual_parity.py";
}

MultiArray arrayOf(const vd::test::NpyArray& npy) {
    const DataType type = npy.dtype == "<i4"   ? DataType::int32
                          : npy.dtype == "<f2" ? DataType::float16
                                               : DataType::float32;
    MultiArray array(npy.shape, type);
    for (std::size_t i = 0; i < npy.values.size(); ++i) array.set(static_cast<std::int64_t>(i), npy.values[i]);
    return array;
}

// The encoder as a package only, for the compiling paths.
void packageEncoder(const fs::path& set, const fs::path& folder) {
    fs::remove(folder / "encoder.mlmodelc");
    fs::create_directories(folder / "encoder.mlpackage/Data");
    fs::copy(set / "encoder.mlmodelc", folder / "encoder.mlpackage/Data/com.apple.CoreML", fs::copy_options::recursive);
}

void compare(const std::string& what, const MultiArray& ours, const vd::test::NpyArray& expected, double tolerance) {
    ASSERT_EQ(ours.shape(), expected.shape) << what;
    const auto got = vd::ml::toFloats(ours);
    if (expected.dtype.find('i') != std::string::npos) {
        EXPECT_EQ(vd::ml::toIntegers(ours), expected.integers) << what;
        return;
    }
    EXPECT_LE(vd::test::maxAbsDifference(got, expected.floats()), tolerance) << what;
}

TEST(NemotronMultilingualParity, EveryModelLoadedEveryWayRunsAsTheReference) {
    if (!vd::test::torchParityAvailable()) GTEST_SKIP() << "python3-torch and numpy are needed";
    for (const bool half : {false, true}) {
        SCOPED_TRACE(half ? "float16" : "float32");
        const double tolerance = half ? 1e-2 : 1e-5;
        vd::test::TempDir dir;
        const nlohmann::json names = {{"size", "test"}, {"half", half}, {"chunk_mel_frames", 56}};
        const fs::path set = dir.path() / "set";
        vd::test::exportTorchFolders(script(), set, names);
        const fs::path out = dir.path() / "out";
        fs::create_directories(out);
        const auto answer =
            vd::test::runTorchReference(script(), "predict", set, names, {{"outdir", out.string()}, {"seed", 3}});

        // Every way a model of the set gets loaded.
        std::map<std::string, std::vector<std::pair<std::string, std::shared_ptr<vd::ml::Model>>>> loaded;
        const auto add = [&](const std::string& way, const NemotronMultilingualModelSlots& m) {
            const std::pair<const char*, std::shared_ptr<vd::ml::Model>> slots[] = {
                {"encoder", m.encoder},
                {"decoder", m.decoder},
                {"joint", m.joint},
                {"decoder_joint", m.decoderJoint},
                {"decoder_joint_argmax", m.decoderJointArgmax},
                {"decoder_joint_noencproj", m.decoderJointNoEncProj},
                {"joint_noencproj_batched", m.jointNoEncProjBatched}};
            for (const auto& [name, model] : slots) {
                if (model) loaded[name].emplace_back(way, model);
            }
        };
        const auto shared = Manager::preloadShared(set);
        add("preload", shared.models());
        Manager adopted;
        adopted.loadFromShared(shared);
        Manager whole;
        whole.loadModels(set);
        add("load", whole.models());
        Manager projected;
        projected.loadModels(multilingual_test::subsetOf(set, dir.path() / "b3",
                                                         {"encoder", "decoder_joint_noencproj", "decoder_joint"}));
        add("load B3+B1", projected.models());
        const fs::path b1 = multilingual_test::subsetOf(set, dir.path() / "b1", {"encoder", "decoder_joint"});
        packageEncoder(set, b1);
        add("preload package", Manager::preloadShared(b1).models());
        Manager compiled;
        compiled.loadModels(b1);
        add("load compiled package", compiled.models());
        ASSERT_TRUE(fs::exists(b1 / "encoder.mlmodelc"));
        for (const char* name : {"encoder", "decoder", "joint", "decoder_joint", "decoder_joint_argmax",
                                 "decoder_joint_noencproj", "joint_noencproj_batched"}) {
            EXPECT_FALSE(loaded[name].empty()) << name;
        }

        for (const auto& c : answer.at("cases")) {
            const std::string name = c.at("case");
            const std::string model = c.at("model");
            vd::ml::DictionaryFeatureProvider inputs;
            for (const auto& input : c.at("inputs")) {
                const std::string feature = input;
                inputs.set(feature, arrayOf(vd::test::readNpy(out / (name + "." + feature + ".npy"))));
            }
            if (name == "warmup") {
                // Warm-up wrote the batched joint's logits into the
                // recogniser's own output array.
                const auto options = whole.predictionOptions().jointNoEncProjBatched;
                ASSERT_TRUE(options.has_value());
                compare("warm-up logits", options->outputBackings.at("logits"),
                        vd::test::readNpy(out / "warmup.logits.npy"), tolerance);
                continue;
            }
            for (const auto& [way, instance] : loaded[model]) {
                const auto result = instance->predict(inputs);
                for (const auto& output : c.at("outputs")) {
                    const std::string feature = output;
                    const auto ours = result.multiArray(feature);
                    ASSERT_TRUE(ours.has_value()) << model << " " << feature;
                    compare(model + "." + feature + " (" + way + ")", *ours,
                            vd::test::readNpy(out / (name + "." + feature + ".npy")), tolerance);
                }
            }
        }
        // The adopted recogniser runs with backings of its own on the same
        // models: a prediction through them gives the same logits.
        const auto joint = adopted.models().joint;
        const auto options = adopted.predictionOptions().joint;
        ASSERT_TRUE(options.has_value());
        vd::ml::DictionaryFeatureProvider jointInputs;
        for (const char* feature : {"encoder", "decoder"}) {
            jointInputs.set(feature, arrayOf(vd::test::readNpy(out / (std::string("joint.") + feature + ".npy"))));
        }
        const auto result = joint->predict(jointInputs, *options);
        EXPECT_TRUE(result.multiArray("logits")->isSame(options->outputBackings.at("logits")));
        compare("joint logits into a backing", *result.multiArray("logits"),
                vd::test::readNpy(out / "joint.logits.npy"), tolerance);
    }
}

// What the streaming parity tests need and the machine lacks ("" when
// nothing).
std::string missingForStreams() {
    if (!vd::test::torchParityAvailable()) return "python3-torch and numpy are needed";
    if (vd::test::findProgram("espeak-ng").empty() || vd::test::findProgram("sox").empty()) {
        return "espeak-ng and sox are needed";
    }
    return "";
}

// 60 s: an English and a German passage with pauses between them, over
// and again.
std::vector<float> bilingualAudio(const fs::path& folder) {
    using vd::test::streaming::samplesOf;
    const auto english = samplesOf(vd::test::espeakWrite(
        "Streaming recognition hears every chunk as it comes, and the caches carry what came before.",
        folder / "english.wav"));
    const auto german = samplesOf(vd::test::espeakWrite(
        "Die Erkennung hoert jeden Abschnitt, sobald er kommt, und der Speicher traegt das Vorherige weiter.",
        folder / "german.wav", "de"));
    std::vector<float> audio;
    while (audio.size() < 60 * 16000) {
        audio.insert(audio.end(), english.begin(), english.end());
        audio.resize(audio.size() + 24000, 0.0f);
        audio.insert(audio.end(), german.begin(), german.end());
        audio.resize(audio.size() + 40000, 0.0f);
    }
    audio.resize(60 * 16000 - 333);
    return audio;
}

struct MultilingualAnswer {
    std::vector<std::int64_t> tokens;
    std::vector<std::int64_t> timesMs;
    std::int64_t count = 0;
    std::optional<std::string> language;
    std::string text;
    std::int64_t chunks = 0;
    bool operator==(const MultilingualAnswer&) const = default;
};

std::string describeAnswer(const MultilingualAnswer& a) {
    return std::to_string(a.tokens.size()) + " timed tokens of " + std::to_string(a.count) + ", language " +
           a.language.value_or("(none)") + ", " + std::to_string(a.chunks) + " chunks, text \"" + a.text.substr(0, 80) +
           "\"";
}

MultilingualAnswer answerOf(const nlohmann::json& run) {
    MultilingualAnswer a;
    a.tokens = run.at("tokens").get<std::vector<std::int64_t>>();
    a.timesMs = run.at("times_ms").get<std::vector<std::int64_t>>();
    a.count = run.at("count");
    if (!run.at("language").is_null()) a.language = run.at("language").get<std::string>();
    a.text = run.at("text");
    a.chunks = run.at("chunks");
    return a;
}

// The mel features our extractor gives each chunk a stream of AUDIO
// decodes (every whole chunk, then the rest padded with zeros), as one
// [chunks, 128, frames] array in FILE.
void writeOurMel(const fs::path& file, const std::vector<float>& audio, std::size_t chunkSamples) {
    const auto extractor = NemotronMelExtractor::make(128);
    std::vector<float> all;
    std::vector<std::int64_t> shape;
    for (std::size_t at = 0; at < audio.size(); at += chunkSamples) {
        std::vector<float> chunk(
            audio.begin() + static_cast<std::ptrdiff_t>(at),
            audio.begin() + static_cast<std::ptrdiff_t>(std::min(audio.size(), at + chunkSamples)));
        chunk.resize(chunkSamples, 0.0f);
        const auto mel = extractor.melSpectrogram(chunk);
        shape = {static_cast<std::int64_t>(at / chunkSamples + 1), mel.shape()[1], mel.shape()[2]};
        const auto values = vd::ml::toFloats(mel);
        all.insert(all.end(), values.begin(), values.end());
    }
    vd::test::writeNpy(file, all, shape);
}

// Feeds AUDIO in blocks of two and a half chunks, then finishes. One
// intra-op thread, as the reference runs: a sum split another way may
// round another way.
MultilingualAnswer streamMultilingual(const fs::path& folder, const std::vector<float>& audio,
                                      const std::vector<CustomVocabularyTerm>& terms = {}) {
    vd::ml::ModelConfiguration oneThread;
    oneThread.threadCount = 1;
    Manager asr(oneThread);
    asr.loadModels(folder);
    if (!terms.empty()) {
        asr.setCustomVocabulary(terms);
        EXPECT_TRUE(asr.hasVocabularyBias());
    }
    const std::size_t block = static_cast<std::size_t>(asr.config().chunkSamples()) * 5 / 2;
    for (std::size_t at = 0; at < audio.size(); at += block) {
        asr.process(std::span<const float>(audio).subspan(at, std::min(block, audio.size() - at)));
    }
    const auto [text, timings] = asr.finishWithTokenTimings();
    MultilingualAnswer a;
    for (const auto& timing : timings) {
        a.tokens.push_back(timing.tokenId);
        a.timesMs.push_back(std::llround(timing.startTime * 1000.0));
    }
    const auto stats = asr.lastDecodeStats();
    a.count = stats.tokenCount;
    a.language = stats.detectedLanguage;
    a.text = text;
    a.chunks = stats.processedChunks;
    return a;
}

TEST(NemotronMultilingualParity, StreamsTokenForTokenAsTheReferenceInEveryArrangement) {
    if (const auto missing = missingForStreams(); !missing.empty()) GTEST_SKIP() << missing;
    vd::test::TempDir dir;
    const auto audio = bilingualAudio(dir.path());
    vd::test::writeNpy(dir / "audio.npy", audio, {static_cast<std::int64_t>(audio.size())});
    // Rounded to half precision for the encoder, a mel value that two
    // computations agree on to single-precision rounding may land a step
    // apart and flip a near tie of the joint; the float16 reference is
    // therefore fed our features, after they are checked against its own.
    writeOurMel(dir / "mel.npy", audio, 56 * 160);
    struct Arrangement {
        const char* label;
        std::vector<std::string> models;
        const char* greedyTwin;  // the arrangement the speculative search falls back to
    };
    const Arrangement arrangements[] = {
        {"B3+B1", {"encoder", "decoder_joint_noencproj"}, nullptr},
        {"B2", {"encoder", "decoder_joint_argmax"}, nullptr},
        {"B1", {"encoder", "decoder_joint"}, nullptr},
        {"bare", {"encoder", "decoder", "joint"}, nullptr},
        {"speculative, B2 drain",
         {"encoder", "decoder", "joint", "decoder_joint_argmax", "joint_noencproj_batched"},
         "B2"},
        {"speculative, B3+B1 drain",
         {"encoder", "decoder", "joint", "decoder_joint_noencproj", "joint_noencproj_batched"},
         "B3+B1"},
    };
    // Both references run beside our own runs.
    std::map<bool, std::future<nlohmann::json>> answers;
    std::map<bool, fs::path> sets;
    for (const bool half : {false, true}) {
        const nlohmann::json names = {{"size", "small"}, {"half", half}, {"chunk_mel_frames", 56}, {"batch_k", 4}};
        sets[half] = dir.path() / (half ? "set16" : "set32");
        vd::test::exportTorchFolders(script(), sets[half], names);
        nlohmann::json runs = nlohmann::json::array();
        for (const auto& a : arrangements) runs.push_back({{"models", a.models}, {"speculative", true}});
        nlohmann::json request = {{"audio", (dir / "audio.npy").string()}, {"runs", runs}, {"threads", 1}};
        if (half) request["mel"] = (dir / "mel.npy").string();
        answers[half] = std::async(std::launch::async, [=] {
            return vd::test::runTorchReference(script(), "stream", sets.at(half), names, request);
        });
    }
    // Our streams, six at a time: first every plain run, then those under a
    // switch (read per chunk, so set while no stream runs).
    std::map<bool, std::map<std::string, MultilingualAnswer>> ours;
    struct Run {
        bool half;
        std::string key;
        fs::path folder;
    };
    std::vector<Run> plain, noAhead, switchedOff;
    for (const bool half : {false, true}) {
        for (const auto& a : arrangements) {
            const fs::path folder = multilingual_test::subsetOf(
                sets[half], dir.path() / (std::string(half ? "h-" : "f-") + a.label), a.models);
            plain.push_back({half, a.label, folder});
            // Encoding ahead changes nothing: shown for the greedy and the
            // speculative search.
            if (std::string_view(a.label) == "B2" || (a.greedyTwin && std::string_view(a.greedyTwin) == "B2")) {
                noAhead.push_back({half, std::string(a.label) + " without the run ahead", folder});
            }
            if (a.greedyTwin) switchedOff.push_back({half, std::string(a.label) + " switched off", folder});
        }
    }
    const auto runAll = [&](const std::vector<Run>& runs) {
        std::atomic<std::size_t> next{0};
        std::vector<MultilingualAnswer> got(runs.size());
        std::vector<std::future<void>> workers;
        for (int w = 0; w < 6; ++w) {
            workers.push_back(std::async(std::launch::async, [&] {
                for (std::size_t i = next++; i < runs.size(); i = next++) {
                    got[i] = streamMultilingual(runs[i].folder, audio);
                }
            }));
        }
        for (auto& worker : workers) worker.get();
        for (std::size_t i = 0; i < runs.size(); ++i) ours[runs[i].half][runs[i].key] = got[i];
    };
    runAll(plain);
    {
        vd::test::ScopedEnv off("CORVELAUDIO_DISABLE_TRIPLE_STAGE", "1");
        runAll(noAhead);
    }
    {
        vd::test::ScopedEnv off("CORVELAUDIO_ENABLE_SMART_SPECULATIVE", "false");
        runAll(switchedOff);
    }
    for (const bool half : {false, true}) {
        SCOPED_TRACE(half ? "float16" : "float32");
        const auto& mine = ours[half];
        for (const auto& run : noAhead) {
            if (run.half != half) continue;
            const std::string label = run.key.substr(0, run.key.find(" without"));
            EXPECT_EQ(mine.at(run.key), mine.at(label)) << run.key;
        }
        const auto answer = answers[half].get();
        ASSERT_EQ(answer.size(), std::size(arrangements));
        std::map<std::string, MultilingualAnswer> reference;
        for (std::size_t i = 0; i < std::size(arrangements); ++i) {
            reference[arrangements[i].label] = answerOf(answer[i]);
        }
        if (half) {
            // Our features and the reference's own, chunk by chunk, apart by
            // single-precision rounding, which the log magnifies in quiet
            // bands (as NemotronMelExtractor.AgreesWithTorchaudio finds).
            EXPECT_LT(answer[0].at("mel_error").get<double>(), 5e-4);
        }
        // The comparison means something: words of both passages, the tag
        // the stream starts with, frames stopped at ten tokens, every chunk.
        const auto& b2 = reference.at("B2");
        EXPECT_GT(b2.tokens.size(), 100u) << describeAnswer(b2);
        EXPECT_EQ(b2.language, "de");
        EXPECT_EQ(b2.chunks, 108);
        std::size_t capped = 0;
        for (std::size_t j = 0; j + 9 < b2.timesMs.size(); ++j) capped += b2.timesMs[j] == b2.timesMs[j + 9];
        EXPECT_GT(capped, 0u);

        for (const auto& a : arrangements) {
            SCOPED_TRACE(a.label);
            const auto& expected = reference.at(a.label);
            EXPECT_EQ(mine.at(a.label), expected)
                << "ours      " << describeAnswer(mine.at(a.label)) << "\nreference " << describeAnswer(expected);
            if (a.greedyTwin) {
                // Switched off, the folder decodes greedily; the speculative
                // search found the greedy loop's tokens. (In float16 the
                // batched joint rounds its scores to half precision where the
                // arg-max model compares them in full: ties among rounded
                // scores may go another way, so there each path is held to
                // its own reference only.)
                const auto& twin = reference.at(a.greedyTwin);
                EXPECT_EQ(mine.at(std::string(a.label) + " switched off"), twin);
                if (!half) {
                    EXPECT_EQ(expected, twin);
                }
            }
        }
    }
}

TEST(NemotronMultilingualParity, BiasedDecodingGivesTheTokensOfThePythonBiasedDecoder) {
    if (const auto missing = missingForStreams(); !missing.empty()) GTEST_SKIP() << missing;
    vd::test::TempDir dir;
    const auto audio = bilingualAudio(dir.path());
    vd::test::writeNpy(dir / "audio.npy", audio, {static_cast<std::int64_t>(audio.size())});
    // Scores at half the usual scale, so the bias and the model each decide
    // some tokens. Pieces "▁p666", "▁p6" … start the terms' words.
    const nlohmann::json names = {
        {"size", "small"}, {"half", false}, {"chunk_mel_frames", 56}, {"batch_k", 4}, {"logit_scale", 4.0}};
    const fs::path set = dir.path() / "set";
    vd::test::exportTorchFolders(script(), set, names);
    const nlohmann::json termsJson = {{{"text", "p666 p669"}},
                                      {{"text", "p663p664"}, {"weight", 3.0}},
                                      {{"text", "p9 p12 p15"}, {"aliases", {"p99p100"}}}};
    const std::vector<CustomVocabularyTerm> terms = {
        CustomVocabularyTerm("p666 p669"), CustomVocabularyTerm("p663p664", 3.0f),
        CustomVocabularyTerm("p9 p12 p15", std::nullopt, std::vector<std::string>{"p99p100"})};
    const std::vector<std::string> b1 = {"encoder", "decoder_joint"};
    const std::vector<std::string> speculative = {"encoder", "decoder", "joint", "decoder_joint_noencproj",
                                                  "joint_noencproj_batched"};
    const nlohmann::json runs = {
        {{"models", b1}}, {{"models", b1}, {"terms", termsJson}}, {{"models", speculative}, {"terms", termsJson}}};
    auto reference = std::async(std::launch::async, [&] {
        return vd::test::runTorchReference(script(), "stream", set, names,
                                           {{"audio", (dir / "audio.npy").string()}, {"runs", runs}, {"threads", 1}});
    });
    const auto oursB1 = streamMultilingual(multilingual_test::subsetOf(set, dir.path() / "b1", b1), audio, terms);
    const auto oursSpeculative =
        streamMultilingual(multilingual_test::subsetOf(set, dir.path() / "spec", speculative), audio, terms);
    // With only the arg-max model loaded, the bias fetches decoder_joint
    // from the folder and decodes as B1 does.
    const auto oursFetched = streamMultilingual(
        multilingual_test::subsetOf(set, dir.path() / "b2", {"encoder", "decoder_joint_argmax", "decoder_joint"}),
        audio, terms);
    const auto answer = reference.get();
    ASSERT_EQ(answer.size(), 3u);
    const auto plain = answerOf(answer[0]);
    const auto biased = answerOf(answer[1]);
    const auto biasedSpeculative = answerOf(answer[2]);
    // The bias decides something: term pieces the plain decode never gives.
    EXPECT_NE(plain.tokens, biased.tokens);
    EXPECT_GT(std::count(biased.tokens.begin(), biased.tokens.end(), 669), 10);
    EXPECT_EQ(std::count(plain.tokens.begin(), plain.tokens.end(), 669), 0);
    EXPECT_EQ(oursB1, biased) << "ours      " << describeAnswer(oursB1) << "\nreference " << describeAnswer(biased);
    EXPECT_EQ(oursSpeculative, biasedSpeculative)
        << "ours      " << describeAnswer(oursSpeculative) << "\nreference " << describeAnswer(biasedSpeculative);
    EXPECT_EQ(oursFetched, biased);
}

}  // namespace
}  // namespace vd::speech
