/*
 * Checks how the English G2P model is found, loaded and run, using tiny model sets written into
 * temporary folders. Each test writes a "kokoro" folder, asks G2PModel::shared for the model of
 * its parent folder, and then calls phonemize or loadIfNeeded. The lookup itself reads no model
 * files, so a missing or broken set shows up only at the first load, and a failed load can be
 * tried again on the same object. Live models are shared through a table keyed by folder, which is
 * why tests use folders of their own and write the files before the first load. The CI environment
 * variable is shared state too: it decides whether a failed load throws or gives no phonemes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/json/Json.hpp"
#include "platform/text/UnicodeText.hpp"
#include "speech/TTS/G2P/G2PModel.hpp"
#include "speech/TextFrontEnd.hpp"
#include "tests/speech/TTS/G2P/TinyG2PModels.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/TempHome.hpp"

namespace {

namespace fs = std::filesystem;
using vd::speech::G2PModel;
using Error = G2PModel::G2PModelError;
using Tokens = std::vector<std::string>;

const std::vector<std::string> kLetters = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m",
                                           "n", "o", "p", "q", "r", "s", "t", "u", "v", "w", "x", "y"};

// A models root whose G2P folder holds MODEL.
fs::path rootWith(const vd::test::TempDir& dir, const vd::test::TinyEnglishG2P& model) {
    // The files go one level below the path returned, because shared takes the root and looks in
    // its "kokoro" folder.
    model.write(dir / "kokoro");
    return dir.path();
}

// Turning the exception into its text lets a test compare the whole message. A call that does not
// throw gives "no failure", which matches none of the expected messages. Anything not derived from
// std::exception passes through.
std::string failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no failure";
}

TEST(G2PModel, SpellsTheWordsEspeakSpells) {
    if (vd::test::findProgram("espeak-ng").empty()) GTEST_SKIP() << "espeak-ng is not installed";
    vd::test::TinyEnglishG2P model;
    model.graphemes = kLetters;
    std::vector<std::pair<std::string, std::string>> expected;
    for (const std::string word : {"tomato", "water", "through"}) {
        // espeak-ng supplies the expected spelling and the same spelling is built into the tiny
        // model, one phoneme per character. The test thus checks the path from letters to ids to
        // phonemes, not the quality of a trained model.
        const std::string ipa = vd::test::espeakIpa(word, "en-us");
        expected.emplace_back(word, ipa);
        model.words.emplace_back(word, vd::unicode::characters(ipa));
    }
    vd::test::TempDir dir;
    const auto g2p = G2PModel::shared(rootWith(dir, model));
    for (const auto& [word, ipa] : expected) {
        const auto phonemes = g2p->phonemize(word);
        // ASSERT, not EXPECT, because the next line dereferences the optional.
        ASSERT_TRUE(phonemes) << word;
        EXPECT_EQ(*phonemes, vd::unicode::characters(ipa)) << word;
        std::string joined;
        for (const auto& p : *phonemes) joined += p;
        EXPECT_EQ(joined, ipa);
    }
    // The front reaches the same model through the same folder.
    EXPECT_EQ(vd::speech::TextFrontEnd::englishWordPhonemes("water", dir.path()),
              vd::unicode::characters(expected[1].second));
}

TEST(G2PModel, EmptyUnknownAndUnspellableWords) {
    vd::test::TinyEnglishG2P model;
    model.graphemes = {"a", "b"};
    // "" runs as [start, end]; "zq" as [start, unknown, unknown, end]; "ab"
    // decodes only to ids that name no phoneme.
    model.words = {{"", {"ə"}}, {"zq", {"z", "k"}}, {"ab", {}}};
    vd::test::TempDir dir;
    const auto g2p = G2PModel::shared(rootWith(dir, model));
    EXPECT_EQ(g2p->phonemize(""), Tokens{"ə"});
    // Neither letter is among the graphemes "a" and "b", so both become the unknown id and the
    // model sees only how many there were.
    EXPECT_EQ(g2p->phonemize("zq"), (Tokens{"z", "k"}));
    // When nothing decodes to a phoneme the result is no value, not an empty list.
    EXPECT_EQ(g2p->phonemize("ab"), std::nullopt);
    // A word the decoder does not know ends at once.
    EXPECT_EQ(g2p->phonemize("ba"), std::nullopt);
}

TEST(G2PModel, VocabularyChoosesTheSpecialIds) {
    vd::test::TinyEnglishG2P model;
    model.graphemes = {"x"};
    // The special ids are moved to 11, 12 and 13 and written into the vocabulary, so decoding
    // works only if the loader takes them from the file. "x" needs the start and end ids; "y" is
    // not a grapheme, so it needs the unknown id as well.
    model.bos = 11;
    model.eos = 12;
    model.unk = 13;
    model.writeSpecialIds = true;
    model.words = {{"x", {"ɛ", "k", "s"}}, {"y", {"w", "aɪ"}}};
    vd::test::TempDir dir;
    EXPECT_EQ(G2PModel::shared(rootWith(dir, model))->phonemize("x"), (Tokens{"ɛ", "k", "s"}));
    EXPECT_EQ(G2PModel::shared(dir.path())->phonemize("y"), (Tokens{"w", "aɪ"}));
}

TEST(G2PModel, VocabularyKeepsSingleCharactersAndNumericIds) {
    vd::test::TempDir dir;
    vd::test::TinyEnglishG2P model;
    model.graphemes = {"a"};
    model.words = {{"a", {"ə"}}};
    model.write(dir / "kokoro");
    // Replaces only the vocabulary, leaving the models just written. "ab" is two characters and is
    // dropped, while e with a combining accent is two code points but one character and stays,
    // which with "a" makes 2 graphemes. "20", "+21" and "-1" read as integers and "x" does not,
    // which makes 3 phonemes. The start id given as text is passed over, and "a" still decodes.
    std::ofstream(dir / "kokoro" / "g2p_vocab.json") << R"({
        "grapheme_to_id": {"a": 4, "ab": 5, "": 6, "e\u0301": 7},
        "id_to_phoneme": {"20": "ə", "x": "?", "+21": "b", "-1": "c"},
        "bos_token_id": "ignored"})";
    vd::test::LogCapture log;
    EXPECT_EQ(G2PModel::shared(dir.path())->phonemize("a"), Tokens{"ə"});
    EXPECT_TRUE(log.contains("Loaded G2P vocab (2 graphemes, 3 phonemes)"));
    EXPECT_TRUE(log.contains("Loaded G2P CoreML models"));
}

TEST(G2PModel, BadVocabulariesSayWhatIsWrong) {
    vd::test::TempDir dir;
    const auto root = dir.path();
    const auto folder = root / "kokoro";
    fs::create_directories(folder);
    // One object serves every case below, so the test also shows that a failed load leaves nothing
    // behind that would hide the next file.
    const auto g2p = G2PModel::shared(root);
    EXPECT_EQ(failureOf([&] { g2p->loadIfNeeded(); }),
              "Failed to load G2P g2p_vocab.json: g2p_vocab.json not found at " + (folder / "g2p_vocab.json").string());
    // Wrong types and missing maps share one message, while whole numbers out of range are named.
    // -2147483649 is one below the smallest 32-bit id. 18446744073709551615 does not fit a signed
    // 64-bit integer either, so the message shows that it is not wrapped to -1.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"grapheme_to_id": {"a": 1.5}, "id_to_phoneme": {}})",
         "Failed to load G2P g2p_vocab.json: invalid JSON structure"},
        {R"({"grapheme_to_id": {"a": 1}, "id_to_phoneme": {"1": 2}})",
         "Failed to load G2P g2p_vocab.json: invalid JSON structure"},
        {R"({"grapheme_to_id": {"a": 1}})", "Failed to load G2P g2p_vocab.json: invalid JSON structure"},
        {R"([])", "Failed to load G2P g2p_vocab.json: invalid JSON structure"},
        {R"({"grapheme_to_id": {"a": 4294967296}, "id_to_phoneme": {}})",
         "Failed to load G2P g2p_vocab.json: \"grapheme_to_id\" entry \"a\" is 4294967296, outside the 32-bit ids"},
        {R"({"grapheme_to_id": {"a": -2147483649}, "id_to_phoneme": {}})",
         "Failed to load G2P g2p_vocab.json: \"grapheme_to_id\" entry \"a\" is -2147483649, outside the 32-bit ids"},
        {R"({"grapheme_to_id": {}, "id_to_phoneme": {"3000000000": "x"}})",
         "Failed to load G2P g2p_vocab.json: \"id_to_phoneme\" key \"3000000000\" is outside the 32-bit ids"},
        {R"({"grapheme_to_id": {}, "id_to_phoneme": {}, "eos_token_id": 18446744073709551615})",
         "Failed to load G2P g2p_vocab.json: \"eos_token_id\" is 18446744073709551615, outside the 32-bit ids"},
    };
    for (const auto& [text, message] : cases) {
        // The stream is a temporary, closed at the end of this statement, so the text is on file
        // before the load reads it.
        std::ofstream(folder / "g2p_vocab.json") << text;
        EXPECT_EQ(failureOf([&] { g2p->loadIfNeeded(); }), message) << text;
    }
    // Malformed JSON is the JSON reader's own error.
    std::ofstream(folder / "g2p_vocab.json") << "{oops";
    EXPECT_THROW(g2p->loadIfNeeded(), vd::json::JsonError);
    // A good vocabulary without the models.
    std::ofstream(folder / "g2p_vocab.json") << R"({"grapheme_to_id": {}, "id_to_phoneme": {}})";
    // The vocabulary is read before the models: two empty maps pass, and the error then names the
    // encoder.
    EXPECT_EQ(failureOf([&] { g2p->loadIfNeeded(); }),
              "Failed to load G2P CoreML model: G2PEncoder.mlmodelc not found at " +
                  (folder / "G2PEncoder.mlmodelc").string());
    EXPECT_FALSE(g2p->isLoaded());
}

TEST(G2PModel, UnderCiAModelThatCannotLoadGivesNoPhonemes) {
    vd::test::TempDir dir;
    const auto g2p = G2PModel::shared(dir.path());
    {
        vd::test::ScopedEnv notCi("CI", nullptr);
        try {
            g2p->phonemize("word");
            // FAIL returns from the test and throws nothing, so the catch below sees only the
            // model's own error.
            FAIL() << "no error without the model";
        } catch (const Error& error) {
            EXPECT_EQ(error.code(), Error::Code::vocabLoadFailed);
        }
    }
    vd::test::ScopedEnv ci("CI", "");
    vd::test::LogCapture log;
    // The same object that threw a moment ago now logs the word and gives no value; only the
    // environment has changed.
    EXPECT_EQ(g2p->phonemize("word"), std::nullopt);
    EXPECT_TRUE(log.contains("G2P unavailable in CI, returning nil for word: word"));
}

TEST(G2PModel, MissingOutputsAreFailedPredictions) {
    vd::test::TinyEnglishG2P model;
    model.graphemes = {"a"};
    model.words = {{"a", {"ə"}}};
    vd::test::TempDir encoderDir;
    model.write(encoderDir / "kokoro");
    // Overwrites the encoder with one whose output has an unexpected name. Loading still works, so
    // the fault surfaces as a failed prediction and not as a load error. The third argument picks
    // the encoder here and, as false, the decoder below.
    vd::test::writeModelWithOutput(encoderDir / "kokoro", true, true, "hidden");
    try {
        G2PModel::shared(encoderDir.path())->phonemize("a");
        FAIL();
    } catch (const Error& error) {
        EXPECT_EQ(error.code(), Error::Code::encoderPredictionFailed);
        EXPECT_STREQ(error.what(), "G2P encoder prediction failed.");
    }
    vd::test::TempDir decoderDir;
    model.write(decoderDir / "kokoro");
    vd::test::writeModelWithOutput(decoderDir / "kokoro", true, false, "scores");
    try {
        G2PModel::shared(decoderDir.path())->phonemize("a");
        FAIL();
    } catch (const Error& error) {
        EXPECT_EQ(error.code(), Error::Code::decoderPredictionFailed);
        EXPECT_STREQ(error.what(), "G2P decoder prediction failed.");
    }
}

TEST(G2PModel, DecodingWithoutAnEndStopsAfterSixtyFourTokens) {
    vd::test::TinyEnglishG2P model;
    model.graphemes = {"a"};
    model.words = {{"a", {"ə"}}};
    vd::test::TempDir dir;
    model.write(dir / "kokoro");
    // This decoder answers 20, the id of the only phoneme, at every step. All 64 tokens come back
    // as phonemes, so the start token does not count toward the limit.
    vd::test::writeEndlessDecoder(dir / "kokoro", true, 20, 22);
    EXPECT_EQ(G2PModel::shared(dir.path())->phonemize("a"), Tokens(64, "ə"));
    // Tokens that are all special ids, or ids that name no phoneme, give none.
    for (const std::int32_t id : {0, 3, 21}) {
        // A folder for each id, so no round can meet the files or the live model of another.
        vd::test::TempDir other;
        model.write(other / "kokoro");
        vd::test::writeEndlessDecoder(other / "kokoro", true, id, 22);
        EXPECT_EQ(G2PModel::shared(other.path())->phonemize("a"), std::nullopt) << id;
    }
}

TEST(G2PModel, OneLiveModelPerFolderHoweverItIsWritten) {
    vd::test::TempDir dir;
    fs::create_directories(dir / "root" / "sub");
    // The first two spellings below could be matched by tidying the path text, but the link is
    // matched only by resolving it on disk.
    fs::create_symlink(dir / "root", dir / "link");
    vd::test::TinyEnglishG2P model;
    model.graphemes = {"a"};
    model.words = {{"a", {"ə"}}};
    model.write(dir / "root" / "kokoro");

    auto first = G2PModel::shared(dir / "root");
    first->loadIfNeeded();
    for (const fs::path& same : {dir / "root" / "", dir / "root" / "sub" / "..", dir / "link"}) {
        EXPECT_EQ(G2PModel::shared(same), first) << same;
    }
    // The folder "other" does not exist; a lookup still gives a model for it.
    EXPECT_NE(G2PModel::shared(dir / "other"), first);
    EXPECT_EQ(first->modelsDirectory(), dir / "root");

    // The table keeps no model alive: once released, a lookup makes a fresh,
    // unloaded one.
    std::weak_ptr<G2PModel> released = first;
    first.reset();
    // The models returned in the loop were temporaries, so "first" was the last owner.
    EXPECT_TRUE(released.expired());
    const auto fresh = G2PModel::shared(dir / "root");
    EXPECT_FALSE(fresh->isLoaded());
}

TEST(G2PModel, DefaultRootIsTheEnginesCacheAndItsFailureIsThrown) {
    vd::test::TempHome home;
    const auto defaultModel = G2PModel::shared();
    EXPECT_EQ(defaultModel, G2PModel::shared(home.path() / ".cache" / "corvelaudio" / "Models"));
    // The default lookup came first and made the shared object, which therefore reports no
    // explicit directory even though an explicit path finds it.
    EXPECT_EQ(defaultModel->modelsDirectory(), std::nullopt);
    EXPECT_TRUE(failureOf([&] { defaultModel->loadIfNeeded(); }).find("corvelaudio/Models/kokoro/g2p_vocab.json") !=
                std::string::npos);

    // No cache root can be made below a file: every default lookup shares one
    // model, whose loading reports the file system's error.
    std::ofstream(home.path() / "blocker") << "file";
    vd::test::ScopedEnv cache("XDG_CACHE_HOME", (home.path() / "blocker").c_str());
    const auto blocked = G2PModel::shared();
    // The lookup does not throw when the root cannot be made. The error waits for loadIfNeeded and
    // arrives as the file system's own type, not as a G2PModelError.
    EXPECT_EQ(G2PModel::shared(), blocked);
    EXPECT_THROW(blocked->loadIfNeeded(), fs::filesystem_error);
}

}  // namespace
