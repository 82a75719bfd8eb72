#pragma once

// The spine of dictation: turns a held key into a recording, a finished
// recording into pasted text or a proposed to-do, keeps the chosen speech
// model prepared and primed with the user's and the workspace's words, and
// reports everything through the shell's callbacks (DictationController,
// app/dictation/DictationInterfaces.hpp).
//
// It lives on the UI thread: its methods, callbacks, timers and state
// changes run there. Transcription, clean-up, model preparation, service
// calls and accessibility reads run on the shared executor and hand their
// results back. Every recording carries a generation: a result that comes
// back after its watchdog fired (or after a newer recording began) is
// dropped without touching anything.

#include <QObject>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/core/AccountModel.hpp"
#include "app/core/SettingsStore.hpp"
#include "app/dictation/desktop/AudioRecorder.hpp"
#include "app/dictation/desktop/CorrectionWatcher.hpp"
#include "app/dictation/stores/DictationFiles.hpp"
#include "app/dictation/stores/Snippets.hpp"
#include "app/dictation/desktop/TextInjector.hpp"
#include "app/recognition/ModelPreparer.hpp"
#include "app/recognition/Transcriber.hpp"
#include "app/dictation/DictationInterfaces.hpp"
#include "app/core/Settings.hpp"
#include "app/core/VellumoxClient.hpp"

namespace vd::exec {
class SerialQueue;
}

namespace vd::app {

class Notifier;

class CleanupEngine;
class HotKeyMonitor;
class StyleGuidance;
class VellumoxClient;

// The recogniser as the controller uses it: Transcriber, or a stand-in.
class SpeechRecognizer {
public:
    virtual ~SpeechRecognizer() = default;
    virtual Transcriber::PrepareResult prepare(const std::string& model,
                                               const std::function<void(double)>& onProgress) = 0;
    virtual std::string transcribe(const std::vector<float>& samples) = 0;
    virtual void setVocabulary(const std::string& prompt) = 0;
    // One prediction of the prepared model on silence (Transcriber::warmUp):
    // its seconds, or none when none ran.
    virtual std::optional<double> warmUp() { return std::nullopt; }
};

// A recogniser over a Transcriber of its own whose models come from MODELS
// (none: a cache of its own, as the command-line modes use).
std::shared_ptr<SpeechRecognizer> makeTranscriberRecognizer(std::shared_ptr<LoadedModels> models = nullptr);

// A delayed UI-thread step that can be cancelled; destroying the handle
// does not cancel it.
class PendingStep {
public:
    PendingStep() = default;
    explicit PendingStep(std::shared_ptr<bool> cancelled) : cancelled_(std::move(cancelled)) {}
    void cancel() {
        if (cancelled_) *cancelled_ = true;
        cancelled_.reset();
    }
    bool pending() const { return cancelled_ && !*cancelled_; }

private:
    std::shared_ptr<bool> cancelled_;
};

// What the accessibility tree says of the focused element when a
// recording starts (and again at its end where the focus moved while the
// user spoke): whether it is a password field, and the element itself
// otherwise (the correction watch follows it).
struct FocusLook {
    bool password = false;
    std::optional<vd::a11y::Element> element;
    // The process of the focused element's app, 0 when unknown.
    int process = 0;
    // Whether the focused element is a terminal's, as the bus tells (its
    // role, or its process's name): the paste's chord when the desktop
    // names no window in time.
    bool terminal = false;
    // The focused window's application, as the desktop names it.
    std::optional<std::string> application;
    // Whether the desktop named the window the paste goes to, and its
    // application (the terminals paste otherwise).
    bool pasteWindowNamed = false;
    std::optional<std::string> pasteApplication;
    std::uint64_t pasteWindow = 0;  // that window itself; 0: unknown
};

// The focused window as the desktop itself names it, which needs no
// accessibility bus.
struct FocusedWindow {
    int process = 0;  // 0: unknown, or a window of the program's own
    std::optional<std::string> application;
    std::uint64_t window = 0;  // the window itself; 0: unknown, or ours
};

class DictationControllerImpl : public QObject, public DictationController {
    Q_OBJECT
public:
    // The longest the text waits, after the recogniser, for the focused
    // element's look-up begun at the key press.
    static constexpr std::chrono::milliseconds focusLookWait{50};

