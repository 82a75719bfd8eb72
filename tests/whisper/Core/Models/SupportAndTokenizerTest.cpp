// The model-support table (matching, merging, its JSON form), model
// variants, and the Whisper tokenizer wrapper's special tokens, language
// tokens and word split.

#include "tests/whisper/support/LogCapture.hpp"
#include "tests/whisper/support/TinyTokenizer.hpp"
#include "whisper/Core/Models/Constants.hpp"
#include "whisper/Core/Models/ModelSupport.hpp"
#include "whisper/Core/Models/ModelVariant.hpp"
#include "whisper/Tokenizers/PretrainedTokenizer.hpp"

#include "platform/json/Json.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vd::whisper {
namespace {

// Matching goes by prefix, and the longest one has to win. "iPad13,1" is itself a prefix of
// "iPad13,16", so a lookup that stopped at the first hit could hand the larger device the 16
// disabled models of the smaller one instead of its own 9. "iPhone10,3" matches no row and gets
// the default, with nothing disabled.
TEST(ModelSupportTest, LongestIdentifierPrefixWins) {
    const auto& table = Constants::fallbackModelSupportConfig();
    struct Case {
        const char* device;
        const char* defaultModel;
        std::size_t disabled;
    };
    for (const auto& c :
         {Case{"Mac14,2", "openai_whisper-large-v3-v20240930", 0},
          Case{"MacBookPro18,3", "openai_whisper-large-v3-v20240930_626MB", 9},
          Case{"iPad13,16", "openai_whisper-large-v3-v20240930_626MB", 9}, Case{"iPad13,1", "openai_whisper-base", 16},
          Case{"iPhone15,2", "openai_whisper-base", 8}, Case{"iPhone10,3", "openai_whisper-base", 0}}) {
        const auto support = table.modelSupport(c.device);
        EXPECT_EQ(support.defaultModel, c.defaultModel) << c.device;
        EXPECT_EQ(support.disabled.size(), c.disabled) << c.device;
    }
    // The capture starts after the loop, so the message has to come from the repeated lookup on
    // the next line. That lookup also shows that an unmatched device is offered 22 models, as many
    // as knownModels() holds.
    test::LogCapture capture(Logging::LogLevel::info);
    EXPECT_EQ(table.modelSupport("iPhone10,3").supported.size(), 22u);
    EXPECT_TRUE(capture.contains("No device support found for iPhone10,3, using default"));
}

TEST(ModelSupportTest, BuiltInKnownModelsInFirstAppearanceOrder) {
    const auto& known = Constants::knownModels();
    // Fatal on purpose: known[21] below would read past the end of a shorter list.
    ASSERT_EQ(known.size(), 22u);
    EXPECT_EQ(known[0], "openai_whisper-base");
    EXPECT_EQ(known[4], "openai_whisper-small");
    EXPECT_EQ(known[14], "openai_whisper-large-v2");
    EXPECT_EQ(known[21], "openai_whisper-large-v3-v20240930_turbo");
}

TEST(ModelSupportTest, ARemoteTableOfTheDefaultRepositoryIsMerged) {
    // The name decides whether a table is merged. This one is combined with the built-in rows,
    // while the next test passes a table of the same shape under another name and gets its single
    // row back unchanged.
    const auto j = nlohmann::json::parse(R"({"name": "oremund-coreml", "version": "1",
        "device_support": [{"identifiers": ["Mac14"], "models": {"default": "x", "supported": ["x"]}}]})");
    const auto config = j.get<ModelSupportConfig>();
    // One parsed row has become six, the remote row first and built-in rows such as "iPhone11"
    // after it. The check is fatal because rows 0 and 1 are indexed below.
    ASSERT_EQ(config.deviceSupports.size(), 6u);
    EXPECT_EQ(config.deviceSupports[0].models.defaultModel, "x");
    // 23 is the remote row's own "x" plus the 22 built-in models. The added ones do not follow the
    // order of knownModels(): "openai_whisper-tiny" comes right after "x", whereas that list opens
    // with "openai_whisper-base".
    EXPECT_EQ(config.deviceSupports[0].models.supported.size(), 23u);
    EXPECT_EQ(config.deviceSupports[0].models.supported[1], "openai_whisper-tiny");
    EXPECT_EQ(config.knownModels.front(), "x");
    EXPECT_EQ(config.deviceSupports[1].identifiers.front(), "iPhone11");
    // Written back: the merged rows, no chips key for a row without chips.
    const nlohmann::json written = config;
    EXPECT_FALSE(written["device_support"][0].contains("chips"));
    // Chips are written as one comma-separated string, not as a JSON array.
    EXPECT_EQ(written["device_support"][1]["chips"], "A12, A13, S9, S10");
}

