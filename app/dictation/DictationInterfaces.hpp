#pragma once

// What the shell uses of the dictation pipeline and the speech engine
// facade: the dictation controller, its overlays, its stores and the model
// state. Abstract classes and value types only, so the shell includes this
// without linking app/dictation; the classes of its sub-rooms implement them
// and app/Wiring.cpp hands them to the shell.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/core/DictationEntry.hpp"
#include "app/core/Settings.hpp"
#include "app/core/Subscription.hpp"
#include "app/core/VellumoxPayloads.hpp"
#include "app/recognition/RecognitionInterfaces.hpp"

class QWidget;

namespace vd::app {

class AccountModel;
class DictationStatusModel;
class PermissionsModel;
class SettingsStore;
class SpeechModelStatus;

struct DictationState {
    enum class Kind { idle, working, recording, error };
    Kind kind = Kind::idle;
    DictationMode mode = DictationMode::dictate;  // recording
    std::string message;                          // error
    bool operator==(const DictationState&) const = default;

    static DictationState idle() { return {}; }
    static DictationState working() { return {Kind::working, DictationMode::dictate, {}}; }
    static DictationState recording(DictationMode m) { return {Kind::recording, m, {}}; }
    static DictationState error(std::string m) { return {Kind::error, DictationMode::dictate, std::move(m)}; }
};

// The handlers the first-run setup wizard calls.
struct WizardActions {
    std::function<void(const std::string& model)> chooseModel;
    std::function<void()> reload;
    std::function<void()> finish;
    // Answers on the main thread: yes, no, or nothing (unknown).
    std::function<void(std::function<void(std::optional<bool>)>)> consentStatus;
    std::function<void(std::function<void(bool)>)> acknowledgeConsent;
};

class DesktopKeys;
struct ChecklistInputBackend;

// The models the setup views show.
struct SetupModels {
    PermissionsModel& permissions;
    SpeechModelStatus& speechModel;
    DictationStatusModel& dictation;
    // What the desktop session lets the dictation key be; null: the
    // session's own.
    std::shared_ptr<const DesktopKeys> keys = nullptr;
    // What the permission checklist says of the desktop's input backend;
    // null: the session's own.
    std::shared_ptr<const ChecklistInputBackend> inputBackend = nullptr;
    // The signed-in account: a stored sign-in the service refuses counts as
    // none, so the sign-in pages ask for a new one. Null: the stored sign-in
    // alone decides.
    AccountModel* account = nullptr;
};

class DictationController {
public:
    virtual ~DictationController() = default;
    virtual void start() = 0;
    virtual void reloadSettings() = 0;
    virtual void reloadDictionary() = 0;
    // Files the draft; COMPLETION runs on the main thread with the created
    // to-do's title or with the error's message.
    virtual void submitTodo(
        const TodoDraft& draft,
        std::function<void(std::optional<std::string> title, std::optional<std::string> error)> completion) = 0;
    // How many filings have not yet been answered (their completions are
    // still to run).
    virtual std::size_t todosOnTheirWay() const = 0;
    virtual DictationState state() const = 0;
    virtual Settings settings() const = 0;
    virtual void handlePress(std::uint16_t keyCode) = 0;
    virtual void finishRecording(DictationMode mode) = 0;
    virtual void surfaceActionNotConfigured() = 0;
    // The account whose word on the stored sign-in counts, as on every page:
    // a sign-in the service refuses is none, so the action key records no
    // to-do that could only fail. Set once, before start(); null: the stored
    // sign-in alone decides.
    virtual void setAccount(AccountModel* account) { (void)account; }

