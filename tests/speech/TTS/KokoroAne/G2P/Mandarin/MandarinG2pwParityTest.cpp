// Parity with a python3-torch reference over the same random-weight,
// g2pW-shaped classifier (BERT embeddings and two transformer layers over a
// 32-token window, the target token joined with a character embedding, one
// masked logit per catalogue label): the same label for every target of
// forty random sentences, with and without dictionary readings, Taiwan
// labels and targets past the window included.

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <set>

#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinG2pwModel.hpp"
#include "speech/TTS/KokoroAne/KokoroAneTypes.hpp"
#include "platform/ml/Model.hpp"
#include "tests/support/RecordingModel.hpp"
#include "tests/support/ProgramTwins.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/TorchParity.hpp"

using namespace vd::speech;
namespace fs = std::filesystem;

namespace {

// One script serves both roles: it exports the random-weight model folder, and its "choose"
// command computes the reference answers.
const fs::path kG2pwScript = fs::path(VD_MANDARIN_REFERENCE_DIR) / "g2pw_parity.py";

// Plain pointers suffice because the entries point at string literals, which live as long as the
// program. The label is the bopomofo spelling and pinyin the same syllable in letters, both ending
// in the tone digit.
struct Reading {
    const char* character;
    const char* label;
    const char* pinyin;
};

// The catalogue, each label with the reading it spells.
const Reading kParityCatalogue[] = {
    {"行", "ㄒㄧㄥ2", "xing2"}, {"行", "ㄏㄤ2", "hang2"},    {"长", "ㄔㄤ2", "chang2"},   {"长", "ㄓㄤ3", "zhang3"},
    {"了", "ㄌㄜ5", "le5"},     {"了", "ㄌㄧㄠ3", "liao3"},  {"得", "ㄉㄜ2", "de2"},      {"得", "ㄉㄞ3", "dai3"},
    {"得", "ㄉㄜ5", "de5"},     {"重", "ㄓㄨㄥ4", "zhong4"}, {"重", "ㄔㄨㄥ2", "chong2"}, {"还", "ㄏㄞ2", "hai2"},
    {"还", "ㄏㄨㄢ2", "huan2"}, {"为", "ㄨㄟ2", "wei2"},     {"为", "ㄨㄟ4", "wei4"},     {"地", "ㄉㄧ4", "di4"},
    {"地", "ㄉㄜ5", "de5"},     {"都", "ㄉㄡ1", "dou1"},     {"都", "ㄉㄨ1", "du1"},      {"乐", "ㄌㄜ4", "le4"},
    {"乐", "ㄩㄝ4", "yue4"},
};

// What a dictionary might list for each, default first: some lack a
// catalogue reading (one bin, no run), some add one the catalogue lacks.
const std::map<std::string, std::vector<std::string>> kParityDictionary = {
    {"行", {"xing2", "hang2"}},   {"长", {"chang2", "zhang3"}},
    {"了", {"le5", "liao3"}},     {"得", {"de2", "dei3", "de5"}},
    {"重", {"zhong4", "chong2"}}, {"还", {"hai2", "huan2"}},
    {"为", {"wei4", "wei2"}},     {"地", {"di4"}},
    {"都", {"dou1", "du1"}},      {"乐", {"yue4", "le4", "yao4"}},
};

// None of these sixteen characters appears in kParityCatalogue, so they fill sentences without
// ever becoming targets.
const char* kParityPlain[] = {"你", "我", "他", "们", "是", "不", "在", "有",
                              "人", "这", "中", "大", "来", "上", "国", "个"};

// The vocabulary (们 left out: it reads as [UNK]), the catalogue and the
// random-weight classifier's folder in FOLDER.
struct ParitySet {
    // Written to vocab.txt one token per line and handed to the reference as the same list, so the
    // order must not differ between the two.
    std::vector<std::string> vocab;
    // A sorted set, so the vector the tests copy from it has a fixed order and a given random
    // number picks the same character on each run.
    std::set<std::string> polyphones;
    // Lines of character, tab and label. The text is kept so that a test can parse the same
    // catalogue the model folder holds.
    std::string catalogueText;
    // The model's shape and seed; the parity test passes it on to the reference run, so both sides
    // describe the same classifier.
    nlohmann::json names;
};

// Builds the lists first, because the classifier's size depends on them, then has the script
// export the model and puts the two text files beside it.
ParitySet writeParitySet(const fs::path& folder) {
    ParitySet set;
    set.vocab = {"[PAD]", "[UNK]", "[CLS]", "[SEP]"};
    for (const auto& r : kParityCatalogue) {
        set.catalogueText += std::string(r.character) + "\t" + r.label + "\n";
        // insert reports true just the first time a character is seen, so 得 with its three
        // catalogue lines enters the vocabulary once. That gives 4 special tokens, 10 polyphones
        // and 15 plain characters, 29 tokens in all.
        if (set.polyphones.insert(r.character).second) set.vocab.push_back(r.character);
    }
    for (const char* c : kParityPlain)
        if (std::string(c) != "们") set.vocab.push_back(c);
    std::string vocabText;
    for (const auto& token : set.vocab) vocabText += token + "\n";
    // The label and character counts come from the parser under test rather than from the array's
    // length: ㄉㄜ5 stands under both 得 and 地, so the array has more rows than distinct labels.
    const MandarinPolyphoneCatalog catalog(set.catalogueText);
    set.names = {{"model", "g2pw.mlmodelc"},
                 {"vocab_size", set.vocab.size()},
                 {"labels", catalog.labels().size()},
                 {"chars", catalog.chars().size()},
                 {"length", 32},
                 {"hidden", 64},
                 {"heads", 4},
                 {"layers", 2},
                 {"seed", 11}};
    // The export comes before the text files because std::ofstream creates no directories, and the
    // program-form test passes a subfolder that this function does not create itself.
    vd::test::exportTorchFolders(kG2pwScript, folder, set.names);
    // Each temporary stream closes at the end of its statement, so the file is complete on disk
    // before anything loads the folder.
    std::ofstream(folder / "vocab.txt") << vocabText;
    std::ofstream(folder / "POLYPHONIC_CHARS.txt") << set.catalogueText;
    return set;
}

}  // namespace

