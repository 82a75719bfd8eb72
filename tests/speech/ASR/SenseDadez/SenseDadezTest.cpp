// SenseDadez: tag extraction, CTC collapse and candidate softmax on their
// own, then whole transcriptions through tiny TorchScript models. The
// preprocessor makes one frame per 160 samples whose first value is the
// block's first sample; the encoder turns that value × 1000 into the
// frame's token id and leads with four scripted query rows.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "speech/Shared/ASRError.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CTC/CtcDecoders.hpp"
#include "speech/ASR/SenseDadez/SenseDadezManager.hpp"
#include "speech/SenseDadez.hpp"
#include <nlohmann/json.hpp>
#include <random>

#include "speech/ASR/Shared/LogitsArgmax.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/TinyModels.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;

// A piece's position here is its token id, and the tests below use the numbers directly: 0 is the
// blank, 8 and 9 spell hello and world, and the scripted query rows have twelve columns. Add new
// pieces at the end and widen those rows, or the expected ids and tags shift.
const std::vector<std::string> pieces = {"<blank>",           "<|zh|>",       "<|en|>",
                                         "<|HAPPY|>",         "<|SAD|>",      "<|Speech|>",
                                         "<|BGM|>",           "<|woitn|>",    "\xE2\x96\x81hello",
                                         "\xE2\x96\x81world", "<|nospeech|>", "<|ja|>"};

// The list index becomes the key, so entry 0 gets id 0, the id that the decoding treats as blank.
CtcVocabulary vocabularyOf(const std::vector<std::string>& list) {
    CtcVocabulary v;
    for (std::size_t i = 0; i < list.size(); ++i) v[static_cast<std::int64_t>(i)] = list[i];
    return v;
}

