// Transcript clean-up, echo filtering and speaker naming.
#include <gtest/gtest.h>

#include <tuple>

#include "app/Meetings/Transcription/EchoFilter.hpp"
#include "app/Meetings/Transcription/SpeakerIdentity.hpp"
#include "app/Meetings/Transcription/TranscriptText.hpp"

namespace vd::app {
namespace {

// A bracketed remark goes together with its brackets, runs of white space shrink to one space, and
// a space before closing punctuation is dropped. What is left must hold a letter or a digit, or
// the result is empty: "..." gives "", while "Version 2" stays whole.
TEST(TranscriptTextTest, CleansRecognisedText) {
    const std::pair<const char*, const char*> cases[] = {
        {"(laughs) Hello , world  !", "Hello, world!"},
        {"[noise]", ""},
        {"...", ""},
        {"Version 2", "Version 2"},
        {"[note", "[note"},  // unclosed: kept
        {"a (b] c", "a c"},  // either bracket closes
        {"  Ok ?\n", "Ok?"},
        {"Grüße [music] aus Köln .", "Grüße aus Köln."},
        {"(x) (y)", ""},
        {"٣", "٣"},  // a number in another script counts
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(transcript::cleanTranscript(in), out) << in;
}

// The full stop a recogniser put where a stretch of speech was cut goes
// when the next piece carries the sentence on; every other ending stays.
TEST(TranscriptTextTest, APieceCarriedOnInLowerCaseLosesItsFullStop) {
    // Two things decide: the first piece must end in a single full stop with text before it, and
    // the next piece must begin with a lower-case letter. "über" counts as lower case although its
    // first letter is not ASCII; an opening quotation mark does not, even with "and" behind it. A
    // digit before the stop gives no protection, so "It costs 3." becomes "It costs 3". An empty
    // next piece carries nothing on.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"We walked in the light.", "and the museum was closed.", "We walked in the light"},
        {"Wir gingen ins Licht.", "über den Platz", "Wir gingen ins Licht"},
        {"We walked in the light.", "And the museum was closed.", "We walked in the light."},
        {"We walked in the light.", "\"and\" she said", "We walked in the light."},
        {"Was it the light?", "and the museum", "Was it the light?"},
        {"Wait!", "and then", "Wait!"},
        {"So...", "and then", "So..."},
        {"So\u2026", "and then", "So\u2026"},
        {"It costs 3.", "and more", "It costs 3"},
        {".", "and", "."},
        {"We walked in the light.", "", "We walked in the light."},
    };
    for (const auto& [first, next, out] : cases) EXPECT_EQ(transcript::continuedBy(first, next), out) << first << " | " << next;
}

// The first and last fields are the same for all segments built here, so comparing two of them
// comes down to times, text and speaker key.
LiveSegment seg(std::int64_t start, std::int64_t end, std::string text, std::string key) {
    return LiveSegment{0, start, end, std::move(text), std::move(key), false};
}

TEST(EchoFilterTest, DropsNearSideSegmentsThatRepeatOverlappingFarEndSpeech) {
    const std::string ten = "alpha bravo charlie delta echo foxtrot golf hotel india juliet";
    struct Case {
        const char* name;
        std::string near;
        std::string far;
        std::string nearKey;
        std::int64_t farStart, farEnd;
        bool dropped;
    };
    // The limit on shared words lies above six and at or below seven of the near side's ten.
    // Distinct words of two or more letters are counted, and three are too few to judge: "yes yes
    // yes yes" counts as one word, "a I 7 x alpha bravo" as two. In the Friday case "Let's" yields
    // "let", which does not match "lets", but ship, it, on and friday still make four of five.
    const Case cases[] = {
        {"seven of ten shared", ten, "alpha bravo charlie delta echo foxtrot golf", "mic", 0, 1000, true},
        {"six of ten shared", ten, "alpha bravo charlie delta echo foxtrot", "mic", 0, 1000, false},
        {"three words only", "alpha bravo charlie", "alpha bravo charlie", "mic", 0, 1000, false},
        {"repeats count once", "yes yes yes yes", "yes yes yes yes", "mic", 0, 1000, false},
        {"one-letter words ignored", "a I 7 x alpha bravo", "alpha bravo", "mic", 0, 1000, false},
        {"touching spans do not overlap", ten, ten, "mic", -500, 0, false},
        {"room speakers are judged alike", ten, ten, "room_3", 200, 1200, true},
        {"case and punctuation", "Let's ship it on Friday.", "lets ship it, on friday", "mic", 0, 1000, true},
    };
    for (const auto& c : cases) {
        // The near side comes first and the far end last, so the last element of the result can be
        // compared with the far end whether or not the near side was dropped.
        const std::vector<LiveSegment> in{seg(0, 1000, c.near, c.nearKey), seg(c.farStart, c.farEnd, c.far, "s1")};
        const auto out = EchoFilter::withoutEchoes(in);
        EXPECT_EQ(out.size(), c.dropped ? 1u : 2u) << c.name;
        EXPECT_EQ(out.back(), in.back()) << c.name;  // the far end always stays
    }
}

// An echo is heard while the far end speaks (a little late, the way from
// the loudspeakers): the same words said before or after the far end, in
// spans that merely touch its, are the user's own. A 3 s sentence on the
// microphone at 0–3 s, against the far end saying the same words.
TEST(EchoFilterTest, OnlyWordsHeardWhileTheFarEndSaidThemAreAnEcho) {
    // Ten different words, none of one letter, so the near side's wording is fully covered in each
    // case below and only the timing can change the outcome.
    const std::string ten = "alpha bravo charlie delta echo foxtrot golf hotel india juliet";
    struct Case {
        const char* name;
        std::int64_t nearEnd;
        std::vector<std::pair<std::int64_t, std::int64_t>> far;  // spans of the far end's halves, or of the whole
        bool dropped;
    };
    // Times are in milliseconds. With the far end at 2000–5500 against a turn of 0–6000, 3.5 of 6
    // s are covered and the turn stays; at -100–2000 against 0–3000, 2 of 3 s are covered and it
    // goes. The user speaking first overlaps the far end by only 200 ms.
    const Case cases[] = {
        {"at the same time", 3000, {{0, 3000}}, true},
        {"heard 0.4 s late", 3000, {{-400, 2600}}, true},
        {"the far end's line cut in two", 3000, {{-100, 1500}, {1500, 3000}}, true},
        {"the user first, the far end right after", 3000, {{2800, 5800}}, false},
        {"the far end first, the user repeating it", 3000, {{-3200, 200}}, false},
        {"the user's longer turn, the far end inside its end", 9000, {{5000, 8000}}, false},
        {"the user alone for a third of the turn, then the echo", 6000, {{2000, 5500}}, false},
        {"the echo, the user's last word after it", 3000, {{-100, 2000}}, true},
    };
    for (const auto& c : cases) {
        std::vector<LiveSegment> in{seg(0, c.nearEnd, ten, "mic")};
        if (c.far.size() == 1) {
            in.push_back(seg(c.far[0].first, c.far[0].second, ten, "final_S1"));
        } else {
            // Each half holds five of the ten words, which is too few alone, so the filter has to
            // pool the words of several far-end segments to drop the near one.
            in.push_back(seg(c.far[0].first, c.far[0].second, "alpha bravo charlie delta echo", "s1"));
            in.push_back(seg(c.far[1].first, c.far[1].second, "foxtrot golf hotel india juliet", "s1"));
        }
        const auto out = EchoFilter::withoutEchoes(in);
        EXPECT_EQ(out.size(), in.size() - (c.dropped ? 1 : 0)) << c.name;
    }
}

TEST(EchoFilterTest, KeepsOrderAndLeavesTranscriptsWithoutAFarEndAlone) {
    EXPECT_TRUE(EchoFilter::withoutEchoes({}).empty());
    // The microphone and a room voice say the same words at the same time, yet neither is an echo
    // of the other: only far-end speech is something to compare against.
    const std::vector<LiveSegment> nearOnly{seg(0, 10, "one two three four", "mic"),
                                            seg(0, 10, "one two three four", "room_1")};
    EXPECT_EQ(EchoFilter::withoutEchoes(nearOnly), nearOnly);
    // Far-end segments repeating the microphone are never dropped.
    const std::vector<LiveSegment> mixed{seg(0, 10, "one two three four", "final_S1"),
                                         seg(0, 10, "other words entirely here", "mic"),
                                         seg(0, 10, "one two three four", "s2")};
    EXPECT_EQ(EchoFilter::withoutEchoes(mixed), mixed);
    // The apostrophe and the hyphen split words. "Let's" leaves "let" because the lone "s" is too
    // short, and "go-go" enters the set once.
    EXPECT_EQ(EchoFilter::words("Let's go-go, a B cc"), (std::set<std::string>{"let", "go", "cc"}));
}

TEST(SpeakerIdentityTest, NumbersKeysAndFillsTheGaps) {
    // A key has a number only if it is a lower-case "s" followed by nothing but ASCII digits.
    // Leading zeros are fine, and a value too large for 64 bits gives no number instead of a
    // wrapped one.
    const std::pair<const char*, std::optional<std::int64_t>> numbers[] = {
        {"s1", 1},
        {"s07", 7},
        {"s", std::nullopt},
        {"S1", std::nullopt},
        {"s1a", std::nullopt},
        {"mic", std::nullopt},
        {"room_2", std::nullopt},
        {"final_S1", std::nullopt},
        {"s99999999999999999999", std::nullopt},
        {"s\xD9\xA3", std::nullopt},  // Arabic-Indic three
    };
    for (const auto& [key, n] : numbers) EXPECT_EQ(SpeakerIdentity::clusterNumber(key), n) << key;

    // Keys such as "s2" keep their own number, "mic" takes none, and the others get the lowest
    // free number in order of appearance: "final_A" 1, then "room_3" 3 because 2 is taken, then
    // "final_B" 4.
    EXPECT_EQ(SpeakerIdentity::ordinals({"mic", "final_A", "s2", "room_3", "final_B"}),
              (SpeakerIdentity::Ordinals{{"final_A", 1}, {"s2", 2}, {"room_3", 3}, {"final_B", 4}}));
    // A repeated key keeps its first number, so the second "final_X" does not use up 4.
    EXPECT_EQ(SpeakerIdentity::ordinals({"s1", "final_X", "s3", "final_X"}),
              (SpeakerIdentity::Ordinals{{"s1", 1}, {"final_X", 2}, {"s3", 3}}));
}

TEST(SpeakerIdentityTest, NamesColoursAndInitials) {
    const SpeakerIdentity::Names names{{"s2", "  Dana Scully "}, {"room_1", "   "}, {"mic", "Fox"}};
    // This gives "room_1" 1, "s2" 2 and "final_S1" 3; the digit inside "final_S1" plays no part.
    const auto ordinals = SpeakerIdentity::ordinals({"mic", "room_1", "s2", "final_S1"});
    const std::optional<std::string> account = "Walter Skinner";
    struct Case {
        std::string key;
        std::optional<SpeakerIdentity::Names> names;
        std::optional<std::string> account;
        const char* display;
        const char* seed;
        const char* initials;
    };
    // A name that is not blank wins, trimmed. Without one, "mic" falls back to the account name
    // and then to "You", an empty account counting as none. Other keys become "Speaker" with their
    // ordinal; "s7" is not among the ordinals and uses its own 7, and "ghost" has no number at
    // all, so the key itself is shown.
    const Case cases[] = {
        {"s2", names, account, "Dana Scully", "Dana Scully", "DS"},
        {"room_1", names, account, "Speaker 1", "room_1", "S1"},  // a blank name is no name
        {"mic", names, account, "Fox", "Fox", "F"},
        {"mic", std::nullopt, account, "Walter Skinner", "Walter Skinner", "WS"},
        {"mic", std::nullopt, std::string(), "You", "You", "You"},
        {"mic", std::nullopt, std::nullopt, "You", "You", "You"},
        {"final_S1", std::nullopt, account, "Speaker 3", "final_S1", "S3"},
        {"s7", std::nullopt, account, "Speaker 7", "s7", "S7"},
        {"ghost", std::nullopt, account, "ghost", "ghost", "GH"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SpeakerIdentity::displayName(c.key, c.names, ordinals, c.account), c.display) << c.key;
        // The seed takes no ordinals: an unnamed speaker's seed is the key, so it does not shift
        // when the numbering does.
        EXPECT_EQ(SpeakerIdentity::colorSeed(c.key, c.names, c.account), c.seed) << c.key;
        EXPECT_EQ(SpeakerIdentity::initials(c.key, c.names, ordinals, c.account), c.initials) << c.key;
    }
}

TEST(SpeakerIdentityTest, ListsSpeakersInOrderOfFirstAppearance) {
    EXPECT_TRUE(SpeakerIdentity::firstAppearance({}).empty());
    // "s2" speaks twice but is listed once, at the place of its first segment.
    EXPECT_EQ(SpeakerIdentity::firstAppearance({seg(0, 1, "a", "s2"), seg(1, 2, "b", "mic"), seg(2, 3, "c", "s2")}),
              (std::vector<std::string>{"s2", "mic"}));
}

}  // namespace
}  // namespace vd::app
