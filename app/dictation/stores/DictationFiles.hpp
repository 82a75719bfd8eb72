#pragma once

// The dictation pipeline's stores, one per file (dictionary, history,
// snippets, suggestion ledger), and the shell's access to them
// (DictationStores). app/Wiring.cpp makes one set and hands it to the
// controller and to the shell, so both see the same records.

#include <functional>
#include <memory>
#include <vector>

#include "app/core/SettingsStore.hpp"
#include "app/dictation/DictationInterfaces.hpp"
#include "app/dictation/stores/Snippets.hpp"
#include "app/dictation/stores/StoredRecord.hpp"
#include "app/dictation/stores/Suggestions.hpp"

namespace vd::app {

class DictationStoreSet {
public:
    struct Records {
        DictionaryData dictionary;
        std::vector<DictationEntry> history;
        std::vector<Snippet> snippets;
        SuggestionLedger suggestions;
    };

    // Reads the four files of the settings folder once; each change is
    // saved to its file.
    static std::shared_ptr<DictationStoreSet> fromFiles();
    // Holds RECORDS and never touches the disk (tests).
    static std::shared_ptr<DictationStoreSet> inMemory(Records records = {});

    StoredRecord<DictionaryData> dictionary;
    StoredRecord<std::vector<DictationEntry>> history;
    StoredRecord<std::vector<Snippet>> snippets;
    StoredRecord<SuggestionLedger> suggestions;

    // Waits until every change made so far is saved.
    void flush();

private:
    DictationStoreSet(Records records, bool saved);
};

class DictationFiles : public DictationStores {
public:
    explicit DictationFiles(std::shared_ptr<DictationStoreSet> stores);

    DictionaryData loadDictionary() override;
    void saveDictionary(const DictionaryData& data) override;
    void saveDictionary(const DictionaryData& data, std::function<void(bool)> saved) override;
    void acceptSuggestion(const std::string& word) override;
    void dismissSuggestion(const std::string& word) override;
    int pendingSuggestionCount(std::chrono::system_clock::time_point now) override;
    std::vector<std::string> pendingSuggestions(std::chrono::system_clock::time_point now) override;
    std::vector<Snippet> loadSnippets() override;
    void saveSnippets(const std::vector<Snippet>& snippets, std::function<void(bool)> saved) override;
    bool isWorthy(const std::string& word) override;
    std::vector<DictationEntry> loadHistory() override;
    void saveHistory(const std::vector<DictationEntry>& entries) override;
    Subscription observeDictionary(std::function<void(const DictionaryData&)> handler) override;
    Subscription observeHistory(std::function<void(const std::vector<DictationEntry>&)> handler) override;
    Subscription observePendingSuggestionCount(std::function<void(int)> handler) override;

private:
    std::shared_ptr<DictationStoreSet> stores_;
};

// What the program's dictation objects share, made when the first of them
// asks, so a command-line mode that needs none reads no file: one settings
// store, and one set of stores while anyone holds it (the last holder's
// going waits for its saves). app/Wiring.cpp keeps one of these.
class DictationShared {
public:
    // SETTINGS gives the program's one settings store.
    explicit DictationShared(std::function<std::shared_ptr<SettingsStore>()> settings)
        : settingsSource_(std::move(settings)) {}

    std::shared_ptr<SettingsStore> settings();
    std::shared_ptr<DictationStoreSet> stores();

private:
    std::function<std::shared_ptr<SettingsStore>()> settingsSource_;
    std::weak_ptr<DictationStoreSet> stores_;
};

}  // namespace vd::app
