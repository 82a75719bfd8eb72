/*
 * Finds words in dictated text that look like names or terms worth adding to the dictionary, and
 * keeps count of them across dictations. Suggestions::scan sorts a text's words into capitalised
 * candidates the spell checker rejects and words seen without a capital. SuggestionLedger::observe
 * counts candidates and forgets contradicted or stale ones, and pending lists those with enough
 * recent hits. Accepting or dismissing a word ends its record. The ledger takes the time from its
 * caller and is stored as JSON through SuggestionStore.
 */
#include "app/dictation/stores/Suggestions.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "app/dictation/stores/StoreFile.hpp"
#include "platform/text/Characters.hpp"
#include "platform/text/UnicodeText.hpp"
#include "app/core/Settings.hpp"
#include "platform/json/Json.hpp"
#include "platform/spell/SpellChecker.hpp"

namespace vd::app {
namespace suggestions_local {

// Splits at any code point PRED accepts, dropping empty pieces.
template <typename Pred>
std::vector<icu::UnicodeString> split(const icu::UnicodeString& s, Pred isSeparator) {
    std::vector<icu::UnicodeString> out;
    int32_t start = 0;
    // Steps by whole code points, so a character stored as two UTF-16 units is never cut in half.
    for (int32_t i = 0; i < s.length(); i = s.moveIndex32(i, 1)) {
        if (!isSeparator(s.char32At(i))) continue;
        // In "Hi.. Bob" the first dot closes "Hi" and moves start to 3; the second is found at 3,
        // so nothing lies between and no empty piece is added.
        if (i > start) out.emplace_back(s, start, i - start);
        start = s.moveIndex32(i, 1);
    }
    // The text after the last separator has nothing to close it and is added here.
    if (start < s.length()) out.emplace_back(s, start, s.length() - start);
    return out;
}

std::string utf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

// A single language that accepts either spelling is enough to clear the word. The lowercase form
// is tried too, so an ordinary word that merely carries a capital is not taken for a name.
bool misspeltInEvery(const std::string& word, const std::set<std::string>& languages) {
    const auto& checker = vd::spell::SpellChecker::shared();
    const std::string lower = vd::unicode::lowercased(word);
    for (const auto& language : languages) {
        if (!checker.firstMisspelling(word, language)) return false;
        if (!checker.firstMisspelling(lower, language)) return false;
    }
    return true;
}

// Most hits first, then the newest; ties keep their order.
void rank(std::vector<SuggestionLedger::Record>& records) {
    // Both comparisons are strict, as the sort requires. Records with 5, 3 and 5 hits come out as
    // the two fives, the later seen first, then the three.
    std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
        if (a.hits != b.hits) return a.hits > b.hits;
        return a.lastSeen > b.lastSeen;
    });
}

}  // namespace suggestions_local

// Entries must be lowercase, because isWorthy looks up the lowercased word.
const std::set<std::string>& Suggestions::skip() {
    // Never destroyed: work still running on the executor reads it as the program quits.
    static const auto& words = *new const std::set<std::string>{
        "i",        "i'm",    "i'll",     "i've",   "i'd",       "the",      "a",        "an",
        "ok",       "okay",   "yeah",     "yes",    "no",        "monday",   "tuesday",  "wednesday",
        "thursday", "friday", "saturday", "sunday", "january",   "february", "march",    "april",
        "may",      "june",   "july",     "august", "september", "october",  "november", "december"};
    return words;
}

bool Suggestions::isWorthy(const std::string& word) {
    if (skip().count(vd::unicode::lowercased(word))) return false;
    const auto& checker = vd::spell::SpellChecker::shared();
    // The languages form a set, so when the current one is already "en_US" the word is checked
    // against it once.
    return suggestions_local::misspeltInEvery(word, {checker.currentLanguage(), "en_US"});
}

