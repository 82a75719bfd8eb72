#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/text/Text.hpp"
#include "speech/TTS/KokoroAne/G2P/French/FrenchG2P.hpp"
#include "speech/TTS/KokoroAne/G2P/French/FrenchPhonology.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/TempHome.hpp"

namespace {

namespace fr = vd::speech::FrenchPhonology;
using vd::speech::FrenchG2P;
using vd::speech::KokoroAneLexicon;

KokoroAneLexicon lexiconFile(const std::string& json) {
    vd::test::TempDir dir;
    const auto file = dir / "fr_lexicon_cache.json";
    std::ofstream(file) << json;
    return KokoroAneLexicon::contentsOf(file);
}

const KokoroAneLexicon& smallLexicon() {
    static const KokoroAneLexicon lexicon = lexiconFile(R"({
        "lower": {"les": ["l", "e"], "amis": ["a", "m", "i"], "homme": ["ɔ", "m"], "à": ["a"],
                  "dis": ["d", "i"], "moi": ["m", "w", "a"], "a": ["a"], "il": ["i", "l"], "suis": ["s", "ɥ", "i"],
                  "le": ["l", "ə"], "chat": ["ʃ", "a"], "haricot": ["a", "ʁ", "i", "k", "o"],
                  "est": ["X"], "été": ["e", "t", "ˈe"], "parle": ["p", "a", "ʁ", "l"],
                  "aujourd'hui": ["o", "ʒ", "u", "ʁ", "d", "ɥ", "i"], "hui": ["ɥ", "i"]},
        "hAspire": ["haricot", "haricot"]})");
    return lexicon;
}

FrenchG2P::Fallback silent() {
    return [](const std::string&) { return std::optional<std::string>(); };
}

TEST(FrenchG2P, SentencesFromPhrasesLexiconAndRules) {
    const std::pair<const char*, const char*> emptyLexiconCases[] = {
        {"Tout le monde", "tulmˈɔ̃d"},
        {"est-ce que", "ɛs kə"},
        {"parce que", "paʁskˌə"},
        {"C'est-à-dire", "sɛtadˈiʁ"},
        {"etc.", "ɛtseteʁˈa."},
        {"SNCF", "ˌɛsˌɛnsˌeˈɛf"},
        {"L'", "ˈɛl"},  // a capital L with its apostrophe, alone: the letter
        {"Y", "ˈi"},    // a word (the citation table), not a spelled letter
        {"six", "sˈis"},
        {"un", "ˈœ̃"},
        {"zorglub", ""},  // nobody knows it: left out
        {"3 _ 4", ""},
    };
    for (const auto& [text, expected] : emptyLexiconCases) {
        FrenchG2P g2p(KokoroAneLexicon::empty(), silent());
        EXPECT_EQ(g2p.phonemize(text), expected) << text;
    }
    const std::pair<const char*, const char*> lexiconCases[] = {
        {"les amis", "lez amˈi"},      // liaison across whitespace
        {"les, amis", "lˈe, amˈi"},    // not across punctuation; a function word before a pause
        {"les   3 amis", "lez amˈi"},  // digits vanish, spaces collapse
        {"les_amis", "lez amˈi"},
        {"les haricot", "le aʁikˈo"},  // h aspiré blocks liaison
        {"L'homme", "lˈɔm"},
        {"l\u2019homme", "lˈɔm"},
        {"jusqu' à", "ʒysk ˈa"},  // the elided prefix alone
        {"dis-moi", "dˈimwˌa"},
        {"a-t-il", "atil"},  // no stress on any piece
        {"suis-je", "sɥˈiʒ"},
        {"le chat", "lə ʃˈa"},
        {"le, chat", "lˈə, ʃˈa"},
        {"est", "ˈɛ"},    // the citation form beats the lexicon
        {"été", "etˈe"},  // a stored primary mark is kept as it is
        {"«le chat»", "“lə ʃˈa”"},
        {"le chat ( amis )", "lə ʃˈa ( amˈi )"},  // spacing as written
        {"six amis", "sˈiz amˈi"},
        {"aujourd'hui", "oʒuʁdɥˈi"},  // a headword with an apostrophe is not elided
    };
    for (const auto& [text, expected] : lexiconCases) {
        FrenchG2P g2p(smallLexicon(), silent());
        EXPECT_EQ(g2p.phonemize(text), expected) << text;
    }
}

