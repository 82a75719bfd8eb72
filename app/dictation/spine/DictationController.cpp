// The controller's state machine: construction, start, reloads, presses,
// releases, the silent-microphone test, the watchdog and the messages of a
// refused press.

#include <QTimer>

#include <algorithm>
#include <charconv>
#include <cstdio>

#include <unistd.h>

#include "app/dictation/text/CleanupEngine.hpp"
#include "app/dictation/stores/Dictionary.hpp"
#include "app/dictation/spine/DictationControllerImpl.hpp"
#include "app/dictation/stores/HistoryStore.hpp"
#include "app/dictation/desktop/HotKeyMonitor.hpp"
#include "app/recognition/ModelCatalog.hpp"
#include "app/dictation/desktop/Sounds.hpp"
#include "app/dictation/text/StyleProfile.hpp"
#include "app/dictation/desktop/TextInjector.hpp"
#include "app/core/Log.hpp"
#include "app/core/LegalAcceptance.hpp"
#include "app/core/Notifier.hpp"
#include "app/core/UiDispatch.hpp"
#include "app/core/VellumoxClient.hpp"
#include "app/core/VellumoxVocab.hpp"
#include "platform/a11y/Accessibility.hpp"
#include "platform/exec/Executor.hpp"
#include "platform/exec/SerialQueue.hpp"
#include "platform/input/Desktop.hpp"
#include "platform/spell/SpellChecker.hpp"
#include "platform/sys/ProcessInfo.hpp"