    // What the controller reaches outside itself. defaults() gives the real
    // desktop; tests replace parts.
    struct Services {
        // The settings and the dictation stores the controller reads and
        // observes; shared with the shell.
        std::shared_ptr<SettingsStore> settings;
        std::shared_ptr<DictationStoreSet> stores;
        std::shared_ptr<SpeechRecognizer> recognizer;
        std::function<bool(const std::string& model)> isDownloaded;
        // Runs STEP on the UI thread after DELAY unless cancelled first.
        std::function<PendingStep(std::chrono::milliseconds delay, std::function<void()> step)> schedule;
        std::function<std::unique_ptr<HotKeyMonitor>(const std::set<std::uint16_t>& keys)> makeHotKeyMonitor;
        std::function<std::shared_ptr<VellumoxClient>(const Settings& settings)> makeClient;
        // Puts TEXT into the focused application (typed when SECURE), TARGET
        // as far as known; DONE hears, on the UI thread, what became of it
        // (it arrived, or why not).
        std::function<void(const std::string& text, bool secure, const TextInjector::Target& target,
                           TextInjector::Done done)>
            insertText;
        // Whether secure keyboard input is on. With PROBE_GRAB a keyboard grab
        // of another client counts too (probing takes the grab for an
        // instant). Blocking; called off the UI thread.
        std::function<bool(bool probeGrab)> secureInput;
        // Whether another client holds the keyboard grabbed (a password
        // prompt). Blocking; called off the UI thread.
        std::function<bool()> keyboardGrabbed;
        // The focused element through the accessibility tree, looked at as a
        // recording starts; blocking (an application may be slow to
        // answer), run on the executor.
        std::function<FocusLook()> lookUpFocus;
        // Whether the field found at the press has the focus still, asked
        // when the words are ready (blocking, one call to its app); none
        // counts as yes. Where it has not, the field is looked up again.
        std::function<bool(const vd::a11y::Element& field)> stillFocused;
        // The focused window: its process (the paste's target) and its
        // application (the history entry's source). Blocking (sway answers
        // through its socket); looked at beside lookUpFocus, run on the
        // executor.
        std::function<FocusedWindow()> focusedWindow;
        // Reads the desktop's clipboard ahead of the paste, which then
        // need not wait on it (the clipboard does not change); run on the
        // executor at the key press.
        std::function<void()> readClipboardAhead;
        // Takes the paste's snapshot of the clipboard at the key press
        // where the program's own toolkit holds it (X11), so the release
        // reads nothing; run on the UI thread, where that clipboard lives.
        std::function<void()> snapshotClipboardAhead;
        // Notes which field of the program's own has the keyboard focus at
        // the key press, the one a dictation into the program itself goes
        // to; run on the UI thread, where those fields live.
        std::function<void()> notePressFocus;
        std::function<std::optional<CorrectionWatcher::Correction>(const std::string& inserted,
                                                                   const CorrectionWatcher::Target& target)>
            findCorrection;
        // The text of a field the last dictation went into, read off the
        // UI thread for the next dictation into it (blocking like
        // lookUpFocus); none when it cannot be read.
        std::function<std::optional<std::string>(const vd::a11y::Element& field)> fieldText;
        std::function<bool(const std::string& word)> isKnownWord;
        std::function<void(const std::string& cue)> playCue;  // "start", "stop"
        // Tells the user what went wrong outside the overlay.
        std::shared_ptr<Notifier> notifier;
        std::function<std::chrono::system_clock::time_point()> now;

        // The real desktop over SETTINGS and STORES (read from the files
        // when not given).
        static Services defaults(std::shared_ptr<SettingsStore> settings = nullptr,
                                 std::shared_ptr<DictationStoreSet> stores = nullptr);
    };

    explicit DictationControllerImpl(Services services = Services::defaults(), QObject* parent = nullptr);
    ~DictationControllerImpl() override;