    // What the controller tells its owner; main thread unless noted.
    struct Events {
        std::function<void(const DictationState&)> onStateChange;
        std::function<void(float)> onAudioLevel;  // audio thread
        std::function<void(const ModelPrepareState&)> onModelStateChange;
        std::function<void(const DictationEntry&)> onTranscript;
        std::function<void(const std::string&)> onSuggestion;
        std::function<void()> onMicProblem;  // any thread
        std::function<void(const std::string& heard, const std::string& corrected)> onCorrection;
        std::function<void(const TodoDraft&)> onTodoProposal;
    };
    // Set once, before start().
    void setEvents(Events events) { events_ = std::move(events); }

protected:
    Events events_;
};

// The floating dictation overlay.
class DictationOverlay {
public:
    enum class Look { dictate, command, todo, working };
    virtual ~DictationOverlay() = default;
    virtual void show(Look look) = 0;
    virtual void flashMessage(const std::string& text) = 0;
    virtual void update(float level) = 0;
    virtual void hide() = 0;
};

// The prompt that offers to add a word to the dictionary.
class SuggestionPrompt {
public:
    virtual ~SuggestionPrompt() = default;
    virtual void present(const std::string& word, const std::optional<std::string>& message,
                         std::function<void()> onAccept) = 0;
    virtual void dismiss(bool animated) = 0;
};

// The spoken to-do confirm card.
class TodoConfirmCard {
public:
    virtual ~TodoConfirmCard() = default;
    virtual void dismiss(bool animated) = 0;
    virtual void setDraft(const TodoDraft& draft) = 0;
    // A line the confirm face shows under the draft, such as why an earlier
    // filing of it failed; empty for none. Dropped when the card closes.
    virtual void setNote(const std::string& note) = 0;
    virtual void showConfirmContent() = 0;
    virtual void showEditContent() = 0;
    virtual void flashAdded(const std::string& title) = 0;
    // ON_CONFIRM gets the confirmed draft; ON_CLOSED runs when the card
    // closes (confirmed, cancelled, timed out or dismissed), not when one
    // face replaces another. Either may be empty.
    virtual void setHandlers(std::function<void(const TodoDraft&)> onConfirm, std::function<void()> onClosed) = 0;
    // Whether a draft is on show, to be confirmed or edited.
    virtual bool showsDraft() const = 0;
    // The draft as the card shows it now, with what the user has typed into
    // its edit face: what confirming would hand on. None when no draft shows.
    virtual std::optional<TodoDraft> shownDraft() const { return std::nullopt; }
};

struct FixRule {
    std::string id;
    std::string from;
    std::string to;
    bool operator==(const FixRule&) const = default;
};

struct DictionaryData {
    std::vector<std::string> vocabulary;
    std::vector<FixRule> fixes;
    bool operator==(const DictionaryData&) const = default;
};

// A spoken trigger and the text it becomes.
struct Snippet {
    std::string id;  // for list editing; not stored, new on every load
    std::string trigger;
    std::string expansion;  // may hold line breaks
    bool operator==(const Snippet&) const = default;
};

// A stored record as the running program holds it: read once, kept in
// memory, changed through update() and saved in the background. Everything
// here runs on the UI thread.
template <typename T>
class RecordStore {
public:
    virtual ~RecordStore() = default;
    virtual const T& current() const = 0;
    // HANDLER gets the current record at once, then every changed one.
    virtual Subscription observe(std::function<void(const T&)> handler) = 0;
    // Changes the record, publishes it, and saves it off the UI thread.
    virtual void update(const std::function<void(T&)>& change) = 0;
};

// The dictation pipeline's small files as the shell uses them: dictionary,
// suggestion ledger and history. Each is held in memory and shared with the
// dictation controller, so a change made here reaches it (and every
// observer) without anyone reading the file again. UI thread.
class DictationStores {
public:
    virtual ~DictationStores() = default;
    // Missing or unreadable files read as empty.
    virtual DictionaryData loadDictionary() = 0;
    virtual void saveDictionary(const DictionaryData& data) = 0;
    // The same; SAVED runs on the UI thread once the file is written or the
    // write failed, with whether it was written.
    virtual void saveDictionary(const DictionaryData& data, std::function<void(bool written)> saved) = 0;
    // Marks WORD accepted in the ledger and saves it.
    virtual void acceptSuggestion(const std::string& word) = 0;
    // Remembers WORD as declined in the ledger and saves it.
    virtual void dismissSuggestion(const std::string& word) = 0;
    // The number of suggestions pending at NOW (0 when unreadable).
    virtual int pendingSuggestionCount(std::chrono::system_clock::time_point now) = 0;
    // The words pending at NOW, most wanted first (at most five).
    virtual std::vector<std::string> pendingSuggestions(std::chrono::system_clock::time_point now) = 0;
    // The snippets; a missing or unreadable file reads as none.
    virtual std::vector<Snippet> loadSnippets() = 0;
    // Saves the list; SAVED as for saveDictionary.
    virtual void saveSnippets(const std::vector<Snippet>& snippets, std::function<void(bool written)> saved) = 0;
    virtual bool isWorthy(const std::string& word) = 0;
    // The history in stored order, newest first; empty when missing or
    // undecodable.
    virtual std::vector<DictationEntry> loadHistory() = 0;
    virtual void saveHistory(const std::vector<DictationEntry>& entries) = 0;

