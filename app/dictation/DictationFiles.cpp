/*
 * Forwards each call of the shell to the store that keeps the record in question, holding no state
 * of its own. Loading and saving therefore happen entirely inside those stores.
 */
#include "app/dictation/DictationFiles.hpp"

#include "app/dictation/Dictionary.hpp"
#include "app/dictation/HistoryStore.hpp"
#include "app/dictation/Suggestions.hpp"

namespace vd::app {

DictionaryData DictationFiles::loadDictionary() { return DictionaryStore::load(); }

void DictationFiles::saveDictionary(const DictionaryData& data) { DictionaryStore::save(data); }

void DictationFiles::acceptSuggestion(const std::string& word) {
    SuggestionStore::update([&](SuggestionLedger& ledger) { ledger.accept(word); });
}

int DictationFiles::pendingSuggestionCount(std::chrono::system_clock::time_point now) {
    // Which suggestions count as pending depends on the caller's clock, so the same ledger may
    // give different numbers at different times.
    return static_cast<int>(SuggestionStore::load().pending(now).size());
}

bool DictationFiles::isWorthy(const std::string& word) { return Suggestions::isWorthy(word); }

std::vector<DictationEntry> DictationFiles::loadHistory() { return HistoryStore::load(); }

void DictationFiles::saveHistory(const std::vector<DictationEntry>& entries) { HistoryStore::save(entries); }

}  // namespace vd::app