TEST(FrenchG2P, AsksTheFallbackOncePerWordAndKeepsAnswersAcrossErrors) {
    std::vector<std::string> asked;
    bool broken = false;
    FrenchG2P g2p(smallLexicon(), [&](const std::string& word) -> std::optional<std::string> {
        asked.push_back(word);
        if (broken && word == "bateau") throw std::runtime_error("model failed");
        if (word == "chien") return "ʃjɛ̃";
        if (word == "hibou") return "ʼibu";
        return std::nullopt;
    });
    EXPECT_EQ(g2p.phonemize("le chien, les chien"), "lə ʃjˈɛ̃, le ʃjˈɛ̃");
    EXPECT_EQ(asked, (std::vector<std::string>{"chien"}));
    // Words with apostrophes or hyphens are asked for by their parts; an
    // unanswered word is not asked twice.
    EXPECT_EQ(g2p.phonemize("zorg chien-zorg qu'zorg"), "ʃjˈɛ̃ k");
    EXPECT_EQ(asked, (std::vector<std::string>{"chien", "zorg"}));
    // An h aspiré in the answer blocks liaison and is not spoken.
    EXPECT_EQ(g2p.phonemize("les hibou"), "le ibˈu");
    broken = true;
    EXPECT_THROW(g2p.phonemize("hibou bateau"), std::runtime_error);
    EXPECT_EQ(g2p.cachedWordCount(), 3u);
    EXPECT_EQ(g2p.phonemize("chien hibou"), "ʃjˈɛ̃ ibˈu");
    EXPECT_EQ(asked.back(), "bateau");
}

TEST(FrenchPhonology, WordPronunciationAndStress) {
    const auto lexicon = lexiconFile(R"({"lower": {"est": ["e", "t"], "été": ["ˈe", "t", "e"], "le": ["l", "ə"],
                                                   "petite": ["p", "ə", "t", "i", "t", "ə"]}})");
    const fr::Lookup lookup = [&](const std::string& word) { return fr::lookup(word, lexicon); };
    using S = fr::Stress;
    EXPECT_EQ(fr::wordPhonemes("est", S::primary, lookup).first, "ˈɛ");
    EXPECT_EQ(fr::wordPhonemes("été", S::primary, lookup).first, "ˈete");
    EXPECT_EQ(fr::wordPhonemes("été", S::secondary, lookup).first, "etˌe");
    EXPECT_EQ(fr::wordPhonemes("le", S::primary, lookup).first, "lˈə");          // the schwa alone takes it
    EXPECT_EQ(fr::wordPhonemes("petite", S::primary, lookup).first, "pətˈitə");  // a final schwa passes it on
    EXPECT_EQ(fr::wordPhonemes("le-petite", S::primary, lookup).first, "ləpətˈitə");
    EXPECT_EQ(fr::wordPhonemes("inconnu", S::primary, lookup).first, "");
    EXPECT_EQ(fr::addStress("pst", S::primary), "pst");
    EXPECT_EQ(fr::lastVowelIndex(U"ʃatə"), 1);
    EXPECT_EQ(fr::lastVowelIndex(U"ptk"), -1);
    EXPECT_TRUE(fr::startsWithVowel("ˈwazo"));
    EXPECT_FALSE(fr::startsWithVowel("ˈ"));
}

TEST(FrenchPhonology, IpaIntoTheModelsNotation) {
    struct Case {
        const char* ipa;
        const char* word;
        const char* expected;
    };
    const Case cases[] = {
        {"pɥisk", "", "pyisk"},  // ɥ as y, also for elided prefixes
        {"gʁɑ̃‿t", "", "ɡʁɑ̃t"},
        {"ʼaʁiko", "haricot", "aʁiko"},
        {"apsɑ̃", "absent", "absɑ̃"},  // a written b before s
        {"apsɑ̃", "", "apsɑ̃"},
        {"pti", "petit", "pəti"},  // the first syllable's schwa restored
        {"ltʁ", "letre", "lətʁ"},
        {"ltʁ", "lettre", "ltʁ"},  // not before a doubled consonant
        {"pʁi", "prix", "pʁi"},    // ʁ may stand second in an onset
        {"el", "elle", "ɛl"},      // open e before a written double consonant
        {"teʁ", "terre", "tɛʁ"},
        {"elel", "ellell", "ɛlɛl"},  // each doubled consonant opens the next e
        {"ɛl", "elle", "ɛl"},
        {"œʁø", "heureux", "øʁø"},  // œ before the stress
        {"nœv", "neuve", "nøv"},    // stressed œ before v
        {"œvʁ", "œuvre", "œvʁ"},    // … unless written œ
        {"blœ", "bleu", "blœ"},     // … and not at the end
        {"œ̃", "un", "œ̃"},
        {"ɔtɛl", "hotel", "otɛl"},     // open-syllable ɔ before the stress
        {"kɔmɑ̃", "comment", "kɔmɑ̃"},   // written o + doubled consonant
        {"pɔʁtɛ", "porter", "pɔʁtɛ"},  // closed syllable
        {"bɔ̃te", "bonté", "bɔ̃te"},
        {"samədi", "samedi", "samdi"},  // schwa between single consonants dropped
        {"aɲo", "agneau", "anjo"},
        {"montaɲ", "montagne", "montanj"},
        {"liɲ", "ligne", "liɲ"},
        {"kʁije", "crier", "kʁie"},
        {"kot", "côte", "koːt"},  // written ô: long final o
        {"flyt", "flûtes", "flyːt"},
    };
    for (const auto& c : cases) EXPECT_EQ(fr::mapToEspeak(c.ipa, c.word), c.expected) << c.ipa << " / " << c.word;
}

