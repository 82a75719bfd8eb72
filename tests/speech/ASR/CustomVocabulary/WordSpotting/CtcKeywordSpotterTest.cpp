#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>

#include "platform/ml/MultiArrayOps.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"
#include "tests/speech/ASR/CustomVocabulary/WordSpotting/WordSpottingTestSupport.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/TinyCtcModels.hpp"
#include "tests/support/TinyModels.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
using vd::test::TinyCtcOptions;

constexpr int kBlank = 7;  // the last of the 8 ids of the tiny models

CtcModels tinyModels(const TinyCtcOptions& options = {}) {
    const fs::path folder = vd::test::makeTempFolder("ctc-models-");
    vd::test::writeTinyCtcModels(folder, options);
    vd::test::writeFile(folder / "vocab.json", vd::test::ctcVocabularyJson({"<unk>", "▁a", "b", "▁c", "d", "▁e", "f"}));
    return CtcModels::loadDirect(folder, CtcModelVariant::ctc110m);
}

std::vector<int> argmaxIds(const CtcLogProbs& frames) {
    std::vector<int> ids;
    for (const auto& row : frames) {
        ids.push_back(static_cast<int>(std::max_element(row.begin(), row.end()) - row.begin()));
    }
    return ids;
}

// IDS padded with blank frames to COUNT frames.
std::vector<int> withBlanks(std::vector<int> ids, std::size_t count) {
    ids.resize(count, kBlank);
    return ids;
}

using test::errorOf;

void expectRowsNear(const CtcLogProbs& actual, const CtcLogProbs& expected);

TEST(CtcKeywordSpotter, LogSoftmaxOfARowAndTheBlankBias) {
    const CtcLogProbs rows{{0.0f, 0.0f}};
    const auto plain = CtcKeywordSpotter::applyLogSoftmax(rows, 0, 1.0f, 0.0f);
    EXPECT_NEAR(plain[0][0], -0.6931472f, 1e-6f);
    EXPECT_NEAR(plain[0][1], -0.6931472f, 1e-6f);
    const auto biased = CtcKeywordSpotter::applyLogSoftmax(rows, 0, 1.0f, 1.0f);
    EXPECT_NEAR(biased[0][0], -1.6931472f, 1e-6f);
    EXPECT_NEAR(biased[0][1], -0.6931472f, 1e-6f);
    // A higher temperature flattens; an empty row stays empty.
    const auto hot = CtcKeywordSpotter::applyLogSoftmax({{2.0f, 0.0f}, {}}, -1, 2.0f, 0.0f);
    EXPECT_NEAR(std::exp(hot[0][0]), 1.0f / (1.0f + std::exp(-1.0f)), 1e-6f);
    EXPECT_TRUE(hot[1].empty());
}

TEST(CtcKeywordSpotter, OnePassSpellsTheFramesAndTrimsThePadding) {
    const CtcKeywordSpotter spotter(tinyModels(), kBlank);
    // 16,000 samples: the model sees 240,000, the frames covering the clip
    // stay (13 of 188; the last one half clip, half padding).
    const std::vector<int> ids = withBlanks({1, 2, 7, 3}, 12);
    auto audio = vd::test::ctcSpellingAudio(ids);
    audio.resize(16000, static_cast<float>(kBlank));
    const auto result = spotter.computeLogProbs(audio);
    EXPECT_EQ(result.totalFrames, 13);
    EXPECT_EQ(result.audioSamplesUsed, 16000);
    EXPECT_DOUBLE_EQ(result.frameDuration, 16000.0 / 13.0 / 16000.0);
    auto found = argmaxIds(result.logProbs);
    found.resize(12);
    EXPECT_EQ(found, ids);
    // Each frame is a distribution.
    for (const auto& row : result.logProbs) {
        float sum = 0;
        for (const float v : row) sum += std::exp(v);
        EXPECT_NEAR(sum, 1.0f, 1e-5f);
    }
}

