#pragma once

// Small fixtures shared by the shell tests.

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <functional>
#include <vector>

#include "app/core/Notifier.hpp"
#include "app/core/PermissionsModel.hpp"
#include "app/core/Settings.hpp"
#include "app/core/SettingsFile.hpp"
#include "app/core/UiDispatch.hpp"
#include "app/dictation/DictationInterfaces.hpp"
#include "platform/keychain/Keychain.hpp"

namespace vd::test {

// An in-memory keychain whose items can be made unreadable or unwritable.
class FakeKeychain : public vd::keychain::Store {
public:
    vd::keychain::ReadResult read(std::string_view service, std::string_view account) override;
    void write(std::string_view service, std::string_view account, std::string_view secret) override;
    void remove(std::string_view service, std::string_view account) override;
    const char* backendName() const override { return "fake"; }

    std::map<std::string, std::string> items;  // by account
    std::vector<std::string> unreadable;       // accounts that fail to read
    bool failWrites = false;
    int removals = 0;
};

// The settings file with its credentials in a fresh FakeKeychain: hand
// `file` to what is tested, read and change the settings through it.
class FakeKeychainFile {
public:
    FakeKeychainFile();
    FakeKeychain store;
    std::shared_ptr<vd::app::SettingsFile> file;

    vd::app::Settings load(const vd::app::Settings::ModelDownloadCheck& modelDownloaded = {});
    vd::app::Settings update(const std::function<void(vd::app::Settings&)>& change);
    // Saves RECORD whole (its credentials into the fake keychain).
    void save(const vd::app::Settings& record);
};

// Records what would have been shown or opened; pages "open" unless told
// otherwise.
class RecordingNotifier : public vd::app::Notifier {
public:
    void post(const std::string& title, const std::string& body) override;
    std::vector<std::pair<std::string, std::string>> posted() const;
    std::vector<std::string> pages() const;
    std::atomic<bool> opens{true};

protected:
    bool openCheckedWebPage(const std::string& url) override;

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> posted_;
    std::vector<std::string> pages_;
};

// Dictation stores in memory: what is saved stays readable; words longer
// than three characters are worth learning.
class FakeStores : public vd::app::DictationStores {
public:
    vd::app::DictionaryData loadDictionary() override { return dictionary; }
    void saveDictionary(const vd::app::DictionaryData& d) override { dictionary = d, ++dictionarySaves; }
    // Saves as the real stores do, answering later on the UI thread;
    // written is false while failSaves is set (nothing is kept then).
    void saveDictionary(const vd::app::DictionaryData& d, std::function<void(bool)> done) override {
        if (!failSaves) saveDictionary(d);
        answer(std::move(done));
    }
    void acceptSuggestion(const std::string& w) override { accepted.push_back(w); }
    void dismissSuggestion(const std::string& w) override { dismissed.push_back(w); }
    int pendingSuggestionCount(std::chrono::system_clock::time_point) override { return pending; }
    std::vector<std::string> pendingSuggestions(std::chrono::system_clock::time_point) override { return words; }
    std::vector<vd::app::Snippet> loadSnippets() override { return snippets; }
    void saveSnippets(const std::vector<vd::app::Snippet>& s, std::function<void(bool)> done) override {
        if (!failSaves) snippets = s, ++snippetSaves;
        answer(std::move(done));
    }
    bool isWorthy(const std::string& w) override { return w.size() > 3; }
    std::vector<vd::app::DictationEntry> loadHistory() override { return history; }
    void saveHistory(const std::vector<vd::app::DictationEntry>& h) override { saved = h; }
    // The current value once; these fakes never change on their own.
    vd::app::Subscription observeDictionary(std::function<void(const vd::app::DictionaryData&)> handler) override {
        handler(dictionary);
        return {};
    }
    vd::app::Subscription observeHistory(
        std::function<void(const std::vector<vd::app::DictationEntry>&)> handler) override {
        handler(history);
        return {};
    }
    vd::app::Subscription observePendingSuggestionCount(std::function<void(int)> handler) override {
        handler(pending);
        return {};
    }

    vd::app::DictionaryData dictionary;
    int dictionarySaves = 0;
    std::vector<vd::app::Snippet> snippets;
    int snippetSaves = 0;
    bool failSaves = false;
    std::vector<std::string> words;  // pending suggestions
    std::vector<std::string> accepted;
    std::vector<std::string> dismissed;
    int pending = 0;
    std::vector<vd::app::DictationEntry> history;
    std::vector<vd::app::DictationEntry> saved;

private:
    void answer(std::function<void(bool)> done) {
        if (done) vd::app::postToUi([done = std::move(done), ok = !failSaves] { done(ok); });
    }
};

// The permission bits of a file or folder; 0 when it cannot be read.
unsigned modeOf(const std::filesystem::path& path);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);

// A call that hangs until the test opens the gate: a slow display or sound
// server. It gives up after a few seconds, so a fault fails the test
// rather than hanging it, and says so in timedOut.
struct Gate {
    std::mutex lock;
    std::condition_variable wake;
    bool open = false;
    std::atomic<int> waiting{0};
    std::atomic<bool> timedOut{false};

    void pass() {
        ++waiting;
        std::unique_lock guard(lock);
        if (!wake.wait_for(guard, std::chrono::seconds(3), [&] { return open; })) timedOut = true;
    }
    void release() {
        {
            std::lock_guard guard(lock);
            open = true;
        }
        wake.notify_all();
    }
};

// Reads MODEL's grants again and runs the UI thread's events until the
// reading is in: whether it came within TIMEOUT_MS.
bool refreshAndWait(vd::app::PermissionsModel& model, int timeoutMs = 5000);

}  // namespace vd::test
