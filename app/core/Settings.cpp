#include "app/core/Settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>

#include "app/core/FileUtil.hpp"
#include "app/core/Log.hpp"
#include "platform/json/Json.hpp"
#include "platform/keychain/Keychain.hpp"
#include "platform/paths/FileGuards.hpp"
#include "platform/paths/Paths.hpp"
#include "platform/sys/InterruptedWrites.hpp"

namespace vd::app {

namespace fs = std::filesystem;
using vd::json::Json;

struct SettingsAccess {
    static std::uint8_t& inFile(Settings& s) { return s.credentialsInFile_; }
    static std::uint8_t inFile(const Settings& s) { return s.credentialsInFile_; }
    static std::optional<std::string>& held(const Settings& s, std::size_t i) { return s.keychainHeld_[i]; }
    static vd::keychain::Store& credentials(const Settings& s) {
        return s.credentials_ ? *s.credentials_ : vd::keychain::defaultStore();
    }
    static void useCredentials(Settings& s, vd::keychain::Store* store) { s.credentials_ = store; }
};

namespace {

constexpr const char* kKeychainService = "com.vellumox.dadez";

struct Credential {
    const char* key;
    std::string Settings::*field;
    std::uint8_t bit;
    std::size_t index;
};

const std::array<Credential, 3>& credentials() {
    static const std::array<Credential, 3> all = {{
        {"vellumoxToken", &Settings::vellumoxToken, 1, 0},
        {"vellumoxAccessToken", &Settings::vellumoxAccessToken, 2, 1},
        {"vellumoxRefreshToken", &Settings::vellumoxRefreshToken, 4, 2},
    }};
    return all;
}

// One lock for every load and save, across threads and processes (the
// application, its command-line modes and a second launch share the file).
// Recursive within the process so that update() holds it around its own
// load and save; the lock file is taken by the outermost holder only.
class SettingsLock {
public:
    SettingsLock() : guard_(mutex()) {
        if (depth()++ > 0) return;
        const fs::path dir = Settings::directory();
        std::error_code ec;
        vd::paths::createDirectories(dir, fs::perms::owner_all, ec);
        try {
            file_.emplace(dir / ".config.json.lock");
        } catch (const fs::filesystem_error& e) {
            // An unwritable folder: nothing can be saved either, and the
            // save reports that itself.
        }
    }
    ~SettingsLock() {
        if (--depth() == 0) file_.reset();
    }
    SettingsLock(const SettingsLock&) = delete;
    SettingsLock& operator=(const SettingsLock&) = delete;

