/*
 * Keeps four records (dictionary, history, snippets and suggestions) in one shared set, and
 * answers loads, saves and observers from it. A load returns a record's current value and a save
 * goes through that record's update, so users of the same set work on the same data. The set
 * starts from the files or from given records, and in the second case nothing is written.
 * DictationShared hands out one file-backed set for as long as somebody holds it.
 */
#include "app/dictation/stores/DictationFiles.hpp"

#include "app/dictation/stores/Dictionary.hpp"
#include "app/dictation/stores/HistoryStore.hpp"

namespace vd::app {
namespace {

template <typename T>
typename StoredRecord<T>::Save saverOrNothing(bool saved, bool (*save)(const T&)) {
    // Reports success without writing, so an in-memory set runs the same update path as a
    // file-backed one and sees no failed save.
    if (!saved) return [](const T&) { return true; };
    return save;
}

// A function pointer must match the signature exactly; a plain call also allows overloads and
// default arguments.
bool saveLedger(const SuggestionLedger& ledger) { return SuggestionStore::save(ledger); }

}  // namespace

DictationStoreSet::DictationStoreSet(Records records, bool saved)
    : dictionary(std::move(records.dictionary), saverOrNothing<DictionaryData>(saved, &DictionaryStore::save)),
      history(std::move(records.history), saverOrNothing<std::vector<DictationEntry>>(saved, &HistoryStore::save)),
      snippets(std::move(records.snippets), saverOrNothing<std::vector<Snippet>>(saved, &SnippetStore::save)),
      suggestions(std::move(records.suggestions), saverOrNothing<SuggestionLedger>(saved, &saveLedger)) {}

std::shared_ptr<DictationStoreSet> DictationStoreSet::fromFiles() {
    // The loads run left to right and fill Records by position, so their order must follow its
    // fields.
    Records records{DictionaryStore::load(), HistoryStore::load(), SnippetStore::load(), SuggestionStore::load()};
    return std::shared_ptr<DictationStoreSet>(new DictationStoreSet(std::move(records), true));
}

std::shared_ptr<DictationStoreSet> DictationStoreSet::inMemory(Records records) {
    return std::shared_ptr<DictationStoreSet>(new DictationStoreSet(std::move(records), false));
}

void DictationStoreSet::flush() {
    dictionary.flush();
    history.flush();
    snippets.flush();
    suggestions.flush();
}

DictationFiles::DictationFiles(std::shared_ptr<DictationStoreSet> stores) : stores_(std::move(stores)) {}

DictionaryData DictationFiles::loadDictionary() { return stores_->dictionary.current(); }

void DictationFiles::saveDictionary(const DictionaryData& data) {
    // Replaces the whole dictionary rather than merging: an entry absent from data is gone
    // afterwards. The change holds data by reference, so update has to run it before returning.
    stores_->dictionary.update([&](DictionaryData& d) { d = data; });
}

void DictationFiles::saveDictionary(const DictionaryData& data, std::function<void(bool)> saved) {
    stores_->dictionary.update([&](DictionaryData& d) { d = data; }, std::move(saved));
}

void DictationFiles::acceptSuggestion(const std::string& word) {
    // Edits the ledger inside the update, so there is no earlier copy to write back over newer
    // decisions.
    stores_->suggestions.update([&](SuggestionLedger& ledger) { ledger.accept(word); });
}

void DictationFiles::dismissSuggestion(const std::string& word) {
    stores_->suggestions.update([&](SuggestionLedger& ledger) { ledger.dismiss(word); });
}

int DictationFiles::pendingSuggestionCount(std::chrono::system_clock::time_point now) {
    return static_cast<int>(pendingSuggestions(now).size());
}

std::vector<std::string> DictationFiles::pendingSuggestions(std::chrono::system_clock::time_point now) {
    return stores_->suggestions.current().pending(now);
}

std::vector<Snippet> DictationFiles::loadSnippets() { return stores_->snippets.current(); }

void DictationFiles::saveSnippets(const std::vector<Snippet>& snippets, std::function<void(bool)> saved) {
    stores_->snippets.update([&](std::vector<Snippet>& list) { list = snippets; }, std::move(saved));
}

bool DictationFiles::isWorthy(const std::string& word) { return Suggestions::isWorthy(word); }

std::vector<DictationEntry> DictationFiles::loadHistory() { return stores_->history.current(); }

void DictationFiles::saveHistory(const std::vector<DictationEntry>& entries) {
    stores_->history.update([&](std::vector<DictationEntry>& h) { h = entries; });
}

Subscription DictationFiles::observeDictionary(std::function<void(const DictionaryData&)> handler) {
    return stores_->dictionary.observe(std::move(handler));
}

Subscription DictationFiles::observeHistory(std::function<void(const std::vector<DictationEntry>&)> handler) {
    return stores_->history.observe(std::move(handler));
}

Subscription DictationFiles::observePendingSuggestionCount(std::function<void(int)> handler) {
    // Counted by the ledger's clock when the handler is called, whereas pendingSuggestionCount
    // uses the caller's time.
    return stores_->suggestions.observe([handler = std::move(handler)](const SuggestionLedger& ledger) {
        handler(static_cast<int>(ledger.pending(SuggestionLedger::Clock::now()).size()));
    });
}

std::shared_ptr<SettingsStore> DictationShared::settings() { return settingsSource_(); }

std::shared_ptr<DictationStoreSet> DictationShared::stores() {
    if (auto existing = stores_.lock()) return existing;
    auto made = DictationStoreSet::fromFiles();
    // The member holds the set weakly, so the local pointer keeps it alive until the caller has
    // it. After the last holder lets go, the next call reads the files again.
    stores_ = made;
    return made;
}

}  // namespace vd::app