// KNOWN must hold lowercased words, since it is searched with the lowercased form. Candidates keep
// the spelling of their first accepted occurrence, in text order.
Suggestions::Scan Suggestions::scan(const std::string& input, const std::set<std::string>& known) {
    using namespace suggestions_local;
    Scan result;
    std::set<std::string> candidatesLower;
    const icu::UnicodeString all = icu::UnicodeString::fromUTF8(input);
    // Every dot ends a sentence, even inside a token: "Visit Example.Com" splits into "Visit
    // Example" and "Com", so "Com" counts as a sentence's first word.
    for (const auto& sentence : split(all, [](UChar32 c) { return c == '.' || c == '!' || c == '?' || c == '\n'; })) {
        const auto tokens = split(sentence, [](UChar32 c) { return u_isUWhiteSpace(c) != 0; });
        for (std::size_t index = 0; index < tokens.size(); ++index) {
            const icu::UnicodeString& token = tokens[index];
            int32_t start = 0, end = token.length();
            // Strips punctuation from both ends only. "(Zorbly)," becomes "Zorbly", while
            // "Zorbly's" keeps its apostrophe and is turned away by the letters test below. A
            // token without letters shrinks to nothing and fails the length test.
            while (start < end && !vd::unicode::isLetterOrMark(token.char32At(start)))
                start = token.moveIndex32(start, 1);
            while (end > start) {
                const int32_t prev = token.moveIndex32(end, -1);
                if (vd::unicode::isLetterOrMark(token.char32At(prev))) break;
                end = prev;
            }
            const icu::UnicodeString rest(token, start, end - start);
            bool allLetters = true;
            for (int32_t i = 0; i < rest.length(); i = rest.moveIndex32(i, 1)) {
                if (!vd::unicode::isLetterOrMark(rest.char32At(i))) allLetters = false;
            }
            const std::string word = utf8(rest);
            if (!allLetters || vd::unicode::characterCount(word) < 3) continue;
            const std::string lower = vd::unicode::lowercased(word);
            // Everything without an uppercase first letter lands here, including scripts that have
            // no case. These words are collected even at the start of a sentence or when known,
            // because they serve as evidence against a capitalised twin. The length test above
            // guarantees that a first character exists.
            if (!u_isupper(rest.char32At(0))) {
                result.lowercaseWords.insert(lower);
                continue;
            }
            // A capital on a sentence's first word proves nothing, so that position is passed
            // over: in "Zorbly met Zorbly" only the second one, at index 2, is considered. The
            // spell check comes last so that the cheaper tests can spare it.
            if (index == 0 || known.count(lower) || candidatesLower.count(lower) || !isWorthy(word)) continue;
            candidatesLower.insert(lower);
            result.candidates.push_back(word);
        }
    }
    return result;
}

// CONTRADICTED must hold lowercased words, the form scan collects in lowercaseWords. The dismissed
// list is not consulted here, so callers have to keep dismissed words out of WORDS.
std::vector<std::string> SuggestionLedger::observe(const std::vector<std::string>& words,
                                                   const std::set<std::string>& contradicted, Clock::time_point now) {
    // Pruning comes before counting, so a word returning after its record went stale starts again
    // at one hit instead of building on old ones.
    std::erase_if(records, [&](const Record& r) {
        return contradicted.count(vd::unicode::lowercased(r.word)) || now - r.lastSeen > freshness;
    });
    std::vector<std::string> fired;
    for (const auto& word : words) {
        // The pruning above removed the old record; without this test the same word would come
        // straight back as a new one.
        if (contradicted.count(vd::unicode::lowercased(word))) continue;
        auto it = std::find_if(records.begin(), records.end(),
                               [&](const Record& r) { return vd::unicode::equalsIgnoringCase(r.word, word); });
        if (it == records.end()) {
            // A new record never fires, so the earliest a word can be reported is its second
            // sighting. A word listed twice in WORDS counts twice.
            records.push_back({word, 1, now});
            continue;
        }
        ++it->hits;
        it->lastSeen = now;
        // Equality reports the word once, on the hit that reaches the threshold; later hits raise
        // the count silently, and pending goes on listing it. The spelling returned is the one
        // first recorded.
        if (it->hits == firingHits) fired.push_back(it->word);
    }
    // Only an overfull ledger is reordered. The lowest ranked records are cut, which can include
    // one added in this very call; the fired words are copies and are unaffected.
    if (records.size() > maxRecords) {
        suggestions_local::rank(records);
        records.resize(maxRecords);
    }
    return fired;
}

std::vector<std::string> SuggestionLedger::pending(Clock::time_point now) const {
    std::vector<Record> fresh;
    for (const auto& r : records) {
        // Age is tested again because stale records stay in the ledger until the next observe. A
        // record aged exactly the freshness span still counts in both places.
        if (r.hits >= firingHits && now - r.lastSeen <= freshness) fresh.push_back(r);
    }
    // Ranks the copies, leaving the ledger's own order as it was.
    suggestions_local::rank(fresh);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < fresh.size() && i < maxPending; ++i) out.push_back(fresh[i].word);
    return out;
}

// Removes the record whatever its case, and does nothing when there is none. The dictionary itself
// is not changed here.
void SuggestionLedger::accept(const std::string& word) {
    std::erase_if(records, [&](const Record& r) { return vd::unicode::equalsIgnoringCase(r.word, word); });
}

