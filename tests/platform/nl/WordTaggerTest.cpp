// The word tagger over a tiny WordNet the test writes (names, their
// generalisations, word classes and inflections), then over the installed
// database for a few well-known names.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/nl/WordTagger.hpp"
#include "tests/support/TempHome.hpp"

namespace {

namespace fs = std::filesystem;
using vd::nl::NameType;
using vd::nl::TaggedWord;
using vd::nl::WordClass;

// A synset of the fixture: its words and what it generalises to ("@" for a
// kind of, "@i" for an instance of), by synset name.
struct Synset {
    // The key by which pointers and the "<name>" marks in the index lines refer to this synset; it
    // is not written to data.noun itself.
    std::string name;
    std::vector<std::string> words;
    // Pairs of symbol and target name. The target must be among the synsets passed to
    // writeWordNet, or at.at() throws.
    std::vector<std::pair<std::string, std::string>> pointers;
};

// Writes data.noun with every line at the byte offset it names, and the
// four indexes with their tagged-sense counts.
void writeWordNet(const fs::path& folder, const std::vector<Synset>& synsets,
                  const std::map<std::string, std::string>& nounIndex,
                  const std::map<std::string, std::string>& verbIndex) {
    fs::create_directories(folder);
    // WordNet's files open with licence lines that begin with spaces. Its 48 bytes count towards
    // the offsets, so the first synset starts at 48.
    const std::string licence = "  1 This is a test database, not WordNet's own.\n";
    // Every line has a fixed length for a given synset, whatever the offsets,
    // so the offsets can be laid out first.
    const auto line = [](const Synset& s, const std::map<std::string, long>& at) {
        char head[32];
        // The offset is padded to eight digits, which keeps the line length independent of its
        // value. The word count is two hex digits, whereas the pointer count further down is three
        // decimal ones.
        std::snprintf(head, sizeof head, "%08ld 03 n %02zx", at.at(s.name), s.words.size());
        std::string out = head;
        for (const auto& w : s.words) out += " " + w + " 0";
        char count[8];
        std::snprintf(count, sizeof count, " %03zu", s.pointers.size());
        out += count;
        for (const auto& [symbol, target] : s.pointers) {
            char pointer[40];
            std::snprintf(pointer, sizeof pointer, " %s %08ld n 0000", symbol.c_str(), at.at(target));
            out += pointer;
        }
        return out + " | a test synset  \n";
    };
    std::map<std::string, long> at;
    // Zeros first, because line() looks up its own offset and those of its targets even when it is
    // called only to measure a length.
    for (const auto& s : synsets) at[s.name] = 0;
    long offset = static_cast<long>(licence.size());
    for (const auto& s : synsets) {
        // Each line starts where the one before it ends. "entity" starts at 48 and takes 48 bytes,
        // so "person" lands at 96.
        at[s.name] = offset;
        offset += static_cast<long>(line(s, at).size());
    }
    // Opened in binary so that the bytes written match the lengths measured above.
    std::ofstream data(folder / "data.noun", std::ios::binary);
    data << licence;
    for (const auto& s : synsets) data << line(s, at);

    // Writes one index file, turning each "<name>" into that synset's eight-digit offset. "1 1 @ 1
    // 0 <person>" becomes "1 1 @ 1 0 00000096".
    const auto writeIndex = [&](const char* file, const char* pos, const std::map<std::string, std::string>& lines) {
        std::ofstream out(folder / file, std::ios::binary);
        out << licence;
        // A map keeps them in byte order, as the real files are.
        for (const auto& [lemma, rest] : lines) {
            std::string text = rest;
            for (const auto& [name, where] : at) {
                const std::string key = "<" + name + ">";
                // Searching again from the start is fine: the digits put in contain no "<", so
                // every round leaves one mark fewer.
                for (std::size_t p = text.find(key); p != std::string::npos; p = text.find(key)) {
                    char number[16];
                    std::snprintf(number, sizeof number, "%08ld", where);
                    text.replace(p, key.size(), number);
                }
            }
            out << lemma << " " << pos << " " << text << "  \n";
        }
    };
    writeIndex("index.noun", "n", nounIndex);
    writeIndex("index.verb", "v", verbIndex);
    writeIndex("index.adj", "a", {});
    writeIndex("index.adv", "r", {});
    // Exception files pair an irregular form with its base form. Each stream is a temporary, so
    // the file is flushed and closed by the end of its statement.
    std::ofstream(folder / "noun.exc") << "children child\n";
    std::ofstream(folder / "verb.exc") << "met meet\n";
    // Opening the stream is enough to create an empty file.
    std::ofstream(folder / "adj.exc");
}

// Gives every test its own small dictionary folder and a tagger that reads it. The folder is
// written in full before the tagger is made, and tag() turns the tagger's offsets into text the
// tests can compare.
class WordTaggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A name gets its type by following the pointers upwards: "Ada_Lovelace" is an instance of
        // writer, which is a kind of person. Lisbon reaches location through city, and Initech
        // reaches organization through company.
        const std::vector<Synset> synsets = {
            {"entity", {"entity"}, {}},
            {"person", {"person"}, {{"@", "entity"}}},
            {"location", {"location"}, {{"@", "entity"}}},
            {"organization", {"organization"}, {{"@", "entity"}}},
            {"city", {"city"}, {{"@", "location"}}},
            {"company", {"company"}, {{"@", "organization"}}},
            {"writer", {"writer"}, {{"@", "person"}}},
            {"lisbon", {"Lisbon"}, {{"@i", "city"}}},
            {"initech", {"Initech", "Initech_Corp"}, {{"@i", "company"}}},
            {"ada", {"Ada_Lovelace"}, {{"@i", "writer"}}},
            // A common noun that is no instance of anything.
            {"budget", {"budget"}, {{"@", "entity"}}},
            {"meeting", {"meeting"}, {{"@", "entity"}}},
            {"child", {"child"}, {{"@", "person"}}},
        };
        // In each entry the number before the offset is how often the sense was tagged. Budget has
        // 3 as a noun and 1 as a verb, which is what makes it a noun when the context does not
        // decide. No data.verb is written, so the verb cases rest on the index and the exception
        // list alone.
        writeWordNet(dir_.path(), synsets,
                     {{"ada_lovelace", "1 1 @ 1 0 <ada>"},
                      {"budget", "1 1 @ 1 3 <budget>"},
                      {"child", "1 1 @ 1 9 <child>"},
                      {"city", "1 1 @ 1 0 <city>"},
                      {"company", "1 1 @ 1 0 <company>"},
                      {"entity", "1 1 @ 1 0 <entity>"},
                      {"initech", "1 1 @ 1 0 <initech>"},
                      {"initech_corp", "1 1 @ 1 0 <initech>"},
                      {"lisbon", "1 1 @ 1 0 <lisbon>"},
                      {"location", "1 1 @ 1 0 <location>"},
                      {"meeting", "1 1 @ 1 2 <meeting>"},
                      {"organization", "1 1 @ 1 0 <organization>"},
                      {"person", "1 1 @ 1 0 <person>"},
                      {"writer", "1 1 @ 1 0 <writer>"}},
                     {{"budget", "1 1 @ 1 1 00000001"}, {"meet", "1 1 @ 1 8 00000002"}});
        tagger_ = vd::nl::wordNetTagger(dir_.path());
    }

    // Pairs each token with the text it covers. Begin and end are byte offsets with the end
    // exclusive, so their difference is the length.
    std::vector<std::pair<std::string, TaggedWord>> tag(const std::string& text) const {
        std::vector<std::pair<std::string, TaggedWord>> out;
        for (const auto& t : tagger_->tag(text)) out.emplace_back(text.substr(t.begin, t.end - t.begin), t);
        return out;
    }

    // Declared before the tagger, so it is destroyed after it.
    vd::test::TempDir dir_;
    std::shared_ptr<const vd::nl::WordTagger> tagger_;
};

