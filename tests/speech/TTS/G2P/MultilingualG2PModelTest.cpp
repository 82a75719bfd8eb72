#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/text/UnicodeText.hpp"
#include "speech/TTS/G2P/MultilingualG2PModel.hpp"
#include "speech/TextFrontEnd.hpp"
#include "tests/speech/TTS/G2P/TinyG2PModels.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/TempHome.hpp"

namespace {

namespace fs = std::filesystem;
using vd::speech::MultilingualG2PError;
using vd::speech::MultilingualG2PLanguage;
using vd::speech::MultilingualG2PModel;
using vd::test::TinyMultilingualG2P;
using Tokens = std::vector<std::string>;

TEST(MultilingualG2PModel, SpellsTheWordsEspeakSpellsInEachLanguage) {
    if (vd::test::findProgram("espeak-ng").empty()) GTEST_SKIP() << "espeak-ng is not installed";
    struct Word {
        std::string word;
        MultilingualG2PLanguage language;
        std::string voice;
    };
    // The order matters further down: ipas runs parallel to this list, and ipas[3] is taken as the
    // entry for "niño".
    const std::vector<Word> words = {{"château", MultilingualG2PLanguage::french, "fr"},
                                     {"garçon", MultilingualG2PLanguage::french, "fr"},
                                     {"œuvre", MultilingualG2PLanguage::french, "fr"},
                                     {"niño", MultilingualG2PLanguage::spanish, "es"},
                                     {"corazón", MultilingualG2PLanguage::spanish, "es"},
                                     {"through", MultilingualG2PLanguage::americanEnglish, "en-us"}};
    TinyMultilingualG2P model;
    std::vector<std::string> ipas;
    for (const auto& w : words) {
        ipas.push_back(vd::test::espeakIpa(w.word, w.voice));
        // The table key is the prompt and the word together, so phonemize finds an entry only if
        // it builds exactly this text for the same language.
        model.texts.emplace_back(w.language.prefix() + w.word, TinyMultilingualG2P::byteIds(ipas.back()));
    }
    vd::test::TempDir dir;
    model.write(dir / "kokoro");
    const auto g2p = MultilingualG2PModel::shared(dir.path());
    for (std::size_t i = 0; i < words.size(); ++i) {
        // One entry per character: "ɔ̃" with its combining tilde is one.
        EXPECT_EQ(g2p->phonemize(words[i].word, words[i].language), vd::unicode::characters(ipas[i])) << words[i].word;
    }
    // The same word in another language is another prompt, unknown here.
    EXPECT_EQ(g2p->phonemize("garçon", MultilingualG2PLanguage::spanish), std::nullopt);
    // The text front end is given the folder directly and must reach the same phonemes as the
    // model itself.
    EXPECT_EQ(vd::speech::TextFrontEnd::wordPhonemes("niño", MultilingualG2PLanguage::spanish, dir.path()),
              vd::unicode::characters(ipas[3]));
}

TEST(MultilingualG2PModel, PromptAndBytesAreWhatTheEncoderReads) {
    // "<fra>: " is 7 bytes: a four-letter word makes 11 ids; "é" is two.
    EXPECT_EQ(TinyMultilingualG2P::byteIds(MultilingualG2PLanguage(MultilingualG2PLanguage::french).prefix() + "mots")
                  .size(),
              11u);
    EXPECT_EQ(TinyMultilingualG2P::byteIds("é"), (std::vector<std::int32_t>{0xC3 + 3, 0xA9 + 3}));
    TinyMultilingualG2P model;
    // Ids 2 and above 258 carry no byte; spaces go; a line break stays.
    auto ids = TinyMultilingualG2P::byteIds("a b");
    // "a b" is {100, 35, 101}; after both inserts it is {100, 2, 300, 35, 101}. The decoder table
    // holds 302 scores per position, so 300 can still be emitted.
    ids.insert(ids.begin() + 1, 2);
    ids.insert(ids.begin() + 2, 300);
    auto withBreak = TinyMultilingualG2P::byteIds("x\ny\t");
    // The tab after "y" has to vanish like a space, while the line break becomes a token of its
    // own.
    model.texts = {{"<fra>: mots", ids}, {"<spa>: é", withBreak}, {"<ita>: vuoto", TinyMultilingualG2P::byteIds(" ")}};
    vd::test::TempDir dir;
    model.write(dir / "kokoro");
    const auto g2p = MultilingualG2PModel::shared(dir.path());
    EXPECT_EQ(g2p->phonemize("mots", MultilingualG2PLanguage::french), (Tokens{"a", "b"}));
    EXPECT_EQ(g2p->phonemize("é", MultilingualG2PLanguage::spanish), (Tokens{"x", "\n", "y"}));
    // A decoding that holds nothing but a space is a result with no tokens, not a missing result;
    // compare the immediate end in the next test, which gives nullopt.
    EXPECT_EQ(g2p->phonemize("vuoto", MultilingualG2PLanguage::italian), Tokens{});
}

TEST(MultilingualG2PModel, EndlessOrBrokenDecodingsGiveNone) {
    vd::test::TempDir dir;
    TinyMultilingualG2P model;
    // The empty list still gets the end id when the model is written, so the decoder's first
    // choice is the end.
    model.texts = {{"<jpn>: x", {}}};
    model.write(dir / "kokoro");
    // An immediate end is an empty decoding.
    EXPECT_EQ(MultilingualG2PModel::shared(dir.path())->phonemize("x", MultilingualG2PLanguage::japanese), std::nullopt);
    // 128 lead bytes of a two-byte character: cut off, not UTF-8.
    vd::test::writeEndlessDecoder(dir / "kokoro", false, 0xC3 + 3, 302);
    // The model of the expectation above was held only by a temporary and is gone by now, so this
    // call loads the decoder just overwritten. Keeping that pointer in a variable would test the
    // old decoder again.
    EXPECT_EQ(MultilingualG2PModel::shared(dir.path())->phonemize("x", MultilingualG2PLanguage::japanese),
              std::nullopt);
    vd::test::TempDir endless;
    model.write(endless / "kokoro");
    vd::test::writeEndlessDecoder(endless / "kokoro", false, 'z' + 3, 302);
    // The decoder never chooses the end, so the count of 128 is the loop's own step limit. What
    // was collected up to there is kept, since it is valid UTF-8.
    EXPECT_EQ(MultilingualG2PModel::shared(endless.path())->phonemize("x", MultilingualG2PLanguage::japanese),
              Tokens(128, "z"));
}

TEST(MultilingualG2PModel, LoadingAndPredictionFailures) {
    vd::test::TempDir dir;
    // Asking for the model of an empty folder succeeds; the missing files show only when something
    // needs them.
    const auto g2p = MultilingualG2PModel::shared(dir.path());
    {
        vd::test::ScopedEnv notCi("CI", nullptr);
        try {
            g2p->ensureModelsAvailable();
            FAIL();
        } catch (const MultilingualG2PError& error) {
            EXPECT_EQ(error.code(), MultilingualG2PError::Code::modelLoadFailed);
            EXPECT_EQ(std::string(error.what()),
                      "Failed to load multilingual G2P CoreML model: MultilingualG2PEncoder.mlmodelc not found at " +
                          (dir / "kokoro" / "MultilingualG2PEncoder.mlmodelc").string());
        }
        // A second attempt after the failed load throws again instead of giving nullopt.
        EXPECT_THROW(g2p->phonemize("x", MultilingualG2PLanguage::french), MultilingualG2PError);
    }
    {
        // The same g2p object is used as before, so CI has to be looked up at the time of the call
        // and not when the object is made.
        vd::test::ScopedEnv ci("CI", "true");
        vd::test::LogCapture log;
        EXPECT_EQ(g2p->phonemize("mot", MultilingualG2PLanguage::french), std::nullopt);
        EXPECT_TRUE(log.contains("Multilingual G2P unavailable in CI, returning nil for word: mot"));
    }

    TinyMultilingualG2P model;
    model.texts = {{"<fra>: x", TinyMultilingualG2P::byteIds("i")}};
    // Each round breaks one half and leaves the other working. With encoder false, the good
    // encoder must run first, so the error can come only from the decoder.
    for (const bool encoder : {true, false}) {
        vd::test::TempDir broken;
        model.write(broken / "kokoro");
        // This must follow write, which would otherwise put the working model back in place.
        vd::test::writeModelWithOutput(broken / "kokoro", false, encoder, "other");
        try {
            MultilingualG2PModel::shared(broken.path())->phonemize("x", MultilingualG2PLanguage::french);
            FAIL();
        } catch (const MultilingualG2PError& error) {
            EXPECT_EQ(error.code(), encoder ? MultilingualG2PError::Code::encoderPredictionFailed
                                            : MultilingualG2PError::Code::decoderPredictionFailed);
            EXPECT_STREQ(error.what(), encoder ? "Multilingual G2P encoder prediction failed."
                                               : "Multilingual G2P decoder prediction failed.");
        }
    }
}

TEST(MultilingualG2PModel, SharedPerFolderAndNotKeptAlive) {
    vd::test::TempDir dir;
    fs::create_directories(dir / "root");
    auto first = MultilingualG2PModel::shared(dir / "root");
    // Both spellings of the path have to lead to one instance, so folders are compared in a
    // normalized form.
    EXPECT_EQ(MultilingualG2PModel::shared(dir / "root" / "."), first);
    std::weak_ptr<MultilingualG2PModel> released = first;
    first.reset();
    // Had the sharing kept an owning pointer, the object would outlive first.reset() here.
    EXPECT_TRUE(released.expired());
    EXPECT_FALSE(MultilingualG2PModel::shared(dir / "root")->isLoaded());
}

TEST(MultilingualG2PLanguage, CodesPromptsAndVoices) {
    const std::vector<std::string> codes = {"eng-us", "eng-uk", "spa", "fra", "hin", "ita", "jpn", "por-bz", "cmn"};
    // An assertion that stops the test, because the loop indexes allCases() by the positions in
    // codes.
    ASSERT_EQ(MultilingualG2PLanguage::allCases().size(), codes.size());
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const auto language = MultilingualG2PLanguage::allCases()[i];
        EXPECT_EQ(language.rawValue(), codes[i]);
        EXPECT_EQ(language.charsiuCode(), codes[i]);
        EXPECT_EQ(MultilingualG2PLanguage::fromRawValue(codes[i]), language);
    }
    EXPECT_EQ(MultilingualG2PLanguage(MultilingualG2PLanguage::americanEnglish).prefix(), "<eng-us>: ");
    EXPECT_EQ(MultilingualG2PLanguage(MultilingualG2PLanguage::americanEnglish).prefix().size(), 10u);
    // Codes match only in full and in the same case: a two-letter code, capitals, an empty string
    // and a trailing blank are all refused.
    for (const char* unknown : {"en", "fr", "ENG-US", "", "fra "}) {
        EXPECT_FALSE(MultilingualG2PLanguage::fromRawValue(unknown)) << unknown;
    }
    EXPECT_EQ(MultilingualG2PLanguage::fromKokoroDadez("af_heart"), MultilingualG2PLanguage::americanEnglish);
    EXPECT_EQ(MultilingualG2PLanguage::fromKokoroDadez("bm_fable"), MultilingualG2PLanguage::britishEnglish);
    EXPECT_EQ(MultilingualG2PLanguage::fromKokoroDadez("zf"), MultilingualG2PLanguage::mandarinChinese);
    EXPECT_EQ(MultilingualG2PLanguage::fromKokoroDadez("pm_santa"), MultilingualG2PLanguage::brazilianPortuguese);
    // The last entry is "a" with a combining acute, then "f". Its first byte is a plain "a", so
    // matching by bytes would mistake it for the start of an American voice.
    for (const char* unknown : {"a", "", "AF_heart", "xx_voice", "a\u0301f"}) {
        EXPECT_FALSE(MultilingualG2PLanguage::fromKokoroDadez(unknown)) << unknown;
    }
}

}  // namespace