namespace vd::app {
namespace controller_local {

using namespace std::chrono_literals;

// Transcriber behind the controller's recogniser interface.
class TranscriberRecognizer : public SpeechRecognizer {
public:
    explicit TranscriberRecognizer(std::shared_ptr<LoadedModels> models)
        : transcriber_(models ? std::move(models) : std::make_shared<LoadedModels>(),
                       Transcriber::Precedence::interactive) {}
    Transcriber::PrepareResult prepare(const std::string& model,
                                       const std::function<void(double)>& onProgress) override {
        return transcriber_.prepare(model, onProgress);
    }
    // A failure is no silence here: the pipeline tells the user their
    // words did not come through.
    std::string transcribe(const std::vector<float>& samples) override {
        return transcriber_.transcribeOrThrow(samples);
    }
    void setVocabulary(const std::string& prompt) override { transcriber_.setVocabularyPrompt(prompt); }
    std::optional<double> warmUp() override { return transcriber_.warmUp(); }

private:
    Transcriber transcriber_;
};

// A number in its shortest round-trip form, with ".0" on whole numbers
// ("0.25", "1.0", "0.0012").
template <typename T>
std::string shortest(T value) {
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string out(buffer, ec == std::errc() ? end : buffer);
    if (out.find_first_of(".eEn") == std::string::npos) out += ".0";
    return out;
}

}  // namespace controller_local

std::shared_ptr<SpeechRecognizer> makeTranscriberRecognizer(std::shared_ptr<LoadedModels> models) {
    return std::make_shared<controller_local::TranscriberRecognizer>(std::move(models));
}

DictationControllerImpl::Services DictationControllerImpl::Services::defaults(
    std::shared_ptr<SettingsStore> settings, std::shared_ptr<DictationStoreSet> stores) {
    Services s;
    s.settings = settings ? std::move(settings) : std::make_shared<SettingsStore>();
    s.stores = stores ? std::move(stores) : DictationStoreSet::fromFiles();
    s.recognizer = makeTranscriberRecognizer();
    s.isDownloaded = [](const std::string& model) { return ModelCatalog::isDownloaded(model); };
    s.makeHotKeyMonitor = [](const std::set<std::uint16_t>& keys) { return std::make_unique<HotKeyMonitor>(keys); };
    // A terms gate of its own; the wiring hands in the program's.
    s.makeClient = [file = s.settings->file(), terms = std::make_shared<LegalAcceptance>()](const Settings& settings) {
        return std::make_shared<VellumoxClient>(settings, VellumoxClient::Services{file, terms});
    };
    s.notifier = std::make_shared<DesktopNotifier>();
    s.insertText = [](const std::string& text, bool secure, const TextInjector::Target& target,
                      TextInjector::Done done) {
        TextInjector::insert(text, secure, std::move(done), target);
    };
    s.secureInput = [](bool probeGrab) {
        if (const auto element = vd::a11y::focusedElement(); element && element->isPasswordField()) return true;
        return probeGrab && vd::input::desktop().keyboardGrabbedElsewhere();
    };
    s.keyboardGrabbed = [] { return vd::input::desktop().keyboardGrabbedElsewhere(); };
    s.lookUpFocus = [] {
        FocusLook look;
        auto element = vd::a11y::focusedElement();
        // Then the spacing rests on the last dictation alone, and no
        // correction is watched.
        if (!element && vd::a11y::available()) Log::line("accessibility look-up: no focused field found");
        const auto role = element ? element->role() : vd::a11y::Element::Role::other;
        look.password = role == vd::a11y::Element::Role::passwordText;
        if (element && !look.password) {
            look.process = element->processId();
            look.terminal = role == vd::a11y::Element::Role::terminal ||
                            (look.process > 0 && TextInjector::isTerminal(vd::sys::processName(look.process).value_or("")));
            look.element = std::move(element);
        }
        return look;
    };
    s.stillFocused = [](const vd::a11y::Element& field) { return field.hasFocus(); };
    s.focusedWindow = [] {
        FocusedWindow out;
        const auto window = vd::input::desktop().activeWindow();
        if (!window) return out;
        out.application = window->applicationName;
        if (!out.application && !window->instanceName.empty()) out.application = window->instanceName;
        // The program's own window is never the paste's target.
        if (window->processId != static_cast<int>(::getpid())) {
            out.process = window->processId;
            out.window = window->id;
        }
        return out;
    };
    s.readClipboardAhead = [] {
        if (const auto board = vd::input::desktop().clipboard()) board->readAhead();
    };
    s.snapshotClipboardAhead = [] {
        if (vd::input::desktop().usesToolkitClipboard()) TextInjector::readAhead();
    };
    s.notePressFocus = [] { TextInjector::notePress(); };
    s.findCorrection = [](const std::string& inserted, const CorrectionWatcher::Target& target) {
        return CorrectionWatcher::findCorrection(inserted, target);
    };
    s.fieldText = [](const vd::a11y::Element& field) { return field.text(); };
    s.isKnownWord = [](const std::string& word) { return vd::spell::SpellChecker::shared().isKnown(word); };
    s.playCue = [](const std::string& cue) {
        if (cue == "start") Sounds::start().play();
        if (cue == "stop") Sounds::stop().play();
    };
    s.now = [] { return std::chrono::system_clock::now(); };
    return s;
}

DictationControllerImpl::DictationControllerImpl(Services services, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      vocabularyQueue_(std::make_unique<vd::exec::SerialQueue>()),
      style_(std::make_shared<StyleGuidance>()) {
    if (!services_.schedule) {
        // Delayed steps run on the UI thread and die with the controller.
        services_.schedule = [this](std::chrono::milliseconds delay, std::function<void()> step) {
            auto cancelled = std::make_shared<bool>(false);
            QTimer::singleShot(delay, this, [cancelled, step = std::move(step)] {
                if (!*cancelled) step();
            });
            return PendingStep(cancelled);
        };
    }
    settings_ = services_.settings->current();
    rebuildForSettings();
    observeStores();
    vellumoxVocab_ = VellumoxVocab::load();
}

DictationControllerImpl::~DictationControllerImpl() {
    watchdog_.cancel();
    handsFreeTimeout_.cancel();
    correctionCheck_.cancel();
    vocabResync_.cancel();
    hotKey_.reset();
    recorder_.onLevel = nullptr;
    recorder_.onEngineError = nullptr;
}

void DictationControllerImpl::observeStores() {
    dictionaryWatch_ = services_.stores->dictionary.observe([this](const DictionaryData& dictionary) {
        dictionary_ = dictionary;
        // A changed dictionary primes the recogniser at once.
        if (started_) pushVocabulary();
    });
    snippetsWatch_ =
        services_.stores->snippets.observe([this](const std::vector<Snippet>& snippets) { snippets_ = snippets; });
    historyWatch_ = services_.stores->history.observe([this](const std::vector<DictationEntry>& history) {
        style_->set(StyleProfile::from(history).promptGuidance());
    });
    // The credentials arrive after the start (the keyring is read off the UI
    // thread) and change with a sign-in: the service client follows them.
    credentialsWatch_ = services_.settings->observe([this](const Settings& s) {
        const bool same = s.vellumoxToken == settings_.vellumoxToken &&
                          s.vellumoxAccessToken == settings_.vellumoxAccessToken &&
                          s.vellumoxRefreshToken == settings_.vellumoxRefreshToken;
        if (same) return;
        settings_.takeCredentials(s);
        vellumox_ = services_.makeClient(settings_);
        // The workspace terms of a new sign-in wait for its account load to
        // answer (setAccount): the service may refuse it.
    });
}

void DictationControllerImpl::rebuildForSettings() {
    cleaner_ = makeCleanupEngine(settings_.aiCleanup, style_);
    vellumox_ = services_.makeClient(settings_);
}

bool DictationControllerImpl::storedSignIn() const {
    return settings_.signedIn() || !settings_.vellumoxToken.empty();
}

bool DictationControllerImpl::signedIn() const { return AccountModel::signedInWith(storedSignIn(), account_.data()); }

void DictationControllerImpl::setAccount(AccountModel* account) {
    if (account_) disconnect(account_.data(), nullptr, this, nullptr);
    account_ = account;
    checkedSeen_ = account && account->checked();
    if (!account) return;
    connect(account, &AccountModel::changed, this, [this] {
        const bool checked = account_ && account_->checked();
        if (checked == checkedSeen_) return;
        checkedSeen_ = checked;
        // The service has answered for a sign-in (the one found at launch, or
        // a new one): its workspace terms are fetched now, once, unless it
        // refused it.
        if (checked && started_) syncVellumoxVocab();
    });
}

bool DictationControllerImpl::noteRefusal(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const VellumoxError& e) {
        if (!e.message().starts_with("HTTP 401")) return false;
    } catch (...) {
        return false;
    }
    Log::line("Vellumox refuses the stored sign-in \u2014 the to-do key waits for a new one");
    if (account_) {
        account_->setSessionRefused(true);
        // The account the refused sign-in showed is no longer vouched for.
        account_->setAccount(std::nullopt);
    }
    return true;
}

void DictationControllerImpl::noteAcceptance() {
    // A refusal outlives the moment it was told only until the service
    // takes the same sign-in again (a card's retry after a 401 it has since
    // stopped giving): kept, it would refuse the next press as "not
    // connected" right after a to-do was filed.
    if (!account_ || !account_->sessionRefused()) return;
    Log::line("Vellumox takes the stored sign-in again \u2014 the to-do key takes to-dos");
    account_->setSessionRefused(false);
}

std::string DictationControllerImpl::describe(const ModelPrepareState& s) {
    using K = ModelPrepareState::Kind;
    switch (s.kind) {
        case K::notChosen: return "notChosen";
        case K::downloading: return "downloading(" + controller_local::shortest(s.progress) + ")";
        case K::preparing: return "preparing";
        case K::ready: return "ready";
        case K::failed: return "failed(\"" + s.message + "\")";
    }
    return "notChosen";
}

void DictationControllerImpl::setState(DictationState state) {
    state_ = std::move(state);
    if (events_.onStateChange) events_.onStateChange(state_);
    armWatchdog();
}

void DictationControllerImpl::setModelState(ModelPrepareState state) {
    modelState_ = std::move(state);
    if (events_.onModelStateChange) events_.onModelStateChange(modelState_);
}

void DictationControllerImpl::start() {
    recorder_.onLevel = [this](float level) {
        if (events_.onAudioLevel) events_.onAudioLevel(level);
    };
    configureHotKey();
    started_ = true;
    reloadDictionary();
    syncVellumoxVocab();
    startVocabResync();
    if (settings_.hasChosenModel) {
        prepareModel();
    } else {
        setModelState({ModelPrepareState::Kind::notChosen, 0, {}});
    }
    setState(DictationState::idle());
}

void DictationControllerImpl::reloadSettings() {
    const bool held = hotKey_ && hotKey_->downKey().has_value();
    if (hotKey_) hotKey_->stop();
    // The shell calls this after changing the file; the store learns of it
    // here until every change goes through it.
    services_.settings->reload();
    settings_ = services_.settings->current();
    rebuildForSettings();
    configureHotKey();
    // Signed out, not merely refused: the terms of a refused sign-in are
    // still the user's, and come back into use with a new one.
    if (!storedSignIn() && !vellumoxVocab_.empty()) {
        vellumoxVocab_.clear();
        VellumoxVocab::clear();
    }
    reloadDictionary();
    // No fetch of the workspace terms here: a reload that brings a new
    // sign-in fetches them once its account load answers, and the others
    // leave them as the last fetch (or the 12-hour one) had them.
    if (settings_.hasChosenModel) {
        prepareModel();
    } else {
        setModelState({ModelPrepareState::Kind::notChosen, 0, {}});
    }
    // The new monitor never hears the release of a key held across the
    // change: end that take now rather than leave the microphone open.
    if (held && !handsFree() && state_.kind == DictationState::Kind::recording) {
        Log::line("hot keys changed while a key was held \u2014 ending the recording.");
        finishRecording(state_.mode);
    }
}

void DictationControllerImpl::reloadDictionary() {
    // The dictionary store keeps dictionary_ current; this primes the
    // recogniser with it.
    pushVocabulary();
}

bool DictationControllerImpl::handsFree() const {
    // A desktop that reports no release makes every press a tap.
    return settings_.handsFreeMode || (hotKey_ && !hotKey_->reportsRelease());
}

void DictationControllerImpl::configureHotKey() {
    hotKey_ = services_.makeHotKeyMonitor({settings_.dictationKeyCode, settings_.actionKeyCode});
    if (!hotKey_) return;
    hotKey_->setDictationKey(settings_.dictationKeyCode);
    hotKey_->onPress = [this](std::uint16_t code) { handlePress(code); };
    hotKey_->onRelease = [this](std::uint16_t) {
        if (!handsFree() && state_.kind == DictationState::Kind::recording) finishRecording(state_.mode);
    };
    // What keeps dictation off is told once, not at every reload.
    hotKey_->onProblem = [this](const std::string& problem) {
        if (problem == announcedKeyProblem_) return;
        announcedKeyProblem_ = problem;
        services_.notifier->post("Vellumox Dadez", problem);
    };
    if (!hotKey_->start() && !hotKey_->problem().empty() && hotKey_->problem() != announcedKeyProblem_) {
        announcedKeyProblem_ = hotKey_->problem();
        services_.notifier->post("Vellumox Dadez", hotKey_->problem());
    }
}

void DictationControllerImpl::handlePress(std::uint16_t code) {
    if (handsFree() && state_.kind == DictationState::Kind::recording) {
        finishRecording(state_.mode);
        return;
    }
    if (state_.kind != DictationState::Kind::idle) return;
    stopCorrectionWatch();
    const DictationMode mode = code == settings_.actionKeyCode && code != settings_.dictationKeyCode
                                   ? DictationMode::todo
                                   : DictationMode::dictate;
    Log::line("press key=" + std::to_string(code) + " mode=" + modeName(mode) + " modelState=" + describe(modelState_) +
              " handsFree=" + (handsFree() ? "true" : "false"));
    if (mode == DictationMode::todo && !signedIn()) {
        surfaceActionNotConfigured();
        return;
    }
    if (modelState_.kind != ModelPrepareState::Kind::ready) {
        surfaceModelNotReady();
        return;
    }
    // Capture starts first: the window-system query, the overlay and the cue
    // come after, so the first words are not lost to them.
    recorder_.preferredDeviceUID = settings_.preferredMicUID;
    recorder_.preferredDeviceName = settings_.preferredMicName;
    QPointer<DictationControllerImpl> self(this);
    recorder_.onEngineError = [self](const std::string&) {
        // Also when the recorder reports from inside start(): the recording
        // state, set right after start(), is in place before this runs.
        postToUi([self] {
            if (!self || self->state_.kind != DictationState::Kind::recording) return;
            self->setState(DictationState::error("Mic couldn't start \u2014 see Mic Check in the panel"));
            if (self->events_.onMicProblem) self->events_.onMicProblem();
            self->scheduleErrorReset(std::chrono::milliseconds(2500));
        });
    };
    recorder_.start();
    // Before the pill and the cue, which take no focus, but so nothing of
    // ours can have moved it.
    if (services_.notePressFocus) services_.notePressFocus();
    // What has the focus is asked now, while the user speaks, so that the
    // paste never waits on the accessibility bus.
    if (services_.lookUpFocus) {
        focusLook_ = vd::exec::Executor::shared().submit([look = services_.lookUpFocus] { return look(); }).share();
    } else {
        focusLook_ = {};
    }
    // Apart from the bus's look-up, whose wait must not hold this one.
    focusWindow_ = askFocusedWindow();
    if (services_.readClipboardAhead)
        vd::exec::Executor::shared().post([ahead = services_.readClipboardAhead] { ahead(); });
    // Named once the window's look-up has answered (when the text is ready).
    sourceAppAtPress_.reset();
    ++generation_;
    setState(DictationState::recording(mode));
    if (settings_.soundCues && services_.playCue) services_.playCue("start");
    armHandsFreeTimeout();
    // Last: the pill and the cue come first.
    if (services_.snapshotClipboardAhead) services_.snapshotClipboardAhead();
}

void DictationControllerImpl::finishRecording(DictationMode mode) {
    handsFreeTimeout_.cancel();
    if (state_.kind != DictationState::Kind::recording) return;
    if (settings_.soundCues && services_.playCue) services_.playCue("stop");
    // Asked again: the paste goes where the focus is now, and a desktop
    // that tells of activations by a message of its own (KWin's script) may
    // have told of the field's only after the press had asked.
    focusWindowAtRelease_ = askFocusedWindow();
    setState(DictationState::working());
    // The end of the last word is still on its way from the sound server
    // (up to a fragment) when the key comes up: the take ends at this
    // moment but is handed on once that has come. A server that sends
    // nothing more is not waited for long.
    const std::uint64_t take = generation_;
    releasing_ = take;
    QPointer<DictationControllerImpl> self(this);
    tailWait_ = services_.schedule(kTailWait, [self, mode, take] {
        if (self) self->takeReleased(mode, take);
    });
    recorder_.release([self, mode, take] {
        postToUi([self, mode, take] {
            if (self) self->takeReleased(mode, take);
        });
    });
}

void DictationControllerImpl::takeReleased(DictationMode mode, std::uint64_t generation) {
    if (releasing_ != generation) return;
    releasing_.reset();
    tailWait_.cancel();
    std::vector<float> samples = recorder_.stop();
    const float peak = recorder_.sessionPeak();
    Log::line("release \u2014 " + std::to_string(samples.size()) + " samples, peak " +
              controller_local::shortest(peak));
    // The watchdog or a quit may have ended the take meanwhile.
    if (generation != generation_ || state_.kind != DictationState::Kind::working) return;
    if (samples.size() >= silentMinimumSamples && peak < silentPeak) {
        Log::line("mic silence detected \u2014 routing to Mic Check");
        setState(DictationState::error("No sound from the mic \u2014 opening Mic Check"));
        if (events_.onMicProblem) events_.onMicProblem();
        scheduleErrorReset(std::chrono::milliseconds(2500));
        return;
    }
    lastUtteranceSeconds_ = static_cast<double>(samples.size()) / AudioRecorder::sampleRate;
    runPipeline(std::move(samples), mode, generation_);
}

std::shared_future<FocusedWindow> DictationControllerImpl::askFocusedWindow() {
    // Never on this thread: sway answers through its socket, as slowly as a
    // loaded compositor goes.
    if (!services_.focusedWindow) return {};
    return vd::exec::Executor::shared().submit([look = services_.focusedWindow] { return look(); }).share();
}

void DictationControllerImpl::armHandsFreeTimeout() {
    handsFreeTimeout_.cancel();
    if (!handsFree()) return;
    QPointer<DictationControllerImpl> self(this);
    handsFreeTimeout_ = services_.schedule(std::chrono::seconds(120), [self] {
        if (!self || self->state_.kind != DictationState::Kind::recording) return;
        Log::line("hands-free timeout \u2014 finishing recording.");
        self->finishRecording(self->state_.mode);
    });
}

void DictationControllerImpl::armWatchdog() {
    watchdog_.cancel();
    if (state_.kind != DictationState::Kind::working) return;
    const double seconds = std::max(0.5 * lastUtteranceSeconds_ + 20.0, 45.0);
    QPointer<DictationControllerImpl> self(this);
    watchdog_ = services_.schedule(std::chrono::milliseconds(static_cast<long long>(seconds * 1000)), [self] {
        if (!self || self->state_.kind != DictationState::Kind::working) return;
        Log::line("transcription watchdog fired \u2014 resetting to idle.");
        // Whatever this recording still produces is dropped when it arrives.
        ++self->generation_;
        self->setState(DictationState::error("Timed out \u2014 try again"));
        self->scheduleErrorReset(std::chrono::milliseconds(1600));
    });
}

void DictationControllerImpl::scheduleErrorReset(std::chrono::milliseconds delay) {
    QPointer<DictationControllerImpl> self(this);
    services_.schedule(delay, [self] {
        if (self && self->state_.kind == DictationState::Kind::error) self->setState(DictationState::idle());
    });
}

void DictationControllerImpl::surfaceActionNotConfigured() {
    const std::string text = notConnected;
    Log::line("action press ignored \u2014 not connected");
    setState(DictationState::error(text));
    scheduleErrorReset(std::chrono::milliseconds(1800));
    services_.notifier->post("Vellumox Dadez", text);
}

void DictationControllerImpl::surfaceModelNotReady() {
    using K = ModelPrepareState::Kind;
    std::string text;
    switch (modelState_.kind) {
        case K::downloading: text = "Downloading speech model \u2014 one moment\u2026"; break;
        case K::preparing: text = "Preparing speech model \u2014 one moment\u2026"; break;
        case K::notChosen: text = "Choose a speech model to start dictating."; break;
        case K::failed: text = modelState_.message; break;
        case K::ready: return;
    }
    Log::line("press ignored \u2014 " + text);
    setState(DictationState::error(text));
    scheduleErrorReset(std::chrono::milliseconds(1800));
    services_.notifier->post("Vellumox Dadez", text);
}

}  // namespace vd::app