TEST(CtcKeywordSpotter, FifteenSecondsTakeOnePassAndOneSampleMoreTakesTwoChunks) {
    const CtcKeywordSpotter spotter(tinyModels(), kBlank);
    const std::vector<float> whole(240000, static_cast<float>(kBlank));
    const auto single = spotter.computeLogProbs(whole);
    EXPECT_EQ(single.totalFrames, 188);
    EXPECT_EQ(single.audioSamplesUsed, 240000);

    std::vector<float> longer = whole;
    longer.push_back(static_cast<float>(kBlank));
    const auto chunked = spotter.computeLogProbs(longer);
    // 240,001 samples are 188 frames: the second chunk starts at frame 162,
    // its first 25 frames are averaged with the first chunk's, its 26th
    // replaces the first chunk's last (half padding).
    EXPECT_EQ(chunked.totalFrames, 188);
    EXPECT_EQ(chunked.audioSamplesUsed, 240001);
    EXPECT_DOUBLE_EQ(chunked.frameDuration, single.frameDuration);
}

TEST(CtcKeywordSpotter, LongAudioKeepsEveryFrameOnTheClipsGridAcrossTheSeams) {
    const CtcKeywordSpotter spotter(tinyModels(), kBlank);
    // 500,000 samples: chunks from 0, 207,360 and 414,720. Ids alternate
    // frame by frame, so a frame read half off the grid (a chunk started
    // between frames, or a chunk's last frame half padding) mixes two
    // neighbours into the id between them, and one frame repeated or lost
    // at a seam puts every later frame out of step.
    std::vector<int> ids(391);
    for (std::size_t f = 0; f < ids.size(); ++f) ids[f] = f % 2 ? 5 : 1;
    ids[170] = 2;  // in the first seam
    ids[337] = 4;  // in the second
    auto audio = vd::test::ctcSpellingAudio(ids);
    audio.resize(500000);
    const auto result = spotter.computeLogProbs(audio);
    EXPECT_EQ(result.audioSamplesUsed, 500000);
    EXPECT_EQ(result.totalFrames, 391);  // 390.6 frames of audio
    auto found = argmaxIds(result.logProbs);
    found.resize(390);  // the last frame is part silence
    ids.resize(390);
    for (std::size_t f = 0; f < 390; ++f) EXPECT_EQ(found[f], ids[f]) << "frame " << f;
}

// Frames of 3 ids (2 is the blank) spelled by a string: 'x' and 'y' spike
// their id at 0.9, '.' is the blank at 0.9.
CtcLogProbs spikes(const std::string& spelling) {
    CtcLogProbs frames;
    for (const char c : spelling) {
        std::vector<float> p{0.05f, 0.05f, 0.05f};
        p[c == 'x' ? 0 : c == 'y' ? 1 : 2] = 0.9f;
        for (auto& v : p) v = std::log(v);
        frames.push_back(p);
    }
    return frames;
}

// The ids a greedy decoder reads: runs collapsed, blanks left out.
std::vector<int> greedyIds(const CtcLogProbs& frames, int blank) {
    std::vector<int> ids;
    int previous = -1;
    for (const int id : argmaxIds(frames)) {
        if (id != previous && id != blank) ids.push_back(id);
        previous = id;
    }
    return ids;
}

