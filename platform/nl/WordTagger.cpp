/*
 * Finds the words of a text and tags them with a kind of name and a word class, looked up in a
 * folder of WordNet dictionary files. tag splits the text into byte ranges, lower-cases the words,
 * tries a run of capitalised words as one name and otherwise tags word by word. The dictionary is
 * loaded once, by the first call to tag; if it is not usable, the words still come back, with both
 * tags set to none. After loading, the indexes are only read, while the noun data file and its
 * cache of synsets change during lookups and are shared under a mutex.
 */
#include "platform/nl/WordTagger.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "platform/text/Characters.hpp"
#include "platform/text/Text.hpp"
#include "platform/text/UnicodeText.hpp"

namespace vd::nl {
namespace {

// The values index the file name tables, the rules in baseForms, the index and exception arrays
// and the class table in wordClass, so all of them must keep this order. It also settles ties in
// wordClass.
enum Pos { kNoun = 0, kVerb = 1, kAdjective = 2, kAdverb = 3 };
constexpr std::array<const char*, 4> kIndexFiles = {"index.noun", "index.verb", "index.adj", "index.adv"};
constexpr std::array<const char*, 4> kExceptionFiles = {"noun.exc", "verb.exc", "adj.exc", "adv.exc"};

// A file that cannot be opened gives an empty string, the same as an empty file; WordNet::usable
// later tells whether enough was loaded.
std::string readWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The results are views into LINE, so the string behind it must outlive them. Runs of spaces
// produce no empty fields, which lets callers use front() on a field.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// Gives nullopt for empty text, more than 12 characters or a character that is no digit in BASE, a
// sign included. Leading zeros are fine: "00001000" is 1000.
std::optional<long> number(std::string_view text, int base = 10) {
    if (text.empty() || text.size() > 12) return std::nullopt;
    long value = 0;
    for (const char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0 || digit >= base) return std::nullopt;
        value = value * base + digit;
    }
    return value;
}

// One part-of-speech index: its lines sorted by lemma, searched in place.
struct Index {
    // The entries of lines are views into this string, so it must not be changed or moved once
    // load has run.
    std::string text;
    std::vector<std::string_view> lines;

    void load(const std::filesystem::path& path) {
        text = readWhole(path);
        std::size_t i = 0;
        while (i < text.size()) {
            std::size_t end = text.find('\n', i);
            if (end == std::string::npos) end = text.size();
            // The licence at the head of every file is indented.
            if (end > i && text[i] != ' ') lines.emplace_back(text.data() + i, end - i);
            // Steps over the newline. After a last line without one, i passes the size and the
            // loop ends.
            i = end + 1;
        }
    }

    static std::string_view lemmaOf(std::string_view line) { return line.substr(0, line.find(' ')); }

