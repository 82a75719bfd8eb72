#pragma once

// The record of every user choice and of the connection to the Vellumox
// service, kept in config.json in the settings folder. The running program
// reads and changes it through SettingsFile (any thread) and SettingsStore
// (the UI thread's observable copy).
// The three credentials are held in the keychain layer, never in the file.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace vd::keychain {
class Store;
}

namespace vd::app {

// The hosted service.
namespace service {
inline constexpr const char* kApiHost = "api.vellumox.com";
inline constexpr const char* kDefaultBaseURL = "https://api.vellumox.com/api/v1";
inline constexpr const char* kWebURL = "https://app.vellumox.com";
inline constexpr const char* kLocalWebURL = "http://localhost:3000";
}  // namespace service

struct Settings {
    std::uint16_t dictationKeyCode = 61;
    std::uint16_t commandKeyCode = 54;
    std::uint16_t actionKeyCode = 58;
    std::string model = "parakeet-unified-en-0.6b";
    bool hasChosenModel = false;
    bool soundCues = true;
    bool handsFreeMode = false;
    bool aiCleanup = false;
    bool meetingDetection = true;
    bool recordingSilenceReminder = true;
    bool autoStopOnSilence = false;
    std::int64_t silenceReminderMinutes = 10;
    std::int64_t silenceAutoStopMinutes = 20;
    std::int64_t maxRecordingHours = 4;
    std::string screenRecordingQuality = "half";
    std::int64_t meetingVideoRetentionDays = 0;
    bool nameBoost = false;
    bool screenshotMarkup = true;
    bool screenshotShortcuts = false;
    std::string vellumoxBaseURL = service::kDefaultBaseURL;
    std::string vellumoxToken;         // legacy bearer token
    std::string vellumoxAccessToken;   // from the device sign-in
    std::string vellumoxRefreshToken;  // renewed at each refresh
    std::string requesterEmail;
    std::string requesterName;
    std::string preferredMicUID;
    std::string preferredMicName;

    // Whether a model's files are on disk (the speech gateway's catalogue).
    using ModelDownloadCheck = std::function<bool(const std::string& modelId)>;

    // Reads config.json and the keychain; never fails. A missing file is
    // created with the defaults; a file that cannot be read or decoded is
    // logged and left alone (the defaults are used for this load). With
    // MODEL_DOWNLOADED, a stored file that names no chosen model while its
    // model is on disk is marked as chosen (settings from before the choice
    // was recorded).
    // CREDENTIALS is where the credentials are kept (the desktop's keychain
    // when null); the record remembers it for save().
    // Without READ_CREDENTIALS the keychain, which may wait for the user to
    // unlock it, is not touched: the credentials read empty and count as
    // unreadable, so saving the record deletes none of them, and a token
    // still in the file is moved only by a later full load.
    static Settings load(const ModelDownloadCheck& modelDownloaded = {}, vd::keychain::Store* credentials = nullptr,
                         bool readCredentials = true);

    // Reads the credentials this record's load left out from its keychain,
    // without the settings lock (a keyring waiting for the user to unlock
    // it holds no one else up).
    void readCredentials();

    // Takes the credentials from FROM with what it knows of the keychain:
    // a record loaded without them completed by one that read them.
    void takeCredentials(const Settings& from);

    // Writes the record: the file without the credentials (atomically, mode
    // 0600, in a 0700 folder), the credentials to the keychain. A record
    // that came from load() writes only the credentials its holder changed,
    // so an older copy never puts back a token another process has since
    // renewed. Failures go to the system log; returns whether the file and
    // every credential to store were written.
    bool save() const;

    // Load, change and save as one step under the settings lock, which is
    // held across processes (a lock file beside config.json) as well as
    // threads, so no change saved meanwhile by anyone is lost. Returns the
    // saved record.
    // CREDENTIALS as for load; SAVED runs with the saved record before the
    // lock is released. WRITTEN (when given) tells whether the save wrote
    // everything.
    static Settings update(const std::function<void(Settings&)>& change, vd::keychain::Store* credentials = nullptr,
                           const std::function<void(const Settings&)>& saved = {}, bool* written = nullptr);

    // The service's web address derived from vellumoxBaseURL.
    std::string webBaseURL() const;

    // Signed in to the service: the device sign-in left its access token.
    bool signedIn() const { return !vellumoxAccessToken.empty(); }

    static std::filesystem::path directory();
    static std::filesystem::path fileURL();
    // Removes the temporaries writes cut short left in the settings folder,
    // whichever of its files (the settings, the keychain, the dictation
    // stores, the vocabulary cache, …) they were replacing: those whose
    // writer is gone, or older than a day; never a write under way. Logs
    // and returns how many. Blocking: for where the program opens the
    // folder, off the UI thread.
    static int sweepInterruptedWrites();

    // Strict decoding of the 27 keys (and the legacy "todoKeyCode"); throws
    // vd::json::JsonError on a wrong type or range.
    static Settings fromJson(const nlohmann::json& object);
    // The file's content: every key but the credentials.
    nlohmann::json toJson() const;

    // Every setting and credential alike (not how the record was loaded).
    bool operator==(const Settings& other) const;

    // Which credentials load could not read from the keychain. Save leaves
    // such an item alone while the field is still empty, so a secret that
    // could not be read is never deleted. Bits: 1 legacy, 2 access, 4 refresh.
    std::uint8_t unreadableCredentials = 0;

private:
    friend struct SettingsAccess;
    // Credentials the file on disk still carries; they stay in the file
    // until the keychain holds them (save clears a bit once it does).
    mutable std::uint8_t credentialsInFile_ = 0;
    // What the keychain held for each credential when this copy was loaded
    // or last saved (unknown for a record that never was).
    mutable std::array<std::optional<std::string>, 3> keychainHeld_;
    // Where save() keeps the credentials (the desktop's keychain when null).
    vd::keychain::Store* credentials_ = nullptr;
};

}  // namespace vd::app