    // True while this process holds the lock file: then no other writer runs.
    static bool exclusive() { return file_.has_value(); }

private:
    static std::recursive_mutex& mutex() {
        // Never destroyed: work still running on the executor reads it as the program quits.
        static auto& m = *new std::recursive_mutex;
        return m;
    }
    // Guarded by mutex().
    static int& depth() {
        static int d = 0;
        return d;
    }
    static inline std::optional<vd::paths::FileLock> file_;
    std::lock_guard<std::recursive_mutex> guard_;
};

using files::errnoText;
using files::ReadOutcome;
using files::readWhole;
using files::writeAtomically;

// A config.json that cannot be read or decoded is moved aside (config.json.bad,
// then .bad-2, …) before a save replaces it, so the user's hand edits are
// never lost. Writers killed part-way leave their temporary files; while the
// lock file is ours nobody else is writing, so all of them are stale.
void prepareConfigFile(const fs::path& file) {
    const auto decodes = [](const std::string& text) {
        try {
            (void)Settings::fromJson(vd::json::parse(text));
            return true;
        } catch (const std::exception&) {
            return false;
        }
    };
    const auto staleAfter = SettingsLock::exclusive() ? std::chrono::seconds(0) : std::chrono::seconds(600);
    if (const auto aside = files::prepareToReplace(file, decodes, "bad", staleAfter)) {
        Log::systemLine("config.json could not be decoded; kept as " + aside->string());
    }
}

template <typename T>
void field(const Json& object, const char* key, T& out) {
    vd::json::withDefault(object, key, out);
}

}  // namespace

fs::path Settings::directory() { return vd::paths::settingsDirectory(); }

fs::path Settings::fileURL() { return directory() / "config.json"; }

int Settings::sweepInterruptedWrites() {
    // Only this program writes to the folder, so any temporary of its form
    // is one of ours; a save that runs meanwhile (this process's, another
    // instance's) has a writer alive and stays.
    const fs::path dir = directory();
    const int removed = vd::sys::sweepInterruptedWrites(dir, vd::sys::TemporaryNames::anyOfOurs);
    if (removed > 0) {
        Log::line("settings: removed " + std::to_string(removed) + " unfinished temporary file(s) from " +
                  dir.string());
    }
    return removed;
}

bool Settings::operator==(const Settings& other) const {
    return toJson() == other.toJson() && vellumoxToken == other.vellumoxToken &&
           vellumoxAccessToken == other.vellumoxAccessToken && vellumoxRefreshToken == other.vellumoxRefreshToken &&
           unreadableCredentials == other.unreadableCredentials;
}

Settings Settings::fromJson(const Json& object) {
    if (!object.is_object()) vd::json::detail::mismatch("", "an object", object);
    Settings s;
    field(object, "dictationKeyCode", s.dictationKeyCode);
    field(object, "commandKeyCode", s.commandKeyCode);
    {
        auto it = object.find("actionKeyCode");
        if (it != object.end() && !it->is_null()) {
            s.actionKeyCode = vd::json::strictGet<std::uint16_t>(*it, "actionKeyCode");
        } else {
            // The earlier name of the key; a value of the wrong kind is ignored.
            auto legacy = object.find("todoKeyCode");
            if (legacy != object.end()) {
                try {
                    s.actionKeyCode = vd::json::strictGet<std::uint16_t>(*legacy, "todoKeyCode");
                } catch (const vd::json::JsonError&) {
                }
            }
        }
    }
    field(object, "model", s.model);
    field(object, "hasChosenModel", s.hasChosenModel);
    field(object, "soundCues", s.soundCues);
    field(object, "handsFreeMode", s.handsFreeMode);
    field(object, "aiCleanup", s.aiCleanup);
    field(object, "meetingDetection", s.meetingDetection);
    field(object, "recordingSilenceReminder", s.recordingSilenceReminder);
    field(object, "autoStopOnSilence", s.autoStopOnSilence);
    field(object, "silenceReminderMinutes", s.silenceReminderMinutes);
    field(object, "silenceAutoStopMinutes", s.silenceAutoStopMinutes);
    field(object, "maxRecordingHours", s.maxRecordingHours);
    field(object, "screenRecordingQuality", s.screenRecordingQuality);
    field(object, "meetingVideoRetentionDays", s.meetingVideoRetentionDays);
    field(object, "nameBoost", s.nameBoost);
    field(object, "screenshotMarkup", s.screenshotMarkup);
    field(object, "screenshotShortcuts", s.screenshotShortcuts);
    field(object, "vellumoxBaseURL", s.vellumoxBaseURL);
    field(object, "vellumoxToken", s.vellumoxToken);
    field(object, "vellumoxAccessToken", s.vellumoxAccessToken);
    field(object, "vellumoxRefreshToken", s.vellumoxRefreshToken);
    field(object, "requesterEmail", s.requesterEmail);
    field(object, "requesterName", s.requesterName);
    field(object, "preferredMicUID", s.preferredMicUID);
    field(object, "preferredMicName", s.preferredMicName);
    return s;
}

Json Settings::toJson() const {
    Json o = Json::object();
    o["dictationKeyCode"] = dictationKeyCode;
    o["commandKeyCode"] = commandKeyCode;
    o["actionKeyCode"] = actionKeyCode;
    o["model"] = model;
    o["hasChosenModel"] = hasChosenModel;
    o["soundCues"] = soundCues;
    o["handsFreeMode"] = handsFreeMode;
    o["aiCleanup"] = aiCleanup;
    o["meetingDetection"] = meetingDetection;
    o["recordingSilenceReminder"] = recordingSilenceReminder;
    o["autoStopOnSilence"] = autoStopOnSilence;
    o["silenceReminderMinutes"] = silenceReminderMinutes;
    o["silenceAutoStopMinutes"] = silenceAutoStopMinutes;
    o["maxRecordingHours"] = maxRecordingHours;
    o["screenRecordingQuality"] = screenRecordingQuality;
    o["meetingVideoRetentionDays"] = meetingVideoRetentionDays;
    o["nameBoost"] = nameBoost;
    o["screenshotMarkup"] = screenshotMarkup;
    o["screenshotShortcuts"] = screenshotShortcuts;
    o["vellumoxBaseURL"] = vellumoxBaseURL;
    o["requesterEmail"] = requesterEmail;
    o["requesterName"] = requesterName;
    o["preferredMicUID"] = preferredMicUID;
    o["preferredMicName"] = preferredMicName;
    return o;
}

namespace {

// Fills the credentials of S from KEYCHAIN (the desktop's when null), or,
// without READ, marks them unreadable without touching it: the desktop's
// keychain is reached (and its service connected to) only when it is read.
void fillCredentials(Settings& s, vd::keychain::Store* keychain, bool read) {
    for (const auto& c : credentials()) {
        if (!(s.*c.field).empty() && (SettingsAccess::inFile(s) & c.bit)) continue;
        auto& held = SettingsAccess::held(s, c.index);
        if (!read) {
            (s.*c.field).clear();
            held.reset();
            s.unreadableCredentials |= c.bit;
            continue;
        }
        auto& store = keychain ? *keychain : vd::keychain::defaultStore();
        auto r = store.read(kKeychainService, c.key);
        s.unreadableCredentials &= static_cast<std::uint8_t>(~c.bit);
        switch (r.status) {
            case vd::keychain::ReadStatus::found: s.*c.field = held.emplace(r.value); break;
            case vd::keychain::ReadStatus::notFound:
                (s.*c.field).clear();
                held.emplace();
                break;
            case vd::keychain::ReadStatus::unreadable:
                (s.*c.field).clear();
                held.reset();
                s.unreadableCredentials |= c.bit;
                Log::systemLine(std::string("could not read the keychain item ") + c.key + ": " + r.error);
                break;
        }
    }
}

}  // namespace

void Settings::readCredentials() { fillCredentials(*this, credentials_, true); }

void Settings::takeCredentials(const Settings& from) {
    for (const auto& c : credentials()) {
        this->*c.field = from.*c.field;
        keychainHeld_[c.index] = from.keychainHeld_[c.index];
        unreadableCredentials =
            static_cast<std::uint8_t>((unreadableCredentials & ~c.bit) | (from.unreadableCredentials & c.bit));
        credentialsInFile_ =
            static_cast<std::uint8_t>((credentialsInFile_ & ~c.bit) | (from.credentialsInFile_ & c.bit));
    }
}

Settings Settings::load(const ModelDownloadCheck& modelDownloaded, vd::keychain::Store* keychain,
                        bool readCredentials) {
    SettingsLock guard;
    const fs::path file = fileURL();
    // A folder or file restored from a backup may be open to others.
    if (vd::paths::tightenMode(directory(), fs::perms::owner_all))
        Log::systemLine("the settings folder was readable by others; now owner only: " + directory().string());
    for (const char* name : {"config.json", "keychain.json"}) {
        const fs::path f = directory() / name;
        if (vd::paths::tightenMode(f, fs::perms::owner_read | fs::perms::owner_write))
            Log::systemLine(std::string(name) + " was readable by others; now owner only: " + f.string());
    }
    std::string text, error;
    const ReadOutcome read = readWhole(file, text, error);
    auto fillFromKeychain = [keychain, readCredentials](Settings& s) { fillCredentials(s, keychain, readCredentials); };

    if (read == ReadOutcome::missing) {
        // Only a file that does not exist is created with the defaults.
        Settings s;
        SettingsAccess::useCredentials(s, keychain);
        fillFromKeychain(s);
        s.save();
        return s;
    }

    Settings s;
    bool decoded = false;
    if (read == ReadOutcome::failed) {
        Log::systemLine("config.json unreadable, using defaults: " + error);
    } else {
        try {
            s = fromJson(vd::json::parse(text));
            decoded = true;
        } catch (const std::exception& e) {
            Log::systemLine(std::string("config.json invalid, using defaults: ") + e.what());
            s = Settings();
        }
    }
    SettingsAccess::useCredentials(s, keychain);

    bool mustSave = false;
    if (decoded) {
        for (const auto& c : credentials()) {
            if (!(s.*c.field).empty()) {
                SettingsAccess::inFile(s) |= c.bit;
                // Moves it into the keychain (a load that leaves the
                // keychain alone keeps it in the file for now).
                mustSave = mustSave || readCredentials;
            }
        }
    }
    fillFromKeychain(s);

    if (!s.hasChosenModel && modelDownloaded && modelDownloaded(s.model)) {
        s.hasChosenModel = true;
        mustSave = true;
    }
    if (mustSave) s.save();
    return s;
}

bool Settings::save() const {
    SettingsLock guard;
    const fs::path dir = directory();
    const fs::path file = fileURL();

    std::error_code ec;
    if (!vd::paths::createDirectories(dir, fs::perms::owner_all, ec) || ec) {
        Log::systemLine("failed to save config: cannot create " + dir.string() + (ec ? ": " + ec.message() : ""));
        return false;
    }
    if (::chmod(dir.c_str(), 0700) != 0) {
        Log::systemLine("failed to save config: " + errnoText("cannot set the mode of " + dir.string(), errno));
        return false;
    }

    // The credentials first: one that was still in the file and cannot be
    // stored stays in the file rather than being lost.
    // Reached only for a credential to write or remove.
    auto store = [this]() -> vd::keychain::Store& { return SettingsAccess::credentials(*this); };
    std::uint8_t keepInFile = 0;
    bool written = true;
    for (const auto& c : credentials()) {
        const std::string& value = this->*c.field;
        auto& held = SettingsAccess::held(*this, c.index);
        // Unchanged since this copy was loaded: leave the keychain alone, it
        // may hold a newer value saved by someone else meanwhile.
        if (held && *held == value && !(credentialsInFile_ & c.bit)) continue;
        try {
            if (!value.empty()) {
                store().write(kKeychainService, c.key, value);
            } else if (!(unreadableCredentials & c.bit)) {
                store().remove(kKeychainService, c.key);
            }
            credentialsInFile_ &= static_cast<std::uint8_t>(~c.bit);
            if (value.empty() && (unreadableCredentials & c.bit)) {
                held.reset();
            } else {
                held = value;
            }
        } catch (const std::exception& e) {
            Log::systemLine(std::string("failed to save config: ") + e.what());
            if (!value.empty() && (credentialsInFile_ & c.bit)) keepInFile |= c.bit;
            written = false;
        }
    }

    Json content = toJson();
    for (const auto& c : credentials()) {
        if (keepInFile & c.bit) content[c.key] = this->*c.field;
    }
    try {
        prepareConfigFile(file);
        writeAtomically(file, vd::json::prettyPrinted(content));
    } catch (const std::exception& e) {
        Log::systemLine(std::string("failed to save config: ") + e.what());
        return false;
    }
    return written;
}

Settings Settings::update(const std::function<void(Settings&)>& change, vd::keychain::Store* keychain,
                          const std::function<void(const Settings&)>& saved, bool* written) {
    SettingsLock guard;
    Settings s = load({}, keychain);
    change(s);
    // A change that assigns a whole record still saves to this keychain.
    SettingsAccess::useCredentials(s, keychain);
    const bool ok = s.save();
    if (written) *written = ok;
    if (saved) saved(s);
    return s;
}

std::string Settings::webBaseURL() const {
    const std::string& base = vellumoxBaseURL;
    if (base.find("localhost") != std::string::npos || base.find("127.0.0.1") != std::string::npos) {
        return service::kLocalWebURL;
    }
    if (base.find(service::kApiHost) != std::string::npos) return service::kWebURL;
    std::string s = base;
    while (!s.empty() && s.back() == '/') s.pop_back();
    auto dropSuffix = [&s](std::string_view suffix) {
        if (s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0) {
            s.erase(s.size() - suffix.size());
        }
    };
    dropSuffix("/api/v1");
    dropSuffix("/api");
    return s;
}

}  // namespace vd::app
