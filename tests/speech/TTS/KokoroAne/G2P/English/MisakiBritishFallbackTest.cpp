/*
 * Checks, one American phoneme string at a time, that the rewriting into British notation changes
 * the sounds it should and leaves the rest alone.
 */
#include <gtest/gtest.h>

#include "speech/TTS/KokoroAne/G2P/English/MisakiBritishFallback.hpp"

namespace {

TEST(MisakiBritishFallback, RewritesAmericanIntoBritish) {
    // An ɹ stays before a vowel, even across a stress mark: "fɔɹˈɛvəɹ" keeps its first and loses
    // its last.
    const std::pair<const char*, const char*> cases[] = {
        {"bɜɹd", "bɜːd"},  {"kɑɹ", "kɑː"},     {"dɔɹ", "dɔː"},
        {"hɪɹ", "hɪə"},    {"tʊɹ", "tʊə"},     {"fIɹ", "fIə"},
        {"bʌɾəɹ", "bʌtə"}, {"vˈɛɹi", "vˈɛɹi"}, {"fɔɹˈɛvəɹ", "fɔɹˈɛvə"},
        {"ɹɛd", "ɹɛd"},    {"ˈɹ", "ˈɹ"},       {"stɹ", "stɹ"},
        {"lɑt", "lɒt"},    {"kæt", "kat"},     {"ɡOt", "ɡQt"},
        {"bʌʔn", "bʌtn"},  {"ɑ", "ɒ"},         {"pᵻT", "pɪt"},
        {"", ""},          {"ɹˌA", "ɹˌA"},
    };
    for (const auto& [american, british] : cases) {
        EXPECT_EQ(vd::speech::MisakiBritishFallback::fromAmerican(american), british) << american;
    }
}

}  // namespace