TEST(SenseDadezTags, SplitsTagsFromText) {
    struct Case {
        const char* raw;
        std::vector<std::string> tags;
        const char* text;
        std::optional<std::string> language;
    };
    // The language need not come from the first tag: yue wins over HAPPY before it. With BGM as
    // the only tag, BGM itself is reported, so callers can't assume a language code. The last case
    // has an empty tag name, which gives a language that is present but empty, unlike the nullopt
    // of plain words. White space around the remaining text is trimmed.
    const std::vector<Case> cases = {
        {"<|en|><|HAPPY|><|Speech|><|woitn|>hello world", {"en", "HAPPY", "Speech", "woitn"}, "hello world", "en"},
        {"<|HAPPY|><|yue|> 你好", {"HAPPY", "yue"}, "你好", "yue"},
        {"<|BGM|> music", {"BGM"}, "music", "BGM"},
        {"plain words", {}, "plain words", std::nullopt},
        // An opening with no closing mark is text.
        {"<|en|>a <|b c", {"en"}, "a <|b c", "en"},
        {"<||> x\t", {""}, "x", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        const auto split = splitSenseDadezTags(c.raw);
        EXPECT_EQ(split.tags, c.tags);
        EXPECT_EQ(split.text, c.text);
        EXPECT_EQ(split.language, c.language);
    }
}

TEST(SenseDadezTags, CollapsesRepeatsButNotAcrossBlanks) {
    // The blank between the second and third 5 keeps them apart, so 5 5 0 5 gives two fives, while
    // 7 7 with nothing between gives one.
    EXPECT_EQ(collapseCtcIds(std::vector<int>{5, 5, 0, 5, 7, 7}, 0), (std::vector<int>{5, 5, 7}));
    EXPECT_TRUE(collapseCtcIds(std::vector<int>{0, 0}, 0).empty());
}

TEST(SenseDadezTags, CandidatesAndScores) {
    const SenseDadezTagScoring::Candidates candidates(vocabularyOf(pieces));
    using C = SenseDadezTagScoring::Candidate;
    // Candidates carry the vocabulary id, which later indexes the logits row. The piece nospeech
    // counts as a language, and woitn (id 7) belongs to none of the three groups.
    EXPECT_EQ(candidates.language, (std::vector<C>{{1, "zh"}, {2, "en"}, {10, "nospeech"}, {11, "ja"}}));
    EXPECT_EQ(candidates.emotion, (std::vector<C>{{3, "HAPPY"}, {4, "SAD"}}));
    EXPECT_EQ(candidates.event, (std::vector<C>{{5, "Speech"}, {6, "BGM"}}));
    // A piece needs both marks and a known name between them: plain text, an empty name and an
    // unclosed mark all yield no candidate.
    const SenseDadezTagScoring::Candidates none(vocabularyOf({"<blank>", "a", "<||>", "<|x"}));
    EXPECT_TRUE(none.language.empty() && none.emotion.empty() && none.event.empty());

    // Equal logits keep the list's order; NaN, infinity and ids past the
    // row get no score.
    const std::vector<float> row = {0, 0, 0, 2, 2, NAN, INFINITY};
    // Only ids 3 and 4 enter the softmax. Both logits are 2, so each gets 0.5, and HAPPY stays
    // ahead because it comes first in the candidate list.
    const auto emotion = SenseDadezTagScoring::score(row, candidates.emotion);
    ASSERT_EQ(emotion.size(), 2u);
    EXPECT_EQ(emotion[0].tag, "HAPPY");
    EXPECT_FLOAT_EQ(emotion[0].probability, 0.5f);
    // The event ids 5 and 6 point at the NaN and the infinity, so no candidate is left and the
    // result is empty rather than a list of NaN scores.
    EXPECT_TRUE(SenseDadezTagScoring::score(row, candidates.event).empty());
    // The row has three values, so ids 10 and 11 drop out and only zh (logit 1) and en (logit 3)
    // are scored. The result is sorted by probability, which puts en first although zh has the
    // lower id: 1 / (1 + e^-2) is about 0.881.
    const auto language = SenseDadezTagScoring::score(std::vector<float>{0, 1, 3}, candidates.language);
    ASSERT_EQ(language.size(), 2u);
    EXPECT_EQ(language[0].tag, "en");
    EXPECT_NEAR(language[0].probability, 1.0 / (1.0 + std::exp(-2.0)), 1e-6);
    // The softmax runs over the surviving candidates only, so their probabilities sum to 1
    // whatever the rest of the row holds.
    EXPECT_NEAR(language[0].probability + language[1].probability, 1.0, 1e-6);
}

// QUERY holds the four query rows' logits, one value per vocabulary entry.
void writeModels(const fs::path& folder, const std::string& speechShapes, const std::string& query) {
    namespace t = vd::ml::test;
    // Dividing by 32768 means the waveform has to arrive in 16-bit scale: a clip sample of 0.008
    // must come in as 262.144 to leave as 0.008. The integer division drops a partial last block,
    // and the 559 zeros fill the feature width up to the 560 that the encoder declares.
    t::saveModule(folder / "SenseDadezPreprocessor.mlmodelc" / "model.pt", R"(
def forward(self, waveform: Tensor) -> Dict[str, Tensor]:
    frames = waveform.size(1) // 160
    firsts = waveform[0, 0:frames * 160:160] / 32768.0
    return {"features": torch.cat([firsts.reshape([1, frames, 1]), torch.zeros([1, frames, 559])], 2)}
)");
    t::writeMetadata(folder / "SenseDadezPreprocessor.mlmodelc",
                     R"({"inputs": [{"name": "waveform", "dataType": "float32", "shape": [1, -1]}]})");
    // Each frame becomes a one-hot row of height 10 at its id, so the greedy choice is certain. A
    // frame of zeros means id 0, the blank, and adds no text. The vocabulary width is taken from
    // the query's columns, and the lengths, language and textnorm inputs do not affect the output.
    t::saveModule(folder / "SenseDadezSmall.mlmodelc" / "model.pt", R"(
def forward(self, speech: Tensor, speech_lengths: Tensor, language: Tensor, textnorm: Tensor) -> Dict[str, Tensor]:
    query = torch.tensor()" + query + R"().reshape([1, 4, -1])
    v = query.size(2)
    ids = torch.round(speech[0, :, 0] * 1000.0).long()
    frames = (torch.arange(v).reshape([1, 1, -1]) == ids.reshape([1, -1, 1])).float() * 10.0
    return {"ctc_logits": torch.cat([query, frames], 1)}
)");
    // The speechShapes text is spliced in right after the shape entry, so it must be empty or
    // start with a comma to keep the JSON valid.
    t::writeMetadata(folder / "SenseDadezSmall.mlmodelc",
                     R"({"inputs": [{"name": "speech", "dataType": "float32", "shape": [1, -1, 560])" + speechShapes +
                         R"(}, {"name": "speech_lengths", "dataType": "int32", "shape": [1]},
                         {"name": "language", "dataType": "int32", "shape": [1]},
                         {"name": "textnorm", "dataType": "int32", "shape": [1]}]})");
    std::string vocab = "[";
    // The size test is false only for the first piece, when the string is still just the bracket,
    // so no comma precedes it. Pieces are written without escaping and must hold no quote or
    // backslash.
    for (const auto& p : pieces) vocab += (vocab.size() > 1 ? ", \"" : "\"") + p + "\"";
    std::ofstream(folder / "vocab.json") << vocab << "]";
}

