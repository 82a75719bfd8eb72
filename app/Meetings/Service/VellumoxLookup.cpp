/*
 * Tells from the words of two titles whether they mean the same work, and builds the web links of
 * the work found. words() lower-cases a title, cuts it into runs of letters and numbers, filters
 * and stems them; queries() makes search texts of that list, while similarity(), isSameWork() and
 * bestMatch() turn it into sets and compare what they share. Both titles pass through the same
 * words(), so a stem need not be a real word, only come out alike on both sides.
 */
#include "app/Meetings/Service/VellumoxLookup.hpp"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "platform/net/Url.hpp"
#include "platform/text/Characters.hpp"
#include "platform/text/Text.hpp"
#include "platform/text/UnicodeText.hpp"

namespace vd::app::meetings {
namespace {

// Looked up before stemming, so each form to be dropped needs its own entry: "need" does not cover
// "needs".
const std::unordered_set<std::string>& stopwords() {
    // Never destroyed: work still running on the executor reads it as the program quits.
    static const auto& words = *new const std::unordered_set<std::string>{
        "the",   "and",    "for",   "with", "from",  "that",  "this",   "then",  "than",  "once",  "into", "onto",
        "our",   "your",   "their", "his",  "her",   "its",   "get",    "got",   "make",  "run",   "set",  "put",
        "take",  "have",   "has",   "had",  "will",  "shall", "should", "would", "could", "can",   "need", "needs",
        "about", "before", "after", "over", "under", "what",  "when",   "who",   "why",   "how",   "all",  "any",
        "some",  "just",   "also",  "out",  "off",   "are",   "was",    "were",  "been",  "being", "not",  "but",
        "let",   "lets",   "you",   "they", "them",  "she",   "does",   "did",   "new",   "via",   "per",  "follow",
        "check", "sure",   "next",  "ask",  "see",   "back",  "up"};
    return words;
}

// Whether the user-perceived character C is a letter or a number.
bool isWordCharacter(const std::string& c) {
    // The first code point decides, so a letter followed by combining accents still counts as one
    // word character.
    const std::u32string points = vd::text::codePoints(c);
    return !points.empty() && (vd::unicode::isLetter(points.front()) || vd::unicode::isNumeric(points.front()));
}

// WORD without its last SUFFIXBYTES bytes (an ASCII suffix).
std::string withoutSuffix(const std::string& word, std::size_t suffixBytes) {
    return word.substr(0, word.size() - suffixBytes);
}

// Takes off one ending at most, tried in this order, and only from tokens long enough to leave
// three characters or more: "plans" gives "plan", while "bring" (five characters) and "class"
// (ends in "ss") stay whole. Lengths count characters, the cut counts bytes; for these ASCII
// endings the two agree.
std::string stemmed(const std::string& token) {
    const std::size_t length = vd::unicode::characterCount(token);
    if (token.ends_with("ing") && length >= 6) return withoutSuffix(token, 3);
    if (token.ends_with("ed") && length >= 5) return withoutSuffix(token, 2);
    if (token.ends_with("s") && !token.ends_with("ss") && length >= 5) return withoutSuffix(token, 1);
    return token;
}

std::set<std::string> wordSet(std::string_view title) {
    const auto words = VellumoxLookup::words(title);
    return {words.begin(), words.end()};
}

// A set counts a word as 0 or 1, so the sum is the size of the intersection.
std::size_t shared(const std::set<std::string>& a, const std::set<std::string>& b) {
    std::size_t count = 0;
    for (const auto& word : a) count += b.count(word);
    return count;
}

// Twice the shared words over the sum of both sizes: "fix login" against "fix login page" gives 2
// × 2 / (2 + 3) = 0.8. The test for empty sets keeps two wordless titles from dividing zero by
// zero.
double dice(const std::set<std::string>& a, const std::set<std::string>& b) {
    if (a.empty() || b.empty()) return 0;
    return 2.0 * static_cast<double>(shared(a, b)) / static_cast<double>(a.size() + b.size());
}

// ID as one path segment of a web path, or none when it could not be one:
// the ids come from the service's replies, and an empty id, "." or ".."
// (which a browser folds away, also when escaped) would move the link to
// another page. Every byte but the unreserved ones is escaped, so "/", "?",
// "#" and blanks stay inside the segment.
std::optional<std::string> segment(const std::string& id) {
    if (id.empty() || id == "." || id == "..") return std::nullopt;
    return vd::net::percentEncode(id);
}

}  // namespace

// Each id goes through segment() first, and a missing project or board id counts like an unusable
// one: the caller gets no link rather than one to another page. Item "7" on board "5" of project
// "3" gives "/projects/3/project/boards/5?itemId=7".
std::optional<std::string> VellumoxLookup::Hit::webPath() const {
    const auto item = segment(id);
    if (!item) return std::nullopt;
    switch (kind) {
        case Kind::boardItem: {
            const auto project = projectId ? segment(*projectId) : std::nullopt;
            const auto board = boardId ? segment(*boardId) : std::nullopt;
            if (project && board) return "/projects/" + *project + "/project/boards/" + *board + "?itemId=" + *item;
            return std::nullopt;
        }
        case Kind::ticket: {
            const auto project = projectId ? segment(*projectId) : std::nullopt;
            if (project) return "/projects/" + *project + "/project/servicedesk/tickets/" + *item;
            return std::nullopt;
        }
        case Kind::todo: return std::nullopt;
    }
    return std::nullopt;
}

std::vector<std::string> VellumoxLookup::words(std::string_view title) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    std::string token;
    // Ends the current token. Length and stop words are tested on the token as written, duplicates
    // on its stem, so "plan plans" yields a single "plan". Several separators in a row call this
    // with an empty token, which the length test drops.
    const auto finish = [&] {
        if (vd::unicode::characterCount(token) >= 3 && !stopwords().count(token)) {
            std::string word = stemmed(token);
            if (seen.insert(word).second) out.push_back(std::move(word));
        }
        token.clear();
    };
    for (const std::string& c : vd::unicode::characters(vd::unicode::lowercased(title))) {
        if (isWordCharacter(c)) token += c;
        else finish();
    }
    // A title that ends in a word has no separator after it, so the last token is closed here.
    finish();
    return out;
}

