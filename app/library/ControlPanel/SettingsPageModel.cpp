/*
 * Copies the stored preferences into a form that the page edits, and writes the form back through
 * the settings store. load() fills the form once and starts the shortcut poll, edit() changes it
 * in memory, and save() writes it in one update and then calls reloadSettings. The login switch
 * and the screenshot shortcuts switch skip save(), but they reach the system only after load() has
 * run. Slow questions to the system go through runOffUi, and their answers arrive later as changes
 * to members. Many services are optional functions, so they get a default in the constructor or
 * are tested before the call.
 */
#include "app/library/ControlPanel/SettingsPageModel.hpp"

#include "app/recognition/SpeechModelStatus.hpp"
#include <cmath>

#include <algorithm>

#include "app/core/AccountModel.hpp"
#include "app/core/ByteCount.hpp"
#include "app/core/KeyWording.hpp"
#include "app/core/Log.hpp"
#include "app/core/Permissions.hpp"
#include "app/library/ControlPanel/PanelText.hpp"
#include "app/core/UiDispatch.hpp"
#include "platform/llm/LanguageModel.hpp"
#include "platform/login/LoginItem.hpp"

namespace vd::app::controlpanel {

// Compares the text with screenQualityName() for each listed quality, so reading and writing share
// one set of words. The match is exact: "full" gives full, while "Full size" falls through to
// half.
ScreenQuality screenQualityNamed(const std::string& text) {
    for (ScreenQuality q : allScreenQualities) {
        if (text == screenQualityName(q)) return q;
    }
    return ScreenQuality::half;
}

// save() stores these words, so renaming one makes settings stored earlier read back as half.
const char* screenQualityName(ScreenQuality q) {
    switch (q) {
        case ScreenQuality::automatic: return "automatic";
        case ScreenQuality::full: return "full";
        case ScreenQuality::half: return "half";
        case ScreenQuality::quarter: return "quarter";
    }
    // Reached for a value outside the four enumerators, and the same fallback that
    // screenQualityNamed() uses.
    return "half";
}

const char* screenQualityLabel(ScreenQuality q) {
    switch (q) {
        case ScreenQuality::automatic: return "Automatic";
        case ScreenQuality::full: return "Full size";
        case ScreenQuality::half: return "Half size";
        case ScreenQuality::quarter: return "Quarter size";
    }
    return "Half size";
}

const std::vector<std::pair<std::string, std::int64_t>>& videoRetentionChoices() {
    // Built at the first call and kept until the program ends, so the returned reference stays
    // valid. The 0 of "Forever" is the value that videoStorageDetail() tests for.
    static const std::vector<std::pair<std::string, std::int64_t>> choices{
        {"Forever", 0}, {"30 days", 30}, {"90 days", 90}};
    return choices;
}

SettingsPageModel::SettingsPageModel(Services services, QObject* parent)
    : ViewModel(parent), services_(std::move(services)) {
    // connected() asks the account at each call, so a change there must redraw this page too.
    if (services_.account) connect(services_.account, &ViewModel::changed, this, &ViewModel::changed);
    // load() and setLaunchAtLogin() dereference this pointer without a test, so it must be set
    // here.
    if (!services_.loginItem) services_.loginItem = std::make_shared<vd::login::LoginItem>();
    if (!services_.openSoundSettings) {
        services_.openSoundSettings = [] { return Permissions::openSettings(Permissions::Kind::systemAudio); };
    }
    if (!services_.meetingAudioWorks) {
        services_.meetingAudioWorks = [] { return Permissions::isGranted(Permissions::Kind::systemAudio); };
    }
    // The default reads the store at each call, so the name follows the model in the current
    // settings. Without a store it stays unset, and modelName() returns an empty string.
    if (!services_.modelDisplayName && services_.settings) {
        services_.modelDisplayName = [store = services_.settings] {
            return controlpanel::modelDisplayName(store->current().model);
        };
    }
    if (!services_.languageModelAvailable)
        services_.languageModelAvailable = [] { return vd::llm::systemSupportsLanguageModel(); };
    if (services_.speechModel) connect(services_.speechModel, &ViewModel::changed, this, &ViewModel::changed);
    // The timer is prepared here but stays stopped until load() starts it.
    poll_.setInterval(services_.shortcutPollMs);
    connect(&poll_, &QTimer::timeout, this, &SettingsPageModel::pollShortcuts);
}

SettingsPageModel::~SettingsPageModel() = default;

void SettingsPageModel::load() {
    // A second call stops here, so it cannot overwrite edits that wait for a save. Without a store
    // loaded_ stays false, and the two instant switches then change just the value shown.
    if (loaded_ || !services_.settings) return;
    services_.settings->reload();
    const Settings& s = services_.settings->current();
    // Values enter the form as the store gives them. The minute limits belong to edit(), so a
    // reminder of 500 stays 500 until the first edit makes it 120.
    form_.dictationCode = s.dictationKeyCode;
    form_.actionCode = s.actionKeyCode;
    form_.soundCues = s.soundCues;
    form_.handsFree = s.handsFreeMode;
    form_.aiCleanup = s.aiCleanup;
    form_.nameBoost = s.nameBoost;
    form_.meetingDetection = s.meetingDetection;
    form_.screenshotMarkup = s.screenshotMarkup;
    form_.screenshotShortcuts = s.screenshotShortcuts;
    // The function is tested first because calling an empty std::function throws.
    desktopShortcutsOn_ = services_.desktopShortcutsOn && services_.desktopShortcutsOn();
    form_.silenceReminder = s.recordingSilenceReminder;
    form_.autoStopOnSilence = s.autoStopOnSilence;
    form_.silenceReminderMinutes = s.silenceReminderMinutes;
    form_.silenceAutoStopMinutes = s.silenceAutoStopMinutes;
    form_.screenQuality = screenQualityNamed(s.screenRecordingQuality);
    form_.videoRetentionDays = s.meetingVideoRetentionDays;
    // The count may arrive after load() has returned. Until then, or if it fails, videoBytes_
    // stays empty and videoStorageDetail() leaves out its sentence about size.
    if (services_.videoBytes) {
        runOffUi(this, services_.videoBytes, [this](Outcome<std::int64_t> bytes) {
            if (bytes.ok()) assign(videoBytes_, std::optional<std::int64_t>(*bytes.value));
        });
    }
    launchAtLogin_ = services_.loginItem->enabled();
    connected_ = s.signedIn();
    desktopShortcutAdded_ = services_.keyChoices.shortcutAdded && services_.keyChoices.shortcutAdded();
    // Set before the signal goes out, so a slot that calls back into the model finds it loaded.
    loaded_ = true;
    if (services_.desktopShortcutsOn) poll_.start();
    emit changed();
}

// The change runs on a copy that is clamped before it replaces form_, so a value out of range from
// the page does not reach save().
void SettingsPageModel::edit(const std::function<void(Form&)>& change) {
    Form next = form_;
    change(next);
    // A reminder of 0 becomes 1 and one of 500 becomes 120. The auto-stop has its own range, so 1
    // becomes 2 there.
    next.silenceReminderMinutes = std::clamp<std::int64_t>(next.silenceReminderMinutes, 1, 120);
    next.silenceAutoStopMinutes = std::clamp<std::int64_t>(next.silenceAutoStopMinutes, 2, 240);
    assign(form_, next);
}

void SettingsPageModel::save() {
    if (!services_.settings) return;
    // Starts false, so the status reads failed unless update() reports a write.
    bool written = false;
    const Form f = form_;
    // Only the keys this page shows; "hasChosenModel" stays as stored, so a
    // save never hides the first-run setup from someone who chose no model.
    services_.settings->update(
        [&](Settings& s) {
            // A field added to Form needs a line here and one in load(), otherwise the page shows
            // it without keeping it.
            s.dictationKeyCode = f.dictationCode;
            s.actionKeyCode = f.actionCode;
            s.soundCues = f.soundCues;
            s.handsFreeMode = f.handsFree;
            s.aiCleanup = f.aiCleanup;
            s.nameBoost = f.nameBoost;
            s.meetingDetection = f.meetingDetection;
            s.screenshotMarkup = f.screenshotMarkup;
            s.screenshotShortcuts = f.screenshotShortcuts;
            s.recordingSilenceReminder = f.silenceReminder;
            s.autoStopOnSilence = f.autoStopOnSilence;
            s.silenceReminderMinutes = f.silenceReminderMinutes;
            s.silenceAutoStopMinutes = f.silenceAutoStopMinutes;
            s.screenRecordingQuality = screenQualityName(f.screenQuality);
            s.meetingVideoRetentionDays = f.videoRetentionDays;
        },
        &written);
    // The desktop's shortcut follows the keys it was added for.
    if (written && desktopShortcutAdded_ && services_.keyChoices.addShortcut) {
        // A refusal by the desktop sets its own flag and leaves the save status alone, because the
        // settings themselves were written.
        assign(shortcutRefused_, !services_.keyChoices.addShortcut(f.dictationCode, f.actionCode));
    }
    if (services_.reloadSettings) services_.reloadSettings();
    assign(status_, written ? SaveStatus::saved : SaveStatus::failed);
}

// Looks up the key in the form, not the stored one, so the notice follows the picker before a
// save.
std::string SettingsPageModel::keyNotice(bool dictation) const {
    const auto& keys = services_.keyChoices;
    return keys.notice ? keys.notice(dictation ? form_.dictationCode : form_.actionCode) : std::string();
}

// The first argument of instead() is the key in question, the second the other key to avoid. With
// dictation 61 and action 58, if the first call offers 70, the action key is asked as (58, 70); if
// it offers nothing, as (58, 61).
std::optional<std::uint16_t> SettingsPageModel::keyInstead(bool dictation) const {
    const auto& keys = services_.keyChoices;
    if (!keys.instead) return std::nullopt;
    const auto forDictation = keys.instead(form_.dictationCode, form_.actionCode);
    if (dictation) return forDictation;
    // Not the key the dictation key is offered.
    return keys.instead(form_.actionCode, forDictation ? *forDictation : form_.dictationCode);
}

std::optional<std::uint16_t> SettingsPageModel::unlistedKey(bool dictation) const {
    // The stored key can differ from the form's key until a save, so beyondChoices() gets both.
    // Without a store this stays empty.
    std::optional<std::uint16_t> inForce;
    if (services_.settings) {
        const Settings& stored = services_.settings->current();
        inForce = dictation ? stored.dictationKeyCode : stored.actionKeyCode;
    }
    return hotkeys::beyondChoices(services_.keyChoices.choices, dictation ? form_.dictationCode : form_.actionCode,
                                  inForce);
}

void SettingsPageModel::addDesktopShortcut() {
    const auto& keys = services_.keyChoices;
    if (!keys.addShortcut) return;
    // Added for the keys saved, which the program watches; unsaved picks
    // follow with "Save changes".
    const Settings& s = services_.settings ? services_.settings->current() : Settings{};
    assign(shortcutRefused_, !keys.addShortcut(s.dictationKeyCode, s.actionKeyCode));
    // Asks the desktop again instead of relying on the result of the add, so the flag shows what
    // it reports now.
    assign(desktopShortcutAdded_, keys.shortcutAdded && keys.shortcutAdded());
    if (services_.reloadSettings) services_.reloadSettings();
}

void SettingsPageModel::removeDesktopShortcut() {
    const auto& keys = services_.keyChoices;
    if (keys.removeShortcut) keys.removeShortcut();
    // Cleared even where no remove function is set, so the advice about a refused add goes away.
    assign(shortcutRefused_, false);
    assign(desktopShortcutAdded_, keys.shortcutAdded && keys.shortcutAdded());
    if (services_.reloadSettings) services_.reloadSettings();
}

void SettingsPageModel::setLaunchAtLogin(bool on) {
    assign(launchAtLogin_, on);
    // Before load() the switch moves on the page without touching the start-up entry.
    if (!loaded_) return;
    const auto& item = *services_.loginItem;
    if (item.enabled() == on) return;
    try {
        item.setEnabled(on);
    } catch (const std::exception& e) {
        Log::systemLine(std::string("launch-at-login change failed: ") + e.what());
        // Reads the entry again rather than assuming the opposite of the request, since a failed
        // change can leave either state.
        assign(launchAtLogin_, item.enabled());
    }
}

void SettingsPageModel::setScreenshotShortcuts(bool on) {
    // The form takes the value too, otherwise a later save() would write the old one back.
    edit([on](Form& f) { f.screenshotShortcuts = on; });
    if (!loaded_ || !services_.settings) return;
    // Compares with what is stored now. If that already equals the request, there is no write, no
    // reload and no guide.
    services_.settings->reload();
    if (services_.settings->current().screenshotShortcuts == on) return;
    services_.settings->update([on](Settings& s) { s.screenshotShortcuts = on; });
    if (services_.reloadSettings) services_.reloadSettings();
    // The guide is for switching on while the desktop still holds its own screenshot keys. The
    // desktop is asked afresh, because desktopShortcutsOn_ can be a whole poll interval old, 2000
    // ms by default.
    if (on && services_.desktopShortcutsOn && services_.desktopShortcutsOn() && services_.presentShortcutGuide) {
        services_.presentShortcutGuide();
    }
}

void SettingsPageModel::openKeyboardShortcuts() {
    openDesktopPanel(services_.openKeyboardShortcuts, keyboardHelp_,
                     "No keyboard settings program was found (GNOME Settings or KDE System Settings). Open your "
                     "desktop's settings and look for its screenshot shortcuts.");
}

void SettingsPageModel::openSoundSettings() {
    // Carries both answers back in one result. The defaults also stand for a failed run, which
    // then shows the warning and the help text.
    struct Answer {
        bool opened = false;
        bool works = false;
    };
    // Starting a program and asking the sound server are I/O: off the UI
    // thread.
    runOffUi(
        this,
        [open = services_.openSoundSettings, works = services_.meetingAudioWorks] {
            // Runs on copies of the two functions and touches no member, since the UI thread may
            // be using the model meanwhile.
            Answer a;
            a.opened = open && open();
            // Asked just when nothing opened, because the answer has no use otherwise.
            if (!a.opened) a.works = works && works();
            return a;
        },
        [this](Outcome<Answer> answer) {
            const Answer a = answer.value.value_or(Answer{});
            soundHelpWarns_ = !a.opened && !a.works;
            // The output's monitor already gives the call's audio: nothing
            // is missing, only a program to choose another output.
            soundHelp_ = a.opened ? std::string()
                               : a.works
                                   ? std::string("Meeting audio already works: Dadez records the call from your sound "
                                                 "output's monitor. To choose another output, install pavucontrol "
                                                 "or your desktop's sound settings.")
                                   : Permissions::noSettingsHelp(Permissions::Kind::systemAudio).toStdString();
            // Both members are set directly above, so one signal announces the text and its
            // warning state together.
            emit changed();
        });
}

// Where no desktop settings program opened, the help line says where to look
// instead, so the button never does nothing.
void SettingsPageModel::openDesktopPanel(const std::function<bool()>& open, std::string& help,
                                         std::string whereToLook) {
    // Without a function there is nothing to wait for, so the advice appears at once.
    if (!open) {
        assign(help, std::move(whereToLook));
        return;
    }
    // Looking for the settings program and starting it is I/O: off the UI
    // thread. HELP is a member of this model: the answer is dropped once it goes.
    runOffUi(this, open, [this, &help, whereToLook = std::move(whereToLook)](Outcome<bool> opened) mutable {
        // An error and a plain false both show the advice, and a program that opened clears advice
        // left by an earlier try.
        assign(help, opened.value.value_or(false) ? std::string() : std::move(whereToLook));
    });
}

void SettingsPageModel::pollShortcuts() {
    // Runs at each timeout, so the page notices when the desktop's keys are changed elsewhere
    // while it is open.
    if (services_.desktopShortcutsOn) assign(desktopShortcutsOn_, services_.desktopShortcutsOn());
}

std::string SettingsPageModel::videoStorageDetail() const {
    std::string first;
    // An unknown size adds nothing, zero says there is no video, and more gives the amount. Both
    // texts end in a space because the sentence on retention follows directly.
    if (videoBytes_) {
        first = *videoBytes_ <= 0 ? "No meeting video on this computer yet. "
                                  : "Screen video uses " + formatByteCount(*videoBytes_) + " on this computer. ";
    }
    // "Forever" has no "after that": nothing is removed for its age.
    if (form_.videoRetentionDays <= 0) return first + "The video, audio, transcript and notes are kept.";
    return first + "After that, the video is removed and the audio, transcript and notes stay.";
}

// connected_ is the sign-in found by load(), while the account is asked at each call, so a later
// refusal shows without loading again.
bool SettingsPageModel::connected() const { return AccountModel::signedInWith(connected_, services_.account); }

std::string SettingsPageModel::actionKeyDetail() const {
    // Tapped where the desktop reports no release, and with hands-free on.
    const KeyWords words{{}, !services_.keyChoices.tapsOnly.empty() || form_.handsFree};
    const std::string how =
        words.taps ? "Tap it, speak a to-do, and " + words.end() + "." : "Hold it and speak a to-do.";
    return connected() ? how : how + " Needs Vellumox — sign in from your profile.";
}

std::string SettingsPageModel::modelName() const {
    return services_.modelDisplayName ? services_.modelDisplayName() : std::string();
}

std::string SettingsPageModel::modelDetail() const {
    const std::string name = modelName();
    // Without a status source the row cannot tell whether the model is ready, so it gives the name
    // alone.
    if (!services_.speechModel) return name;
    const ModelPrepareState& state = services_.speechModel->state();
    using K = ModelPrepareState::Kind;
    switch (state.kind) {
        case K::ready: return name;
        case K::notChosen: return "No model installed yet. Choose one to start dictating.";
        case K::downloading:
            // Progress is a fraction rounded to the nearest percent: 0.426 shows as 43%, and 0.996
            // already shows as 100% while the download goes on.
            return name + " — downloading… " + std::to_string(std::llround(state.progress * 100.0)) + "%";
        case K::preparing: return name + " — preparing…";
        case K::failed: return name + " — not ready: " + state.message;
    }
    return name;
}

}  // namespace vd::app::controlpanel