    // A binary search that relies on the file being sorted by lemma in byte order; load does not
    // sort. The line returned is a view into text.
    std::optional<std::string_view> find(std::string_view lemma) const {
        const auto it =
            std::lower_bound(lines.begin(), lines.end(), lemma,
                             [](std::string_view line, std::string_view key) { return lemmaOf(line) < key; });
        if (it == lines.end() || lemmaOf(*it) != lemma) return std::nullopt;
        return *it;
    }
};

struct IndexEntry {
    long tagsenseCount = 0;
    std::vector<long> offsets;
};

// Reads lemma, part of speech, synset count, pointer count, the pointer symbols, sense count,
// tagged sense count and then the offsets. nullopt means the line is too short or a count is not a
// number.
std::optional<IndexEntry> parseIndexLine(std::string_view line) {
    const auto f = fields(line);
    if (f.size() < 4) return std::nullopt;
    const auto synsets = number(f[2]);
    const auto pointers = number(f[3]);
    if (!synsets || !pointers) return std::nullopt;
    // The pointer symbols vary in number, so the later fields shift. In "dog n 2 1 @ 2 42 00001000
    // 00002000" there is one symbol, so this is 4 + 1 + 1 = 6, field 6 is 42 and the two offsets
    // are fields 7 and 8.
    const std::size_t tagsenseAt = 4 + static_cast<std::size_t>(*pointers) + 1;
    // Ensures that the tagged sense count and the offsets exist before they are indexed; the
    // example needs 6 + 1 + 2 = 9 fields and has 9.
    if (f.size() < tagsenseAt + 1 + static_cast<std::size_t>(*synsets)) return std::nullopt;
    IndexEntry entry;
    entry.tagsenseCount = number(f[tagsenseAt]).value_or(0);
    for (std::size_t i = 0; i < static_cast<std::size_t>(*synsets); ++i) {
        if (const auto offset = number(f[tagsenseAt + 1 + i])) entry.offsets.push_back(*offset);
    }
    return entry;
}

struct Synset {
    bool instance = false;                 // it names one particular thing
    std::vector<std::string> properNames;  // its capitalised words, lower case ("united_nations")
    std::vector<long> generalisations;     // its hypernyms and instance hypernyms among nouns
};

class WordNet {
public:
    explicit WordNet(const std::filesystem::path& folder) {
        for (int pos = 0; pos < 4; ++pos) {
            index_[pos].load(folder / kIndexFiles[pos]);
            const std::string exceptions = readWhole(folder / kExceptionFiles[pos]);
            std::istringstream lines(exceptions);
            std::string line;
            while (std::getline(lines, line)) {
                const auto f = fields(line);
                if (f.size() < 2) continue;
                // An exception line holds an inflected form and then its base forms, as in "geese
                // goose". A form listed on several lines gathers the bases of them all.
                auto& bases = exceptions_[pos][std::string(f[0])];
                for (std::size_t i = 1; i < f.size(); ++i) bases.emplace_back(f[i]);
            }
        }
        // Binary mode keeps file positions equal to byte offsets, which read needs because it
        // seeks straight to the offsets given in the index.
        data_.open(folder / "data.noun", std::ios::binary);
        // The three roots that nameType climbs towards. They come from the noun index, so they
        // must follow the loop above.
        person_ = firstSense("person");
        location_ = firstSense("location");
        organization_ = firstSense("organization");
    }

    // Nouns and their data file are required. Another index may be missing, and then no word is
    // found in that part of speech.
    bool usable() const { return !index_[kNoun].lines.empty() && data_.is_open(); }

    // The base forms of WORD (lower case) in POS, the word itself first.
    std::vector<std::string> baseForms(const std::string& word, int pos) const {
        std::vector<std::string> out;
        // Keeps a candidate only if the index of this part of speech lists it and it is not in the
        // list yet. The suffix rules can therefore guess freely.
        const auto add = [&](const std::string& candidate) {
            if (!candidate.empty() && index_[pos].find(candidate) &&
                std::find(out.begin(), out.end(), candidate) == out.end())
                out.push_back(candidate);
        };
        add(word);
        if (const auto it = exceptions_[pos].find(word); it != exceptions_[pos].end()) {
            for (const auto& base : it->second) add(base);
        }
        // One row of endings per Pos value, with none for adverbs. For the noun "wishes" the rule
        // for "s" gives "wishe", which the index does not hold, and the rule for "shes" gives
        // "wish".
        static const std::array<std::vector<std::pair<const char*, const char*>>, 4> rules = {{
            {{"s", ""},
             {"ses", "s"},
             {"xes", "x"},
             {"zes", "z"},
             {"ches", "ch"},
             {"shes", "sh"},
             {"men", "man"},
             {"ies", "y"}},
            {{"s", ""}, {"ies", "y"}, {"es", "e"}, {"es", ""}, {"ed", "e"}, {"ed", ""}, {"ing", "e"}, {"ing", ""}},
            {{"er", ""}, {"est", ""}, {"er", "e"}, {"est", "e"}},
            {},
        }};
        for (const auto& [suffix, replacement] : rules[pos]) {
            // The word must be longer than the ending, so a word such as "ing" is not cut down to
            // nothing.
            if (word.size() > std::char_traits<char>::length(suffix) && word.ends_with(suffix))
                add(word.substr(0, word.size() - std::char_traits<char>::length(suffix)) + replacement);
        }
        return out;
    }