// en (over zh), HAPPY tied with SAD, Speech, woitn.
const std::string scriptedQuery =
    "[[0.0, 1.0, 3.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0],"
    " [0.0, 0.0, 0.0, 2.0, 2.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0],"
    " [0.0, 0.0, 0.0, 0.0, 0.0, 4.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0],"
    " [0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 5.0, 0.0, 0.0, 0.0, 0.0]]";

// One block of 160 samples per frame spelling token id ID (id / 1000).
std::vector<float> idSpelling(const std::vector<int>& ids) {
    std::vector<float> samples(ids.size() * 160, 0.0f);
    // Only the first sample of a block carries the id, since the preprocessor reads no other: id 8
    // is stored as 0.008 and rounds back to 8 in the encoder.
    for (std::size_t i = 0; i < ids.size(); ++i) samples[i * 160] = static_cast<float>(ids[i]) / 1000.0f;
    return samples;
}

TEST(SenseDadezManagerTest, TranscribesWithTagsAndScores) {
    vd::test::TempDir dir;
    writeModels(dir.path(), R"(, "enumeratedShapes": [[1, 600, 560], [1, 300, 560]])", scriptedQuery);
    SenseDadezManager manager(SenseDadezModels::load(dir.path()));
    // The shapes are declared as 600 then 300, and the counts must still come out ascending.
    EXPECT_EQ(manager.encoderFrameCounts(), (std::vector<int>{300, 600}));

    std::vector<int> ids(250, 0);
    // Two neighbouring frames with id 8 must collapse into a single hello; the blanks up to frame
    // 10 separate it from world.
    ids[3] = ids[4] = 8;
    ids[10] = 9;
    const auto result = manager.transcribeDetailed(idSpelling(ids));
    EXPECT_EQ(result.tags, (std::vector<std::string>{"en", "HAPPY", "Speech", "woitn"}));
    EXPECT_EQ(result.text, "hello world");
    EXPECT_EQ(result.language, "en");
    // All four language candidates are scored, also those with logit 0, because the query row is
    // as wide as the vocabulary.
    ASSERT_EQ(result.scores.language.size(), 4u);
    EXPECT_EQ(result.scores.language[0].tag, "en");
    ASSERT_TRUE(result.emotion());
    // HAPPY and SAD tie at logit 2, so both the tag and the top score depend on the earlier id
    // winning.
    EXPECT_EQ(result.emotion()->tag, "HAPPY");
    EXPECT_FLOAT_EQ(result.emotion()->probability, 0.5f);
    EXPECT_EQ(result.event()->tag, "Speech");

    // 700 frames are cut to the largest accepted count; the words past it
    // are not heard.
    vd::test::SpeechLogCapture logs;
    // The resize keeps the earlier words and adds blank frames; the extra world at frame 650 lies
    // beyond the 600 that are kept.
    ids.resize(700, 0);
    ids[650] = 9;
    EXPECT_EQ(manager.transcribe(idSpelling(ids)), "hello world");
    EXPECT_EQ(logs.count("Audio exceeds max length; truncating 700 \u2192 600 frames"), 1u);
    EXPECT_EQ(manager.transcribe(std::vector<float>{}), "");
    // A hundred samples are less than one block of 160, so there is no frame to decode, and the
    // NaN values must not turn into text or an error.
    EXPECT_EQ(manager.transcribe(std::vector<float>(100, NAN)), "");
}

TEST(SenseDadezManagerTest, FrameCountsFallBackToTheBuckets) {
    vd::test::TempDir dir;
    const std::vector<int> buckets = {128, 256, 512, 1024, 1800};
    // Neither no shape information nor a continuous range from 1 to 3000 names particular frame
    // counts, so both must lead to the fixed buckets.
    for (const std::string& shapes :
         {std::string(), std::string(R"(, "shapeRanges": [[1, 1], [1, 3000], [560, 560]])")}) {
        writeModels(dir.path(), shapes, scriptedQuery);
        SenseDadezManager manager(SenseDadezModels::load(dir.path()));
        EXPECT_EQ(manager.encoderFrameCounts(), buckets) << shapes;
    }
    // The smallest bucket that holds the frames is chosen, so 600 skips 512 and takes 1024. Beyond
    // the last bucket the answer stays at 1800, which is less than the 2000 asked for.
    EXPECT_EQ(SenseDadezConfig::pickBucket(600), 1024);
    EXPECT_EQ(SenseDadezConfig::pickBucket(2000), 1800);
}