TEST(MandarinG2pwParity, ChoicesMatchThePythonReference) {
    if (!vd::test::torchParityAvailable()) GTEST_SKIP() << "python3-torch is not installed";
    vd::test::TempDir dir;
    const auto set = writeParitySet(dir.path());
    const auto& vocab = set.vocab;
    const auto& polyphones = set.polyphones;
    const auto& names = set.names;
    // Parsed from the text in memory, while the model reads its own copy from the folder; the
    // label order sent to the reference comes from this one.
    const MandarinPolyphoneCatalog catalog(set.catalogueText);
    const auto model = MandarinG2pwModel::load(dir.path());
    ASSERT_EQ(model->maxLength(), 32);

    // Forty sentences of 4 to 40 characters, a third of them polyphonic,
    // with a space now and then; every third target goes without readings.
    std::mt19937 random(3);
    // The seed is fixed, mt19937's sequence is set by the standard, and the numbers are reduced
    // with %, so the forty sentences are the same on each run. Adding or moving a call to random()
    // changes all that follow.
    const std::vector<std::string> poly(polyphones.begin(), polyphones.end());
    nlohmann::json cases = nlohmann::json::array();
    std::vector<std::vector<std::string>> sentences;
    std::vector<std::vector<long long>> targetLists;
    std::vector<std::map<long long, std::vector<MandarinPinyinNormalizer::Syllable>>> readingLists;
    for (int s = 0; s < 40; ++s) {
        // The remainder is 0 to 36, hence 4 to 40. Lengths above 32 are what put some targets
        // beyond the model's window.
        const int length = 4 + static_cast<int>(random() % 37);
        std::vector<std::string> chars;
        std::vector<long long> targets;
        std::map<long long, std::vector<MandarinPinyinNormalizer::Syllable>> readings;
        // Starts as an explicit object, since a default json value is null and a sentence without
        // readings would reach the script as null instead of {}.
        nlohmann::json jsonReadings = nlohmann::json::object();
        for (int i = 0; i < length; ++i) {
            // Twelve outcomes: 0 to 3 give a polyphone (a third), 4 gives a space except at the
            // start of a sentence, and the rest, with a 4 at the start, give a plain character.
            const auto roll = random() % 12;
            if (roll < 4) {
                chars.push_back(poly[random() % poly.size()]);
                // A target is an index into chars, so spaces count as positions and bytes do not.
                targets.push_back(i);
                // Tested after the push, so the first and second targets get readings and the
                // third does not, then the same again for the fourth to sixth.
                if (targets.size() % 3 != 0) {
                    const auto& list = kParityDictionary.at(chars.back());
                    auto& syllables = readings[i];
                    // The parse result is dereferenced unchecked, so each string in
                    // kParityDictionary has to be a valid syllable with its tone digit.
                    for (const auto& pinyin : list)
                        syllables.push_back(*MandarinPinyinNormalizer::parseDigitForm(pinyin));
                    // JSON object keys are strings, so the position goes out as text; the answers
                    // come back keyed the same way and are turned into numbers again below.
                    jsonReadings[std::to_string(i)] = list;
                }
            } else if (roll == 4 && i > 0) {
                chars.emplace_back(" ");
            } else {
                chars.emplace_back(kParityPlain[random() % std::size(kParityPlain)]);
            }
        }
        cases.push_back({{"chars", chars}, {"targets", targets}, {"readings", jsonReadings}});
        sentences.push_back(chars);
        targetLists.push_back(targets);
        readingLists.push_back(readings);
    }

    // Runs parallel to catalog.labels(): entry n is the pinyin of label n. A label with no match
    // would shift all later entries.
    nlohmann::json labelPinyin = nlohmann::json::array();
    for (const auto& label : catalog.labels()) {
        // The first match is enough even for a label two characters share: ㄉㄜ5 spells de5 under 得
        // and under 地.
        for (const auto& r : kParityCatalogue)
            if (label == r.label) {
                labelPinyin.push_back(r.pinyin);
                break;
            }
    }
    nlohmann::json candidates = nlohmann::json::object(), charIndex = nlohmann::json::object();
    for (const auto& [c, list] : catalog.candidatesByChar()) candidates[c] = list;
    for (const auto& [c, index] : catalog.charIndex()) charIndex[c] = index;
    // One script run answers all forty cases. The two small tables cover the Taiwan label: the
    // catalogue lists ㄉㄞ3 (dai3) for 得 while the dictionary lists dei3, so ㄉㄞ3 is mapped to ㄉㄟ3,
    // which reads dei3.
    const auto reference = vd::test::runTorchReference(kG2pwScript, "choose", dir.path(), names,
                                                       {{"vocab", vocab},
                                                        {"labels", catalog.labels()},
                                                        {"label_pinyin", labelPinyin},
                                                        {"candidates", candidates},
                                                        {"char_index", charIndex},
                                                        {"taiwan", {{"得", {{"ㄉㄞ3", "ㄉㄟ3"}}}}},
                                                        {"mainland_pinyin", {{"ㄉㄟ3", "dei3"}}},
                                                        {"cases", cases}});

    std::size_t answered = 0, overridden = 0;
    for (std::size_t s = 0; s < sentences.size(); ++s) {
        const auto ours = model->disambiguate(sentences[s], targetLists[s], readingLists[s]);
        std::map<long long, std::string> theirs;
        for (const auto& [position, label] : reference["answers"][s].items())
            theirs[std::stoll(position)] = label.get<std::string>();
        // Comparing whole maps also catches a target that one side answered and the other left
        // out.
        EXPECT_EQ(ours, theirs) << "sentence " << s;
        answered += ours.size();
        // Counts the answers at positions that had dictionary readings. It can't exceed answered,
        // so the unsigned subtraction below does not wrap.
        for (const auto& [position, label] : ours) overridden += readingLists[s].contains(position) ? 1 : 0;
    }
    // The comparison is only as good as its mix: answers with bins (a
    // reading other than the default won) and without.
    EXPECT_GT(overridden, 5u);
    EXPECT_GT(answered - overridden, 5u);
}