    // How often the commonest base form of WORD was seen as POS in the
    // tagged corpus, or none when WORD is not a POS at all.
    std::optional<long> frequency(const std::string& word, int pos) const {
        // No base form at all gives nullopt, while a known form with a count of zero gives 0.
        // wordClass depends on the difference: 0 still makes the class possible.
        const auto forms = baseForms(word, pos);
        if (forms.empty()) return std::nullopt;
        long best = 0;
        for (const auto& form : forms) {
            if (const auto line = index_[pos].find(form)) {
                if (const auto entry = parseIndexLine(*line)) best = std::max(best, entry->tagsenseCount);
            }
        }
        return best;
    }

    // What the capitalised name KEY (lower case, words joined by "_") is an
    // instance of, following its generalisations up to person, location or
    // organisation.
    NameType nameType(const std::string& key) const {
        const auto line = index_[kNoun].find(key);
        if (!line) return NameType::none;
        const auto entry = parseIndexLine(*line);
        if (!entry) return NameType::none;
        // Senses are tried in index order, and the first one that leads to a root decides. A sense
        // that leads nowhere passes the turn to the next.
        for (const long offset : entry->offsets) {
            // Only a sense that is a proper name: an instance of something
            // ("Paris"), or a capitalised word of its own ("United Nations").
            const Synset synset = read(offset);
            if (!synset.instance &&
                std::find(synset.properNames.begin(), synset.properNames.end(), key) == synset.properNames.end())
                continue;
            // Climbs level by level from the parents, so the nearest root wins when several can be
            // reached.
            std::vector<long> frontier = synset.generalisations;
            std::unordered_set<long> seen;
            for (int depth = 0; depth < 24 && !frontier.empty(); ++depth) {
                std::vector<long> next;
                for (const long up : frontier) {
                    // Paths can meet again higher up. Skipping a known offset saves repeated reads
                    // and stops a loop in the data from growing the frontier.
                    if (!seen.insert(up).second) continue;
                    if (up == person_) return NameType::personalName;
                    if (up == location_) return NameType::placeName;
                    if (up == organization_) return NameType::organizationName;
                    const Synset parent = read(up);
                    next.insert(next.end(), parent.generalisations.begin(), parent.generalisations.end());
                }
                frontier = std::move(next);
            }
        }
        return NameType::none;
    }

private:
    // Gives the offset of the first listed sense, or -1 when the lemma is missing. As -1 is no
    // file offset, a missing root matches nothing.
    long firstSense(const std::string& lemma) const {
        const auto line = index_[kNoun].find(lemma);
        if (!line) return -1;
        const auto entry = parseIndexLine(*line);
        return entry && !entry->offsets.empty() ? entry->offsets.front() : -1;
    }

