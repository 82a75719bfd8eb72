// Title suggestions: from agenda topics, and from the names and nouns a
// tagger finds in the summary and transcript (a scripted tagger here, so
// the rules are what is tested, not the dictionary).
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/MeetingWorkspace/ReviewRules/MeetingTitleSuggestion.hpp"
#include "platform/nl/WordTagger.hpp"

namespace {

namespace Titles = vd::app::workspace::MeetingTitleSuggestion;
using vd::nl::NameType;
using vd::nl::TaggedWord;
using vd::nl::WordClass;

// Splits at anything but ASCII letters; joins the names it knows, types
// them, and calls the words it was given nouns.
class ScriptedTagger : public vd::nl::WordTagger {
public:
    // A std::map walks its keys in alphabetical order and the first match wins, so a name that is
    // the beginning of a longer one hides it: with both "Budget" and "Budget Office" listed,
    // "Budget Office" in the text would be tagged as "Budget" alone.
    std::map<std::string, NameType> names;  // as written, may hold spaces
    // Looked up after the word from the text is lower-cased, so an entry holding a capital letter
    // would never match.
    std::set<std::string> nouns;            // lower case

    // Walks the text once and returns the words in text order, each with its start and its end one
    // past the last byte. In "Acme on" the name gets 0 to 4 and "on" gets 5 to 7.
    std::vector<TaggedWord> tag(std::string_view text) const override {
        std::vector<TaggedWord> out;
        std::size_t i = 0;
        // ASCII alone, so each byte of an accented letter or a dash in UTF-8 acts as a separator.
        const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
        while (i < text.size()) {
            if (!letter(text[i])) {
                ++i;
                continue;
            }
            bool matched = false;
            for (const auto& [name, type] : names) {
                // The character after the name must not be a letter, or "Acme" would match the
                // front of "Acmes". The size check comes first, so a name that ends the text never
                // reads past it.
                if (text.substr(i, name.size()) == name &&
                    (i + name.size() == text.size() || !letter(text[i + name.size()]))) {
                    out.push_back({i, i + name.size(), type, WordClass::noun});
                    i += name.size();
                    matched = true;
                    break;
                }
            }
            // A name takes its whole stretch of text: with "Budget Office" known, the "Budget"
            // inside it is not also reported as a noun.
            if (matched) continue;
            std::size_t j = i;
            while (j < text.size() && letter(text[j])) ++j;
            std::string lower(text.substr(i, j - i));
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // Words not in the noun list are called verbs, a class that gives them no claim to be
            // a title word.
            out.push_back({i, j, NameType::none, nouns.count(lower) ? WordClass::noun : WordClass::verb});
            i = j;
        }
        return out;
    }
};

// With summary, transcript and attendees empty, a title can come from the topics alone, and
// nullopt means no topic was usable.
std::optional<std::string> fromTopics(const std::vector<std::string>& topics) {
    return Titles::suggest(topics, "", "", {}, ScriptedTagger());
}

TEST(TitleSuggestionTest, TopicsGiveTheTitleAndCutAtSixtyFourCharacters) {
    // Topics are trimmed, the first two are joined, and the third is dropped.
    EXPECT_EQ(fromTopics({" Budget\t", "Hiring", "Travel"}), "Budget & Hiring");
    // Blank topics are passed over before the first two are taken, so they use up neither place.
    EXPECT_EQ(fromTopics({"", "  ", "Roadmap"}), "Roadmap");
    const std::string seventy(70, 'x');
    // The ellipsis counts towards the limit: 70 characters become 63 and the ellipsis, 64 in all.
    EXPECT_EQ(fromTopics({seventy}), std::string(63, 'x') + "\u2026");
    const std::string sixtyFour(64, 'y');
    // Exactly at the limit nothing is cut; this guards the comparison against being off by one.
    EXPECT_EQ(fromTopics({sixtyFour}), sixtyFour);
    // Characters, not bytes: 64 accented letters stay whole.
    std::string accented;
    // Each of these takes two bytes in UTF-8, so the title is 128 bytes long and a limit counted
    // in bytes would cut it.
    for (int i = 0; i < 64; ++i) accented += "\u00e9";
    EXPECT_EQ(fromTopics({accented}), accented);
    EXPECT_EQ(fromTopics({"  ", ""}), std::nullopt);
}

TEST(TitleSuggestionTest, NamesAndNounsNeedTheirWeight) {
    ScriptedTagger tagger;
    tagger.names = {{"Acme", NameType::organizationName}, {"Lisbon", NameType::placeName}};
    // "things" is given to the tagger as a noun on purpose, so that its refusal below comes from
    // the suggestion's own rule and not from the tagger.
    tagger.nouns = {"migration", "pricing", "budget", "roadmap", "hiring", "things"};

    struct Case {
        const char* what;
        std::string summary;
        std::string transcript;
        std::optional<std::string> title;
    };
    // One mention in the summary is enough for a name or a noun. In the transcript alone a name
    // needs two and a noun three. A name leads and is followed by a colon; without one, the first
    // noun gets the capital letter.
    const std::vector<Case> cases = {
        {"a name once in the summary", "Acme came up.", "", "Acme"},
        {"a name once in the transcript only", "", "Acme came up.", std::nullopt},
        {"a name twice in the transcript", "", "Acme here. Acme there.", "Acme"},
        {"a noun twice in the transcript", "", "migration then migration", std::nullopt},
        {"a noun three times in the transcript", "", "migration then migration and migration", "Migration"},
        {"two nouns without a name", "migration and pricing", "", "Migration and pricing"},
        {"two nouns with a name", "Acme on migration and pricing", "", "Acme: migration and pricing"},
        {"equal sums go alphabetically, two at most", "roadmap hiring budget", "", "Budget and hiring"},
        {"vague words never count", "things things", "", std::nullopt},
        {"a capitalised noun mid-sentence is skipped", "we talked Migration", "", std::nullopt},
        {"a capitalised noun opening the text counts", "Migration first", "", "Migration"},
        {"a capitalised noun after a full stop counts", "done.  Migration next", "", "Migration"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Titles::suggest({}, c.summary, c.transcript, {}, tagger), c.title);
    }
}

TEST(TitleSuggestionTest, PeopleAndThePartsOfTheNameAreLeftOut) {
    ScriptedTagger tagger;
    // One attendee is tagged as an organisation here, so the tagger's type cannot be what excludes
    // her; the attendee list has to do it, matching "Dana" against part of "Dana Smith".
    tagger.names = {{"Budget Office", NameType::organizationName},
                    {"Dana", NameType::organizationName},
                    {"Ravi Patel", NameType::personalName}};
    tagger.nouns = {"budget", "you"};
    // The noun inside the chosen name goes, leaving the name alone.
    EXPECT_EQ(Titles::suggest({}, "Budget Office: budget", "", {}, tagger), "Budget Office");
    // An attendee's name never counts, even tagged an organisation; nor do
    // people the tagger names, nor "you".
    EXPECT_EQ(Titles::suggest({}, "Dana Ravi Patel you you", "", {"Dana Smith"}, tagger), std::nullopt);
    // Two-letter words never count.
    tagger.nouns.insert("ux");
    // Three mentions in the summary are more than a noun needs, so the length of the word is what
    // rules it out.
    EXPECT_EQ(Titles::suggest({}, "ux ux ux", "", {}, tagger), std::nullopt);
}

TEST(TitleSuggestionTest, OnlyTheTranscriptsFirstTwentyThousandCharactersAreRead) {
    ScriptedTagger tagger;
    tagger.nouns = {"pricing"};
    // The spaces fill the whole part that is read, and the first "pricing" starts at offset 20000,
    // just past it.
    const std::string late = std::string(20000, ' ') + "pricing pricing pricing";
    EXPECT_EQ(Titles::suggest({}, "", late, {}, tagger), std::nullopt);
    // The same three words at the front do count, which shows that their position was the reason
    // for the empty result above.
    EXPECT_EQ(Titles::suggest({}, "", "pricing pricing pricing" + late, {}, tagger), "Pricing");
}

TEST(TitleSuggestionTest, DefaultTitles) {
    struct Case {
        std::string title;
        bool isDefault;
    };
    // Leading spaces and tabs do not hide the "Meeting —" beginning, and a title of spaces counts
    // as empty. Case matters, and "Untitled meeting" with a newline after it is taken as a title
    // somebody wrote.
    const std::vector<Case> cases = {
        {"", true},
        {"   ", true},
        {"Meeting \u2014 Dec 17, 2026 at 10:00", true},
        {" \tMeeting \u2014 x", true},
        {"Untitled meeting", true},
        {"untitled meeting", false},
        {"Untitled meeting\n", false},
        {"meeting \u2014 x", false},
        {"Budget review", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(Titles::isDefault(c.title), c.isDefault);
    }
}

}  // namespace