TEST(SenseDadezModelsTest, FilesPerPrecisionAndMissingModels) {
    EXPECT_EQ(SenseDadezModels::requiredFiles(SenseDadezEncoderPrecision::int8),
              (ModelFamily::NameSet{"SenseDadezPreprocessor.mlmodelc", "SenseDadezSmall_int8.mlmodelc", "vocab.json"}));
    vd::test::TempDir dir;
    writeModels(dir.path(), "", scriptedQuery);
    try {
        // The folder holds only the encoder without a suffix, so asking for fp32 must throw.
        // Reaching the next line means that the load silently accepted something else.
        SenseDadezModels::load(dir.path(), SenseDadezEncoderPrecision::fp32);
        ADD_FAILURE() << "loaded a missing encoder";
    } catch (const ASRError& error) {
        EXPECT_TRUE(std::string(error.what()).ends_with("SenseDadez model not found: SenseDadezSmall_fp32"));
    }
    // This load succeeds on the same folder because fp16 uses the encoder name without a suffix.
    const auto models = SenseDadezModels::load(dir.path(), SenseDadezEncoderPrecision::fp16);
    EXPECT_EQ(models.preprocessor->configuration().computeUnits, vd::ml::ComputeUnits::cpuOnly);
    EXPECT_EQ(models.encoder->configuration().computeUnits, vd::ml::ComputeUnits::cpuAndNeuralEngine);
}

TEST(SenseDadezFetch, FetchesThePrecisionsFilesAndTheFrontTranscribes) {
    vd::test::FakeModelHub hub;
    vd::test::HubEnvironment env{hub};
    const fs::path root = env.home() / "models";
    {
        vd::test::TempDir dir;
        writeModels(dir.path(), "", scriptedQuery);
        // The fp32 encoder is a copy under its own name, so the repository offers both precisions
        // and the recognizer has to pick by file name.
        fs::copy(dir.path() / "SenseDadezSmall.mlmodelc", dir.path() / "SenseDadezSmall_fp32.mlmodelc",
                 fs::copy_options::recursive);
        hub.putAll(Repo(Repo::senseDadezSmall).remotePath(), vd::test::repositoryFiles(dir.path()));
    }
    SenseDadezRecognizer recognizer({.modelsRoot = root, .precision = SenseDadezRecognizer::Options::Precision::fp32});
    recognizer.prepare();
    // The test itself puts nothing below root, so finding the files here shows that prepare
    // fetched them into this folder.
    EXPECT_TRUE(SenseDadezModels::modelsExist(root / "sensevoice-small", SenseDadezEncoderPrecision::fp32));
    std::vector<int> ids(20, 0);
    ids[2] = 9;
    const auto result = recognizer.transcribeDetailed(idSpelling(ids));
    EXPECT_EQ(result.text, "world");
    EXPECT_EQ(result.language, "en");
    ASSERT_FALSE(result.eventScores.empty());
    EXPECT_EQ(result.eventScores[0].tag, "Speech");
}