    // Takes the lock itself, and the mutex is not recursive, so callers must not hold it. The
    // result is a copy because a later call may clear the cache. An offset that cannot be read
    // gives an empty synset, which is cached too.
    Synset read(long offset) const {
        std::lock_guard guard(lock_);
        if (const auto it = synsets_.find(offset); it != synsets_.end()) return it->second;
        Synset synset;
        // An earlier read may have left the end-of-file or failure flag set, and seekg would fail
        // while the failure flag stands.
        data_.clear();
        data_.seekg(offset);
        std::string line;
        if (data_ && std::getline(data_, line)) {
            // Cuts off the explanatory text after the bar. The result needs a variable of its own
            // because the fields below are views into it.
            const std::string head = line.substr(0, line.find(" | "));
            const auto f = fields(head);
            // offset, lexical file, type, word count (hex), words with their
            // ids, pointer count, then pointers of four fields each.
            const auto words = f.size() > 3 ? number(f[3], 16) : std::nullopt;
            // Requires the pointer count field to exist. With a word count of "02" the words are
            // fields 4 and 6, the count is field 8 and the first pointer starts at field 9.
            if (words && f.size() > 4 + 2 * static_cast<std::size_t>(*words)) {
                for (long w = 0; w < *words; ++w) {
                    const std::string_view word = f[4 + 2 * static_cast<std::size_t>(w)];
                    if (word.front() >= 'A' && word.front() <= 'Z') {
                        // Lower-cased to match the keys nameType receives, so "United_Nations" is
                        // found as "united_nations".
                        synset.properNames.push_back(vd::text::lowerAscii(word));
                    }
                }
                const std::size_t countAt = 4 + 2 * static_cast<std::size_t>(*words);
                const long pointers = number(f[countAt]).value_or(0);
                for (long p = 0; p < pointers; ++p) {
                    const std::size_t at = countAt + 1 + 4 * static_cast<std::size_t>(p);
                    // A line with fewer pointers than it announces ends the loop, and those read
                    // so far are kept.
                    if (at + 3 >= f.size()) break;
                    const std::string_view symbol = f[at];
                    // "@" marks a hypernym and "@i" an instance hypernym. The "n" test matters
                    // because offsets of other parts of speech belong to other data files.
                    if ((symbol == "@" || symbol == "@i") && f[at + 2] == "n") {
                        if (const auto target = number(f[at + 1])) synset.generalisations.push_back(*target);
                        if (symbol == "@i") synset.instance = true;
                    }
                }
            }
        }
        // Bounds memory by emptying the whole cache rather than dropping single entries; synsets
        // needed later are read from the file again.
        if (synsets_.size() > 50000) synsets_.clear();
        synsets_.emplace(offset, synset);
        return synset;
    }