    // DictationController
    void start() override;
    void reloadSettings() override;
    void reloadDictionary() override;
    void submitTodo(
        const TodoDraft& draft,
        std::function<void(std::optional<std::string> title, std::optional<std::string> error)> completion) override;
    std::size_t todosOnTheirWay() const override { return todosOnTheirWay_; }
    DictationState state() const override { return state_; }
    Settings settings() const override { return settings_; }
    void handlePress(std::uint16_t keyCode) override;
    void finishRecording(DictationMode mode) override;
    void surfaceActionNotConfigured() override;
    void setAccount(AccountModel* account) override;

    // Read access for the shell's diagnostics and for tests.
    const ModelPrepareState& modelState() const { return modelState_; }
    const DictionaryData& dictionary() const { return dictionary_; }
    const std::vector<Snippet>& snippets() const { return snippets_; }
    const std::vector<std::string>& vellumoxVocab() const { return vellumoxVocab_; }
    AudioRecorder& recorder() { return recorder_; }
    HotKeyMonitor* hotKey() const { return hotKey_.get(); }
    std::uint64_t generation() const { return generation_; }
    bool correctionCheckPending() const { return correctionCheck_.pending(); }
    // A released take still waits for the last of what was heard.
    bool takeReleasing() const { return releasing_.has_value(); }
    std::uint64_t correctionWatch() const { return correctionWatch_; }
    // The vocabulary prompt as pushVocabulary() composes it now.
    std::string composeVocabularyPrompt() const;

    // "notChosen", "downloading(0.25)", "preparing", "ready", "failed(\"…\")".
    static std::string describe(const ModelPrepareState& state);

    static constexpr std::size_t silentMinimumSamples = 12000;
    static constexpr float silentPeak = 0.0015f;
    // How long a release waits at most for the last of its take: the sound
    // server hands a fragment over every 50 ms.
    static constexpr std::chrono::milliseconds kTailWait{300};
    static constexpr std::size_t promptLimit = 700;
    // How long after a dictation into a field whose text cannot be read
    // (a terminal, or no accessibility bus) the next one into the same
    // window is taken to follow it.
    static constexpr std::chrono::seconds followsWithin{120};
    // What the action key says without a sign-in the service takes: the
    // client's own words, so every room says it alike.
    static constexpr const char* notConnected = kNotConnectedMessage;

private:
    struct PipelineResult;
    struct PassInputs;
    // A recent dictation into another app's field: a dictation that follows
    // it there is kept apart from it by a space. The last few fields are
    // kept, so that coming back to one after another finds it.
    static constexpr std::size_t recentFields = 8;
    struct LastInsertion {
        std::optional<vd::a11y::Element> field;
        std::uint64_t window = 0;  // 0: unknown
        int process = 0;  // the window's, 0: unknown
        std::optional<std::string> application;
        std::string text;  // as pasted
        std::chrono::system_clock::time_point at;
        std::uint64_t generation = 0;  // the recording's
    };
    // Whether a dictation into FIELD (none: the bus does not know it) of
    // WINDOW (0: unknown), PROCESS and APPLICATION goes where LAST went.
    static bool samePlace(const LastInsertion& last, const std::optional<vd::a11y::Element>& field,
                          std::uint64_t window, int process, const std::optional<std::string>& application);
    // The text the dictation about to go where FOCUS and TARGET say follows
    // at NOW: what the field holds, where one of RECENT (newest last) went
    // into that place and the field can be read; that dictation's own text
    // where it went there a moment ago and the field cannot be read; none
    // elsewhere.
    static std::optional<std::string> textBefore(const std::vector<LastInsertion>& recent, const FocusLook& focus,
                                                 const TextInjector::Target& target,
                                                 std::chrono::system_clock::time_point now,
                                                 const Services& services);
    // Remembers R's dictation as the newest of recentInsertions_.
    void rememberInsertion(const PipelineResult& r);

