#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "platform/text/Text.hpp"
#include "speech/TTS/KokoroAne/G2P/Spanish/SpanishG2P.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/TempHome.hpp"

namespace {

namespace es = vd::speech::SpanishG2P;
using vd::speech::KokoroAneLexicon;

TEST(SpanishG2P, WordsByRule) {
    struct Case {
        const char* word;
        es::Stress stress;
        const char* expected;
    };
    using S = es::Stress;
    const Case cases[] = {
        {"casa", S::primary, "kˈasa"},
        {"canción", S::primary, "kanθjˈon"},
        {"ciudad", S::primary, "θjudˈad"},    // two glides: the second is syllabic
        {"tengo", S::primary, "tˈɛnɡo"},      // open e before n + another onset
        {"bien", S::primary, "bjˈen"},        // final stressed -en keeps e
        {"cliente", S::primary, "kliˈɛnte"},  // hiatus after kl
        {"riendo", S::primary, "riˈɛndo"},    // hiatus after the trill
        {"constitución", S::primary, "kˌonstituθjˈon"},
        {"muy", S::primary, "mˈuj"},
        {"hoy", S::primary, "ˈoɪ"},
        {"rey", S::primary, "rˈA"},
        {"aire", S::primary, "ˈIɾe"},
        {"causa", S::primary, "kˈWsa"},
        {"guitarra", S::primary, "ɡitˈara"},
        {"pingüino", S::primary, "pinɡwˈino"},
        {"ahora", S::primary, "aˈoɾa"},  // inner h keeps the vowels apart
        {"examen", S::primary, "eksˈamen"},
        {"hablar", S::primary, "ablˈaɾ"},  // bl is an onset
        {"honra", S::primary, "ˈonra"},    // r after n is trilled
        {"chico", S::primary, "ʧˈiko"},
        {"llave", S::primary, "ʎˈabe"},
        {"niño", S::primary, "nˈiɲo"},
        {"gente", S::primary, "xˈɛnte"},
        {"sang", S::primary, "sˈaŋ"},  // final g after n
        {"quiero", S::primary, "kjˈeɾo"},
        {"rápidamente", S::primary, "rˈapidamˈente"},
        {"demente", S::primary, "dˈemˈente"},  // seven letters: the -mente rule
        {"mente", S::primary, "mˈɛnte"},
        {"murciélago", S::primary, "muɾθjˈelaɡo"},
        {"psst", S::primary, "psst"},  // no vowel: no mark
        {"y", S::primary, "ˈi"},
        {"para", S::secondary, "pˌaɾa"},
        {"para", S::none, "paɾa"},
        {"Garçon", S::primary, "ɡˈaɾkon"},       // ç folds to c
        {"smørrebrød", S::primary, "smrˈebɾd"},  // ø has no Spanish base: dropped
        {"ßø", S::primary, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(es::phonemizeWord(c.word, c.stress), c.expected) << c.word;
    }
}

TEST(SpanishG2P, FoldsForeignLettersAndSpotsAcronyms) {
    EXPECT_EQ(es::foldForeign("ça"), U"ca");
    EXPECT_EQ(es::foldForeign("àöñü"), U"aoñü");
    EXPECT_EQ(es::foldForeign("øß7-"), U"");
    const std::pair<const char*, bool> acronyms[] = {
        {"PP", true}, {"PSN", true}, {"X", true},   {"ÑP", true},      {"ONU", false}, {"PSOE", false}, {"A", false},
        {"Y", false}, {"pp", false}, {"Pp", false}, {"BCDFGH", false}, {"BÁ", false},  {"BY", false},   {"BCDFG", true},
    };
    for (const auto& [token, expected] : acronyms) EXPECT_EQ(es::isAcronym(token), expected) << token;
}

TEST(SpanishG2P, SentencesWithTheEmptyLexicon) {
    const std::pair<const char*, const char*> cases[] = {
        {"¿Qué tal?", "¿kˈe tˈal?"},
        {"«Hola»", "“ˈola”"},
        {"¡Hola, amigo!", "¡ˈola, amˈiɣo!"},
        {"la boca", "la βˈoka"},
        {"un beso", "ˈum bˈeso"},  // b stays after the nasal, which turns m
        {"con gusto", "koŋ ɡˈusto"},
        {"el gato", "el ɣˈato"},
        {"el dedo", "el ðˈeðo"},
        {"verdad", "beɾðˈad"},
        {"ciudad es", "θjuðˈað ˈes"},  // final d before a vowel
        {"apto", "ˈapːto"},
        {"obtener", "ˌobtenˈeɾ"},
        {"enfermo", "emfˈeɾmo"},
        {"Es para.", "ˈes pˈaɾa."},  // a function word before a pause is stressed
        {"para mí", "pˌaɾa mˈi"},
        {"de", "dˈe"},
        {"de casa", "de kˈasa"},
        {"pan y vino", "pˈan i βˈino"},
        {"PP", "pˌepˈe"},
        {"ONU", "ˈonu"},
        {"tengo 4 años", "tˈɛŋɡo ˈaɲos"},  // the digit vanishes
        {"franco-alemán", "fɾˈanko - ˌalemˈan"},
        {"l'agua", "l ˈaɣwa"},              // an ASCII apostrophe is a space
        {"l\u2019agua", "l \u2019 ˈaɣwa"},  // a typographic one stands alone
        {"a_b 42", "a β"},                  // the underscore splits; a lone b is a word
        {"(en casa)", "(en kˈasa)"},
        {"", ""},
        {"  123 _ ", ""},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(es::phonemize(text, KokoroAneLexicon::empty()), expected) << text;
    }
}

TEST(SpanishG2P, TheLexiconOverridesStressedWordsButTheirFirstPhoneStillChanges) {
    vd::test::TempDir dir;
    const auto file = dir / "es_lexicon_cache.json";
    std::ofstream(file) << R"({"lower": {"vaca": ["b", "ˈa", "k", "a"], "lobo": ["lˈobo"], "para": ["X"],
                                         "wifi": ["w", "ˈi", "f", "i"]}})";
    const auto lexicon = KokoroAneLexicon::contentsOf(file);
    const std::pair<const char*, const char*> cases[] = {
        {"la vaca", "la βˈaka"},   // a stored initial b after a vowel becomes β
        {"un lobo", "ˈun lˈobo"},  // inner b of a stored form stays
        {"para mí", "pˌaɾa mˈi"},  // unstressed uses never consult the lexicon
        {"es para.", "ˈes X."},   {"WIFI", "wˈifi"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(es::phonemize(text, lexicon), expected) << text;
}

TEST(SpanishG2P, HostileTextIsReadWithoutHarm) {
    // Invalid bytes become U+FFFD, a symbol: a punctuation item of its own.
    EXPECT_EQ(es::phonemize(std::string("casa\xff"), KokoroAneLexicon::empty()), "kˈasa \uFFFD");
    EXPECT_EQ(es::phonemize("ca\u0301sa 😀", KokoroAneLexicon::empty()), "kˈasa 😀");
    std::string longText;
    for (int i = 0; i < 50000; ++i) longText += "la casa, ";
    EXPECT_EQ(es::phonemize(longText, KokoroAneLexicon::empty()).size(), 50000u * std::string("la kˈasa, ").size() - 1);
    EXPECT_FALSE(es::phonemize(std::string(200000, 'a'), KokoroAneLexicon::empty()).empty());
}

// espeak-ng reads the same words and phrases. Its output names the
// diphthongs and the affricate in plain IPA where Kokoro has one symbol
// each, so ours are spelled out before comparing.
std::string asEspeakSpells(std::string phonemes) {
    for (const auto& [from, to] :
         std::map<std::string, std::string>{{"A", "eɪ"}, {"I", "aɪ"}, {"W", "aʊ"}, {"ʧ", "tʃ"}}) {
        phonemes = vd::text::replaceAll(phonemes, from, to);
    }
    return phonemes;
}

std::string espeak(const std::string& text) {
    vd::test::TempDir dir;
    const auto file = dir / "text.txt";
    std::ofstream(file) << text;
    const std::string out = vd::test::runCommand("espeak-ng -q --ipa -v es -f '" + file.string() + "'");
    return std::string(vd::text::trimWhitespace(out));
}

TEST(SpanishG2P, ReadsLikeEspeakNg) {
    if (vd::test::findProgram("espeak-ng").empty()) GTEST_SKIP() << "espeak-ng is not installed";
    const char* agreed[] = {
        "qué tal",      "un beso",     "la boca",
        "con gusto",    "el gato",     "el dedo",
        "verdad",       "ciudad es",   "apto",
        "obtener",      "enfermo",     "casa",
        "canción",      "tengo",       "bien",
        "cliente",      "muy",         "hoy",
        "rey",          "aire",        "guitarra",
        "ahora",        "examen",      "hablar",
        "mente",        "para mí",     "niño",
        "calle",        "chico",       "jamón",
        "zapato",       "llave",       "perro",
        "hombre",       "mundo",       "guerra",
        "constitución", "rápidamente", "la casa de mi madre",
    };
    for (const char* text : agreed) {
        EXPECT_EQ(asEspeakSpells(es::phonemize(text, KokoroAneLexicon::empty())), espeak(text)) << text;
    }
    // Known differences, each with its reason:
    // - pingüino: espeak puts a secondary stress on the first syllable and
    //   keeps the glide as the vowel u; our rules mark no syllable right
    //   before the stressed one and write the glide as w.
    EXPECT_EQ(espeak("pingüino"), "pˌiŋɡuˈino");
    EXPECT_EQ(es::phonemize("pingüino", KokoroAneLexicon::empty()), "piŋɡwˈino");
}

}  // namespace