    std::array<Index, 4> index_;
    std::array<std::unordered_map<std::string, std::vector<std::string>>, 4> exceptions_;
    long person_ = -1;
    long location_ = -1;
    long organization_ = -1;
    mutable std::mutex lock_;  // guards data_ and synsets_
    mutable std::ifstream data_;
    mutable std::unordered_map<long, Synset> synsets_;
};

// Words that are never nouns whatever the dictionary holds ("will", "may"
// and "can" are nouns there too).
const std::unordered_set<std::string>& functionWords() {
    // Entries must be lower case with a plain apostrophe, the form normalised produces. splitWords
    // keeps an inner apostrophe, so contractions arrive here whole.
    static const std::unordered_set<std::string> words = {
        "a",    "about", "above",   "after",   "again", "all",    "also",    "am",    "an",     "and",    "any",
        "are",  "as",    "at",      "be",      "been",  "being",  "both",    "but",   "by",     "can",    "could",
        "did",  "do",    "does",    "doing",   "done",  "each",   "either",  "for",   "from",   "had",    "has",
        "have", "he",    "her",     "here",    "hers",  "him",    "his",     "how",   "i",      "if",     "in",
        "into", "is",    "it",      "its",     "just",  "may",    "me",      "might", "mine",   "more",   "most",
        "must", "my",    "no",      "nor",     "not",   "now",    "of",      "off",   "on",     "once",   "only",
        "or",   "other", "our",     "ours",    "out",   "over",   "own",     "shall", "she",    "should", "so",
        "some", "such",  "than",    "that",    "the",   "their",  "them",    "then",  "there",  "these",  "they",
        "this", "those", "through", "to",      "too",   "under",  "until",   "up",    "us",     "very",   "was",
        "we",   "were",  "what",    "when",    "where", "which",  "while",   "who",   "whom",   "whose",  "why",
        "will", "with",  "would",   "yes",     "yet",   "you",    "your",    "yours", "gonna",  "wanna",  "okay",
        "yeah", "let",   "lets",    "let's",   "don't", "can't",  "won't",   "isn't", "aren't", "didn't", "doesn't",
        "i'm",  "we're", "you're",  "they're", "it's",  "that's", "there's", "i've",  "we've",  "i'll",   "we'll"};
    return words;
}

// Words after which the next word is a noun (or an adjective before one).
const std::unordered_set<std::string>& determiners() {
    // Looked up with the word before the one being tagged. wordClass tries this list before
    // verbCues, so the noun reading comes first.
    static const std::unordered_set<std::string> words = {
        "the", "a",    "an",  "this", "that",  "these", "those", "my",      "our",   "your", "their", "his", "her",
        "its", "some", "any", "each", "every", "no",    "of",    "another", "which", "what", "whose", "new"};
    return words;
}

// Words after which the next word is a verb.
const std::unordered_set<std::string>& verbCues() {
    static const std::unordered_set<std::string> words = {
        "to",   "i",     "we",  "you",   "they",   "will",  "would", "can",   "could", "shall", "should",
        "must", "might", "may", "don't", "didn't", "won't", "can't", "let's", "gonna", "wanna", "please"};
    return words;
}

// A byte range in the text, with end one past the last byte. Only the first character decides
// capitalised.
struct Word {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool capitalised = false;
};

std::vector<Word> splitWords(std::string_view text) {
    std::vector<Word> words;
    // Decodes the character at AT and reports its length in bytes. Invalid or cut-off UTF-8 counts
    // as one byte holding U+FFFD, so the loops below always move forward.
    const auto decode = [&](std::size_t at, std::size_t& length) -> char32_t {
        const auto c = static_cast<unsigned char>(text[at]);
        // The lead byte tells the length: 0xC3 >> 5 is 6, hence two bytes, and 0xE2 >> 4 is 14,
        // hence three. A continuation byte gives 0 and is treated as invalid.
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || at + n > text.size()) {
            length = 1;
            return 0xFFFD;
        }
        const auto points = vd::text::decodeUtf8(text.substr(at, n), false);
        if (!points || points->size() != 1) {
            length = 1;
            return 0xFFFD;
        }
        length = n;
        return (*points)[0];
    };
    const auto isWordChar = [](char32_t c) { return vd::unicode::isLetterOrMark(c) || vd::unicode::isNumeric(c); };
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t length = 0;
        const char32_t c = decode(i, length);
        if (!isWordChar(c)) {
            i += length;
            continue;
        }
        Word word{i, i, vd::unicode::isUppercaseLetter(c)};
        std::size_t j = i + length;
        while (j < text.size()) {
            std::size_t n = 0;
            const char32_t d = decode(j, n);
            if (isWordChar(d)) {
                j += n;
                continue;
            }
            // An apostrophe or hyphen between two word characters stays
            // inside the word ("don't", "follow-up").
            if ((d == U'\'' || d == U'\u2019' || d == U'-') && j + n < text.size()) {
                std::size_t m = 0;
                if (isWordChar(decode(j + n, m))) {
                    // Steps over the mark alone; the next round takes the character after it. In
                    // "dogs' " or "a--b" no word character follows the mark, so the word ends
                    // before it.
                    j += n;
                    continue;
                }
            }
            break;
        }
        word.end = j;
        words.push_back(word);
        i = j;
    }
    return words;
}

class WordNetTagger final : public WordTagger {
public:
    explicit WordNetTagger(std::filesystem::path folder) : folder_(std::move(folder)) {}

