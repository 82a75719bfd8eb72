#pragma once

// The shell's access to the dictation pipeline's files (DictationStores):
// the dictionary, the suggestion ledger and the history.

#include "app/dictation/DictationInterfaces.hpp"

namespace vd::app {

class DictationFiles : public DictationStores {
public:
    DictionaryData loadDictionary() override;
    void saveDictionary(const DictionaryData& data) override;
    void acceptSuggestion(const std::string& word) override;
    int pendingSuggestionCount(std::chrono::system_clock::time_point now) override;
    bool isWorthy(const std::string& word) override;
    std::vector<DictationEntry> loadHistory() override;
    void saveHistory(const std::vector<DictationEntry>& entries) override;
};

}  // namespace vd::app