TEST(FrenchPhonology, Liaison) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"les", "le", "lez"},
        {"amis", "ami", "ami"},
        {"mais", "mɛ", "mɛz"},
        {"grand", "ɡʁɑ̃", "ɡʁɑ̃t"},
        {"neuf", "nœf", "nœv"},
        {"trop", "tʁo", "tʁop"},
        {"beaucoup", "bokˈu", "bokˈup"},
        {"bon", "bɔ̃", "bɔ̃n"},
        {"six", "sˈis", "sˈiz"},
        {"tristes", "tʁists", "tʁistsz"},
        {"parlent", "paʁl", "paʁlt"},
        {"petit", "pəti", "pətit"},
        {"chat", "ʃa", "ʃa"},
        {"fait", "fɛ", "fɛt"},
        {"l'un", "œ̃", "œ̃n"},
        {"canon", "kanɔ̃", "kanɔ̃"},
        {"", "a", "a"},
        {"nez", "ne", "nez"},
        {"sept", "sɛt", "sɛt"},
        {"vend", "vɑ̃", "vɑ̃"},
    };
    for (const auto& [word, phonemes, expected] : cases) {
        EXPECT_EQ(fr::applyLiaison(word, phonemes), expected) << word;
    }
}

TEST(FrenchPhonology, TokensAndAcronyms) {
    const auto tokens = fr::tokenize("L'homme,  jusqu' à -x 42 c'est-à-dire");
    std::vector<std::string> texts;
    std::vector<bool> spaces;
    for (const auto& t : tokens) {
        texts.push_back(t.text);
        spaces.push_back(t.spaceBefore);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"L'homme", ",", "jusqu'", "à", "-", "x", "c'est-à-dire"}));
    EXPECT_EQ(spaces, (std::vector<bool>{false, false, true, true, true, false, true}));
    const std::pair<const char*, bool> acronyms[] = {{"SNCF", true},  {"L'", true},  {"A", false},  {"Y", false},
                                                     {"B", true},     {"UE", false}, {"TGV", true}, {"BCDFGH", false},
                                                     {"Sncf", false}, {"É", false}};
    for (const auto& [text, expected] : acronyms) EXPECT_EQ(fr::isSpelledAcronym(text), expected) << text;
}

TEST(FrenchG2P, HostileTextIsReadWithoutHarm) {
    FrenchG2P g2p(smallLexicon(), [](const std::string& word) { return std::optional<std::string>(word); });
    EXPECT_EQ(g2p.phonemize(std::string("le \xff chat")), "lə \uFFFD ʃˈa");
    std::string longText;
    for (int i = 0; i < 30000; ++i) longText += "le chat, ";
    EXPECT_EQ(g2p.phonemize(longText).size(), 30000u * std::string("lə ʃˈa, ").size() - 1);
    EXPECT_NO_THROW(g2p.phonemize(std::string(100000, 'b') + "'" + std::string(100000, '-')));
}

// espeak-ng answers as the neural model would, one word at a time (without
// its stress marks, the phonemiser places its own, and without the "-" that
// joins a clitic to the next word), and reads the whole sentence as the
// peer.
std::string espeak(const std::string& text) {
    vd::test::TempDir dir;
    const auto file = dir / "text.txt";
    std::ofstream(file) << text;
    return std::string(
        vd::text::trimWhitespace(vd::test::runCommand("espeak-ng -q --ipa -v fr -f '" + file.string() + "'")));
}

TEST(FrenchG2P, EspeakAnsweringAsTheFallbackReadsLikeEspeak) {
    if (vd::test::findProgram("espeak-ng").empty()) GTEST_SKIP() << "espeak-ng is not installed";
    int asked = 0;
    FrenchG2P g2p(KokoroAneLexicon::empty(), [&](const std::string& word) {
        ++asked;
        std::string ipa = espeak(word);
        for (const char* mark : {"ˈ", "ˌ", "-"}) ipa = vd::text::replaceAll(ipa, mark, "");
        return std::optional(ipa);
    });
    const char* sentences[] = {"les enfants aiment la musique",
                               "le petit chat dort",
                               "un grand ami",
                               "elle est partie",
                               "nous avons",
                               "bonjour madame"};
    for (const char* sentence : sentences) {
        EXPECT_EQ(g2p.phonemize(sentence), vd::text::replaceAll(espeak(sentence), "-", "")) << sentence;
    }
    const int afterFirstRound = asked;
    for (const char* sentence : sentences) g2p.phonemize(sentence);
    EXPECT_EQ(asked, afterFirstRound);
    // Known difference: espeak keeps the final palatal nasal; the model's
    // notation writes it n + j after a, e or ɛ.
    EXPECT_EQ(espeak("montagne"), "mɔ̃tˈaɲ");
    EXPECT_EQ(g2p.phonemize("montagne"), "mɔ̃tˈanj");
}

}  // namespace