void SuggestionLedger::dismiss(const std::string& word) {
    // Drops the count first, so a dismissed word stops being pending at once.
    accept(word);
    const bool already = std::any_of(dismissed.begin(), dismissed.end(),
                                     [&](const std::string& d) { return vd::unicode::equalsIgnoringCase(d, word); });
    if (!already) dismissed.push_back(word);
    // New words go to the end, so the excess is cut from the front, oldest first. Dismissing a
    // word again does not move it back to the end.
    if (dismissed.size() > maxDismissed) {
        dismissed.erase(dismissed.begin(),
                        dismissed.begin() + static_cast<std::ptrdiff_t>(dismissed.size() - maxDismissed));
    }
}

// NOW matters only for the plain list form, which carries no dates of its own.
SuggestionLedger SuggestionLedger::decode(const std::string& bytes, Clock::time_point now, bool* clean) {
    SuggestionLedger ledger;
    bool ok = true;
    try {
        const auto root = vd::json::parse(bytes);
        if (root.is_object()) {
            const auto records = root.find("records");
            if (records != root.end() && records->is_array()) {
                for (const auto& item : *records) {
                    // The hit count must be a JSON integer: 3 is accepted, 3.0 is not.
                    const bool usable = item.is_object() && item.contains("word") && item["word"].is_string() &&
                                        item.contains("hits") && item["hits"].is_number_integer() &&
                                        item.contains("lastSeen") && item["lastSeen"].is_number();
                    const auto lastSeen =
                        usable ? storefile::fromReferenceSeconds(item["lastSeen"].get<double>()) : std::nullopt;
                    // An empty time covers both failures, a malformed item and a date the clock
                    // cannot hold, so one test skips either.
                    if (!lastSeen) {
                        ok = false;
                        continue;
                    }
                    ledger.records.push_back(
                        {item["word"].get<std::string>(), item["hits"].get<std::int64_t>(), *lastSeen});
                }
            } else {
                ok = false;
            }
            const auto dismissed = root.find("dismissed");
            if (dismissed != root.end() && dismissed->is_array()) {
                for (const auto& word : *dismissed) {
                    if (word.is_string()) {
                        ledger.dismissed.push_back(word.get<std::string>());
                    } else {
                        ok = false;
                    }
                }
            } else {
                ok = false;
            }
        } else if (root.is_array() &&
                   std::all_of(root.begin(), root.end(), [](const auto& w) { return w.is_string(); })) {
            // The older form: a plain list of words, one hit each.
            for (const auto& word : root) ledger.records.push_back({word.get<std::string>(), 1, now});
            // Nothing was lost, yet the flag stays false for this form; SuggestionStore::save
            // recognises it separately. An empty array also takes this branch and gives an empty
            // ledger.
            ok = false;
        } else {
            ok = false;
        }
    } catch (const std::exception&) {
        // Discards whatever was gathered before the failure, so callers get an empty ledger, not
        // half of one.
        ledger = {};
        ok = false;
    }
    if (clean) *clean = ok;
    return ledger;
}

std::string SuggestionLedger::encode() const {
    nlohmann::ordered_json root = nlohmann::ordered_json::object();
    auto list = nlohmann::ordered_json::array();
    for (const auto& r : records) {
        nlohmann::ordered_json item = nlohmann::ordered_json::object();
        item["word"] = r.word;
        item["hits"] = r.hits;
        item["lastSeen"] = storefile::secondsSinceReferenceDate(r.lastSeen);
        list.push_back(std::move(item));
    }
    root["records"] = std::move(list);
    root["dismissed"] = dismissed;
    // Words that are not valid UTF-8 are written with replacement characters instead of making
    // dump throw.
    return root.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::filesystem::path SuggestionStore::fileURL() { return Settings::directory() / "suggestions.json"; }

SuggestionLedger SuggestionStore::load() {
    const auto bytes = storefile::read(fileURL());
    return bytes ? SuggestionLedger::decode(*bytes) : SuggestionLedger{};
}

bool SuggestionStore::save(const SuggestionLedger& ledger) {
    // The older list form is read in full and rewritten in the new form; only
    // a file with parts that could not be read is kept aside.
    return storefile::save(
        fileURL(), ledger.encode(),
        [](const std::string& bytes) {
            bool clean = false;
            SuggestionLedger::decode(bytes, SuggestionLedger::Clock::now(), &clean);
            // The last argument turns exceptions off: broken JSON gives a discarded value, which
            // is not an array, so the old file is judged unreadable and kept aside.
            const auto root = nlohmann::json::parse(bytes, nullptr, false);
            const bool legacy =
                root.is_array() && std::all_of(root.begin(), root.end(), [](const auto& w) { return w.is_string(); });
            return clean || legacy;
        },
        "suggestions");
}

}  // namespace vd::app