    // Each gives the current value at once, then every change.
    virtual Subscription observeDictionary(std::function<void(const DictionaryData&)> handler) = 0;
    virtual Subscription observeHistory(std::function<void(const std::vector<DictationEntry>&)> handler) = 0;
    // The number of suggestions pending at the time of each ledger change.
    virtual Subscription observePendingSuggestionCount(std::function<void(int)> handler) = 0;
};

// The dictation and action keys as this desktop session lets them be: the
// pickers' entries, under the desktop's names for the keys, and what the
// pickers say beside a key.
struct DictationKeyChoices {
    std::vector<std::pair<std::string, std::uint16_t>> choices;
    // Why this desktop cannot use CODE as a dictation key ("This desktop
    // needs a key or a combination…"); empty when it can.
    std::function<std::string(std::uint16_t code)> notice;
    // A key this desktop can use instead of CODE, other than AVOID (the
    // other key's code).
    std::function<std::optional<std::uint16_t>(std::uint16_t code, std::uint16_t avoid)> instead;
    // Not empty where the desktop reports presses only: every press is a
    // tap, and this says so beside Hands-free (which is then always on).
    std::string tapsOnly;
    // Desktops whose dictation key is a shortcut in their own settings
    // (GNOME): what the settings page shows and does about it. Unset
    // elsewhere.
    std::function<bool()> shortcutAdded;
    // Adds (or updates) the shortcuts of both keys; false when the desktop's
    // settings cannot be written.
    std::function<bool(std::uint16_t dictation, std::uint16_t action)> addShortcut;
    std::function<void()> removeShortcut;
    std::string shortcutExplanation;
    // What the page says when the desktop's settings refuse the shortcut,
    // with the way to add it by hand.
    std::string shortcutRefused;
};

// What the control panel shows of dictation: the keys its settings page
// offers to hold for dictating, the insights page's summary of a writing
// style from the history, the microphone check's page, and the checklist of
// the grants dictation needs, system audio included (both owned by the
// caller; the checklist unset without a permissions model).
struct DictationPanelPages {
    DictationKeyChoices keyChoices;
    std::function<std::string(const std::vector<DictationEntry>& history)> styleSummary;
    std::function<QWidget*()> micCheck;
    std::function<QWidget*()> permissionChecklist;
};

// The pages over the program's settings store (SETTINGS, read when a page
// is made) and the app-wide permissions (PERMISSIONS, asked while it lives;
// without it the microphone counts as allowed); the microphone check
// reloads the settings through RELOAD_SETTINGS after it saves a choice and
// tells a microphone that works from dictation that works by SPEECH_MODEL
// (unset: the model counts as ready).
DictationPanelPages dictationPanelPages(std::function<std::shared_ptr<SettingsStore>()> settings,
                                        PermissionsModel* permissions, std::function<void()> reloadSettings,
                                        SpeechModelStatus* speechModel = nullptr);

// What app/Wiring.cpp hands the rest of the program of the dictation room:
// one factory per object.
struct DictationPart {
    std::function<std::unique_ptr<DictationController>()> controller;
    std::function<std::unique_ptr<DictationOverlay>()> overlay;
    std::function<std::unique_ptr<SuggestionPrompt>()> suggestionPrompt;
    std::function<std::unique_ptr<TodoConfirmCard>()> todoConfirmCard;
    std::function<std::unique_ptr<DictationStores>()> stores;
    // Windows (owned and parented by the caller).
    std::function<QWidget*(SpeechModelStatus& model, std::function<void(const std::string&)> onChoose,
                           std::function<void()> onFinished)>
        modelSetupWindow;
    std::function<QWidget*(SetupModels models, WizardActions actions)> setupWizard;
};

}  // namespace vd::app
