#pragma once

// The dictionary page: a working copy of the user's vocabulary and fixes,
// edited freely and written through the dictation stores only on save or
// when a suggested word is added; the suggested words with their answers.
// Words and fixes the dictation adds while the page is open (a suggestion
// or a correction accepted from its overlay) join the working copy, so a
// save keeps them.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/core/Subscription.hpp"
#include "app/core/ViewModel.hpp"
#include "app/dictation/DictationInterfaces.hpp"
#include "app/library/ControlPanel/SaveStatus.hpp"

namespace vd::app::controlpanel {

class DictionaryPageModel : public ViewModel {
    Q_OBJECT
public:
    struct Services {
        // The program's dictation stores (shared with the dictation pipeline).
        DictationStores* stores = nullptr;
        // Makes the dictation pipeline take the saved dictionary.
        std::function<void()> refreshDictionary;
        std::function<std::chrono::system_clock::time_point()> now = std::chrono::system_clock::now;
        // Makes a fresh id for a new fix row.
        std::function<std::string()> newId;
    };

    explicit DictionaryPageModel(Services services, QObject* parent = nullptr);

    // Reads the dictionary and the suggested words, once per page.
    void load();

    const DictionaryData& data() const { return data_; }
    const std::vector<std::string>& pending() const { return pending_; }
    SaveStatus status() const { return status_; }

    void setWord(std::size_t index, const std::string& text);
    void addWord();
    void removeWord(std::size_t index);
    void setFixFrom(const std::string& id, const std::string& text);
    void setFixTo(const std::string& id, const std::string& text);
    void addFix();
    void removeFix(const std::string& id);

    // Cleans the working copy, writes it and refreshes the pipeline; the
    // status follows the write.
    void save();
    void addSuggestion(const std::string& word);
    void dismissSuggestion(const std::string& word);

    // What a save keeps: vocabulary entries trimmed of spaces and tabs, the
    // empty ones dropped (duplicates stay); fixes whose trimmed `from` is
    // not empty, unchanged.
    static DictionaryData cleaned(const DictionaryData& data);

private:
    void write(const DictionaryData& data, bool reportStatus);
    void dropPending(const std::string& word);
    // Takes into the working copy what STORED adds or changes beside the
    // last value the page saw; the page's own edits win over a change to
    // the same fix.
    void takeStored(const DictionaryData& stored);

    Services services_;
    DictionaryData data_;
    DictionaryData stored_;  // the store's value as the page last saw or wrote it
    Subscription storeWatch_;
    std::vector<std::string> pending_;
    SaveStatus status_ = SaveStatus::none;
    bool loaded_ = false;
    int saves_ = 0;  // the number of the newest save, whose answer counts
};

}  // namespace vd::app::controlpanel