    void setState(DictationState state);
    void setModelState(ModelPrepareState state);
    // A sign-in is stored (an access token, or the legacy token).
    bool storedSignIn() const;
    // Stored, and the service has not refused it.
    bool signedIn() const;
    // Whether ERROR is the service answering 401 after the client's
    // renewal: it refuses the stored sign-in, and every page is told so.
    bool noteRefusal(const std::exception_ptr& error);
    // The service has just answered the stored sign-in with a success: a
    // refusal noted earlier is over, and the action key takes to-dos again.
    void noteAcceptance();
    void observeStores();
    void rebuildForSettings();
    void scheduleErrorReset(std::chrono::milliseconds delay);
    void armWatchdog();
    void armHandsFreeTimeout();
    void configureHotKey();
    bool handsFree() const;
    void surfaceModelNotReady();

    // Model preparation and vocabulary priming.
    void prepareModel();
    void pushVocabulary();
    void syncVellumoxVocab();
    void startVocabResync();

    // The text pipeline and the to-do mode.
    void runPipeline(std::vector<float> samples, DictationMode mode, std::uint64_t generation);
    // The released take of GENERATION, once what the microphone heard up to
    // the release has come (or the wait for it is over): to the pipeline.
    void takeReleased(DictationMode mode, std::uint64_t generation);
    // The focused window's look-up, begun on the executor.
    std::shared_future<FocusedWindow> askFocusedWindow();
    void deliverDictation(PipelineResult result);
    void notDelivered(bool secure, Delivery why);
    void proposeTodo(const std::string& transcript, std::uint64_t generation);
    void scheduleCorrectionCheck(std::uint64_t watch, std::string inserted, CorrectionWatcher::Target target,
                                 int remaining, std::optional<CorrectionWatcher::Correction> previous);
    void stopCorrectionWatch();

    Services services_;
    DictationState state_;
    Settings settings_;
    AudioRecorder recorder_;
    std::shared_ptr<const CleanupEngine> cleaner_;
    std::shared_ptr<VellumoxClient> vellumox_;
    std::unique_ptr<HotKeyMonitor> hotKey_;
    std::string announcedKeyProblem_;
    ModelPrepareState modelState_;
    PendingStep watchdog_;
    double lastUtteranceSeconds_ = 0;
    std::optional<std::string> sourceAppAtPress_;
    // The focused element's look-up of the recording under way, begun at
    // its key press.
    std::shared_future<FocusLook> focusLook_;
    std::shared_future<FocusedWindow> focusWindow_;
    std::shared_future<FocusedWindow> focusWindowAtRelease_;
    PendingStep handsFreeTimeout_;
    // The release's wait for the last of the take, and whose it is.
    PendingStep tailWait_;
    std::optional<std::uint64_t> releasing_;
    PendingStep correctionCheck_;
    std::uint64_t correctionWatch_ = 0;  // a check of an older watch stops
    std::vector<LastInsertion> recentInsertions_;  // newest last
    PendingStep vocabResync_;
    DictionaryData dictionary_;
    std::vector<std::string> vellumoxVocab_;
    std::vector<Snippet> snippets_;
    std::optional<std::string> preparingModel_;
    // The preparation under way, stopped by the next.
    PreparationTurns preparations_;
    std::optional<std::string> preparedModel_;
    std::uint64_t generation_ = 0;
    std::size_t todosOnTheirWay_ = 0;
    // To-dos whose filing went out but whose answer never came: the service
    // may hold them, so sending one again looks for it first. Only a to-do
    // of that title the service did not hold before the filing went out can
    // be the one filed; those it held then are the user's own.
    struct PerhapsFiled {
        std::string title;  // trimmed
        std::set<std::string> idsBefore;
    };
    std::vector<PerhapsFiled> perhapsFiled_;
    std::unique_ptr<vd::exec::SerialQueue> vocabularyQueue_;
    // The writer's style for the language-model cleaner, kept in step with
    // the history.
    std::shared_ptr<StyleGuidance> style_;
    bool started_ = false;
    QPointer<AccountModel> account_;
    // The account's checked() as last seen.
    bool checkedSeen_ = false;
    Subscription dictionaryWatch_;
    Subscription snippetsWatch_;
    Subscription historyWatch_;
    Subscription credentialsWatch_;
};

}  // namespace vd::app