    // Returns words in text order with byte offsets into TEXT. The offsets come from the original,
    // not from the lower-cased copies, whose length can differ.
    std::vector<TaggedWord> tag(std::string_view text) const override {
        const WordNet* net = wordNet();
        const std::vector<Word> words = splitWords(text);
        std::vector<std::string> lower;
        lower.reserve(words.size());
        // Filled in step with words, so one index serves both lists.
        for (const Word& w : words) lower.push_back(normalised(text.substr(w.begin, w.end - w.begin)));

        std::vector<TaggedWord> out;
        std::size_t i = 0;
        while (i < words.size()) {
            // A run of capitalised words one space apart may be one name.
            std::size_t j = i + 1;
            if (words[i].capitalised) {
                // Exactly one space may separate the words, so the comma in "New York, Paris" ends
                // the run after "York". The distance is tested first, which makes the byte read
                // next the one between the two words.
                while (j < words.size() && words[j].capitalised && words[j].begin == words[j - 1].end + 1 &&
                       text[words[j - 1].end] == ' ')
                    ++j;
            }
            if (net && j - i >= 2) {
                // The run is tried only as a whole. If "Visit United Nations" is not listed as
                // "visit_united_nations", its three words are tagged one by one below.
                const NameType whole = net->nameType(joinedKey(lower, i, j));
                if (whole != NameType::none) {
                    // One entry covers the whole name, and its word class is that of the first
                    // word.
                    out.push_back({words[i].begin, words[j - 1].end, whole, wordClass(*net, lower, i)});
                    i = j;
                    continue;
                }
            }
            for (std::size_t k = i; k < j; ++k) {
                TaggedWord tagged{words[k].begin, words[k].end, NameType::none, WordClass::none};
                if (net) {
                    // Names are looked up for capitalised words only, so "paris" gets a word class
                    // but no name.
                    if (words[k].capitalised) tagged.name = net->nameType(lower[k]);
                    tagged.wordClass = wordClass(*net, lower, k);
                }
                out.push_back(tagged);
            }
            i = j;
        }
        return out;
    }

private:
    const WordNet* wordNet() const {
        // Concurrent first calls wait here until one has finished loading, and later calls read
        // net_ without a lock. An unusable folder leaves net_ null for the life of the tagger; an
        // exception while loading lets the next call try again.
        std::call_once(loaded_, [this] {
            auto net = std::make_unique<WordNet>(folder_);
            if (net->usable()) net_ = std::move(net);
        });
        return net_.get();
    }

    // Lower case, the typographic apostrophe as the dictionary writes it.
    static std::string normalised(std::string_view word) {
        return vd::text::replaceAll(vd::unicode::lowercased(word), "\u2019", "'");
    }

    // Builds the form in which WordNet lists names of several words: "united" and "nations" become
    // "united_nations".
    static std::string joinedKey(const std::vector<std::string>& lower, std::size_t from, std::size_t to) {
        std::string key;
        for (std::size_t k = from; k < to; ++k) {
            if (k > from) key += '_';
            key += lower[k];
        }
        return key;
    }

    // Chooses by function word first, then by the word before, then by the highest count. "run" is
    // a noun after "the" and a verb after "to", provided the dictionary knows it as such.
    static WordClass wordClass(const WordNet& net, const std::vector<std::string>& lower, std::size_t at) {
        const std::string& word = lower[at];
        if (functionWords().count(word)) return WordClass::none;
        std::array<std::optional<long>, 4> seen;
        for (int pos = 0; pos < 4; ++pos) seen[pos] = net.frequency(word, pos);
        // Past this line at least one class is known, so best below ends up as a valid index.
        if (!seen[kNoun] && !seen[kVerb] && !seen[kAdjective] && !seen[kAdverb]) return WordClass::none;
        // The list holds words alone, so the previous word counts even when punctuation stands
        // between the two.
        const std::string* previous = at > 0 ? &lower[at - 1] : nullptr;
        if (previous && determiners().count(*previous)) {
            if (seen[kNoun]) return WordClass::noun;
            if (seen[kAdjective]) return WordClass::adjective;
        }
        if (previous && verbCues().count(*previous) && seen[kVerb]) return WordClass::verb;
        // Otherwise the class the word was seen in most often, nouns first
        // on a tie.
        int best = -1;
        for (int pos = 0; pos < 4; ++pos) {
            // The strict comparison keeps the earlier class on a tie: counts of 3 for noun, 5 for
            // verb and 5 for adjective give the verb.
            if (seen[pos] && (best < 0 || *seen[pos] > *seen[best])) best = pos;
        }
        static constexpr std::array<WordClass, 4> classes = {WordClass::noun, WordClass::verb, WordClass::adjective,
                                                             WordClass::adverb};
        return classes[best];
    }

    std::filesystem::path folder_;
    mutable std::once_flag loaded_;
    // Mutable because tag is const and yet loads the dictionary on first use; assigned only inside
    // the call_once.
    mutable std::unique_ptr<WordNet> net_;
};

}  // namespace

// Reads nothing yet. A wrong folder is not reported here and shows only as tags of none.
std::shared_ptr<const WordTagger> wordNetTagger(const std::filesystem::path& folder) {
    return std::make_shared<WordNetTagger>(folder);
}

}  // namespace vd::nl
