#pragma once

// Word suggestions: capitalised mid-sentence words that the spell checker
// rejects (names, product terms) are counted across dictations in
// "suggestions.json" and offered for the dictionary once one turns up in two
// dictations no more than six hours apart. Suggestions holds the tests on
// text, SuggestionLedger the counts and the declined words, SuggestionStore
// the file (the running program holds the ledger in DictationStoreSet).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace vd::app {

class Suggestions {
public:
    Suggestions() = delete;

    struct Scan {
        // Candidate words as written, each once ignoring case, in order of
        // first appearance.
        std::vector<std::string> candidates;
        // Lower-case forms of the words of three or more letters written
        // without an initial capital.
        std::set<std::string> lowercaseWords;
    };

    // The 32 words that never become candidates.
    static const std::set<std::string>& skip();

    // Scans TEXT, ignoring the lower-case words in KNOWN.
    static Scan scan(const std::string& text, const std::set<std::string>& known);
    // Whether WORD may become a candidate: not in skip() and rejected, as
    // written and in lower case, in the current language and in "en_US".
    static bool isWorthy(const std::string& word);
};

struct SuggestionLedger {
    using Clock = std::chrono::system_clock;

    struct Record {
        std::string word;  // as first recorded
        std::int64_t hits = 1;
        Clock::time_point lastSeen;
        bool operator==(const Record&) const = default;
    };

    std::vector<Record> records;         // at most 60 after an observation
    std::vector<std::string> dismissed;  // oldest first, at most 200

    static constexpr std::int64_t firingHits = 2;
    static constexpr std::chrono::seconds freshness{21600};
    static constexpr std::size_t maxRecords = 60;
    static constexpr std::size_t maxPending = 5;
    static constexpr std::size_t maxDismissed = 200;

    // Counts one dictation's candidate WORDS (dropping what CONTRADICTED, a
    // set of lower-case words, disproves, and stale records); returns the
    // words that reached two hits now, in input order.
    std::vector<std::string> observe(const std::vector<std::string>& words, const std::set<std::string>& contradicted,
                                     Clock::time_point now);
    // At most five fresh words with two or more hits: most hits first, then
    // newest.
    std::vector<std::string> pending(Clock::time_point now) const;
    // The word went into the dictionary: its records go.
    void accept(const std::string& word);
    // The user declined the word: its records go and it is remembered.
    void dismiss(const std::string& word);

    // Never fails: the object form, else the older array of words, else an
    // empty ledger. A record that does not decode is skipped, the rest kept.
    // CLEAN tells whether every part was understood in the object form.
    static SuggestionLedger decode(const std::string& bytes, Clock::time_point now = Clock::now(),
                                   bool* clean = nullptr);
    // Compact JSON {"records": [{"word", "hits", "lastSeen"}], "dismissed": [...]}.
    std::string encode() const;

    bool operator==(const SuggestionLedger&) const = default;
};

class SuggestionStore {
public:
    SuggestionStore() = delete;

    // The settings folder + "suggestions.json".
    static std::filesystem::path fileURL();
    // Never fails; a missing or unreadable file gives an empty ledger.
    static SuggestionLedger load();
    // Writes atomically; a failure goes to the system log as
    // "VellumoxDadez: failed to save suggestions: …".
    // Returns whether the file was written.
    static bool save(const SuggestionLedger& ledger);
};

}  // namespace vd::app
