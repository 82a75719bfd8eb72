#pragma once

// The settings page: a working copy of the preferences it shows, written
// into the settings by "Save changes" (a read-modify-write of the whole
// record, so keys the page does not show keep what is stored); the start-at-
// login switch and the Dadez screenshot shortcuts switch act at once.

#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/core/SettingsStore.hpp"
#include "app/core/ViewModel.hpp"
#include "app/dictation/DictationInterfaces.hpp"
#include "app/library/ControlPanel/SaveStatus.hpp"

namespace vd::login {
class LoginItem;
}
namespace vd::app {
class AccountModel;
class SpeechModelStatus;
}

namespace vd::app::controlpanel {

enum class ScreenQuality { automatic, full, half, quarter };
inline constexpr ScreenQuality allScreenQualities[] = {ScreenQuality::automatic, ScreenQuality::full,
                                                       ScreenQuality::half, ScreenQuality::quarter};
// The stored text; a text that names no quality reads as half.
ScreenQuality screenQualityNamed(const std::string& text);
const char* screenQualityName(ScreenQuality quality);
const char* screenQualityLabel(ScreenQuality quality);

// The choices of "Keep meeting video": (label, days).
const std::vector<std::pair<std::string, std::int64_t>>& videoRetentionChoices();

class SettingsPageModel : public ViewModel {
    Q_OBJECT
public:
    struct Services {
        SettingsStore* settings = nullptr;
        std::function<void()> reloadSettings;
        std::function<void()> checkForUpdates;
        std::function<void()> openModelSetup;
        // Where the session looks for start-up programs; unset: the user's.
        std::shared_ptr<const vd::login::LoginItem> loginItem;
        // The bytes of stored meeting video (run off the UI thread).
        std::function<std::int64_t()> videoBytes;
        // Whether the desktop's own screenshot keys are still bound.
        std::function<bool()> desktopShortcutsOn;
        std::function<void()> presentShortcutGuide;
        // Opens the desktop's keyboard shortcut settings; false when it has
        // no such program. Starts a program: run off the UI thread.
        std::function<bool()> openKeyboardShortcuts;
        // Opens what grants recording the system's audio (the sound
        // settings); false when the desktop has no such program. Unset:
        // what the permission checklist opens for it. Run off the UI thread.
        std::function<bool()> openSoundSettings;
        // Whether a call's audio can be recorded already (the default
        // output has a monitor). Unset: the sound server is asked. Run off
        // the UI thread.
        std::function<bool()> meetingAudioWorks;
        // The dictation keys offered, as (label, stored code), with what
        // the desktop session says about them.
        DictationKeyChoices keyChoices;
        // The chosen speech model's name as people read it; unset: the
        // catalogue's name of the model in the settings.
        std::function<std::string()> modelDisplayName;
        // The chosen model's state, so the row says whether it is there
        // (unset: only its name is shown).
        SpeechModelStatus* speechModel = nullptr;
        // Whether the system has the on-device language model that AI
        // grammar polish calls; unset: the system's own answer.
        std::function<bool()> languageModelAvailable;
        std::string version = "dev";
        int shortcutPollMs = 2000;
        // Whether the service refused the stored sign-in (may be unset).
        AccountModel* account = nullptr;
    };

    // The values the page edits.
    struct Form {
        std::uint16_t dictationCode = 61;
        std::uint16_t actionCode = 58;
        bool soundCues = true;
        bool handsFree = false;
        bool aiCleanup = false;
        bool nameBoost = false;
        bool meetingDetection = true;
        bool screenshotMarkup = true;
        bool screenshotShortcuts = false;
        ScreenQuality screenQuality = ScreenQuality::half;
        std::int64_t videoRetentionDays = 0;
        bool silenceReminder = true;
        bool autoStopOnSilence = false;
        std::int64_t silenceReminderMinutes = 10;
        std::int64_t silenceAutoStopMinutes = 20;
        bool operator==(const Form&) const = default;
    };