TEST(CtcKeywordSpotter, ASeamIsJoinedBetweenTokensBothChunksHeard) {
    // The later chunk, short of left context, hears each token two frames
    // after the earlier one. Averaged, or cut between a token's two copies,
    // the token is heard twice or lost.
    struct Case {
        const char* what;
        const char* merged;  // the earlier chunk's frames from frame 4 on are shared
        const char* later;   // starts at frame 4
        std::vector<int> ids;
    };
    const Case cases[] = {
        {"a token on each side of a pause", "....x.......y..", "..x.......y...x", {0, 1, 0}},
        {"two tokens close together, then a longer pause", "....x..x........", "..x..x......y", {0, 0, 1}},
        {"tokens closer than the drift: no pause is long enough, the cut falls between two tokens both heard",
         "....x..y..x..y...", "..x..y..x..y..", {0, 1, 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CtcLogProbs merged = spikes(c.merged);
        const CtcLogProbs later = spikes(c.later);
        CtcKeywordSpotter::joinChunkFrames(merged, later, 4, 2);
        EXPECT_EQ(merged.size(), 4 + later.size());
        EXPECT_EQ(greedyIds(merged, 2), c.ids);
    }
    // No frame where both chunks hear silence: the shared frames are averaged.
    CtcLogProbs merged = spikes("..xyxy");
    CtcLogProbs averaged = merged;
    const CtcLogProbs later = spikes("yxyxy");
    CtcKeywordSpotter::joinChunkFrames(merged, later, 2, 2);
    CtcKeywordSpotter::mergeChunkFrames(averaged, later, 4);
    expectRowsNear(merged, averaged);
}

// Frames spelled one word piece per frame ("." the blank, the id after the
// last piece): the piece at 0.9, the rest sharing what is left.
CtcLogProbs piecesByFrame(const std::string& spelling, const std::vector<std::string>& pieces) {
    const auto blank = pieces.size();
    CtcLogProbs frames;
    std::istringstream words(spelling);
    for (std::string word; words >> word;) {
        const auto found = std::find(pieces.begin(), pieces.end(), word);
        EXPECT_TRUE(word == "." || found != pieces.end()) << word;
        const auto id = word == "." ? blank : static_cast<std::size_t>(found - pieces.begin());
        std::vector<float> row(blank + 1, std::log(0.1f / static_cast<float>(blank)));
        row[id] = std::log(0.9f);
        frames.push_back(std::move(row));
    }
    return frames;
}

TEST(CtcKeywordSpotter, ASeamKeepsOnceAWordBothChunksHeardWhenTheLaterHearsItLaterThanTheGapsBetweenWords) {
    // Two seams of a 113 s passage read by the real 0.6b checkpoint, each
    // frame's winner as it gave them. The later chunk starts mid-word and
    // hears every piece 2-5 frames after the earlier chunk, more than the
    // 1-3 frames between pieces, so no one frame lies after a piece and
    // before the next in both chunks, and the only frames both hear as
    // silence sit where the chunks are a piece apart: cut there, the
    // passage read "today day the festival" and "the old old pier".
    struct Case {
        const char* what;
        std::vector<std::string> pieces;
        const char* merged;  // two frames before the later chunk's first
        const char* later;
        const char* read;
    };
    const Case cases[] = {
        {"today the festival lasts three days and",
         {"church", "today", "the", "f", "est", "iv", "al", "last", "s", "three", "day", "and"},
         "church . today . . . the f . est iv . al . last . . s . . three . . day . s .",
         ". . . . . day . the f est . iv . al . last . . s . . three . . . day . . s . . and .",
         "church today the f est iv al last s three day s and"},
        {"from the lighthouse to the old pier and back",
         {"crews", "from", "the", "light", "h", "ouse", "to", "old", "p", "i", "er", "and", "back"},
         "crews . from . the light . . h ouse . to . the old . . p i er er and . back . . .",
         ". . . . . the light . h . ouse . to the . old . . p i i er . and . . back . . . . . .",
         "crews from the light h ouse to the old p i er and back"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CtcLogProbs merged = piecesByFrame(c.merged, c.pieces);
        const CtcLogProbs later = piecesByFrame(c.later, c.pieces);
        ASSERT_EQ(merged.size(), 27u);
        CtcKeywordSpotter::joinChunkFrames(merged, later, 2, static_cast<int>(c.pieces.size()));
        // Every frame stays on the clip's grid.
        EXPECT_EQ(merged.size(), 2 + later.size());
        std::string read;
        for (const int id : greedyIds(merged, static_cast<int>(c.pieces.size())))
            read += (read.empty() ? "" : " ") + c.pieces[static_cast<std::size_t>(id)];
        EXPECT_EQ(read, c.read);
    }
}

TEST(CtcKeywordSpotter, EveryDeclaredLayoutReadsTheSame) {
    struct Case {
        const char* name;
        TinyCtcOptions options;
    };
    std::vector<Case> cases = {{"plain", {}}};
    TinyCtcOptions o;
    o.twoDimensionalAudio = true;
    cases.push_back({"two-dimensional audio", o});
    o = {};
    o.float16Audio = true;
    cases.push_back({"float16 audio", o});
    o = {};
    o.rank4Features = true;
    cases.push_back({"rank-4 features", o});
    o = {};
    o.melLength = false;
    cases.push_back({"no mel_length", o});
    o = {};
    o.rank4Output = true;
    cases.push_back({"rank-4 output", o});
    o = {};
    o.postSoftmaxOutput = true;
    cases.push_back({"post-softmax output", o});
    o = {};
    o.float16Output = true;
    cases.push_back({"float16 output", o});

    const std::vector<int> ids = withBlanks({1, 2, 7, 3, 3, 4}, 20);
    auto audio = vd::test::ctcSpellingAudio(ids);
    audio.resize(25600, static_cast<float>(kBlank));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CtcKeywordSpotter spotter(tinyModels(c.options), kBlank);
        const auto result = spotter.computeLogProbs(audio);
        ASSERT_EQ(result.totalFrames, 21);
        auto found = argmaxIds(result.logProbs);
        found.resize(20);
        EXPECT_EQ(found, ids);
    }
}

// A model folder whose module is SOURCE (inputs undeclared).
std::shared_ptr<vd::ml::Model> scriptedModel(const std::string& source) {
    const fs::path folder = vd::test::makeTempFolder("scripted-") / "Model.mlmodelc";
    vd::ml::test::saveModule(folder / "model.pt", source);
    return vd::ml::loadModel(folder);
}

TEST(CtcKeywordSpotter, ModelsThatBreakTheContractFailWithTheirMessage) {
    const CtcModels good = tinyModels();
    const auto melOf = [](const std::string& outputs) {
        return scriptedModel(
            "def forward(self, audio: Tensor, audio_length: Tensor) -> Dict[str, Tensor]:\n"
            "    return " +
            outputs + "\n");
    };
    const auto encoderOf = [](const std::string& outputs) {
        return scriptedModel(
            "def forward(self, melspectrogram_features: Tensor, mel_length: Tensor, input_1: Tensor) -> "
            "Dict[str, Tensor]:\n    return " +
            outputs + "\n");
    };
    struct Case {
        const char* name;
        std::shared_ptr<vd::ml::Model> mel;
        std::shared_ptr<vd::ml::Model> encoder;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"no features", melOf(R"({"other": torch.zeros([1])})"), good.encoder,
         "ASR processing failed: Missing melspectrogram_features from CTC MelSpectrogram model"},
        {"zero mel length",
         melOf(R"({"melspectrogram_features": torch.zeros([1, 1, 4]), "mel_length": torch.zeros([1])})"), good.encoder,
         "ASR processing failed: Invalid mel_length for CTC encoder input"},
        {"no head output", good.melSpectrogram, encoderOf(R"({"other": torch.zeros([1, 2, 3])})"),
         "ASR processing failed: Missing CTC head output from encoder model (expected ctc_head_raw_output or "
         "ctc_head_output)"},
        {"rank 2", good.melSpectrogram, encoderOf(R"({"ctc_head_raw_output": torch.zeros([5, 8])})"),
         "ASR processing failed: Unexpected CTC output rank: [5, 8]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CtcModels models = good;
        models.melSpectrogram = c.mel;
        models.encoder = c.encoder;
        const CtcKeywordSpotter spotter(models, kBlank);
        EXPECT_EQ(errorOf([&] { spotter.computeLogProbs(std::vector<float>(3000, 1.0f)); }), c.message);
    }
    // Zero-sized axes are no error: no frames, no frame duration.
    CtcModels empty = good;
    empty.encoder = encoderOf(R"({"ctc_head_raw_output": torch.zeros([1, 0, 8])})");
    const auto none = CtcKeywordSpotter(empty, kBlank).computeLogProbs(std::vector<float>(3000, 1.0f));
    EXPECT_EQ(none.totalFrames, 0);
    EXPECT_EQ(none.frameDuration, 0.0);
}

TEST(CtcKeywordSpotter, ACancelledTokenStopsBeforeTheNextRun) {
    const CtcKeywordSpotter spotter(tinyModels(), kBlank);
    vd::exec::CancelToken cancel;
    cancel.cancel();
    EXPECT_THROW(spotter.computeLogProbs(std::vector<float>(300000, 1.0f), cancel), vd::exec::CancelledError);
}

CustomVocabularyContext vocabularyOf(std::vector<CustomVocabularyTerm> terms, int minTermLength = 3) {
    CustomVocabularyContext vocabulary;
    vocabulary.terms = std::move(terms);
    vocabulary.minTermLength = minTermLength;
    return vocabulary;
}

TEST(CtcKeywordSpotter, SpotsTermsInAudioWithScoresAndTimes) {
    const CtcKeywordSpotter spotter(tinyModels(), kBlank);
    // Frames: blanks, then a c (ids 1, 3) at frames 5 and 6, blanks, then
    // e f (5, 6) at frames 12 and 13.
    std::vector<int> ids(20, kBlank);
    ids[5] = 1;
    ids[6] = 3;
    ids[12] = 5;
    ids[13] = 6;
    const auto audio = vd::test::ctcSpellingAudio(ids);
    const auto vocabulary = vocabularyOf({
        CustomVocabularyTerm("ac term", std::nullopt, std::nullopt, std::nullopt, std::vector<int>{1, 3}),
        CustomVocabularyTerm("ef term", std::nullopt, std::nullopt, std::vector<int>{5, 6}),
        // Too short to be spotted, whatever its ids.
        CustomVocabularyTerm("ac", std::nullopt, std::nullopt, std::nullopt, std::vector<int>{1, 3}),
        // Empty CTC ids do not fall back on the other ids.
        CustomVocabularyTerm("empty", std::nullopt, std::nullopt, std::vector<int>{5, 6}, std::vector<int>{}),
        // Never in the audio.
        CustomVocabularyTerm("missing", std::nullopt, std::nullopt, std::nullopt, std::vector<int>{2, 4}),
    });
    const auto result = spotter.spotKeywordsWithLogProbs(audio, vocabulary, -5.0f);
    ASSERT_EQ(result.detections.size(), 2u);
    // The 20 frames of the clip and the one that covers its last samples.
    EXPECT_EQ(result.totalFrames, 21);
    const auto& ac = result.detections[0];
    EXPECT_EQ(ac.term.text(), "ac term");
    EXPECT_EQ(ac.startFrame, 5);
    EXPECT_EQ(ac.endFrame, 7);
    EXPECT_NEAR(ac.score, 0.0f, 1e-3f);
    EXPECT_EQ(ac.totalFrames, 21);
    EXPECT_DOUBLE_EQ(ac.startTime, result.frameDuration * 5);
    EXPECT_DOUBLE_EQ(ac.endTime, result.frameDuration * 7);
    EXPECT_EQ(result.detections[1].term.text(), "ef term");
    EXPECT_EQ(result.detections[1].startFrame, 12);
}

TEST(CtcKeywordSpotter, TheThresholdRelaxesPerIdBeyondTheThirdOnlyWhenGiven) {
    const CtcKeywordSpotter spotter(tinyModels(), kBlank);
    // A frame matrix where a 5-id keyword scores -11 per id: found with
    // -10 given (threshold -12), not with -10 for a 2-id keyword.
    const float perId = -11.0f;
    CtcLogProbs frames;
    for (int i = 0; i < 5; ++i) {
        std::vector<float> row(8, -40.0f);
        row[static_cast<std::size_t>(i)] = perId;
        frames.push_back(row);
    }
    const auto five = vocabularyOf(
        {CustomVocabularyTerm("five", std::nullopt, std::nullopt, std::nullopt, std::vector<int>{0, 1, 2, 3, 4})});
    const auto two =
        vocabularyOf({CustomVocabularyTerm("two", std::nullopt, std::nullopt, std::nullopt, std::vector<int>{0, 1})});
    EXPECT_EQ(spotter.spotKeywordsFromLogProbs(frames, 0.08, five, -10.0f).detections.size(), 1u);
    EXPECT_EQ(spotter.spotKeywordsFromLogProbs(frames, 0.08, five, -11.5f).detections.size(), 1u);
    EXPECT_TRUE(spotter.spotKeywordsFromLogProbs(frames, 0.08, two, -10.0f).detections.empty());
    // Without a minimum the threshold is -15 for every length.
    EXPECT_EQ(spotter.spotKeywordsFromLogProbs(frames, 0.08, two, std::nullopt).detections.size(), 1u);
    const auto times = spotter.spotKeywordsFromLogProbs(frames, 0.08, five, std::nullopt);
    ASSERT_EQ(times.detections.size(), 1u);
    EXPECT_NEAR(times.detections[0].endTime, 0.4, 1e-12);
}

TEST(CtcKeywordSpotter, EmptyAudioRunsNoModelAndNoTermsStillGiveTheFrames) {
    CtcModels none;  // no models at all: they must not be called
    const CtcKeywordSpotter idle(none, kBlank);
    const auto empty = idle.spotKeywordsWithLogProbs({}, vocabularyOf({CustomVocabularyTerm("term")}));
    EXPECT_TRUE(empty.detections.empty());
    EXPECT_TRUE(empty.logProbs.empty());
    EXPECT_EQ(empty.frameDuration, 0.0);
    EXPECT_EQ(empty.totalFrames, 0);

    const CtcKeywordSpotter spotter(tinyModels(), kBlank);
    const auto frames = spotter.spotKeywordsWithLogProbs(std::vector<float>(12800, 1.0f), vocabularyOf({}));
    EXPECT_TRUE(frames.detections.empty());
    EXPECT_EQ(frames.totalFrames, 11);
    EXPECT_EQ(frames.logProbs.size(), 11u);
    EXPECT_GT(frames.frameDuration, 0.0);
}

TEST(CtcKeywordSpotter, DebugModeLogsThePassesAndSkippedTerms) {
    vd::test::SpeechLogCapture log;
    const CtcKeywordSpotter spotter(tinyModels(), kBlank, true);
    spotter.spotKeywordsWithLogProbs(
        std::vector<float>(250000, 1.0f),
        vocabularyOf({CustomVocabularyTerm("ab", std::nullopt, std::nullopt, std::nullopt, std::vector<int>{1})}));
    EXPECT_TRUE(log.hasMessage("=== Chunked CTC Processing ==="));
    EXPECT_TRUE(log.hasMessage("Total samples: 250000 (15.62s)"));
    EXPECT_TRUE(log.hasMessage("Chunk size: 240000, overlap: 32000, stride: 207360"));
    EXPECT_TRUE(log.hasMessage("  Chunk 2/2: samples [207360-250000] = [12.96-15.62s]"));
    EXPECT_TRUE(log.hasMessage("Overlap frames averaged: 25 per boundary"));
    EXPECT_TRUE(log.hasMessage("[DEBUG] Trimming CTC frames:"));
    EXPECT_TRUE(log.hasMessage("Using output: ctc_head_raw_output (raw logits)"));
    EXPECT_TRUE(log.hasMessage("  Skipping 'ab': too short (2 < 3 chars)"));
}

void expectRowsNear(const CtcLogProbs& actual, const CtcLogProbs& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        ASSERT_EQ(actual[i].size(), expected[i].size()) << "frame " << i;
        for (std::size_t v = 0; v < actual[i].size(); ++v) {
            if (std::isinf(expected[i][v])) {
                EXPECT_TRUE(std::isinf(actual[i][v])) << "frame " << i;
            } else {
                EXPECT_NEAR(actual[i][v], expected[i][v], 1e-4f) << "frame " << i << " id " << v;
            }
        }
    }
}

TEST(CtcKeywordSpotter, LogSoftmaxAndChunkMergeMatchTheReference) {
    std::mt19937 random(42);
    std::uniform_real_distribution<float> logit(-30.0f, 30.0f);
    const auto rows = [&](int count, int width) {
        CtcLogProbs out(static_cast<std::size_t>(count));
        for (auto& row : out) {
            row.resize(static_cast<std::size_t>(width));
            for (float& v : row) v = random() % 17 == 0 ? -INFINITY : logit(random);
        }
        return out;
    };
    nlohmann::json input;
    struct Softmax {
        CtcLogProbs rows;
        float temperature;
        int blank;
        float bias;
    };
    std::vector<Softmax> softmaxCases;
    for (int i = 0; i < 6; ++i) {
        CtcLogProbs r = rows(8, 1 + static_cast<int>(random() % 40));
        for (auto& row : r) {
            for (float& v : row) {
                if (std::isinf(v)) v = -50.0f;  // raw logits are finite
            }
        }
        softmaxCases.push_back(
            {r, i % 2 ? 1.0f : 0.7f + static_cast<float>(i), static_cast<int>(random() % 45), i % 3 ? 0.0f : 1.5f});
        input["cases"].push_back({{"op", "logSoftmax"},
                                  {"rows", vd::test::jsonRows(r)},
                                  {"temperature", softmaxCases.back().temperature},
                                  {"blankId", softmaxCases.back().blank},
                                  {"blankBias", softmaxCases.back().bias}});
    }
    std::vector<std::vector<CtcLogProbs>> mergeCases;
    std::vector<std::size_t> overlaps;
    for (int i = 0; i < 6; ++i) {
        std::vector<CtcLogProbs> chunks;
        for (int c = 0; c < 4; ++c) {
            CtcLogProbs chunk = rows(static_cast<int>(random() % 12), 6);
            if (!chunk.empty() && random() % 3 == 0) chunk[0].resize(random() % 6);  // uneven and empty frames
            chunks.push_back(chunk);
        }
        mergeCases.push_back(chunks);
        overlaps.push_back(random() % 6);
        nlohmann::json encoded = nlohmann::json::array();
        for (const auto& chunk : chunks) encoded.push_back(vd::test::jsonRows(chunk));
        input["cases"].push_back({{"op", "mergeChunks"}, {"chunks", encoded}, {"overlapFrames", overlaps.back()}});
    }
    const auto output = vd::test::runPythonReference(VD_REFERENCE_DIR "/wordspotting.py", input);
    for (std::size_t i = 0; i < softmaxCases.size(); ++i) {
        SCOPED_TRACE("softmax case " + std::to_string(i));
        const auto& c = softmaxCases[i];
        expectRowsNear(CtcKeywordSpotter::applyLogSoftmax(c.rows, c.blank, c.temperature, c.bias),
                       vd::test::floatRows(output["results"][i]));
    }
    for (std::size_t i = 0; i < mergeCases.size(); ++i) {
        SCOPED_TRACE("merge case " + std::to_string(i));
        CtcLogProbs merged;
        bool first = true;
        for (auto chunk : mergeCases[i]) {
            if (chunk.empty()) continue;
            if (first) {
                merged = chunk;
                first = false;
            } else {
                CtcKeywordSpotter::mergeChunkFrames(merged, chunk, overlaps[i]);
            }
        }
        expectRowsNear(merged, vd::test::floatRows(output["results"][softmaxCases.size() + i]));
    }
}

}  // namespace
}  // namespace vd::speech
