#pragma once

// What the status item, the overlays' owner and the main window show of
// dictation: what it is doing, the keys that start it, the history and the
// number of pending dictionary suggestions. The dictation pipeline feeds it;
// saving the history is a service of its owner.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/core/DictationEntry.hpp"
#include "app/core/KeyWording.hpp"
#include "app/core/Settings.hpp"
#include "app/core/Subscription.hpp"
#include "app/core/ViewModel.hpp"

namespace vd::app {

class DictationStatusModel : public ViewModel {
    Q_OBJECT
public:
    struct Activity {
        enum class Kind { idle, listening, transcribing, error };
        Kind kind = Kind::idle;
        std::string message;
        bool operator==(const Activity&) const = default;
    };

    struct Services {
        // Keeps the history (newest first); unset: kept in memory only.
        std::function<void(const std::vector<DictationEntry>&)> saveHistory;
        // Observes the number of suggestions pending (the current number
        // first, then each change); unset: 0.
        std::function<Subscription(std::function<void(int)>)> observePendingSuggestions;
        // What the desktop says of its keys, asked at each applySettings;
        // unset: the program's own labels, keys held.
        std::function<KeyDesktop()> keyDesktop;
    };

    // HISTORY: the stored history, newest first.
    explicit DictationStatusModel(Services services = {}, std::vector<DictationEntry> history = {},
                                  QObject* parent = nullptr);

    const Activity& activity() const { return activity_; }
    void setActivity(Activity v) { assign(activity_, std::move(v)); }
    bool todoListening() const { return todoListening_; }
    void setTodoListening(bool v) { assign(todoListening_, v); }

    // The dictation key's label ("F9").
    const std::string& dictationKey() const { return dictationWords_.key; }
    // How the texts name the dictation key and say what to do with it.
    const KeyWords& dictationKeyWords() const { return dictationWords_; }
    // The same for the action key, which files a spoken to-do.
    const KeyWords& actionKeyWords() const { return actionWords_; }
    const std::string& commandKey() const { return commandKey_; }
    bool commandEnabled() const { return commandEnabled_; }
    bool soundCues() const { return soundCues_; }
    // Takes the key names, how the keys are worked and the cues from a
    // settings record.
    void applySettings(const Settings& settings);

    const std::vector<DictationEntry>& history() const { return history_; }
    int suggestionCount() const { return suggestionCount_; }
    void setSuggestionCount(int v) { assign(suggestionCount_, v); }
    // Adds a dictation to the history (newest first, at most 200), saves it
    // and refreshes the suggestion count.
    void record(const DictationEntry& entry);

    // The program's label of a stored key code ("Right Alt", "F9").
    static std::string keyName(std::uint16_t keyCode);

private:
    Services services_;
    Activity activity_;
    bool todoListening_ = false;
    KeyWords dictationWords_{"Right Alt", false};
    KeyWords actionWords_{"Left Alt", false};
    std::string commandKey_ = "Right Super";
    bool commandEnabled_ = false;
    bool soundCues_ = true;
    std::vector<DictationEntry> history_;
    int suggestionCount_ = 0;
    Subscription suggestionsWatch_;
};

}  // namespace vd::app