// Random logits over a vocabulary of words and tags: raw text, tags, text,
// language and scores against the numpy replay.
TEST(SenseDadezReplay, MatchesTheNumpyReplay) {
    if (!vd::test::pythonHas({"numpy"})) GTEST_SKIP() << "python3 with numpy is missing";
    // The last three pieces are loose or unclosed marks. Decoding joins pieces into one string
    // before the tags are split off, so these can combine with their neighbours into tags that no
    // single piece contains, and both sides must agree on them.
    const std::vector<std::string> vocabulary = {"<blank>",
                                                 "<|zh|>",
                                                 "<|en|>",
                                                 "<|yue|>",
                                                 "<|ja|>",
                                                 "<|ko|>",
                                                 "<|nospeech|>",
                                                 "<|HAPPY|>",
                                                 "<|SAD|>",
                                                 "<|ANGRY|>",
                                                 "<|NEUTRAL|>",
                                                 "<|Speech|>",
                                                 "<|BGM|>",
                                                 "<|Laughter|>",
                                                 "<|woitn|>",
                                                 "<|withitn|>",
                                                 "\xE2\x96\x81hello",
                                                 "\xE2\x96\x81world",
                                                 "ing",
                                                 "\xE4\xBD\xA0",
                                                 "<|",
                                                 "|>",
                                                 "<|x"};
    const CtcVocabulary pieces = vocabularyOf(vocabulary);
    const SenseDadezTagScoring::Candidates candidates(pieces);
    std::mt19937 random(144);
    std::normal_distribution<float> normal(0.0f, 2.0f);
    vd::test::TempDir dir;
    nlohmann::json cases = nlohmann::json::array();
    std::vector<vd::ml::MultiArray> arrays;
    std::vector<std::int64_t> valid;
    for (int n = 0; n < 60; ++n) {
        // Every thirteenth case has just two rows, too few for the three scored query rows; the
        // others have 4 to 43.
        const std::int64_t rows = n % 13 == 0 ? 2 : 4 + static_cast<std::int64_t>(random() % 40);
        const auto width = static_cast<std::int64_t>(vocabulary.size());
        vd::ml::MultiArray logits({1, rows, width}, vd::ml::DataType::float32);
        std::vector<float> values(static_cast<std::size_t>(rows * width));
        // Every third case draws whole numbers from 0 to 3, which makes ties frequent and so
        // checks that both sides break them alike.
        for (float& v : values) v = n % 3 == 0 ? static_cast<float>(random() % 4) : normal(random);
        // Blank-heavy frames so that words and repeats both appear.
        for (std::int64_t r = 4; r < rows; ++r) {
            if (random() % 3 == 0) values[static_cast<std::size_t>(r * width)] += 6.0f;
        }
        std::copy(values.begin(), values.end(), logits.dataAs<float>());
        const fs::path file = dir.path() / ("logits" + std::to_string(n) + ".npy");
        vd::test::writeNpy(file, values, {1, rows, width});
        // The valid count is sometimes half the rows and otherwise four more than exist, to cover
        // both cutting short and clamping.
        valid.push_back(n % 4 == 0 ? rows / 2 : rows + 4);
        cases.push_back({{"logits", file.string()}, {"valid", valid.back()}});
        arrays.push_back(std::move(logits));
    }
    // The temporary stream closes at the end of this statement, so the file is complete before
    // Python opens it.
    std::ofstream(dir.path() / "cases.json") << nlohmann::json{{"vocabulary", vocabulary}, {"cases", cases}}.dump();
    vd::test::runPython(vd::test::sourceRoot() / "tests/speech/ASR/SenseDadez/reference/sensedadez_reference.py",
                        {(dir.path() / "cases.json").string(), (dir.path() / "expected.json").string()});
    std::ifstream in(dir.path() / "expected.json");
    const auto expected = nlohmann::json::parse(in);

    const auto compare = [](const std::vector<SenseDadezTagScore>& ours, const nlohmann::json& theirs) {
        // A failed assertion here leaves only the lambda; the test goes on with the next
        // comparison.
        ASSERT_EQ(ours.size(), theirs.size());
        for (std::size_t k = 0; k < ours.size(); ++k) {
            EXPECT_EQ(ours[k].tag, theirs[k][0].get<std::string>());
            EXPECT_NEAR(ours[k].probability, theirs[k][1].get<double>(), 1e-6);
        }
    };
    std::size_t tagged = 0;
    for (std::size_t i = 0; i < arrays.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        const auto& want = expected[i];
        // With 10 rows, a valid count of 14 gives 10 and one of 5 gives 5, so the argmax never
        // reads past the array.
        const std::int64_t rows = std::min(arrays[i].shape()[1], valid[i]);
        // The query rows go through the same decoding as the frames, which is how their tags end
        // up at the front of the raw text.
        const std::string raw = decodeCtcTokenIds(
            collapseCtcIds(LogitsArgmax::argmaxPerFrame(arrays[i], rows), SenseDadezConfig::blankId), pieces);
        EXPECT_EQ(raw, want["raw"].get<std::string>());
        const auto split = splitSenseDadezTags(raw);
        EXPECT_EQ(split.tags, want["tags"].get<std::vector<std::string>>());
        EXPECT_EQ(split.text, want["text"].get<std::string>());
        if (want["language"].is_null()) {
            EXPECT_FALSE(split.language);
        } else {
            EXPECT_EQ(split.language, want["language"].get<std::string>());
        }
        // The leading rows come from the whole array, not from the valid part, so scores are
        // compared even where the valid count cuts the text short. A two-row case takes the other
        // branch, where the replay must have no language scores either.
        const auto leading = LogitsArgmax::leadingRows(arrays[i], 4);
        if (leading.size() >= 3) {
            compare(SenseDadezTagScoring::score(leading[0], candidates.language), want["scores"]["language"]);
            compare(SenseDadezTagScoring::score(leading[1], candidates.emotion), want["scores"]["emotion"]);
            compare(SenseDadezTagScoring::score(leading[2], candidates.event), want["scores"]["event"]);
        } else {
            EXPECT_TRUE(want["scores"]["language"].empty());
        }
        tagged += split.tags.size();
    }
    // This guards against a hollow pass: if the random cases produced hardly any tags, the
    // comparisons above would agree on empty lists. More than one tag per case on average is
    // required.
    EXPECT_GT(tagged, arrays.size());
}

}  // namespace
}  // namespace vd::speech
