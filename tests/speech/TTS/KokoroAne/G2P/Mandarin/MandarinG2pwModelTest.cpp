/*
 * Checks the model that picks a reading for Mandarin characters with several, from the raw scores
 * up to the front end. A scripted model stands in for the network: it returns chosen scores and
 * records its inputs, so tests can see both the answer and whether the model was run at all.
 * Scores are summed per dictionary reading, and a character gets an answer only when a reading
 * other than the default wins. Further tests cover the signature check at construction, the
 * fallback when a prediction fails, and loading a real model folder.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>

#include "platform/ml/Model.hpp"
#include "platform/ml/MultiArrayOps.hpp"
#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.hpp"
#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinG2pwModel.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/TinyModels.hpp"

using namespace vd::speech;
using Syllable = MandarinPinyinNormalizer::Syllable;
using Answers = std::map<long long, std::string>;
namespace fs = std::filesystem;

namespace {

// One character and one label per line, separated by a tab. The nine labels are all different, and
// that 9 recurs below as mask width, weight count and declared output size, so adding a label
// means changing those too.
const char* kCatalogue =
    "# 行 xing2 hang2; 得 with the Taiwan reading dai3; 长; 了\n"
    "行\tㄒㄧㄥ2\n"
    "行\tㄏㄤ2\n"
    "得\tㄉㄜ2\n"
    "得\tㄉㄞ3\n"
    "得\tㄉㄜ5\n"
    "长\tㄔㄤ2\n"
    "长\tㄓㄤ3\n"
    "了\tㄌㄜ5\n"
    "了\tㄌㄧㄠ3\n";

// A token's id is its line index from 0: [CLS] is 2, [SEP] is 3, 你 is 4 and 行 is 5. The expected
// input ids below depend on this order.
const char* kVocab = "[PAD]\n[UNK]\n[CLS]\n[SEP]\n你\n行\n得\n长\n了\n很\n";

MandarinBertTokenizer tokenizer() { return MandarinBertTokenizer(MandarinBertTokenizer::parseVocab(kVocab)); }

// A polyphone model answering from a script: the scores for each call
// given the character id, and every call's inputs kept.
class ScriptedModel : public vd::ml::Model {
public:
    struct Call {
        std::vector<std::int64_t> inputIds;
        std::vector<float> phonemeMask;
        std::int64_t charId = -1;
        std::int64_t positionId = -1;
    };
    using Scores = std::function<std::vector<float>(std::int64_t charId)>;

    // An empty input list stands for the full set of six. For labels and length, -2 leaves the
    // shape undeclared; it differs from -1 because -1 is itself passed as a declared dimension in
    // one test.
    explicit ScriptedModel(Scores scores, std::vector<std::string> inputs = {}, std::int64_t labels = -2,
                           std::int64_t length = -2, bool declaresProbs = true)
        : scores_(std::move(scores)) {
        if (inputs.empty())
            inputs = {"input_ids", "attention_mask", "token_type_ids", "phoneme_mask", "char_ids", "position_ids"};
        for (const auto& name : inputs) {
            vd::ml::FeatureDescription feature{name, vd::ml::DataType::int32, std::nullopt, {}, {}, {}};
            if (name == "input_ids" && length != -2) feature.shape = std::vector<std::int64_t>{1, length};
            description_.inputs.push_back(feature);
        }
        if (declaresProbs) {
            vd::ml::FeatureDescription probs{"probs", vd::ml::DataType::float32, std::nullopt, {}, {}, {}};
            if (labels != -2) probs.shape = std::vector<std::int64_t>{1, labels};
            description_.outputs.push_back(probs);
        }
    }

    const vd::ml::ModelDescription& description() const override { return description_; }
    const vd::ml::ModelConfiguration& configuration() const override { return configuration_; }
    vd::ml::DictionaryFeatureProvider predict(const vd::ml::FeatureProvider& inputs,
                                              const vd::ml::PredictionOptions& = {}) override {
        const auto array = [&](const char* name) { return *inputs.featureValue(name)->multiArrayValue(); };
        Call call;
        call.inputIds = vd::ml::toIntegers(array("input_ids"));
        call.phonemeMask = vd::ml::toFloats(array("phoneme_mask"));
        call.charId = vd::ml::toIntegers(array("char_ids")).at(0);
        call.positionId = vd::ml::toIntegers(array("position_ids")).at(0);
        // Recorded before the failure is thrown, so failed calls are counted too.
        calls.push_back(call);
        if (failure) throw std::runtime_error(*failure);
        const auto scores = scores_(call.charId);
        // The width follows the script, not the catalogue, so a case can return fewer scores than
        // there are labels.
        vd::ml::MultiArray out({1, static_cast<std::int64_t>(scores.size())}, vd::ml::DataType::float32);
        for (std::size_t i = 0; i < scores.size(); ++i) out.set(static_cast<std::int64_t>(i), scores[i]);
        // The description goes on declaring probs, so construction succeeds and the lack shows
        // only when a call is made.
        return vd::ml::DictionaryFeatureProvider({{omitProbs ? "logits" : "probs", out}});
    }

    // Public because tests read and change these between calls. The model is shared with the
    // object under test, so a change counts from the next prediction.
    std::vector<Call> calls;
    std::optional<std::string> failure;
    bool omitProbs = false;

private:
    Scores scores_;
    vd::ml::ModelDescription description_;
    vd::ml::ModelConfiguration configuration_;
};

// Built once, on first use, so every test sees the same label indices.
const MandarinPolyphoneCatalog& catalogue() {
    static const MandarinPolyphoneCatalog catalog(kCatalogue);
    return catalog;
}

// The index of a label in the score vector. The text must be one of the catalogue's labels.
int label(const std::string& text) {
    const auto& labels = catalogue().labels();
    return static_cast<int>(std::find(labels.begin(), labels.end(), text) - labels.begin());
}

// Scores with VALUE at each named label, 0 elsewhere.
std::vector<float> favouring(std::map<std::string, float> values) {
    std::vector<float> scores(catalogue().labels().size(), 0.0f);
    for (const auto& [text, value] : values) scores[static_cast<std::size_t>(label(text))] = value;
    return scores;
}

// Order matters to callers: the first reading becomes the character's default.
std::vector<Syllable> readings(std::initializer_list<const char*> pinyin) {
    std::vector<Syllable> out;
    for (const char* p : pinyin) out.push_back(MandarinPinyinNormalizer::normalize(p));
    return out;
}

// Keeps a second handle on the scripted model, so a test can inspect its calls after the g2pw
// object has used it.
struct Fixture {
    std::shared_ptr<ScriptedModel> model;
    std::unique_ptr<MandarinG2pwModel> g2pw;
};

Fixture fixture(std::vector<float> scores, MandarinPolyphoneCatalog catalog = catalogue(), int maxLength = 16) {
    Fixture f;
    // The same scores answer for any character; they are copied into the closure and outlive this
    // function.
    f.model = std::make_shared<ScriptedModel>([scores](std::int64_t) { return scores; });
    f.g2pw = std::make_unique<MandarinG2pwModel>(f.model, tokenizer(), std::move(catalog), maxLength);
    return f;
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

}  // namespace

// Each candidate label adds its score to the dictionary reading it spells, and the default also
// takes labels that fit no reading. With 0.9 for ㄏㄤ2 and 0.1 for ㄒㄧㄥ2 the answer is ㄏㄤ2. When the
// dictionary has "hang" without a tone, that 0.9 goes to the default instead and no answer is
// given, which tells the caller to keep its first reading.
TEST(MandarinG2pwModel, ReadingBinsChooseOnlyAmongTheDictionaryReadings) {
    const std::vector<std::string> sentence = {"很", "行"};
    const struct {
        const char* name;
        std::vector<float> scores;
        std::vector<Syllable> dict;
        Answers expected;
    } cases[] = {
        {"the other reading wins",
         favouring({{"ㄏㄤ2", 0.9f}, {"ㄒㄧㄥ2", 0.1f}}),
         readings({"xíng", "háng"}),
         {{1, "ㄏㄤ2"}}},
        {"the default wins: no answer",
         favouring({{"ㄏㄤ2", 0.1f}, {"ㄒㄧㄥ2", 0.9f}}),
         readings({"xíng", "háng"}),
         {}},
        {"NaN is ignored", favouring({{"ㄏㄤ2", kNaN}, {"ㄒㄧㄥ2", 0.1f}}), readings({"xíng", "háng"}), {}},
        {"infinity is ignored",
         favouring({{"ㄏㄤ2", 0.2f}, {"ㄒㄧㄥ2", kInf}}),
         readings({"xíng", "háng"}),
         {{1, "ㄏㄤ2"}}},
        {"a label the dictionary lacks counts for the default",
         favouring({{"ㄏㄤ2", 0.9f}, {"ㄒㄧㄥ2", 0.1f}}),
         readings({"xíng", "hang"}),
         {}},
        // Only one bin: xing2 has no dictionary reading, so every score
        // counts for the default and the model is not run.
        {"one reading in the dictionary", favouring({{"ㄒㄧㄥ2", 0.9f}}), readings({"háng"}), {}},
        // No label spells the default héng: nothing to weigh it against.
        {"no label for the default", favouring({{"ㄒㄧㄥ2", 0.9f}}), readings({"héng", "xíng"}), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = fixture(c.scores);
        // The target 1 is the index of 行 in the sentence, and both the readings and the answers
        // are keyed by it.
        EXPECT_EQ(f.g2pw->disambiguate(sentence, {1}, {{1, c.dict}}), c.expected);
    }
    auto single = fixture(favouring({{"ㄒㄧㄥ2", 0.9f}}));
    single.g2pw->disambiguate(sentence, {1}, {{1, readings({"háng"})}});
    // An empty answer alone would not show this: with one reading there is nothing to choose, so
    // the model must not be run.
    EXPECT_TRUE(single.model->calls.empty());
}

TEST(MandarinG2pwModel, EqualSumsGoToTheKeyFirstInCodePointOrder) {
    const std::vector<std::string> sentence = {"行"};
    const auto xing = *MandarinBopomofoMap::encode("xing", 2, false);
    const auto hang = *MandarinBopomofoMap::encode("hang", 2, false);
    for (const auto& dict : {readings({"xíng", "háng"}), readings({"háng", "xíng"})}) {
        auto f = fixture(favouring({{"ㄏㄤ2", 0.5f}, {"ㄒㄧㄥ2", 0.5f}}));
        // The key is the encoded Bopomofo, and comparing UTF-8 bytes gives code point order. ㄏ
        // comes before ㄒ, so háng wins the tie: with xíng as default the answer is ㄏㄤ2, with háng
        // as default there is none.
        const bool defaultFirst = (dict.front().base == "xing") == (xing < hang);
        const Answers expected =
            defaultFirst ? Answers{} : Answers{{0, dict.front().base == "xing" ? "ㄏㄤ2" : "ㄒㄧㄥ2"}};
        EXPECT_EQ(f.g2pw->disambiguate(sentence, {0}, {{0, dict}}), expected) << dict.front().base;
    }
}

TEST(MandarinG2pwModel, TaiwanLabelCountsForTheMainlandReading) {
    const std::vector<std::string> sentence = {"得"};
    const auto dict = readings({"dé", "děi", "de"});
    // ㄉㄞ3 spells none of the three readings, yet its 0.8 counts for děi and not for the default.
    // The answer is given as ㄉㄟ3, a spelling this catalogue does not contain.
    auto f = fixture(favouring({{"ㄉㄞ3", 0.8f}, {"ㄉㄜ2", 0.1f}}));
    EXPECT_EQ(f.g2pw->disambiguate(sentence, {0}, {{0, dict}}), (Answers{{0, "ㄉㄟ3"}}));

    // A mainland label of the catalogue keeps its own spelling for the bin.
    const MandarinPolyphoneCatalog marked("得\tㄉㄜ2\n得\tㄉㄟˇ\n得\tㄉㄞ3\n");
    // Sized by this three-label catalogue; favouring would use the indices of the shared one. The
    // děi bin gets 0.1 + 0.8 against 0.1 for dé.
    std::vector<float> scores(marked.labels().size(), 0.0f);
    for (std::size_t i = 0; i < scores.size(); ++i) scores[i] = marked.labels()[i] == "ㄉㄞ3" ? 0.8f : 0.1f;
    auto g = fixture(scores, marked);
    EXPECT_EQ(g.g2pw->disambiguate(sentence, {0}, {{0, dict}}), (Answers{{0, "ㄉㄟˇ"}}));
}

// With no dictionary there is no default to keep silent about, so even the first candidate is
// returned as an answer. Only a strictly higher score replaces it, which is why ties and NaN leave
// it in place. The short case is filled with -1 so that a score past the end, if read as 0, would
// outrank a real one.
TEST(MandarinG2pwModel, WithoutDictionaryReadingsTheBestCandidateAnswers) {
    const std::vector<std::string> sentence = {"长"};
    const struct {
        const char* name;
        std::vector<float> scores;
        const char* expected;
    } cases[] = {
        {"highest", favouring({{"ㄓㄤ3", 0.7f}, {"ㄔㄤ2", 0.2f}}), "ㄓㄤ3"},
        {"a tie keeps the first candidate", favouring({{"ㄓㄤ3", 0.5f}, {"ㄔㄤ2", 0.5f}}), "ㄔㄤ2"},
        {"all NaN keeps the first candidate", std::vector<float>(catalogue().labels().size(), kNaN), "ㄔㄤ2"},
        // Scores for the labels before ㄓㄤ3 only: the candidate past the end
        // is not counted.
        {"short scores", std::vector<float>(static_cast<std::size_t>(label("ㄓㄤ3")), -1.0f), "ㄔㄤ2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = fixture(c.scores);
        EXPECT_EQ(f.g2pw->disambiguate(sentence, {0}, {}), (Answers{{0, c.expected}}));
    }
}

TEST(MandarinG2pwModel, FeedsOneRunPerScorableTarget) {
    // maxLength 5 leaves room for three tokens: 你, 行 (the space points at
    // 行's token) and 得; 长 is past the window.
    const std::vector<std::string> sentence = {"你", " ", "行", "得", "长", "X"};
    auto f = fixture(favouring({{"ㄏㄤ2", 1.0f}}), catalogue(), 5);
    // Of six targets one is scored. -1 and 99 lie outside the sentence and are skipped without an
    // error.
    const auto answers = f.g2pw->disambiguate(sentence, {-1, 2, 4, 0, 5, 99}, {});
    ASSERT_EQ(f.model->calls.size(), 1u);  // 长 beyond the window, 你 and X unknown to the catalogue
    EXPECT_EQ(answers, (Answers{{2, "ㄏㄤ2"}}));
    const auto& call = f.model->calls[0];
    // [CLS], 你, 行, 得, [SEP]: the two markers take two of the five places.
    EXPECT_EQ(call.inputIds, (std::vector<std::int64_t>{2, 4, 5, 6, 3}));
    // A token position, counted with [CLS] at 0. It equals the sentence index of 行 only because
    // the skipped space makes up for [CLS]; the answer above is keyed by the sentence index.
    EXPECT_EQ(call.positionId, 2);
    EXPECT_EQ(call.charId, catalogue().charIndex().at("行"));
    EXPECT_EQ(call.phonemeMask, MandarinG2pwModel::phonemeMask(*catalogue().candidates("行"), 9));
    // One 1 for each of the two candidate readings of 行, and 0 for the other seven labels.
    EXPECT_EQ(std::count(call.phonemeMask.begin(), call.phonemeMask.end(), 1.0f), 2);

    EXPECT_TRUE(f.g2pw->disambiguate(sentence, {}, {}).empty());
    // The count is still 1: an empty target list does not reach the model.
    EXPECT_EQ(f.model->calls.size(), 1u);
    // Label ids outside the mask, here 9 and -1, are ignored instead of written.
    EXPECT_EQ(MandarinG2pwModel::phonemeMask({0, 3, 9, -1}, 4), (std::vector<float>{1, 0, 0, 1}));
}

TEST(MandarinG2pwModel, ConstructionChecksTheSignature) {
    // Turns either outcome into text: the error message, or the length the object settled on. The
    // code is checked with EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    const auto build = [](std::shared_ptr<ScriptedModel> model) -> std::string {
        try {
            MandarinG2pwModel g2pw(std::move(model), tokenizer(), catalogue());
            return "built, length " + std::to_string(g2pw.maxLength());
        } catch (const MandarinG2pwModel::InferenceError& error) {
            EXPECT_EQ(error.code(), MandarinG2pwModel::InferenceErrorCode::signatureMismatch);
            return error.what();
        }
    };
    const auto none = [](std::int64_t) { return std::vector<float>{}; };
    // Six inputs, but one has another name, so the check has to go by name and not by number.
    const std::vector<std::string> noPosition = {"input_ids",    "attention_mask", "token_type_ids",
                                                 "phoneme_mask", "char_ids",       "extra"};
    // Both attention_mask and position_ids are absent; the error names only the first.
    const std::vector<std::string> twoMissing = {"input_ids", "token_type_ids", "phoneme_mask", "char_ids"};
    EXPECT_EQ(build(std::make_shared<ScriptedModel>(none, noPosition)),
              "g2pW model signature mismatch: missing input 'position_ids'");
    EXPECT_EQ(build(std::make_shared<ScriptedModel>(none, twoMissing)),
              "g2pW model signature mismatch: missing input 'attention_mask'");
    EXPECT_EQ(build(std::make_shared<ScriptedModel>(none, std::vector<std::string>{}, -2, -2, false)),
              "g2pW model signature mismatch: missing output 'probs'");
    EXPECT_EQ(build(std::make_shared<ScriptedModel>(none, std::vector<std::string>{}, 11)),
              "g2pW model signature mismatch: model emits 11 labels but POLYPHONIC_CHARS.txt defines 9");
    EXPECT_EQ(build(std::make_shared<ScriptedModel>(none, std::vector<std::string>{}, 9, 1)),
              "g2pW model signature mismatch: input_ids declares 1 tokens, no room for [CLS] and [SEP]");
    // A declared input length becomes the window size. In the next case -1 fixes neither labels
    // nor length, so the label count is not compared and the length falls back to 512.
    EXPECT_EQ(build(std::make_shared<ScriptedModel>(none, std::vector<std::string>{}, 9, 64)), "built, length 64");
    EXPECT_EQ(build(std::make_shared<ScriptedModel>(none, std::vector<std::string>{}, -1, -1)), "built, length 512");
    // A length passed by the caller is an argument error, not a signature mismatch, hence the
    // different exception type.
    EXPECT_THROW(MandarinG2pwModel(std::make_shared<ScriptedModel>(none), tokenizer(), catalogue(), 1),
                 std::invalid_argument);
}

// At this level the error reaches the caller; falling back to the dictionary is the front end's
// task.
TEST(MandarinG2pwModel, AMissingOutputFailsTheCall) {
    auto f = fixture(favouring({{"ㄏㄤ2", 1.0f}}));
    f.model->omitProbs = true;
    try {
        f.g2pw->disambiguate({"行"}, {0}, {});
        ADD_FAILURE() << "no error";
    } catch (const MandarinG2pwModel::InferenceError& error) {
        EXPECT_EQ(error.code(), MandarinG2pwModel::InferenceErrorCode::missingOutput);
        EXPECT_STREQ(error.what(), "g2pW model output 'probs' is missing");
    }
}

namespace {

// 行 and 得 have several readings and so something to decide, while 银行 is covered as a phrase.
MandarinPinyinDict frontDict() {
    return MandarinPinyinDict(
        {{"银行", {"yín", "háng"}}},
        {{U'你', {"nǐ"}}, {U'很', {"hěn"}}, {U'银', {"yín"}}, {U'行', {"xíng", "háng"}}, {U'得', {"dé", "děi", "de"}}});
}

}  // namespace

TEST(MandarinG2pwModel, FrontEndTakesTheModelsReadingAndFallsBackOnFailure) {
    const auto hang = *MandarinBopomofoMap::encode("hang", 2, false);
    const auto xing = *MandarinBopomofoMap::encode("xing", 2, false);
    // One script serves both characters: 行 has ㄏㄤ2 among its catalogue readings and 得 has ㄉㄞ3.
    const auto model = std::make_shared<ScriptedModel>([](std::int64_t) {
        return favouring({{"ㄏㄤ2", 0.9f}, {"ㄉㄞ3", 0.9f}});
    });
    const auto g2pw = std::make_shared<MandarinG2pwModel>(model, tokenizer(), catalogue(), 16);
    const MandarinG2P withModel(frontDict(), std::nullopt, g2pw);
    const MandarinG2P without(frontDict(), std::nullopt);

    EXPECT_EQ(without.phonemize("行"), xing);
    EXPECT_EQ(withModel.phonemize("行"), hang);
    // 得's Taiwan label answers with the mainland reading děi.
    EXPECT_EQ(withModel.phonemize("得"), *MandarinBopomofoMap::encode("dei", 3, false));
    // A character the phrase dictionary covers is no target.
    model->calls.clear();
    EXPECT_EQ(withModel.phonemize("银行"), without.phonemize("银行"));
    EXPECT_TRUE(model->calls.empty());
    // Two targets, one run each, positions in the normalised text.
    withModel.phonemize("你，行得");
    ASSERT_EQ(model->calls.size(), 2u);
    // The comma is not in the vocabulary but still takes a position, which puts 行 at 3 and 得 at 4.
    EXPECT_EQ(model->calls[0].positionId, 3);  // [CLS] 你 , 行: the space has no token
    EXPECT_EQ(model->calls[1].positionId, 4);

    // Must exist before the failing call, or the warning would be written without being captured.
    vd::test::LogCapture log;
    model->failure = "prediction failed";
    // The failed prediction does not reach the caller: the text is still read, with the default
    // xíng.
    EXPECT_EQ(withModel.phonemize("行"), xing);
    EXPECT_TRUE(log.contains("g2pW disambiguation failed (prediction failed) — falling back to dict pick"));
}

// A real model folder of either form is found by the loader; this one is
// TorchScript, whose scores favour one label, read through the model layer.
TEST(MandarinG2pwModel, LoadsAResourceFolderAndRefusesOneWithoutPositionIds) {
    vd::test::TempDir dir;
    const auto write = [](const fs::path& file, const std::string& text) { std::ofstream(file) << text; };
    // Builds a complete folder: vocabulary, catalogue and model with metadata. The flag adds or
    // drops position_ids in both the script's arguments and the metadata, so the two always agree.
    const auto makeFolder = [&](const fs::path& folder, bool withPosition) {
        fs::create_directories(folder / "g2pw.mlmodelc");
        write(folder / "vocab.txt", kVocab);
        write(folder / "POLYPHONIC_CHARS.txt", kCatalogue);
        std::vector<double> weights(9, 0.1);
        // The script returns the mask times these weights. For 行 that leaves 3.0 at ㄏㄤ2, 0.1 at
        // ㄒㄧㄥ2 and 0 elsewhere. The index from label fits because the folder's catalogue is
        // written from the same text.
        weights[static_cast<std::size_t>(label("ㄏㄤ2"))] = 3.0;
        const std::string args = withPosition ? ", position_ids: Tensor" : "";
        vd::ml::test::saveModuleWithBuffers(
            folder / "g2pw.mlmodelc" / "model.pt",
            "def forward(self, input_ids: Tensor, attention_mask: Tensor, token_type_ids: Tensor, "
            "phoneme_mask: Tensor, char_ids: Tensor" +
                args +
                ") -> Dict[str, Tensor]:\n"
                "    return {'probs': phoneme_mask * self.w}\n",
            {{"w", {{1, 9}, weights}}});
        // The array is left open here so that position_ids can be appended; the closing bracket
        // comes with the outputs below.
        std::string inputs =
            R"([{"name": "input_ids", "dataType": "int32", "shape": [1, 16]},
                {"name": "attention_mask", "dataType": "int32", "shape": [1, 16]},
                {"name": "token_type_ids", "dataType": "int32", "shape": [1, 16]},
                {"name": "phoneme_mask", "dataType": "float32", "shape": [1, 9]},
                {"name": "char_ids", "dataType": "int32", "shape": [1]})";
        if (withPosition) inputs += R"(, {"name": "position_ids", "dataType": "int32", "shape": [1]})";
        vd::ml::test::writeMetadata(
            folder / "g2pw.mlmodelc",
            R"({"inputs": )" + inputs +
                R"(], "outputs": [{"name": "probs", "dataType": "float32", "shape": [1, 9]}]})");
    };
    makeFolder(dir / "good", true);
    const auto g2pw = MandarinG2pwModel::load(dir / "good");
    // Taken from the declared input_ids shape of 1 by 16.
    EXPECT_EQ(g2pw->maxLength(), 16);
    const MandarinG2P g2p(frontDict(), std::nullopt, g2pw);
    // The dictionary alone would give xíng, so háng shows that the loaded model was really run.
    EXPECT_EQ(g2p.phonemize("行"), *MandarinBopomofoMap::encode("hang", 2, false));

    // A folder that is consistent in itself but lacks the input is refused while loading, before
    // any text is processed.
    makeFolder(dir / "old", false);
    try {
        MandarinG2pwModel::load(dir / "old");
        ADD_FAILURE() << "no error";
    } catch (const MandarinG2pwModel::InferenceError& error) {
        EXPECT_STREQ(error.what(), "g2pW model signature mismatch: missing input 'position_ids'");
    }
}
