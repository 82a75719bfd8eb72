// Whole-sentence chunks within a token budget, with a small tokenizer whose
// vocabulary grows as it meets pieces: each word (with the space before it)
// and each punctuation mark is one token.

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "speech/PocketTts.hpp"

namespace {

using namespace vd::speech;

class TableTokenizer : public SembrikChunkTokenizer {
public:
    enum class Probe {
        // ".!...?" gives a word-start piece first (dropped), then one id per mark.
        perMarkAfterWordStart,
        // ".!...?" is one piece of its own.
        onePiece,
    };
    explicit TableTokenizer(Probe probe = Probe::perMarkAfterWordStart) : probe_(probe) {}

    std::vector<int> encode(const std::string& text) const override {
        ++encodes;
        if (failEncode) throw std::runtime_error("encoder broke");
        std::vector<int> ids;
        if (text == ".!...?") {
            if (probe_ == Probe::onePiece) return {idOf(text)};
            ids.push_back(idOf(kWordStart));
        }
        std::string word;
        const auto flush = [&] {
            if (!word.empty()) ids.push_back(idOf(word));
            word.clear();
        };
        for (const char c : text) {
            if (c == ' ') {
                flush();
                word = " ";
            } else if (c == '.' || c == '!' || c == '?' || c == ',') {
                flush();
                ids.push_back(idOf(std::string(1, c)));
            } else {
                word += c;
            }
        }
        flush();
        return ids;
    }

    // Like SentencePiece, the text of a run starts without its leading space.
    std::string decode(std::span<const int> ids) const override {
        if (failDecode) throw std::invalid_argument("decoder broke");
        std::string text;
        for (const int id : ids) text += pieces_.at(static_cast<std::size_t>(id));
        if (!text.empty() && text.front() == ' ') text.erase(0, 1);
        return text;
    }

    bool failEncode = false;
    bool failDecode = false;
    mutable int encodes = 0;

private:
    static constexpr std::string_view kWordStart = "";

    int idOf(std::string_view piece) const {
        const auto [it, added] = ids_.emplace(std::string(piece), static_cast<int>(pieces_.size()));
        if (added) pieces_.emplace_back(piece);
        return it->second;
    }

    Probe probe_;
    mutable std::map<std::string, int> ids_;
    mutable std::vector<std::string> pieces_;
};

using Chunks = std::vector<std::string>;

TEST(SembrikTextChunker, PacksWholeSentencesWithinTheBudget) {
    struct Case {
        std::string_view text;
        int budget;
        Chunks expected;
    };
    // "Hi." is 2 tokens, "How are you?" 4, "Fine!" 2.
    const Case cases[] = {
        {"Hi. How are you? Fine!", 50, {"Hi. How are you? Fine!"}},
        {"Hi. How are you? Fine!", 6, {"Hi. How are you?", "Fine!"}},
        {"Hi. How are you? Fine!", 3, {"Hi.", "How are you?", "Fine!"}},
        {"Hi. How are you? Fine!", 0, {"Hi.", "How are you?", "Fine!"}},
        {"Hi. How are you? Fine!", -5, {"Hi.", "How are you?", "Fine!"}},
        // A run of end marks stays with its sentence.
        {"Wait... what?! Ok.", 4, {"Wait...", "what?!", "Ok."}},
        // A sentence longer than the budget stays whole.
        {"One two three four five six. Hi.", 2, {"One two three four five six.", "Hi."}},
        // No sentence end until the full stop the prompt adds.
        {"one two, three four", 1, {"One two, three four."}},
        {"hello world", 50, {"Hello world."}},
        {"", 50, {}},
        {"   ", 50, {}},
    };
    for (const auto& c : cases) {
        const TableTokenizer tokenizer;
        EXPECT_EQ(SembrikTextChunker::splitIntoBestSentences(c.text, tokenizer, c.budget), c.expected)
            << c.text << " / " << c.budget;
    }
}

TEST(SembrikTextChunker, AProbeOfOnePieceIsTheOnlySentenceEnd) {
    // The tokenizer knows ".!...?" as one piece, which never occurs in the
    // text: no sentence ends are found and the text stays one chunk.
    const TableTokenizer tokenizer(TableTokenizer::Probe::onePiece);
    EXPECT_EQ(SembrikTextChunker::splitIntoBestSentences("Hi. How are you? Fine!", tokenizer, 1),
              Chunks{"Hi. How are you? Fine!"});
}

TEST(SembrikTextChunker, NormalisesBeforeCutting) {
    const TableTokenizer tokenizer;
    EXPECT_EQ(SembrikTextChunker::chunk("it costs $5. call +1 555 123 4567", tokenizer, 4),
              (Chunks{"It costs 5 dollars.", "call plus one, five five five, one two three, four five six seven."}));
    EXPECT_EQ(SembrikTextChunker::maxTokensPerChunk, 50);
}

TEST(SembrikTextChunker, PassesTokenizerErrorsOn) {
    TableTokenizer failingEncoder;
    failingEncoder.failEncode = true;
    EXPECT_THROW(
        {
            try {
                SembrikTextChunker::splitIntoBestSentences("Hi. Yes.", failingEncoder, 50);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "encoder broke");
                throw;
            }
        },
        std::runtime_error);

    TableTokenizer failingDecoder;
    failingDecoder.failDecode = true;
    EXPECT_THROW(SembrikTextChunker::chunk("Hi. Yes.", failingDecoder, 50), std::invalid_argument);
}

}  // namespace