// The same classifier written again as a Core ML program: the same label for
// every target of forty random sentences, and the same scores (within 1e-5)
// for every label of every target, so that a fault too small to change a
// choice still shows.
TEST(MandarinG2pwProgramForm, BothFormsChooseTheSameLabels) {
    if (!vd::test::torchParityAvailable()) GTEST_SKIP() << "python3-torch is not installed";
    vd::test::TempDir dir;
    const auto set = writeParitySet(dir / "torch");
    // The classifier for the second form reads its vocabulary and catalogue from the program
    // folder too, so the twin set has to hold those text files as well as the model.
    ASSERT_EQ(vd::ml::test::writeProgramTwinSet(dir / "torch", dir / "program"), 1);
    const auto open = [](const fs::path& folder) {
        vd::ml::ModelConfiguration configuration;
        // Both forms run on the same kind of compute unit, so a difference in scores comes from
        // the form and not from the hardware.
        configuration.computeUnits = vd::ml::ComputeUnits::cpuOnly;
        auto model = std::make_shared<vd::test::RecordingModel>(
            vd::ml::loadModel(folder / std::string(KokoroAneConstants::g2pwModelBundle), configuration));
        // Keeps just the probability output of each call, which is what the score comparison at
        // the end reads.
        model->keepOutputs({std::string(MandarinG2pwModel::name(MandarinG2pwModel::Feature::probs))});
        return model;
    };
    const auto referenceScores = open(dir / "torch"), programScores = open(dir / "program");
    // Assembled from its parts instead of through MandarinG2pwModel::load, so that the recorder
    // sits between classifier and model. The move empties the lambda's own pointer copy; the
    // test's pointer still reaches the recorded scores.
    const auto classifier = [&](const fs::path& folder, std::shared_ptr<vd::test::RecordingModel> model) {
        return std::make_shared<MandarinG2pwModel>(
            std::move(model), MandarinBertTokenizer::load(folder / std::string(KokoroAneConstants::g2pwVocabFile)),
            MandarinPolyphoneCatalog::load(folder / std::string(KokoroAneConstants::g2pwPolyphonicCharsFile)));
    };
    const auto reference = classifier(dir / "torch", referenceScores);
    const auto program = classifier(dir / "program", programScores);
    std::mt19937 random(5);
    const std::vector<std::string> poly(set.polyphones.begin(), set.polyphones.end());
    std::size_t answered = 0;
    for (int s = 0; s < 40; ++s) {
        std::vector<std::string> chars;
        std::vector<long long> targets;
        std::map<long long, std::vector<MandarinPinyinNormalizer::Syllable>> readings;
        const int length = 4 + static_cast<int>(random() % 37);
        for (int i = 0; i < length; ++i) {
            // A third of the characters are polyphones, with no spaces here, and every second
            // target gets readings, so both ways of choosing a label are exercised.
            if (random() % 3 == 0) {
                chars.push_back(poly[random() % poly.size()]);
                targets.push_back(i);
                if (targets.size() % 2 == 0)
                    for (const auto& pinyin : kParityDictionary.at(chars.back()))
                        readings[i].push_back(*MandarinPinyinNormalizer::parseDigitForm(pinyin));
            } else {
                chars.emplace_back(kParityPlain[random() % std::size(kParityPlain)]);
            }
        }
        const auto theirs = reference->disambiguate(chars, targets, readings);
        EXPECT_EQ(program->disambiguate(chars, targets, readings), theirs) << "sentence " << s;
        // Counts answers, so that two classifiers answering nothing could not pass as agreeing.
        answered += theirs.size();
    }
    EXPECT_GT(answered, 40u);
    const auto theirScores = referenceScores->keptOutputs();
    ASSERT_GT(theirScores.size(), 40u);
    const std::string probs(MandarinG2pwModel::name(MandarinG2pwModel::Feature::probs));
    // Makes sure each recorded call really holds one score per label, so that the tolerance check
    // below can't succeed by comparing empty or short outputs.
    for (std::size_t call = 0; call < theirScores.size(); ++call) {
        const auto kept = theirScores[call].find(probs);
        ASSERT_TRUE(kept != theirScores[call].end()) << "no probs for target " << call;
        ASSERT_EQ(kept->second.size(), set.names["labels"].get<std::size_t>()) << "probs of target " << call;
    }
    EXPECT_TRUE(vd::test::keptOutputsAgree(*referenceScores, *programScores, 1e-5, "scores"));
}