    explicit SettingsPageModel(Services services, QObject* parent = nullptr);
    ~SettingsPageModel() override;

    // Fills the page from the settings and the system, once per page, and
    // starts following the desktop's screenshot keys.
    void load();

    const Form& form() const { return form_; }
    // Changes the working copy (nothing is written).
    // AI grammar polish can run here (the switch is offered at all).
    bool polishAvailable() const { return services_.languageModelAvailable && services_.languageModelAvailable(); }
    void edit(const std::function<void(Form&)>& change);
    void save();
    SaveStatus status() const { return status_; }

    bool launchAtLogin() const { return launchAtLogin_; }
    // Registers or removes the start-up entry at once; on failure the switch
    // returns to what the session really holds.
    void setLaunchAtLogin(bool on);
    // Writes the setting at once when it differs from the stored one.
    void setScreenshotShortcuts(bool on);
    bool desktopShortcutsOn() const { return desktopShortcutsOn_; }
    void pollShortcuts();

    // Signed in: a sign-in is stored and the service has not refused it.
    bool connected() const;
    const std::optional<std::int64_t>& videoBytes() const { return videoBytes_; }
    std::string videoStorageDetail() const;
    std::string versionLabel() const { return "Version " + services_.version; }
    std::string actionKeyDetail() const;
    // What the desktop says about the chosen keys: empty when they work
    // here; the key it offers instead.
    std::string keyNotice(bool dictation) const;
    std::optional<std::uint16_t> keyInstead(bool dictation) const;
    // A key the picker shows beyond its choices, so that it never reads
    // blank while a key is set: the page's key when the choices lack it
    // (config.json may hold any key), else the key in force when they lack
    // that (the user can go back to it until a save replaces it).
    std::optional<std::uint16_t> unlistedKey(bool dictation) const;
    // Not empty where every press is a tap (Hands-free is then always on).
    const std::string& tapsOnly() const { return services_.keyChoices.tapsOnly; }
    // The desktop's own shortcut of the keys (GNOME): offered, added now,
    // added or removed at once (a save then follows the keys saved).
    bool offersDesktopShortcut() const { return static_cast<bool>(services_.keyChoices.addShortcut); }
    bool desktopShortcutAdded() const { return desktopShortcutAdded_; }
    // Not empty while the desktop's settings refused the last add: the way
    // to add it by hand.
    std::string desktopShortcutRefusal() const {
        return shortcutRefused_ ? services_.keyChoices.shortcutRefused : std::string();
    }
    void addDesktopShortcut();
    void removeDesktopShortcut();
    // Opens the desktop's keyboard shortcuts; where it has none to open,
    // keyboardHelp() says where to look instead.
    void openKeyboardShortcuts();
    const std::string& keyboardHelp() const { return keyboardHelp_; }
    // Opens the sound settings; where the desktop has none to open,
    // soundHelp() says what to do instead, or that meeting audio already
    // works (then soundHelpWarns() is false).
    void openSoundSettings();
    const std::string& soundHelp() const { return soundHelp_; }
    bool soundHelpWarns() const { return soundHelpWarns_; }
    std::string modelName() const;
    // The speech model row's detail: the model and whether dictation can use
    // it yet.
    std::string modelDetail() const;
    const Services& services() const { return services_; }

private:
    void openDesktopPanel(const std::function<bool()>& open, std::string& help, std::string whereToLook);

    Services services_;
    Form form_;
    bool loaded_ = false;
    bool launchAtLogin_ = false;
    bool desktopShortcutAdded_ = false;
    bool shortcutRefused_ = false;
    bool desktopShortcutsOn_ = false;
    bool connected_ = false;
    std::optional<std::int64_t> videoBytes_;
    SaveStatus status_ = SaveStatus::none;
    QTimer poll_;
    std::string keyboardHelp_;
    std::string soundHelp_;
    bool soundHelpWarns_ = false;
};

}  // namespace vd::app::controlpanel