TEST(ModelSupportTest, AnotherRepositoryIsUsedUnmergedAndBadFilesAreRefused) {
    const auto j = nlohmann::json::parse(R"({"name": "someone-else", "version": "1",
        "device_support": [{"chips": "M9", "identifiers": ["Mac99"], "models": {"default": "y", "supported": ["y", "z"]}}]})");
    const auto config = j.get<ModelSupportConfig>();
    ASSERT_EQ(config.deviceSupports.size(), 1u);
    // "Mac99" does not match this device, so the answer is the fallback: the supported list comes
    // from the loaded table, but the default model is still the built-in one. The default is
    // therefore not guaranteed to be in the supported list.
    EXPECT_EQ(config.modelSupport("Mac14,2").supported, (std::vector<std::string>{"y", "z"}));
    EXPECT_EQ(config.modelSupport("Mac14,2").defaultModel, "openai_whisper-base");
    // A row without "supported" must fail the whole conversion, and with the project's own
    // JsonError, so that callers need to catch only one type.
    auto broken = j;
    broken["device_support"][0]["models"].erase("supported");
    EXPECT_THROW(broken.get<ModelSupportConfig>(), vd::json::JsonError);
}

TEST(ModelVariantTest, DescriptionsAndLanguages) {
    EXPECT_EQ(description(ModelVariant::largev2), "large-v2");
    EXPECT_EQ(description(ModelVariant::tinyEn), "tiny.en");
    EXPECT_FALSE(isMultilingual(ModelVariant::mediumEn));
    EXPECT_TRUE(isMultilingual(ModelVariant::large));
    // 112 names against 100 codes: the two collections cannot be paired by position. Codes are not
    // all two letters long either, as "haw" shows.
    EXPECT_EQ(Constants::languages().size(), 112u);
    EXPECT_EQ(Constants::languageCodes().size(), 100u);
    EXPECT_TRUE(Constants::languageCodes().contains("haw"));
    EXPECT_TRUE(Constants::languageCodes().contains("jw"));
}

TEST(WhisperTokenizerTest, SpecialAndLanguageTokens) {
    const auto tokenizer = test::makeTinyTokenizer();
    const auto& v = test::tinyVocabulary();
    const auto& s = tokenizer->specialTokens();
    EXPECT_EQ(s.endToken, v.endToken);
    // The special range starts at the end token itself, so a comparison against specialTokenBegin
    // has to count that id as special.
    EXPECT_EQ(s.specialTokenBegin, v.endToken);
    EXPECT_EQ(s.startOfTranscriptToken, v.startOfTranscript);
    EXPECT_EQ(s.timeTokenBegin, v.timeBegin);
    EXPECT_EQ(s.noSpeechToken, v.noSpeech);
    EXPECT_EQ(s.transcribeToken, v.transcribe);
    EXPECT_EQ(s.whitespaceToken, 220);  // the space is not a vocabulary entry here
    EXPECT_EQ(tokenizer->allLanguageTokens().size(), 100u);
    EXPECT_TRUE(tokenizer->allLanguageTokens().contains(v.language("yue")));
    EXPECT_FALSE(tokenizer->allLanguageTokens().contains(v.endToken));
}

TEST(WhisperTokenizerTest, MissingSpecialTokensTakeTheirFallbacks) {
    // Each token is taken out of both the vocabulary and the added_tokens list, since either could
    // still supply the name and hide the fallback.
    auto data = nlohmann::json::parse(test::tinyTokenizerJson());
    data["model"]["vocab"].erase("<|nospeech|>");
    data["model"]["vocab"].erase("<|0.00|>");
    data["model"]["vocab"].erase("<|de|>");
    auto& added = data["added_tokens"];
    // erase() returns the iterator after the removed entry, so the loop advances only when it
    // keeps one; advancing in both cases would skip entries.
    for (auto it = added.begin(); it != added.end();) {
        const auto content = (*it)["content"].get<std::string>();
        if (content == "<|nospeech|>" || content == "<|0.00|>" || content == "<|de|>") it = added.erase(it);
        else ++it;
    }
    WhisperTokenizerWrapper tokenizer(
        tokenizers::PretrainedTokenizer::make(test::tinyTokenizerConfigJson(), data.dump()), std::nullopt);
    // The fallbacks are fixed ids, unrelated to the tiny vocabulary. A missing language has none:
    // "de" simply drops out, leaving 99 of 100.
    EXPECT_EQ(tokenizer.specialTokens().noSpeechToken, 50362);
    EXPECT_EQ(tokenizer.specialTokens().timeTokenBegin, 50364);
    EXPECT_EQ(tokenizer.allLanguageTokens().size(), 99u);
}

// The vocabularies the hub serves for the Whisper checkpoints name the
// no-speech token by its older name; an English-only one has it at 50361,
// where the fallback would be the token that turns timestamps off.
TEST(WhisperTokenizerTest, TheNoSpeechTokenIsFoundByTheNameTheServedVocabulariesUse) {
    const auto& v = test::tinyVocabulary();
    auto data = nlohmann::json::parse(test::tinyTokenizerJson());
    data["model"]["vocab"].erase("<|nospeech|>");
    // The id stays the same and only the name changes, so finding v.noSpeech proves a lookup by
    // the second name.
    data["model"]["vocab"]["<|nocaptions|>"] = v.noSpeech;
    for (auto& entry : data["added_tokens"])
        if (entry["content"] == "<|nospeech|>") entry["content"] = "<|nocaptions|>";
    WhisperTokenizerWrapper tokenizer(
        tokenizers::PretrainedTokenizer::make(test::tinyTokenizerConfigJson(), data.dump()), std::nullopt);
    EXPECT_EQ(tokenizer.specialTokens().noSpeechToken, v.noSpeech);
    EXPECT_NE(tokenizer.specialTokens().noSpeechToken, tokenizer.specialTokens().noTimestampsToken);
}

