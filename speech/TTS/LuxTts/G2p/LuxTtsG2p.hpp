#pragma once

// The LuxTTS grapheme-to-phoneme conversion: normalised English text to the
// phoneme string whose characters the token table maps to model ids. It is
// dictionary driven: a word lexicon with position-dependent forms, a table
// of multi-word phrases, homograph variants chosen from the preceding words,
// word sets that steer stress and pauses, and letter names for words read
// letter by letter. A word the lexicon lacks is read from a known stem
// (plurals, possessives), by its camel-case parts or letter by letter; no
// spelling rules guess at it.
//
// Immutable once built; any number of threads may phonemise with one
// instance at once.

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "speech/TTS/LuxTts/LuxTtsTypes.hpp"

namespace vd::speech {

class LuxTtsG2p {
public:
    // One lexicon row; every form is a phoneme string.
    struct Row {
        std::string mid;                   // the ordinary pronunciation
        std::optional<std::string> final;  // at the end of a clause
        std::optional<std::string> unstr;  // the weak form
        std::optional<std::string> vowel;  // before a word that begins with a vowel phone
        std::optional<std::string> pause;  // before a break
        std::optional<std::string> start;  // at the start of a clause
        std::optional<std::string> rvar;   // before a word that begins with "ɹ"
    };

    struct PhraseEntry {
        std::optional<std::string> mid, midcap, final, vowel, start, startcap, rvar;
        // The flags hold "$atend".
        bool atEndOnly = false;
        std::vector<std::string> flagWords;
    };

    // One element of a clause.
    struct Item {
        enum class Kind { word, hyph, literal };
        Kind kind = Kind::word;
        // The word, or the ready phoneme string of a literal.
        std::string text;
        // A hyphenated compound's parts, in order.
        std::vector<std::string> parts;

        static Item word(std::string text) { return {Kind::word, std::move(text), {}}; }
        static Item hyph(std::vector<std::string> parts) { return {Kind::hyph, {}, std::move(parts)}; }
        static Item literal(std::string phonemes) { return {Kind::literal, std::move(phonemes), {}}; }
    };

    // The file names in the data folder.
    static constexpr const char* lexiconFileName = "luxtts_en_us_lexicon.tsv.zz";
    static constexpr const char* auxFileName = "luxtts_en_us_g2p_aux.json";
    // A lexicon inflating beyond this is refused.
    static constexpr std::size_t maxLexiconBytes = 64u << 20;

    // The installed data folder: VD_LUXTTS_G2P_DIR when set; else
    // share/vellumox-dadez/luxtts of the installation holding this code;
    // else the folder "luxtts" beside the program.
    static std::filesystem::path resourceFolder();

    // Loads both files from resourceFolder(). Throws LuxTtsError
    // tokenizerFailed "bundled G2P resources missing" when either is absent.
    LuxTtsG2p();
    // Loads the raw-DEFLATE lexicon and the aux JSON. Throws LuxTtsError
    // tokenizerFailed ("bundled G2P resources missing", "cannot decompress
    // lexicon: …", "lexicon is not UTF-8", "malformed G2P aux JSON"), or the
    // platform's error naming the file when one cannot be read or the JSON
    // does not parse.
    LuxTtsG2p(const std::filesystem::path& lexicon, const std::filesystem::path& aux);

    // Normalised, then phonemised.
    std::string phonemize(const std::string& text) const;
    // Phonemes of already normalised text.
    std::string phonemizeNormalized(const std::string& text) const;

    // The row of WORD as written (’ read as '), else of its lower-case form.
    const Row* lookup(const std::string& word) const;
    // The reading of a word the lexicon lacks.
    std::string oovPron(const std::string& word) const;
    std::string spellLetters(const std::string& word) const;
    static std::string suffixS(const std::string& pron);
    static std::string letterNameWithStress(const std::string& name, const std::string& mark);
    static std::vector<std::string> camelParts(const std::string& word);

    // The contextual forms of one clause's items: one string per unit
    // (phrase or single item), in order.
    std::vector<std::string> phonemizeClause(const std::vector<Item>& items, bool clauseInitial,
                                             const std::vector<bool>& breakBefore) const;

    std::size_t entryCount() const { return entries_.size(); }

private:
    struct Counters;
    struct Unit;
    std::string selectPhrase(const PhraseEntry& entry, const std::vector<std::string>& tokens, bool atEnd, bool atStart,
                             const std::optional<std::string>& nextFirstPhone, bool nextIsBreak) const;
    std::string selectHyph(const std::vector<std::string>& parts, bool atEnd, bool atStart,
                           const std::optional<std::string>& nextFirstPhone, bool nextIsBreak,
                           bool stressedAfter) const;
    std::string compoundForm(const Row& row, bool atEnd, bool atStart, bool allowStart,
                             const std::optional<std::string>& nextFirstPhone, bool nextIsBreak,
                             bool stressedAfter) const;
    bool readsAsCapitals(const std::string& word) const;
    std::optional<std::string> homographKey(const Counters& counters, const std::string& token) const;
    void flush(std::vector<Item>& clause, std::vector<bool>& breaks, std::vector<std::string>& pieces) const;

    std::unordered_map<std::string, Row> entries_;
    std::unordered_map<std::string, PhraseEntry> phrases_;
    std::size_t maxPhraseLength_ = 1;
    std::unordered_map<std::string, std::map<std::string, std::string>> homographs_;
    std::unordered_set<std::string> verbf_, verbsf_, nounf_, pastf_, verbextend_, pauseWords_, allcapsWords_;
    std::unordered_map<std::string, std::string> letters_;
};

// The word a token counts as for the context rules ("didn't" -> "did",
// "I" -> "i", lower-case "i" -> none).
std::optional<std::string> luxTtsFlagWord(const std::string& token);
// The first character of PRON that is not a stress mark.
std::optional<std::string> luxTtsFirstPhone(const std::string& pron);

}  // namespace vd::speech