std::vector<std::string> VellumoxLookup::queries(std::string_view title) {
    std::vector<std::string> words = VellumoxLookup::words(title);
    // The stable sort keeps title order among stems of equal length: "fix login page crash" sorts
    // to login, crash, page, fix and gives the searches "login crash" and "login".
    std::stable_sort(words.begin(), words.end(), [](const std::string& a, const std::string& b) {
        return vd::unicode::characterCount(a) > vd::unicode::characterCount(b);
    });
    if (words.empty()) return {};
    if (words.size() == 1) return {words[0]};
    return {words[0] + " " + words[1], words[0]};
}

double VellumoxLookup::similarity(std::string_view a, std::string_view b) { return dice(wordSet(a), wordSet(b)); }

bool VellumoxLookup::isSameWork(std::string_view a, std::string_view b) {
    const auto setA = wordSet(a);
    const auto setB = wordSet(b);
    const std::size_t k = shared(setA, setB);
    // Example: sets of 2 and 5 words sharing 2 pass, as 8 ≥ 6 and 8 ≥ 7; with 2 and 7 words the
    // second bound fails, as 8 < 9.
    if (k >= 2) {
        // 4 × k ≥ 3 × min and 2 × 2k ≥ |A| + |B|: the bounds in whole numbers,
        // so a ratio of exactly 0.75 or a similarity of exactly 0.5 counts.
        return 4 * k >= 3 * std::min(setA.size(), setB.size()) && 4 * k >= setA.size() + setB.size();
    }
    // One shared word is enough only when it is all that either title has. Titles without words
    // share nothing and never match.
    return k == 1 && setA.size() == 1 && setB.size() == 1;
}

std::optional<VellumoxLookup::Hit> VellumoxLookup::bestMatch(std::string_view title, const std::vector<Hit>& hits) {
    const auto words = wordSet(title);
    std::optional<Hit> best;
    double bestScore = -1;
    for (const auto& hit : hits) {
        if (!isSameWork(title, hit.title)) continue;
        const double score = dice(words, wordSet(hit.title));
        // Starting below zero lets the first accepted hit in, and the strict comparison keeps the
        // earlier hit on a tie.
        if (score > bestScore) {
            best = hit;
            bestScore = score;
        }
    }
    return best;
}

std::optional<VellumoxLookup::Hit::Kind> VellumoxLookup::Hit::kindFromRaw(std::string_view raw) {
    if (raw == "boardItem") return Kind::boardItem;
    if (raw == "ticket") return Kind::ticket;
    if (raw == "todo") return Kind::todo;
    return std::nullopt;
}

// Must return the very texts kindFromRaw() accepts, or a kind written out would not read back.
const char* VellumoxLookup::Hit::rawValue(Kind kind) {
    switch (kind) {
        case Kind::boardItem: return "boardItem";
        case Kind::ticket: return "ticket";
        case Kind::todo: return "todo";
    }
    return "todo";
}

}  // namespace vd::app::meetings