TEST(WhisperTokenizerTest, SplitsIntoSpacedWords) {
    const auto tokenizer = test::makeTinyTokenizer();
    const auto& v = test::tinyVocabulary();
    std::vector<Token> ids{v.timeBegin};
    for (const auto t : tokenizer->encode(" Hello, world!")) ids.push_back(t);
    ids.erase(ids.begin() + 1, ids.begin() + 3);  // drop the template's leading tokens
    // encode() also closes with one token. It is removed and the end token pushed explicitly, so
    // the list is exactly a timestamp, the text and the end token.
    ids.pop_back();
    ids.push_back(v.endToken);
    const auto split = tokenizer->splitToWordTokens(ids);
    EXPECT_EQ(split.words, (std::vector<std::string>{"<|0.00|>", " Hello", ",", " world", "!", "<|endoftext|>"}));
    std::vector<Token> joined;
    for (const auto& w : split.wordTokens) joined.insert(joined.end(), w.begin(), w.end());
    // Joining the groups gives back the input, so no token was lost, repeated or moved.
    EXPECT_EQ(joined, ids);
}

TEST(WhisperTokenizerTest, ASubwordWithoutSpaceJoinsThePreviousWord) {
    const auto tokenizer = test::makeTinyTokenizer();
    auto text = [&](const std::string& t) {
        auto all = tokenizer->encode(t);
        // Cuts the two leading tokens and the closing one that encode() puts around the text.
        return std::vector<Token>(all.begin() + 2, all.end() - 1);
    };
    // " Hellx": " Hell" and "x" are two groups, one word.
    const auto split = tokenizer->splitToWordTokens(text(" Hellx"));
    EXPECT_EQ(split.words, std::vector<std::string>{" Hellx"});
    // " Hi," then "you" without a space: the comma starts a word that "you" joins.
    const auto comma = tokenizer->splitToWordTokens(text(" Hi,you"));
    EXPECT_EQ(comma.words, (std::vector<std::string>{" Hi", ",you"}));
    EXPECT_TRUE(tokenizer->splitToWordTokens({}).words.empty());
}

TEST(WhisperTokenizerTest, UnspacedScriptsSplitPerCharacter) {
    const auto tokenizer = test::makeTinyTokenizer();
    auto all = tokenizer->encode("世界");
    std::vector<Token> ids(all.begin() + 2, all.end() - 1);
    // Two characters of three UTF-8 bytes each, with one token per byte.
    ASSERT_EQ(ids.size(), 6u);
    const auto split = tokenizer->splitToWordTokens(ids);
    EXPECT_EQ(split.words, (std::vector<std::string>{"世", "界"}));
    EXPECT_EQ(split.wordTokens[0].size(), 3u);
    // A character cut off at the end: its first byte matches the U+FFFD of
    // the whole text and is kept; the byte after it never completes and
    // is dropped.
    ids.pop_back();
    const auto broken = tokenizer->splitTokensOnUnicode(ids);
    EXPECT_EQ(broken.words, (std::vector<std::string>{"世", "\xEF\xBF\xBD"}));
    // Five ids are left: 0 to 2 make the first character, ids[3] stands for the broken one, and
    // ids[4] is in no group. On cut-off input the groups therefore do not add up to the input.
    EXPECT_EQ(broken.wordTokens[1], std::vector<Token>{ids[3]});
    EXPECT_EQ(dominantLanguage("こんにちは世界"), std::optional<std::string>("ja"));
    EXPECT_EQ(dominantLanguage("สวัสดี"), std::optional<std::string>("th"));
    EXPECT_EQ(dominantLanguage("123 !"), std::nullopt);
}

TEST(WhisperTokenizerTest, AGenuineReplacementCharacterEndsItsGroup) {
    const auto tokenizer = test::makeTinyTokenizer();
    // The literal is split because a hex escape takes every hex digit that follows: written in one
    // piece, "b" would be read as part of \xBD.
    auto all = tokenizer->encode(
        "a\xEF\xBF\xBD"
        "b");
    std::vector<Token> ids(all.begin() + 2, all.end() - 1);
    const auto split = tokenizer->splitTokensOnUnicode(ids);
    // A real U+FFFD looks the same as a half-decoded character. If it were taken for one, the
    // group would stay open and swallow "b".
    EXPECT_EQ(split.words, (std::vector<std::string>{"a", "\xEF\xBF\xBD", "b"}));
}

}  // namespace
}  // namespace vd::whisper