TEST_F(WordTaggerTest, NamesAreJoinedAndTypedByWhatTheyAreInstancesOf) {
    // "Initech" and "Initech Corp" are both in the index, so the expected result needs the longer
    // match to win. "Acme Corp" is in no entry and stays two untyped words, capitals or not.
    const auto tokens = tag("Ada Lovelace wrote to Initech Corp from Lisbon, not Acme Corp.");
    std::vector<std::pair<std::string, NameType>> names;
    for (const auto& [text, t] : tokens) names.emplace_back(text, t.name);
    const std::vector<std::pair<std::string, NameType>> expected = {{"Ada Lovelace", NameType::personalName},
                                                                    {"wrote", NameType::none},
                                                                    {"to", NameType::none},
                                                                    {"Initech Corp", NameType::organizationName},
                                                                    {"from", NameType::none},
                                                                    {"Lisbon", NameType::placeName},
                                                                    {"not", NameType::none},
                                                                    {"Acme", NameType::none},
                                                                    {"Corp", NameType::none}};
    // Comparing the full list also catches a name that was split, a word that was lost, or
    // punctuation that became a token.
    EXPECT_EQ(names, expected);
}

TEST_F(WordTaggerTest, WordClassesFollowTheDictionaryAndTheWordBefore) {
    struct Case {
        std::string text;
        std::string word;
        WordClass wordClass;
    };
    // "budget" appears twice with different answers: after "we" the verb wins although the noun
    // has the higher count. "children" and "met" are found through the exception files, "meetings"
    // by removing its ending.
    const std::vector<Case> cases = {
        {"the budget", "budget", WordClass::noun},      // seen more often as a noun
        {"we budget", "budget", WordClass::verb},       // after a subject
        {"two meetings", "meetings", WordClass::noun},  // inflected
        {"the children", "children", WordClass::noun},  // an exception form
        {"we met", "met", WordClass::verb},
        {"meet", "meet", WordClass::verb},
        {"will", "will", WordClass::none},  // a function word
        {"zzyzx", "zzyzx", WordClass::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto tokens = tag(c.text);
        // Must stop the test here, since back() on an empty vector is undefined.
        ASSERT_FALSE(tokens.empty());
        // The word under test is the last in its text; the words before it only supply context.
        EXPECT_EQ(tokens.back().first, c.word);
        EXPECT_EQ(tokens.back().second.wordClass, c.wordClass);
    }
}

TEST_F(WordTaggerTest, TokensSkipPunctuationAndKeepInnerApostrophesAndHyphens) {
    std::vector<std::string> words;
    // Covers an accented letter and a curly apostrophe, which take several bytes each, a dash
    // standing alone, and the byte 0xff, which is never valid UTF-8. The bad byte must neither
    // join a word nor stop the words after it from being found.
    for (const auto& [text, t] : tag("Caf\u00e9\u2019s follow-up: don't -- stop!\xff ok")) words.push_back(text);
    EXPECT_EQ(words, (std::vector<std::string>{"Caf\u00e9\u2019s", "follow-up", "don't", "stop", "ok"}));
}

TEST(WordTaggerWithoutDictionaryTest, WordsComeUntagged) {
    // A folder that does not exist still gives a usable tagger: text is split as usual, but no
    // word gets a name type or a class.
    const auto tagger = vd::nl::wordNetTagger("/nonexistent/wordnet");
    const std::string text = "Lisbon budget";
    const auto tokens = tagger->tag(text);
    ASSERT_EQ(tokens.size(), 2u);
    // "Lisbon" covers bytes 0 to 6 and the space is byte 6, so "budget" runs from 7 to 13.
    EXPECT_EQ(tokens[0], (TaggedWord{0, 6, NameType::none, WordClass::none}));
    EXPECT_EQ(tokens[1], (TaggedWord{7, 13, NameType::none, WordClass::none}));
}

TEST(InstalledWordNetTest, KnowsWellKnownNames) {
    // Fails rather than skips when the dictionary is absent, so the machine running the tests
    // needs the package.
    ASSERT_TRUE(fs::exists(vd::nl::kSystemWordNet / "index.noun")) << "wordnet-base is not installed";
    const auto tagger = vd::nl::wordNetTagger();
    const std::string text = "Einstein spoke in Paris to the United Nations about the budget.";
    std::map<std::string, TaggedWord> byText;
    // Keyed by text, so a repeated word such as "the" keeps only its last tag. "United Nations" is
    // found below only if the tagger joined it into one token.
    for (const auto& t : tagger->tag(text)) byText[text.substr(t.begin, t.end - t.begin)] = t;
    // A text that was never a token makes operator[] insert a default TaggedWord, so a lost name
    // shows up as a wrong type and not as a crash.
    EXPECT_EQ(byText["Einstein"].name, NameType::personalName);
    EXPECT_EQ(byText["Paris"].name, NameType::placeName);
    EXPECT_EQ(byText["United Nations"].name, NameType::organizationName);
    EXPECT_EQ(byText["budget"].wordClass, WordClass::noun);
    EXPECT_EQ(byText["spoke"].wordClass, WordClass::verb);
}

}  // namespace
