#pragma once

// The list of the program's permissions: which are granted, a button to
// ask for (or open the settings of) each missing one, an offer to turn on
// reminder notifications, a hint where to enable the program, and a
// relaunch button for the kinds that only apply after a restart, and a line
// naming the desktop's way of taking the key and the text (X11, the desktop
// portals, a wlroots compositor, GNOME). The marks follow the app-wide
// model's permission flags, which the application refreshes every 2
// seconds and whenever it becomes active.

#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/core/Permissions.hpp"
#include "app/core/PermissionsModel.hpp"

class QVBoxLayout;

namespace vd::app {

// What the permission checklist tells of the desktop's input backend.
struct ChecklistInputBackend {
    bool x11 = true;          // the rows ask as on X11
    std::string description;  // the backend line
    // What keeps the key or the text from working; empty when nothing.
    std::function<std::string()> keysProblem;
    std::function<std::string()> textProblem;
    // Whether the key lacks only the program's shortcut in the desktop's
    // settings, which the key step adds (GNOME); unset: never.
    std::function<bool()> keyShortcutToAdd;
    std::string keysExplanation;  // the rows' texts on this desktop
    std::string textExplanation;
    static ChecklistInputBackend ofSession();
};

class PermissionChecklist : public QWidget {
public:
    // What the checklist tells of the desktop's input backend; the session's
    // own unless a test gives its own.
    using InputBackend = ChecklistInputBackend;

    PermissionChecklist(PermissionsModel& model, bool includeSystemAudio, QWidget* parent = nullptr);
    PermissionChecklist(PermissionsModel& model, bool includeSystemAudio, InputBackend backend,
                        QWidget* parent = nullptr);

    bool granted(Permissions::Kind kind) const;
    // Whether the keyboard shortcut's row waits for the key step to add the
    // desktop's shortcut (GNOME) rather than for a permission.
    bool shortcutToAdd() const;
    std::vector<Permissions::Kind> kinds() const;

    // What is shown, for tests and accessibility.
    QString buttonTitle(Permissions::Kind kind) const;  // empty when granted
    bool buttonEnabled(Permissions::Kind kind) const;
    QString hint() const;  // empty when none
    QString backendLine() const { return backendLine_; }
    // A row's explanation as shown.
    QString explanation(Permissions::Kind kind) const;
    // What to do when the settings could not be opened; empty otherwise.
    const QString& settingsHelp() const { return settingsHelp_; }
    bool showsRelaunch() const { return relaunchShown_; }
    bool showsReminderOffer() const { return !notificationsEnabled_; }
    // Why the last "Enable reminders" did not turn them on; empty otherwise.
    const QString& reminderRefusal() const { return reminderRefusal_; }
    // What "Enable reminders" asks, off the UI thread: whether the desktop
    // can show notifications. The desktop's notification service unless a
    // test gives its own.
    void setNotificationCheck(std::function<bool()> check) { notificationCheck_ = std::move(check); }
    // What a row's button asks, off the UI thread: the desktop's request
    // (the meeting-audio walkthrough for system audio) unless a test gives
    // its own.
    void setRequest(std::function<Permissions::RequestOutcome(Permissions::Kind)> request) {
        request_ = std::move(request);
    }
    std::optional<Permissions::Kind> requesting() const { return requesting_; }
    std::optional<Permissions::Kind> requested() const { return requested_; }

    // Reads again what the input backend says is missing, off the UI thread
    // (on GNOME and the portals that asks the session bus), and redraws the
    // rows with it; done when the checklist is made, when the grants change
    // and when the program comes to the front. The latest reading wins.
    void readBackend();
    // Whether what the backend says has been read (always on X11, which
    // has nothing to read).
    bool backendRead() const { return backend_.x11 || backendReading_.has_value(); }

    // The user's actions.
    void request(Permissions::Kind kind);
    void enableReminders();

private:
    void rebuild();
    // Scrolls the page holding the checklist until the line named NAME,
    // the answer to "Enable reminders" or to a row's button, shows whole.
    void revealAnswer(const char* name);

    PermissionsModel& model_;
    PermissionFlags shown_;
    bool includeSystemAudio_;
    std::optional<Permissions::Kind> requesting_;
    std::optional<Permissions::Kind> requested_;
    // Desktop notifications need no grant here, only a notification service
    // that answers; the offer stays until one did.
    bool notificationsEnabled_ = false;
    bool askingNotifications_ = false;
    QString reminderRefusal_;
    std::function<bool()> notificationCheck_;
    std::function<Permissions::RequestOutcome(Permissions::Kind)> request_;
    bool relaunchShown_ = false;
    QString hint_;
    QString settingsHelp_;
    QString backendLine_;
    InputBackend backend_;
    // What the backend said when last read.
    struct BackendReading {
        std::string keysProblem;
        std::string textProblem;
        bool shortcutToAdd = false;
    };
    std::optional<BackendReading> backendReading_;
    std::uint64_t backendReads_ = 0;
    QVBoxLayout* layout_;
};

}  // namespace vd::app
